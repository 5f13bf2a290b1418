/*
 * Checks that carving a hull from eight silhouettes gives points that stay within a known sphere,
 * and that silhouettes not yet confirmed are filled in first. The fixture opens a generated
 * project, hands its calibration and project info to the reconstructor, and records the progress
 * and camera signals. The tests then confirm some or all cameras with true masks, run the
 * reconstructor directly or through its worker thread, and check the silhouettes, saved files,
 * signals or hull points that follow from that choice.
 */
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "reconstruction_module/visual_hull/visualhullreconstructor.h"
#include "testkit/spheremultiviewproject.h"
#include "testkit/texturedsphere.h"
#include "testkit/waitlimit.h"
#include "user_interface/worker_threads/visualhullreconstructorthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// Eight ring cameras around a textured sphere of radius 0.5 at the origin,
// photographs in the undistorted frame, sparse points on the sphere and a
// box of 1.1 around it with a coarse grid (the test kit's sphere project).
class HullProject : public ::testing::Test
{
protected:
    static constexpr int cameras = 8;
    static constexpr int divisions = 40;
    static constexpr float boxSide = 1.1f;

    void SetUp() override
    {
        ASSERT_TRUE(project.open(cameras, divisions));
        calibration = project.calibration.get();
        info.createSilhouetteFileNames();
        info.silhouetteScales.assign(cameras, 1.f);
        reconstructor.setCalibrationInfo(calibration);
        reconstructor.setProjectInfo(&info);
        // The lambdas have no context object, so they run directly in the emitting thread and
        // append the values in the order of emission.
        QObject::connect(&reconstructor, &hv::VisualHullReconstructor::percentageCompleted,
                         [this](int v) { progress.push_back(v); });
        QObject::connect(&reconstructor, &hv::VisualHullReconstructor::recentSilhoutte,
                         [this](int c) { recent.push_back(c); });
    }

    cv::Mat truth(int c) const { return project.sphere.truthMask(*calibration, c, 1.f); }

    // Camera c's silhouette confirmed by the user: the truth.
    void confirm(int c)
    {
        hv::Silhoutte S;
        cv::Mat m = truth(c);
        ASSERT_TRUE(S.set_mask_from_grey_image(m, info.calibratedImagePath(c).toStdString(), 255, 0));
        ASSERT_TRUE(calibration->load_silhoutte(S, c, false));
    }

    // Every hull point lies inside the sphere grown by a voxel diagonal.
    void expectHullInsideSphere(const std::vector<cv::Point3f>& points) const
    {
        // A voxel side is 1.1 / 40 = 0.0275 and its diagonal about 0.0476, so a point may lie up
        // to about 0.5476 from the origin. The margin allows for voxels that the sphere's surface
        // cuts through.
        const double reach = 0.5 + std::sqrt(3.0) * boxSide / divisions;
        int outside = 0;
        for (const cv::Point3f& p : points)
            outside += std::sqrt(p.dot(p)) > reach;
        EXPECT_EQ(outside, 0) << "of " << points.size();
    }

    // Declared before the references below because they bind to its members. It is also destroyed
    // after the reconstructor, which was given pointers into it.
    morvex::testkit::SphereMultiViewProject project;
    QTemporaryDir& dir = project.dir;
    hv::ProjectInfo& info = project.info;
    hv::ProjectData& data = project.data;
    Calibration_Info* calibration = nullptr;
    hv::VisualHullReconstructor reconstructor;
    std::vector<int> progress;
    std::vector<int> recent;
};

