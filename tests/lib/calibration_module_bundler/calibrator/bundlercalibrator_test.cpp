/*
 * Calibrates synthetic scenes whose cameras are known and checks what comes out: the cameras, the
 * project info, the signals sent on the way and the sparse cloud. A scene fills the matcher with
 * key points and matches, the calibrator reads them and writes into the calibration, project info
 * and project data, and the tests compare these with the scene. Tests call calibrate() directly,
 * without the calibration thread, so a scene must be built and any stop flag or damaged match put
 * in place before the call. Two tests leave this path: one prunes hand-filled image records, the
 * other feeds the same matches in through a track builder.
 */
#include "syntheticproject.h"

#include "calibration_module_bundler/src/bundlercalibrator.h"
#include "hvcamera/calibrationinfo.h"
#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "calibration_module_bundler/src/trackbuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vtkCellData.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

using calibratortest::SyntheticProject;
using Result = hv::BundlerCalibrator::Result;

class BundlerCalibratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        calibrator.setCalibration(&calibration);
        calibrator.setProjectInfo(&info);
        calibrator.setContextData(&context);
        calibrator.setDataSharingInterface(&data);
        // Connected without a receiver object, so each of these lambdas runs inside the emit
        // itself. No event loop is needed, and whatever calibrate() emits is already recorded when
        // it returns.
        QObject::connect(&calibrator, &hv::BundlerCalibrator::percentageCompleted,
                         [this](int v) { progress.push_back(v); });
        QObject::connect(&calibrator, &hv::BundlerCalibrator::displayProcessInfoSignal,
                         [this](int p, int s) { status.emplace_back(p, s); });
        QObject::connect(&calibrator, &hv::BundlerCalibrator::updateSparseModelSignal, [this]() { ++sparseSignals; });
        // Counted apart from the calibrator's own sparse signal, so that a test can tell an
        // announced update from a rebuilt cloud.
        QObject::connect(&data, &hv::ProjectData::has_new_data_to_render_sparse, [this]() { ++rebuilds; });
    }

    // The default focal length of 760 is repeated in the track images of the track-builder test,
    // so that both roads start from the same estimate; change the two together. A failed build
    // ends this helper only, not the test that called it.
    void buildScene(int cameras, int points = 300, double initialFocal = 760.0)
    {
        ASSERT_TRUE(scene.build(folder.path().toStdString(), cameras, points, matcher, initialFocal));
    }

    // Demands a complete calibration: one camera for each camera of the scene, so a run that drops
    // a view fails at the first count. Intrinsics are compared directly, poses through
    // compareCameras, because a reconstruction from images alone fixes neither its origin,
    // orientation nor scale.
    void expectMatchesTruth()
    {
        const int n = static_cast<int>(scene.cameras.size());
        ASSERT_EQ(calibration.get_cam_count(), n);
        ASSERT_EQ(info.calibratedImageIds.size(), static_cast<std::size_t>(n));
        std::vector<calibratortest::TrueCamera> truth;
        std::vector<Eigen::Matrix3d> Rs;
        std::vector<Eigen::Vector3d> Cs;
        for (int c = 0; c < n; ++c) {
            // Calibrated cameras need not be in image order. With calibratedImageIds = {2, 0, 1},
            // camera 0 has to be held against scene camera 2.
            truth.push_back(
                scene.cameras[static_cast<std::size_t>(info.calibratedImageIds[static_cast<std::size_t>(c)])]);
            cv::Mat K;
            calibration.get_intrinsic(c, K);
            Eigen::Matrix3d Re;
            Eigen::Vector3d C;
            calibratortest::calibratedPose(calibration, c, Re, C);
            Rs.push_back(Re);
            Cs.push_back(C);
            // The focal length is estimated and gets a tolerance of 2 %; the principal point is
            // held at the image centre and must match exactly.
            EXPECT_NEAR(K.at<double>(0, 0), scene.focal, 0.02 * scene.focal);
            EXPECT_DOUBLE_EQ(K.at<double>(0, 2), 320.0);
            EXPECT_DOUBLE_EQ(K.at<double>(1, 2), 240.0);
        }
        double centreError = 0, angle = 0;
        calibratortest::compareCameras(truth, Rs, Cs, centreError, angle);
        // The centre error is a fraction of the ring's radius, so this allows 1 %; the angle is in
        // degrees. Both are the largest error over the cameras, not the mean.
        EXPECT_LT(centreError, 0.01);
        EXPECT_LT(angle, 0.2);
        EXPECT_GT(calibration.get_point_count(), 100);
    }

    QTemporaryDir folder;
    SyntheticProject scene;
    ContextData context;
    hv::ProjectInfo info;
    hv::ProjectData data;
    // Initialised from members of data, so data has to be declared before it.
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    Matcher matcher;
    // Takes the matcher's address, so the matcher is declared first and destroyed after the
    // calibrator.
    hv::BundlerCalibrator calibrator{&matcher};
    std::vector<int> progress;
    std::vector<std::pair<int, int>> status;
    int sparseSignals = 0;
    int rebuilds = 0;
};

