// Plane fitting, 2D similarity, order statistics, the permutation sort and
// rounding.

#include "calibration_module_bundler/src/fitting.h"
#include "calibration_module_bundler/src/orderstatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(SfmOrderStatistics, KthElementAndMedian)
{
    const double values[4] = {4, 1, 3, 2};
    // An even count gives the upper of the two middle values, not their mean: sorted 1, 2, 3, 4
    // yields 3, not 2.5.
    EXPECT_EQ(median_of_copy(4, values), 3.0);
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{4, 1, 3, 2}));

    double v[3] = {1, 2, 3};
    CaptureStdout();
    // Ranks start at 0, so k = 3 is already out of range for three values; the call reports this
    // on stdout and returns 0.
    EXPECT_EQ(kth_element(3, 3, v), 0.0);
    EXPECT_EQ(GetCapturedStdout(), "[kth_element] Error: k should be < n\n");

    // Against a full sort, with many repeated values.
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> u(0, 20);
    for (int n : {1, 2, 7, 50, 301}) {
        std::vector<double> data(n);
        // There are just 21 possible values, so the sizes 50 and 301 must contain ties. Multiples
        // of 0.5 are exact in a double, which allows exact comparison.
        for (double& x : data)
            x = u(gen) * 0.5;
        std::vector<double> sorted = data;
        std::sort(sorted.begin(), sorted.end());
        // Small arrays are checked at all ranks, larger ones at steps of n / 9: for n = 50 the
        // ranks are 0, 5, 10 up to 45.
        for (int k = 0; k < n; k += std::max(1, n / 9)) {
            EXPECT_EQ(kth_element_of_copy(n, k, data.data()), sorted[k]) << "n " << n << " k " << k;
            // kth_element gets a writable array, so a fresh copy per rank keeps one call from
            // affecting the next.
            std::vector<double> work = data;
            EXPECT_EQ(kth_element(n, k, work.data()), sorted[k]);
        }
    }
}

TEST(SfmOrderStatistics, PartitionPlacesThePivot)
{
    double v[7] = {5, 9, 1, 7, 3, 8, 2}; // middle value 7
    // The returned index is where the pivot ends up. Four values (5, 1, 3, 2) are below 7, so the
    // checks below can pass only with p = 4.
    const int p = kth_element_partition(7, v);
    EXPECT_EQ(v[p], 7.0);
    for (int i = 0; i < p; i++)
        EXPECT_LT(v[i], 7.0);
    for (int i = p + 1; i < 7; i++)
        EXPECT_GE(v[i], 7.0);
}

TEST(SfmOrderStatistics, PermutationSortInBothOrders)
{
    double v[3] = {0.5, 2.0, 1.0};
    int perm[3];
    // The direction is set by a separate call rather than passed to the sort, so it has to be
    // chosen before sorting.
    qsort_set_descending();
    qsort_perm(3, v, perm);
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{2.0, 1.0, 0.5}));
    // perm[i] is the original index of the value now at i: 2.0 came from index 1, 1.0 from index 2
    // and 0.5 from index 0.
    EXPECT_EQ(std::vector<int>(perm, perm + 3), (std::vector<int>{1, 2, 0}));

    double w[3] = {0.5, 2.0, 1.0};
    qsort_set_ascending();
    qsort_perm(3, w, perm);
    EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{0.5, 1.0, 2.0}));
    EXPECT_EQ(std::vector<int>(perm, perm + 3), (std::vector<int>{0, 2, 1}));

    std::mt19937 gen(5);
    std::uniform_int_distribution<int> u(0, 30);
    for (int order = 0; order < 2; order++) {
        order == 0 ? qsort_set_ascending() : qsort_set_descending();
        for (int n : {2, 3, 10, 100, 1000}) {
            std::vector<double> data(n), original;
            for (double& x : data)
                x = u(gen);
            original = data;
            std::vector<int> p(n);
            qsort_perm(n, data.data(), p.data());
            std::vector<double> expected = original;
            if (order == 0)
                std::sort(expected.begin(), expected.end());
            else
                std::sort(expected.rbegin(), expected.rend());
            EXPECT_EQ(data, expected);
            std::vector<int> seen(n, 0);
            for (int i = 0; i < n; i++) {
                // With 31 possible values the larger arrays hold ties, so no single permutation is
                // the right one. Instead, perm must lead back to an equal original value and use
                // each index exactly once.
                EXPECT_EQ(original[p[i]], data[i]);
                seen[p[i]]++;
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
        }
    }
}

