/*
 * Partitions a weighted graph into k parts by working on ever smaller copies of it.
 * MLKKM_PartitionGraph turns the input into a symmetric Graph, and MLKKMPartitioning then repeats
 * a matching and createCoarseGraph until the graph is small or stops shrinking. The coarsest level
 * gets its first parts from METIS or the greedy splitter, and RefineKWay carries them back level
 * by level, running pingpong on each. The levels form a chain in which each owns its coarser one
 * and points back to its finer one, so match and cmap must be filled before coarsening, and where
 * before refinement.
 */
#include "graclus.h"

#include "denseerror.h"

#include <metis.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <new>
#include <numeric>
#include <string>

namespace Graclus
{

namespace
{

// Allocation failures become the engine's error, carrying the array's label.
template <typename T> std::vector<T> allocate(std::size_t n, const T& value, const char* label)
{
    // The label and the requested size go into the message, since bad_alloc says nothing about
    // which array failed.
    try {
        return std::vector<T>(n, value);
    } catch (const std::bad_alloc&) {
        char text[256];
        std::snprintf(text, sizeof(text), "***Memory allocation failed for %s. Requested size: %zu bytes", label,
                      n * sizeof(T));
        const std::string message = std::string("Error! ") + text;
        std::cerr << message << std::endl;
        throw PMVS3::DenseError(message);
    }
}

void checkGraph(int n, const int* xadj, const int* adjncy)
{
    // The offsets are checked before adjncy is touched, because the last loop uses xadj[n] as its
    // bound. Later code indexes per-vertex arrays directly with neighbour numbers, so it depends
    // on these checks.
    if (n < 0 || !xadj || xadj[0] != 0)
        throw PMVS3::DenseError("Graph partitioning: malformed graph");
    for (int v = 0; v < n; ++v)
        if (xadj[v + 1] < xadj[v])
            throw PMVS3::DenseError("Graph partitioning: malformed graph");
    for (int e = 0; e < xadj[n]; ++e)
        if (adjncy[e] < 0 || adjncy[e] >= n)
            throw PMVS3::DenseError("Graph partitioning: neighbour outside the graph");
}

// W(c) and S(c) of a partition.
void partSums(const Graph& graph, const std::vector<int>& where, int k, const std::vector<int>& w,
              std::vector<double>& W, std::vector<double>& S)
{
    // W sums the kernel weights of a part and S the weights of edges with both ends in it. Rows
    // hold both directions of an edge, so an inner edge of weight 3 adds 6 to S, while a self-loop
    // is stored once and counts once.
    W.assign(k, 0.0);
    S.assign(k, 0.0);
    for (int i = 0; i < graph.nvtxs; ++i) {
        W[where[i]] += w[i];
        for (int e = graph.xadj[i]; e < graph.xadj[i + 1]; ++e)
            if (where[graph.adjncy[e]] == where[i])
                S[where[i]] += graph.edgeWeight(e);
    }
}

double objective(const std::vector<double>& W, const std::vector<double>& S)
{
    // Larger is better here: a part that keeps all its edge weight inside contributes 1 when w is
    // the weighted degree. Parts without weight are left out, which also avoids dividing by zero.
    double q = 0.0;
    for (std::size_t c = 0; c < W.size(); ++c)
        if (W[c] > 0)
            q += S[c] / W[c];
    return q;
}

std::vector<int> randomPermutation(int n, std::mt19937& random)
{
    // Fisher-Yates shuffle taking n - 1 draws from the caller's generator, so the matchings that
    // use it advance that generator's state.
    std::vector<int> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    for (int k = 1; k < n; ++k)
        std::swap(perm[k], perm[std::uniform_int_distribution<int>(0, k)(random)]);
    return perm;
}

double linkSum(const Graph& graph, const std::vector<int>& where, int i, int part)
{
    // A self-loop of i is included when part is i's own part.
    double sum = 0.0;
    for (int e = graph.xadj[i]; e < graph.xadj[i + 1]; ++e)
        if (where[graph.adjncy[e]] == part)
            sum += graph.edgeWeight(e);
    return sum;
}

// Breadth-first growth inside `members` from a peripheral vertex until half
// of the weight is reached; those go to `low`, the rest to `high`.
void bisect(const Graph& graph, const std::vector<int>& members, std::vector<int>& first, std::vector<int>& second)
{
    // Members must not be empty, because the search starts from its front element. greedySplit
    // ensures this by splitting only sets of two or more.
    std::vector<char> inSet(graph.nvtxs, 0);
    long total = 0;
    for (int v : members) {
        inSet[v] = 1;
        total += graph.vertexWeight(v);
    }
    // The start vertex is taken by value, so the second call may pass order.back() even though
    // order is cleared inside.
    auto bfs = [&](int start, std::vector<int>& order) {
        std::vector<char> seen(graph.nvtxs, 0);
        order.clear();
        std::deque<int> queue{start};
        seen[start] = 1;
        while (!queue.empty()) {
            const int v = queue.front();
            queue.pop_front();
            order.push_back(v);
            for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e) {
                const int u = graph.adjncy[e];
                if (inSet[u] && !seen[u]) {
                    seen[u] = 1;
                    queue.push_back(u);
                }
            }
        }
        // Unreached members follow in their own order.
        for (int v : members)
            if (!seen[v])
                order.push_back(v);
    };
    std::vector<int> order;
    bfs(members.front(), order);
    bfs(order.back(), order); // the last vertex reached is peripheral
    first.clear();
    second.clear();
    long grown = 0;
    for (int v : order) {
        // Once one vertex has gone to second, all later ones follow, so first is a prefix of the
        // search order. With five unit weights, two vertices fit (2 * 2 <= 5) and the third does
        // not (2 * 3 > 5), giving 2 and 3. The first vertex is taken even if it outweighs half.
        if (first.empty() || (2 * (grown + graph.vertexWeight(v)) <= total && second.empty()))
            first.push_back(v), grown += graph.vertexWeight(v);
        else
            second.push_back(v);
    }
    // If the total weight is zero, every vertex passes the test above. Handing one over keeps both
    // sides non-empty, so the recursion in greedySplit works on smaller sets each time.
    if (second.empty() && first.size() > 1) {
        second.push_back(first.back());
        first.pop_back();
    }
}

void greedySplit(const Graph& graph, const std::vector<int>& members, int firstPart, int k, std::vector<int>& where)
{
    // A single vertex cannot be split further, so it takes the lowest number of its range and the
    // other numbers get nothing from this branch.
    if (k <= 1 || members.size() <= 1) {
        for (int v : members)
            where[v] = firstPart;
        return;
    }
    std::vector<int> a, b;
    bisect(graph, members, a, b);
    // The set receives the part numbers firstPart to firstPart + k - 1. With k = 5 and firstPart =
    // 0, the first half gets parts 0 and 1 and the second half gets 2 to 4.
    const int ka = k / 2;
    greedySplit(graph, a, firstPart, ka, where);
    greedySplit(graph, b, firstPart + ka, k - ka, where);
}

// METIS 5 recursive bisection of a symmetric graph without self-loops.
void initialPartition(Graph& graph, int k, const std::vector<float>& targetWeights)
{
    graph.where.assign(graph.nvtxs, 0);
    if (k == 1 || graph.nvtxs == 0)
        return;
    // With fewer vertices than parts, each vertex becomes its own part and the highest part
    // numbers stay empty at this level. The refinement on finer levels may fill them.
    if (graph.nvtxs < k) {
        for (int v = 0; v < graph.nvtxs; ++v)
            graph.where[v] = v;
        return;
    }
    // The arrays are copied instead of passed on, because idx_t and real_t have the width chosen
    // when METIS was built, and because self-loops are dropped on the way. The offsets are
    // therefore rebuilt from the filtered list.
    std::vector<idx_t> xadj{0}, adjncy, adjwgt, vwgt(graph.nvtxs);
    for (int v = 0; v < graph.nvtxs; ++v) {
        vwgt[v] = graph.vertexWeight(v);
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e) {
            if (graph.adjncy[e] == v)
                continue; // METIS takes no self-loops
            adjncy.push_back(graph.adjncy[e]);
            adjwgt.push_back(graph.edgeWeight(e));
        }
        xadj.push_back(static_cast<idx_t>(adjncy.size()));
    }
    idx_t nvtxs = graph.nvtxs, ncon = 1, nparts = k, objval = 0;
    std::vector<real_t> tpwgts(targetWeights.begin(), targetWeights.end());
    std::vector<idx_t> part(graph.nvtxs, 0);
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    // A fixed seed makes METIS repeat its result for equal input. It does not draw from the
    // caller's generator.
    options[METIS_OPTION_SEED] = 7;
    options[METIS_OPTION_NUMBERING] = 0;
    options[METIS_OPTION_CTYPE] = METIS_CTYPE_SHEM;
    options[METIS_OPTION_IPTYPE] = METIS_IPTYPE_GROW;
    options[METIS_OPTION_RTYPE] = METIS_RTYPE_FM;
    const int status =
        METIS_PartGraphRecursive(&nvtxs, &ncon, xadj.data(), adjncy.data(), vwgt.data(), nullptr, adjwgt.data(),
                                 &nparts, tpwgts.data(), nullptr, options, &objval, part.data());
    // The METIS result is taken only if the call succeeded, each number lies in [0, k) and no part
    // is empty. Otherwise the greedy split replaces it. The range test comes before counting
    // because part[v] indexes counts.
    std::vector<int> counts(k, 0);
    bool valid = status == METIS_OK;
    for (int v = 0; v < graph.nvtxs && valid; ++v) {
        valid = part[v] >= 0 && part[v] < k;
        if (valid)
            ++counts[part[v]];
    }
    if (valid && std::count(counts.begin(), counts.end(), 0) == 0) {
        graph.where.assign(part.begin(), part.end());
        return;
    }
    greedyPartition(graph, k, graph.where);
}

} // namespace

