// The numeric and structural pieces of the Poisson reconstruction, each
// against values worked out by hand or by brute force.

#include "reconstruction_module/poisson/allocator.h"
#include "reconstruction_module/poisson/coredmeshdata.h"
#include "reconstruction_module/poisson/cubeindex.h"
#include "reconstruction_module/poisson/functiondata.h"
#include "reconstruction_module/poisson/looptriangulation.h"
#include "reconstruction_module/poisson/marchingcubestables.h"
#include "reconstruction_module/poisson/octnode.h"
#include "reconstruction_module/poisson/octree.h"
#include "reconstruction_module/poisson/polynomial.h"
#include "reconstruction_module/poisson/sparsematrix.h"

#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

using namespace hv::poisson;

namespace
{

// Grows a full tree of the given depth (non-pooled nodes).
struct FullTree {
    OctNode root;
    // A node below the root is split with probability keep, so the default of 1 gives a full tree,
    // as u stays below 1. A smaller value leaves gaps, and the seed makes them repeatable.
    explicit FullTree(int depth, unsigned seed = 0, double keep = 1.0)
    {
        // Both switches are static, so they are set before the first initChildren and stay set for
        // whatever runs next.
        OctNode::pooledChildren = false;
        OctNodeData::indexMode = true;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        grow(&root, depth, rng, u, keep);
    }
    static void grow(OctNode* n, int depth, std::mt19937& rng, std::uniform_real_distribution<double>& u, double keep)
    {
        // The root is split without a draw whenever depth is above 0, so even a small keep cannot
        // leave a bare root.
        if (n->depth >= depth || (n->depth > 0 && u(rng) > keep))
            return;
        n->initChildren();
        for (int c = 0; c < 8; ++c)
            grow(&n->children[c], depth, rng, u, keep);
    }
};

} // namespace

TEST(PiecewisePolynomial, BoxAndBSplineValues)
{
    const auto box = PiecewisePolynomial<0>::box(0.5);
    EXPECT_EQ(box.evaluate(-0.5), 0.0); // a term is off at its own start
    // The term that ends the box starts at 0.5 and is still off there, so the box covers the
    // interval open at -0.5 and closed at 0.5.
    EXPECT_EQ(box.evaluate(0.5), 1.0);
    EXPECT_EQ(box.evaluate(0.0), 1.0);
    EXPECT_EQ(box.evaluate(0.6), 0.0);

    const auto b = PiecewisePolynomial<2>::bSpline(0.5);
    // Three pieces need four terms. A term stays on for everything right of its start, so the
    // fourth, at 1.5, cancels the sum of the others.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_DOUBLE_EQ(b.terms[0].start, -1.5);
    EXPECT_DOUBLE_EQ(b.terms[3].start, 1.5);
    const struct {
        // The values follow from the closed forms used below: at 0.5, 0.75 - 0.25 = 0.5, and at 1,
        // 0.5 x 0.5 x 0.5 = 0.125.
        double t, v;
    } values[] = {{0, 0.75}, {0.5, 0.5}, {-0.5, 0.5}, {1, 0.125}, {-1, 0.125}, {1.5, 0}, {-1.5, 0}, {2, 0}};
    for (const auto& c : values)
        EXPECT_NEAR(b.evaluate(c.t), c.v, 1e-12) << c.t;
    // Closed forms inside the pieces.
    for (double t = -1.49; t < 1.5; t += 0.07) {
        const double a = std::fabs(t);
        const double truth = a <= 0.5 ? 0.75 - t * t : 0.5 * (1.5 - a) * (1.5 - a);
        EXPECT_NEAR(b.evaluate(t), truth, 1e-12) << t;
    }
    EXPECT_NEAR(b.integral(-1.5, 1.5), 1.0, 1e-12);
}

