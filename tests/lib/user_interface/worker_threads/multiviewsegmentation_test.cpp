#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/autospobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/spheremultiviewproject.h"
#include "testkit/texturedsphere.h"
#include "user_interface/worker_threads/multiviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QReadLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// Eight ring cameras around the textured sphere, a box of 1.1 around it
// (100 divisions: the automatic segmenter seeds the object at the central
// voxels) and one object stroke on image 0.
class MultiViewProject : public ::testing::Test
{
protected:
    static constexpr int cameras = 8;

    void SetUp() override
    {
        ASSERT_TRUE(project.open(cameras, 100));
        calibration = project.calibration.get();
        const cv::Rect r = cv::boundingRect(truth(0));
        const QPointF mid(r.x + r.width / 2.0, r.y + r.height / 2.0);
        data.markerStrokes[0] = {{mid - QPointF(r.width / 4.0, 0), mid + QPointF(r.width / 4.0, 0)}};
        data.markerStrokeKinds[0] = {2};
        data.markerStrokeActive[0] = {1};
        data.markerStrokeWidths[0] = {5};

        generator.setProjectInfo(&info);
        generator.setProjectData(&data);
        thread.loadCalibration(calibration);
        thread.setLocks(&project.locks);
        thread.setSharedData(&data);
        thread.setSuperPixelGenerator(&generator);
        thread.setProjectInfo(&info);
        thread.setProjectData(&data);
        QObject::connect(
            &generator, &QThread::started, &generator, [this] { ++generatorRuns; }, Qt::DirectConnection);
    }

    cv::Mat truth(int c) const { return project.sphere.truthMask(*calibration, c, 1.f); }
    double iou(int c) const
    {
        return intersectionOverUnion(silhouetteMask(data.silhouettes[static_cast<size_t>(c)], 640, 480), truth(c));
    }
    // The automatic segmenter keeps a thin ring of background between the
    // object and the box's outline (its colour term is weak against the pair
    // weights there): it holds the whole object and little else.
    void expectNearTruth(const char* run) const
    {
        for (int c = 0; c < cameras; ++c) {
            const cv::Mat mask = silhouetteMask(data.silhouettes[static_cast<size_t>(c)], 640, 480);
            cv::Mat both;
            cv::bitwise_and(mask, truth(c), both);
            const double recall = cv::countNonZero(both) / static_cast<double>(cv::countNonZero(truth(c)));
            std::cout << run << " image " << c << " IoU " << iou(c) << " object covered " << recall << std::endl;
            EXPECT_GE(iou(c), 0.75) << run << ", image " << c;
            EXPECT_GE(recall, 0.97) << run << ", image " << c;
        }
    }
    void runThread()
    {
        thread.start();
        ASSERT_TRUE(thread.wait(120000));
    }

    morvex::testkit::SphereMultiViewProject project;
    hv::ProjectInfo& info = project.info;
    hv::ProjectData& data = project.data;
    hv::GlobalLocks& locks = project.locks;
    Calibration_Info* calibration = nullptr;
    SuperPixelGeneratorThread generator;
    hv::MultiViewObjectSegmenterThread thread;
    std::atomic<int> generatorRuns{0};
};

// The automatic segmenter through the thread, with a reader holding the
// project lock now and then while it writes the masks.
TEST_F(MultiViewProject, AutomaticSegmenterMatchesTheTrueSilhouettes)
{
    thread.setSelector(0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            QReadLocker lock(&locks.projectLock);
            (void)calibration->get_cam_count();
        }
    });
    runThread();
    done = true;
    reader.join();
    EXPECT_TRUE(thread.lastError().isEmpty()) << thread.lastError().toStdString();
    EXPECT_EQ(generatorRuns.load(), 1);
    expectNearTruth("first run");

    // A second run reuses the superpixels.
    runThread();
    EXPECT_EQ(generatorRuns.load(), 1);
    expectNearTruth("second run");
}

