// Minimal solvers against synthetic scenes with known cameras: projection
// matrix, triangulation, fundamental matrix, homography and five-point pose.

#include "calibration_module_bundler/src/5point.h"
#include "calibration_module_bundler/src/fmatrix.h"
#include "calibration_module_bundler/src/homography.h"
#include "calibration_module_bundler/src/keyindexpair.h"
#include "calibration_module_bundler/src/keypoint.h"
#include "calibration_module_bundler/src/projectionmatrix.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "twoviewscene.h"
#include "calibration_module_bundler/src/triangulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace sfmtest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

// P = diag(f, f, 1) [R | t] scaled to P(2,3) = 1.
void projectionMatrix(double f, const double* R, const double* t, double* P)
{
    // The focal length multiplies the first two rows only; the third row yields the depth and
    // stays unscaled.
    for (int r = 0; r < 3; r++) {
        const double s = (r < 2) ? f : 1.0;
        for (int c = 0; c < 3; c++)
            P[r * 4 + c] = s * R[r * 3 + c];
        P[r * 4 + 3] = s * t[r];
    }
    // Dividing by this entry, which is t[2], removes the free scale of a projection matrix, so
    // results can be compared entry by entry. It requires t[2] to be nonzero.
    const double last = P[11];
    for (int i = 0; i < 12; i++)
        P[i] /= last;
}

// One camera with its point pairs: points[i] belongs to projs[i]. The arrays have no initial
// values, and makeResectionScene has to fill them.
struct ResectionScene {
    double R[9], t[3], P[12];
    double f = 700.0;
    std::vector<v3_t> points;
    std::vector<v2_t> projs;
};

// The first `outliers` points get image positions unrelated to their 3D position; the others are
// projected, with Gaussian noise when noise is positive. Equal arguments give equal scenes.
ResectionScene makeResectionScene(int n, int outliers, double noise, unsigned seed)
{
    ResectionScene s;
    rotationAboutAxis(0.3, -0.5, 1.0, 0.4, s.R);
    const double centre[3] = {0.5, -1.0, 10.0};
    double Rc[3];
    matrix_product_3x3_vec(s.R, centre, Rc);
    // The world-to-camera translation is t = -R c for a camera centred at c.
    for (int k = 0; k < 3; k++)
        s.t[k] = -Rc[k];
    projectionMatrix(s.f, s.R, s.t, s.P);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-2, 2), pix(-300, 300);
    // A normal distribution needs a positive deviation, so 1 stands in when noise is zero. In that
    // case nothing is drawn from it.
    std::normal_distribution<double> nz(0.0, noise > 0 ? noise : 1.0);
    for (int i = 0; i < n; i++) {
        // Points fill a cube of half-width 2 around the origin, while the camera sits about ten
        // units away, so they keep clear of its centre.
        const v3_t X = v3_new(u(gen), u(gen), u(gen));
        v2_t p = projectPlain(s.f, s.R, s.t, X);
        if (i < outliers)
            p = v2_new(pix(gen), pix(gen));
        else if (noise > 0)
            p = v2_new(p.p[0] + nz(gen), p.p[1] + nz(gen));
        s.points.push_back(X);
        s.projs.push_back(p);
    }
    return s;
}

// The Frobenius distance relative to B, which must not be zero. It does not remove scale or sign,
// so both matrices must already be scaled to end in 1.
double matrixDistance12(const double* A, const double* B)
{
    double d = 0.0, n = 0.0;
    for (int i = 0; i < 12; i++) {
        d += (A[i] - B[i]) * (A[i] - B[i]);
        n += B[i] * B[i];
    }
    return std::sqrt(d / n);
}

// Keypoints store floats, so positions lose precision: near 300 px the rounding error can reach
// about 1.5e-5 px. Tests that go through keys can't demand the accuracy of those that pass
// doubles.
std::vector<Keypoint> keysFrom(const std::vector<v2_t>& pts)
{
    std::vector<Keypoint> keys;
    for (const v2_t& p : pts)
        keys.emplace_back(static_cast<float>(p.p[0]), static_cast<float>(p.p[1]));
    return keys;
}

// Match i joins key i to key i, so an inlier index can be used directly on the scene's arrays. n
// may be smaller than the number of keys, which then leaves the rest unmatched.
std::vector<KeyIndexPair> identityMatches(int n)
{
    std::vector<KeyIndexPair> m;
    for (int i = 0; i < n; i++)
        m.emplace_back(i, i);
    return m;
}

std::vector<v3_t> homogeneous(const std::vector<v2_t>& pts)
{
    std::vector<v3_t> out;
    for (const v2_t& p : pts)
        out.push_back(v3_new(p.p[0], p.p[1], 1.0));
    return out;
}

} // namespace

