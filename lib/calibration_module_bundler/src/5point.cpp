/*
 * Estimates the relative pose of two cameras from point pairs. Each round takes five pairs, whose
 * epipolar equations leave a four-dimensional space of matrices E = xX + yY + zZ + W. The
 * conditions on an essential matrix become ten cubics in x, y, z, which elimination turns into a
 * 10 x 10 eigenvalue problem with up to ten real solutions. Candidates are scored against all
 * pairs in pixels, and the winner is split into R and t by testing depths. Solving uses negated
 * normalised positions while scoring uses pixels, so each E is converted before it is scored.
 */
#include "5point.h"

#include "fmatrix.h"
#include "keyindexpair.h"
#include "keypoint.h"
#include "sfmrandom.h"
#include "triangulate.h"

#include "common_libs/util/taskpool.h"

#include <array>
#include <atomic>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Exponents (x, y, z) of the 20 monomials, in the coefficient order.
const int kExponents[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                               {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {0, 2, 1},
                               {1, 0, 2}, {0, 1, 2}, {1, 1, 1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}};

// Coefficient index of x^a y^b z^c (a + b + c <= 3).
int monomialIndex(int a, int b, int c)
{
    // There are exactly 20 monomials of degree three or less, so the search succeeds for every
    // exponent triple that ProductTable passes in.
    for (int k = 0; k < 20; k++)
        if (kExponents[k][0] == a && kExponents[k][1] == b && kExponents[k][2] == c)
            return k;
    return -1;
}

struct ProductTable {
    // Index of the product of monomials i and j, -1 above degree three.
    int index[20][20];
    ProductTable()
    {
        // Multiplying monomials adds their exponents: x (index 1) times xy (index 4) gives (2, 1,
        // 0), which is index 10.
        for (int i = 0; i < 20; i++) {
            for (int j = 0; j < 20; j++) {
                const int a = kExponents[i][0] + kExponents[j][0];
                const int b = kExponents[i][1] + kExponents[j][1];
                const int c = kExponents[i][2] + kExponents[j][2];
                index[i][j] = (a + b + c <= 3) ? monomialIndex(a, b, c) : -1;
            }
        }
    }
};

const ProductTable& productTable()
{
    // A function-local static is built once even when several threads arrive together, which
    // matters because the RANSAC rounds multiply polynomials on pool threads.
    static const ProductTable table;
    return table;
}

// Column order of the elimination: the cubic monomials first.
const int kEliminationOrder[20] = {POLY3_XXX, POLY3_XXY, POLY3_XYY, POLY3_YYY, POLY3_XXZ, POLY3_XYZ, POLY3_YYZ,
                                   POLY3_XZZ, POLY3_YZZ, POLY3_ZZZ, POLY3_XX,  POLY3_XY,  POLY3_YY,  POLY3_XZ,
                                   POLY3_YZ,  POLY3_ZZ,  POLY3_X,   POLY3_Y,   POLY3_Z,   POLY3_UNIT};

// Normalised position: the first two components of K^-1 (x, y, 1), negated.
v2_t normalisedPosition(const double* Kinv, const v2_t& p)
{
    // Negating x and y turns (x, y, 1) into a multiple of (x, y, -1), the ray of a camera that
    // looks along -z. The third component of the product is dropped without a division, which fits
    // a K whose last row is 0 0 1.
    const double h[3] = {p.p[0], p.p[1], 1.0};
    double r[3];
    matrix_product_3x3_vec(Kinv, h, r);
    return v2_new(-r[0], -r[1]);
}

} // namespace

poly3_t poly3_linear(double a, double b, double c, double w)
{
    poly3_t p{};
    p.v[POLY3_UNIT] = w;
    p.v[POLY3_X] = a;
    p.v[POLY3_Y] = b;
    p.v[POLY3_Z] = c;
    return p;
}

poly3_t poly3_add(const poly3_t& a, const poly3_t& b)
{
    poly3_t r;
    for (int k = 0; k < 20; k++)
        r.v[k] = a.v[k] + b.v[k];
    return r;
}

poly3_t poly3_add3(const poly3_t& a, const poly3_t& b, const poly3_t& c)
{
    poly3_t r;
    for (int k = 0; k < 20; k++)
        r.v[k] = a.v[k] + b.v[k] + c.v[k];
    return r;
}