TEST_F(BundlerCalibratorTest, RingOfCamerasIsCalibratedAgainstTheTruth)
{
    buildScene(8);
    ASSERT_TRUE(calibrator.calibrate());
    EXPECT_EQ(calibrator.lastResult(), Result::Completed);
    expectMatchesTruth();

    EXPECT_TRUE(info.calibrated);
    EXPECT_EQ(calibrator.getCalibratedImageIds(), info.calibratedImageIds);
    EXPECT_EQ(info.calibratedImageFileNames.size(), 8u);
    // Camera names are the matcher's paths of their images.
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(calibration.get_image_path(c), scene.paths[static_cast<std::size_t>(info.calibratedImageIds[c])]);

    // Status (5, 2) at the start, (5, 3) after the hand-over.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], std::make_pair(5, 2));
    EXPECT_EQ(status[1], std::make_pair(5, 3));
    // Progress from the two-view start (0.6 + 0.4 * 2 / 8, which is 0.69999999 in
    // single precision) to 100, never backwards.
    ASSERT_GE(progress.size(), 2u);
    // The percentage is cut, not rounded: 69.999999 gives 69, and expecting 70 would fail.
    EXPECT_EQ(progress.front(), 69);
    EXPECT_EQ(progress.back(), 100);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1]);
    // One sparse update per batch of cameras, each rebuilding the cloud.
    EXPECT_EQ(sparseSignals, static_cast<int>(progress.size()) - 1);
    EXPECT_EQ(rebuilds, sparseSignals);
    ASSERT_GE(data.sparsePoints->GetNumberOfPoints(), 5);
    // One vertex cell per point: the project data keeps the colours per cell.
    auto* colours = vtkUnsignedCharArray::SafeDownCast(data.sparsePoints->GetCellData()->GetScalars());
    // SafeDownCast gives null when the scalars are absent or of another type, which would crash
    // the reads below.
    ASSERT_NE(colours, nullptr);
    // Scene points carry the photographs' colour red first; the last two
    // points are the marker pair of the last camera.
    double rgb[3];
    colours->GetTuple(0, rgb);
    EXPECT_EQ(rgb[0], 30);
    EXPECT_EQ(rgb[1], 200);
    EXPECT_EQ(rgb[2], 10);
    // With N tuples the marker pair sits at N - 2 and N - 1; this reads the first of the two.
    colours->GetTuple(colours->GetNumberOfTuples() - 2, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 103);
    EXPECT_EQ(rgb[2], 0);
}

TEST_F(BundlerCalibratorTest, TwoImagesAreCalibratedFromTheTwoViewStartAlone)
{
    buildScene(2);
    ASSERT_TRUE(calibrator.calibrate());
    EXPECT_EQ(progress, std::vector<int>{100});
    // The closing report of 100 brings no sparse update. This is the ring test's rule of one
    // signal fewer than progress reports: 1 - 1 = 0.
    EXPECT_EQ(sparseSignals, 0);
    EXPECT_EQ(status.back(), std::make_pair(5, 3));
    // Two views fix neither the focal length nor a similarity: only the hand-over is checked.
    EXPECT_EQ(calibration.get_cam_count(), 2);
    EXPECT_GT(calibration.get_point_count(), 100);
    EXPECT_TRUE(info.calibrated);
}