TEST(SfmProjectionMatrix, RansacOnExactPointsAndWithOutliers)
{
    // The samplers draw from a shared engine. Resetting it makes the outcome independent of the
    // tests that ran before.
    SfmRandom::engine().reset();
    ResectionScene five = makeResectionScene(5, 0, 0.0, 1);
    double P[12];
    CaptureStdout();
    // Each point gives two equations, and a projection matrix has eleven unknowns up to scale.
    // Five points give ten, six give twelve, hence the minimum of six.
    EXPECT_EQ(find_projection_3x4_ransac(5, five.points.data(), five.projs.data(), P, 100, 4.0), -1);
    EXPECT_EQ(GetCapturedStdout(), "[find_projection_3x4_ransac] Error: need at least 6 points!\n");

    ResectionScene six = makeResectionScene(6, 0, 0.0, 2);
    CaptureStdout();
    // The return value is the number of inliers. With six points every sample must use all of
    // them, so the exact matrix and a full count are expected.
    EXPECT_EQ(find_projection_3x4_ransac(6, six.points.data(), six.projs.data(), P, 50, 4.0), 6);
    GetCapturedStdout();
    EXPECT_LT(matrixDistance12(P, six.P), 1e-6);

    // 150 points, 40 of them with random image positions, 1 px noise.
    ResectionScene scene = makeResectionScene(150, 40, 1.0, 3);
    CaptureStdout();
    const int inliers = find_projection_3x4_ransac(150, scene.points.data(), scene.projs.data(), P, 4096, 4.0);
    const std::string log = GetCapturedStdout();
    EXPECT_GE(inliers, 106); // nearly all 110 true inliers (a few noisy ones exceed 4 px rarely)
    // The upper bound leaves room for two of the 40 random positions landing within reach of their
    // projections by chance.
    EXPECT_LE(inliers, 112);
    // The heading in the log shows that the optimisation step after the sampling really ran.
    EXPECT_NE(log.find("Best matrix (post-opt):"), std::string::npos);
    EXPECT_LT(matrixDistance12(P, scene.P), 5e-3);
}

TEST(SfmProjectionMatrix, PointsBehindTheCameraNeverCount)
{
    SfmRandom::engine().reset();
    ResectionScene scene = makeResectionScene(20, 0, 0.0, 4);
    // Mirror points through the camera centre: same image position, behind.
    const double centre[3] = {0.5, -1.0, 10.0};
    for (int i = 0; i < 12; i++) {
        // X is a copy, so growing the vector in the next line can't disturb it. The mirror image
        // is 2c - X: the origin, for instance, goes to (1, -2, 20).
        const v3_t X = scene.points[i];
        scene.points.push_back(v3_new(2 * centre[0] - X.p[0], 2 * centre[1] - X.p[1], 2 * centre[2] - X.p[2]));
        // Each mirrored point shares the pixel of its original, so judging by reprojection error
        // alone would accept both.
        scene.projs.push_back(scene.projs[i]);
    }
    double P[12];
    CaptureStdout();
    const int inliers = find_projection_3x4_ransac(32, scene.points.data(), scene.projs.data(), P, 500, 4.0);
    GetCapturedStdout();
    // 32 points go in and just the 20 originals may count. A result of 32 would mean the sign of
    // the depth is ignored.
    EXPECT_EQ(inliers, 20);
    EXPECT_LT(matrixDistance12(P, scene.P), 1e-6);
}

TEST(SfmProjectionMatrix, LinearAndNonLinearFits)
{
    ResectionScene scene = makeResectionScene(30, 0, 0.5, 5);
    double P[12], Pn[12];
    CaptureStdout();
    // Both fits refuse five points with -1. One capture covers the two calls, so their messages
    // must appear in call order.
    EXPECT_EQ(find_projection_3x4(5, scene.points.data(), scene.projs.data(), P), -1);
    EXPECT_EQ(find_projection_3x4_nonlinear(5, scene.points.data(), scene.projs.data(), scene.P, P), -1);
    EXPECT_EQ(GetCapturedStdout(), "[find_projection_3x4] Need at least 6 points!\n"
                                   "[find_projection_3x4_nonlinear] Need at least 6 points!\n");
    ASSERT_EQ(find_projection_3x4(30, scene.points.data(), scene.projs.data(), P), 0);
    // Exactly 1, because the last entry is the one the matrix is scaled by.
    EXPECT_EQ(P[11], 1.0);
    EXPECT_LT(matrixDistance12(P, scene.P), 5e-3);
    // Starts from the linear result in P and writes to Pn. The tolerance below is the same as for
    // the linear fit, as a smaller pixel error on noisy data need not mean a smaller distance to
    // the true matrix.
    ASSERT_EQ(find_projection_3x4_nonlinear(30, scene.points.data(), scene.projs.data(), P, Pn), 0);
    EXPECT_LT(matrixDistance12(Pn, scene.P), 5e-3);
}