poly3_t poly3_sub(const poly3_t& a, const poly3_t& b)
{
    poly3_t r;
    for (int k = 0; k < 20; k++)
        r.v[k] = a.v[k] - b.v[k];
    return r;
}

poly3_t poly3_scale(double s, const poly3_t& a)
{
    poly3_t r;
    for (int k = 0; k < 20; k++)
        r.v[k] = s * a.v[k];
    return r;
}

poly3_t poly3_product(const poly3_t& a, const poly3_t& b)
{
    const ProductTable& table = productTable();
    poly3_t r{};
    for (int i = 0; i < 20; i++) {
        // A linear first factor has at most 4 non-zero coefficients and a quadratic one at most
        // 10, so this test skips most of the 400 index pairs. Putting the sparser factor first is
        // cheaper.
        if (a.v[i] == 0.0)
            continue;
        for (int j = 0; j < 20; j++) {
            const int k = table.index[i][j];
            if (k >= 0)
                r.v[k] += a.v[i] * b.v[j];
        }
    }
    return r;
}

poly3_t poly3_product_linear_linear(const poly3_t& a, const poly3_t& b)
{
    return poly3_product(a, b);
}

poly3_t poly3_product_quadratic_linear(const poly3_t& a, const poly3_t& b)
{
    return poly3_product(a, b);
}

// Each pair gives one equation b^T E a = 0 in the nine row-major entries of E. With five pairs in
// general position the solutions form a four-dimensional space, and its basis is read from the
// SVD. The basis is written only on success.
int compute_nullspace_basis(int n, const v2_t* a, const v2_t* b, double* basis)
{
    if (n <= 4) {
        std::fprintf(stderr, "[compute_nullspace_basis] n must be >= 5\n");
        return 0;
    }
    std::vector<double> A(static_cast<std::size_t>(n) * 9);
    for (int i = 0; i < n; i++) {
        const double px = a[i].p[0], py = a[i].p[1];
        const double qx = b[i].p[0], qy = b[i].p[1];
        double* row = &A[static_cast<std::size_t>(i) * 9];
        row[0] = qx * px;
        row[1] = qx * py;
        row[2] = qx;
        row[3] = qy * px;
        row[4] = qy * py;
        row[5] = qy;
        row[6] = px;
        row[7] = py;
        row[8] = 1.0;
    }
    double U[81 * 4];
    std::vector<double> Ubuf;
    double* Uptr = U;
    // U is n x n. The stack buffer holds 324 doubles, enough up to n = 18; n = 19 needs 361 and
    // goes to the heap. The five-point rounds therefore never allocate for U.
    if (n * n > 81 * 4) {
        Ubuf.resize(static_cast<std::size_t>(n) * n);
        Uptr = Ubuf.data();
    }
    double S[9], VT[81];
    if (!dgesvd_driver(n, 9, A.data(), Uptr, S, VT))
        return 0;
    std::memcpy(basis, VT + 5 * 9, 4 * 9 * sizeof(double));
    return 1;
}

