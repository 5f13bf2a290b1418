#include "polygonlist.h"

#include <algorithm>
#include <cstdint>

namespace hv
{
namespace internal
{

namespace
{
struct EdgeRecord {
    int other;  // the larger id of the edge
    int corner; // the facet half-edge: index into ids, which ends at ids[corner]
};

void markFacet(std::vector<char>* offending, const std::vector<int>& cornerFacet, int corner)
{
    if (offending)
        (*offending)[cornerFacet[corner]] = 1;
}
} // namespace

bool buildManifoldHalfedges(int nbVertices, const PolygonList& polygons, HalfedgeArrays& out,
                            std::vector<char>* offending)
{
    const int nf = polygons.size();
    const int nc = static_cast<int>(polygons.ids.size());
    if (offending)
        offending->assign(nf, 0);

    // Per corner: the facet and the source vertex of the half-edge ending at it.
    std::vector<int> cornerFacet(nc);
    std::vector<int> cornerSource(nc);
    for (int f = 0; f < nf; ++f) {
        const int s = polygons.start[f];
        const int k = polygons.degree(f);
        for (int i = 0; i < k; ++i) {
            cornerFacet[s + i] = f;
            cornerSource[s + i] = polygons.ids[s + (i + k - 1) % k];
        }
    }

    // Bucket the edges by their smaller id (counting sort), then sort each small bucket.
    std::vector<int> bucketStart(nbVertices + 1, 0);
    for (int c = 0; c < nc; ++c)
        ++bucketStart[std::min(cornerSource[c], polygons.ids[c]) + 1];
    for (int v = 0; v < nbVertices; ++v)
        bucketStart[v + 1] += bucketStart[v];
    std::vector<EdgeRecord> records(nc);
    {
        std::vector<int> fill(bucketStart.begin(), bucketStart.end() - 1);
        for (int c = 0; c < nc; ++c) {
            const int a = cornerSource[c];
            const int b = polygons.ids[c];
            records[fill[std::min(a, b)]++] = EdgeRecord{std::max(a, b), c};
        }
    }

    // Edge numbering follows the sorted order, so it depends only on the input.
    std::vector<int> cornerHalfedge(nc, -1);
    std::vector<int> borderTarget; // per border half-edge (by edge order): its index and target
    std::vector<int> borderIndex;
    int edges = 0;
    bool ok = true;
    for (int v = 0; v < nbVertices; ++v) {
        auto first = records.begin() + bucketStart[v];
        auto last = records.begin() + bucketStart[v + 1];
        std::sort(first, last, [](const EdgeRecord& l, const EdgeRecord& r) {
            return l.other != r.other ? l.other < r.other : l.corner < r.corner;
        });
        for (auto it = first; it != last;) {
            auto end = it;
            while (end != last && end->other == it->other)
                ++end;
            const int n = static_cast<int>(end - it);
            const int e = edges++;
            if (n > 2) {
                ok = false;
                for (auto r = it; r != end; ++r)
                    markFacet(offending, cornerFacet, r->corner);
            } else {
                bool usedUp[2] = {false, false};
                for (auto r = it; r != end; ++r) {
                    // Direction min -> max takes the even half-edge.
                    const int up = cornerSource[r->corner] == v ? 0 : 1;
                    if (usedUp[up]) {
                        ok = false;
                        markFacet(offending, cornerFacet, it->corner);
                        markFacet(offending, cornerFacet, r->corner);
                    }
                    usedUp[up] = true;
                    cornerHalfedge[r->corner] = 2 * e + up;
                }
                if (n == 1) {
                    const int up = usedUp[0] ? 1 : 0;
                    borderIndex.push_back(2 * e + up);
                    // The border half-edge runs opposite to the facet's: it ends at the facet edge's source.
                    borderTarget.push_back(cornerSource[it->corner]);
                }
            }
            it = end;
        }
    }
    if (!ok)
        return false;

    const int nh = 2 * edges;
    out.hnext.assign(nh, -1);
    out.hprev.assign(nh, -1);
    out.hvertex.assign(nh, -1);
    out.hfacet.assign(nh, -1);
    out.fhalfedge.assign(nf, -1);
    out.vhalfedge.assign(nbVertices, -1);
    for (int f = 0; f < nf; ++f) {
        const int s = polygons.start[f];
        const int k = polygons.degree(f);
        for (int i = 0; i < k; ++i) {
            const int h = cornerHalfedge[s + i];
            out.hvertex[h] = polygons.ids[s + i];
            out.hfacet[h] = f;
            out.hnext[h] = cornerHalfedge[s + (i + 1) % k];
            out.hprev[h] = cornerHalfedge[s + (i + k - 1) % k];
            if (out.vhalfedge[polygons.ids[s + i]] < 0)
                out.vhalfedge[polygons.ids[s + i]] = h;
        }
        out.fhalfedge[f] = cornerHalfedge[s];
    }

    // Border loops: one outgoing border half-edge per vertex, or the vertex has two fans.
    std::vector<int> outBorder(nbVertices, -1);
    for (std::size_t b = 0; b < borderIndex.size(); ++b) {
        const int h = borderIndex[b];
        out.hvertex[h] = borderTarget[b];
        const int source = out.hvertex[h ^ 1];
        if (outBorder[source] >= 0)
            ok = false;
        outBorder[source] = h;
        out.vhalfedge[borderTarget[b]] = h;
    }
    if (!ok) {
        if (offending) {
            offending->assign(nf, 0);
            for (int h = 0; h < nh; ++h)
                if (out.hfacet[h] >= 0 && outBorder[out.hvertex[h]] >= 0)
                    (*offending)[out.hfacet[h]] = 1;
        }
        return false;
    }
    for (int h : borderIndex) {
        const int n = outBorder[out.hvertex[h]];
        out.hnext[h] = n;
        out.hprev[n] = h;
    }

    // One fan per vertex: the walk around it meets every half-edge that ends there.
    std::vector<int> incoming(nbVertices, 0);
    for (int h = 0; h < nh; ++h)
        ++incoming[out.hvertex[h]];
    for (int v = 0; v < nbVertices; ++v) {
        const int start = out.vhalfedge[v];
        if (start < 0)
            continue;
        int count = 0;
        int h = start;
        do {
            ++count;
            h = out.hnext[h] ^ 1;
        } while (h != start && count <= incoming[v]);
        if (count != incoming[v] || h != start) {
            ok = false;
            if (offending)
                for (int g = 0; g < nh; ++g)
                    if (out.hvertex[g] == v && out.hfacet[g] >= 0)
                        (*offending)[out.hfacet[g]] = 1;
        }
    }
    return ok;
}

} // namespace internal
} // namespace hv
