/*
 * Computes a maximum flow and the matching minimum cut by growing one search tree from the source
 * and one from the sink until an edge joins them. Each joining path is filled to its bottleneck,
 * and vertices cut off by that are given new parents or set free before growth resumes. Callers
 * add vertices first, then edges and terminal weights, run maxFlow, and then ask for each vertex's
 * side. Edges and vertices refer to each other by index, and residual capacities are updated in
 * place, so a solved graph no longer holds its original capacities.
 */
#include "gcgraph.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace hv
{

namespace
{
// Positive parent values are edge indices and 0 means no tree, so the two special parents are
// negative; walks towards a root stop on that sign.
constexpr int terminalParent = -1;
constexpr int orphanParent = -2;

// The graph is instantiated for double only; the error texts name that
// instantiation.
constexpr const char* addEdgesName = "hv::GCGraph<double>::addEdges";
constexpr const char* addTermWeightsName = "hv::GCGraph<double>::addTermWeights";
constexpr const char* inSourceSegmentName = "hv::GCGraph<double>::inSourceSegment";

void assertion(bool ok, const char* condition, const char* function)
{
    // cv::error throws. The line it reports lies in this helper, so the condition and function
    // texts are what identify the failed check.
    if (!ok)
        cv::error(cv::Error::StsAssert, condition, function, __FILE__, __LINE__);
}
} // namespace

template <class TWeight> GCGraph<TWeight>::GCGraph() : flow(0) {}

template <class TWeight> GCGraph<TWeight>::GCGraph(int vertexCount, int edgeCount) : flow(0)
{
    create(vertexCount, edgeCount);
}

template <class TWeight> void GCGraph<TWeight>::create(int vertexCount, int edgeCount)
{
    vtcs.reserve(static_cast<size_t>(vertexCount > 0 ? vertexCount : 0));
    // The two extra slots are the unused entries that addEdges puts in front of the first real
    // edge.
    edges.reserve(static_cast<size_t>(edgeCount > 0 ? edgeCount : 0) + 2);
    flow = 0;
}

template <class TWeight> int GCGraph<TWeight>::addVertex()
{
    Vtx v{};
    vtcs.push_back(v);
    return static_cast<int>(vtcs.size()) - 1;
}

template <class TWeight> void GCGraph<TWeight>::checkIndex(int i, const char* function) const
{
    assertion(i >= 0 && i < static_cast<int>(vtcs.size()), "i>=0 && i<(int)vtcs.size()", function);
}

template <class TWeight> void GCGraph<TWeight>::addEdges(int i, int j, TWeight w, TWeight revw)
{
    const char* fn = addEdgesName;
    checkIndex(i, fn);
    assertion(j >= 0 && j < static_cast<int>(vtcs.size()), "j>=0 && j<(int)vtcs.size()", fn);
    assertion(w >= 0 && revw >= 0, "w>=0 && revw>=0", fn);
    assertion(i != j, "i != j", fn);

    // Slots 0 and 1 stay unused, so index 0 can end an edge list and mean "no parent". Real pairs
    // start at 2, an even index, which makes e ^ 1 the opposite direction of e.
    if (edges.empty())
        edges.resize(2);
    const int forward = static_cast<int>(edges.size());
    edges.push_back(Edge{j, vtcs[static_cast<size_t>(i)].first, w});
    vtcs[static_cast<size_t>(i)].first = forward;
    edges.push_back(Edge{i, vtcs[static_cast<size_t>(j)].first, revw});
    vtcs[static_cast<size_t>(j)].first = forward + 1;
}

template <class TWeight> void GCGraph<TWeight>::addTermWeights(int i, TWeight sourceW, TWeight sinkW)
{
    checkIndex(i, addTermWeightsName);
    Vtx& v = vtcs[static_cast<size_t>(i)];
    // Flow that can run straight from source through i to sink is counted at once, and only the
    // signed surplus is stored. With weight 3, adding source 2 and sink 4 compares 5 with 4: flow
    // grows by 4 and weight becomes 1. A positive weight is remaining source capacity, a negative
    // one remaining sink capacity.
    const TWeight w = v.weight;
    if (w > 0)
        sourceW += w;
    else
        sinkW -= w;
    flow += sourceW < sinkW ? sourceW : sinkW;
    v.weight = sourceW - sinkW;
}

template <class TWeight> TWeight GCGraph<TWeight>::maxFlow()
{
    // Active queue: first-in first-out through Vtx::next, closed by a
    // sentinel so that a queued vertex never has a null link.
    Vtx sentinel{};
    Vtx* const nil = &sentinel;
    Vtx* first = nil;
    Vtx* last = nil;
    auto append = [&](Vtx* v) {
        if (first == nil)
            first = v;
        else
            last->next = v;
        last = v;
        v->next = nil;
    };

    std::vector<Vtx*> orphans;
    int currentTs = 0;
    Vtx* const vtx = vtcs.data();
    const int n = static_cast<int>(vtcs.size());

    for (int i = 0; i < n; ++i) {
        Vtx* v = vtx + i;
        v->next = nullptr;
        v->ts = 0;
        if (v->weight != 0) {
            append(v);
            v->dist = 1;
            v->parent = terminalParent;
            // Tree 0 hangs from the source and tree 1 from the sink; the value is also used as a
            // bit to pick an edge's direction.
            v->t = v->weight < 0 ? 1 : 0;
        } else {
            v->parent = 0;
        }
    }

    for (;;) {
        // Growth: extend the trees from the head of the queue until an edge
        // joins them.
        int e0 = 0;
        while (first != nil) {
            Vtx* v = first;
            // A queued vertex may have been set free during adoption; it is then just dropped from
            // the queue.
            if (v->parent) {
                const int t = v->t;
                for (int e = v->first; e != 0; e = edges[static_cast<size_t>(e)].next) {
                    // Capacity must run away from the source: from v to u in the source tree (e),
                    // from u to v in the sink tree (e ^ 1).
                    if (edges[static_cast<size_t>(e ^ t)].weight == 0)
                        continue;
                    Vtx* u = vtx + edges[static_cast<size_t>(e)].dst;
                    if (!u->parent) {
                        u->t = static_cast<unsigned char>(t);
                        u->parent = e ^ 1;
                        u->ts = v->ts;
                        u->dist = v->dist + 1;
                        if (!u->next)
                            append(u);
                        continue;
                    }
                    if (u->t != t) {
                        // Orients the joining edge from the source tree to the sink tree,
                        // whichever tree found it.
                        e0 = e ^ t;
                        break;
                    }
                    // Both are in the same tree: u moves under v if that shortens its path and its
                    // distance stamp is no newer than v's.
                    if (u->dist > v->dist + 1 && u->ts <= v->ts) {
                        u->parent = e ^ 1;
                        u->ts = v->ts;
                        u->dist = v->dist + 1;
                    }
                }
                // v stays at the head of the queue, so its remaining edges are scanned again after
                // the augmentation.
                if (e0 > 0)
                    break;
            }
            first = v->next;
            // A null link marks v as not queued, which lets it be appended again later.
            v->next = nullptr;
        }
        if (e0 <= 0)
            break;

        // Walks one side of the path from the end of e0 to its root (k = 1
        // the source side, 0 the sink side), calling visit(v, parent edge)
        // before stepping on; returns the root.
        auto walkToRoot = [&](int k, auto&& visit) {
            Vtx* v = vtx + edges[static_cast<size_t>(e0 ^ k)].dst;
            for (int e = v->parent; e >= 0; e = v->parent) {
                visit(v, e);
                v = vtx + edges[static_cast<size_t>(e)].dst;
            }
            return v;
        };

        // Bottleneck of the path source root .. e0 .. sink root.
        TWeight minWeight = edges[static_cast<size_t>(e0)].weight;
        for (int k = 1; k >= 0; --k) {
            // Parent edges point towards the root. Flow on the source side runs the other way,
            // hence e ^ 1 for k = 1 and e itself for k = 0.
            const Vtx* root = walkToRoot(
                k, [&](Vtx*, int e) { minWeight = std::min(minWeight, edges[static_cast<size_t>(e ^ k)].weight); });
            minWeight = std::min(minWeight, std::abs(root->weight));
        }

        // Augmentation; saturated tree edges and emptied roots leave orphans.
        edges[static_cast<size_t>(e0)].weight -= minWeight;
        edges[static_cast<size_t>(e0 ^ 1)].weight += minWeight;
        flow += minWeight;
        for (int k = 1; k >= 0; --k) {
            Vtx* root = walkToRoot(k, [&](Vtx* v, int e) {
                edges[static_cast<size_t>(e ^ k ^ 1)].weight += minWeight;
                edges[static_cast<size_t>(e ^ k)].weight -= minWeight;
                // The exact comparison works because the bottleneck is a copy of the smallest
                // capacity, and subtracting a value from itself gives exactly zero.
                if (edges[static_cast<size_t>(e ^ k)].weight == 0) {
                    orphans.push_back(v);
                    v->parent = orphanParent;
                }
            });
            // Moves both roots towards zero: the source root loses minWeight, the negative sink
            // root gains it.
            root->weight = root->weight + minWeight * (1 - k * 2);
            if (root->weight == 0) {
                orphans.push_back(root);
                root->parent = orphanParent;
            }
        }

        // Adoption.
        ++currentTs;
        while (!orphans.empty()) {
            Vtx* v = orphans.back();
            orphans.pop_back();
            const int t = v->t;
            int minDist = INT_MAX;
            int newParent = 0;
            for (int e = v->first; e != 0; e = edges[static_cast<size_t>(e)].next) {
                // A new parent u must still be able to pass flow to v in the source tree, or take
                // it from v in the sink tree.
                if (edges[static_cast<size_t>(e ^ t ^ 1)].weight == 0)
                    continue;
                Vtx* u = vtx + edges[static_cast<size_t>(e)].dst;
                if (u->t != t || u->parent == 0)
                    continue;
                // Distance of u to its root, through parents.
                int d = 0;
                Vtx* w = u;
                // The walk ends at a vertex already stamped this round, at a terminal, or at an
                // orphan. The last case rejects u; as v itself is marked orphan, its own
                // descendants are rejected too and no cycle can form.
                for (;;) {
                    if (w->ts == currentTs) {
                        d += w->dist;
                        break;
                    }
                    const int ej = w->parent;
                    ++d;
                    if (ej < 0) {
                        if (ej == orphanParent) {
                            d = INT_MAX;
                        } else {
                            w->ts = currentTs;
                            w->dist = 1;
                        }
                        break;
                    }
                    w = vtx + edges[static_cast<size_t>(ej)].dst;
                }
                if (d == INT_MAX)
                    continue;
                // If u hangs directly from a root, the walk gives d = 2, so v would get distance
                // 3; u is then stamped 2, and the root already has 1.
                if (++d < minDist) {
                    minDist = d;
                    newParent = e;
                }
                // Stamp the walked path with its distances.
                d = d - 1;
                for (w = u; w->ts != currentTs; w = vtx + edges[static_cast<size_t>(w->parent)].dst) {
                    w->ts = currentTs;
                    w->dist = d--;
                }
            }
            if (newParent != 0) {
                v->parent = newParent;
                v->ts = currentTs;
                v->dist = minDist;
                continue;
            }
            // No parent was found, so v leaves its tree. Neighbours that could reach it again are
            // requeued, and its children become orphans in turn.
            v->ts = 0;
            v->parent = 0;
            for (int e = v->first; e != 0; e = edges[static_cast<size_t>(e)].next) {
                Vtx* u = vtx + edges[static_cast<size_t>(e)].dst;
                const int ej = u->parent;
                if (u->t != t || ej == 0)
                    continue;
                if (edges[static_cast<size_t>(e ^ t ^ 1)].weight != 0 && !u->next)
                    append(u);
                if (ej > 0 && vtx + edges[static_cast<size_t>(ej)].dst == v) {
                    orphans.push_back(u);
                    u->parent = orphanParent;
                }
            }
        }
    }
    // A vertex left free is reachable from neither terminal; its tree field
    // may still name the tree it was cut from. Both trees are closed at this
    // point, so putting every free vertex on the source side keeps the cut
    // minimal; a mixed assignment by stale fields would not.
    for (int i = 0; i < n; ++i)
        if (vtx[i].parent == 0)
            vtx[i].t = 0;
    return flow;
}

template <class TWeight> bool GCGraph<TWeight>::inSourceSegment(int i)
{
    // The answer reflects a cut only after maxFlow has run; a newly added vertex reports the
    // source side.
    checkIndex(i, inSourceSegmentName);
    return vtcs[static_cast<size_t>(i)].t == 0;
}

// The member bodies are in this source file, so another weight type needs its own instantiation
// here to link.
template class GCGraph<double>;

} // namespace hv
