/*
 * Exercises the adjustment that refines camera parameters while the points stay fixed. Two models
 * feed it: pinhole cameras of nine parameters, started from disturbed values, and cameras that
 * only shift a 2D point, whose optimum can be worked out by hand. The solver overwrites the camera
 * vector in place and reports through SbaInfo, where the tests read the start error at 0, the
 * final error at 1, the iteration count at 5, the stop reason at 6 and the Jacobian count at 8. A
 * return of -1 means the problem was refused or could not be started.
 */
#include "calibration_module_bundler/sba/sbamotion.h"

#include "sbatestscenes.h"

#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace sbatest;

namespace
{

// Runs with default options, no covariances and no camera constraints, changing cams in place; the
// first mf cameras are held fixed. The casts are needed because the solver takes non-const
// pointers for the observations and the user data.
int runPinholeMotion(const PinholeScene& s, std::vector<double>& cams, int mf, SbaInfo& info, int maxIterations = 150,
                     SbaMotJacobianOne jacobian = nullptr)
{
    const SbaOptions opts;
    return sba_mot_levmar_simple(s.n, s.m, mf, s.mask.data(), cams.data(), 9,
                                 const_cast<double*>(s.observations.data()), nullptr, 2, projectPinholeMotion, jacobian,
                                 const_cast<PinholeScene*>(&s), maxIterations, 0, &opts, &info, 0, nullptr);
}

// Fixed points X_i seen through cameras that only translate: y_ij = X_i + a_j.
struct TranslationScene {
    // The mask has one row per point and one column per camera, so pair (i, j) sits at i * m + j.
    // Observations are packed: two values per visible pair, in mask order, with no gaps for hidden
    // pairs.
    int m = 0;
    int n = 0;
    std::vector<double> points;
    std::vector<char> mask;
    std::vector<double> observations;
};

void projectTranslation(int /*j*/, int i, double* aj, double* xij, void* adata)
{
    const TranslationScene* s = static_cast<const TranslationScene*>(adata);
    xij[0] = s->points[2 * i] + aj[0];
    xij[1] = s->points[2 * i + 1] + aj[1];
}

// The true derivative is the identity, so only A[0] is wrong. That makes exactly one bad gradient
// per observation, which the Jacobian check below counts.
void jacobianTranslationWrong(int /*j*/, int /*i*/, double* /*aj*/, double* A, void* /*adata*/)
{
    A[0] = 2.0;
    A[1] = 0.0;
    A[2] = 0.0;
    A[3] = 1.0;
}

} // namespace

TEST(SbaMotion, PerturbedCamerasConvergeToTheTruth)
{
    const PinholeScene s = makePinholeScene(10, 500, 0.5, 0.5, 41);
    const std::vector<double> truth = s.trueParameters();
    std::vector<double> cams = perturbedStart(s, 42);
    // The parameter vector holds the camera blocks first and the points after them; cutting it to
    // nine values per camera leaves what this solver adjusts.
    cams.resize(static_cast<std::size_t>(s.m) * 9);

    SbaInfo info;
    const int iterations = runPinholeMotion(s, cams, 0, info);
    ASSERT_GT(iterations, 0);
    EXPECT_LT(info[1], 0.01 * info[0]);
    for (int j = 0; j < s.m; ++j) {
        const double* a = &cams[j * 9];
        const double* t = &truth[j * 9];
        EXPECT_LT(std::hypot(a[0] - t[0], a[1] - t[1], a[2] - t[2]), 0.01) << "centre of camera " << j;
        EXPECT_LT(std::hypot(a[3], a[4], a[5]), 1e-3) << "rotation of camera " << j;
        EXPECT_NEAR(a[6], t[6], 2e-3) << "focal of camera " << j;
        // The last two parameters are compared by their joint effect, as an error in one can
        // offset an error in the other. Differences of 0.02 and -0.1, for example, cancel at rho =
        // 0.2: 0.02 * 0.2 - 0.1 * 0.04 = 0.
        for (double rho : {0.05, 0.1, 0.2})
            EXPECT_LT(std::fabs((a[7] - t[7]) * rho + (a[8] - t[8]) * rho * rho), 0.003) << "camera " << j;
    }
    // Projection and Jacobian counts are single-point counts in the simple interface.
    EXPECT_EQ(static_cast<int>(info[7]) % s.nvis, 0);
    // With the iteration count at info[5], this demands one Jacobian evaluation per visible
    // observation in each iteration.
    EXPECT_EQ(info[8], info[5] * s.nvis);
}

