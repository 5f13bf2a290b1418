/*
 * Exercises the adjustment that refines cameras and points together. Pinhole scenes started from
 * disturbed values check convergence, weighting and threading, while a linear model, y_ij = a_j +
 * b_i, has optima that can be written down and so pins stop reasons, constraints and the optional
 * output matrices. The parameter vector holds the camera blocks followed by the point blocks, and
 * the solver overwrites it in place. Observations are packed in mask order, point by point and
 * camera by camera, so a test that edits the mask must edit them too. Results are read from the
 * return value and from SbaInfo.
 */
#include "calibration_module_bundler/sba/sbamotstr.h"

#include "sbatestscenes.h"

#include "common_libs/util/taskpool.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace sbatest;

namespace
{

// Passes no Jacobian, so the derivatives come from forward differences. Each camera has nine
// parameters and each point three, which puts point i at p[m * 9 + i * 3].
int runPinhole(const PinholeScene& s, std::vector<double>& p, int mf, SbaInfo& info, const SbaOptions& opts,
               int maxIterations = 150)
{
    return sba_motstr_levmar_simple(s.n, s.m, mf, s.mask.data(), p.data(), 9, 3,
                                    const_cast<double*>(s.observations.data()), nullptr, 2, projectPinhole, nullptr,
                                    const_cast<PinholeScene*>(&s), maxIterations, 0, &opts, &info, 0, nullptr, 0,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Cameras, points and observations share one block size in the linear model. Passing a constraint
// array is what switches that kind of constraint on: the flag is derived from the pointer, so the
// two cannot disagree. A camera array needs one entry per camera and a point array one per point.
int runLinear(const LinearScene& s, std::vector<double>& p, int mf, SbaInfo& info, const SbaOptions& opts,
              int maxIterations = 150, SbaJacobianOne jacobian = jacobianLinear, CameraConstraintSet* cams = nullptr,
              PointConstraint* points = nullptr)
{
    return sba_motstr_levmar_simple(
        s.n, s.m, mf, s.mask.data(), p.data(), s.size, s.size, const_cast<double*>(s.observations.data()), nullptr,
        s.size, projectLinear, jacobian, const_cast<LinearScene*>(&s), maxIterations, 0, &opts, &info, cams != nullptr,
        cams, points != nullptr, points, nullptr, nullptr, nullptr, nullptr);
}

} // namespace

TEST(SbaMotStr, PerturbedSceneConvergesToTruthUpToGauge)
{
    const PinholeScene s = makePinholeScene(10, 500, 0.5, 0.5, 7);
    std::vector<double> p = perturbedStart(s, 11);
    const double before = meanReprojectionError(s, p);

    SbaInfo info;
    const SbaOptions opts;
    const int iterations = runPinhole(s, p, 0, info, opts);
    ASSERT_GT(iterations, 0);
    const double after = meanReprojectionError(s, p);
    EXPECT_GT(before, 20.0);
    EXPECT_LT(after, 1.0);
    EXPECT_NE(info[6], SBA_STOP_SMALL_RELATIVE_REDUCTION); // eps4 = 0 never fires
    EXPECT_LT(info[1], info[0]);

    // Camera centres agree with the truth after a similarity transform.
    Eigen::Matrix3Xd found(3, s.m), truth(3, s.m);
    for (int j = 0; j < s.m; ++j)
        for (int k = 0; k < 3; ++k) {
            found(k, j) = p[j * 9 + k];
            truth(k, j) = s.trueCameras[j * 9 + k];
        }
    // No camera is fixed, so the whole scene can be shifted, turned and scaled without changing a
    // projection. The best similarity has to be removed before centres can be compared; the last
    // argument lets it include scale. Focal lengths and radial terms are untouched by such a
    // transform and are compared directly.
    const Eigen::Matrix4d T = Eigen::umeyama(found, truth, true);
    for (int j = 0; j < s.m; ++j) {
        const Eigen::Vector3d c = (T * found.col(j).homogeneous()).head<3>();
        EXPECT_LT((c - truth.col(j)).norm(), 0.02) << "camera " << j;
        EXPECT_NEAR(p[j * 9 + 6], s.trueCameras[j * 9 + 6], 0.005) << "focal of camera " << j;
        // k1 and k2 trade off against each other; the radial factor they give
        // across the image is what the data pins.
        const double* a = &p[j * 9];
        const double* t = &s.trueCameras[j * 9];
        for (double rho : {0.05, 0.1, 0.2})
            EXPECT_LT(std::fabs((a[7] - t[7]) * rho + (a[8] - t[8]) * rho * rho), 0.003)
                << "radial factor of camera " << j << " at " << rho;
    }
}

TEST(SbaMotStr, WithEveryCameraFixedOnlyPointsMove)
{
    const PinholeScene s = makePinholeScene(6, 200, 0.6, 0.3, 3);
    std::vector<double> p = perturbedStart(s, 5, 0.0, 0.1);
    const std::vector<double> truth = s.trueParameters();
    // The cameras start exactly at the truth, so only the points have an error to remove, and the
    // check below can ask for exact equality.
    std::copy(truth.begin(), truth.begin() + s.m * 9, p.begin());

    SbaInfo info;
    const SbaOptions opts;
    ASSERT_GT(runPinhole(s, p, s.m, info, opts), 0);
    for (int k = 0; k < s.m * 9; ++k)
        ASSERT_EQ(p[k], truth[k]) << "camera parameter " << k;
    double worst = 0.0, mean = 0.0;
    for (int k = s.m * 9; k < static_cast<int>(p.size()); ++k) {
        worst = std::max(worst, std::fabs(p[k] - truth[k]));
        mean += std::fabs(p[k] - truth[k]) / (3 * s.n);
    }
    EXPECT_LT(mean, 0.003);
    EXPECT_LT(worst, 0.03);
    EXPECT_LT(meanReprojectionError(s, p), 0.6);
    EXPECT_EQ(info[9], 0.0); // no reduced camera system to solve
}

TEST(SbaMotStr, RefusesFewerMeasurementsThanUnknowns)
{
    // Scalar model a_j + b_i with 2 cameras and 3 points: 5 unknowns.
    const std::vector<double> a = {0.0, 1.0};
    const std::vector<double> b = {1.0, 2.0, 3.0};
    LinearScene s = makeLinearScene(2, 3, a, b, 0.0, 1, 1);
    struct Case {
        std::vector<char> mask;
        bool refused;
    };
    // Mask rows are points and columns are cameras, so the first case has 2 + 1 + 1 = 4
    // measurements and the second 2 + 2 + 1 = 5. Camera 0 is fixed in both runs, yet its parameter
    // still counts: 4 is refused against 2 + 3 = 5 unknowns, not compared with 4.
    const std::vector<Case> cases = {{{1, 1, 1, 0, 0, 1}, true}, {{1, 1, 1, 1, 0, 1}, false}};
    for (const Case& c : cases) {
        s.mask = c.mask;
        // Rebuilt for each mask, because the packed array holds visible pairs only and a changed
        // mask shifts the values behind it. The added 0.1 can be absorbed by the points, so it
        // causes no conflict between cameras.
        std::vector<double> obs;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j)
                if (c.mask[i * 2 + j])
                    obs.push_back(a[j] + b[i] + 0.1);
        s.observations = obs;
        std::vector<double> p = {0.0, 0.5, 1.0, 1.0, 1.0};
        SbaInfo info;
        const SbaOptions opts;
        testing::internal::CaptureStderr();
        const int r = runLinear(s, p, 1, info, opts);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(r, -1);
            EXPECT_NE(err.find("cannot solve a problem with fewer measurements [4] than unknowns [5]"),
                      std::string::npos);
        } else {
            EXPECT_GE(r, 0);
        }
    }
}