TEST(PiecewisePolynomial, IntegralShiftScaleNormalise)
{
    const auto b = PiecewisePolynomial<2>::bSpline(0.5);
    // Swapping the bounds must flip the sign, as for any integral.
    EXPECT_NEAR(b.integral(-0.3, 0.9), -b.integral(0.9, -0.3), 1e-15);
    // A term starting at or after the upper bound contributes nothing.
    EXPECT_NEAR(b.integral(-5, -1.5), 0.0, 1e-15);
    // The support becomes [-1.5 x 2 + 0.25, 1.5 x 2 + 0.25] = [-2.75, 3.25]. The loop runs from -3
    // to beyond 3.25, so it also checks the zeros on both sides.
    const auto q = b.scaled(2).shifted(0.25);
    for (double x = -3; x < 3.5; x += 0.37)
        EXPECT_NEAR(q.evaluate(x), b.evaluate((x - 0.25) / 2), 1e-12) << x;

    // The terms are out of order and two share the start 1. Normalising must sort them by start
    // and merge equal ones: 2 + 3 = 5 for the constant and 0 + 4 = 4 for the slope, which leaves
    // two terms.
    std::vector<PolynomialTerm<1>> terms(3);
    terms[0].start = 1;
    terms[0].polynomial.coefficients[0] = 2;
    terms[1].start = -1;
    terms[1].polynomial.coefficients[1] = 1;
    terms[2].start = 1;
    terms[2].polynomial.coefficients[0] = 3;
    terms[2].polynomial.coefficients[1] = 4;
    PiecewisePolynomial<1> p;
    p.normalise(terms);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p.terms[1].start, 1);
    EXPECT_EQ(p.terms[1].polynomial.coefficients[0], 5);
    EXPECT_EQ(p.terms[1].polynomial.coefficients[1], 4);

    // Products and derivatives agree with pointwise evaluation.
    const auto d = b.derivative();
    const auto bb = b.product(b);
    for (double x = -2; x < 2; x += 0.13) {
        EXPECT_NEAR(bb.evaluate(x), b.evaluate(x) * b.evaluate(x), 1e-12);
        const double h = 1e-6;
        // The slope of the derivative jumps at the joints 0.5 and 1.5 on either side. A central
        // difference across a joint would mix two pieces, so points near them are skipped.
        if (std::fabs(std::fabs(x) - 0.5) > 1e-3 && std::fabs(std::fabs(x) - 1.5) > 1e-3) {
            EXPECT_NEAR(d.evaluate(x), (b.evaluate(x + h) - b.evaluate(x - h)) / (2 * h), 1e-6) << x;
        }
    }
}

// The tables are checked in two ways: the first entries against exact fractions, then every pair
// against integrals of the functions themselves.
TEST(FunctionData, ConfigurationAndProductTables)
{
    // The larger index picks the row of a packed triangle: 5 x 6 / 2 + 3 = 18, whichever way round
    // the pair is given.
    EXPECT_EQ(symmetricIndex(3, 5), 18);
    EXPECT_EQ(symmetricIndex(5, 3), 18);

    FunctionData<2, float> f;
    f.configure(3, PiecewisePolynomial<2>::bSpline(0.5), 0, 1);
    // Depth 3 has 1 + 2 + 4 + 8 = 15 functions. The samples lie 1/16 apart with both ends of [0,
    // 1] included, hence 17.
    EXPECT_EQ(f.functionCount, 15);
    EXPECT_EQ(f.sampleCount, 17);
    EXPECT_NEAR(f.baseFunction.evaluate(0), 1.0, 1e-12);
    f.computeProductTables(1 | 2 | 4);
    // The squared spline integrates to 0.55, and the scaling to a peak of 1 divides it by 0.75 x
    // 0.75 = 0.5625, giving 44/45.
    EXPECT_NEAR(f.valueProducts[0], 44.0 / 45, 1e-6);
    EXPECT_NEAR(f.derivativeProducts[0], 0.0f, 1e-7);
    // This table holds a ratio to the value product, not the integral itself. The squared
    // derivative integrates to 1 / 0.5625 = 16/9, and 16/9 divided by 44/45 is 20/11.
    EXPECT_NEAR(f.secondDerivativeProducts[0], 20.0 / 11, 1e-5);

    // Every entry against a brute-force integral of the scaled functions;
    // pairs whose supports only touch stay 0.
    for (int i = 0; i < f.functionCount; ++i)
        for (int j = 0; j <= i; ++j) {
            const auto& fi = f.scaledFunctions[i];
            const auto& fj = f.scaledFunctions[j];
            // The widest support is [-1, 2], so the bounds -2 and 3 lose nothing.
            const double v = fi.product(fj).integral(-2, 3);
            const double dv = fi.derivative().product(fj).integral(-2, 3);
            const double d2 = fi.derivative().product(fj.derivative()).integral(-2, 3);
            const long long k = symmetricIndex(i, j);
            EXPECT_NEAR(f.valueProducts[k], v, 1e-6 * std::max(1.0, std::fabs(v))) << i << " " << j;
            // Pairs whose supports only touch integrate to rounding noise.
            if (f.valueProducts[k] != 0) {
                // The sign depends on the order of the pair. With i at least j, the entry is minus
                // the integral of f_i' f_j over v, which by parts equals the integral of f_i f_j'
                // over v. A reader that swaps the pair must flip the sign.
                EXPECT_NEAR(f.derivativeProducts[k], -dv / v, 1e-5 * std::max(1.0, std::fabs(dv / v)));
                EXPECT_NEAR(f.secondDerivativeProducts[k], d2 / v, 1e-5 * std::max(1.0, std::fabs(d2 / v)));
            } else {
                // Where the value product is 0 there is nothing to divide by, so both ratios must
                // be exactly 0 and not a quotient of rounding noise.
                EXPECT_LT(std::fabs(v), 1e-9);
                EXPECT_EQ(f.derivativeProducts[k], 0.0f);
                EXPECT_EQ(f.secondDerivativeProducts[k], 0.0f);
            }
        }
    // Depth 1, offsets 0 and 1 do overlap; depth 2 offsets 0 and 3 only touch? (width 0.25, support 0.375).
    // Function 3 (depth 2, centre 0.125) and 6 (centre 0.875): supports [-0.25, 0.5] and [0.5, 1.25] touch.
    EXPECT_EQ(f.valueProducts[symmetricIndex(6, 3)], 0.0f);

    f.computeSampleTables(1 | 2, 0, 0);
    for (int k = 0; k < f.sampleCount; ++k)
        for (int i = 0; i < f.functionCount; ++i) {
            const double x = double(k) / (f.sampleCount - 1);
            // The table is ordered by sample first: all 15 functions at one position lie side by
            // side, and the next position starts functionCount entries later.
            EXPECT_NEAR(f.valueSamples[k * f.functionCount + i], f.scaledFunctions[i].evaluate(x), 1e-6);
        }
}

