// End-to-end reconstructions of synthetic ring scenes through the
// calibrator's order of engine steps.

#include "calibration_module_bundler/src/incrementalreconstruction.h"
#include "sfmringscene.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>

using namespace sfmtest;

namespace
{

Eigen::Matrix3d Rot(const CameraParams& c)
{
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            R(r, k) = c.rotation[3 * r + k];
    return R;
}

struct Accuracy {
    double maxCentreError = 0.0; // in units of the truth
    double maxRotationDeg = 0.0;
    double rms = 0.0;          // pixels, over every view of every point
    double maxViewError = 0.0; // pixels
    int points = 0;
    int views = 0;
    int wrongViews = 0; // views of a key that is not the point's (majority) true point
};

// Compares the reconstruction with the truth after the best similarity.
Accuracy Measure(const BundlerApp& engine, const RingScene& scene, const IncrementalReconstruction& r)
{
    Accuracy a;
    const int n = r.num_cameras;
    Eigen::Matrix3Xd est(3, n), truth(3, n);
    for (int c = 0; c < n; ++c) {
        const CameraParams& cam = r.cameras[static_cast<std::size_t>(c)];
        const CameraParams& t = scene.cameras[static_cast<std::size_t>(r.added_order[static_cast<std::size_t>(c)])];
        est.col(c) = Eigen::Vector3d(cam.position[0], cam.position[1], cam.position[2]);
        truth.col(c) = Eigen::Vector3d(t.position[0], t.position[1], t.position[2]);
    }
    const Eigen::Matrix4d T = Eigen::umeyama(est, truth, true);
    const Eigen::Matrix3d sR = T.block<3, 3>(0, 0);
    const double s = std::cbrt(sR.determinant());
    const Eigen::Matrix3d Rs = sR / s;
    for (int c = 0; c < n; ++c) {
        const Eigen::Vector3d mapped = sR * est.col(c) + T.block<3, 1>(0, 3);
        a.maxCentreError = std::max(a.maxCentreError, (mapped - truth.col(c)).norm());
        const CameraParams& t = scene.cameras[static_cast<std::size_t>(r.added_order[static_cast<std::size_t>(c)])];
        // World-to-camera of the estimate is the truth's composed with the similarity's rotation.
        const Eigen::Matrix3d D = (Rot(t) * Rs).transpose() * Rot(r.cameras[static_cast<std::size_t>(c)]);
        const double cosine = std::clamp((D.trace() - 1.0) / 2.0, -1.0, 1.0);
        a.maxRotationDeg = std::max(a.maxRotationDeg, std::acos(cosine) * 180.0 / M_PI);
    }

    double sum = 0.0;
    for (int p = 0; p < r.num_points; ++p) {
        const auto& pv = r.point_views[static_cast<std::size_t>(p)];
        if (pv.empty())
            continue;
        ++a.points;
        std::map<int, int> owners;
        for (const TrackView& v : pv) {
            const int image = r.added_order[static_cast<std::size_t>(v.image)];
            const Keypoint& key = engine.GetKey(image, v.key);
            const v2_t pr = project_camera_point(r.cameras[static_cast<std::size_t>(v.image)],
                                                 r.points[static_cast<std::size_t>(p)].p, true, true);
            const double d2 = (pr.p[0] - key.x) * (pr.p[0] - key.x) + (pr.p[1] - key.y) * (pr.p[1] - key.y);
            sum += d2;
            a.maxViewError = std::max(a.maxViewError, std::sqrt(d2));
            ++a.views;
            ++owners[scene.pointOfKey[static_cast<std::size_t>(image)][static_cast<std::size_t>(v.key)]];
        }
        int majority = 0;
        for (const auto& [owner, count] : owners)
            if (owner >= 0)
                majority = std::max(majority, count);
        a.wrongViews += static_cast<int>(pv.size()) - majority;
    }
    a.rms = a.views ? std::sqrt(sum / a.views) : 1e9;
    return a;
}

bool Added(const IncrementalReconstruction& r, int image)
{
    return std::find(r.added_order.begin(), r.added_order.begin() + r.num_cameras, image) !=
           r.added_order.begin() + r.num_cameras;
}

class RingReconstruction : public ::testing::TestWithParam<int>
{
};

} // namespace