TEST(SfmTriangulation, TwoAndManyViews)
{
    // Normalised positions (x/z, y/z) of cameras (R, t).
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double t0[3] = {0, 0, 0};
    double R1[9];
    rotationAboutAxis(0, 1, 0, 0.2, R1);
    const double t1[3] = {-1.0, 0.1, 0.2};
    const v3_t X = v3_new(0.3, -0.2, -6.0);
    // Divides by the signed z with no focal length and no flip. For the first camera X gives (0.3
    // / -6, -0.2 / -6), about (-0.05, 0.033).
    auto norm = [](const double* R, const double* t, const v3_t& P) {
        double c[3];
        matrix_product_3x3_vec(R, P.p, c);
        for (int k = 0; k < 3; k++)
            c[k] += t[k];
        return v2_new(c[0] / c[2], c[1] / c[2]);
    };
    v3_t Y;
    // Starts at an impossible value, so a solver that forgot to report its error would fail the
    // check below.
    double err = -1;
    ASSERT_EQ(triangulate_two_cameras(&Y, norm(I, t0, X), norm(R1, t1, X), I, t0, R1, t1, &err), 1);
    EXPECT_NEAR(Y.p[0], X.p[0], 1e-9);
    EXPECT_NEAR(Y.p[1], X.p[1], 1e-9);
    EXPECT_NEAR(Y.p[2], X.p[2], 1e-9);
    EXPECT_NEAR(err, 0.0, 1e-18);

    // Five views with small noise.
    std::mt19937 gen(9);
    std::normal_distribution<double> nz(0.0, 1e-4);
    // Views are stacked one after another: nine values of R and three of t for each, so view k
    // begins at 9 * k and 3 * k.
    std::vector<double> R(45), t(15);
    std::vector<v2_t> p;
    for (int k = 0; k < 5; k++) {
        // View 0 gets a zero angle and a zero translation, which is the reference camera; later
        // views turn and move further.
        rotationAboutAxis(0.1, 1, 0.2 * k, 0.1 * k, &R[9 * k]);
        t[3 * k] = -0.5 * k;
        t[3 * k + 1] = 0.1 * k;
        t[3 * k + 2] = 0.0;
        v2_t q = norm(&R[9 * k], &t[3 * k], X);
        p.push_back(v2_new(q.p[0] + nz(gen), q.p[1] + nz(gen)));
    }
    ASSERT_EQ(triangulate_multi_view(&Y, 5, p.data(), R.data(), t.data(), &err), 1);
    EXPECT_NEAR(Y.p[0], X.p[0], 5e-3);
    EXPECT_NEAR(Y.p[1], X.p[1], 5e-3);
    // Ten times looser than x and y. The cameras move by about 2 units against a depth of 6, so
    // image noise affects the depth most.
    EXPECT_NEAR(Y.p[2], X.p[2], 5e-2);
    EXPECT_LT(err, 3e-4);

    v3_t Z;
    // The start is on the axis at a depth of -5, away from the solution. Passing a null pointer
    // shows that the error output is optional.
    ASSERT_EQ(refine_point_multi_view(&Z, v3_new(0, 0, -5), 5, p.data(), R.data(), t.data(), nullptr), 1);
    // Compared with Y and not with the true point: both estimates fit the same noisy data, so they
    // agree more closely with each other than with X.
    EXPECT_NEAR(Z.p[2], Y.p[2], 1e-3);
}