void Graph::computeDegrees()
{
    // Self-loops are included. The sums are a snapshot, so they must be recomputed whenever the
    // edges or their weights change.
    adjwgtsum.assign(nvtxs, 0);
    for (int v = 0; v < nvtxs; ++v)
        for (int e = xadj[v]; e < xadj[v + 1]; ++e)
            adjwgtsum[v] += edgeWeight(e);
}

Graph symmetrize(int n, const int* xadj, const int* adjncy, const int* vwgt, const int* adjwgt)
{
    checkGraph(n, xadj, adjncy);
    // Ordered maps merge repeated edges and sort each row by neighbour, so the result does not
    // depend on the order within the input rows. This matters because the matchings scan the rows
    // in order.
    std::vector<std::map<int, int>> rows(n);
    for (int v = 0; v < n; ++v)
        for (int e = xadj[v]; e < xadj[v + 1]; ++e) {
            const int u = adjncy[e];
            const int weight = adjwgt ? adjwgt[e] : 1;
            // Each entry is written in both directions and the larger weight stays: 0 to 1 with
            // weight 3 and 1 to 0 with weight 5 give 5 both ways. Weights are not added, so a
            // self-loop, which hits the same entry twice, is not doubled.
            for (auto [a, b] : {std::pair{v, u}, std::pair{u, v}}) {
                auto it = rows[a].find(b);
                if (it == rows[a].end())
                    rows[a].emplace(b, weight);
                else
                    it->second = std::max(it->second, weight);
            }
        }
    Graph graph;
    graph.nvtxs = n;
    graph.xadj = allocate<int>(n + 1, 0, "MLKKM: graph->xadj");
    for (int v = 0; v < n; ++v) {
        for (const auto& [u, weight] : rows[v]) {
            graph.adjncy.push_back(u);
            if (adjwgt)
                graph.adjwgt.push_back(weight);
        }
        graph.xadj[v + 1] = static_cast<int>(graph.adjncy.size());
    }
    if (vwgt)
        graph.vwgt.assign(vwgt, vwgt + n);
    // Match_NCutHeavyEdge divides by these sums, so they must be in place before coarsening
    // starts.
    graph.computeDegrees();
    return graph;
}

