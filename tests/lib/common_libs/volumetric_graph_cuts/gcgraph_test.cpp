/*
 * Checks the minimum-cut solver hv::GCGraph<double> against hand-worked graphs, against the exact
 * text of its assertion errors, and against random networks that Edmonds-Karp solves
 * independently. A Network holds one random problem; build copies it into the solver and
 * edmondsKarp into a dense matrix, so both get the same capacities. Vertices must be added before
 * terminal weights or edges refer to them, since both calls check their indices. After maxFlow the
 * side reported for each vertex is turned back into a cut, whose capacity has to equal the flow.
 */
#include "common_libs/volumetric_graph_cuts/gcgraph.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

using Graph = hv::GCGraph<double>;

namespace
{

// A network in plain form: terminal capacities per vertex and directed edges.
struct Network {
    int n = 0;
    std::vector<double> source, sink;
    // One entry stands for two directed capacities: w runs from i to j and revw from j to i.
    struct Arc {
        int i, j;
        double w, revw;
    };
    std::vector<Arc> arcs;
};

// Edmonds-Karp on a dense capacity matrix; vertex n is the source, n + 1 the sink.
double edmondsKarp(const Network& net)
{
    const int s = net.n, t = net.n + 1, m = net.n + 2;
    // Capacities are accumulated with +=, so parallel arcs, or an i-j arc next to a j-i arc, merge
    // into the same two cells without changing the maximum flow.
    std::vector<std::vector<double>> cap(m, std::vector<double>(m, 0.0));
    for (int v = 0; v < net.n; ++v) {
        cap[s][v] += net.source[v];
        cap[v][t] += net.sink[v];
    }
    for (const auto& a : net.arcs) {
        cap[a.i][a.j] += a.w;
        cap[a.j][a.i] += a.revw;
    }
    double flow = 0;
    for (;;) {
        std::vector<int> parent(m, -1);
        // Making the source its own parent marks it as visited, so the search cannot enter it
        // again.
        parent[s] = s;
        std::queue<int> q;
        q.push(s);
        while (!q.empty() && parent[t] < 0) {
            const int u = q.front();
            q.pop();
            // Breadth-first order finds a path with the fewest arcs, which bounds the number of
            // rounds. Residuals up to 1e-12 count as used up, so rounding dust cannot start
            // another round.
            for (int v = 0; v < m; ++v)
                if (parent[v] < 0 && cap[u][v] > 1e-12) {
                    parent[v] = u;
                    q.push(v);
                }
        }
        if (parent[t] < 0)
            return flow;
        double b = std::numeric_limits<double>::max();
        for (int v = t; v != s; v = parent[v])
            b = std::min(b, cap[parent[v]][v]);
        // What is taken from a cell is added to its opposite, so a later path can send flow back
        // and undo an earlier choice.
        for (int v = t; v != s; v = parent[v]) {
            cap[parent[v]][v] -= b;
            cap[v][parent[v]] += b;
        }
        flow += b;
    }
}

void build(const Network& net, Graph& g)
{
    // The terminal weights and edges below index into the vertices, so the vertex loop has to come
    // first.
    g.create(net.n, static_cast<int>(net.arcs.size()));
    for (int v = 0; v < net.n; ++v)
        g.addVertex();
    for (int v = 0; v < net.n; ++v)
        g.addTermWeights(v, net.source[v], net.sink[v]);
    for (const auto& a : net.arcs)
        g.addEdges(a.i, a.j, a.w, a.revw);
}

TEST(GCGraphTest, WorkedExample)
{
    Graph g;
    g.create(2, 1);
    g.addVertex();
    g.addVertex();
    // Vertex 0 passes min(5, 3) = 3 straight through and keeps 2 from the source. The edge carries
    // 1 of that to vertex 1, giving 3 + 1 = 4. Vertex 0 still has 1 left and stays on the source
    // side, while vertex 1 keeps 3 towards the sink.
    g.addTermWeights(0, 5, 3);
    g.addTermWeights(1, 0, 4);
    g.addEdges(0, 1, 1, 1);
    EXPECT_DOUBLE_EQ(g.maxFlow(), 4.0);
    EXPECT_TRUE(g.inSourceSegment(0));
    EXPECT_FALSE(g.inSourceSegment(1));
}

TEST(GCGraphTest, TerminalCasesAndAccumulation)
{
    // No terminal residual: the pre-pushed flow stays, every vertex free (source side).
    Graph free;
    for (int v = 0; v < 3; ++v)
        free.addVertex();
    free.addTermWeights(0, 2, 2);
    free.addEdges(0, 1, 3, 3);
    free.addEdges(1, 2, 3, 3);
    EXPECT_DOUBLE_EQ(free.maxFlow(), 2.0);
    for (int v = 0; v < 3; ++v)
        EXPECT_TRUE(free.inSourceSegment(v));

    // A fixed-background vertex unreachable from the source.
    Graph fixed;
    fixed.addVertex();
    fixed.addVertex();
    fixed.addTermWeights(0, 0, 450);
    fixed.addTermWeights(1, 10, 0);
    EXPECT_DOUBLE_EQ(fixed.maxFlow(), 0.0);
    EXPECT_FALSE(fixed.inSourceSegment(0));
    EXPECT_TRUE(fixed.inSourceSegment(1));

    // Two calls behave as one with the combined weights.
    Graph twice, once;
    for (Graph* g : {&twice, &once}) {
        g->addVertex();
        g->addVertex();
        g->addTermWeights(1, 0, 3);
        g->addEdges(0, 1, 2, 0);
    }
    twice.addTermWeights(0, 4, 1);
    twice.addTermWeights(0, 1, 2);
    once.addTermWeights(0, 5, 3);
    EXPECT_DOUBLE_EQ(twice.maxFlow(), once.maxFlow());
    EXPECT_EQ(twice.inSourceSegment(0), once.inSourceSegment(0));
    EXPECT_EQ(twice.inSourceSegment(1), once.inSourceSegment(1));
}

TEST(GCGraphTest, AssertionsInOrderAndNothingAppended)
{
    struct Case {
        int i, j;
        double w, revw;
        const char* message;
    };
    // Several rows break more than one rule, which fixes the order of the checks: i, then j, then
    // the weights, then i != j. The first row is wrong in i, j and w, yet i must be reported; the
    // last is a loop with a negative weight, and the weight must win.
    const Case cases[] = {
        {-1, 5, -1, 0, "i>=0 && i<(int)vtcs.size()"},
        {2, 0, 1, 1, "i>=0 && i<(int)vtcs.size()"},
        {0, 7, -1, 1, "j>=0 && j<(int)vtcs.size()"},
        {0, 1, -1, 1, "w>=0 && revw>=0"},
        {0, 1, 1, -2, "w>=0 && revw>=0"},
        {1, 1, 1, 1, "i != j"},
        {1, 1, -1, 1, "w>=0 && revw>=0"},
    };
    Graph g;
    g.addVertex();
    g.addVertex();
    // Source 3 at vertex 0 and sink 3 at vertex 1 make a leaked edge visible: if the row with w =
    // 1 from 0 to 1 had been stored, the final flow would not be 0.
    g.addTermWeights(0, 3, 0);
    g.addTermWeights(1, 0, 3);
    for (const Case& c : cases) {
        try {
            g.addEdges(c.i, c.j, c.w, c.revw);
            ADD_FAILURE() << "accepted " << c.i << " " << c.j;
        } catch (const cv::Exception& e) {
            // The message and function name are compared as exact text, so rewording a condition
            // or renaming a method in the header also needs a change here.
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, c.message) << c.i << " " << c.j << " " << c.w << " " << c.revw;
            EXPECT_EQ(e.func, "hv::GCGraph<double>::addEdges");
        }
    }
    // With two vertices the valid indices are 0 and 1, so -1 and 2 are the nearest values outside
    // on either end.
    for (int bad : {-1, 2}) {
        try {
            g.addTermWeights(bad, 1, 1);
            ADD_FAILURE();
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.err, "i>=0 && i<(int)vtcs.size()");
            EXPECT_EQ(e.func, "hv::GCGraph<double>::addTermWeights");
        }
        try {
            g.inSourceSegment(bad);
            ADD_FAILURE();
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.func, "hv::GCGraph<double>::inSourceSegment");
        }
    }
    // No edge was appended: the two vertices stay unconnected.
    EXPECT_DOUBLE_EQ(g.maxFlow(), 0.0);
    EXPECT_TRUE(g.inSourceSegment(0));
    EXPECT_FALSE(g.inSourceSegment(1));
}