TEST_P(RingReconstruction, RegistersEveryCameraAtTheTruthUpToASimilarity)
{
    RingEngine engine;
    UseCalibratorOptions(engine);
    RingOptions o;
    o.num_cameras = GetParam();
    o.num_points = o.num_cameras < 30 ? 900 : 700;
    o.seed = 100u + static_cast<unsigned>(GetParam());
    SfmRandom::engine().reset();
    const RingScene scene = BuildRingScene(engine, o);
    ASSERT_GT(scene.injectedOutliers, scene.trueMatches / 5);

    IncrementalReconstruction r(engine);
    int batches = 0;
    const auto outcome = r.run(nullptr, [&](int) { ++batches; });
    ASSERT_EQ(outcome, IncrementalReconstruction::Outcome::Completed);
    EXPECT_GE(batches, 2);
    EXPECT_EQ(r.num_cameras, o.num_cameras);

    const Accuracy a = Measure(engine, scene, r);
    printf("centre error %.5f, rotation %.4f deg, rms %.3f px, largest %.3f px, %d points, %d of %d views wrong\n",
           a.maxCentreError, a.maxRotationDeg, a.rms, a.maxViewError, a.points, a.wrongViews, a.views);
    const double ringRadius = o.distance;
    EXPECT_LT(a.maxCentreError, 0.005 * ringRadius);
    EXPECT_LT(a.maxRotationDeg, 0.2);
    EXPECT_LT(a.rms, 1.0);
    EXPECT_GT(a.points, o.num_points / 2);
    // A fifth of the matches were wrong. What is left of them are the rare
    // ones that happen to fit the geometry (a wrong match on its epipolar
    // line fits two views exactly); nothing is left beyond the removal cap.
    EXPECT_LE(a.wrongViews, a.views / 100);
    EXPECT_LE(a.maxViewError, engine.max_proj_error_threshold);
    for (int c = 0; c < r.num_cameras; ++c)
        EXPECT_NEAR(r.cameras[static_cast<std::size_t>(c)].focal, scene.focal, 0.02 * scene.focal);
}

INSTANTIATE_TEST_SUITE_P(Rings, RingReconstruction, ::testing::Values(8, 16, 30));

// Seeded rings of 8 and 12 cameras with focal estimates at the truth,
// 0.63 and 1.5 times it. Whatever the draws, a run that completes has the
// truth's cameras and focal lengths: none may drift, collapse or settle in a
// deformed model and still complete. (Twelve cameras with estimates at 0.63
// times the truth, seed 708, grow around a deformed start pair into such a
// model, every focal length near 680 and rotations 16 degrees off; the run
// fails because its views are explained ten times worse than its start's.)
TEST(IncrementalReconstructionTest, SeededSweepNeverCompletesAWrongModel)
{
    const double estimateFactors[] = {1.0, 0.63, 1.5};
    int completed = 0;
    int runs = 0;
    for (int f = 0; f < 3; ++f) {
        for (const int size : {0, 2}) {
            const int run = 6 * f + size;
            SCOPED_TRACE(run);
            RingEngine engine;
            UseCalibratorOptions(engine);
            RingOptions o;
            o.num_cameras = 8 + 2 * size;
            o.num_points = 400;
            o.seed = 700u + static_cast<unsigned>(run);
            SfmRandom::engine().reset();
            const RingScene scene = BuildRingScene(engine, o);
            for (SfmImageRecord& rec : engine.images)
                rec.focal_estimate = estimateFactors[f] * scene.focal;

            IncrementalReconstruction r(engine);
            testing::internal::CaptureStdout();
            const auto outcome = r.run();
            testing::internal::GetCapturedStdout();
            ++runs;
            const Accuracy a = Measure(engine, scene, r);
            printf("run %d: outcome %d, %d of %d cameras, centre error %.4f, rotation %.3f deg, mean error %.3f px "
                   "(start %.3f px)\n",
                   run, static_cast<int>(outcome), r.num_cameras, o.num_cameras, a.maxCentreError, a.maxRotationDeg,
                   r.final_error, r.start_error);
            if (outcome != IncrementalReconstruction::Outcome::Completed)
                continue;
            ++completed;
            ASSERT_GE(r.num_cameras, 2);
            EXPECT_FALSE(r.camerasCollapsed());
            // Two per cent of the ring's radius: eight cameras started 1.5
            // times off the truth's focal length end about 1.2 per cent off.
            EXPECT_LT(a.maxCentreError, 0.02 * o.distance);
            EXPECT_LT(a.maxRotationDeg, 0.5);
            EXPECT_LE(r.final_error, IncrementalReconstruction::settleFactor * r.start_error);
            for (int c = 0; c < r.num_cameras; ++c)
                EXPECT_NEAR(r.cameras[static_cast<std::size_t>(c)].focal, scene.focal, 0.05 * scene.focal);
        }
    }
    EXPECT_GE(completed, runs * 2 / 3);
}

