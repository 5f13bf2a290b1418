// Oracles on a small tree (depth 4, a few hundred samples of a sphere): every
// table-driven quantity of the reconstruction against brute-force sums and
// integrals of the piecewise polynomials, and a level's conjugate gradients
// against a dense solve.

#include "reconstruction_module/poisson/octree.h"
#include "reconstruction_module/poisson/octreewalks.h"
#include "reconstruction_module/poisson/polynomial.h"

#include "testkit/surfacesamples.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <memory>
#include <random>

using namespace hv::poisson;

namespace
{

// The brute-force basis and the tree share this depth, so a node's offsets index the same 2^5 - 1
// = 31 functions in both. Changing it in only one of them would compare different functions.
constexpr int kDepth = 4;

// The basis built afresh, without the function tables: function i is the
// kernel normalised to 1 at 0, scaled to its interval and moved there.
struct Basis {
    std::vector<PiecewisePolynomial<2>> f;
    std::vector<PiecewisePolynomial<1>> d;
    // One-dimensional integrals of every pair over the real line.
    std::vector<std::vector<double>> vv, vd, dd;

    Basis()
    {
        // The quadratic B-spline is 0.75 at its centre, so the division makes the peak 1.
        const auto base = PiecewisePolynomial<2>::bSpline(0.5) / 0.75;
        const int n = (1 << (kDepth + 1)) - 1;
        for (int i = 0; i < n; ++i) {
            int depth = 0;
            // Functions are numbered level by level, so i + 1 lies between 2^depth and 2^(depth+1)
            // - 1. For i = 4, i + 1 = 5 gives depth 2, width 0.25 and centre (5 - 4 + 0.5) x 0.25
            // = 0.375.
            while ((1 << (depth + 1)) <= i + 1)
                ++depth;
            const double w = 1.0 / (1 << depth), c = (i + 1 - (1 << depth) + 0.5) * w;
            // Scaling comes before the shift because it works about 0; in the other order the
            // centre would be scaled too.
            f.push_back(base.scaled(w).shifted(c));
            d.push_back(f.back().derivative());
        }
        vv.assign(n, std::vector<double>(n));
        vd = dd = vv;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // The widest function has width 1 and centre 0.5, hence support [-1, 2], so the
                // bounds -4 and 5 cover every product. In vd the first index carries the value and
                // the second the derivative; swapping them flips the sign.
                vv[i][j] = f[i].product(f[j]).integral(-4, 5);
                vd[i][j] = f[i].product(d[j]).integral(-4, 5);
                dd[i][j] = d[i].product(d[j]).integral(-4, 5);
            }
    }
};

const Basis& basis()
{
    // The 3 x 31 x 31 integrals are worked out on first use and then shared by the tests, which
    // only read them.
    static const Basis b;
    return b;
}

// One run of the reconstruction's stages on a small tree, stopped where a
// test needs it.
struct SmallRun {
    std::unique_ptr<Octree> tree;
    Point3f centre;
    float scale = 0;

    SmallRun()
    {
        // These switches are static and outlive a run, so each run sets them itself and does not
        // rely on what an earlier test left behind.
        OctNodeData::indexMode = true;
        tree = std::make_unique<Octree>();
        OctNode::pooledChildren = true;
        OctNode::childPool.configure(4096);
        const auto kernel = PiecewisePolynomial<2>::bSpline(0.5);
        tree->radius = float(std::fabs(kernel.terms.front().start));
        // The spline starts at -1.5, so the radius is 1.5 and the width is int((1.5 + 0.5 - 1e-6)
        // x 2) = int(3.999998) = 3. Without the small subtraction it would come out as 4.
        tree->width = int((tree->radius + 0.5 - 1e-6) * 2);
        tree->postNormalSmooth = float(1.0 / (1 << kDepth));
        tree->fData.configure(kDepth, kernel, 0, 1);
        const auto s = morvex::testkit::sampleSphere(300, 1.0, {0, 0, 0}, 21);
        std::vector<Point3f> points, normals;
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            Point3f p, n;
            for (int a = 0; a < 3; ++a) {
                p[a] = float(s.points[i][a]);
                n[a] = float(s.normals[i][a]);
            }
            points.push_back(p);
            normals.push_back(n);
        }
        tree->buildFromSamples(points, normals, kDepth, kDepth - 2, 1, 1.25f, centre, scale, 1, 0);
        tree->refineNearSamples(3);
    }

    // The list is a snapshot: nodes added by a later refinement are missing from it, so tests that
    // refine further must call this afterwards.
    std::vector<OctNode*> nodes() const
    {
        std::vector<OctNode*> all;
        for (OctNode* n = OctNode::nextNode(&tree->tree, nullptr); n; n = OctNode::nextNode(&tree->tree, n))
            all.push_back(n);
        return all;
    }
};