// Writes ten cubics as a 10 x 20 matrix: rows 0 to 8 are the entries of (E E^T - trace/2 I) E and
// row 9 is det(E). All must vanish for an essential matrix. Columns follow the Poly3Term order;
// reduce_constraint_matrix rearranges them.
void compute_constraint_matrix(const double* basis, double* M)
{
    const double *X = basis, *Y = basis + 9, *Z = basis + 18, *W = basis + 27;
    poly3_t E[9];
    // W has the fixed coefficient 1. E is only defined up to scale, so this removes one unknown
    // and leaves x, y and z.
    for (int i = 0; i < 9; i++)
        E[i] = poly3_linear(X[i], Y[i], Z[i], W[i]);

    // E E^T (quadratic entries).
    poly3_t EEt[9];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            EEt[i * 3 + j] = poly3_add3(poly3_product_linear_linear(E[i * 3 + 0], E[j * 3 + 0]),
                                        poly3_product_linear_linear(E[i * 3 + 1], E[j * 3 + 1]),
                                        poly3_product_linear_linear(E[i * 3 + 2], E[j * 3 + 2]));
        }
    }
    const poly3_t halfTrace = poly3_scale(0.5, poly3_add3(EEt[0], EEt[4], EEt[8]));
    poly3_t L[9];
    for (int i = 0; i < 9; i++)
        L[i] = (i % 4 == 0) ? poly3_sub(EEt[i], halfTrace) : EEt[i];

    // (E E^T - trace/2 I) E.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            const poly3_t c = poly3_add3(poly3_product_quadratic_linear(L[i * 3 + 0], E[0 * 3 + j]),
                                         poly3_product_quadratic_linear(L[i * 3 + 1], E[1 * 3 + j]),
                                         poly3_product_quadratic_linear(L[i * 3 + 2], E[2 * 3 + j]));
            std::memcpy(M + (i * 3 + j) * 20, c.v, 20 * sizeof(double));
        }
    }

    // det(E) by cofactors along the first row.
    const poly3_t m0 = poly3_sub(poly3_product_linear_linear(E[4], E[8]), poly3_product_linear_linear(E[5], E[7]));
    const poly3_t m1 = poly3_sub(poly3_product_linear_linear(E[3], E[8]), poly3_product_linear_linear(E[5], E[6]));
    const poly3_t m2 = poly3_sub(poly3_product_linear_linear(E[3], E[7]), poly3_product_linear_linear(E[4], E[6]));
    const poly3_t det =
        poly3_add(poly3_sub(poly3_product_quadratic_linear(m0, E[0]), poly3_product_quadratic_linear(m1, E[1])),
                  poly3_product_quadratic_linear(m2, E[2]));
    std::memcpy(M + 9 * 20, det.v, 20 * sizeof(double));
}

// Gauss-Jordan elimination brings the ten cubic columns to the identity. Row r then reads: cubic
// monomial r plus the sum of B[r][c] times lower monomial c equals zero, with the lower monomials
// ordered xx, xy, yy, xz, yz, zz, x, y, z, 1. B is written only on success.
int reduce_constraint_matrix(const double* M, double* B)
{
    double R[10][20];
    for (int r = 0; r < 10; r++)
        for (int c = 0; c < 20; c++)
            R[r][c] = M[r * 20 + kEliminationOrder[c]];

    for (int i = 0; i < 10; i++) {
        const double pivot = R[i][i];
        // Rows are not exchanged, so the pivot has to come from the diagonal. Dividing by a zero
        // or non-finite one would spread infinities or NaN through the remaining rows.
        if (pivot == 0.0 || !std::isfinite(pivot))
            return 0;
        for (int c = 0; c < 20; c++)
            R[i][c] /= pivot;
        for (int r = i + 1; r < 10; r++) {
            // The factor is copied first because the loop over c overwrites R[r][i] itself when it
            // reaches c = i.
            const double f = R[r][i];
            if (f != 0.0)
                for (int c = 0; c < 20; c++)
                    R[r][c] -= f * R[i][c];
        }
    }
    // Going from the last column to the first means row j is already clear in the cubic columns
    // after j, so subtracting it does not refill columns that were cleared before.
    for (int j = 9; j >= 1; j--) {
        for (int r = 0; r < j; r++) {
            const double f = R[r][j];
            if (f != 0.0)
                for (int c = 0; c < 20; c++)
                    R[r][c] -= f * R[j][c];
        }
    }
    for (int r = 0; r < 10; r++)
        for (int c = 0; c < 10; c++)
            B[r * 10 + c] = R[r][10 + c];
    return 1;
}

// Builds the matrix of multiplication by x on the ten lower monomials. At a solution, the vector v
// of their values satisfies A v = x v, so the real eigenvectors of A carry the solutions.
void compute_action_matrix(const double* B, double* A)
{
    std::memset(A, 0, 100 * sizeof(double));
    // These rows of B express x times xx, xy, yy, xz, yz and zz, that is xxx, xxy, xyy, xxz, xyz
    // and xzz. The minus sign moves the lower terms to the other side. The cubics yyy, yyz, yzz
    // and zzz are not multiples of x and are not needed.
    const int rows[6] = {0, 1, 2, 4, 5, 7};
    for (int i = 0; i < 6; i++)
        for (int c = 0; c < 10; c++)
            A[i * 10 + c] = -B[rows[i] * 10 + c];
    // x times x, y, z and 1 gives xx, xy, xz and x, which are themselves basis monomials 0, 1, 3
    // and 6, so a single 1 per row is enough.
    A[6 * 10 + 0] = 1.0;
    A[7 * 10 + 1] = 1.0;
    A[8 * 10 + 3] = 1.0;
    A[9 * 10 + 6] = 1.0;
}