TEST(SfmFundamentalMatrix, ResidualIsZeroForExactCorrespondences)
{
    const TwoViewScene s = makeTwoViewScene(50, 0.0, 0.0, 21);
    double F[9];
    trueFundamental(s, F);
    for (int i = 0; i < 50; i++) {
        // The first argument is the point in image 2 and the second the one in image 1, so that
        // a^T F b = 0. The order used here holds for the tests below as well.
        const v3_t a = v3_new(s.x2[i].p[0], s.x2[i].p[1], 1), b = v3_new(s.x1[i].p[0], s.x1[i].p[1], 1);
        EXPECT_NEAR(fmatrix_residual(F, a, b), 0.0, 1e-16);
    }
    // A point 3 px off its epipolar line in one image gives about 9 + (9 scaled).
    const v3_t a = v3_new(s.x2[0].p[0], s.x2[0].p[1], 1);
    double line[3];
    const v3_t b = v3_new(s.x1[0].p[0], s.x1[0].p[1], 1);
    // F b is the epipolar line in image 2. Its first two entries are the line's normal, and their
    // length turns the line equation into pixels.
    matrix_product_3x3_vec(F, b.p, line);
    const double ln = std::sqrt(line[0] * line[0] + line[1] * line[1]);
    // Moves the point three pixels along the unit normal. Its distance to the line is then exactly
    // 3 and its square 9, with the other image's term still to be added.
    const v3_t moved = v3_new(a.p[0] + 3 * line[0] / ln, a.p[1] + 3 * line[1] / ln, 1);
    const double d = fmatrix_residual(F, moved, b);
    EXPECT_GT(d, 9.0 - 1e-6);
    EXPECT_LT(d, 40.0);

    std::vector<v3_t> pa = homogeneous(s.x2), pb = homogeneous(s.x1);
    double Fl[9], e1[3], e2[3];
    ASSERT_EQ(estimate_fmatrix_linear(50, pa.data(), pb.data(), 0, Fl, e1, e2), 1);
    // F is known only up to scale, so a plain entry-by-entry comparison with the true matrix would
    // be meaningless.
    EXPECT_LT(normalisedMatrixDistance(Fl, F), 1e-6);
    // The epipoles are the null vectors of F^T and F.
    double Fe[3], Fte[3];
    // e2 is the right null vector, so it lies in image 1 with the b points; e1 is the null vector
    // of the transpose and lies in image 2.
    matrix_product_3x3_vec(Fl, e2, Fe);
    const double FlT[9] = {Fl[0], Fl[3], Fl[6], Fl[1], Fl[4], Fl[7], Fl[2], Fl[5], Fl[8]};
    matrix_product_3x3_vec(FlT, e1, Fte);
    // Dividing by the norm makes the bounds below independent of the scale at which Fl was
    // returned.
    const double scale = matrix_frobenius_norm(3, 3, Fl);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(Fe[k] / scale, 0.0, 1e-9);
        EXPECT_NEAR(Fte[k] / scale, 0.0, 1e-9);
    }

    CaptureStdout();
    // Nine entries up to scale leave eight unknowns for the linear method, so seven matches are
    // refused. The null pointers show that the epipoles are optional outputs.
    EXPECT_EQ(estimate_fmatrix_linear(7, pa.data(), pb.data(), 0, Fl, nullptr, nullptr), 0);
    EXPECT_EQ(GetCapturedStdout(),
              "[estimate_fmatrix_linear] Insufficient correspondences (need at least 8, given only 7)\n");
}

TEST(SfmFundamentalMatrix, InliersFromNoisyMatchesWithOutliers)
{
    SfmRandom::engine().reset();
    const int n = 400;
    const TwoViewScene s = makeTwoViewScene(n, 0.3, 0.5, 22);
    const std::vector<Keypoint> k1 = keysFrom(s.x1), k2 = keysFrom(s.x2);
    double F[9];
    // The threshold of 9.0 is in squared pixels, so 3 px. The keys go in as image 1 then image 2,
    // although the residual takes the image 2 point first.
    const std::vector<int> inliers = estimate_fmatrix_inliers(k1, k2, identityMatches(n), 2048, 9.0, F, false);

    int truePositives = 0;
    for (int i : inliers)
        truePositives += s.inlier[i] ? 1 : 0;
    // 0.3 * 400 = 120 outliers leave 280 true inliers. The integer bound below is 280 * 97 / 100 =
    // 271.
    const int trueInliers = n - static_cast<int>(std::lround(0.3 * n));
    EXPECT_GE(truePositives, trueInliers * 97 / 100);
    // A random outlier may fall within 3 px of its epipolar line by chance.
    EXPECT_LE(static_cast<int>(inliers.size()) - truePositives, 6);

    double Ftrue[9];
    trueFundamental(s, Ftrue);
    double mean = 0.0;
    for (int i = 0; i < n; i++) {
        const v3_t a = v3_new(s.x2True[i].p[0], s.x2True[i].p[1], 1);
        const v3_t b = v3_new(s.x1True[i].p[0], s.x1True[i].p[1], 1);
        // Each term is divided by n as it is added, so the sum is already the mean.
        mean += fmatrix_residual(F, a, b) / n;
    }
    EXPECT_LT(mean, 0.5); // squared pixels, on the noise-free positions
    // The determinant grows with the cube of the matrix's scale. Dividing by the cubed norm leaves
    // a scale-free test that F has rank two.
    EXPECT_NEAR(matrix_determinant_3x3(F) / std::pow(matrix_frobenius_norm(3, 3, F), 3), 0.0, 1e-12);
}