TEST(IncrementalReconstructionTest, CollapsedCamerasAndRemovedCamerasAreSeen)
{
    SfmRandom::engine().reset();
    RingEngine engine;
    UseCalibratorOptions(engine);
    RingOptions o;
    o.num_cameras = 8;
    const RingScene scene = BuildRingScene(engine, o);
    IncrementalReconstruction r(engine);
    ASSERT_EQ(r.run(), IncrementalReconstruction::Outcome::Completed);
    EXPECT_FALSE(r.camerasCollapsed());
    for (const auto& support : r.cameraSupport())
        EXPECT_EQ(support.behind, 0);

    // Leaving out camera 1: its views go, the others move up.
    const int image1 = r.added_order[1];
    std::vector<char> drop(static_cast<std::size_t>(r.num_cameras), 0);
    drop[1] = 1;
    EXPECT_EQ(r.removeCameras(drop), 1);
    EXPECT_EQ(r.num_cameras, 7);
    EXPECT_FALSE(Added(r, image1));
    for (const Keypoint& key : engine.images[static_cast<std::size_t>(image1)].keys)
        EXPECT_LT(key.extra, 0);
    for (int p = 0; p < r.num_points; ++p) {
        const auto& views = r.point_views[static_cast<std::size_t>(p)];
        EXPECT_TRUE(views.empty() || views.size() >= 2);
        for (const TrackView& v : views)
            EXPECT_EQ(engine.GetKey(r.added_order[static_cast<std::size_t>(v.image)], v.key).extra, p);
    }
    // The cameras left are still the model's (eight cameras, 400 points:
    // about 0.6 per cent of the ring's radius off the truth).
    const Accuracy a = Measure(engine, scene, r);
    EXPECT_LT(a.maxCentreError, 0.01 * o.distance);

    // Every camera moved to one centre: collapsed.
    for (int c = 0; c < r.num_cameras; ++c)
        for (int k = 0; k < 3; ++k)
            r.cameras[static_cast<std::size_t>(c)].position[k] = 0.1 * k;
    EXPECT_TRUE(r.camerasCollapsed());
}

TEST(IncrementalReconstructionTest, LeavesOutACameraThatSeesTooFewPoints)
{
    SfmRandom::engine().reset();
    RingEngine engine;
    UseCalibratorOptions(engine);
    RingOptions o;
    o.num_cameras = 10;
    o.starved_camera = 4;
    o.starved_points = 12;
    const RingScene scene = BuildRingScene(engine, o);
    const int starvedKeys = engine.images[4].NumKeys();

    IncrementalReconstruction r(engine);
    ASSERT_EQ(r.run(), IncrementalReconstruction::Outcome::Completed);
    EXPECT_EQ(r.num_cameras, o.num_cameras - 1);
    EXPECT_FALSE(Added(r, 4));
    EXPECT_FALSE(engine.images[4].camera_valid);
    // It never reached a batch, so it was never marked ignored or retried.
    EXPECT_FALSE(engine.images[4].ignored);
    // The failed image keeps its keys for the retry at the end of the run.
    EXPECT_EQ(engine.images[4].NumKeys(), starvedKeys);

    const Accuracy a = Measure(engine, scene, r);
    EXPECT_LT(a.maxCentreError, 0.005 * o.distance);
    EXPECT_LT(a.maxRotationDeg, 0.2);
    EXPECT_LT(a.rms, 1.0);
}

TEST(IncrementalReconstructionTest, StopsBetweenBatchesAndFreesTheArrays)
{
    SfmRandom::engine().reset();
    RingEngine engine;
    UseCalibratorOptions(engine);
    RingOptions o;
    o.num_cameras = 10;
    BuildRingScene(engine, o);

    hv::util::Interruper stop;
    int batches = 0;
    IncrementalReconstruction r(engine);
    const auto outcome = r.run(&stop, [&](int cameras) {
        ++batches;
        if (cameras > 2)
            stop.interrupt();
    });
    EXPECT_EQ(outcome, IncrementalReconstruction::Outcome::Stopped);
    EXPECT_EQ(batches, 2); // the initial pair, then one batch of cameras
    EXPECT_EQ(r.num_cameras, 0);
    EXPECT_TRUE(r.cameras.empty());
    EXPECT_TRUE(r.point_views.empty());
}

TEST(IncrementalReconstructionTest, NoPairThatCanBePosedEndsWithoutAReconstruction)
{
    SfmRandom::engine().reset();
    RingEngine engine;
    UseCalibratorOptions(engine);
    RingOptions o;
    o.num_cameras = 6;
    BuildRingScene(engine, o);
    // Without relative pose no pair is posed by the calibrator's two-view start.
    engine.use_relative_pose = false;

    IncrementalReconstruction r(engine);
    EXPECT_EQ(r.run(), IncrementalReconstruction::Outcome::NoInitialPair);
    EXPECT_EQ(r.num_cameras, 0);
}