// E must have room for ten matrices (90 doubles), since a 10 x 10 matrix can have ten real
// eigenvalues.
void compute_essential_candidates(const double* A, const double* basis, double* E, int* num_solns)
{
    double evec[100], evals[10];
    const int real = dgeev_driver(10, A, evec, evals);
    const double *X = basis, *Y = basis + 9, *Z = basis + 18, *W = basis + 27;
    for (int s = 0; s < real; s++) {
        const double* v = evec + 10 * s;
        // An eigenvector has arbitrary scale. Its last entry stands for the monomial 1, so
        // dividing by it recovers the values: (..., 4, 6, 2, 2) gives x = 2, y = 3, z = 1.
        const double x = v[6] / v[9], y = v[7] / v[9], z = v[8] / v[9];
        double* Es = E + 9 * s;
        for (int k = 0; k < 9; k++)
            Es[k] = x * X[k] + y * Y[k] + z * Z[k] + W[k];
        // Kept in a local because the loop changes Es[8] to 1 at its last step.
        const double e22 = Es[8];
        for (int k = 0; k < 9; k++)
            Es[k] /= e22;
    }
    *num_solns = real;
}

// Returns the number of pairs with a residual strictly below threshold_sq and writes a cost that
// separates candidates with equal counts. The logarithm damps large residuals, so a few gross
// mismatches do not dominate the sum.
int score_essential_candidate(int n, const v2_t* pts1, const v2_t* pts2, double threshold_sq, const double* F,
                              double* cost)
{
    int inliers = 0;
    double total = 0.0;
    for (int i = 0; i < n; i++) {
        const v3_t q = v3_new(pts2[i].p[0], pts2[i].p[1], 1.0);
        const v3_t p = v3_new(pts1[i].p[0], pts1[i].p[1], 1.0);
        const double d = fmatrix_residual(F, q, p);
        if (d < threshold_sq)
            inliers++;
        total += std::log(1.0 + d * d / threshold_sq);
    }
    *cost = total;
    return inliers;
}

namespace
{

// Inlier count of F alone: the robust cost only matters for candidates that
// can still win, so the RANSAC loop computes it only for those.
int countEssentialInliers(int n, const v2_t* pts1, const v2_t* pts2, double threshold_sq, const double* F)
{
    // The test must stay the same as in score_essential_candidate, since the RANSAC loop compares
    // this count with the counts returned there.
    int inliers = 0;
    for (int i = 0; i < n; i++) {
        const v3_t q = v3_new(pts2[i].p[0], pts2[i].p[1], 1.0);
        const v3_t p = v3_new(pts1[i].p[0], pts1[i].p[1], 1.0);
        if (fmatrix_residual(F, q, p) < threshold_sq)
            inliers++;
    }
    return inliers;
}

// Counts of points with depth <= 0 and > 0 in both cameras for (R, t).
void depthVotes(const double* R, const double* t, int n, const v2_t* p, const v2_t* q, int* behind1, int* front1,
                int* behind2, int* front2)
{
    static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const double zero[3] = {0, 0, 0};
    *behind1 = *front1 = *behind2 = *front2 = 0;
    for (int i = 0; i < n; i++) {
        v3_t X;
        // A pair that cannot be triangulated votes for neither side, so the four counts may add up
        // to less than 2n.
        if (!triangulate_two_cameras(&X, p[i], q[i], I, zero, R, t, nullptr))
            continue;
        double X2[3];
        matrix_product_3x3_vec(R, X.p, X2);
        // Depth in the second camera is the z component of R X + t; the first camera is the
        // identity, so X.p[2] is already its depth.
        const double z2 = X2[2] + t[2];
        if (X.p[2] <= 0.0)
            (*behind1)++;
        else
            (*front1)++;
        if (z2 <= 0.0)
            (*behind2)++;
        else
            (*front2)++;
    }
}

} // namespace