// The superpixel segmenter through the thread: superpixels, dense points,
// links, one cut. Its progress (the generator's 0..40 is its own) and a
// second run that keeps the preparation.
TEST_F(MultiViewProject, SuperPixelSegmenterMatchesTheTrueSilhouettes)
{
    thread.setSelector(1);
    std::vector<int> progress;
    QObject::connect(&thread, &hv::MultiViewObjectSegmenterThread::percentageCompleted, &thread,
                     [&](int p) { progress.push_back(p); });
    std::atomic<int> hullPoints{0};
    QObject::connect(
        &data, &hv::ProjectData::hasNewDataVisualHullPoints, &data, [&] { ++hullPoints; }, Qt::DirectConnection);
    auto runAndDeliver = [&] {
        progress.clear();
        QEventLoop loop;
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        thread.start();
        loop.exec();
        ASSERT_TRUE(thread.wait(120000));
        QCoreApplication::processEvents(); // progress queued behind finished()
    };
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            QReadLocker lock(&locks.projectLock);
            (void)calibration->get_cam_count();
        }
    });
    runAndDeliver();
    done = true;
    reader.join();
    ASSERT_TRUE(thread.lastError().isEmpty()) << thread.lastError().toStdString();
    EXPECT_EQ(generatorRuns.load(), 1);
    for (int c = 0; c < cameras; ++c) {
        EXPECT_GE(iou(c), 0.95) << "image " << c;
        EXPECT_EQ(data.imageSilhouetteFlags[static_cast<size_t>(c)], 1);
        ASSERT_GT(data.reservedBits.size(), static_cast<size_t>(c));
        EXPECT_TRUE(data.reservedBits[static_cast<size_t>(c)]);
    }
    EXPECT_TRUE(info.silhouettesListed);
    EXPECT_EQ(hullPoints.load(), 1);
    // 40 + 5 %, 10 %, 15 % of the window; the dense stereo inside 49..82;
    // the link search from 85 in eight equal steps of 1.5; the end.
    ASSERT_GE(progress.size(), 14u);
    EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 4), (std::vector<int>{40, 43, 46, 49}));
    EXPECT_EQ(std::vector<int>(progress.end() - 10, progress.end()),
              (std::vector<int>{86, 88, 89, 91, 92, 94, 95, 97, 97, 100}));
    for (size_t k = 4; k + 10 < progress.size(); ++k) {
        EXPECT_GE(progress[k], 49);
        EXPECT_LE(progress[k], 82);
    }

    // A second run keeps superpixels, links and dense points: strokes, graph,
    // colour models and the cut only.
    runAndDeliver();
    EXPECT_TRUE(thread.lastError().isEmpty()) << thread.lastError().toStdString();
    EXPECT_EQ(generatorRuns.load(), 1);
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    for (int c = 0; c < cameras; ++c)
        EXPECT_GE(iou(c), 0.95) << "second run, image " << c;
}

