// Matrix library: arithmetic checks, LAPACK drivers, Golub-Reinsch SVD,
// Levenberg-Marquardt drivers and the engine's random generator.

#include "calibration_module_bundler/src/matrix.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

// Fills a row-major m x n matrix with values in [-1, 1). Each call builds its own generator, so a
// given seed yields the same matrix whatever ran before, and two matrices in one test need two
// seeds to differ.
std::vector<double> randomMatrix(int m, int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Widening m before the multiplication makes the whole product a std::size_t instead of an
    // int.
    std::vector<double> A(static_cast<std::size_t>(m) * n);
    for (double& v : A)
        v = u(gen);
    return A;
}

// The length comes from a alone, so b must hold at least that many values. The tolerance is
// absolute, and a failure names the flat index: entry 5 of a four-column matrix is row 1, column
// 1.
void expectNear(const std::vector<double>& a, const double* b, double tol)
{
    for (std::size_t i = 0; i < a.size(); i++)
        EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

} // namespace

TEST(SfmMatrix, MismatchedShapesAreRefusedAndLeaveOutputUntouched)
{
    const double A[6] = {1, 2, 3, 4, 5, 6};
    const double B[6] = {1, 2, 3, 4, 5, 6};
    // Nine slots are more than the six values the largest result here would need, so a stray write
    // lands inside the checked area.
    double D[9];
    const double sentinel = 42.0;

    struct Case {
        const char* name;
        // Takes the output buffer as its argument, so the loop below can hand every case the same
        // sentinel-filled array.
        std::function<void(double*)> call;
        const char* message;
    };
    // The sum gets 2 x 3 against 3 x 2, which have equally many entries, so comparing sizes alone
    // would let it through. The difference gets equal row counts, and just the columns disagree.
    const std::vector<Case> cases = {
        {"product", [&](double* d) { matrix_product(2, 3, 2, 3, A, B, d); },
         "[matrix_product] Error: the number of columns of A and the number of rows of B must be equal\n"},
        {"at_b", [&](double* d) { matrix_product_at_b(2, 3, 3, 2, A, B, d); },
         "Error: the number of rows of A and the number of rows of B must be equal\n"},
        {"a_bt", [&](double* d) { matrix_product_a_bt(2, 3, 3, 2, A, B, d); },
         "Error: the number of columns of A and the number of columns of B must be equal\n"},
        {"sum", [&](double* d) { matrix_sum(2, 3, 3, 2, A, B, d); }, "[matrix_sum] Error: mismatched dimensions\n"},
        {"difference", [&](double* d) { matrix_difference(2, 3, 2, 2, A, B, d); },
         "[matrix_sum] Error: mismatched dimensions\n"},
    };
    for (const Case& c : cases) {
        // Refilled for each case, so a write made by one call can't be blamed on the next.
        for (double& v : D)
            v = sentinel;
        CaptureStdout();
        c.call(D);
        EXPECT_EQ(GetCapturedStdout(), c.message) << c.name;
        // Exact comparison is right here, since 42 is only stored and read back, with no
        // arithmetic in between.
        for (double v : D)
            EXPECT_EQ(v, sentinel) << c.name;
    }
}

TEST(SfmMatrix, ProductsAgreeWithTransposedForms)
{
    // A is 4 x 3 and B is 4 x 5, so A^T B is 3 x 5 and has 15 entries. Using unequal sizes makes a
    // mix-up of rows and columns show.
    const std::vector<double> A = randomMatrix(4, 3, 1), B = randomMatrix(4, 5, 2);
    std::vector<double> AT(12), AtB(15), ref(15), BT(20), AtBT(15);
    matrix_transpose(4, 3, A.data(), AT.data());
    // The reference result goes the long way, with an explicit transpose and the general product,
    // and both shortcut forms are measured against it.
    matrix_product(3, 4, 4, 5, AT.data(), B.data(), ref.data());
    matrix_product_at_b(4, 3, 4, 5, A.data(), B.data(), AtB.data());
    expectNear(ref, AtB.data(), 1e-14);

    // A^T B = A^T (B^T)^T through the A B^T form.
    matrix_transpose(4, 5, B.data(), BT.data());
    // B^T is passed as a 5 x 4 matrix and the routine transposes it back, giving (3 x 4)(4 x 5).
    // The shape arguments describe the stored matrices, not the transposed ones.
    matrix_product_a_bt(3, 4, 5, 4, AT.data(), BT.data(), AtBT.data());
    expectNear(ref, AtBT.data(), 1e-14);
}