TEST_F(BundlerCalibratorTest, NonPositiveFocalLengthsCountAsNoEstimate)
{
    // -1 (no estimate) and 0 (undecodable) fall back on 1.5 times the larger side.
    buildScene(6, 600, -1.0);
    // One entry per image, mixing both values in one run. A principal point of 320 means images
    // 640 wide, so the fallback is 1.5 * 640 = 960, and the adjustment must still get from there
    // to within 2 % of the true focal length.
    std::vector<double> focals = {-1.0, 0.0, -1.0, 0.0, -1.0, 0.0};
    matcher.setInitFocalLentghs(focals);
    ASSERT_TRUE(calibrator.calibrate());
    expectMatchesTruth();
}

TEST_F(BundlerCalibratorTest, StopBeforeTheStartResetsTheProgressOnly)
{
    buildScene(4, 150);
    context.calibrationStop.interrupt();
    EXPECT_FALSE(calibrator.calibrate());
    EXPECT_EQ(calibrator.lastResult(), Result::Stopped);
    EXPECT_EQ(progress, std::vector<int>{0});
    // A stop this early comes before the (5, 2) status, unlike a stop during growth, which has
    // already sent it.
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(calibration.get_cam_count(), 0);
    EXPECT_FALSE(info.calibrated);
}

TEST_F(BundlerCalibratorTest, StopDuringGrowthExportsNothingAndTheNextRunStartsAfresh)
{
    buildScene(8);
    // Raise the stop flag as soon as the two-view start reports.
    auto connection = QObject::connect(&calibrator, &hv::BundlerCalibrator::percentageCompleted, [this](int v) {
        // Leaves out the 0 that a stopped run reports at its end. The flag goes up inside the
        // emit, so it is already set when the calibrator continues.
        if (v > 0)
            context.calibrationStop.interrupt();
    });
    EXPECT_FALSE(calibrator.calibrate());
    EXPECT_EQ(calibrator.lastResult(), Result::Stopped);
    EXPECT_EQ(progress.back(), 0);
    // Only the start status: (5, 3) belongs to the hand-over, which a stopped run must not reach.
    EXPECT_EQ(status, (std::vector<std::pair<int, int>>{{5, 2}}));
    EXPECT_EQ(calibration.get_cam_count(), 0);
    EXPECT_FALSE(info.calibrated);
    EXPECT_TRUE(info.calibratedImageIds.empty());

    // After the stop the thread clears the calibrator; the next run imports
    // the matches again and completes.
    QObject::disconnect(connection);
    // Both the disconnect and this reset are needed. With the lambda still connected the next run
    // would stop at its first positive report, and with the flag still raised it would stop before
    // it started.
    context.calibrationStop.reset();
    calibrator.clear();
    status.clear();
    ASSERT_TRUE(calibrator.calibrate());
    expectMatchesTruth();
    EXPECT_EQ(status.back(), std::make_pair(5, 3));
}

TEST_F(BundlerCalibratorTest, RunsOneAfterAnotherEachImportAgain)
{
    buildScene(5, 250);
    ASSERT_TRUE(calibrator.calibrate());
    // Only the calibration is emptied here, without the calibrator.clear() of the stop test, so
    // the second calibrate() has to start afresh by itself. Cameras left over from the first run
    // would break the exact count in expectMatchesTruth.
    calibration.clear();
    ASSERT_TRUE(calibrator.calibrate());
    expectMatchesTruth();
}