TEST(SfmOrderStatistics, NotANumberSortsLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int order = 0; order < 2; order++) {
        order == 0 ? qsort_set_ascending() : qsort_set_descending();
        double v[7] = {3, nan, 1, 5, nan, 2, 4};
        int perm[7];
        CaptureStdout();
        qsort_perm(7, v, perm);
        // Sorting values that include NaN must not print a message.
        EXPECT_EQ(GetCapturedStdout(), "");
        const std::vector<double> numbers(v, v + 5);
        EXPECT_EQ(numbers, order == 0 ? (std::vector<double>{1, 2, 3, 4, 5}) : (std::vector<double>{5, 4, 3, 2, 1}));
        EXPECT_TRUE(std::isnan(v[5]));
        EXPECT_TRUE(std::isnan(v[6]));
        // In both directions the two NaNs keep their original order, index 1 before index 4.
        EXPECT_EQ(perm[5], 1);
        EXPECT_EQ(perm[6], 4);
    }
}

TEST(SfmOrderStatistics, RoundHalvesAwayFromZero)
{
    // Both signs of 2.5 are covered because rounding half to even would give 2 and -2 here.
    const std::vector<std::pair<double, int>> cases = {{2.5, 3}, {-2.5, -3}, {-0.4, 0}, {0.49, 0},
                                                       {1.5, 2}, {-1.6, -2}, {7.0, 7},  {0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(round_int(c.first), c.second) << c.first;
}

TEST(SfmOrderStatistics, ResponseComparison)
{
    struct Detected {
        float response;
    };
    std::vector<Detected> keys = {{0.5f}, {2.0f}, {1.0f}, {2.0f}};
    std::stable_sort(keys.begin(), keys.end(), keypoint_response_greater<Detected>);
    EXPECT_EQ(keys[0].response, 2.0f);
    EXPECT_EQ(keys[3].response, 0.5f);
    // Equal responses must compare false, since std::stable_sort needs a strict ordering.
    EXPECT_FALSE(keypoint_response_greater(Detected{1.0f}, Detected{1.0f}));
}

TEST(SfmFitting, OrthogonalPlane)
{
    const v3_t pts[4] = {v3_new(0, 0, 1), v3_new(1, 0, 1), v3_new(0, 2, 1), v3_new(-3, 1, 1)};
    double plane[4];
    // The result is the residual of the fit, zero for coplanar points. The plane is stored as (a,
    // b, c, d) with ax + by + cz + d = 0, so z = 1 becomes (0, 0, 1, -1).
    EXPECT_NEAR(fit_plane_orthogonal(4, pts, plane), 0.0, 1e-20);
    EXPECT_NEAR(plane[0], 0.0, 1e-12);
    EXPECT_NEAR(plane[1], 0.0, 1e-12);
    EXPECT_NEAR(plane[2], 1.0, 1e-12);
    EXPECT_NEAR(plane[3], -1.0, 1e-12);

    // Below the origin the normal flips so that d stays <= 0.
    const v3_t below[3] = {v3_new(0, 0, -2), v3_new(1, 0, -2), v3_new(0, 1, -2)};
    fit_plane_orthogonal(3, below, plane);
    // For z = -2 the normal (0, 0, 1) would need d = 2; negating all four gives (0, 0, -1, -2),
    // the same plane.
    EXPECT_NEAR(plane[2], -1.0, 1e-12);
    EXPECT_NEAR(plane[3], -2.0, 1e-12);
}

TEST(SfmFitting, RansacPlaneIgnoresOutliers)
{
    const v3_t two[2] = {v3_new(0, 0, 0), v3_new(1, 1, 1)};
    // An unlikely start value shows that the early error return leaves the count untouched.
    int count = -5;
    double plane[4];
    CaptureStdout();
    EXPECT_EQ(fit_3D_plane_ortreg_ransac(2, two, 100, 0.1, &count, plane), -1.0);
    EXPECT_EQ(GetCapturedStdout(), "[fit_3D_plane_ortreg_ransac] Error: num_pts < min_sample_size\n");
    EXPECT_EQ(count, -5);

    // Tilted plane n . x = 2 with n = (1, 2, 2) / 3, noise 0.005, 30 outliers.
    std::mt19937 gen(11);
    // The standard fixes the output of mt19937 but not that of the distributions, so the points
    // can differ between standard libraries and the checks below use ranges.
    std::uniform_real_distribution<double> u(-5, 5);
    std::normal_distribution<double> noise(0.0, 0.005);
    const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    std::vector<v3_t> pts;
    for (int i = 0; i < 100; i++) {
        const double a = u(gen), b = u(gen);
        // Two in-plane directions: (2, -1, 0)/sqrt5 and n x that.
        const double e1[3] = {2 / std::sqrt(5.0), -1 / std::sqrt(5.0), 0};
        double e2[3];
        vector_cross_product(n, e1, e2);
        v3_t p;
        for (int k = 0; k < 3; k++)
            p.p[k] = 2.0 * n[k] + a * e1[k] + b * e2[k] + noise(gen) * n[k];
        pts.push_back(p);
    }
    // Outliers: plane points pushed 0.5 to 5 off the plane.
    std::uniform_real_distribution<double> off(0.5, 5.0);
    for (int i = 0; i < 30; i++) {
        v3_t p = pts[i];
        // Alternating signs put outliers on both sides. The smallest push, 0.5, is ten times the
        // inlier threshold of 0.05, so noise cannot bring one back to the true plane.
        const double o = (i % 2 ? 1.0 : -1.0) * off(gen);
        for (int k = 0; k < 3; k++)
            p.p[k] += o * n[k];
        pts.push_back(p);
    }
    const double mean = fit_3D_plane_ortreg_ransac(static_cast<int>(pts.size()), pts.data(), 200, 0.05, &count, plane);
    // The threshold is ten standard deviations of the noise, so the 100 plane points should all
    // count; the margin of two allows for a slightly tilted estimate.
    EXPECT_GE(count, 98);
    EXPECT_LE(count, 100);
    EXPECT_LT(mean, 0.02);
    const double dot = plane[0] * n[0] + plane[1] * n[1] + plane[2] * n[2];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-4);
    EXPECT_LE(plane[3], 0.0);
    EXPECT_NEAR(std::fabs(plane[3]), 2.0, 0.01);

    // No iteration: no inliers, a zero plane and a message.
    CaptureStdout();
    // Unlike the call with too few points, which returns -1 and keeps the count, this one returns
    // 0 and sets the count to zero.
    EXPECT_EQ(fit_3D_plane_ortreg_ransac(static_cast<int>(pts.size()), pts.data(), 0, 0.05, &count, plane), 0.0);
    EXPECT_EQ(GetCapturedStdout(), "[fit_3D_plane_ortreg_ransac] Error: couldn't find enough inliers!\n");
    EXPECT_EQ(count, 0);
}

TEST(SfmFitting, SimilarityOfRotatedScaledShiftedCopy)
{
    std::vector<v3_t> b = {v3_new(0, 0, 1), v3_new(1, 0, 1), v3_new(0, 2, 1), v3_new(-1, 3, 1), v3_new(4, -2, 1)};
    std::vector<v3_t> a;
    for (const v3_t& p : b) // rotate by 90 degrees, scale by 2, shift by (5, -3)
        a.push_back(v3_new(-2.0 * p.p[1] + 5.0, 2.0 * p.p[0] - 3.0, 1.0));
    double R[9], T[9], M[9], s = 0;
    const double rms = fit_similarity_2d(static_cast<int>(a.size()), a.data(), b.data(), R, T, M, &s, nullptr);
    EXPECT_NEAR(rms, 0.0, 1e-12);
    EXPECT_NEAR(s, 2.0, 1e-12);
    // R holds the rotation without the scale, row by row, so a quarter turn gives 0, -1, 1, 0 in
    // its upper left block.
    EXPECT_NEAR(R[0], 0.0, 1e-12);
    EXPECT_NEAR(R[1], -1.0, 1e-12);
    EXPECT_NEAR(R[3], 1.0, 1e-12);
    EXPECT_NEAR(R[4], 0.0, 1e-12);
    for (std::size_t i = 0; i < a.size(); i++) {
        double m[3];
        // M combines rotation, scale and shift and maps b onto a, the second point set onto the
        // first.
        matrix_product_3x3_vec(M, b[i].p, m);
        EXPECT_NEAR(m[0], a[i].p[0], 1e-10);
        EXPECT_NEAR(m[1], a[i].p[1], 1e-10);
    }

    // Weights only move the centroids; an exact copy still fits exactly.
    const double w[5] = {1, 2, 3, 4, 5};
    EXPECT_NEAR(fit_similarity_2d(5, a.data(), b.data(), R, T, M, &s, w), 0.0, 1e-12);
}