TEST(SfmMatrix, PowerAndElementwiseAliasing)
{
    // A shear, whose n-th power is {1, n, 0, 1}. The fifth power must therefore hold a 5 at the
    // top right, and power zero must be the identity. All values are small integers, so exact
    // equality holds.
    const double A[4] = {1, 1, 0, 1};
    double P[4];
    matrix_power(2, A, 0, P);
    EXPECT_EQ(std::vector<double>(P, P + 4), (std::vector<double>{1, 0, 0, 1}));
    matrix_power(2, A, 5, P);
    EXPECT_EQ(std::vector<double>(P, P + 4), (std::vector<double>{1, 5, 0, 1}));

    double X[4] = {1, 2, 3, 4};
    const double Y[4] = {10, 20, 30, 40};
    // The output is also the first operand. This works as long as each entry depends on just the
    // two input entries at its own position.
    matrix_sum(2, 2, 2, 2, X, Y, X);
    EXPECT_EQ(std::vector<double>(X, X + 4), (std::vector<double>{11, 22, 33, 44}));
    // X + 2 is the second row seen as a 1 x 2 matrix: {33, 44} becomes {16.5, 22}, while 11 and 22
    // in the first row must survive.
    matrix_scale(1, 2, X + 2, 0.5, X + 2); // a row scaled in place
    EXPECT_EQ(std::vector<double>(X, X + 4), (std::vector<double>{11, 22, 16.5, 22}));
    EXPECT_DOUBLE_EQ(matrix_frobenius_norm(2, 2, Y), std::sqrt(100.0 + 400 + 900 + 1600));
}

TEST(SfmMatrix, FixedSizeHelpers)
{
    const double A[9] = {2, -1, 0, 1, 3, 2, 0, 1, 4};
    // Cofactors along the first row: 2 * 10 = 20, then minus -1 times 4, which adds 4, for a total
    // of 24.
    EXPECT_DOUBLE_EQ(matrix_determinant_3x3(A), 2 * (12 - 2) + 1 * (4 - 0) + 0);
    const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
    double c[3];
    // x cross y must be +z; swapped operands would give -z.
    vector_cross_product(a, b, c);
    EXPECT_EQ(std::vector<double>(c, c + 3), (std::vector<double>{0, 0, 1}));
    // The identity beside the column (1, 2, 3), so the product moves the point (1, 1, 1) to (2, 3,
    // 4).
    const double P[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
    const double X[4] = {1, 1, 1, 1};
    double x[3];
    matrix_product_3x4_vec(P, X, x);
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{2, 3, 4}));
    const v3_t pts[2] = {v3_new(1, 2, 3), v3_new(3, 4, 5)};
    // The mean of the two points is (2, 3, 4). Their difference is (2, 2, 2), whose dot product
    // with ones is 6.
    const v3_t mean = v3_mean(2, pts);
    EXPECT_DOUBLE_EQ(Vx(mean), 2.0);
    EXPECT_DOUBLE_EQ(Vz(mean), 4.0);
    EXPECT_DOUBLE_EQ(v3_dot(v3_sub(pts[1], pts[0]), v3_new(1, 1, 1)), 6.0);
}