TEST(SfmFundamentalMatrix, FailuresGiveNoInliers)
{
    SfmRandom::engine().reset();
    const TwoViewScene s = makeTwoViewScene(30, 0.0, 0.0, 23);
    double F[9];

    // 19 matches: no estimation at all.
    std::vector<Keypoint> k1 = keysFrom(s.x1), k2 = keysFrom(s.x2);
    // The images have 30 keys each; what counts here is the number of matches, which is 19.
    EXPECT_TRUE(estimate_fmatrix_inliers(k1, k2, identityMatches(19), 2048, 9.0, F, false).empty());

    // Every key of image 2 at one place: no sample can be completed, F stays zero
    // and no match is reported as an inlier.
    std::vector<Keypoint> same(30, Keypoint(10.0f, -4.0f));
    const std::vector<int> none = estimate_fmatrix_inliers(k1, same, identityMatches(30), 100, 9.0, F, false);
    EXPECT_TRUE(none.empty());
    // The array has no initial value in this test, so the zeros must have been written by the
    // estimator.
    for (double v : F)
        EXPECT_EQ(v, 0.0);

    // Eight correspondences with two identical a points cannot be sampled.
    std::vector<v3_t> pa = homogeneous(s.x2), pb = homogeneous(s.x1);
    pa[3] = pa[5];
    // A sample needs eight correspondences and only eight exist, so each attempt has to include
    // the two identical points and is rejected.
    EXPECT_EQ(estimate_fmatrix_ransac_matches(8, pa.data(), pb.data(), 10, 9.0, 0.95, 0, F), 0);
    CaptureStdout();
    EXPECT_EQ(estimate_fmatrix_ransac_matches(7, pa.data(), pb.data(), 10, 9.0, 0.95, 0, F), 0);
    EXPECT_NE(GetCapturedStdout().find("Could not find 8 good correspondences"), std::string::npos);
    // With zero trials nothing is sampled, and 30 correspondences make no difference.
    EXPECT_EQ(estimate_fmatrix_ransac_matches(30, pa.data(), pb.data(), 0, 9.0, 0.95, 0, F), 0);
}

TEST(SfmFundamentalMatrix, EssentialFlagGivesEqualSingularValues)
{
    SfmRandom::engine().reset();
    // Normalised positions of a calibrated pair.
    const TwoViewScene s = makeTwoViewScene(40, 0.0, 0.0, 24);
    std::vector<v3_t> pa, pb;
    for (int i = 0; i < 40; i++) {
        // Dividing by the focal length gives normalised positions with both axes negated. That is
        // a half turn about the z axis in both images, so the result is still an essential matrix
        // with the same singular values.
        pa.push_back(v3_new(s.x2[i].p[0] / s.f2, s.x2[i].p[1] / s.f2, 1));
        pb.push_back(v3_new(s.x1[i].p[0] / s.f1, s.x1[i].p[1] / s.f1, 1));
    }
    double E[9];
    ASSERT_EQ(estimate_fmatrix_linear(40, pa.data(), pb.data(), 1, E, nullptr, nullptr), 1);
    double U[9], S[3], VT[9];
    // Returns 0 for success, unlike the estimator above, which returns 1.
    ASSERT_EQ(svd3_sorted(E, U, S, VT), 0);
    EXPECT_NEAR(S[0], 1.0, 1e-9);
    EXPECT_NEAR(S[1], 1.0, 1e-9);
    EXPECT_NEAR(S[2], 0.0, 1e-9);

    // The ransac estimate is kept as it is (not refined).
    std::vector<Keypoint> k1, k2;
    for (int i = 0; i < 40; i++) {
        // Image 1 keys come from pb and image 2 keys from pa, because the linear call lists image
        // 2 first and the inlier estimator lists image 1 first.
        k1.emplace_back(static_cast<float>(pb[i].p[0]), static_cast<float>(pb[i].p[1]));
        k2.emplace_back(static_cast<float>(pa[i].p[0]), static_cast<float>(pa[i].p[1]));
    }
    // The threshold is in normalised units too: 1e-6 squared means 1e-3 of the focal length.
    estimate_fmatrix_inliers(k1, k2, identityMatches(40), 50, 1e-6, E, true);
    ASSERT_EQ(svd3_sorted(E, U, S, VT), 0);
    EXPECT_NEAR(S[0], 1.0, 1e-9);
    EXPECT_NEAR(S[1], 1.0, 1e-9);
    EXPECT_NEAR(S[2], 0.0, 1e-9);
}

TEST(SfmFundamentalMatrix, SortedSvdOrdersColumnsWithValues)
{
    const double A[9] = {1, 2, 0, -1, 3, 4, 2, 0, 5};
    double U[9], S[3], VT[9];
    ASSERT_EQ(svd3_sorted(A, U, S, VT), 0);
    EXPECT_GE(S[0], S[1]);
    EXPECT_GE(S[1], S[2]);
    double US[9], back[9];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            US[i * 3 + k] = U[i * 3 + k] * S[k];
    // Sorting must move the columns of U and the rows of VT together with their values. If one of
    // them stayed behind, the ordering checks above would still pass but this product would not
    // give A.
    matrix_product_3x3(US, VT, back);
    // Convergence is declared at 1e-4 of the norm bound.
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(back[i], A[i], 1e-5);
}