TEST(Allocator, BlockRules)
{
    Allocator<RowEntry> pool;
    pool.configure(4096);
    // An empty request gives null, so callers must not read through the result of a zero-sized
    // take.
    EXPECT_EQ(pool.take(0), nullptr);
    // A request larger than a block is refused (it used to give nothing and
    // let the caller record entries over no storage).
    EXPECT_THROW(pool.take(4097), std::length_error);
    RowEntry* first = pool.take(8);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.blocks.size(), 1u);
    EXPECT_EQ(first, pool.blocks[0].get());
    // The first take and these 511 make 512 x 8 = 4096 entries, which fills the block exactly
    // without opening another. The take after the loop is the one that must start the second
    // block.
    for (int i = 1; i < 512; ++i)
        pool.take(8);
    EXPECT_EQ(pool.blocks.size(), 1u);
    pool.take(8);
    EXPECT_EQ(pool.blocks.size(), 2u);
    first[0].column = 7;
    // Rewinding keeps the blocks but hands their storage out from the start again, so pointers
    // taken earlier now alias new ones. The entry comes back reset to column -1, not with the 7
    // left in it.
    pool.rewind();
    EXPECT_EQ(pool.take(8), first);
    EXPECT_EQ(first[0].column, -1);
    // With the take before it, this asks for 601 x 8 = 4808 entries. They need two blocks, and
    // both already exist, so none is added.
    for (int i = 0; i < 600; ++i)
        pool.take(8);
    EXPECT_EQ(pool.blocks.size(), 2u);
    // This gives the blocks themselves back, so pointers such as first must not be used from here
    // on.
    pool.releaseAll();
    EXPECT_TRUE(pool.blocks.empty());
}

TEST(OctNode, WalksOnSmallTrees)
{
    OctNode::pooledChildren = false;
    OctNode single;
    // A walk starts from null and ends with null. On a lone root the first step already gives that
    // root, and the step after it ends the walk.
    EXPECT_EQ(OctNode::nextNode(&single, &single), nullptr);
    EXPECT_EQ(OctNode::nextLeaf(&single, nullptr), &single);

    FullTree t(2);
    // nextBranch stops at the given root even though it has a parent.
    OctNode* sub = &t.root.children[3];
    // Child 7 is the last of its siblings, so the search has to climb. Without the stop at the
    // given root it would go on into the siblings of sub, and a walk over a subtree would leak
    // into the rest of the tree.
    EXPECT_EQ(OctNode::nextBranch(sub, &sub->children[7]), nullptr);
    EXPECT_EQ(t.root.countNodes(), 1 + 8 + 64);
    EXPECT_EQ(t.root.subtreeDepth(), 2);
    int leaves = 0;
    for (OctNode* l = OctNode::nextLeaf(&t.root, nullptr); l; l = OctNode::nextLeaf(&t.root, l)) {
        EXPECT_EQ(l->children, nullptr);
        ++leaves;
    }
    EXPECT_EQ(leaves, 64);

    int grid[3];
    // Grid coordinates count half cells of the deepest level, so the far corner at depth 6 is 2^7
    // = 128. The key packs 15 bits per axis; a far corner of 2^(depth+1) fits only up to depth 13.
    EXPECT_EQ(t.root.cornerKey(7, 6, grid), 128LL | (128LL << 15) | (128LL << 30));
    EXPECT_EQ(grid[0], 128);
}