void greedyPartition(const Graph& graph, int k, std::vector<int>& where)
{
    where.assign(graph.nvtxs, 0);
    if (graph.nvtxs == 0)
        return;
    std::vector<int> all(graph.nvtxs);
    std::iota(all.begin(), all.end(), 0);
    greedySplit(graph, all, 0, k, where);
}

void MLKKM_PartitionGraph(int n, const int* xadj, const int* adjncy, const int* vwgt, const int* adjwgt, int wgtflag,
                          int numflag, int k, int chainLength, const int* options, int* edgecut, int* part,
                          int coarsenTo, std::mt19937& random)
{
    if (k < 1)
        throw PMVS3::DenseError("Graph partitioning: fewer than one part");
    // An empty graph ends here, with part untouched. MLKKMPartitioning needs at least one vertex,
    // since it takes the maximum of cmap.
    if (n <= 0) {
        if (edgecut)
            *edgecut = 0;
        return;
    }
    std::vector<float> targetWeights = allocate<float>(k, 1.0f / k, "MLKKM: tpwgts");
    // 1-based input is shifted to 0-based copies.
    std::vector<int> xadj0(xadj, xadj + n + 1), adjncy0;
    // Offsets 1, 3, 5 become 0, 2, 4. The offsets are shifted first because the last one then
    // gives the number of neighbours to copy.
    if (numflag == 1) {
        for (int& x : xadj0)
            --x;
        adjncy0.assign(adjncy, adjncy + xadj0[n]);
        for (int& u : adjncy0)
            --u;
    } else {
        adjncy0.assign(adjncy, adjncy + xadj0[n]);
    }
    // A wgtflag of 1 selects edge weights, 2 vertex weights and 3 both. Any other value treats the
    // graph as unweighted even if the arrays are given.
    const bool useVwgt = vwgt && (wgtflag == 2 || wgtflag == 3);
    const bool useAdjwgt = adjwgt && (wgtflag == 1 || wgtflag == 3);
    Graph graph = symmetrize(n, xadj0.data(), adjncy0.data(), useVwgt ? vwgt : nullptr, useAdjwgt ? adjwgt : nullptr);

    Control control;
    if (options && options[0]) {
        control.matchType = options[1];
        control.initType = options[2];
        control.refineType = options[3];
    }
    // The lower bound of 1 protects the division below.
    control.coarsenTo = std::max(1, coarsenTo);
    long total = 0;
    for (int v = 0; v < n; ++v)
        total += graph.vertexWeight(v);
    // The division is between integers and comes first: a total of 1000 with coarsenTo 20 gives
    // 50, then 75, then a limit of 7500. A total below coarsenTo gives a limit of 0.
    control.maxVertexWeight = 100 * static_cast<int>(1.5 * (total / control.coarsenTo));
    control.random = &random;

    std::vector<int> result;
    const int cut = MLKKMPartitioning(control, graph, k, chainLength, result, targetWeights);
    if (edgecut)
        *edgecut = cut;
    std::copy(result.begin(), result.end(), part);
}