TEST(SfmMatrix, InvertSolvesAndRefusesSingularMatrices)
{
    const std::vector<double> A = randomMatrix(4, 4, 3);
    double Ainv[16], I[16];
    // The drivers return 1 for success and 0 for failure. ASSERT stops the test here, because Ainv
    // would hold nothing usable after a failure.
    ASSERT_EQ(matrix_invert(4, A.data(), Ainv), 1);
    matrix_product(4, 4, 4, 4, A.data(), Ainv, I);
    std::vector<double> eye(16);
    matrix_identity(4, eye.data());
    expectNear(eye, I, 1e-12);

    // A singular matrix gives a failure and leaves the output alone.
    const double S[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
    double out[9];
    for (double& v : out)
        v = -7.0;
    CaptureStdout();
    // Row two of S is twice row one, and eliminating it needs just halves and small integers. The
    // last pivot is thus exactly zero, not a rounding remainder that could pass for a regular
    // matrix.
    EXPECT_EQ(matrix_invert(3, S, out), 0);
    EXPECT_NE(GetCapturedStdout().find("[matrix_invert] Error[dgetrf]"), std::string::npos);
    for (double v : out)
        EXPECT_EQ(v, -7.0);

    double x[3];
    const double rhs[3] = {1, 2, 3};
    CaptureStdout();
    EXPECT_EQ(dgesv_driver(3, S, rhs, x), 0);
    EXPECT_NE(GetCapturedStdout().find("in call to dgesv"), std::string::npos);

    const double b[4] = {1, -2, 0.5, 3};
    double y[4], back[4];
    ASSERT_EQ(dgesv_driver(4, A.data(), b, y), 1);
    // Putting the solution back into A y checks it without needing a known answer.
    matrix_product(4, 4, 4, 1, A.data(), y, back);
    expectNear(std::vector<double>(b, b + 4), back, 1e-12);
}

TEST(SfmMatrix, EigenvaluesOfRotationAndDiagonal)
{
    const double rot90[4] = {0, -1, 1, 0};
    double evec[4], evals[2];
    // A quarter turn has the eigenvalues +i and -i. The return value counts real eigenvalues, so
    // zero is the correct answer here and not a sign of failure.
    EXPECT_EQ(dgeev_driver(2, rot90, evec, evals), 0);

    const double diag[4] = {3, 0, 0, 1};
    ASSERT_EQ(dgeev_driver(2, diag, evec, evals), 2);
    EXPECT_DOUBLE_EQ(evals[0], 3.0);
    EXPECT_DOUBLE_EQ(evals[1], 1.0);
    // An eigenvector is fixed up to its sign, so the entries that should be one are compared by
    // magnitude.
    EXPECT_DOUBLE_EQ(std::fabs(evec[0]), 1.0);
    EXPECT_DOUBLE_EQ(evec[1], 0.0);
    EXPECT_DOUBLE_EQ(evec[2], 0.0);
    EXPECT_DOUBLE_EQ(std::fabs(evec[3]), 1.0);

    const double withNan[4] = {1, std::numeric_limits<double>::quiet_NaN(), 0, 1};
    double untouched[4] = {5, 5, 5, 5}, vals[2] = {5, 5};
    CaptureStdout();
    // A NaN also returns zero, like the rotation above. The printed message and the unchanged
    // outputs tell the two apart.
    EXPECT_EQ(dgeev_driver(2, withNan, untouched, vals), 0);
    EXPECT_EQ(GetCapturedStdout(), "[dgeev_driver] Error: nan encountered\n");
    EXPECT_EQ(untouched[0], 5.0);
    EXPECT_EQ(vals[0], 5.0);

    // Rows of evec are eigenvectors: A v = lambda v.
    const std::vector<double> S = randomMatrix(5, 5, 4);
    // S + S^T is symmetric, so its eigenvalues are all real and the count of five can be demanded.
    std::vector<double> sym(25);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
            sym[i * 5 + j] = S[i * 5 + j] + S[j * 5 + i];
    double V[25], L[5];
    ASSERT_EQ(dgeev_driver(5, sym.data(), V, L), 5);
    for (int k = 0; k < 5; k++) {
        double Av[5];
        // V + 5 * k is row k, read as a 5 x 1 column.
        matrix_product(5, 5, 5, 1, sym.data(), V + 5 * k, Av);
        for (int i = 0; i < 5; i++)
            EXPECT_NEAR(Av[i], L[k] * V[5 * k + i], 1e-12);
    }
}

TEST(SfmMatrix, SvdDriversReconstructTheInput)
{
    // Square, tall and wide shapes, since the number of singular values is the smaller dimension
    // and the spare rows or columns lie on different sides.
    for (const auto& shape : std::vector<std::pair<int, int>>{{3, 3}, {6, 4}, {4, 7}}) {
        const int m = shape.first, n = shape.second, mn = std::min(m, n);
        const std::vector<double> A = randomMatrix(m, n, 10 + m * n);
        std::vector<double> U(m * m), S(mn), VT(n * n), S2(mn), VT2(n * n);
        ASSERT_EQ(dgesvd_driver(m, n, A.data(), U.data(), S.data(), VT.data()), 1);
        for (int i = 1; i < mn; i++)
            EXPECT_GE(S[i - 1], S[i]);
        // Holds U times the m x n diagonal matrix. For the 4 x 7 shape columns 4 to 6 stay zero,
        // which cancels the last three rows of VT, so these must start at zero.
        std::vector<double> US(m * n, 0.0), back(m * n);
        for (int i = 0; i < m; i++)
            for (int k = 0; k < mn; k++)
                US[i * n + k] = U[i * m + k] * S[k];
        matrix_product(m, n, n, n, US.data(), VT.data(), back.data());
        expectNear(A, back.data(), 1e-12);

        // Only the singular values are compared between the drivers, because singular vectors may
        // differ in sign and both would be right.
        ASSERT_EQ(dgesvd_driver_vt(m, n, A.data(), S2.data(), VT2.data()), 1);
        expectNear(S, S2.data(), 1e-12);
    }
}

TEST(SfmMatrix, SmallestRightSingularVectorAndScatter)
{
    // The singular values are 1, 2 and 0, so the wanted direction is the z axis, with either sign.
    const double D[9] = {1, 0, 0, 0, 2, 0, 0, 0, 0};
    double v[3];
    ASSERT_EQ(smallest_right_singular_vector(3, 3, D, v), 1);
    EXPECT_NEAR(std::fabs(v[2]), 1.0, 1e-15);
    EXPECT_NEAR(v[0], 0.0, 1e-15);
    EXPECT_NEAR(v[1], 0.0, 1e-15);

    // Points on the plane z = 0: the scatter has no energy along z.
    const double pts[12] = {1, 0, 0, 0, 2, 0, -1, -1, 0, 3, 1, 0};
    double U[9], S[3], VT[9];
    // Every z is zero, so the smallest singular value vanishes and the last row of VT, which ends
    // at index 8, must be the plane's normal.
    ASSERT_EQ(point_scatter_svd(4, pts, U, S, VT), 1);
    EXPECT_NEAR(S[2], 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(VT[8]), 1.0, 1e-12);
}

TEST(SfmMatrix, RqDecompositionRecomposes)
{
    const std::vector<double> A = randomMatrix(3, 3, 5);
    double R[9], Q[9], back[9], QQt[9];
    ASSERT_EQ(dgeqrf_driver(3, 3, A.data(), R, Q), 1);
    // Entries 3, 6 and 7 lie below the diagonal and must be exactly zero, not just small.
    EXPECT_EQ(R[3], 0.0);
    EXPECT_EQ(R[6], 0.0);
    EXPECT_EQ(R[7], 0.0);
    // R comes first in this product. The opposite order would be a QR decomposition, which gives
    // different factors.
    matrix_product_3x3(R, Q, back);
    expectNear(A, back, 1e-13);
    matrix_product_a_bt(3, 3, 3, 3, Q, Q, QQt);
    std::vector<double> eye(9);
    matrix_identity(3, eye.data());
    expectNear(eye, QQt, 1e-13);

    // An upper-triangular matrix times a rotation comes apart again (up to signs).
    const double K[9] = {800, 2, 10, 0, 780, -5, 0, 0, 1};
    // The rows have unit length because 0.36 + 0.64 = 1, so this is a true rotation.
    const double Rz[9] = {0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1};
    double M[9];
    matrix_product_3x3(K, Rz, M);
    // For an invertible matrix the factors are unique except for signs: negating a column of R and
    // the matching row of Q leaves the product alone. Hence the comparison of magnitudes.
    ASSERT_EQ(dgeqrf_driver(3, 3, M, R, Q), 1);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(std::fabs(R[i]), std::fabs(K[i]), 1e-9);
}

TEST(SfmMatrix, LeastSquaresDriver)
{
    double x[3] = {9, 9, 9};
    const double A[6] = {1, 0, 0, 0, 1, 0};
    const double b[2] = {1, 2};
    CaptureStdout();
    // Two equations in three unknowns are refused, and the nines in x show that nothing was
    // written.
    EXPECT_EQ(dgelsy_driver(A, b, x, 2, 3, 1), 0);
    EXPECT_EQ(GetCapturedStdout(), "Error: driver now only works when m >= n\n");
    EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{9, 9, 9}));

    // Overdetermined consistent system with two right-hand sides.
    const std::vector<double> M = randomMatrix(6, 3, 6);
    const double truth[6] = {1, -1, 2, 0.5, 3, -2}; // 3 x 2
    double rhs[12], sol[6];
    // The right-hand sides are made from the known 3 x 2 solution, so the least-squares residual
    // is zero and the minimiser is that solution itself.
    matrix_product(6, 3, 3, 2, M.data(), truth, rhs);
    ASSERT_EQ(dgelsy_driver(M.data(), rhs, sol, 6, 3, 2), 1);
    expectNear(std::vector<double>(truth, truth + 6), sol, 1e-12);
}