// f(p) = sum over nodes of value x product of the basis functions, with the
// sum of the absolute terms as the scale of its rounding.
double bruteValue(const std::vector<OctNode*>& nodes, const double p[3], double* scale, double gradient[3] = nullptr)
{
    const Basis& b = basis();
    double v = 0, s = 0;
    if (gradient)
        gradient[0] = gradient[1] = gradient[2] = 0;
    for (const OctNode* n : nodes) {
        double fx[3], dx[3];
        for (int a = 0; a < 3; ++a) {
            // The offsets here are function indices across all depths, not cell positions within a
            // level, so they index the basis directly.
            fx[a] = b.f[n->offsets[a]].evaluate(p[a]);
            dx[a] = b.d[n->offsets[a]].evaluate(p[a]);
        }
        const double t = fx[0] * fx[1] * fx[2] * n->data.value;
        v += t;
        // Large terms of opposite sign can cancel to a small v while their rounding errors remain.
        // A tolerance relative to v would then be too strict, so callers scale theirs by this sum.
        s += std::fabs(t);
        if (gradient) {
            // Only the factor along the wanted axis is differentiated; the other two do not depend
            // on that coordinate.
            gradient[0] += dx[0] * fx[1] * fx[2] * n->data.value;
            gradient[1] += fx[0] * dx[1] * fx[2] * n->data.value;
            gradient[2] += fx[0] * fx[1] * dx[2] * n->data.value;
        }
    }
    if (scale)
        *scale = s;
    return v;
}

} // namespace