TEST(SfmHomography, ExactAndNoisyCorrespondences)
{
    // The last row keeps the divisor h[2] between 0.91 and 1.09 for coordinates up to 300, so no
    // point comes near the line that maps to infinity.
    const double Htrue[9] = {1.1, 0.05, 20.0, -0.03, 0.95, -12.0, 1e-4, -2e-4, 1.0};
    std::mt19937 gen(31);
    std::uniform_real_distribution<double> u(-300, 300);
    std::normal_distribution<double> nz(0.0, 0.5);
    std::vector<v3_t> a, b, aNoisy;
    for (int i = 0; i < 60; i++) {
        const v3_t q = v3_new(u(gen), u(gen), 1.0);
        double h[3];
        matrix_product_3x3_vec(Htrue, q.p, h);
        b.push_back(q);
        // a is the image of b under the true homography, so the estimator must return the map from
        // its second point list to its first.
        a.push_back(v3_new(h[0] / h[2], h[1] / h[2], 1.0));
        aNoisy.push_back(v3_new(h[0] / h[2] + nz(gen), h[1] / h[2] + nz(gen), 1.0));
    }
    double H[9];
    // Four correspondences give eight equations for the eight unknowns left once H[8] is fixed at
    // 1, so exact data must return the true matrix.
    ASSERT_EQ(estimate_homography(4, a.data(), b.data(), H, 0), 1);
    EXPECT_EQ(H[8], 1.0);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(H[i], Htrue[i], 1e-8 * (1 + std::fabs(Htrue[i])));

    // Noisy: the refined estimate transfers the points to within the noise.
    ASSERT_EQ(estimate_homography(60, aNoisy.data(), b.data(), H, 1), 1);
    EXPECT_EQ(H[8], 1.0);
    double worst = 0.0;
    for (int i = 0; i < 60; i++) {
        double h[3];
        matrix_product_3x3_vec(H, b[i].p, h);
        // Measured against the clean positions and not the noisy ones used for fitting, so this is
        // the error of the estimate itself.
        worst = std::max(worst, std::hypot(h[0] / h[2] - a[i].p[0], h[1] / h[2] - a[i].p[1]));
    }
    EXPECT_LT(worst, 0.6);

    // Fewer than four correspondences form no solution: failure and identity.
    CaptureStdout();
    EXPECT_EQ(estimate_homography(3, a.data(), b.data(), H, 1), 0);
    GetCapturedStdout();
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A bytewise comparison, stricter than comparing values: a negative zero in H would fail.
    EXPECT_EQ(std::memcmp(H, I, sizeof(I)), 0);

    double T[9];
    // The array belongs to the caller, who must release it with delete[]. Its centroid must be at
    // the origin and its mean distance from there the square root of two.
    v3_t* normalised = normalize_points_2d(60, b.data(), T);
    double cx = 0, cy = 0, dist = 0;
    for (int i = 0; i < 60; i++) {
        cx += normalised[i].p[0] / 60;
        cy += normalised[i].p[1] / 60;
        dist += std::hypot(normalised[i].p[0], normalised[i].p[1]) / 60;
    }
    delete[] normalised;
    EXPECT_NEAR(cx, 0.0, 1e-12);
    EXPECT_NEAR(cy, 0.0, 1e-12);
    EXPECT_NEAR(dist, std::sqrt(2.0), 1e-12);
}