// Neighbour searches that walk the tree are compared with a plain lookup by position. The random
// gaps matter, because they make neighbours that lie inside the cube but do not exist at that
// depth.
TEST(OctNode, NeighboursMatchOffsets)
{
    FullTree t(4, 5, 0.6);
    // All nodes by (depth, offsets).
    std::map<std::array<int, 4>, OctNode*> byPos;
    for (OctNode* n = OctNode::nextNode(&t.root, nullptr); n; n = OctNode::nextNode(&t.root, n))
        byPos[{n->depth, n->integerOffset(0), n->integerOffset(1), n->integerOffset(2)}] = n;
    // A position outside the cube and a cell that was never created both give null, which is also
    // what the searches must return.
    auto at = [&](int d, int x, int y, int z) -> OctNode* {
        auto it = byPos.find({d, x, y, z});
        return it == byPos.end() ? nullptr : it->second;
    };
    // The cache is sized for the deepest level before the first lookup.
    ReadOnlyNeighbourCache cache;
    cache.resize(4);
    for (OctNode* n = OctNode::nextNode(&t.root, nullptr); n; n = OctNode::nextNode(&t.root, n)) {
        const int d = n->depth, x = n->integerOffset(0), y = n->integerOffset(1), z = n->integerOffset(2);
        for (int f = 0; f < 6; ++f) {
            int o[3] = {x, y, z};
            // Face f lies across axis f / 2, and odd numbers are the upper side: face 3 is +1
            // along axis 1.
            o[f / 2] += (f % 2) ? 1 : -1;
            EXPECT_EQ(n->findFaceNeighbour(f), at(d, o[0], o[1], o[2]));
        }
        for (int e = 0; e < 12; ++e) {
            int o[3] = {x, y, z}, a1, a2, ax, i, j;
            CubeIndex::factorEdge(e, ax, i, j);
            // An edge neighbour differs along the two axes that cross the edge and keeps its
            // position along the edge, so o changes in exactly two places.
            CubeIndex::crossAxes(ax, a1, a2);
            o[a1] += i ? 1 : -1;
            o[a2] += j ? 1 : -1;
            EXPECT_EQ(n->findEdgeNeighbour(e), at(d, o[0], o[1], o[2]));
        }
        NeighbourBlock& b = cache.lookup(n);
        // Index 1 means no offset, so [1][1][1] is the node itself and 0 and 2 are one cell down
        // and up. At the root only that centre may be filled.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(b.neighbours[i][j][k], d == 0 ? (i == 1 && j == 1 && k == 1 ? n : nullptr)
                                                            : at(d, x + i - 1, y + j - 1, z + k - 1));
    }
    // The sorted list follows compareByDepthAndOffset.
    SortedNodeList list;
    list.build(&t.root, 1);
    ASSERT_EQ(int(list.nodes.size()), t.root.countNodes());
    // Strictly below 0 means that the list is sorted and also that no node appears twice.
    for (std::size_t i = 1; i < list.nodes.size(); ++i)
        EXPECT_LT(OctNode::compareByDepthAndOffset(list.nodes[i - 1], list.nodes[i]), 0);
    // depthStart has one entry more than there are levels in use here, so depthStart[d + 1] also
    // closes the deepest level. Building the list numbers the nodes, and data.index is the place
    // in the list.
    for (int d = 0; d < list.depthCount; ++d)
        for (int i = list.depthStart[d]; i < list.depthStart[d + 1]; ++i) {
            EXPECT_EQ(list.nodes[i]->depth, d);
            EXPECT_EQ(list.nodes[i]->data.index, i);
        }
}

// Blocks at depth 1 are 4 cells wide at depth 3 and meet at coordinate 4. Cell 3 ends there, so
// only its upper face is on a boundary, while cell 5 has its faces at 5 and 6.
TEST(Octree, BoundaryFaces)
{
    FullTree t(3);
    // Depth 3, block depth 1: the modulus is 8.
    const OctNode* at5 = nullptr;
    const OctNode* at3 = nullptr;
    for (OctNode* n = OctNode::nextNode(&t.root, nullptr); n; n = OctNode::nextNode(&t.root, n))
        if (n->depth == 3 && n->integerOffset(1) == 0 && n->integerOffset(2) == 0) {
            if (n->integerOffset(0) == 5)
                at5 = n;
            if (n->integerOffset(0) == 3)
                at3 = n;
        }
    ASSERT_TRUE(at5 && at3);
    EXPECT_FALSE(Octree::isBoundaryFace(at5, 0, 1));
    EXPECT_FALSE(Octree::isBoundaryFace(at5, 1, 1));
    EXPECT_TRUE(Octree::isBoundaryFace(at3, 1, 1));
    EXPECT_FALSE(Octree::isBoundaryFace(at3, 0, 1));
    // A negative block depth means no blocks, so the face that counted above no longer does.
    EXPECT_FALSE(Octree::isBoundaryFace(at3, 1, -1));
    // At block depth 3 a block is a single cell, so a face inside the larger block now counts as
    // well.
    EXPECT_TRUE(Octree::isBoundaryFace(at3, 0, 3));
}