TEST_F(BundlerCalibratorTest, FailuresAreReportedAndLeaveThePreviousCalibration)
{
    struct Case {
        const char* name;
        int cameras;
        bool dropMatches;
        Result expected;
    };
    const Case cases[] = {
        {"one image", 1, false, Result::TooFewImages},
        {"no matches", 4, true, Result::NoInitialPair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        status.clear();
        info.calibrated = false;
        // Marker ids that no scene here can produce, since four images have the ids 0 to 3.
        // Finding them unchanged afterwards shows that the failed run did not write to the list.
        info.calibratedImageIds = {7, 8};
        buildScene(c.cameras, 150);
        // Empties each list but keeps the lists and the images, so the run gets past the image
        // count and fails only when it looks for a starting pair.
        if (c.dropMatches)
            for (auto& list : matcher.get_matches())
                list.clear();
        EXPECT_FALSE(calibrator.calibrate());
        EXPECT_EQ(calibrator.lastResult(), c.expected);
        EXPECT_EQ(status, (std::vector<std::pair<int, int>>{{5, 2}}));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 0);
        EXPECT_FALSE(info.calibrated);
        EXPECT_EQ(info.calibratedImageIds, (std::vector<int>{7, 8}));
        EXPECT_EQ(calibration.get_cam_count(), 0);
    }
}

TEST_F(BundlerCalibratorTest, MatchesWithKeyIndicesOutsideTheImagesAreIgnored)
{
    buildScene(5, 250);
    for (auto& list : matcher.get_matches()) {
        // The lists hold key indices two by two: (-3, 0) has a negative index, (0, 1048576) one
        // past the last key, and the 5 has no partner. The valid pairs in front of them must still
        // be enough for a full calibration.
        list.insert(list.end(), {-3, 0, 0, 1 << 20, 5}); // two bad pairs and an odd tail
    }
    ASSERT_TRUE(calibrator.calibrate());
    expectMatchesTruth();
}

TEST_F(BundlerCalibratorTest, CalibratorWithoutItsObjectsRefusesToRun)
{
    // Has a matcher but none of the objects the fixture's SetUp hands over. The matcher is empty
    // as well, yet the result is Failed and not TooFewImages.
    hv::BundlerCalibrator bare(&matcher);
    EXPECT_FALSE(bare.calibrate());
    EXPECT_EQ(bare.lastResult(), Result::Failed);
}

} // namespace