// Splits E into rotation and unit translation. The SVD leaves two rotations and two signs of t,
// and the depths of the points pick one of the four. p and q must be in the negated normalised
// form E was solved in. R and t are written only on success.
int find_extrinsics(const double* E, int n, const v2_t* p, const v2_t* q, double* R, double* t)
{
    double U[9], S[3], VT[9];
    if (!dgesvd_driver(3, 3, E, U, S, VT))
        return 0;
    // The third column of U spans the left null space of E, which is the direction of t. Its
    // length is not recoverable from E.
    const double tu[3] = {U[2], U[5], U[8]};
    const double D1[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const double D2[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double* Ds[2] = {D1, D2};
    for (const double* D : Ds) {
        double tmp[9], Rc[9];
        matrix_product_3x3(U, D, tmp);
        matrix_product_3x3(tmp, VT, Rc);
        // U and V^T may each include a reflection. Negating a 3 x 3 matrix flips the sign of its
        // determinant, so the result is a proper rotation.
        if (matrix_determinant_3x3(Rc) < 0.0)
            for (double& v : Rc)
                v = -v;
        int nonPos1, pos1, nonPos2, pos2;
        depthVotes(Rc, tu, n, p, q, &nonPos1, &pos1, &nonPos2, &pos2);
        // Cameras look along -z, so a majority of non-positive depths in both means the points lie
        // in front with t = tu.
        if (nonPos1 > pos1 && nonPos2 > pos2) {
            std::memcpy(R, Rc, sizeof(Rc));
            t[0] = tu[0];
            t[1] = tu[1];
            t[2] = tu[2];
            return 1;
        }
        // Replacing t by -t with the same R turns each triangulated X into -X and flips both
        // depths. A majority of positive depths therefore confirms -tu without a second
        // triangulation. Mixed majorities or ties reject this rotation.
        if (pos1 > nonPos1 && pos2 > nonPos2) {
            std::memcpy(R, Rc, sizeof(Rc));
            t[0] = -tu[0];
            t[1] = -tu[1];
            t[2] = -tu[2];
            return 1;
        }
    }
    std::fprintf(stderr, "[find_extrinsics] Error: no case found!\n");
    return 0;
}

int estimate_pose_5point_ransac(int n, const v2_t* pts1, const v2_t* pts2, const double* K1, const double* K2,
                                double threshold, int iterations, double* R, double* t)
{
    double K1inv[9], K2inv[9];
    if (!matrix_invert(3, K1, K1inv) || !matrix_invert(3, K2, K2inv))
        return 0;
    std::vector<v2_t> p(n), q(n);
    for (int i = 0; i < n; i++) {
        p[i] = normalisedPosition(K1inv, pts1[i]);
        q[i] = normalisedPosition(K2inv, pts2[i]);
    }
    if (iterations <= 0)
        return 0;
    if (n < 5) {
        std::fprintf(stderr, "[choose] Error: k > n\n");
        return 0;
    }

    // Every round's sample is drawn first, in the order of a serial walk, so
    // the generator's sequence does not depend on the threads. The rounds are
    // then solved and scored on the pool, each into its own slots, and the
    // candidates are compared in round order as a serial walk compares them.
    // A candidate with fewer inliers than one already found cannot win and is
    // not given a cost: which such candidates are left out depends on timing,
    // but none of them can change the choice.
    SfmRandom& rng = SfmRandom::engine();
    const double thresholdSq = threshold * threshold;
    constexpr int kMaxCandidates = 10;
    struct Candidate {
        double E[9];
        double cost = DBL_MAX;
        int inliers = -1; // -1: no candidate, or one that cannot win
    };
    std::vector<std::array<int, 5>> samples(static_cast<std::size_t>(iterations));
    for (std::array<int, 5>& idx : samples)
        rng.distinctIndices(n, 5, idx.data());
    // Round r owns slots 10r to 10r + 9, so threads never write the same element: solution 2 of
    // round 3 goes to slot 32. Memory grows with the iteration count.
    std::vector<Candidate> candidates(samples.size() * kMaxCandidates);
    std::atomic<int> mostInliers{0};

    hv::util::TaskPool::instance().parallelFor(iterations, [&](int round) {
        const std::array<int, 5>& idx = samples[static_cast<std::size_t>(round)];
        v2_t sp[5], sq[5];
        int identical = 0;
        for (int k = 0; k < 5; k++) {
            sp[k] = p[idx[k]];
            sq[k] = q[idx[k]];
            if (sp[k].p[0] == sq[k].p[0] && sp[k].p[1] == sq[k].p[1])
                identical++;
        }
        // Pairs at exactly the same normalised position in both images show no motion. With three
        // or more of them the sample is dropped; the return ends this round only, and its slots
        // keep inliers = -1.
        if (identical >= 3)
            return;

        double basis[36], M[200], B[100], A[100], E[90];
        int numSolutions = 0;
        if (!compute_nullspace_basis(5, sp, sq, basis))
            return;
        compute_constraint_matrix(basis, M);
        if (!reduce_constraint_matrix(M, B))
            return;
        compute_action_matrix(B, A);
        compute_essential_candidates(A, basis, E, &numSolutions);

        Candidate* out = candidates.data() + static_cast<std::size_t>(round) * kMaxCandidates;
        for (int s = 0; s < numSolutions && s < kMaxCandidates; s++) {
            const double* Es = E + 9 * s;
            double Ep[9];
            std::memcpy(Ep, Es, sizeof(Ep));
            // Undoes the negation from normalisedPosition. With D = diag(-1, -1, 1) the wanted
            // matrix is D E D, which flips entries 2, 5, 6 and 7. Flipping the other five gives
            // the same matrix times -1, and the epipolar equation ignores that factor.
            Ep[0] = -Ep[0];
            Ep[1] = -Ep[1];
            Ep[3] = -Ep[3];
            Ep[4] = -Ep[4];
            Ep[8] = -Ep[8];
            // F = K2^-T E' K1^-1 on pixel positions.
            double tmp[9], F[9];
            matrix_product_at_b(3, 3, 3, 3, K2inv, Ep, tmp);
            matrix_product_3x3(tmp, K1inv, F);
            // The comparison is strict because a tie can still win on cost. A stale mostInliers is
            // only ever too low, which costs extra scoring but never discards a possible winner,
            // so relaxed ordering is enough.
            if (countEssentialInliers(n, pts1, pts2, thresholdSq, F) < mostInliers.load(std::memory_order_relaxed))
                continue;
            Candidate& c = out[s];
            c.inliers = score_essential_candidate(n, pts1, pts2, thresholdSq, F, &c.cost);
            std::memcpy(c.E, Es, sizeof(c.E));
            int seen = mostInliers.load(std::memory_order_relaxed);
            // Raises the shared maximum without lowering it. A failed exchange reloads seen, so
            // the loop ends once this count is stored or another thread has stored one at least as
            // high.
            while (c.inliers > seen && !mostInliers.compare_exchange_weak(seen, c.inliers, std::memory_order_relaxed)) {
            }
        }
    });

    int bestInliers = 0;
    double bestCost = DBL_MAX;
    double bestE[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Slots are visited in round order and a full tie keeps the earlier candidate, so the result
    // does not depend on which thread finished first.
    for (const Candidate& c : candidates) {
        if (c.inliers < 0)
            continue;
        if (c.inliers > bestInliers || (c.inliers == bestInliers && c.cost < bestCost)) {
            bestInliers = c.inliers;
            bestCost = c.cost;
            std::memcpy(bestE, c.E, sizeof(bestE));
        }
    }

    if (bestInliers <= 0)
        return 0;
    if (!find_extrinsics(bestE, n, p.data(), q.data(), R, t))
        return 0;
    return bestInliers;
}

// Each match holds an index into k1 and one into k2, and both must be valid. The result is that of
// estimate_pose_5point_ransac.
int estimate_pose_5point_matches(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                 std::vector<KeyIndexPair> matches, int iterations, double threshold, const double* K1,
                                 const double* K2, double* R, double* t)
{
    const int n = static_cast<int>(matches.size());
    std::vector<v2_t> pts1(n), pts2(n);
    for (int i = 0; i < n; i++) {
        const Keypoint& a = k1[matches[i].first];
        const Keypoint& b = k2[matches[i].second];
        pts1[i] = v2_new(a.x, a.y);
        pts2[i] = v2_new(b.x, b.y);
    }
    // matches is this function's own copy, so its memory can be released before the long RANSAC
    // run without affecting the caller.
    matches.clear();
    matches.shrink_to_fit();
    return estimate_pose_5point_ransac(n, pts1.data(), pts2.data(), K1, K2, threshold, iterations, R, t);
}