TEST(SfmMatrix, GolubReinschKeepsDiagonalOrderAndSigns)
{
    const double A[9] = {-2, 0, 0, 0, 1, 0, 0, 0, 3};
    double s[3], U[9], V[9], VT[9];
    // This routine returns 0 for success, the opposite of the LAPACK drivers above.
    ASSERT_EQ(svd_golub_reinsch(3, 3, 1, 1, 1e-12, 1e-300, A, s, U, V, VT), 0);
    // The values come back in the order of the diagonal, 2, 1, 3, where LAPACK would give 3, 2, 1.
    // A caller that needs them sorted has to do it.
    EXPECT_NEAR(s[0], 2.0, 1e-14);
    EXPECT_NEAR(s[1], 1.0, 1e-14);
    EXPECT_NEAR(s[2], 3.0, 1e-14);
    double US[9], back[9];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            US[i * 3 + k] = U[i * 3 + k] * s[k];
    // The first entry must return as -2 although s[0] is +2, so the sign has to be carried by U or
    // V.
    matrix_product_3x3(US, VT, back);
    expectNear(std::vector<double>(A, A + 9), back, 1e-14);
}

TEST(SfmMatrix, GolubReinschMatchesLapackOnRandomMatrices)
{
    for (const auto& shape : std::vector<std::pair<int, int>>{{3, 3}, {7, 4}, {9, 9}}) {
        const int m = shape.first, n = shape.second;
        const std::vector<double> A = randomMatrix(m, n, 20 + m);
        // U is m x n here, with one column per singular value, while the LAPACK driver below fills
        // a full m x m matrix. Hence the different index strides.
        std::vector<double> s(n), U(m * n), V(n * n), VT(n * n);
        ASSERT_EQ(svd_golub_reinsch(m, n, 1, 1, 1e-15, 1e-300, A.data(), s.data(), U.data(), V.data(), VT.data()), 0);
        for (double v : s)
            EXPECT_GE(v, 0.0);
        std::vector<double> US(m * n), back(m * n);
        for (int i = 0; i < m; i++)
            for (int k = 0; k < n; k++)
                US[i * n + k] = U[i * n + k] * s[k];
        matrix_product(m, n, n, n, US.data(), VT.data(), back.data());
        expectNear(A, back.data(), 1e-12);

        std::vector<double> Ul(m * m), Sl(n), VTl(n * n);
        ASSERT_EQ(dgesvd_driver(m, n, A.data(), Ul.data(), Sl.data(), VTl.data()), 1);
        // Sorting works on a copy because s[k] belongs to column k of U and row k of VT. The
        // reverse iterators give descending order to match LAPACK.
        std::vector<double> sorted = s;
        std::sort(sorted.rbegin(), sorted.rend());
        expectNear(Sl, sorted.data(), 1e-12);
    }
}

