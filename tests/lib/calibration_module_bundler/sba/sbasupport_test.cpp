/*
 * Checks the building blocks under the adjustments one by one: the sparse index of visible pairs,
 * the Cholesky routines, the residual sums and the Jacobian check with its forward differences.
 * The index has to be allocated, then filled from a mask, before anything can use it, and freed at
 * the end; rows are points and columns are cameras. The Cholesky routines return 1 on success, 0
 * for a matrix that is not positive definite and -1 for an illegal argument. The Jacobian tests
 * share a small two-parameter model defined in the middle, whose derivatives are known exactly.
 */
#include "calibration_module_bundler/sba/sbacholesky.h"
#include "calibration_module_bundler/sba/sbacrsm.h"
#include "calibration_module_bundler/sba/sbaoptions.h"
#include "calibration_module_bundler/sba/sbasupport.h"

#include "sbatestscenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace sbatest;

TEST(SbaCrsm, IndexOfAVisibilityMask)
{
    // Read row by row this is {1, 0, 1} and {0, 1, 1}. The number of ones, 4, is given to the
    // allocation before the mask is seen.
    const char mask[] = {1, 0, 1, 0, 1, 1};
    SbaCrsm index;
    ASSERT_EQ(sba_crsm_alloc(&index, 2, 3, 4), 0);
    sba_crsm_fill(&index, mask);
    EXPECT_EQ(std::vector<int>(index.val, index.val + 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(std::vector<int>(index.colidx, index.colidx + 4), (std::vector<int>{0, 2, 1, 2}));
    EXPECT_EQ(std::vector<int>(index.rowptr, index.rowptr + 3), (std::vector<int>{0, 2, 4}));

    int positions[4], others[4];
    // Column 2 is set in both rows, at positions 1 and 3. The call returns how many elements it
    // found and fills two parallel lists: their positions, and the row of each. The row query
    // below works the same way but lists columns.
    ASSERT_EQ(sba_crsm_col_elements(&index, 2, positions, others), 2);
    EXPECT_EQ(positions[0], 1);
    EXPECT_EQ(positions[1], 3);
    EXPECT_EQ(others[0], 0);
    EXPECT_EQ(others[1], 1);
    ASSERT_EQ(sba_crsm_row_elements(&index, 1, positions, others), 2);
    EXPECT_EQ(positions[0], 2);
    EXPECT_EQ(others[0], 1);
    EXPECT_EQ(others[1], 2);

    // The arguments are the row, the wanted column, then a column known to be in that row and its
    // position. The search starts from that known element and must work in both directions: in row
    // 1, column 2 sits at 3, and column 1 is found before it at 2.
    EXPECT_EQ(sba_crsm_find_near(&index, 0, 0, 0, 0), 0);  // j = jp
    EXPECT_EQ(sba_crsm_find_near(&index, 0, 2, 0, 0), 1);  // after jp
    EXPECT_EQ(sba_crsm_find_near(&index, 1, 1, 2, 3), 2);  // before jp
    EXPECT_EQ(sba_crsm_find_near(&index, 0, 1, 0, 0), -1); // absent from the row
    EXPECT_EQ(sba_crsm_find_near(&index, 1, 0, 2, 3), -1);

    sba_crsm_free(&index);
    EXPECT_EQ(index.nr, -1);
    EXPECT_EQ(index.nnz, -1);
    EXPECT_EQ(index.val, nullptr);
}

TEST(SbaCholesky, SolvesAndRefusesMatricesThatAreNotPositiveDefinite)
{
    double A[9] = {4, 2, 0, 2, 5, 1, 0, 1, 3};
    double b[3] = {2, 1, 4};
    const std::vector<double> A0(A, A + 9), b0(b, b + 3);
    double x[3];
    // The last argument says whether the routine may work in the caller's arrays. With 0 both
    // inputs must survive, which is checked against the copies; with 1, further down, b can double
    // as the output.
    ASSERT_EQ(sba_Axb_Chol(A, b, x, 3, 0), 1);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(A0[r * 3] * x[0] + A0[r * 3 + 1] * x[1] + A0[r * 3 + 2] * x[2], b0[r], 1e-12);
    EXPECT_EQ(std::vector<double>(A, A + 9), A0); // copied, not overwritten
    EXPECT_EQ(std::vector<double>(b, b + 3), b0);

    // In place: the solution comes back in b as well.
    ASSERT_EQ(sba_Axb_Chol(A, b, b, 3, 1), 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(b[k], x[k], 1e-12);

    // The top left element is 0, so the factorisation fails at its first pivot.
    double Z[4] = {0, 1, 1, 2};
    double zb[2] = {1, 1};
    double zx[2] = {7, 7};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sba_Axb_Chol(Z, zb, zx, 2, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the leading minor of order 1 is not positive definite"),
              std::string::npos);
    EXPECT_EQ(std::vector<double>(Z, Z + 4), (std::vector<double>{0, 1, 1, 2}));
    EXPECT_EQ(std::vector<double>(zb, zb + 2), (std::vector<double>{1, 1}));
    // An empty system counts as solved, and its null pointers are accepted.
    EXPECT_EQ(sba_Axb_Chol(nullptr, nullptr, nullptr, 0, 0), 1);
}

// An argument LAPACK would refuse is reported to the caller, which ends its
// run with an error, instead of ending the process.
TEST(SbaCholesky, IllegalArgumentsAreReturnedAsErrors)
{
    double A[4] = {1, 0, 0, 1};
    double b[2] = {1, 1};
    testing::internal::CaptureStderr();
    // A negative order is reported as -1, which keeps a caller's mistake apart from the 0 of a
    // matrix that cannot be factored.
    EXPECT_EQ(sba_Axb_Chol(A, b, b, -1, 1), -1);
    EXPECT_EQ(sba_symat_invert_Chol(A, -3), -1);
    EXPECT_EQ(sba_mat_cholinv(A, b, -2), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("illegal value for argument 2 of dpotf2/dpotrf in sba_Axb_Chol()"), std::string::npos);
    EXPECT_NE(err.find("illegal value for argument 2 of dpotrf in sba_symat_invert_Chol()"), std::string::npos);
    EXPECT_NE(err.find("argument 2 of dpotf2 illegal in sba_mat_cholinv()"), std::string::npos);
}

TEST(SbaCholesky, InverseInTheLowerTriangle)
{
    // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {3/8, -2/8, -2/8, 4/8}. Only the
    // lower triangle receives it; code that needs the full matrix has to mirror it.
    double A[4] = {4, 2, 2, 3};
    ASSERT_EQ(sba_symat_invert_Chol(A, 2), 1);
    EXPECT_DOUBLE_EQ(A[0], 0.375);
    EXPECT_DOUBLE_EQ(A[2], -0.25);
    EXPECT_DOUBLE_EQ(A[3], 0.5);
    EXPECT_EQ(A[1], 2.0); // the strict upper triangle keeps its input

    // The second row is twice the first, so the determinant is 0 and there is no inverse.
    double singular[4] = {1, 2, 2, 4};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sba_symat_invert_Chol(singular, 2), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sba_symat_invert_Chol(nullptr, 0), 1);
}

TEST(SbaCholesky, WeightingFactorOfACovariance)
{
    const double cov[9] = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
    double F[9];
    // The factor is what turns a plain residual e into a weighted one: the squared length of F e
    // equals e^T cov^-1 e.
    ASSERT_EQ(sba_mat_cholinv(cov, F, 3), 1);
    // Upper triangular with F^T F = cov^-1, i.e. F^T F cov = I.
    EXPECT_EQ(F[3], 0.0);
    EXPECT_EQ(F[6], 0.0);
    EXPECT_EQ(F[7], 0.0);
    double FtF[9] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                FtF[r * 3 + c] += F[k * 3 + r] * F[k * 3 + c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += FtF[r * 3 + k] * cov[k * 3 + c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
        }

    // The first minor is 1 but the determinant is 1 - 4 = -3, so this fails at the second pivot
    // rather than the first.
    const double indefinite[4] = {1, 2, 2, 1};
    double G[4];
    testing::internal::CaptureStderr();
    EXPECT_EQ(sba_mat_cholinv(indefinite, G, 2), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sba_mat_cholinv(nullptr, G, 2), 1);
}

TEST(SbaResiduals, PlainAndWeightedSquaredResiduals)
{
    const double x[4] = {1, 2, 3, 4};
    const double y[4] = {0, 0, 1, 1};
    double e[4];
    EXPECT_DOUBLE_EQ(sba_residual_sq(e, x, y, 4), 1 + 4 + 4 + 9);
    EXPECT_EQ(e[3], 3.0);
    // Factors: [[2, 1], [0, 1]] for the first observation, the identity for the second.
    const double F[8] = {2, 1, 0, 1, 1, 0, 0, 1};
    // The residual of the first observation is (1, 2) and becomes (2 * 1 + 1 * 2, 2) = (4, 2); the
    // second stays (2, 3). The squares add up to 33, and e is left holding the weighted residuals,
    // not the plain ones.
    EXPECT_DOUBLE_EQ(sba_weighted_residual_sq(e, x, y, F, 2, 2), 16 + 4 + 4 + 9);
    EXPECT_EQ(e[0], 4.0);
    EXPECT_EQ(e[1], 2.0);
}

// The residual-change measure compares magnitudes: a component that is large
// and negative in both vectors takes part like a positive one.
TEST(SbaResiduals, ResidualChangeOverComponentsAboveTheThreshold)
{
    struct Case {
        const char* name;
        std::vector<double> current, trial;
        double expected;
    };
    // The expected values are the change divided by the current magnitude: 5 to 2.5 gives 0.5, and
    // 0.01 to 0.5 gives 0.49 / 0.01 = 49. A component counts as soon as either magnitude exceeds
    // 0.04; the fourth case stays below it in both vectors, where dividing by tiny values would
    // report large changes.
    const std::vector<Case> cases = {
        {"negative in both vectors", {-5.0, 1.0}, {-2.5, 1.0}, 0.5},
        {"positive in both vectors", {5.0, 1.0}, {2.5, 1.0}, 0.5},
        {"unchanged negative component", {-5.0, 1.0}, {-5.0, 0.99}, 0.01},
        {"small in both vectors is left out", {0.01, -0.02, 2.0}, {0.03, 0.01, 2.0}, 0.0},
        {"small before, large after", {0.01, 2.0}, {0.5, 2.0}, 49.0},
        {"large before, small after", {-0.5, 2.0}, {-0.01, 2.0}, 0.98},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sba_residual_change(c.current.data(), c.trial.data(), static_cast<long>(c.current.size()), 0.04),
                    c.expected, 1e-12)
            << c.name;
}

namespace
{

struct JacobianCheckData {
    LinearScene scene;
    int wrongColumn = -1; // camera parameter whose derivative is misreported
};

// Fills hx by element position, two values per visible pair. The parameters are the two-value
// camera blocks followed by the point blocks, which therefore start at 2 * m.
void projectScaled(double* p, SbaCrsm* index, int*, int*, double* hx, void* adata)
{
    // y_ij = (a_j0 * b_i0 + a_j1, a_j1 * b_i1): a model with non-trivial derivatives.
    const int m = index->nc;
    (void)adata;
    for (int i = 0; i < index->nr; ++i)
        for (int el = index->rowptr[i]; el < index->rowptr[i + 1]; ++el) {
            const double* a = p + 2 * index->colidx[el];
            const double* b = p + 2 * m + 2 * i;
            hx[2 * el] = a[0] * b[0] + a[1];
            hx[2 * el + 1] = a[1] * b[1];
        }
}

void jacobianScaled(double* p, SbaCrsm* index, int*, int*, double* jac, void* adata)
{
    const JacobianCheckData* d = static_cast<const JacobianCheckData*>(adata);
    const int m = index->nc;
    for (int i = 0; i < index->nr; ++i)
        for (int el = index->rowptr[i]; el < index->rowptr[i + 1]; ++el) {
            const double* a = p + 2 * index->colidx[el];
            const double* b = p + 2 * m + 2 * i;
            // A pair owns eight values: the 2 x 2 derivative by the camera, row by row, then the
            // one by the point.
            double* A = jac + 8 * el;
            double* B = A + 4;
            A[0] = b[0];
            A[1] = 1.0;
            A[2] = 0.0;
            A[3] = b[1];
            B[0] = a[0];
            B[1] = 0.0;
            B[2] = 0.0;
            B[3] = a[1];
            // The index falls in the first row of A, so only the first component's derivative is
            // spoilt, once per measurement.
            if (d->wrongColumn >= 0)
                A[d->wrongColumn] *= 1.5;
        }
}

} // namespace

TEST(SbaJacobianCheck, FlagsAWrongJacobianOnly)
{
    const char mask[] = {1, 1, 1, 1, 1, 0};
    SbaCrsm index;
    ASSERT_EQ(sba_crsm_alloc(&index, 3, 2, 5), 0);
    sba_crsm_fill(&index, mask);
    std::vector<double> p = {1.5, 0.5, 2.0, 0.7, 0.3, 1.2, 0.4, 0.8, 1.1, 2.5};
    // One array serves as two work lists of four entries, enough for the three points or two
    // cameras an index query can return.
    int lists[8];
    JacobianCheckData data;

    testing::internal::CaptureStdout();
    EXPECT_EQ(sba_check_jacobian(projectScaled, jacobianScaled, p.data(), &index, lists, lists + 4, 0, 2, 2, 2, nullptr,
                                 &data),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // d y0 / d a0 misreported: one suspicious gradient per measurement.
    data.wrongColumn = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sba_check_jacobian(projectScaled, jacobianScaled, p.data(), &index, lists, lists + 4, 0, 2, 2, 2, nullptr,
                                 &data),
              5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SBA: gradient 0 (corresponding to element 0 of the projection of point 0 on camera 0) is "),
              std::string::npos);
    EXPECT_NE(out.find("SBA: found 5 suspicious gradients out of 10"), std::string::npos);

    // Measurements of fixed cameras are not checked.
    testing::internal::CaptureStdout();
    // With camera 0 fixed, only camera 1's views of points 0 and 1 remain, hence 2 instead of 5.
    EXPECT_EQ(sba_check_jacobian(projectScaled, jacobianScaled, p.data(), &index, lists, lists + 4, 1, 2, 2, 2, nullptr,
                                 &data),
              2);
    testing::internal::GetCapturedStdout();

    // A component whose value is zero cannot be checked and counts as wrong.
    data.wrongColumn = -1;
    p[1] = 0.0; // a_0[1] = 0: the second component of camera 0's projections vanishes
    testing::internal::CaptureStdout();
    // Camera 0 sees three points, and the second component a_1 * b_1 is zero for each, hence 3
    // even though the Jacobian is right again.
    EXPECT_EQ(sba_check_jacobian(projectScaled, jacobianScaled, p.data(), &index, lists, lists + 4, 0, 2, 2, 2, nullptr,
                                 &data),
              3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("element 1 of the projection of point 0 on camera 0) is wrong"), std::string::npos);
    sba_crsm_free(&index);
}

TEST(SbaJacobianCheck, ForwardDifferencesAgreeWithTheAnalyticJacobian)
{
    const char mask[] = {1, 1, 1, 1, 1, 0};
    SbaCrsm index;
    ASSERT_EQ(sba_crsm_alloc(&index, 3, 2, 5), 0);
    sba_crsm_fill(&index, mask);
    std::vector<double> p = {1.5, 0.5, 2.0, 0.7, 0.3, 1.2, 0.4, 0.8, 1.1, 2.5};
    // Five visible pairs give 10 projected values and, at eight derivatives each, 40 Jacobian
    // entries.
    std::vector<double> y(10), y1(10), delta(3), fd(40), exact(40);
    SbaFdjacContext ctx;
    ctx.project_all = projectScaled;
    ctx.sa = 2;
    ctx.sb = 2;
    ctx.sx = 2;
    ctx.y = y.data();
    ctx.y1 = y1.data();
    ctx.delta = delta.data();
    int lists[8];
    const std::vector<double> p0 = p;
    sba_fdjac_batched(p.data(), &index, lists, lists + 4, fd.data(), &ctx);
    // The parameters must come back exactly. A disturbed value has to be restored from a copy, as
    // subtracting the step again could leave a rounding error.
    EXPECT_EQ(p, p0);
    JacobianCheckData data;
    jacobianScaled(p.data(), &index, lists, lists + 4, exact.data(), &data);
    // The model is linear in each single parameter, so a forward difference has no truncation
    // error here and the tolerance only has to cover rounding.
    for (int k = 0; k < 40; ++k)
        EXPECT_NEAR(fd[k], exact[k], 1e-5) << k;
    sba_crsm_free(&index);
}