int MLKKMPartitioning(Control& control, Graph& graph, int k, int chainLength, std::vector<int>& part,
                      const std::vector<float>& targetWeights)
{
    // At least one coarse level is built, whatever the size of the graph. Unweighted edges can
    // reach Match_Random only on the input level, since coarse graphs carry edge weights unless
    // they have no edges, and then the loop stops.
    Graph* current = &graph;
    do {
        if (current->adjwgt.empty())
            Match_Random(control, *current);
        else
            Match_NCutHeavyEdge(control, *current);
        // Both matchings number coarse vertices from 0 without gaps, so the maximum plus one is
        // their count.
        const int coarseCount = *std::max_element(current->cmap.begin(), current->cmap.end()) + 1;
        createCoarseGraph(*current, coarseCount);
        Graph* coarse = current->coarser.get();
        // Coarsening ends when the graph is small enough, when a step removed a tenth of the
        // vertices or less (1000 to 900 stops, 1000 to 899 goes on), or when few edges remain.
        // nedges counts both directions of an edge.
        const bool stop = coarse->nvtxs <= control.coarsenTo || coarse->nvtxs >= 0.9 * current->nvtxs ||
                          coarse->nedges() <= coarse->nvtxs / 2;
        current = coarse;
        if (stop)
            break;
    } while (true);

    initialPartition(*current, k, targetWeights);
    RefineKWay(control, graph, *current, k, targetWeights, chainLength);
    part = graph.where;
    // Each cut edge is met from both ends because the graph is symmetric, hence the halving on
    // return.
    int cut = 0;
    for (int v = 0; v < graph.nvtxs; ++v)
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e)
            if (graph.where[graph.adjncy[e]] != graph.where[v])
                cut += graph.edgeWeight(e);
    // This frees the whole chain of coarser levels, so it has to follow the refinement that walks
    // them.
    graph.coarser.reset();
    return cut / 2;
}

void Match_Random(Control& control, Graph& graph)
{
    const int n = graph.nvtxs;
    graph.match = allocate<int>(n, -1, "Match_RM: match");
    graph.cmap = allocate<int>(n, -1, "Match_RM: cmap");
    int coarse = 0;
    for (int v : randomPermutation(n, *control.random)) {
        if (graph.match[v] >= 0)
            continue;
        // A vertex with no free neighbour within the weight limit is matched with itself. The
        // assignments below then hit the same vertex twice and it takes one coarse number alone.
        int mate = v;
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e) {
            const int u = graph.adjncy[e];
            if (u != v && graph.match[u] < 0 &&
                graph.vertexWeight(u) + graph.vertexWeight(v) <= control.maxVertexWeight) {
                mate = u;
                break;
            }
        }
        graph.match[v] = mate;
        graph.match[mate] = v;
        graph.cmap[v] = graph.cmap[mate] = coarse++;
    }
}