TEST(SfmMatrix, GolubReinschStaysFiniteOnAZeroShiftSweep)
{
    // A rank-two matrix whose third Householder step is skipped under the
    // loose tolerances of the sorted 3 x 3 decomposition; one QR sweep then
    // meets an exactly vanishing rotation.
    const double F[9] = {-11.175154405028177, 4.232761689405848,   -53.053930898869545,
                         77.523760730206916,  -8.4510333769256363, 381.98478139974526,
                         48.253464687117905,  -390.19036777973827, -18.859588417568432};
    double s[3], U[9], V[9], VT[9];
    EXPECT_EQ(svd_golub_reinsch(3, 3, 1, 1, 1e-4, 1e-4, F, s, U, V, VT), 0);
    for (int i = 0; i < 9; i++) {
        EXPECT_TRUE(std::isfinite(U[i]));
        EXPECT_TRUE(std::isfinite(VT[i]));
    }
    std::vector<double> sorted(s, s + 3);
    // Ascending here against LAPACK's descending order, so sorted[2] pairs with S[0]. The 1e-3
    // margins allow for the loose 1e-4 tolerances passed above.
    std::sort(sorted.begin(), sorted.end());
    double S[3], Ul[9], VTl[9];
    ASSERT_EQ(dgesvd_driver(3, 3, F, Ul, S, VTl), 1);
    EXPECT_NEAR(sorted[2], S[0], 1e-3);
    EXPECT_NEAR(sorted[1], S[1], 1e-3);
    EXPECT_NEAR(sorted[0], 0.0, 1e-3);
}