TEST(SparseMatrix, ProductAndTinySolves)
{
    SparseMatrix::pooledRows = false;
    SymmetricSparseMatrix m;
    m.resize(2);
    m.setRowSize(0, 2);
    // Each entry also acts at its mirrored position, the diagonal included, so diagonals are
    // stored halved. These three entries stand for the rows (4, 1) and (1, 3), and the product
    // with ones is (5, 4).
    m.rowEntries[0][0] = {0, 2};
    m.rowEntries[0][1] = {1, 1};
    m.setRowSize(1, 1);
    m.rowEntries[1][0] = {1, 1.5};
    DenseVector ones(2);
    ones[0] = ones[1] = 1;
    const DenseVector p = m.product(ones);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], 4);

    DenseVector zero(2), x(2);
    x[0] = 3;
    // A zero right-hand side has the zero solution, so the start value 3 must be cleared even
    // though the last argument does not ask for a fresh start.
    EXPECT_EQ(SymmetricSparseMatrix::solve(m, zero, 10, x, 1e-6, 0), 0);
    EXPECT_EQ(x[0], 0);
    DenseVector b(2);
    b[0] = 1;
    x[0] = 0.5;
    // With no iterations allowed, the last argument decides what remains in x: 0 keeps the
    // caller's starting guess, 1 clears it first.
    EXPECT_EQ(SymmetricSparseMatrix::solve(m, b, 0, x, 1e-6, 0), 0);
    EXPECT_EQ(x[0], 0.5);
    EXPECT_EQ(SymmetricSparseMatrix::solve(m, b, 0, x, 1e-6, 1), 0);
    EXPECT_EQ(x[0], 0);

    SymmetricSparseMatrix one;
    one.resize(1);
    one.setRowSize(0, 1);
    // Stored halved, this is the 1 x 1 system 2x = 2. The result is right although the call
    // returns 0, so a return of 0 does not mean that x was left unsolved. x1 starts out unsized
    // and is readable afterwards.
    one.rowEntries[0][0] = {0, 1};
    DenseVector b1(1), x1;
    b1[0] = 2;
    EXPECT_EQ(SymmetricSparseMatrix::solve(one, b1, 5, x1, 1e-6, 1), 0);
    EXPECT_DOUBLE_EQ(x1[0], 1);
}

// Adding floating-point numbers in another order changes the last bits. Exact equality between 1
// and 8 threads therefore requires that the order of the additions does not depend on the thread
// count.
TEST(SparseMatrix, LargeProductIsTheSameForEveryThreadCount)
{
    SparseMatrix::pooledRows = false;
    const int n = 40000;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> col(0, n - 1);
    std::uniform_real_distribution<float> val(-1, 1);
    SymmetricSparseMatrix m;
    m.resize(n);
    for (int r = 0; r < n; ++r) {
        m.setRowSize(r, 6);
        // Columns are drawn freely, so a row can name a column twice, hit the diagonal or point to
        // either side of it. Every such entry must be added. Braces evaluate from left to right,
        // so the column is drawn before the value and the data are repeatable.
        for (int k = 0; k < 6; ++k)
            m.rowEntries[r][k] = {col(rng), val(rng)};
    }
    DenseVector in(n);
    for (int i = 0; i < n; ++i)
        in[i] = val(rng);
    // Plain sums in double as the reference.
    std::vector<double> ref(n, 0.0);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < 6; ++k) {
            ref[r] += double(m.rowEntries[r][k].value) * in[m.rowEntries[r][k].column];
            // The mirrored half writes to another row than the one being read. With several
            // threads two rows can hit the same target, which is what makes this product hard to
            // split.
            ref[m.rowEntries[r][k].column] += double(m.rowEntries[r][k].value) * in[r];
        }
    hv::util::TaskPool::setThreadCount(1);
    const DenseVector one = m.product(in);
    const double d1 = in.dot(one);
    hv::util::TaskPool::setThreadCount(8);
    const DenseVector eight = m.product(in);
    const double d8 = in.dot(eight);
    // The thread count is shared by the whole process, so 8 must not stay in force for later
    // tests.
    hv::util::TaskPool::setThreadCount(0);
    for (int i = 0; i < n; ++i) {
        // The two runs must match bit for bit, while the reference only has to be close, since it
        // adds in its own order.
        EXPECT_EQ(one[i], eight[i]);
        EXPECT_NEAR(one[i], ref[i], 1e-9);
    }
    // The dot product is a sum over all entries as well, so it has to keep the same rule.
    EXPECT_EQ(d1, d8);
}