TEST(SfmFivePoint, FiveExactCorrespondencesContainTheTruePose)
{
    const TwoViewScene s = makeTwoViewScene(5, 0.0, 0.0, 41);
    // Normalised positions p = (X/Z, Y/Z).
    std::vector<v2_t> p, q;
    for (int i = 0; i < 5; i++) {
        // Pixels follow -f * X / Z, since visible points have negative z. The minus sign turns
        // them back into X / Z, which the five-point routines expect.
        p.push_back(v2_new(-s.x1[i].p[0] / s.f1, -s.x1[i].p[1] / s.f1));
        q.push_back(v2_new(-s.x2[i].p[0] / s.f2, -s.x2[i].p[1] / s.f2));
    }
    // The sizes follow the stages below: four basis matrices of nine entries, ten constraints on
    // twenty monomials, two 10 x 10 matrices, and room for ten candidates.
    double basis[36], M[200], B[100], A[100], E[90];
    int count = 0;
    // Each stage feeds the next: null space, constraints, reduction, action matrix, candidates.
    // The basis is needed again at the end to turn solutions into matrices.
    ASSERT_EQ(compute_nullspace_basis(5, p.data(), q.data(), basis), 1);
    compute_constraint_matrix(basis, M);
    ASSERT_EQ(reduce_constraint_matrix(M, B), 1);
    compute_action_matrix(B, A);
    compute_essential_candidates(A, basis, E, &count);
    ASSERT_GT(count, 0);
    ASSERT_LE(count, 10);

    // The cross-product matrix of t, so that tx * v equals t cross v. The essential matrix is this
    // matrix times R.
    const double tx[9] = {0, -s.t[2], s.t[1], s.t[2], 0, -s.t[0], -s.t[1], s.t[0], 0};
    double Etrue[9];
    matrix_product_3x3(tx, s.R, Etrue);
    // Five points allow up to ten solutions, so the true one has to be among the candidates but
    // not at a known index.
    double best = 1e9;
    for (int k = 0; k < count; k++)
        best = std::min(best, normalisedMatrixDistance(E + 9 * k, Etrue));
    EXPECT_LT(best, 1e-8);

    // The true essential matrix decomposes into the true pose.
    double R[9], t[3];
    // A second scene with more points, checked against the matrix of the first. This works only
    // while makeTwoViewScene gives the same pose for different seeds and point counts.
    const TwoViewScene many = makeTwoViewScene(30, 0.0, 0.0, 42);
    std::vector<v2_t> mp, mq;
    for (int i = 0; i < 30; i++) {
        mp.push_back(v2_new(-many.x1[i].p[0] / many.f1, -many.x1[i].p[1] / many.f1));
        mq.push_back(v2_new(-many.x2[i].p[0] / many.f2, -many.x2[i].p[1] / many.f2));
    }
    // An essential matrix splits into four combinations of rotation and translation direction. The
    // points decide, as the right one puts them in front of both cameras.
    ASSERT_EQ(find_extrinsics(Etrue, 30, mp.data(), mq.data(), R, t), 1);
    EXPECT_LT(rotationAngleBetween(R, many.R), 1e-6);
    EXPECT_LT(directionAngle(t, many.t, false), 1e-6);
}

TEST(SfmFivePoint, FindExtrinsicsRejectsAnUndecidedSplit)
{
    // Points split evenly: five in front of both cameras, five behind both.
    double R[9];
    rotationAboutAxis(0, 1, 0, 0.1, R);
    const double t[3] = {-1.0, 0.0, 0.1};
    std::vector<v2_t> p, q;
    std::mt19937 gen(43);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 10; i++) {
        // The first five points lie around z = -6 and the rest around z = 6. Reversing t turns
        // every reconstructed point to the other side, so it yields the same five-to-five split.
        const double z = (i < 5) ? -6.0 : 6.0;
        const v3_t X = v3_new(u(gen), u(gen), z + u(gen));
        double c[3];
        matrix_product_3x3_vec(R, X.p, c);
        for (int k = 0; k < 3; k++)
            c[k] += t[k];
        p.push_back(v2_new(X.p[0] / X.p[2], X.p[1] / X.p[2]));
        q.push_back(v2_new(c[0] / c[2], c[1] / c[2]));
    }
    const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    // The sentinels show whether a refused call writes to its outputs.
    double E[9], Rout[9] = {7}, tout[3] = {7, 7, 7};
    matrix_product_3x3(tx, R, E);
    // This message goes to stderr, so capturing stdout would miss it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_extrinsics(E, 10, p.data(), q.data(), Rout, tout), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[find_extrinsics] Error: no case found!\n");
    EXPECT_EQ(tout[0], 7.0);
}

TEST(SfmFivePoint, RobustPoseFromNoisyMatchesWithOutliers)
{
    SfmRandom::engine().reset();
    const int n = 200;
    const TwoViewScene s = makeTwoViewScene(n, 0.3, 0.5, 44);
    const std::vector<Keypoint> k1 = keysFrom(s.x1), k2 = keysFrom(s.x2);
    double R[9], t[3];
    // 2.25 is in squared pixels, so 1.5 px, three times the noise deviation. Pixel keys go in as
    // they are, and the calibration matrices do the normalising.
    const int inliers = estimate_pose_5point_matches(k1, k2, identityMatches(n), 2048, 2.25, s.K1, s.K2, R, t);
    EXPECT_GE(inliers, 130); // 140 true inliers, noise 0.5 px
    EXPECT_LE(inliers, 145);
    EXPECT_LT(rotationAngleBetween(R, s.R), 0.5);
    EXPECT_LT(directionAngle(t, s.t, false), 3.0);
    // Two views fix the direction of the translation but not its length, so it is returned as a
    // unit vector.
    EXPECT_NEAR(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), 1.0, 1e-9);

    // The second camera placed from R and t: centre -R^T t along the true centre.
    double c[3];
    // Computes R^T t with t as a 3 x 1 matrix; negated below, it is the second camera's centre.
    matrix_product_at_b(3, 3, 3, 1, R, t, c);
    // Written out by hand, so it has to agree with the camera that makeTwoViewScene places.
    const double trueCentre[3] = {1.5, 0.2, 0.3};
    const double negC[3] = {-c[0], -c[1], -c[2]};
    EXPECT_LT(directionAngle(negC, trueCentre, false), 3.0);
}