// Each node's divergence must equal the sum, over all nodes holding a normal, of the integral of
// that normal's field against the gradient of the node's own function. The reference visits every
// source for every target, with no use of locality.
TEST(PoissonOracle, DivergenceEqualsIntegralsOfTheNormalField)
{
    SmallRun run;
    std::vector<std::pair<const OctNode*, Point3f>> sources;
    // A negative index means the node has no normal, and using it would read outside the array.
    // The normals are copied before computeDivergence runs, so the expected sum cannot depend on
    // anything that call does to them.
    for (OctNode* n : run.nodes())
        if (n->data.index >= 0) {
            const Point3f& v = (*run.tree->normals)[n->data.index];
            if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) > 1e-6f)
                sources.push_back({n, v});
        }
    ASSERT_GT(sources.size(), 100u);
    run.tree->computeDivergence();
    const Basis& b = basis();
    int checked = 0;
    for (OctNode* target : run.nodes()) {
        // <V, grad F_target>, V = sum over sources of normal x F_source.
        double value = 0, scale = 0;
        for (const auto& [source, normal] : sources) {
            const int s[3] = {source->offsets[0], source->offsets[1], source->offsets[2]};
            const int t[3] = {target->offsets[0], target->offsets[1], target->offsets[2]};
            for (int a = 0; a < 3; ++a) {
                // The integral over space splits into three one-dimensional ones because the basis
                // functions are products. The source gives the value and the target the derivative
                // along axis a; for a = 1 the remaining axes are 2 and 0.
                const double term = normal[a] * b.vd[s[a]][t[a]] * b.vv[s[(a + 1) % 3]][t[(a + 1) % 3]] *
                                    b.vv[s[(a + 2) % 3]][t[(a + 2) % 3]];
                value += term;
                scale += std::fabs(term);
            }
        }
        EXPECT_NEAR(target->data.value, value, 1e-5 * scale + 1e-6) << "depth " << target->depth;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

// Each level's matrix is rebuilt entry by entry from the exact integrals, which checks both the
// stored values and which entries are stored at all. The same entries, expanded to a dense matrix,
// then give the reference for the iterative solver.
TEST(PoissonOracle, LaplacianRowsAndLevelSolve)
{
    SmallRun run;
    Octree& tree = *run.tree;
    tree.computeDivergence();
    tree.refineNearDivergence(3);
    tree.fData.computeProductTables(1 | 4);
    SortedNodeList list;
    // The list is built after the last refinement, so that the nodes it added get their rows too.
    list.build(&tree.tree, 1);
    SparseMatrix::pooledRows = true;
    SparseMatrix::entryPool.configure(4096);
    const Basis& b = basis();
    // A strict order by the x, y, then z offset. A node is not less than itself, which is why the
    // diagonal is tested separately below.
    auto lexLess = [](const OctNode* n, const OctNode* q) {
        for (int a = 0; a < 3; ++a)
            if (n->offsets[a] != q->offsets[a])
                return n->offsets[a] < q->offsets[a];
        return false;
    };
    int solved = 0;
    for (int d = 1; d < list.depthCount; ++d) {
        const int start = list.depthStart[d], n = list.depthStart[d + 1] - start;
        // Rows live in the shared pool and rewinding hands the same storage out again. That works
        // here because the previous level's matrix went out of scope at the end of its pass.
        SparseMatrix::entryPool.rewind();
        SymmetricSparseMatrix A;
        tree.buildDepthMatrix(A, d, list);
        ASSERT_EQ(A.rows, n);
        Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(n, n);
        for (int r = 0; r < n; ++r) {
            const OctNode* q = list.nodes[start + r];
            std::map<int, float> row;
            for (int k = 0; k < A.rowSizes[r]; ++k) {
                const RowEntry& e = A.rowEntries[r][k];
                EXPECT_TRUE(row.emplace(e.column, e.value).second) << "one entry per node";
                // Each pair is stored once and the diagonal at half its value. Adding an entry at
                // both positions restores the symmetric matrix: off the diagonal it fills both
                // halves, on it L/2 + L/2 = L.
                dense(r, e.column) += e.value;
                dense(e.column, r) += e.value;
            }
            // Columns count from the start of the level, so column c is list.nodes[start + c]. All
            // n are visited, since an entry that is wrongly absent must fail as well as one too
            // many.
            for (int c = 0; c < n; ++c) {
                const OctNode* m = list.nodes[start + c];
                double L = 0;
                for (int a = 0; a < 3; ++a)
                    L += b.dd[q->offsets[a]][m->offsets[a]] * b.vv[q->offsets[(a + 1) % 3]][m->offsets[(a + 1) % 3]] *
                         b.vv[q->offsets[(a + 2) % 3]][m->offsets[(a + 2) % 3]];
                if (m == q)
                    L /= 2;
                // Entries of at most 1e-6 are not stored, and of each pair only the row of the
                // later node holds the entry.
                const bool expected = (m == q || lexLess(m, q)) && std::fabs(L) > 1e-6;
                auto it = row.find(c);
                EXPECT_EQ(it != row.end(), expected) << "depth " << d << " row " << r << " column " << c;
                if (it != row.end()) {
                    EXPECT_NEAR(it->second, L, 1e-5 * std::fabs(L)) << "depth " << d;
                }
            }
        }
        // Conjugate gradients with room for every iteration against a dense solve.
        if (n < 2 || n > 600)
            continue;
        DenseVector rhs(n), x;
        Eigen::VectorXd be(n);
        // Seeding with the depth keeps every level's right-hand side the same from run to run.
        std::mt19937 rng(d);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int i = 0; i < n; ++i)
            be[i] = rhs[i] = u(rng);
        // In exact arithmetic conjugate gradients finish within n steps, so n is the iteration
        // limit. The solution vector is passed in unsized.
        SymmetricSparseMatrix::solve(A, rhs, n, x, 1e-20, 1);
        const Eigen::VectorXd truth = dense.ldlt().solve(be);
        double err = 0;
        for (int i = 0; i < n; ++i)
            err = std::max(err, std::fabs(x[i] - truth[i]));
        EXPECT_LT(err, 1e-6 * truth.cwiseAbs().maxCoeff()) << "depth " << d << " rows " << n;
        ++solved;
    }
    // Levels with fewer than 2 or more than 600 rows are skipped, so this makes sure that the
    // solver was really compared.
    EXPECT_GE(solved, 2);
    SparseMatrix::entryPool.releaseAll();
}