void Match_NCutHeavyEdge(Control& control, Graph& graph)
{
    const int n = graph.nvtxs;
    graph.match = allocate<int>(n, -1, "Match_NCutHeavyEdge: match");
    graph.cmap = allocate<int>(n, -1, "Match_NCutHeavyEdge: cmap");
    const std::vector<int> perm = randomPermutation(n, *control.random);
    int coarse = 0;
    auto pair = [&](int v, int u) {
        graph.match[v] = u;
        graph.match[u] = v;
        graph.cmap[v] = graph.cmap[u] = coarse++;
    };
    auto hasEdges = [&](int v) { return graph.xadj[v + 1] > graph.xadj[v]; };
    // Isolated vertices pair up with vertices that have edges, taken from
    // the end of the visit order.
    int start = 0, last = n - 1;
    // This runs until the first unmatched vertex that has edges. Partners are found by last moving
    // down from the end, and the weight limit is not applied to these pairs. When last meets
    // start, no partner is left and the vertex stays single. Edgeless vertices after the stopping
    // point also stay single, in the loop below.
    for (; start < n; ++start) {
        const int v = perm[start];
        if (graph.match[v] >= 0)
            continue;
        if (hasEdges(v))
            break;
        while (last > start && (graph.match[perm[last]] >= 0 || !hasEdges(perm[last])))
            --last;
        pair(v, last > start ? perm[last] : v);
    }
    for (int i = start; i < n; ++i) {
        const int v = perm[i];
        if (graph.match[v] >= 0)
            continue;
        int mate = v;
        double best = -1.0;
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e) {
            const int u = graph.adjncy[e];
            if (u == v || graph.match[u] >= 0 ||
                graph.vertexWeight(u) + graph.vertexWeight(v) > control.maxVertexWeight)
                continue;
            const double du = graph.adjwgtsum[u], dv = graph.adjwgtsum[v];
            // Edge weight is scaled by the degrees of both ends, so a light edge to a weakly
            // connected vertex can win. For a vertex of degree 8, weight 4 to a neighbour of
            // degree 16 gives 4 * (1/16 + 1/8) = 0.75, while weight 5 to one of degree 100 gives
            // 0.675. On a tie the earlier neighbour in the row stays.
            const double value = graph.edgeWeight(e) * ((du > 0 ? 1.0 / du : 0.0) + (dv > 0 ? 1.0 / dv : 0.0));
            if (value > best) {
                best = value;
                mate = u;
            }
        }
        pair(v, mate);
    }
}

void createCoarseGraph(Graph& graph, int coarseCount)
{
    auto coarse = std::make_unique<Graph>();
    coarse->nvtxs = coarseCount;
    coarse->xadj = allocate<int>(coarseCount + 1, 0, "CreateCoarseGraph: xadj");
    coarse->vwgt = allocate<int>(coarseCount, 0, "CreateCoarseGraph: vwgt");
    std::vector<int> firstOf(coarseCount, -1);
    // Finds the lowest-numbered vertex of each pair; match then gives the other one.
    for (int v = 0; v < graph.nvtxs; ++v)
        if (firstOf[graph.cmap[v]] < 0)
            firstOf[graph.cmap[v]] = v;
    // slot[cu] is the position of neighbour cu in the coarse edge list. A position below rowStart
    // belongs to an earlier row and counts as absent, so the array needs no reset between rows.
    // With rowStart 10, a stale 7 opens a new entry, while 12 adds to the existing one.
    std::vector<int> slot(coarseCount, -1);
    std::vector<int> adjwgt;
    for (int c = 0; c < coarseCount; ++c) {
        const int v = firstOf[c];
        const int members[2] = {v, graph.match[v]};
        const int rowStart = static_cast<int>(coarse->adjncy.size());
        // A vertex matched with itself is visited once; twice would double its weight and its
        // edges.
        for (int m = 0; m < (members[1] == v ? 1 : 2); ++m) {
            const int x = members[m];
            coarse->vwgt[c] += graph.vertexWeight(x);
            for (int e = graph.xadj[x]; e < graph.xadj[x + 1]; ++e) {
                const int cu = graph.cmap[graph.adjncy[e]];
                if (cu == c)
                    continue; // the edge inside the pair
                if (slot[cu] < rowStart) {
                    slot[cu] = static_cast<int>(coarse->adjncy.size());
                    coarse->adjncy.push_back(cu);
                    adjwgt.push_back(0);
                }
                adjwgt[slot[cu]] += graph.edgeWeight(e);
            }
        }
        coarse->xadj[c + 1] = static_cast<int>(coarse->adjncy.size());
    }
    coarse->adjwgt = std::move(adjwgt);
    // Must follow the move of adjwgt, because the sums read the weights through edgeWeight.
    coarse->computeDegrees();
    // This is a plain pointer to the caller's object, so the finer graph must stay at its address
    // until refinement is done.
    coarse->finer = &graph;
    graph.coarser = std::move(coarse);
}