TEST(SbaMotStr, InfiniteInitialErrorEndsBeforeAnyJacobian)
{
    const PinholeScene s = makePinholeScene(4, 60, 0.8, 0.0, 9);
    std::vector<double> p = s.trueParameters();
    // A point on the plane of camera 0 projects to infinity.
    const double* R = &s.baseRotations[0];
    // Point 0 is placed one unit from the centre of camera 0 along the first row of its rotation.
    // Depth is measured along the third row, which is perpendicular to the first, so it comes out
    // as zero. The test depends on camera 0 seeing point 0; a changed scene must keep that pair
    // visible.
    for (int k = 0; k < 3; ++k)
        p[4 * 9 + k] = p[k] + R[k]; // along camera 0's x axis: Xc.z = 0
    const std::vector<double> start = p;
    SbaInfo info;
    const SbaOptions opts;
    EXPECT_EQ(runPinhole(s, p, 0, info, opts), -1);
    EXPECT_EQ(info[6], SBA_STOP_INVALID_ERROR);
    EXPECT_EQ(info[5], 0.0);
    EXPECT_EQ(info[8], 0.0);
    // The refused run must hand the parameters back exactly as they came in.
    EXPECT_EQ(p, start);
}

// Stop reasons on the linear model, whose exact steps make each reason
// reachable on purpose.
TEST(SbaMotStr, StopReasons)
{
    const std::vector<double> a = {0.0, 0.0, 1.0, -0.5, 0.3, 0.7};
    std::vector<double> b;
    for (int i = 0; i < 8; ++i) {
        b.push_back(0.25 * i);
        b.push_back(1.0 - 0.1 * i);
    }
    const LinearScene noisy = makeLinearScene(3, 8, a, b, 0.05, 4);
    const LinearScene exact = makeLinearScene(3, 8, a, b, 0.0, 4);
    std::vector<double> start = a;
    for (std::size_t k = 0; k < b.size(); ++k)
        start.push_back(b[k] + (k % 3 == 0 ? 0.3 : -0.2));
    // Begins at 2 because camera 0, which owns the first two values, is held fixed and keeps its
    // true position.
    for (std::size_t k = 2; k < a.size(); ++k)
        start[k] += 0.4;
    std::vector<double> solved = a;
    solved.insert(solved.end(), b.begin(), b.end());

    struct Case {
        const char* name;
        const LinearScene* scene;
        const std::vector<double>* p;
        // Index of the stopping threshold to replace with value; -1 leaves the thresholds as they
        // are.
        int option;
        double value;
        int maxIterations;
        SbaJacobianOne jacobian;
        int reason;
    };
    // Each case makes one rule fire before the others. A step threshold of 1.0 is met by the early
    // steps, so pairing it with a limit of one iteration shows which reason wins when both apply.
    // A relative reduction of 0.999999 asks a step to remove almost the whole error, which the
    // noise prevents. In the last case the negated Jacobian sends steps uphill, so none is
    // accepted and the damping grows until it runs out; the step threshold is 0 there so that the
    // shrinking steps do not end the run first.
    const std::vector<Case> cases = {
        {"gradient vanishes at the optimum", &exact, &solved, -1, 0.0, 150, jacobianLinear, SBA_STOP_SMALL_GRADIENT},
        {"small step", &noisy, &start, 2, 1.0, 150, jacobianLinear, SBA_STOP_SMALL_STEP},
        {"iteration limit", &noisy, &start, -1, 0.0, 1, jacobianLinear, SBA_STOP_ITERATION_LIMIT},
        {"iteration limit wins over a small step", &noisy, &start, 2, 1.0, 1, jacobianLinear, SBA_STOP_ITERATION_LIMIT},
        {"small relative reduction", &noisy, &start, 4, 0.999999, 150, jacobianLinear,
         SBA_STOP_SMALL_RELATIVE_REDUCTION},
        {"small error", &noisy, &start, 3, 10.0, 150, jacobianLinear, SBA_STOP_SMALL_ERROR},
        {"damping exhausted", &noisy, &start, 2, 0.0, 150, jacobianLinearNegated, SBA_STOP_DAMPING_EXHAUSTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SbaOptions opts;
        // A threshold of 0 switches off the residual-change rule, which could otherwise end a run
        // before the reason under test is reached.
        opts[5] = 0.0;
        if (c.option >= 0)
            opts[c.option] = c.value;
        std::vector<double> p = *c.p;
        SbaInfo info;
        // Captured only to keep the solver's messages out of the test log; the text is dropped.
        testing::internal::CaptureStderr();
        const int r = runLinear(*c.scene, p, 1, info, opts, c.maxIterations, c.jacobian);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(info[6], c.reason);
        EXPECT_EQ(r, static_cast<int>(info[5]));
        // The run starts at the exact solution of noise-free data, so it stops before taking a
        // step and both entries stay at zero.
        if (c.reason == SBA_STOP_SMALL_GRADIENT) {
            EXPECT_EQ(info[3], 0.0);
            EXPECT_EQ(info[5], 0.0);
        }
        // As no trial step was accepted, the parameters must equal the start bit for bit in value,
        // not just nearly.
        if (c.reason == SBA_STOP_DAMPING_EXHAUSTED) {
            EXPECT_EQ(p, *c.p);
        }
    }
}

TEST(SbaMotStr, ResidualChangeStopsNoEarlierThanTheFifthIterationWithoutTakingTheStep)
{
    const PinholeScene s = makePinholeScene(8, 300, 0.5, 0.5, 21);
    const std::vector<double> start = perturbedStart(s, 22);
    SbaOptions opts;
    // Residuals are compared between the current and the trial parameters; a change below this
    // threshold ends the run.
    opts[5] = 0.04;

    std::vector<double> p = start;
    SbaInfo info;
    const int iterations = runPinhole(s, p, 0, info, opts);
    ASSERT_EQ(info[6], SBA_STOP_SMALL_RESIDUAL_CHANGE);
    ASSERT_GE(iterations, 5);

    // The run cut one iteration short ends where the stopped run ended: the
    // stopping iteration's step was not applied.
    std::vector<double> q = start;
    SbaInfo shortInfo;
    runPinhole(s, q, 0, shortInfo, opts, iterations - 1);
    EXPECT_EQ(shortInfo[6], SBA_STOP_ITERATION_LIMIT);
    // Exact equality holds because both runs compute the same steps from the same start. Had the
    // stopping step been applied, p would be one step ahead of q.
    EXPECT_EQ(p, q);
    EXPECT_EQ(info[1], shortInfo[1]);

    // Without the rule the same run goes on.
    opts[5] = 0.0;
    std::vector<double> r = start;
    SbaInfo longInfo;
    runPinhole(s, r, 0, longInfo, opts);
    EXPECT_GT(longInfo[5], info[5]);
    EXPECT_LE(longInfo[1], info[1]);
}

// The constraint terms count in the gain ratio with the trial parameters: the
// run reaches the constrained optimum, which is known in closed form.
TEST(SbaMotStr, CameraConstraintReachesTheConstrainedOptimum)
{
    const int n = 12;
    const std::vector<double> a = {0.0, 0.0, 2.0, 1.0};
    std::vector<double> b;
    for (int i = 0; i < n; ++i) {
        b.push_back(0.1 * i);
        b.push_back(-0.2 * i);
    }
    const LinearScene s = makeLinearScene(2, n, a, b, 0.05, 8);
    // Mean difference between the observations of camera 1 and camera 0.
    double meanDiff[2] = {0.0, 0.0};
    // Every pair is visible, so a point takes four values: two from camera 0, then two from camera
    // 1. Camera 0 is fixed at zero, which makes this mean difference the data's own estimate of
    // camera 1.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k)
            meanDiff[k] += (s.observations[i * 4 + 2 + k] - s.observations[i * 4 + k]) / n;

    const double target = 1.0;
    const double weight = 30.0;
    unsigned char flags[2] = {1, 0};
    double values[2] = {target, 0.0};
    double weights[2] = {weight, 0.0};
    std::vector<CameraConstraintSet> cams(2);
    cams[1].flags = flags;
    cams[1].values = values;
    cams[1].weights = weights;
    // Camera 0 points at the same values and weights as camera 1, but with its flags cleared they
    // have no effect.
    unsigned char noFlags[2] = {0, 0};
    cams[0].flags = noFlags;
    cams[0].values = values;
    cams[0].weights = weights;

    // Start at the optimum of the data alone.
    std::vector<double> p = {0.0, 0.0, meanDiff[0], meanDiff[1]};
    // For a given camera 1, the best point is the average of what the two cameras say: camera 0's
    // observation and camera 1's observation less its offset.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k)
            p.push_back((s.observations[i * 4 + k] + s.observations[i * 4 + 2 + k] - meanDiff[k]) / 2.0);
    SbaOptions opts;
    // With the residual-change rule off, the run goes on long enough to meet the 1e-6 tolerance
    // below.
    opts[5] = 0.0;
    SbaInfo info;
    ASSERT_GE(runLinear(s, p, 1, info, opts, 150, jacobianLinear, cams.data()), 0);
    // Minimum of sum_i (d_i - a_1)^2 / 2 + w (target - a_1)^2 over the
    // differences d_i between the two cameras' observations.
    const double expected = (n * meanDiff[0] + 2.0 * weight * target) / (n + 2.0 * weight);
    // The half in the formula comes from each point settling midway between the two cameras,
    // leaving each with half the disagreement. For a mean difference of 2 the expected value is
    // (12 * 2 + 60 * 1) / 72 = 1.167. The second parameter is free and keeps its data optimum.
    EXPECT_NEAR(p[2], expected, 1e-6);
    EXPECT_NEAR(p[3], meanDiff[1], 1e-6);
    // Guards the test itself: if the constrained and unconstrained optima were close, a constraint
    // without effect would pass.
    EXPECT_GT(std::fabs(expected - meanDiff[0]), 0.3);
}

TEST(SbaMotStr, ReferenceCameraTiesTheFirstParameterByRatio)
{
    const std::vector<double> a = {0.0, 0.0, 1.0, 0.5, 2.0, -0.5};
    std::vector<double> b;
    for (int i = 0; i < 10; ++i) {
        b.push_back(0.3 * i);
        b.push_back(0.1 * i);
    }
    const LinearScene s = makeLinearScene(3, 10, a, b, 0.01, 12);
    unsigned char flags[2] = {1, 0};
    double values[2] = {0.0, 0.0};
    // The weight is so large that the tie outweighs the data of the camera that has to follow.
    double weights[2] = {1e6, 0.0};
    unsigned char none[2] = {0, 0};
    std::vector<CameraConstraintSet> cams(3);
    for (auto& c : cams) {
        c.flags = none;
        c.values = values;
        c.weights = weights;
    }
    cams[1].flags = flags;
    cams[2].flags = flags;
    // A flag, not a camera number: it makes camera 2 the one the other flagged camera is tied to.
    // The data alone would put the first parameters at about 1 for camera 1 and 2 for camera 2;
    // with the tie both end near 2. The value of 0 in the constraint is therefore not a target
    // here.
    cams[2].reference = 1;
    std::vector<double> p = a;
    p.insert(p.end(), b.begin(), b.end());
    SbaOptions opts;
    opts[5] = 0.0;
    SbaInfo info;
    ASSERT_GE(runLinear(s, p, 1, info, opts, 150, jacobianLinear, cams.data()), 0);
    // The reference camera's own ratio residual is zero: it keeps its fit to
    // the data, and the tied camera follows it.
    EXPECT_NEAR(p[2] / p[4], 1.0, 1e-4);
    EXPECT_NEAR(p[4], 2.0, 0.02);
}

TEST(SbaMotStr, PointConstraintPullsActivePointsOnly)
{
    const std::vector<double> a = {0.0, 0.0, 1.0, 1.0};
    const std::vector<double> b = {0.0, 0.0, 1.0, 2.0, 3.0, -1.0};
    const LinearScene s = makeLinearScene(2, 3, a, b, 0.0, 2);
    // Constraints start out inactive, so point 2 needs no setup and point 0 shows that a filled-in
    // entry is still ignored.
    std::vector<PointConstraint> points(3);
    points[0].target[0] = 5.0; // inactive: ignored whatever its target and weight
    points[0].target[1] = 5.0;
    points[0].weight = 10.0;
    points[1].active = 1;
    points[1].target[0] = 2.0;
    points[1].target[1] = 2.0;
    points[1].weight = 0.5; // scaled by the 6 observations: weight 3
    std::vector<double> p = a;
    p.insert(p.end(), b.begin(), b.end());
    SbaOptions opts;
    opts[5] = 0.0;
    SbaInfo info;
    ASSERT_GE(runLinear(s, p, 1, info, opts, 150, jacobianLinear, nullptr, points.data()), 0);
    // Minimum of the exact data plus 3 * |target - b_1|^2 (camera 0 fixed):
    // along x point 1 moves by 2/3 towards its target, camera 1 by -1/3 and
    // the free points by 1/6; along y the target is already met.
    const std::vector<double> expected = {0.0,       0.0, 2.0 / 3.0,       1.0, 1.0 / 6.0, 0.0,
                                          5.0 / 3.0, 2.0, 3.0 + 1.0 / 6.0, -1.0};
    // Call the x shifts u for camera 1, v for point 1 and w for the free points. Zero derivatives
    // give w = -u / 2 for the free points, v = -2u for the camera and 2v + u = 3 (1 - v) for point
    // 1. Solving these yields v = 2/3, u = -1/3 and w = 1/6.
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(p[k], expected[k], 1e-6) << "parameter " << k;
}

// The optional outputs: information blocks, coupling blocks and the reduced
// camera matrix without damping, checked against the dense normal equations.
TEST(SbaMotStr, InformationOutputsMatchTheDenseNormalEquations)
{
    const std::vector<double> a = {0.0, 0.0, 1.0, 0.5, -1.0, 0.2};
    const std::vector<double> b = {0.0, 1.0, 2.0, 0.0, 1.0, 1.0, -1.0, 0.5};
    LinearScene s = makeLinearScene(3, 4, a, b, 0.02, 6);
    // Point 3 is not seen by camera 2.
    s.mask[3 * 3 + 2] = 0;
    // The hidden pair is the last one in mask order, so its two values are the last in the packed
    // array. Hiding another pair would mean erasing from the middle.
    s.observations.erase(s.observations.end() - 2, s.observations.end());
    std::vector<double> p = a;
    p.insert(p.end(), b.begin(), b.end());
    const int m = 3, n = 4, sa = 2, sb = 2, mf = 1;
    // The outputs are row-major. Point and camera information hold only the diagonal blocks, one
    // after another, while coupling and reduced are full matrices that include the rows of the
    // fixed camera.
    std::vector<double> pointInfo(n * sb * sb), cameraInfo(m * sa * sa), coupling(m * sa * n * sb),
        reduced(m * sa * m * sa);
    SbaOptions opts;
    SbaInfo info;
    ASSERT_GE(sba_motstr_levmar_simple(n, m, mf, s.mask.data(), p.data(), sa, sb, s.observations.data(), nullptr, 2,
                                       projectLinear, jacobianLinear, &s, 150, 0, &opts, &info, 0, nullptr, 0, nullptr,
                                       pointInfo.data(), reduced.data(), cameraInfo.data(), coupling.data()),
              0);
    Eigen::MatrixXd U = Eigen::MatrixXd::Zero(m * sa, m * sa), W = Eigen::MatrixXd::Zero(m * sa, n * sb),
                    V = Eigen::MatrixXd::Zero(n * sb, n * sb);
    // In the linear model the derivatives by camera and by point are both the identity, so a
    // visible pair adds an identity block wherever it appears, whatever the parameters are. A
    // fixed camera still adds to the point blocks, but its own rows in U and W stay zero.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            if (s.mask[i * m + j]) {
                V.block(i * sb, i * sb, sb, sb) += Eigen::Matrix2d::Identity();
                if (j >= mf) {
                    U.block(j * sa, j * sa, sa, sa) += Eigen::Matrix2d::Identity();
                    W.block(j * sa, i * sb, sa, sb) = Eigen::Matrix2d::Identity();
                }
            }
    // Eliminating the points gives the reduced system. V is 3I for points 0 to 2 and 2I for point
    // 3, so camera 1 gets 4 - 3/3 - 1/2 = 2.5 on its diagonal, camera 2 gets 3 - 3/3 = 2, and the
    // two are coupled by -1.
    const Eigen::MatrixXd S = U - W * V.inverse() * W.transpose();
    for (int r = 0; r < m * sa; ++r)
        for (int c = 0; c < m * sa; ++c)
            EXPECT_NEAR(reduced[r * m * sa + c], S(r, c), 1e-12) << r << "," << c;
    // These blocks are sums of ones, which floating point holds exactly, so they are compared
    // without the tolerance that the inverse above needs.
    for (int j = 0; j < m; ++j)
        for (int r = 0; r < sa; ++r)
            for (int c = 0; c < sa; ++c)
                EXPECT_EQ(cameraInfo[j * sa * sa + r * sa + c], U(j * sa + r, j * sa + c));
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < sb; ++r)
            for (int c = 0; c < sb; ++c)
                EXPECT_EQ(pointInfo[i * sb * sb + r * sb + c], V(i * sb + r, i * sb + c));
    for (int r = 0; r < m * sa; ++r)
        for (int c = 0; c < n * sb; ++c)
            EXPECT_EQ(coupling[r * n * sb + c], W(r, c));
}