TEST(GCGraphTest, RandomGraphsMatchEdmondsKarpAndTheCut)
{
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 300; ++trial) {
        Network net;
        net.n = 2 + static_cast<int>(rng() % 30);
        std::uniform_int_distribution<int> weight(0, 9);
        std::bernoulli_distribution terminal(0.4);
        for (int v = 0; v < net.n; ++v) {
            net.source.push_back(terminal(rng) ? weight(rng) : 0);
            net.sink.push_back(terminal(rng) ? weight(rng) : 0);
        }
        // Between 0 and 3n arcs are drawn. Loops are skipped because addEdges rejects them, so
        // fewer may be stored; repeated pairs stay in and test parallel edges.
        const int arcs = static_cast<int>(rng() % static_cast<unsigned>(3 * net.n + 1));
        for (int a = 0; a < arcs; ++a) {
            const int i = static_cast<int>(rng() % static_cast<unsigned>(net.n));
            const int j = static_cast<int>(rng() % static_cast<unsigned>(net.n));
            if (i != j)
                net.arcs.push_back({i, j, static_cast<double>(weight(rng)), static_cast<double>(weight(rng))});
        }
        Graph g;
        build(net, g);
        const double flow = g.maxFlow();
        // The weights are whole numbers from 0 to 9, so sums in double are exact and the tolerance
        // is only a margin.
        ASSERT_NEAR(flow, edmondsKarp(net), 1e-9) << "trial " << trial;

        // A source-side vertex cuts its link to the sink, and a sink-side vertex its link from the
        // source. No flow can exceed any cut, so equality shows that the flow is maximal and the
        // labelling minimal.
        double cut = 0;
        for (int v = 0; v < net.n; ++v)
            cut += g.inSourceSegment(v) ? net.sink[v] : net.source[v];
        for (const auto& a : net.arcs) {
            if (g.inSourceSegment(a.i) && !g.inSourceSegment(a.j))
                cut += a.w;
            if (g.inSourceSegment(a.j) && !g.inSourceSegment(a.i))
                cut += a.revw;
        }
        ASSERT_NEAR(cut, flow, 1e-9) << "trial " << trial;
    }
}

} // namespace