TEST(PoissonOracle, FunctionValuesEqualBruteForceSums)
{
    SmallRun run;
    Octree& tree = *run.tree;
    // The order counts: data.value holds the divergence first, and after the solve the
    // coefficients that bruteValue sums.
    tree.computeDivergence();
    tree.refineNearDivergence(3);
    tree.solveAllDepths(8);
    const float iso = tree.isoValue();
    const std::vector<OctNode*> nodes = run.nodes();

    double isoSum = 0, isoWeight = 0, isoScale = 0;
    // The grid is twice as fine as the deepest cells, so their centres fall on it too: cell 3 at
    // depth 4 has its centre at 3.5/16 = 7/32, grid index 7.
    const double cells = double(1 << (kDepth + 1));
    for (const OctNode* n : nodes) {
        int g[3];
        tree.centreIndex(n, g);
        const double p[3] = {g[0] / cells, g[1] / cells, g[2] / cells};
        double scale;
        const double v = bruteValue(nodes, p, &scale);
        EXPECT_NEAR(tree.centreValue(n), v, 1e-5 * scale + 1e-7);
        EXPECT_NEAR(tree.pointValue(g), v, 1e-5 * scale + 1e-7);
        // The iso-value is expected to be the mean of the function at the node centres, weighted
        // by centreWeight; weights up to 1e-6 are left out.
        if (n->data.centreWeight > 1e-6f) {
            isoSum += v * n->data.centreWeight;
            isoWeight += n->data.centreWeight;
            isoScale += scale * n->data.centreWeight;
        }
        // Corners are checked on leaves only. Their keys use the same grid of 32 steps, so the far
        // corner of the unit cube is 32 and maps to 1.
        if (!n->children)
            for (int c = 0; c < 8; ++c) {
                int k[3];
                n->cornerKey(c, kDepth, k);
                const double q[3] = {k[0] / cells, k[1] / cells, k[2] / cells};
                double s2 = 0;
                const double truth = bruteValue(nodes, q, &s2);
                EXPECT_NEAR(tree.cornerValue(n, c), truth, 1e-5 * s2 + 1e-7);
            }
    }
    ASSERT_GT(isoWeight, 0);
    EXPECT_NEAR(iso, isoSum / isoWeight, 1e-5 * isoScale / isoWeight);

    // Values and gradients of the unsmoothed sample tables.
    tree.fData.computeSampleTables(1 | 2, 0, 0);
    std::mt19937 rng(4);
    // Both ends are included, so points on the faces of the cube are drawn as well.
    std::uniform_int_distribution<int> grid(0, 1 << (kDepth + 1));
    for (int i = 0; i < 300; ++i) {
        const int g[3] = {grid(rng), grid(rng), grid(rng)};
        const double p[3] = {g[0] / cells, g[1] / cells, g[2] / cells};
        double scale, gradient[3];
        const double v = bruteValue(nodes, p, &scale, gradient);
        const ValueAndGradient vg = tree.pointValueAndGradient(g);
        EXPECT_NEAR(vg.value, v, 1e-5 * scale + 1e-7);
        // Derivatives grow as functions narrow: at depth 4 the slope reaches 16 / 0.75, about
        // 21.3, for a peak of 1. The factor of 32 widens the tolerance beyond that.
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(vg.gradient[a], gradient[a], 1e-5 * scale * cells + 1e-6);
    }
}
