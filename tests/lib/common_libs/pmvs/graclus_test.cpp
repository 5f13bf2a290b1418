/*
 * Checks the graph partitioner on small graphs whose right answer can be counted by hand, and on
 * seeded random graphs where only properties are asserted. Graphs start as undirected edge lists,
 * which are turned into compressed rows and passed through the library's own symmetrisation, so
 * most tests rely on that step too. Some tests then run the whole partitioner, while others set
 * the part labels in the graph themselves and call a single refinement or repair step. The last
 * one enters through the image clustering code with one-way neighbour lists.
 */
#include "common_libs/pmvs/cbundle.h"
#include "common_libs/pmvs/graclus.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace
{

using Graclus::Graph;

// Undirected weighted edges as (a, b, weight). Both ends must lie in 0..n-1, because makeGraph
// indexes its rows with them unchecked; a vertex that no edge names simply gets an empty row.
struct Edges {
    int n;
    std::vector<std::tuple<int, int, int>> list; // both directions are added
};

Graph makeGraph(const Edges& edges)
{
    std::vector<std::vector<std::pair<int, int>>> rows(edges.n);
    for (auto [a, b, w] : edges.list) {
        rows[a].emplace_back(b, w);
        rows[b].emplace_back(a, w);
    }
    // Row v occupies xadj[v] up to xadj[v + 1] in adjncy and adjwgt. The path 0-1-2-3 gives xadj
    // 0, 1, 3, 5, 6: one neighbour for each end and two for each inner vertex.
    std::vector<int> xadj{0}, adjncy, adjwgt;
    for (const auto& row : rows) {
        for (auto [u, w] : row)
            adjncy.push_back(u), adjwgt.push_back(w);
        xadj.push_back(static_cast<int>(adjncy.size()));
    }
    return Graclus::symmetrize(edges.n, xadj.data(), adjncy.data(), nullptr, adjwgt.data());
}

// Vertices 0..size-1 form one clique and size..2*size-1 the other, with weight 10 inside; the
// bridge joins the first vertex of each. For size 8 a side has 28 edges, so with bridge 1 its
// volume is 2 * 280 + 1 = 561 against a cut of 1.
Edges twoCliques(int size, int bridge)
{
    Edges e{2 * size, {}};
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < size; ++i)
            for (int j = i + 1; j < size; ++j)
                e.list.emplace_back(side * size + i, side * size + j, 10);
    e.list.emplace_back(0, size, bridge);
    return e;
}

std::vector<int> partition(const Graph& g, int k, std::mt19937& random, int coarsenTo = 40)
{
    // Starting from -1 makes a vertex the partitioner failed to label visible to the caller's
    // range check.
    std::vector<int> part(g.nvtxs, -1);
    int cut = 0;
    Graclus::MLKKM_PartitionGraph(g.nvtxs, g.xadj.data(), g.adjncy.data(), nullptr,
                                  g.adjwgt.empty() ? nullptr : g.adjwgt.data(), 1, 0, k, 0, nullptr, &cut, part.data(),
                                  coarsenTo, random);
    return part;
}

TEST(Graclus, CutValuesByHand)
{
    // Path 0-1-2-3 with weights 1, 2, 3; parts {0,1} {2,3}: cut 2 each side,
    // volumes 1+1+2 = 4 and 2+3+3 = 8.
    const Graph g = makeGraph({4, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}});
    const int where[] = {0, 0, 1, 1};
    EXPECT_FLOAT_EQ(Graclus::ComputeNCut(g, where, 2), 2.0f / 4 + 2.0f / 8);
    // Inside: 2*1 over 2 vertices, 2*3 over 2 vertices.
    EXPECT_FLOAT_EQ(Graclus::ComputeRatioAssociation(g, where, 2), 1.0f + 3.0f);
    // A third part without volume adds exactly 1.
    EXPECT_FLOAT_EQ(Graclus::ComputeNCut(g, where, 3), 2.0f / 4 + 2.0f / 8 + 1.0f);
}

TEST(Graclus, SymmetrisationKeepsTheLargerWeight)
{
    // 0 -> 1 (5), 1 -> 0 (2), 1 -> 2 (4) only one way.
    const std::vector<int> xadj{0, 1, 3, 3}, adjncy{1, 0, 2}, adjwgt{5, 2, 4};
    // Pair 0-1 takes the larger of 5 and 2 in both rows, and vertex 2 gains the missing entry back
    // to 1 with weight 4. Row 1 therefore sums to 5 + 4 = 9.
    const Graph g = Graclus::symmetrize(3, xadj.data(), adjncy.data(), nullptr, adjwgt.data());
    ASSERT_EQ(g.xadj, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(g.adjncy, (std::vector<int>{1, 0, 2, 1}));
    EXPECT_EQ(g.adjwgt, (std::vector<int>{5, 5, 4, 4}));
    EXPECT_EQ(g.adjwgtsum, (std::vector<int>{5, 9, 4}));
}

TEST(Graclus, TwoCliquesSplitAtTheBridge)
{
    std::mt19937 random(1);
    const Graph g = makeGraph(twoCliques(8, 1));
    const std::vector<int> part = partition(g, 2, random);
    // Which clique gets label 0 is left open, so members are compared with the first vertex of
    // their clique.
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(part[i], part[0]);
        EXPECT_EQ(part[8 + i], part[8]);
    }
    EXPECT_NE(part[0], part[8]);
}

