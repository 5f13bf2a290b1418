#include "calibration_module_bundler/sba/sbacholesky.h"
#include "calibration_module_bundler/sba/sbadensecholesky.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "common_libs/util/taskpool.h"

#include "sbatestscenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info, std::size_t uplo_len);
}

namespace
{

using Matrix = std::vector<double>; // n x n, row-major

// M M^T + n I from a seeded M with entries in [-1, 1), its rows and columns
// then scaled by 10^(grade * i / n): a graded diagonal like the reduced
// camera system's (focal lengths beside rotations) when grade > 0.
Matrix spdMatrix(int n, std::uint64_t seed, double grade)
{
    SfmRandom random(seed);
    std::vector<double> m(static_cast<std::size_t>(n) * n);
    for (double& v : m)
        v = 2.0 * random.uniformReal() - 1.0;
    Matrix a(m.size());
    std::vector<double> scale(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        scale[static_cast<std::size_t>(i)] = std::pow(10.0, grade * i / n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k)
                v += m[static_cast<std::size_t>(i) * n + k] * m[static_cast<std::size_t>(j) * n + k];
            a[static_cast<std::size_t>(i) * n + j] =
                v * scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
        }
    return a;
}

std::vector<double> randomVector(int n, std::uint64_t seed)
{
    SfmRandom random(seed);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double& v : b)
        v = 2.0 * random.uniformReal() - 1.0;
    return b;
}

// Reference LAPACK: its column-major upper triangle is the row-major lower
// one, so the factor lands where sbaCholeskyFactor writes it.
int lapackFactor(Matrix& a, int n)
{
    int info = 0;
    dpotrf_("U", &n, a.data(), &n, &info, 1);
    return info;
}

} // namespace

// The blocked factor and solve against reference LAPACK's, on orders around
// the block size and past the order where the steps go to the pool, plain and
// graded over eight decades: each row of the factor within 1e-11 of the row's
// largest entry, the solution within 1e-9 relative, the upper triangle kept.
TEST(SbaDenseCholesky, FactorAndSolveAgreeWithReferenceLapack)
{
    for (const double grade : {0.0, 8.0}) {
        for (const int n : {1, 2, 5, 63, 64, 65, 130, 200, 333}) {
            const Matrix input = spdMatrix(n, 17 + static_cast<std::uint64_t>(n), grade);
            Matrix ours = input;
            Matrix reference = input;
            ASSERT_EQ(sbaCholeskyFactor(ours.data(), n), 0) << n;
            ASSERT_EQ(lapackFactor(reference, n), 0) << n;
            for (int i = 0; i < n; ++i) {
                double largest = 0.0, difference = 0.0;
                for (int j = 0; j <= i; ++j) {
                    const std::size_t at = static_cast<std::size_t>(i) * n + j;
                    largest = std::max(largest, std::fabs(reference[at]));
                    difference = std::max(difference, std::fabs(ours[at] - reference[at]));
                }
                ASSERT_LE(difference, 1e-11 * largest) << "order " << n << ", grade " << grade << ", row " << i;
                for (int j = i + 1; j < n; ++j)
                    ASSERT_EQ(ours[static_cast<std::size_t>(i) * n + j], input[static_cast<std::size_t>(i) * n + j]);
            }

            const std::vector<double> b = randomVector(n, 5);
            std::vector<double> x = b;
            sbaCholeskySolve(ours.data(), x.data(), n);
            std::vector<double> xr = b;
            const int one = 1;
            int info = 0;
            dpotrs_("U", &n, &one, reference.data(), &n, xr.data(), &n, &info, 1);
            ASSERT_EQ(info, 0);
            double largest = 0.0, difference = 0.0;
            for (int i = 0; i < n; ++i) {
                largest = std::max(largest, std::fabs(xr[static_cast<std::size_t>(i)]));
                difference =
                    std::max(difference, std::fabs(x[static_cast<std::size_t>(i)] - xr[static_cast<std::size_t>(i)]));
            }
            EXPECT_LE(difference, 1e-9 * largest) << "order " << n << ", grade " << grade;

            // The solver entry point, copying and in place, gives the same.
            Matrix a = input;
            std::vector<double> rhs = b, viaCopy(static_cast<std::size_t>(n));
            ASSERT_EQ(sba_Axb_Chol(a.data(), rhs.data(), viaCopy.data(), n, 0), 1);
            EXPECT_TRUE(sbatest::sameBits(a, input));
            EXPECT_TRUE(sbatest::sameBits(viaCopy, x));
            ASSERT_EQ(sba_Axb_Chol(a.data(), rhs.data(), rhs.data(), n, 1), 1);
            EXPECT_TRUE(sbatest::sameBits(rhs, x));
        }
    }
    EXPECT_EQ(sba_Axb_Chol(nullptr, nullptr, nullptr, 0, 0), 1);
}

// A matrix that is not positive definite stops at the same leading minor as
// LAPACK's, in the first block, on a block's first and last row, in the last
// block, and for a pivot that is not a number.
TEST(SbaDenseCholesky, ReportsTheFirstMinorThatIsNotPositiveDefinite)
{
    constexpr int n = 260;
    const Matrix spd = spdMatrix(n, 3, 0.0);
    struct Case {
        int row;
        double value;
    };
    const Case cases[] = {{0, -1.0},
                          {9, 0.0},
                          {63, -1e6},
                          {64, -1e6},
                          {200, -5.0},
                          {259, -1e6},
                          {70, std::numeric_limits<double>::quiet_NaN()}};
    for (const Case& c : cases) {
        Matrix a = spd;
        a[static_cast<std::size_t>(c.row) * n + c.row] = c.value;
        Matrix reference = a;
        const int expected = lapackFactor(reference, n);
        EXPECT_EQ(expected, c.row + 1) << c.row; // the case is what it says
        EXPECT_EQ(sbaCholeskyFactor(a.data(), n), expected) << c.row;
    }
    Matrix a = spd;
    a[0] = -1.0;
    std::vector<double> b(n, 1.0), x(n);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sba_Axb_Chol(a.data(), b.data(), x.data(), n, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("leading minor of order 1 is not positive definite"),
              std::string::npos);
}

// The steps of a large factorisation run on the pool; its size must not show
// in a single bit of the factor or the solution.
TEST(SbaDenseCholesky, OneAndEightPoolThreadsGiveTheSameBits)
{
    constexpr int n = 700;
    const Matrix input = spdMatrix(n, 23, 6.0);
    const std::vector<double> b = randomVector(n, 9);
    auto solve = [&](int threads, Matrix& factor, std::vector<double>& x) {
        hv::util::TaskPool::setThreadCount(threads);
        factor = input;
        x = b;
        ASSERT_EQ(sba_Axb_Chol(factor.data(), x.data(), x.data(), n, 1), 1);
    };
    Matrix oneFactor, eightFactor;
    std::vector<double> oneX, eightX;
    solve(1, oneFactor, oneX);
    solve(8, eightFactor, eightX);
    hv::util::TaskPool::setThreadCount(0);
    EXPECT_TRUE(sbatest::sameBits(oneFactor, eightFactor));
    EXPECT_TRUE(sbatest::sameBits(oneX, eightX));
}