// For all 256 cases the tables are checked against one another and against the geometry: marked
// edges, edges used by triangles, and the side that each triangle faces.
TEST(MarchingCubesTables, AllCases)
{
    int total = 0;
    for (int c = 0; c < 256; ++c) {
        for (int e = 0; e < 12; ++e)
            EXPECT_EQ(bool(MarchingCubesTables::caseEdges[c] & (1 << e)), MarchingCubesTables::edgeHasRoot(c, e));
        // The buffer has room for five triangles of three edges each, and the return value counts
        // triangles, not entries.
        int tri[15];
        const int n = MarchingCubesTables::collectTriangles(c, tri);
        total += n;
        int usedEdges = 0;
        for (int t = 0; t < n; ++t) {
            // Vertices at the edge midpoints; the right-hand normal points from
            // the corners below the iso-value to the others.
            double v[3][3];
            double toward = 0;
            for (int q = 0; q < 3; ++q) {
                const int e = tri[3 * t + q];
                usedEdges |= 1 << e;
                int c1, c2;
                CubeIndex::edgeCorners(e, c1, c2);
                // A triangle vertex on an edge without a sign change would have no position, so
                // the test stops there.
                ASSERT_TRUE(MarchingCubesTables::edgeHasRoot(c, e));
                int p1[3], p2[3];
                CubeIndex::factorCorner(c1, p1[0], p1[1], p1[2]);
                CubeIndex::factorCorner(c2, p2[0], p2[1], p2[2]);
                const bool below1 = c & MarchingCubesTables::cornerBit(c1);
                // Corner coordinates are 0 or 1, so the midpoint of an edge has 0.5 along the edge
                // and 0 or 1 elsewhere.
                for (int a = 0; a < 3; ++a)
                    v[q][a] = 0.5 * (p1[a] + p2[a]);
                v[q][0] += 0; // keep the layout explicit
                (void)below1;
            }
            double u[3], w[3], nrm[3];
            for (int a = 0; a < 3; ++a) {
                u[a] = v[1][a] - v[0][a];
                w[a] = v[2][a] - v[0][a];
            }
            // The cross product of two sides from vertex 0 gives the right-hand normal; swapping
            // two vertices of the triangle would reverse it.
            nrm[0] = u[1] * w[2] - u[2] * w[1];
            nrm[1] = u[2] * w[0] - u[0] * w[2];
            nrm[2] = u[0] * w[1] - u[1] * w[0];
            for (int q = 0; q < 3; ++q) {
                int c1, c2, p1[3], p2[3];
                CubeIndex::edgeCorners(tri[3 * t + q], c1, c2);
                CubeIndex::factorCorner(c1, p1[0], p1[1], p1[2]);
                CubeIndex::factorCorner(c2, p2[0], p2[1], p2[2]);
                const bool below1 = c & MarchingCubesTables::cornerBit(c1);
                // Exactly one end of a crossed edge is below the iso-value, so this direction runs
                // from that end to the other. The three dot products are added, and a triangle
                // wound the wrong way gives a negative sum.
                for (int a = 0; a < 3; ++a)
                    toward += nrm[a] * (below1 ? p2[a] - p1[a] : p1[a] - p2[a]);
            }
            EXPECT_GT(toward, 0) << "case " << c << " triangle " << t;
        }
        // Equality works both ways: no triangle uses an unmarked edge, and no marked edge would
        // get a vertex that no triangle needs.
        EXPECT_EQ(usedEdges, MarchingCubesTables::caseEdges[c]) << c;
    }
    EXPECT_EQ(total, 820);
    // In case 1 the crossed edges are 0, 4 and 8, so the mask is 1 + 16 + 256 = 0x111 and they
    // form a single triangle.
    EXPECT_EQ(MarchingCubesTables::caseEdges[1], 0x111);
    int tri[15];
    ASSERT_EQ(MarchingCubesTables::collectTriangles(1, tri), 1);
    EXPECT_EQ(tri[0], 0);
    EXPECT_EQ(tri[1], 4);
    EXPECT_EQ(tri[2], 8);

    float equal[8], below[8];
    for (int k = 0; k < 8; ++k) {
        equal[k] = 1;
        below[k] = 0;
    }
    // A corner exactly at the iso-value does not count as below, so eight equal corners give case
    // 0 and no surface. The comparison must be the same wherever corners are classified, or
    // neighbouring cells would disagree.
    EXPECT_EQ(MarchingCubesTables::caseIndex(equal, 1), 0);
    EXPECT_EQ(MarchingCubesTables::caseIndex(below, 1), 255);
    EXPECT_EQ(MarchingCubesTables::collectTriangles(0, tri), 0);
    EXPECT_EQ(MarchingCubesTables::collectTriangles(255, tri), 0);
}