TEST_F(HullProject, CompletesMissingSilhouettesAndCarves)
{
    confirm(0);
    confirm(2);
    ASSERT_TRUE(reconstructor.reconstruct());

    std::vector<int> expectedRecent;
    for (int c = 0; c < cameras; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c));
        ASSERT_TRUE(calibration->is_silhoutte_provided(c));
        const double iou = intersectionOverUnion(silhouetteMask(calibration->silhoutte(c), 640, 480), truth(c));
        EXPECT_GE(iou, 0.85);
        // Cameras 0 and 2 were confirmed by hand, so a saved file is expected just for the
        // completed ones. Reloading it shows that the stored silhouette matches the truth as well
        // as the one in memory.
        if (c == 0 || c == 2)
            continue;
        hv::Silhoutte reloaded;
        ASSERT_TRUE(reloaded.load_from_file(info.silhouettePath(c).toStdString())) << reloaded.errorText();
        EXPECT_GE(intersectionOverUnion(silhouetteMask(reloaded, 640, 480), truth(c)), 0.85);
    }
    // Eight cameras less the two confirmed ones leave six to announce.
    EXPECT_EQ(recent.size(), 6u);
    // With two values or more, front() and back() are valid and refer to separate reports.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (size_t k = 1; k < progress.size(); ++k)
        EXPECT_GE(progress[k], progress[k - 1]);

    std::vector<cv::Point3f> hull;
    reconstructor.hullPoints(hull);
    EXPECT_GT(hull.size(), 1000u);
    expectHullInsideSphere(hull);
}

TEST_F(HullProject, AllConfirmedOnlyCarves)
{
    for (int c = 0; c < cameras; ++c)
        confirm(c);
    ASSERT_TRUE(reconstructor.reconstruct());
    // With no silhouette to complete there are no steps in between, so the start and the end are
    // the whole progress.
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    EXPECT_TRUE(recent.empty());
    for (int c = 0; c < cameras; ++c)
        EXPECT_FALSE(QFile::exists(info.silhouettePath(c)));
    std::vector<cv::Point3f> hull;
    reconstructor.hullPoints(hull);
    EXPECT_GT(hull.size(), 1000u);
    expectHullInsideSphere(hull);
}

TEST_F(HullProject, RefusesWithoutProjectInformation)
{
    confirm(0);
    // Replaces the pointer set in SetUp. Camera 1 has no silhouette yet, so the last check can
    // tell that the refused run completed nothing.
    reconstructor.setProjectInfo(nullptr);
    EXPECT_FALSE(reconstructor.reconstruct());
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(calibration->is_silhoutte_provided(1));
}

TEST_F(HullProject, UnreadablePhotoKeepsThatCamerasSilhouette)
{
    confirm(0);
    confirm(2);
    // Camera 1 alone gets a path to a file that does not exist in the temporary directory; the
    // others keep their photographs.
    std::vector<std::string> photos;
    for (int c = 0; c < cameras; ++c)
        photos.push_back(c == 1 ? dir.filePath("missing.png").toStdString()
                                : info.calibratedImagePath(c).toStdString());
    calibration->setUndistortedImagePaths(photos);
    ASSERT_TRUE(reconstructor.reconstruct());
    EXPECT_FALSE(calibration->is_silhoutte_provided(1));
    EXPECT_FALSE(QFile::exists(info.silhouettePath(1)));
    // Eight cameras, less two confirmed and one unreadable, leave five. The run still succeeds and
    // reaches 100.
    EXPECT_EQ(recent.size(), 5u);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(HullProject, ThreadPublishesTheHullAsWhitePoints)
{
    for (int c = 0; c < cameras; ++c)
        confirm(c);
    VisualHullReconstructorThread thread;
    // The pointer is kept so that the hull can be read from this reconstructor after the thread
    // has ended.
    auto* owned = new hv::VisualHullReconstructor;
    thread.setReconstructor(owned);
    thread.setCalibrationInfo(calibration);
    thread.setProjectData(&data);
    thread.setProjectInfo(&info);
    int completed = 0;
    int published = 0;
    QObject::connect(&thread, &VisualHullReconstructorThread::reconstructionCompleted, [&] { ++completed; });
    QObject::connect(&data, &hv::ProjectData::has_new_data_to_render_dense, [&] { ++published; });
    QEventLoop loop;
    // Connected before start() so that the signal cannot be missed. The loop belongs to the test's
    // thread, so quit is queued and still takes effect if the worker finishes before exec()
    // begins.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // The finished signal is emitted shortly before the thread has really ended, so the wait is
    // still needed before the results are read.
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(60000)));
    // Delivers calls still queued for this thread before the counters are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(published, 1);
    std::vector<cv::Point3f> hull;
    owned->hullPoints(hull);
    EXPECT_GT(hull.size(), 1000u);
}

} // namespace