TEST(SbaMotion, FixedCamerasStayAndTheOthersMove)
{
    const PinholeScene s = makePinholeScene(5, 200, 0.6, 0.3, 43);
    const std::vector<double> truth = s.trueParameters();
    std::vector<double> cams = perturbedStart(s, 44);
    cams.resize(static_cast<std::size_t>(s.m) * 9);
    const std::vector<double> start = cams;
    SbaInfo info;
    ASSERT_GT(runPinholeMotion(s, cams, 2, info), 0);
    // Two fixed cameras of nine parameters make 18 values. They are compared for exact equality,
    // since a fixed camera must not even pick up rounding.
    for (int k = 0; k < 18; ++k)
        EXPECT_EQ(cams[k], start[k]);
    for (int j = 2; j < s.m; ++j)
        EXPECT_LT(std::hypot(cams[j * 9] - truth[j * 9], cams[j * 9 + 1] - truth[j * 9 + 1],
                             cams[j * 9 + 2] - truth[j * 9 + 2]),
                  0.02);
}

TEST(SbaMotion, RefusesFewerObservationsThanCameraParameters)
{
    TranslationScene s;
    s.m = 3;
    s.n = 2;
    s.points = {0.0, 0.0, 1.0, 1.0};
    s.mask = {1, 1, 0, 0, 1, 0}; // 3 observations (6 values) for 3 cameras (6 unknowns)
    s.observations = {0.0, 0.0, 1.0, 1.0, 2.0, 2.0};
    std::vector<double> cams(6, 0.0);
    SbaInfo info;
    const SbaOptions opts;
    // Camera 2 sees no point here either, yet the run is accepted: 6 values against 6 unknowns is
    // enough, and only a smaller total is refused.
    EXPECT_GE(sba_mot_levmar_simple(s.n, s.m, 0, s.mask.data(), cams.data(), 2, s.observations.data(), nullptr, 2,
                                    projectTranslation, nullptr, &s, 150, 0, &opts, &info, 0, nullptr),
              0);

    s.mask = {1, 1, 0, 0, 0, 0}; // camera 2 sees nothing: 4 values for 6 unknowns
    s.observations = {0.0, 0.0, 1.0, 1.0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sba_mot_levmar_simple(s.n, s.m, 0, s.mask.data(), cams.data(), 2, s.observations.data(), nullptr, 2,
                                    projectTranslation, nullptr, &s, 150, 0, &opts, &info, 0, nullptr),
              -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "sba_mot_levmar_x() cannot solve a problem with fewer measurements [4] than unknowns [6]"),
              std::string::npos);
}

// The penalty of the trial parameters enters the gain ratio: the run reaches
// the constrained optimum a = (sum_i (x_i - X_i) + w v) / (n + w).
TEST(SbaMotion, CameraConstraintReachesTheConstrainedOptimum)
{
    TranslationScene s;
    s.m = 1;
    s.n = 10;
    double dataMean[2] = {0.0, 0.0};
    // The noise runs through -2, 0, 2, -1, 1 hundredths and repeats, so it sums to zero over the
    // ten points and dataMean comes out as (1, 2) up to rounding.
    for (int i = 0; i < s.n; ++i) {
        s.points.push_back(0.5 * i);
        s.points.push_back(-0.3 * i);
        s.mask.push_back(1);
        const double noise = 0.01 * ((i * 7) % 5 - 2);
        s.observations.push_back(0.5 * i + 1.0 + noise);
        s.observations.push_back(-0.3 * i + 2.0 - noise);
        dataMean[0] += (1.0 + noise) / s.n;
        dataMean[1] += (2.0 - noise) / s.n;
    }
    const double target = 3.0, weight = 5.0;
    // Only the first parameter is constrained; the second must stay at its data optimum.
    unsigned char flags[2] = {1, 0};
    double values[2] = {target, 0.0};
    double weights[2] = {weight, 0.0};
    CameraConstraintSet set;
    set.flags = flags;
    set.values = values;
    set.weights = weights;

    // Since the data error is already minimal here, moving towards the target raises it. A step
    // can only be accepted if the drop in the penalty is counted as well.
    std::vector<double> cams = {dataMean[0], dataMean[1]}; // optimum of the data alone
    SbaInfo info;
    const SbaOptions opts;
    ASSERT_GE(sba_mot_levmar_simple(s.n, s.m, 0, s.mask.data(), cams.data(), 2, s.observations.data(), nullptr, 2,
                                    projectTranslation, nullptr, &s, 150, 0, &opts, &info, 1, &set),
              0);
    // With a data mean of 1 this is (10 * 1 + 5 * 3) / 15 = 1.667, between the data and the target
    // of 3.
    EXPECT_NEAR(cams[0], (s.n * dataMean[0] + weight * target) / (s.n + weight), 1e-6);
    EXPECT_NEAR(cams[1], dataMean[1], 1e-6);
}