void RefineKWay(Control& control, Graph& graph, Graph& coarsest, int k, const std::vector<float>& targetWeights,
                int chainLength)
{
    Graph* current = &coarsest;
    while (current != &graph) {
        pingpong(control, *current, k, chainLength, targetWeights, 0);
        Graph* finer = current->finer;
        // Missing weights become explicit ones. vertexWeight and edgeWeight already return 1 for
        // empty lists, so the values seen by the refinement do not change.
        if (finer->vwgt.empty())
            finer->vwgt = allocate<int>(finer->nvtxs, 1, "RefineKWay: graph->vwgt");
        if (finer->adjwgt.empty()) {
            finer->adjwgt = allocate<int>(finer->adjncy.size(), 1, "RefineKWay: graph->adjwgt");
            finer->computeDegrees();
        }
        finer->where = allocate<int>(finer->nvtxs, 0, "RefineKWay: where");
        // Each fine vertex inherits the part of the coarse vertex it was merged into, so both
        // halves of a pair start in the same part and may separate in the next pingpong.
        for (int v = 0; v < finer->nvtxs; ++v)
            finer->where[v] = current->where[finer->cmap[v]];
        current = finer;
    }
    // Only the input level asks for the forced filling of empty parts.
    pingpong(control, graph, k, chainLength, targetWeights, 1);
}

std::vector<int> kernelWeights(const Graph& graph)
{
    // The weights depend on the edges alone and not on where, so pingpong computes them once per
    // level. A vertex without edges gets 0, which the refinement steps treat as immovable.
    std::vector<int> w = allocate<int>(graph.nvtxs, 0, "pingpong: weight");
    for (int v = 0; v < graph.nvtxs; ++v)
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e)
            w[v] += graph.edgeWeight(e);
    return w;
}

void pingpong(Control& control, Graph& graph, int k, int chainLength, const std::vector<float>& targetWeights,
              int topLevel)
{
    const std::vector<int> w = kernelWeights(graph);
    // Batch k-means makes large changes quickly, and the move chain then tries to leave the
    // optimum it settled in. Another pass is worthwhile only if the chain kept a move, and a
    // chainLength of 0 or less leaves just the batch step.
    for (int pass = 0; pass < 11; ++pass) {
        Weighted_kernel_k_means(control, graph, k, w);
        if (chainLength <= 0 || Local_search(control, graph, k, chainLength, w, targetWeights) == 0)
            break;
    }
    remove_empty_clusters_by_search(control, graph, k, w, targetWeights);
    if (topLevel)
        remove_empty_clusters_by_moves(graph, k, w);
}

double kernelObjective(const Graph& graph, const std::vector<int>& where, int k, const std::vector<int>& w)
{
    std::vector<double> W, S;
    partSums(graph, where, k, w, W, S);
    return objective(W, S);
}

void Weighted_kernel_k_means(Control&, Graph& graph, int k, const std::vector<int>& w)
{
    const int n = graph.nvtxs;
    std::vector<int> next = graph.where;
    std::vector<double> W, S;
    partSums(graph, graph.where, k, w, W, S);
    double Q = objective(W, S);
    std::vector<double> L = allocate<double>(k, 0.0, "Weighted_kernel_k_means: weight sum");
    for (int iteration = 0; iteration < 10; ++iteration) {
        // Parts without weight keep zero inverses, so their distance is 0. Such a part can still
        // attract a vertex whose distance to its own part is positive.
        std::vector<double> inv(k, 0.0), inv2(k, 0.0);
        for (int c = 0; c < k; ++c)
            if (W[c] >= 1) {
                inv[c] = 1.0 / W[c];
                inv2[c] = inv[c] * inv[c];
            }
        for (int i = 0; i < n; ++i) {
            if (w[i] <= 0)
                continue;
            std::fill(L.begin(), L.end(), 0.0);
            for (int e = graph.xadj[i]; e < graph.xadj[i + 1]; ++e)
                L[graph.where[graph.adjncy[e]]] += graph.edgeWeight(e);
            // Squared distance to the centre of part c, without the vertex's own term, which is
            // the same for every part. With w = 2, a part with S = 6, W = 10, L = 1 gives 0.06 -
            // 0.1 = -0.04, and one with S = 4, W = 8, L = 2 gives 0.0625 - 0.25 = -0.1875, so the
            // second wins. Ties keep the current part.
            auto distance = [&](int c) { return S[c] * inv2[c] - L[c] * (2.0 / w[i]) * inv[c]; };
            int best = graph.where[i];
            double bestDistance = distance(best);
            for (int c = 0; c < k; ++c)
                if (distance(c) < bestDistance) {
                    bestDistance = distance(c);
                    best = c;
                }
            // New parts go to next, so all vertices of one iteration are judged against the same
            // W, S and where.
            next[i] = best;
        }
        std::vector<double> W2, S2;
        partSums(graph, next, k, w, W2, S2);
        const double Q2 = objective(W2, S2);
        // Moving many vertices at once can lower the objective, so the new assignment is adopted
        // only when it rises.
        if (Q2 > Q) {
            graph.where = next;
            W = W2;
            S = S2;
        }
        // Stops when the relative gain is at most 0.00001. The negated test also ends the loop
        // when the objective fell or is not a number.
        if (!(Q2 - Q > 0.00001 * Q2))
            break;
        Q = Q2;
    }
}