namespace
{

// Samples of a curve, where x[i] and y[i] belong together; the residual callback reaches them
// through its user pointer.
struct LineData {
    std::vector<double> x, y;
};

// Residuals of the model p[0] * exp(p[1] * x), one per sample. Both vectors must hold at least m
// values, as the loop trusts m and not their sizes.
int lineResiduals(void* user, int m, int, const double* p, double* fvec, int)
{
    const LineData* d = static_cast<const LineData*>(user);
    for (int i = 0; i < m; i++)
        fvec[i] = d->y[i] - (p[0] * std::exp(p[1] * d->x[i]));
    return 0;
}

} // namespace

TEST(SfmMatrix, LevenbergMarquardtDriversFitAndRefuse)
{
    LineData d;
    for (int i = 0; i < 20; i++) {
        // Twenty noise-free samples on x from 0 to 1.9, so the best fit has zero residual and the
        // parameters can be demanded to 1e-8.
        d.x.push_back(0.1 * i);
        d.y.push_back(2.5 * std::exp(-0.7 * 0.1 * i));
    }
    // The start is the constant curve y = 1. A starting p[0] of zero would make the residuals
    // blind to p[1].
    double p1[2] = {1.0, 0.0}, p2[2] = {1.0, 0.0};
    lmdif1_driver(lineResiduals, &d, 20, 2, p1, 1e-12);
    CaptureStdout();
    lmdif_full_driver(lineResiduals, &d, 20, 2, p2, 1e-12);
    GetCapturedStdout();
    EXPECT_NEAR(p1[0], 2.5, 1e-8);
    EXPECT_NEAR(p1[1], -0.7, 1e-8);
    EXPECT_NEAR(p2[0], 2.5, 1e-8);
    EXPECT_NEAR(p2[1], -0.7, 1e-8);

    double p3[2] = {1.0, 0.0};
    CaptureStdout();
    // One residual can't fix two parameters. The call must return -1 and leave the start values as
    // they were.
    EXPECT_EQ(lmdif1_driver(lineResiduals, &d, 1, 2, p3, 1e-12), -1);
    EXPECT_EQ(GetCapturedStdout(), "Error: lmdif called with n > m\n");
    EXPECT_EQ(p3[0], 1.0);
    EXPECT_EQ(p3[1], 0.0);
}