TEST(CubeIndex, Reflections)
{
    // Reflecting across an edge moves to the parallel edge diagonally opposite; across a face, to
    // the other side along that face's axis. Edge 4 runs along the axis of face 2, so it maps to
    // itself.
    EXPECT_EQ(CubeIndex::reflectEdgeAcrossEdge(5), 6);
    EXPECT_EQ(CubeIndex::reflectEdgeAcrossFace(0, 2), 1);
    EXPECT_EQ(CubeIndex::reflectEdgeAcrossFace(4, 2), 4);
    for (int e = 0; e < 12; ++e) {
        int f1, f2, c1, c2;
        CubeIndex::facesOfEdge(e, f1, f2);
        CubeIndex::edgeCorners(e, c1, c2);
        // Both corners of an edge lie on both of its faces.
        for (int f : {f1, f2}) {
            int k[4];
            CubeIndex::faceCorners(f, k[0], k[1], k[2], k[3]);
            EXPECT_TRUE(std::count(k, k + 4, c1) && std::count(k, k + 4, c2)) << e << " " << f;
        }
        // An edge lies on two faces, so the answer for an edge paired with itself is ambiguous;
        // the first face from facesOfEdge is the one expected.
        EXPECT_EQ(CubeIndex::faceSharedByEdges(e, e), f1);
    }
}

// Coefficients are passed from the highest power down, and each root is a pair of real and
// imaginary part.
TEST(SolveQuadratic, Cases)
{
    double r[2][2];
    ASSERT_EQ(solveQuadratic(1, 0, -1, r, 1e-6), 2);
    EXPECT_EQ(r[0][0], -1);
    EXPECT_EQ(r[1][0], 1);
    EXPECT_EQ(r[0][1], 0);
    // Complex roots are counted as well: x^2 + 1 gives two, at -i and i. Callers that want real
    // roots have to look at the imaginary part and not just the count.
    ASSERT_EQ(solveQuadratic(1, 0, 1, r, 1e-6), 2);
    EXPECT_EQ(r[0][0], 0);
    EXPECT_EQ(r[0][1], -1);
    EXPECT_EQ(r[1][1], 1);
    // With a leading coefficient of 0 the equation is linear, 2x - 4 = 0, and has the one root 2.
    // With both coefficients 0 only a constant is left and no root is reported.
    ASSERT_EQ(solveQuadratic(0, 2, -4, r, 1e-6), 1);
    EXPECT_EQ(r[0][0], 2);
    EXPECT_EQ(solveQuadratic(0, 0, 3, r, 1e-6), 0);
}

TEST(CoredVectorMeshData, EncodesOutOfCoreVertices)
{
    CoredVectorMeshData mesh;
    Point3f p;
    p[0] = 1;
    EXPECT_EQ(mesh.appendOutOfCorePoint(p), 0);
    // In-core and out-of-core vertices have separate numberings, so index 0 appears here in both.
    // The sign tells them apart in storage: out-of-core 0 becomes -1, because a plain minus sign
    // could not mark 0.
    EXPECT_EQ(mesh.appendPolygon({{0, false}, {2, true}, {0, true}}), 0);
    EXPECT_EQ(mesh.polygons[0][0], -1);
    std::vector<CoredVertex> v;
    // Reading moves a cursor and returns 1 for each item delivered and 0 at the end. Rewinding
    // puts the cursor back without dropping the data.
    ASSERT_EQ(mesh.readPolygon(v), 1);
    EXPECT_EQ(v[0].index, 0);
    EXPECT_FALSE(v[0].inCore);
    EXPECT_EQ(v[1].index, 2);
    EXPECT_TRUE(v[1].inCore);
    EXPECT_EQ(mesh.readPolygon(v), 0);
    ASSERT_EQ(mesh.readOutOfCorePoint(p), 1);
    EXPECT_EQ(mesh.readOutOfCorePoint(p), 0);
    mesh.rewind();
    EXPECT_EQ(mesh.readOutOfCorePoint(p), 1);
}