TEST(BundlerCalibratorEngineTest, RemoveBadImagesInvalidatesImplausibleCamerasAndTheirViews)
{
    Matcher matcher;
    hv::BundlerCalibrator calibrator(&matcher);
    calibrator.images.assign(4, SfmImageRecord());
    calibrator.points.assign(6, SfmPoint());
    struct Camera {
        double focal, k1, k2;
        int points;
        bool kept;
    };
    // Each rejected camera breaks exactly one limit, so a check that stops working shows up in its
    // own row.
    const Camera cams[] = {{1000, 0.1, 0.0, 6, true},    // plausible
                           {1000, 0.1, 0.0, 5, false},   // too few points
                           {3000, 0.0, 0.0, 6, false},   // focal above the bound
                           {1000, 0.0, -0.6, 6, false}}; // distortion beyond the bound
    for (int i = 0; i < 4; ++i) {
        SfmImageRecord& image = calibrator.images[static_cast<std::size_t>(i)];
        image.camera_valid = true;
        image.stored_focal = cams[i].focal;
        image.stored_radial[0] = cams[i].k1;
        image.stored_radial[1] = cams[i].k2;
        for (int p = 0; p < cams[i].points; ++p) {
            image.visible_tracks.push_back(p);
            // The link is entered on both sides, in the image's track list and in the point's view
            // list, because removing a camera must also take its views out of the points. Points 0
            // to 4 start with four views, point 5 with three.
            calibrator.points[static_cast<std::size_t>(p)].views.emplace_back(i, p);
        }
    }
    // At least 6 points, distortion up to 0.5, focal length from 500 to 2000. Camera 0 has exactly
    // 6 points and stays, so the minimum is inclusive; camera 3 goes for -0.6, so the size of the
    // coefficient counts and not its sign.
    calibrator.removeBadImages(6, 0.5, 500.0, 2000.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(calibrator.images[static_cast<std::size_t>(i)].camera_valid, cams[i].kept) << i;
    for (int p = 0; p < 6; ++p) {
        const std::vector<TrackView>& views = calibrator.points[static_cast<std::size_t>(p)].views;
        ASSERT_EQ(views.size(), 1u) << p;
        EXPECT_EQ(views[0].image, 0);
    }
}

namespace
{

// Poses of a calibration by image: rotation and centre of every camera.
struct PosesByImage {
    // Keyed by image and not by camera number, because two runs may register the same images in a
    // different order.
    std::map<int, Eigen::Matrix3d> R;
    std::map<int, Eigen::Vector3d> C;
};

PosesByImage posesByImage(const Calibration_Info& calibration, const std::vector<int>& imageIds)
{
    PosesByImage poses;
    for (int c = 0; c < calibration.get_cam_count(); ++c) {
        const int image = imageIds[static_cast<std::size_t>(c)];
        // operator[] creates the two entries and calibratedPose fills them in place.
        calibratortest::calibratedPose(calibration, c, poses.R[image], poses.C[image]);
    }
    return poses;
}

} // namespace

TEST_F(BundlerCalibratorTest, TrackBuilderModeGivesTheCamerasOfTheMatcherRoad)
{
    buildScene(8);
    ASSERT_TRUE(calibrator.calibrate());
    const PosesByImage matcherRoad = posesByImage(calibration, info.calibratedImageIds);

    // The same key points and matches, handed over as an earlier run's.
    std::vector<hv::TrackImage> images;
    for (std::size_t i = 0; i < scene.paths.size(); ++i) {
        hv::TrackImage image;
        image.width = scene.width;
        image.height = scene.height;
        image.focal_length = 760.0;
        image.path = scene.paths[i];
        image.name = "image" + std::to_string(i);
        images.push_back(image);
    }
    hv::TrackBuilder builder;
    ASSERT_TRUE(builder.fill(images, matcher.key_point_list(), matcher.get_matches())) << builder.error().toStdString();

    // A second set of objects, so that nothing the first run wrote can pass for a result of this
    // one.
    ContextData builderContext;
    hv::ProjectInfo builderInfo;
    hv::ProjectData builderData;
    Calibration_Info builderCalibration{builderData.silhouettes, builderData.imageSilhouetteFlags};
    hv::BundlerCalibrator fromTracks(builder);
    fromTracks.setCalibration(&builderCalibration);
    fromTracks.setProjectInfo(&builderInfo);
    fromTracks.setContextData(&builderContext);
    fromTracks.setDataSharingInterface(&builderData);
    ASSERT_TRUE(fromTracks.calibrate());
    EXPECT_EQ(fromTracks.lastResult(), Result::Completed);
    const PosesByImage trackRoad = posesByImage(builderCalibration, builderInfo.calibratedImageIds);

    // The same images get cameras, and the cameras agree up to a similarity
    // (the two roads adjust through different drivers).
    ASSERT_EQ(trackRoad.C.size(), matcherRoad.C.size());
    std::vector<calibratortest::TrueCamera> reference;
    std::vector<Eigen::Matrix3d> Rs;
    std::vector<Eigen::Vector3d> Cs;
    for (const auto& [image, C] : matcherRoad.C) {
        ASSERT_EQ(trackRoad.C.count(image), 1u) << image;
        // The matcher run stands in for the truth here, so this measures how far the two roads
        // differ, not how good either is.
        reference.push_back({matcherRoad.R.at(image), C});
        Rs.push_back(trackRoad.R.at(image));
        Cs.push_back(trackRoad.C.at(image));
    }
    double centreError = 0.0, angle = 0.0;
    calibratortest::compareCameras(reference, Rs, Cs, centreError, angle);
    // Half the bounds used against the true cameras: both runs see the same key points and
    // matches, so they should lie closer to each other than to the truth.
    EXPECT_LT(centreError, 0.005);
    EXPECT_LT(angle, 0.1);
    for (int c = 0; c < builderCalibration.get_cam_count(); ++c) {
        cv::Mat K;
        builderCalibration.get_intrinsic(c, K);
        // Focal lengths do not depend on the choice of similarity, so they can be checked against
        // the scene itself.
        EXPECT_NEAR(K.at<double>(0, 0), scene.focal, 0.02 * scene.focal);
    }
    // Track-builder mode leaves the project's sparse points alone.
    EXPECT_EQ(builderData.sparsePoints->GetNumberOfPoints(), 0);
}