TEST(Graclus, GridHalvesHaveALowCut)
{
    std::mt19937 random(2);
    Edges e{6 * 10, {}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            if (x + 1 < 10)
                e.list.emplace_back(y * 10 + x, y * 10 + x + 1, 1);
            if (y + 1 < 6)
                e.list.emplace_back(y * 10 + x, (y + 1) * 10 + x, 1);
        }
    // The grid has 54 + 50 = 104 unit edges, hence a total volume of 208. Equal halves cut by 6
    // edges give 2 * 6 / 104, about 0.115; the limit of 0.2 admits up to 10 cut edges between
    // equal halves.
    const Graph g = makeGraph(e);
    const std::vector<int> part = partition(g, 2, random, 20);
    // The best straight cut crosses 6 edges; allow a little slack.
    EXPECT_LE(Graclus::ComputeNCut(g, part.data(), 2), 0.2f);
}

TEST(Graclus, KernelKMeansNeverLowersTheObjective)
{
    std::mt19937 random(3);
    for (int trial = 0; trial < 20; ++trial) {
        Edges e{30, {}};
        for (int i = 0; i < 30; ++i)
            for (int j = i + 1; j < 30; ++j)
                if (std::uniform_real_distribution<>(0, 1)(random) < 0.15)
                    e.list.emplace_back(i, j, std::uniform_int_distribution<>(1, 20)(random));
        Graph g = makeGraph(e);
        g.where.resize(30);
        for (int& w : g.where)
            w = std::uniform_int_distribution<>(0, 2)(random);
        // The same weights serve both objective values and the run between them; otherwise before
        // and after would not be comparable.
        const std::vector<int> w = Graclus::kernelWeights(g);
        const double before = Graclus::kernelObjective(g, g.where, 3, w);
        Graclus::Control control;
        control.random = &random;
        Graclus::Weighted_kernel_k_means(control, g, 3, w);
        EXPECT_GE(Graclus::kernelObjective(g, g.where, 3, w), before);
    }
}

TEST(Graclus, IsolatedVertexKeepsItsPart)
{
    Edges e = twoCliques(4, 1);
    // Must come before makeGraph, which sizes its rows from n.
    e.n = 9; // vertex 8 has no edge
    Graph g = makeGraph(e);
    g.where = {1, 1, 1, 1, 0, 0, 0, 0, 1};
    const std::vector<int> w = Graclus::kernelWeights(g);
    EXPECT_EQ(w[8], 0);
    std::mt19937 random(4);
    Graclus::Control control;
    control.random = &random;
    Graclus::pingpong(control, g, 2, 5, {0.5f, 0.5f}, 0);
    EXPECT_EQ(g.where[8], 1);
}

TEST(Graclus, EmptyPartsAreRepaired)
{
    std::mt19937 random(5);
    Graclus::Control control;
    control.random = &random;
    {
        Graph g = makeGraph(twoCliques(4, 1));
        // Vertex 4 sits in the other clique's part while part 2 is empty:
        // the one local step that search makes brings it home.
        g.where = {0, 0, 0, 0, 0, 1, 1, 1};
        const std::vector<int> w = Graclus::kernelWeights(g);
        Graclus::remove_empty_clusters_by_search(control, g, 3, w, {0.3f, 0.3f, 0.3f});
        EXPECT_EQ(g.where, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
    }
    // By moves: three parts, part 2 empty.
    {
        Graph g = makeGraph(twoCliques(4, 1));
        g.where = {0, 0, 0, 0, 1, 1, 1, 1};
        const std::vector<int> w = Graclus::kernelWeights(g);
        Graclus::remove_empty_clusters_by_moves(g, 3, w);
        // Exactly one vertex has to move into the empty part; which one is not prescribed.
        EXPECT_EQ(std::count(g.where.begin(), g.where.end(), 2), 1);
    }
}

TEST(Graclus, RandomGraphsGiveValidNonEmptyParts)
{
    std::mt19937 random(6);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = std::uniform_int_distribution<>(2, 60)(random);
        Edges e{n, {}};
        const double density = std::uniform_real_distribution<>(0.0, 0.5)(random);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (std::uniform_real_distribution<>(0, 1)(random) < density)
                    e.list.emplace_back(i, j, std::uniform_int_distribution<>(0, 50)(random));
        const Graph g = makeGraph(e);
        const std::vector<int> part = partition(g, 2, random, std::uniform_int_distribution<>(2, 40)(random));
        for (int p : part)
            ASSERT_TRUE(p == 0 || p == 1);
        // Without edges nothing ties a vertex to either part, so two non-empty parts are demanded
        // only when the graph has some.
        if (g.nedges() > 0)
            EXPECT_EQ(std::set<int>(part.begin(), part.end()).size(), 2u) << "trial " << trial;
    }
}

TEST(Graclus, PartitionEntryToleratesAsymmetricInput)
{
    // y -> x without x -> y, as image neighbour lists give them.
    const std::vector<int> rowStart{0, 2, 3, 4, 5}, adjacency{1, 2, 0, 3, 2}, weights{30, 1, 30, 30, 7};
    std::vector<int> part;
    std::mt19937 random(7);
    const float cut = CMVS::partitionGraph(rowStart, adjacency, weights, 2, 0, part, random);
    // The vector goes in empty, so its size is asserted before it is indexed.
    ASSERT_EQ(part.size(), 4u);
    EXPECT_GE(cut, 0.0f);
    EXPECT_EQ(part[0], part[1]);
    EXPECT_EQ(part[2], part[3]);
    EXPECT_NE(part[0], part[2]);
}

} // namespace