int Local_search(Control&, Graph& graph, int k, int chainLength, const std::vector<int>& w, const std::vector<float>&)
{
    const int n = graph.nvtxs;
    std::vector<double> W, S;
    partSums(graph, graph.where, k, w, W, S);
    const double Q = objective(W, S);
    std::vector<double> D = allocate<double>(static_cast<std::size_t>(n) * k, 0.0, "Local_search: distance matrix");
    // Fills one column of D with the distance used in Weighted_kernel_k_means. For a part without
    // weight it stores the bare link instead, which avoids the division; its factor W[c] in the
    // move cost is 0 anyway.
    auto column = [&](int c) {
        for (int i = 0; i < n; ++i) {
            if (w[i] <= 0)
                continue;
            const double link = linkSum(graph, graph.where, i, c) / w[i];
            D[i * k + c] = W[c] > 0 ? S[c] / (W[c] * W[c]) - 2.0 * link / W[c] : link;
        }
    };
    for (int c = 0; c < k; ++c)
        column(c);
    std::vector<char> marked(n, 0);
    struct Move {
        int vertex, from, to;
    };
    std::vector<Move> moves;
    std::vector<double> accumulated{0.0};
    for (int t = 1; t <= chainLength; ++t) {
        // Starting from Q rather than 0 lets the chain take moves that worsen the objective, so
        // that later moves can lead to a better place.
        double best = Q;
        Move found{-1, -1, -1};
        for (int i = 0; i < n; ++i) {
            const int s = graph.where[i];
            // Vertices without edges have no kernel weight and never move.
            if (marked[i] || w[i] <= 0 || !(W[s] > w[i]))
                continue;
            const double leave = W[s] * D[i * k + s] * w[i] / (W[s] - w[i]);
            for (int c = 0; c < k; ++c) {
                if (c == s)
                    continue;
                // Negative means better. Take w = 2, a source with S = 6, W = 10, link weight 1,
                // and a target with S = 4, W = 8, link weight 2. Leaving gives -0.1 and joining
                // -0.3, so delta is -0.2. This matches the objective: 0.6 + 0.5 before, 0.5 + 0.8
                // after.
                const double delta = W[c] * D[i * k + c] * w[i] / (w[i] + W[c]) - leave;
                if (delta < best) {
                    best = delta;
                    found = {i, s, c};
                }
            }
        }
        if (found.vertex < 0)
            break;
        // A vertex moves at most once per call, so the chain cannot shuttle it back and forth.
        marked[found.vertex] = 1;
        moves.push_back(found);
        accumulated.push_back(accumulated.back() + best);
        graph.where[found.vertex] = found.to;
        W[found.from] -= w[found.vertex];
        W[found.to] += w[found.vertex];
        column(found.from);
        column(found.to);
    }
    // Entry t is the running sum after t moves and entry 0 stands for no move. For 0, 0.1, -0.3,
    // -0.2 the minimum is at 2, so two moves stay and the third is undone. If the best sum does
    // not beat 0.0001 * Q, all moves are undone and the result 0 ends the passes in pingpong.
    const int tStar = static_cast<int>(std::min_element(accumulated.begin(), accumulated.end()) - accumulated.begin());
    const int keep = accumulated[tStar] >= -0.0001 * Q ? 0 : tStar;
    for (int t = static_cast<int>(moves.size()); t > keep; --t)
        graph.where[moves[t - 1].vertex] = moves[t - 1].from;
    return keep;
}

void remove_empty_clusters_by_search(Control& control, Graph& graph, int k, const std::vector<int>& w,
                                     const std::vector<float>& targetWeights)
{
    std::vector<int> clusterSize = allocate<int>(k, 0, "remove_empty_clusters: clusterSize");
    for (int v = 0; v < graph.nvtxs; ++v)
        ++clusterSize[graph.where[v]];
    // A chain of length 1 allows one extra move, kept only if it improves enough. It may pick any
    // target, so an empty part can remain.
    if (std::count(clusterSize.begin(), clusterSize.end(), 0) > 0)
        Local_search(control, graph, k, 1, w, targetWeights);
}