TEST(SfmFivePoint, ExactPoseFromManyCorrespondencesAndRefusals)
{
    SfmRandom::engine().reset();
    const TwoViewScene s = makeTwoViewScene(40, 0.0, 0.0, 45);
    double R[9], t[3];
    // Exact data, so all 40 must be inliers and the pose is held to far tighter bounds than in the
    // noisy test.
    EXPECT_EQ(estimate_pose_5point_ransac(40, s.x1.data(), s.x2.data(), s.K1, s.K2, 1.0, 50, R, t), 40);
    EXPECT_LT(rotationAngleBetween(R, s.R), 1e-5);
    EXPECT_LT(directionAngle(t, s.t, false), 1e-5);

    double Rz[9] = {0}, tz[3] = {0};
    EXPECT_EQ(estimate_pose_5point_ransac(40, s.x1.data(), s.x2.data(), s.K1, s.K2, 1.0, 0, Rz, tz), 0);
    testing::internal::CaptureStderr();
    // Four correspondences can't fill a sample of five. The refusal shows up as the sampler's
    // message on stderr.
    EXPECT_EQ(estimate_pose_5point_ransac(4, s.x1.data(), s.x2.data(), s.K1, s.K2, 1.0, 10, Rz, tz), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[choose] Error: k > n\n");
    const double singular[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    CaptureStdout();
    // An all-zero calibration matrix has no inverse, so pixels can't be normalised and the count
    // must be zero. The capture keeps the printed output out of the test log.
    EXPECT_EQ(estimate_pose_5point_ransac(40, s.x1.data(), s.x2.data(), singular, s.K2, 1.0, 10, Rz, tz), 0);
    GetCapturedStdout();

    // Samples whose positions coincide in both images are skipped.
    std::vector<v2_t> same(10, v2_new(0.0, 0.0));
    EXPECT_EQ(estimate_pose_5point_ransac(10, same.data(), same.data(), s.K1, s.K1, 1.0, 20, Rz, tz), 0);
}

TEST(SfmFivePoint, PolynomialProducts)
{
    // (1 + x)(2 - y + z) and (x + y)^2 (z - 1), truncated at degree three.
    const poly3_t a = poly3_linear(1, 0, 0, 1), b = poly3_linear(0, -1, 1, 2);
    const poly3_t ab = poly3_product_linear_linear(a, b);
    EXPECT_EQ(ab.v[POLY3_UNIT], 2.0);
    EXPECT_EQ(ab.v[POLY3_X], 2.0);
    EXPECT_EQ(ab.v[POLY3_Y], -1.0);
    EXPECT_EQ(ab.v[POLY3_XY], -1.0);
    EXPECT_EQ(ab.v[POLY3_XZ], 1.0);
    const poly3_t s = poly3_linear(1, 1, 0, 0);
    const poly3_t sq = poly3_product(s, s);
    // (x^2 + 2xy + y^2)(z - 1): the z part gives xxz = 1 and xyz = 2, and the constant part gives
    // xx = -1 and xy = -2.
    const poly3_t c = poly3_product_quadratic_linear(sq, poly3_linear(0, 0, 1, -1));
    EXPECT_EQ(c.v[POLY3_XXZ], 1.0);
    EXPECT_EQ(c.v[POLY3_XYZ], 2.0);
    EXPECT_EQ(c.v[POLY3_XX], -1.0);
    EXPECT_EQ(c.v[POLY3_XY], -2.0);
    const poly3_t high = poly3_product(c, a); // degree four terms dropped
    // Multiplying c by 1 + x, the cubic xxx arises just from -xx times x. Terms such as xxz times
    // x have degree four and no slot to be stored in.
    EXPECT_EQ(high.v[POLY3_XXX], -1.0);
    // (a + b + s) - (a + b) leaves s = x + y, whose y coefficient is 1.
    EXPECT_EQ(poly3_sub(poly3_add3(a, b, s), poly3_add(a, b)).v[POLY3_Y], 1.0);
    EXPECT_EQ(poly3_scale(3.0, a).v[POLY3_X], 3.0);

    CaptureStdout();
    testing::internal::CaptureStderr();
    double basis[36];
    const v2_t pts[4] = {};
    // One point short of five. The call must return 0 and report on stderr; the stdout capture
    // only discards other output.
    EXPECT_EQ(compute_nullspace_basis(4, pts, pts, basis), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[compute_nullspace_basis] n must be >= 5\n");
    GetCapturedStdout();
}