TEST(SbaMotion, InfiniteInitialErrorAndJacobianCheck)
{
    TranslationScene s;
    s.m = 1;
    s.n = 3;
    s.points = {0.0, 0.0, 1.0, std::numeric_limits<double>::infinity(), 2.0, 2.0};
    s.mask = {1, 1, 1};
    s.observations = {1.0, 1.0, 2.0, 2.0, 3.0, 3.0};
    std::vector<double> cams = {0.5, 0.5};
    SbaInfo info;
    const SbaOptions opts;
    EXPECT_EQ(sba_mot_levmar_simple(s.n, s.m, 0, s.mask.data(), cams.data(), 2, s.observations.data(), nullptr, 2,
                                    projectTranslation, nullptr, &s, 150, 0, &opts, &info, 0, nullptr),
              -1);
    // Point 1 has an infinite coordinate, so the first error is already infinite. The run must end
    // before a Jacobian is evaluated and leave the cameras as they were.
    EXPECT_EQ(info[6], SBA_STOP_INVALID_ERROR);
    EXPECT_EQ(info[8], 0.0);
    EXPECT_EQ(cams, (std::vector<double>{0.5, 0.5}));

    // max_iterations 0 checks the given Jacobian instead of minimising.
    s.points[3] = 1.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sba_mot_levmar_simple(s.n, s.m, 0, s.mask.data(), cams.data(), 2, s.observations.data(), nullptr, 2,
                                    projectTranslation, jacobianTranslationWrong, &s, 0, 0, &opts, &info, 0, nullptr),
              0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Three observations of two components give six gradients, and the wrong A[0] spoils the first
    // component of each observation.
    EXPECT_NE(out.find("SBA: found 3 suspicious gradients out of 6"), std::string::npos);
    EXPECT_EQ(cams, (std::vector<double>{0.5, 0.5}));
}

// A large problem projects, differences and sums its normal equations camera
// by camera on the thread pool; the pool's size must not show in a single bit
// of the result.
TEST(SbaMotion, OneAndEightPoolThreadsGiveBitwiseIdenticalAdjustments)
{
    const PinholeScene s = makeRingScene(24, 150, 4, 0.5, 37);
    ASSERT_GE(s.nvis, 2000); // large enough to go to the pool
    std::vector<double> start = perturbedStart(s, 38, 0.05, 0.02);
    start.resize(static_cast<std::size_t>(s.m) * 9);

    const int threadCounts[2] = {1, 8};
    std::vector<double> cams[2];
    SbaInfo info[2];
    int result[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        hv::util::TaskPool::setThreadCount(threadCounts[k]);
        ASSERT_EQ(hv::util::TaskPool::instance().threadCount(), threadCounts[k]);
        cams[k] = start;
        result[k] = runPinholeMotion(s, cams[k], 1, info[k], 30);
    }
    // Reset ahead of the closing assertions, because a failing ASSERT_GT returns from the test at
    // once and would skip it.
    hv::util::TaskPool::setThreadCount(0);

    ASSERT_GT(result[0], 0);
    EXPECT_LT(info[0][1], info[0][0]);
    EXPECT_EQ(result[0], result[1]);
    EXPECT_TRUE(sameBits(cams[0], cams[1]));
    // Comparing bytes is stricter than comparing values: it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(info[0].values, info[1].values, sizeof(info[0].values)), 0);
}