void remove_empty_clusters_by_moves(Graph& graph, int k, const std::vector<int>& w)
{
    std::vector<int> clusterSize = allocate<int>(k, 0, "remove_empty_clusters: clusterSize");
    for (int v = 0; v < graph.nvtxs; ++v)
        ++clusterSize[graph.where[v]];
    if (std::count(clusterSize.begin(), clusterSize.end(), 0) == 0)
        return;
    std::vector<double> W, S;
    partSums(graph, graph.where, k, w, W, S);
    // Self-loop weights are kept apart from the links because links[i][c] includes them when c is
    // i's own part, and the move cost has to correct for that.
    std::vector<double> self(graph.nvtxs, 0.0);
    std::vector<std::vector<double>> links(graph.nvtxs, std::vector<double>(k, 0.0));
    for (int i = 0; i < graph.nvtxs; ++i)
        for (int e = graph.xadj[i]; e < graph.xadj[i + 1]; ++e) {
            if (graph.adjncy[e] == i)
                self[i] += graph.edgeWeight(e);
            links[i][graph.where[graph.adjncy[e]]] += graph.edgeWeight(e);
        }
    // The sizes counted above stay usable during this loop: a vertex leaves only a part that
    // weighs more than it does, so the source part keeps at least one other vertex.
    for (int e = 0; e < k; ++e)
        if (clusterSize[e] == 0)
            move_point_to_empty_cluster(graph, k, w, e, W, S, self, links);
}

void move_point_to_empty_cluster(Graph& graph, int k, const std::vector<int>& w, int emptyPart, std::vector<double>& W,
                                 const std::vector<double>& S, const std::vector<double>& selfWeight,
                                 std::vector<std::vector<double>>& links)
{
    double best = FLT_MAX;
    int chosen = -1;
    for (int i = 0; i < graph.nvtxs; ++i) {
        const int s = graph.where[i];
        if (!(w[i] < W[s]))
            continue;
        // Drop in S / W of the source part if i leaves. The links are subtracted twice, once per
        // direction, and the self-loop is added back because it was counted in both. With S = 10,
        // W = 8, w = 2, link 1 and no self-loop this is 1.25 - 8/6, about -0.083, so leaving
        // helps.
        double loss = S[s] / W[s] - (selfWeight[i] - 2.0 * links[i][s] + S[s]) / (W[s] - w[i]);
        // The gain of the receiving part is subtracted only for vertices with weight, since an
        // empty part has W = 0 and the divisor would be zero.
        if (w[i] >= 1)
            loss -= (S[emptyPart] + 2.0 * links[i][emptyPart] + selfWeight[i]) / (W[emptyPart] + w[i]);
        if (loss < best) {
            best = loss;
            chosen = i;
        }
    }
    // If no part weighs more than one of its vertices, nothing can move and the part stays empty.
    if (chosen < 0)
        return;
    W[graph.where[chosen]] -= w[chosen];
    W[emptyPart] += w[chosen];
    graph.where[chosen] = emptyPart;
    // The move changes the links of the chosen vertex's neighbours, so the table is rebuilt before
    // the next empty part is handled.
    for (int i = 0; i < graph.nvtxs; ++i)
        for (int c = 0; c < k; ++c)
            links[i][c] = linkSum(graph, graph.where, i, c);
}

float ComputeNCut(const Graph& graph, const int* where, int k)
{
    std::vector<double> cut = allocate<double>(k, 0.0, "ComputeNCut: ncut");
    std::vector<double> volume(k, 0.0);
    for (int v = 0; v < graph.nvtxs; ++v)
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e) {
            volume[where[v]] += graph.edgeWeight(e);
            if (where[graph.adjncy[e]] != where[v])
                cut[where[v]] += graph.edgeWeight(e);
        }
    double value = 0.0;
    // A part with cut 2 and volume 10 adds 0.2. A part without edge weight adds 1, the same as a
    // part whose edges all leave it, so empty parts are not rewarded.
    for (int c = 0; c < k; ++c)
        value += volume[c] > 0 ? cut[c] / volume[c] : 1.0;
    return static_cast<float>(value);
}

float ComputeRatioAssociation(const Graph& graph, const int* where, int k)
{
    std::vector<double> inside = allocate<double>(k, 0.0, "ComputeRatioAssociation: rassoc");
    std::vector<int> size(k, 0);
    for (int v = 0; v < graph.nvtxs; ++v) {
        ++size[where[v]];
        for (int e = graph.xadj[v]; e < graph.xadj[v + 1]; ++e)
            if (where[graph.adjncy[e]] == where[v])
                inside[where[v]] += graph.edgeWeight(e);
    }
    // The divisor is the number of vertices, not their weight. Inner edges count in both
    // directions, so a triangle with unit weights gives 6 / 3 = 2.
    double value = 0.0;
    for (int c = 0; c < k; ++c)
        if (size[c] > 0)
            value += inside[c] / size[c];
    return static_cast<float>(value);
}

} // namespace Graclus