TEST_F(MultiViewProject, FailuresAreReportedAndLeaveTheSilhouettes)
{
    const struct {
        const char* what;
        int selector;
        bool dropWorkingFolder;
        bool boxAside; // a tiny box far away: every viewing ray misses it, no object superpixel
        const char* error;
    } cases[] = {
        {"no working folder", 0, true, false, "working folder"},
        {"no object superpixel", 0, false, true, "!foregroundColors.empty()"},
        {"no object superpixel, superpixel segmenter", 1, false, true, "!mForegroundColors.empty()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = info.workingDirectory;
        if (c.dropWorkingFolder)
            info.workingDirectory.clear();
        if (c.boxAside) {
            float lo[3] = {20.0f, 20.0f, 20.0f}, hi[3] = {20.001f, 20.001f, 20.001f};
            calibration->set_hull_limits(lo, hi);
            calibration->generate_hull_sizes(0.001f / 100);
            data.markerStrokes[0].clear(); // the stroke would mark object superpixels
        }
        thread.setSelector(c.selector);
        runThread();
        EXPECT_NE(thread.lastError().toStdString().find(c.error), std::string::npos)
            << thread.lastError().toStdString();
        for (int i = 0; i < cameras; ++i)
            EXPECT_EQ(cv::countNonZero(silhouetteMask(data.silhouettes[static_cast<size_t>(i)], 640, 480)), 0);
        info.workingDirectory = folder;
    }
}

// The automatic segmenter's set-up steps, opened to the tests.
class AutoSteps : public hv::AutoSpObjectSegmenter
{
public:
    using AutoSpObjectSegmenter::buildSilhoutteCameraNeighborhood;
    using AutoSpObjectSegmenter::computeEpipolarlineImageIntersection;
    using AutoSpObjectSegmenter::getSuperPixelLabelPath;
    using AutoSpObjectSegmenter::neighbourCameras_;
    using AutoSpObjectSegmenter::states_;
};

TEST(AutoSpObjectSegmenterSteps, EpipolarLinesAreCutToTheImage)
{
    std::vector<hv::Silhoutte> sils(8);
    std::vector<unsigned char> flags(8, 0);
    Calibration_Info calibration(sils, flags);
    morvex::testkit::RingScene scene;
    ASSERT_TRUE(scene.load(calibration));
    AutoSteps s;
    s.loadCalibration(&calibration);
    const struct {
        const char* what;
        cv::Vec3d line;
        bool cut;
        cv::Point2f e1, e2;
    } cases[] = {
        {"vertical x = 100", {1, 0, -100}, true, {100, 0}, {100, 480}},
        {"horizontal y = 200", {0, 1, -200}, true, {0, 200}, {640, 200}},
        {"through two corners", {0.75, -1, 0}, true, {0, 0}, {640, 480}},
        {"oblique", {1, 1, -300}, true, {0, 300}, {300, 0}},
        {"outside", {1, 0, 700}, false, {}, {}},
    };
    for (const auto& c : cases) {
        cv::Point2f e1, e2;
        EXPECT_EQ(s.computeEpipolarlineImageIntersection(0, c.line, e1, e2), c.cut) << c.what;
        if (c.cut) {
            EXPECT_EQ(e1, c.e1) << c.what;
            EXPECT_EQ(e2, c.e2) << c.what;
        }
    }

    // Ring neighbours 45 degrees apart, seen from 1.5 above a ring of radius
    // 4, are within 45 degrees; those 90 degrees apart are not. A second
    // preparation starts from empty lists.
    for (int round = 0; round < 2; ++round) {
        s.buildSilhoutteCameraNeighborhood();
        for (int c = 0; c < 8; ++c) {
            std::vector<int> n = s.neighbourCameras_[static_cast<size_t>(c)];
            std::sort(n.begin(), n.end());
            std::vector<int> expected{(c + 7) % 8, (c + 1) % 8};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(n, expected) << "camera " << c << " round " << round;
        }
    }
}

TEST(AutoSpObjectSegmenterSteps, MarkersAndBoxUseCheckedLabels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AutoSteps s;
    EXPECT_TRUE(s.getSuperPixelLabelPath(0).isEmpty()); // no working folder: no file
    s.setWorkingDirectory(dir.path());
    // Camera 0: 3 superpixels over a 4 x 2 label image; label 7 names none.
    std::vector<QString> names(1);
    std::vector<std::vector<cv::Vec3f>> colours{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    std::vector<std::vector<cv::Point2f>> centres{{{0, 0}, {2, 1}, {10, 10}}};
    s.setSuperPixelInfo(names, colours, centres, {{{1}, {2}, {}}});
    const cv::Mat labels = (cv::Mat_<int>(2, 4) << 0, 1, 7, 2, 0, 1, 1, 2);
    ASSERT_TRUE(writeSuperPixelLabels(s.getSuperPixelLabelPath(0), labels));

    s.setMarkers(0, {{-0.5f, 1.0f}, {4.0f, 0.0f}, {2.0f, 0.0f}}, {});
    EXPECT_EQ(s.states_[0], (std::vector<unsigned char>{4, 0, 0})); // x = columns and label 7 ignored
    s.setMarkers(0, {}, {{3.0f, 1.0f}, {1.0f, 1.0f}});
    EXPECT_EQ(s.states_[0], (std::vector<unsigned char>{4, 3, 3}));

    s.states_[0].assign(3, 1);
    s.setForegroundBoundingBox(0, cv::Rect(0, 0, 2, 1)); // (2, 1) on the border: inside
    EXPECT_EQ(s.states_[0], (std::vector<unsigned char>{1, 1, 3}));
    s.setForegroundBoundingBox(5, cv::Rect(0, 0, 1, 1)); // no such camera: nothing
}

} // namespace
