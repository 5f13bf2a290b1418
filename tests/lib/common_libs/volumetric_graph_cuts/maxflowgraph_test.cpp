/*
 * Checks MaxFlowGraph, a float minimum-cut solver, for its flow value, node labelling, storage
 * growth, error reporting and reuse of search trees. Random networks are built once as a Network
 * and then passed to three solvers: MaxFlowGraph through fill, a local Edmonds-Karp in double, and
 * hv::GCGraph. The labelling is judged by cutCapacity, which recomputes the cut from the original
 * capacities and not from the solver's residuals. Nodes must exist before capacities or arcs name
 * them, and reusing trees needs an earlier completed maxflow.
 */
#include "common_libs/volumetric_graph_cuts/gcgraph.h"
#include "common_libs/volumetric_graph_cuts/maxflowgraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace
{

// A pair of opposite arcs: cap runs from i to j and rev from j to i.
struct Edge {
    int i, j;
    float cap, rev;
};

// A random s-t network: per node source and sink capacity, pairs of arcs.
struct Network {
    int n = 0;
    std::vector<float> source, sink;
    std::vector<Edge> edges;
};

Network randomNetwork(std::mt19937& rng, int n, double edgesPerNode)
{
    Network net;
    net.n = n;
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Quarter steps keep sums exact in float, so only the algorithm differs.
    auto capacity = [&](float zeroShare) { return u(rng) < zeroShare ? 0.0f : std::round(u(rng) * 40.0f) / 4.0f; };
    for (int i = 0; i < n; ++i) {
        net.source.push_back(capacity(0.5f));
        net.sink.push_back(capacity(0.5f));
    }
    std::uniform_int_distribution<int> pick(0, n - 1);
    const int m = static_cast<int>(n * edgesPerNode);
    // The n > 1 test matters because a loop is repaired by moving j to the next node, and with a
    // single node that would be i again. The repair keeps the arc count at exactly m.
    for (int e = 0; e < m && n > 1; ++e) {
        int i = pick(rng), j = pick(rng);
        if (i == j)
            j = (i + 1) % n;
        net.edges.push_back({i, j, capacity(0.2f), capacity(0.2f)});
    }
    return net;
}

// Edmonds-Karp on the plain network in double (source n, sink n + 1).
double edmondsKarp(const Network& net)
{
    const int s = net.n, t = net.n + 1, v = net.n + 2;
    struct A {
        int to;
        double cap;
    };
    std::vector<A> arcs;
    std::vector<std::vector<int>> out(v);
    // Arcs are stored in pairs at an even index and the next odd one, so a ^ 1 is the opposite of
    // arc a: 6 and 7 point to each other. Nothing else may be pushed into arcs, or the pairing
    // breaks.
    auto add = [&](int a, int b, double c, double r) {
        out[a].push_back(static_cast<int>(arcs.size()));
        arcs.push_back({b, c});
        out[b].push_back(static_cast<int>(arcs.size()));
        arcs.push_back({a, r});
    };
    for (int i = 0; i < net.n; ++i) {
        add(s, i, net.source[i], 0.0);
        add(i, t, net.sink[i], 0.0);
    }
    for (const Edge& e : net.edges)
        add(e.i, e.j, e.cap, e.rev);
    double flow = 0.0;
    while (true) {
        // Holds the arc by which each node was reached; -1 means not reached yet, and -2 marks the
        // source, which no arc leads to.
        std::vector<int> via(v, -1);
        std::queue<int> q;
        q.push(s);
        via[s] = -2;
        while (!q.empty() && via[t] == -1) {
            const int x = q.front();
            q.pop();
            for (int a : out[x])
                if (arcs[a].cap > 0.0 && via[arcs[a].to] == -1) {
                    via[arcs[a].to] = a;
                    q.push(arcs[a].to);
                }
        }
        if (via[t] == -1)
            return flow;
        double b = std::numeric_limits<double>::infinity();
        // The opposite arc points back to where via[x] started, so this steps from the sink
        // towards the source.
        for (int x = t; x != s; x = arcs[via[x] ^ 1].to)
            b = std::min(b, arcs[via[x]].cap);
        for (int x = t; x != s; x = arcs[via[x] ^ 1].to) {
            arcs[via[x]].cap -= b;
            arcs[via[x] ^ 1].cap += b;
        }
        flow += b;
    }
}

void fill(MaxFlowGraph& g, const Network& net)
{
    // Nodes are created in one block and numbered from 0, which lets the network's indices be used
    // unchanged.
    g.add_nodes(net.n);
    for (int i = 0; i < net.n; ++i)
        g.add_terminal_capacities(i, net.source[i], net.sink[i]);
    for (const Edge& e : net.edges)
        g.connect_nodes(e.i, e.j, e.cap, e.rev);
}

// Capacity of the cut the graph's labelling describes, from the network.
double cutCapacity(const MaxFlowGraph& g, const Network& net)
{
    double cut = 0.0;
    // A node on the source side cuts its sink link, a node on the sink side its source link. Arcs
    // count only in the direction that leaves the source side.
    for (int i = 0; i < net.n; ++i)
        cut += g.segment_of(i) == MaxFlowGraph::SOURCE ? net.sink[i] : net.source[i];
    for (const Edge& e : net.edges) {
        const bool si = g.segment_of(e.i) == MaxFlowGraph::SOURCE;
        const bool sj = g.segment_of(e.j) == MaxFlowGraph::SOURCE;
        if (si && !sj)
            cut += e.cap;
        if (sj && !si)
            cut += e.rev;
    }
    return cut;
}

double tolerance(double value)
{
    // Relative to the value but never below 1e-4, so a flow of zero still has some slack: 5000
    // allows 0.5 and 0.2 allows 0.0001.
    return 1e-4 * std::max(1.0, std::abs(value));
}

TEST(MaxFlowGraph, RandomGraphsMatchEdmondsKarpAndGcGraphWithAMinimumCut)
{
    std::mt19937 rng(37);
    const int sizes[] = {2, 3, 5, 8, 13, 40, 100, 300, 800, 2000};
    // Density 0 leaves just the terminal links, where the flow is the sum of each node's smaller
    // terminal capacity.
    const double densities[] = {0.0, 1.0, 3.0};
    for (int n : sizes) {
        for (double density : densities) {
            SCOPED_TRACE("n " + std::to_string(n) + " arcs per node " + std::to_string(density));
            const Network net = randomNetwork(rng, n, density);
            MaxFlowGraph g(0, 0); // grown from the minimal reservation
            fill(g, net);
            const double flow = g.maxflow();
            const double oracle = edmondsKarp(net);
            EXPECT_NEAR(flow, oracle, tolerance(oracle));
            EXPECT_NEAR(cutCapacity(g, net), flow, tolerance(flow));

            hv::GCGraph<double> reference(n, static_cast<int>(net.edges.size()));
            for (int i = 0; i < n; ++i) {
                reference.addVertex();
                reference.addTermWeights(i, net.source[i], net.sink[i]);
            }
            for (const Edge& e : net.edges)
                reference.addEdges(e.i, e.j, e.cap, e.rev);
            EXPECT_NEAR(flow, reference.maxFlow(), tolerance(oracle));
        }
    }
}

TEST(MaxFlowGraph, WorkedExamples)
{
    // source -3-> a -2-> b -4-> sink, plus a -> sink 1: flow 3, a source side.
    MaxFlowGraph chain(2, 1);
    // Node 0 passes 1 straight to the sink and sends 2 over the arc. Two cuts cost 3 here, the
    // source link alone or 1 + 2 behind node 0, so expecting SOURCE also fixes how this tie is
    // resolved.
    chain.add_nodes(2);
    chain.add_terminal_capacities(0, 3.0f, 1.0f);
    chain.add_terminal_capacities(1, 0.0f, 4.0f);
    chain.connect_nodes(0, 1, 2.0f, 0.0f);
    EXPECT_FLOAT_EQ(chain.maxflow(), 3.0f);
    EXPECT_EQ(chain.segment_of(0), MaxFlowGraph::SOURCE);
    EXPECT_EQ(chain.segment_of(1), MaxFlowGraph::SINK);

    // The bottleneck sits on the arc: flow 1 + the common part 1, a cut between.
    MaxFlowGraph narrow(2, 1);
    // Two separate calls continue the numbering, giving nodes 0 and 1. The reverse capacity of 7
    // adds nothing, because node 1 receives nothing from the source except through node 0.
    narrow.add_nodes(1);
    narrow.add_nodes(1);
    narrow.add_terminal_capacities(0, 5.0f, 1.0f);
    narrow.add_terminal_capacities(1, 0.0f, 5.0f);
    narrow.connect_nodes(0, 1, 1.0f, 7.0f);
    EXPECT_FLOAT_EQ(narrow.maxflow(), 2.0f);
    EXPECT_EQ(narrow.segment_of(0), MaxFlowGraph::SOURCE);
    EXPECT_EQ(narrow.segment_of(1), MaxFlowGraph::SINK);
}

TEST(MaxFlowGraph, WithoutArcsTheFlowIsTheCommonTerminalPart)
{
    MaxFlowGraph g(3, 0);
    g.add_nodes(3);
    g.add_terminal_capacities(0, 4.0f, 1.0f);
    g.add_terminal_capacities(0, 0.0f, 2.0f); // accumulates: net 4 - 3
    g.add_terminal_capacities(1, 1.0f, 6.0f);
    g.add_terminal_capacities(2, 2.0f, 2.0f);
    // The common part of each node is counted as soon as capacities are added: 1 and then 2 for
    // node 0, 1 for node 1 and 2 for node 2, so flow() is already 6 before maxflow runs.
    const float before = g.flow();
    EXPECT_FLOAT_EQ(before, 1.0f + 2.0f + 1.0f + 2.0f);
    EXPECT_FLOAT_EQ(g.maxflow(), before);
    EXPECT_EQ(g.segment_of(0), MaxFlowGraph::SOURCE);
    EXPECT_EQ(g.segment_of(1), MaxFlowGraph::SINK);
    // Node 2 has nothing left on either link and belongs to neither side, so segment_of returns
    // the side given as its second argument.
    EXPECT_EQ(g.segment_of(2, MaxFlowGraph::SOURCE), MaxFlowGraph::SOURCE);
    EXPECT_EQ(g.segment_of(2, MaxFlowGraph::SINK), MaxFlowGraph::SINK);
}

TEST(MaxFlowGraph, ReservesAtLeastSixteenAndGrowsByHalf)
{
    // Small requests are raised to 16 nodes and 16 edges, and an edge takes two arcs, hence 32.
    MaxFlowGraph g(3, 2);
    EXPECT_EQ(g.nodeCapacity(), 16);
    EXPECT_EQ(g.arcCapacity(), 32);
    g.add_nodes(16);
    EXPECT_EQ(g.nodeCapacity(), 16);
    // The 17th node exceeds the reservation, which grows to 16 + 8 = 24.
    g.add_nodes(1);
    EXPECT_EQ(g.nodeCapacity(), 24);
    // Seventeen edges need 34 arcs, more than 32, so the storage grows to 32 + 16 = 48. The last
    // step, k = 16, wraps to node 0 and adds a second edge between 0 and 16, so no edge is a loop.
    for (int k = 0; k < 17; ++k)
        g.connect_nodes(k % 16, 16, 1.0f, 1.0f);
    EXPECT_EQ(g.arcCount(), 34);
    EXPECT_EQ(g.arcCapacity(), 48);
}

TEST(MaxFlowGraph, MisuseThrowsAndReportsThroughTheCallback)
{
    // The callback writes to this string by reference, so it is declared before the graph and
    // outlives it.
    std::string heard;
    MaxFlowGraph g(2, 1, [&](const char* message) { heard = message; });
    g.add_nodes(2);
    MaxFlowGraph::ChangedList changed;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message; // empty: any message
    };
    // The first two rows depend on no maxflow having completed on g, so a successful call must not
    // be placed ahead of the loop.
    const Case cases[] = {
        {"reuse on the first call", [&] { g.maxflow(true); },
         "reuse_trees cannot be used in the first call to maxflow()!"},
        {"changed list without reuse", [&] { g.maxflow(false, &changed); },
         "changed_list cannot be used without reuse_trees!"},
        {"no nodes", [&] { g.add_nodes(0); }, ""},
        {"loop arc", [&] { g.connect_nodes(1, 1, 1.0f, 1.0f); }, ""},
        {"negative capacity", [&] { g.connect_nodes(0, 1, -1.0f, 1.0f); }, ""},
        {"NaN capacity", [&] { g.connect_nodes(0, 1, 1.0f, std::nanf("")); }, ""},
        {"node out of range", [&] { g.connect_nodes(0, 2, 1.0f, 1.0f); }, ""},
        {"terminal of a missing node", [&] { g.add_terminal_capacities(-1, 1.0f, 1.0f); }, ""},
        {"side of a missing node", [&] { g.segment_of(5); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        EXPECT_THROW(c.call(), MaxFlowGraphError);
        EXPECT_FALSE(heard.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(heard, c.message);
        }
    }
    // Rejected calls must leave the graph as it was: the two nodes added at the start and no arc.
    EXPECT_EQ(g.nodeCount(), 2);
    EXPECT_EQ(g.arcCount(), 0);

    g.maxflow();
    // Resetting the flow also discards the trees, so asking for reuse fails again although a
    // maxflow has completed.
    g.reset_flow();
    EXPECT_THROW(g.maxflow(true), MaxFlowGraphError);
}

TEST(MaxFlowGraph, ReuseOnAnUnchangedGraphKeepsTheCut)
{
    std::mt19937 rng(5);
    const Network net = randomNetwork(rng, 300, 3.0);
    MaxFlowGraph g(net.n, static_cast<int>(net.edges.size()));
    fill(g, net);
    const float flow = g.maxflow();
    std::vector<int> sides(net.n);
    for (int i = 0; i < net.n; ++i)
        sides[i] = g.segment_of(i);
    // With reuse the solver reports nodes that may have changed side. Nothing was altered between
    // the calls, so the list stays empty and the flow and sides repeat.
    MaxFlowGraph::ChangedList changed;
    EXPECT_FLOAT_EQ(g.maxflow(true, &changed), flow);
    EXPECT_TRUE(changed.empty());
    for (int i = 0; i < net.n; ++i)
        EXPECT_EQ(g.segment_of(i), sides[i]) << i;
}

} // namespace