// Covariances weight the observations: a uniform covariance sigma^2 I gives
// the unweighted solution with the error divided by sigma^2; a covariance that
// is not positive definite refuses the problem.
TEST(SbaMotStr, CovariancesWeightTheObservations)
{
    const PinholeScene s = makePinholeScene(5, 80, 0.7, 0.5, 31);
    const std::vector<double> start = perturbedStart(s, 32);
    // One 2 x 2 covariance per visible observation, packed in the same order as the observations.
    std::vector<double> cov(static_cast<std::size_t>(s.nvis) * 4, 0.0);
    for (int k = 0; k < s.nvis; ++k) {
        cov[k * 4] = 4.0;
        cov[k * 4 + 3] = 4.0;
    }
    SbaOptions opts;
    opts[5] = 0.0;
    auto run = [&](double* covariances, std::vector<double>& p, SbaInfo& info) {
        return sba_motstr_levmar_simple(s.n, s.m, 0, s.mask.data(), p.data(), 9, 3,
                                        const_cast<double*>(s.observations.data()), covariances, 2, projectPinhole,
                                        nullptr, const_cast<PinholeScene*>(&s), 150, 0, &opts, &info, 0, nullptr, 0,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    std::vector<double> plain = start, weighted = start;
    SbaInfo plainInfo, weightedInfo;
    ASSERT_GE(run(nullptr, plain, plainInfo), 0);
    ASSERT_GE(run(cov.data(), weighted, weightedInfo), 0);
    // A variance of 4 halves each residual and so divides the squared error by 4. The start errors
    // agree almost to rounding; the final ones get a wider margin, as the two runs need not stop
    // at the same point.
    EXPECT_NEAR(weightedInfo[0], plainInfo[0] / 4.0, 1e-9 * plainInfo[0]);
    EXPECT_NEAR(weightedInfo[1], plainInfo[1] / 4.0, 1e-3 * plainInfo[1]);
    EXPECT_LT(meanReprojectionError(s, weighted), 0.8);

    // Gives the second component of observation 5 a negative variance. One bad matrix must refuse
    // the whole problem before the parameters are touched.
    cov[5 * 4 + 3] = -1.0;
    std::vector<double> p = start;
    SbaInfo info;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(cov.data(), p, info), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid covariance matrix for x_ij"), std::string::npos);
    EXPECT_EQ(p, start);
}

TEST(SbaMotStr, ProgressLinesAtVerboseTwo)
{
    const std::vector<double> a = {0.0, 0.0, 1.0, 1.0};
    const std::vector<double> b = {0.0, 0.0, 1.0, 2.0, 3.0, -1.0};
    LinearScene s = makeLinearScene(2, 3, a, b, 0.05, 2);
    std::vector<double> p = a;
    p.insert(p.end(), b.begin(), b.end());
    // Moves camera 1 off its solution so that there is an iteration to report on.
    p[2] += 0.5;
    SbaOptions opts;
    SbaInfo info;
    testing::internal::CaptureStdout();
    const int r = sba_motstr_levmar_simple(s.n, s.m, 1, s.mask.data(), p.data(), 2, 2, s.observations.data(), nullptr,
                                           2, projectLinear, jacobianLinear, &s, 150, 2, &opts, &info, 0, nullptr, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GT(r, 0);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the output begins with the line.
    EXPECT_EQ(out.rfind("initial motstr-SBA error ", 0), 0u);
    EXPECT_NE(out.find("mean reprojection error "), std::string::npos);
    EXPECT_NE(out.find("\ndamping term "), std::string::npos);
    EXPECT_NE(out.find("pdp_eL2: "), std::string::npos);
    EXPECT_NE(out.find(", nvis: 6\n"), std::string::npos);
}

// The projections, the forward-difference Jacobian, the normal equations and
// the reduced camera system of a large problem are computed camera by camera
// (and point by point) on the thread pool; the pool's size must not show in a
// single bit of the result, the information outputs included.
TEST(SbaMotStr, OneAndEightPoolThreadsGiveBitwiseIdenticalAdjustments)
{
    const PinholeScene s = makeRingScene(24, 150, 4, 0.5, 31);
    ASSERT_GE(s.nvis, 2000); // large enough to go to the pool
    const std::vector<double> start = perturbedStart(s, 5, 0.05, 0.02);

    struct Outcome {
        std::vector<double> p, pointInformation, reduced;
        SbaInfo info;
        int result = 0;
    };
    // Sets the pool size before the run and starts from a fresh copy of the same parameters, so
    // the thread count is the only difference between the two outcomes. The output buffers are
    // sized here: 3 x 3 values per point and a square matrix over the nine parameters of all
    // cameras.
    auto adjust = [&](int threads) {
        hv::util::TaskPool::setThreadCount(threads);
        // Has to be an EXPECT: the ASSERT macros return without a value, which a lambda returning
        // an Outcome does not allow.
        EXPECT_EQ(hv::util::TaskPool::instance().threadCount(), threads);
        Outcome o;
        o.p = start;
        o.pointInformation.assign(static_cast<std::size_t>(s.n) * 9, 0.0);
        o.reduced.assign(static_cast<std::size_t>(s.m) * 9 * s.m * 9, 0.0);
        const SbaOptions opts;
        o.result = sba_motstr_levmar_simple(s.n, s.m, 1, s.mask.data(), o.p.data(), 9, 3,
                                            const_cast<double*>(s.observations.data()), nullptr, 2, projectPinhole,
                                            nullptr, const_cast<PinholeScene*>(&s), 30, 0, &opts, &o.info, 0, nullptr,
                                            0, nullptr, o.pointInformation.data(), o.reduced.data(), nullptr, nullptr);
        return o;
    };
    const Outcome one = adjust(1);
    const Outcome eight = adjust(8);
    // Done before the assertions, since a failing ASSERT_GT would leave the test without resetting
    // the pool.
    hv::util::TaskPool::setThreadCount(0);

    ASSERT_GT(one.result, 0);
    EXPECT_LT(one.info[1], one.info[0]);
    EXPECT_EQ(one.result, eight.result);
    // Floating-point sums depend on the order of their terms, so identical bits require an order
    // of summation that does not follow the number of threads.
    EXPECT_TRUE(sameBits(one.p, eight.p));
    EXPECT_TRUE(sameBits(one.pointInformation, eight.pointInformation));
    EXPECT_TRUE(sameBits(one.reduced, eight.reduced));
    EXPECT_EQ(std::memcmp(one.info.values, eight.info.values, sizeof(one.info.values)), 0);
}