TEST(LoopPolygons, CountsAndTriangulation)
{
    // A planar hexagon (regular): n - 2 triangles covering its area, each edge
    // of the loop used once, the winding kept.
    CoredVectorMeshData mesh;
    const int n = 6;
    std::vector<CoredVertex> loop;
    for (int k = 0; k < n; ++k) {
        Point3f p;
        // Vertex 0 moves out to x = 1.7 and the heights alternate between 0 and 0.25, so the
        // possible triangulations have different areas.
        p[0] = float(std::cos(k * 2 * M_PI / n) + (k == 0 ? 0.7 : 0)); // one stretched vertex
        p[1] = float(std::sin(k * 2 * M_PI / n));
        p[2] = 0.25f * float(k % 2);
        mesh.inCorePoints.push_back(p);
        loop.push_back({k, true});
    }
    EXPECT_EQ(Octree::addLoopPolygons(mesh, loop, nullptr, 0, 0, 0), n - 2);
    ASSERT_EQ(mesh.polygonCount(), n - 2);
    // Sides are counted with their direction. A loop edge found once from k to k + 1 shows that
    // the winding was kept; an inner diagonal appears once each way, so a count of 2 would mean
    // overlapping or flipped triangles.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : mesh.polygons) {
        ASSERT_EQ(t.size(), 3u);
        for (int k = 0; k < 3; ++k)
            ++directed[{t[k], t[(k + 1) % 3]}];
    }
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(directed[std::make_pair(k, (k + 1) % n)], 1) << k;
    for (const auto& e : directed)
        EXPECT_EQ(e.second, 1);

    CoredVectorMeshData kept;
    kept.inCorePoints = mesh.inCorePoints;
    // With the last argument 1 the loop is kept as one polygon of six vertices, so the return
    // value is 1 and not n - 2.
    EXPECT_EQ(Octree::addLoopPolygons(kept, loop, nullptr, 0, 0, 1), 1);
    EXPECT_EQ(kept.polygons[0].size(), 6u);

    // A degenerate loop (two non-neighbours share a coordinate) with the
    // centroid flag: a fan of n triangles around an added point.
    CoredVectorMeshData fan;
    for (int k = 0; k < 4; ++k) {
        Point3f p;
        p[0] = float(k % 2);
        p[1] = float(k / 2);
        fan.inCorePoints.push_back(p);
    }
    // The points are numbered row by row, (0,0), (1,0), (0,1), (1,1), so going round the square
    // takes the order 0, 1, 3, 2.
    const std::vector<CoredVertex> square = {{0, true}, {1, true}, {3, true}, {2, true}};
    EXPECT_EQ(Octree::addLoopPolygons(fan, square, nullptr, 0, 1, 0), 4);
    EXPECT_EQ(fan.outOfCorePointCount(), 1);
    EXPECT_EQ(fan.polygonCount(), 4);

    CoredVectorMeshData tri;
    tri.inCorePoints = fan.inCorePoints;
    // Three vertices are already a triangle and pass straight through as one polygon.
    EXPECT_EQ(Octree::addLoopPolygons(tri, {{0, true}, {1, true}, {3, true}}, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(tri.polygonCount(), 1);
}

TEST(LoopTriangulation, FlipsToTheSmallerPair)
{
    // A thin quad: the fan's diagonal (0, 2) is the long one; flipping to
    // (1, 3) lowers the area sum only when the quad is not planar.
    LoopTriangulation lt;
    // Across the diagonal (0, 2) the areas are 1 + 0.1 = 1.1, and across (1, 3) they are about
    // 0.505 each, 1.01 together, so the flip pays.
    const float pts[4][3] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {1, 0.1f, 0}};
    for (const auto& q : pts) {
        Point3f p;
        for (int a = 0; a < 3; ++a)
            p[a] = q[a];
        lt.points.push_back(p);
    }
    lt.addTriangle(0, 1, 2);
    lt.addTriangle(0, 2, 3);
    // The index is kept because a flip reuses the edge: it moves to the key of the new diagonal
    // under the same index, and the old key disappears.
    const int diagonal = lt.edgeMap.at(LoopTriangulation::edgeKey(0, 2));
    const float before = LoopTriangulation::area(lt.points[0], lt.points[1], lt.points[2]) +
                         LoopTriangulation::area(lt.points[0], lt.points[2], lt.points[3]);
    const float after = LoopTriangulation::area(lt.points[1], lt.points[2], lt.points[3]) +
                        LoopTriangulation::area(lt.points[1], lt.points[3], lt.points[0]);
    ASSERT_LT(after, before);
    EXPECT_EQ(lt.flipIfSmaller(diagonal), 1);
    EXPECT_EQ(lt.edgeMap.count(LoopTriangulation::edgeKey(0, 2)), 0u);
    EXPECT_EQ(lt.edgeMap.at(LoopTriangulation::edgeKey(1, 3)), diagonal);
    // Both triangles still read the loop's winding.
    std::map<std::pair<int, int>, int> directed;
    // The flip has to rewire both triangles so that 0, 1, 2, 3 is still walked in that direction;
    // otherwise one of them would face the other way.
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            ++directed[{lt.vertex(t, k), lt.vertex(t, (k + 1) % 3)}];
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(directed[std::make_pair(k, (k + 1) % 4)], 1) << k;
    // Flipping back would raise the area sum, so a second call changes nothing. Repeated passes
    // over the edges can therefore come to an end.
    EXPECT_EQ(lt.flipIfSmaller(diagonal), 0);
    // An edge slot taken twice leaves the triangle incomplete.
    EXPECT_EQ(lt.addTriangle(1, 2, 3), 0);
}