TEST(SfmRandomGenerator, SeededDrawsRepeatAndCoverTheRange)
{
    SfmRandom a(7), b(7), c(8);
    bool differs = false;
    for (int i = 0; i < 100; i++) {
        const int x = a.uniformIndex(1000);
        EXPECT_EQ(x, b.uniformIndex(1000));
        // Single draws from different seeds may coincide, so one difference in the run is enough.
        // Once it is found, the short circuit stops drawing from c.
        differs = differs || (x != c.uniformIndex(1000));
    }
    EXPECT_TRUE(differs);

    SfmRandom g;
    std::vector<int> counts(7, 0);
    for (int i = 0; i < 70000; i++) {
        const int k = g.uniformIndex(7);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 7);
        counts[k]++;
    }
    for (int c7 : counts)
        EXPECT_NEAR(c7, 10000, 500);
    EXPECT_EQ(g.uniformIndex(1), 0);
    // A bound of zero has no valid index, and the result is 0, the same as for a bound of one.
    // Callers must check for an empty range themselves.
    EXPECT_EQ(g.uniformIndex(0), 0);

    // The reference matters: a copy would be reset and drawn from without touching the shared
    // engine.
    SfmRandom& e = SfmRandom::engine();
    e.reset();
    const std::uint64_t first = e.next();
    e.reset();
    EXPECT_EQ(first, e.next());
}

TEST(SfmRandomGenerator, PairSeedsAndScopedEngines)
{
    // Every pair, direction and step gets its own stream; the same inputs the same one.
    std::set<std::uint64_t> seeds;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int step = 1; step <= 2; ++step)
                seeds.insert(SfmRandom::pairSeed(SfmRandom::kDefaultSeed, i, j, step));
    // 6 * 6 * 2 = 72 combinations, with i equal to j and both directions included, so a single
    // collision would shrink the set.
    EXPECT_EQ(seeds.size(), 72u);
    EXPECT_EQ(SfmRandom::pairSeed(5, 1, 2, 1), SfmRandom::pairSeed(5, 1, 2, 1));
    EXPECT_NE(SfmRandom::pairSeed(5, 1, 2, 1), SfmRandom::pairSeed(6, 1, 2, 1));

    // A scoped engine takes the thread's draws for its scope, nests, and leaves
    // the thread's own generator exactly where it was.
    SfmRandom& own = SfmRandom::engine();
    own.seed(11);
    EXPECT_EQ(own.seedValue(), 11u);
    SfmRandom reference(11);
    SfmRandom outer(3), inner(4);
    {
        // The guard needs a name. An unnamed temporary would be destroyed at the semicolon and the
        // override would end before the block's work began.
        const SfmRandom::ScopedEngine useOuter(outer);
        EXPECT_EQ(&SfmRandom::engine(), &outer);
        {
            const SfmRandom::ScopedEngine useInner(inner);
            EXPECT_EQ(&SfmRandom::engine(), &inner);
            SfmRandom::engine().next();
        }
        EXPECT_EQ(&SfmRandom::engine(), &outer);
    }
    EXPECT_EQ(&SfmRandom::engine(), &own);
    // The draw made in the inner scope must not have reached this generator; otherwise it would be
    // one step ahead of the reference.
    EXPECT_EQ(SfmRandom::engine().next(), reference.next());
    own.reset();
}
