#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/autospobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "common_libs/volumetric_graph_cuts/superpixelmvobjectsegmenter.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/spheremultiviewproject.h"
#include "testkit/texturedsphere.h"
#include "testkit/waitlimit.h"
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
    // Every mask against the truth; superpixels about 10 pixels across
    // bound the IoU near 0.995.
    void expectNearTruth(const char* run) const
    {
        for (int c = 0; c < cameras; ++c) {
            std::cout << run << " image " << c << " IoU " << iou(c) << std::endl;
            EXPECT_GE(iou(c), 0.95) << run << ", image " << c;
        }
    }
    // Runs the thread to its end with the event loop going, so that its
    // queued progress arrives; when asked, a reader takes the project lock
    // over and over meanwhile.
    void runThread(bool withReader = false)
    {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (withReader && !done.load()) {
                QReadLocker lock(&locks.projectLock);
                (void)calibration->get_cam_count();
            }
        });
        QEventLoop loop;
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        thread.start();
        loop.exec();
        done = true;
        reader.join();
        ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(120000)));
        QCoreApplication::processEvents(); // progress queued behind finished()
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
    runThread(true);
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
    runThread(true);
    ASSERT_TRUE(thread.lastError().isEmpty()) << thread.lastError().toStdString();
    EXPECT_EQ(generatorRuns.load(), 1);
    expectNearTruth("superpixel segmenter");
    for (int c = 0; c < cameras; ++c) {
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
    progress.clear();
    runThread();
    EXPECT_TRUE(thread.lastError().isEmpty()) << thread.lastError().toStdString();
    EXPECT_EQ(generatorRuns.load(), 1);
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    expectNearTruth("superpixel segmenter, second run");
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

// The superpixel segmenter's steps, opened to the tests.
class SuperPixelSteps : public hv::SuperPixelMVObjectSegmenter
{
public:
    using SuperPixelMVObjectSegmenter::adjacency;
    using SuperPixelMVObjectSegmenter::buildGraph;
    using SuperPixelMVObjectSegmenter::centres;
    using SuperPixelMVObjectSegmenter::computeEpipolarlineImageIntersection;
    using SuperPixelMVObjectSegmenter::computeSoftEdges;
    using SuperPixelMVObjectSegmenter::edgeCount_;
    using SuperPixelMVObjectSegmenter::edgeLists_;
    using SuperPixelMVObjectSegmenter::fillNodeCosts;
    using SuperPixelMVObjectSegmenter::hasEdge_;
    using SuperPixelMVObjectSegmenter::learnModelMultiBGGM;
    using SuperPixelMVObjectSegmenter::linksAdded_;
    using SuperPixelMVObjectSegmenter::neighbourCameras_;
    using SuperPixelMVObjectSegmenter::nodeCount_;
    using SuperPixelMVObjectSegmenter::partnerLists_;
    using SuperPixelMVObjectSegmenter::preProcess;
    using SuperPixelMVObjectSegmenter::setBackgroundSuperpixel;
    using SuperPixelMVObjectSegmenter::setForegroundSuperpixel;
    using SuperPixelMVObjectSegmenter::setLabelsFromUserMarkers;
    using SuperPixelMVObjectSegmenter::totalCost_;
    using SuperPixelMVObjectSegmenter::useDensePoints_;
};

// The segmenter driven directly over the project, superpixels generated as
// the thread has them generated; dense points off unless a test turns them on.
class SuperPixelSegmenter : public MultiViewProject
{
protected:
    void SetUp() override
    {
        MultiViewProject::SetUp();
        info.createSilhouetteFileNames();
        info.computeSilhouetteScales();
        info.createLabelImageFileNames();
        info.resetSegmentationOrder();
        generator.start();
        ASSERT_TRUE(generator.wait(morvex::testkit::waitLimit(120000)));
        data.superpixelsReady = true;
        locks.createImageLocks(calibration);
        s.loadCalibration(calibration);
        s.setLocks(&locks);
        s.setProjectData(&data);
        s.setProjectInfo(&info);
        s.useDensePoints_ = false;
        QObject::connect(
            &s, &hv::SuperPixelMVObjectSegmenter::percentageCompleted, &s, [this](int p) { progress.push_back(p); },
            Qt::DirectConnection);
    }

    // Where the viewing ray through superpixel i of camera c meets the
    // sphere, when it does.
    bool surfacePoint(int c, int i, Eigen::Vector3d& x) const
    {
        const cv::Point2f p = s.centres(c)[static_cast<size_t>(i)] / info.silhouetteScales[static_cast<size_t>(c)];
        const Eigen::Vector3d d = calibration->getRay(c, p);
        Eigen::Vector3d o;
        calibration->get_camera_center(c, o);
        const double b = o.dot(d), disc = b * b - (o.squaredNorm() - 0.25);
        if (disc < 0.0)
            return false;
        x = o + (-b - std::sqrt(disc)) * d;
        return true;
    }

    SuperPixelSteps s;
    std::vector<int> progress;
};

// Links made by the preparation join superpixels that see the same surface:
// a correlation link from a superpixel on the sphere ends near where its
// surface point shows in the other image. Every link has its partner entry
// both ways. The initial labelling takes the links out of the cut; flagged
// again, they enter the graph.
TEST_F(SuperPixelSegmenter, LinksJoinSuperpixelsThatSeeTheSamePoint)
{
    hv::util::TaskPool::setThreadCount(4);
    s.setPercentageLimits(0, 100);
    s.preProcess();
    // 0 and then 5 %, 10 %, 15 % of the window (dense points off); the link
    // search in eight equal steps of 8.5 from 15, then again its last value.
    EXPECT_EQ(progress, (std::vector<int>{5, 10, 15, 23, 32, 40, 49, 57, 66, 74, 83, 83}));
    for (const std::vector<unsigned char>& flags : s.hasEdge_)
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 0);

    int onSurface = 0, links = 0;
    std::vector<double> distances; // truth to linked superpixel, pixels
    for (int c = 0; c < cameras; ++c) {
        std::vector<int> n = s.neighbourCameras_[static_cast<size_t>(c)];
        std::sort(n.begin(), n.end());
        std::vector<int> ring{(c + 1) % cameras, (c + cameras - 1) % cameras};
        std::sort(ring.begin(), ring.end());
        EXPECT_EQ(n, ring) << "camera " << c; // 45 degrees apart on the ring; 90 is too far
        for (size_t i = 0; i < s.edgeLists_[static_cast<size_t>(c)].size(); ++i)
            for (const hv::CameraSuperPixelPair& e : s.edgeLists_[static_cast<size_t>(c)][i]) {
                ++links;
                const auto& back = s.partnerLists_[static_cast<size_t>(e.camera)][static_cast<size_t>(e.superPixel)];
                EXPECT_TRUE(std::any_of(back.begin(), back.end(), [&](const hv::CameraSuperPixelPair& q) {
                    return q.camera == c && q.superPixel == static_cast<int>(i);
                }));
                Eigen::Vector3d x;
                if (!surfacePoint(c, static_cast<int>(i), x))
                    continue;
                ++onSurface;
                cv::Point2f u;
                calibration->projectPointU(x, e.camera, u);
                const cv::Point2f m = s.centres(e.camera)[static_cast<size_t>(e.superPixel)] /
                                      info.silhouetteScales[static_cast<size_t>(e.camera)];
                distances.push_back(cv::norm(u - m));
            }
    }
    // Superpixels are about 10 pixels across; the sphere's coarse checker
    // leaves some correlation maxima at the wrong depth (a tenth about 40
    // pixels off).
    std::sort(distances.begin(), distances.end());
    ASSERT_GT(onSurface, 300);
    std::cout << links << " links, " << onSurface << " from the sphere; truth to link median "
              << distances[distances.size() / 2] << " px, 70 % " << distances[distances.size() * 7 / 10] << " px"
              << std::endl;
    EXPECT_LT(distances[distances.size() / 2], 8.0);
    EXPECT_LT(distances[distances.size() * 6 / 10], 12.0);

    // The correlation search runs on the pool; one thread makes the same links.
    hv::util::TaskPool::setThreadCount(1);
    SuperPixelSteps serial;
    serial.loadCalibration(calibration);
    serial.setProjectData(&data);
    serial.setProjectInfo(&info);
    serial.useDensePoints_ = false;
    serial.setPercentageLimits(0, 100);
    serial.preProcess();
    hv::util::TaskPool::setThreadCount(0);
    auto same = [](const hv::CameraSuperPixelPair& a, const hv::CameraSuperPixelPair& b) {
        return a.camera == b.camera && a.superPixel == b.superPixel && a.weight == b.weight;
    };
    for (int c = 0; c < cameras; ++c) {
        const auto& a = s.edgeLists_[static_cast<size_t>(c)];
        const auto& b = serial.edgeLists_[static_cast<size_t>(c)];
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(std::equal(a[i].begin(), a[i].end(), b[i].begin(), b[i].end(), same))
                << "camera " << c << " superpixel " << i;
    }

    // The graph holds every adjacent pair once, and the links of flagged
    // superpixels; the total cost is 60 per link plus the terminal capacities.
    s.setLabelsFromUserMarkers();
    s.buildGraph();
    size_t pairs = 0, cross = 0;
    for (int c = 0; c < cameras; ++c) {
        for (const std::vector<int>& list : s.adjacency(c))
            pairs += list.size();
        for (size_t i = 0; i < s.edgeLists_[static_cast<size_t>(c)].size(); ++i) {
            cross += s.edgeLists_[static_cast<size_t>(c)][i].size();
            s.hasEdge_[static_cast<size_t>(c)][i] = !s.edgeLists_[static_cast<size_t>(c)][i].empty();
        }
    }
    EXPECT_EQ(static_cast<size_t>(s.linksAdded_), pairs);
    s.buildGraph();
    EXPECT_GT(cross, 0u);
    EXPECT_EQ(static_cast<size_t>(s.linksAdded_), pairs + cross);
    s.learnModelMultiBGGM();
    const float before = s.totalCost_;
    s.fillNodeCosts();
    EXPECT_FLOAT_EQ(before, 60.0f * static_cast<float>(pairs + cross));
    EXPECT_GT(s.totalCost_, before);
}

TEST_F(SuperPixelSegmenter, FixedLabelsFromStrokesAndPartners)
{
    s.setPercentageLimits(0, 100);
    s.preProcess();
    std::vector<unsigned char>& states = data.superpixelStates[0];
    // The object stroke fixes what it covers; erasers and unknown kinds paint
    // nothing; a later background stroke over it wins.
    const std::vector<unsigned char> initial = states;
    const struct {
        const char* what;
        std::vector<unsigned char> kinds;
        int fixedObject, fixedBackground; // at least / exactly
    } cases[] = {
        {"object stroke", {2}, 1, 0},
        {"eraser", {3}, 0, 0},
        {"unknown kind", {0}, 0, 0},
        {"background over object", {2, 1}, 0, 1},
    };
    const std::vector<QPointF> stroke = data.markerStrokes[0][0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        states = initial;
        const size_t n = c.kinds.size();
        data.markerStrokes[0].assign(n, stroke);
        data.markerStrokeKinds[0] = c.kinds;
        data.markerStrokeActive[0].assign(n, 1);
        data.markerStrokeWidths[0].assign(n, 5);
        s.setLabelsFromUserMarkers();
        int object = 0, background = 0;
        for (size_t k = 0; k < states.size(); ++k) {
            if (states[k] == initial[k])
                continue;
            object += states[k] == 4;
            background += states[k] == 3;
        }
        EXPECT_EQ(object > 0, c.fixedObject > 0);
        EXPECT_EQ(background > 0, c.fixedBackground > 0);
    }

    // With the links' flags as the link passes left them, a fixed background
    // spreads through the partner lists to every linked superpixel,
    // transitively; a fixed object with no correspondence table marks itself
    // only.
    for (int c = 0; c < cameras; ++c)
        for (size_t i = 0; i < s.partnerLists_[static_cast<size_t>(c)].size(); ++i)
            s.hasEdge_[static_cast<size_t>(c)][i] = !s.partnerLists_[static_cast<size_t>(c)][i].empty();
    int linked = -1;
    for (size_t i = 0; i < s.partnerLists_[0].size() && linked < 0; ++i)
        if (!s.partnerLists_[0][i].empty())
            linked = static_cast<int>(i);
    ASSERT_GE(linked, 0);
    for (int c = 0; c < cameras; ++c)
        std::fill(data.superpixelStates[static_cast<size_t>(c)].begin(),
                  data.superpixelStates[static_cast<size_t>(c)].end(), 0);
    s.setBackgroundSuperpixel(0, linked);
    for (const hv::CameraSuperPixelPair& p : s.partnerLists_[0][static_cast<size_t>(linked)])
        EXPECT_EQ(data.superpixelStates[static_cast<size_t>(p.camera)][static_cast<size_t>(p.superPixel)], 3);
    size_t marked = 0;
    for (int c = 0; c < cameras; ++c)
        marked += static_cast<size_t>(std::count(data.superpixelStates[static_cast<size_t>(c)].begin(),
                                                 data.superpixelStates[static_cast<size_t>(c)].end(), 3));
    EXPECT_GT(marked, 1u + s.partnerLists_[0][static_cast<size_t>(linked)].size() / 2);
    s.setForegroundSuperpixel(1, 0);
    EXPECT_EQ(data.superpixelStates[1][0], 4);
    size_t fixedObjects = 0;
    for (int c = 0; c < cameras; ++c)
        fixedObjects += static_cast<size_t>(std::count(data.superpixelStates[static_cast<size_t>(c)].begin(),
                                                       data.superpixelStates[static_cast<size_t>(c)].end(), 4));
    EXPECT_EQ(fixedObjects, 1u);
}

// The soft-partner count: every superpixel a node, every adjacent pair an
// edge, plus the partners found along the epipolar segments; the states the
// search marks as visited are all given back.
TEST_F(SuperPixelSegmenter, SoftPartnersLeaveTheStates)
{
    s.setPercentageLimits(0, 100);
    s.preProcess();
    const std::vector<std::vector<unsigned char>> before = data.superpixelStates;
    s.computeSoftEdges();
    EXPECT_EQ(data.superpixelStates, before);
    int nodes = 0, pairs = 0;
    for (int c = 0; c < cameras; ++c) {
        nodes += static_cast<int>(s.centres(c).size());
        for (const std::vector<int>& list : s.adjacency(c))
            pairs += static_cast<int>(list.size());
    }
    EXPECT_EQ(s.nodeCount_, nodes);
    EXPECT_GT(s.edgeCount_, pairs);
}

TEST_F(SuperPixelSegmenter, NothingToSegmentWritesNothing)
{
    std::vector<cv::Point2f> none;
    cv::Rect box(0, 0, 10, 10);
    s.setMarkers(0, none, none); // no effect by design
    s.setForegroundBoundingBox(0, box);
    EXPECT_TRUE(data.superpixelStates.empty() || data.superpixelStates[0].empty() ||
                std::all_of(data.superpixelStates[0].begin(), data.superpixelStates[0].end(),
                            [](unsigned char v) { return v == 0; }));
    std::vector<int> noCameras;
    s.setSilhouetteCameras(noCameras);
    EXPECT_THROW(s.compute(), std::runtime_error);
    std::vector<int> unknown{0, 42};
    s.setSilhouetteCameras(unknown);
    EXPECT_THROW(s.compute(), std::runtime_error);
    for (int c = 0; c < cameras; ++c)
        EXPECT_EQ(cv::countNonZero(silhouetteMask(data.silhouettes[static_cast<size_t>(c)], 640, 480)), 0);
    EXPECT_TRUE(progress.empty());
}

TEST_F(SuperPixelSegmenter, EpipolarLinesAreCutToTheImage)
{
    const struct {
        const char* what;
        Eigen::Vector3d line;
        bool cut;
    } cases[] = {
        {"vertical x = 100", {1, 0, -100}, true}, {"horizontal y = 200", {0, 1, -200}, true},
        {"two corners", {0.75, -1, 0}, true},     {"outside", {1, 0, 700}, false},
        {"not a line", {0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        cv::Point2f p1, p2;
        EXPECT_EQ(s.computeEpipolarlineImageIntersection(0, c.line, p1, p2), c.cut) << c.what;
    }
}

// The automatic segmenter's set-up steps, opened to the tests.
class AutoSteps : public hv::AutoSpObjectSegmenter
{
public:
    using AutoSpObjectSegmenter::buildSilhoutteCameraNeighborhood;
    using AutoSpObjectSegmenter::computeEpipolarlineImageIntersection;
    using AutoSpObjectSegmenter::consistentInterval;
    using AutoSpObjectSegmenter::consistentInterval2;
    using AutoSpObjectSegmenter::getSuperPixelLabelPath;
    using AutoSpObjectSegmenter::neighbourCameras_;
    using AutoSpObjectSegmenter::states_;
};

// Eight ring cameras without photographs.
struct RingCalibration {
    std::vector<hv::Silhoutte> silhouettes = std::vector<hv::Silhoutte>(8);
    std::vector<unsigned char> flags = std::vector<unsigned char>(8, 0);
    Calibration_Info calibration{silhouettes, flags};
    bool loaded = morvex::testkit::RingScene().load(calibration);
};

TEST(AutoSpObjectSegmenterSteps, EpipolarLinesAreCutToTheImage)
{
    RingCalibration ring;
    ASSERT_TRUE(ring.loaded);
    Calibration_Info& calibration = ring.calibration;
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

// The stretch of a viewing ray that the neighbour cameras see holds the
// surface point the ray meets, and lies along the ray.
TEST(AutoSpObjectSegmenterSteps, DepthIntervalsHoldTheSurface)
{
    RingCalibration ring;
    ASSERT_TRUE(ring.loaded);
    Calibration_Info& calibration = ring.calibration;
    AutoSteps s;
    s.loadCalibration(&calibration);
    s.setSilhouetteScales(std::vector<float>(8, 0.5f));
    // Superpixel 0 of camera 0 at the sphere's centre, 1 on the sphere's
    // upper half; centres are label-image pixels (half size).
    cv::Point2f middle, upper;
    calibration.projectPointU(Eigen::Vector3d(0, 0, 0), 0, middle);
    calibration.projectPointU(Eigen::Vector3d(0, 0, 0.3), 0, upper);
    std::vector<QString> names(8);
    std::vector<std::vector<cv::Vec3f>> colours(8, std::vector<cv::Vec3f>(2));
    std::vector<std::vector<cv::Point2f>> centres(8, std::vector<cv::Point2f>{middle * 0.5f, upper * 0.5f});
    s.setSuperPixelInfo(names, colours, centres, std::vector<std::vector<std::vector<int>>>(8, {{}, {}}));
    s.buildSilhoutteCameraNeighborhood();
    Eigen::Vector3d o;
    calibration.get_camera_center(0, o);
    for (int i = 0; i < 2; ++i) {
        const Eigen::Vector3d d = calibration.getRay(0, i == 0 ? middle : upper);
        const double b = o.dot(d), t = -b - std::sqrt(b * b - (o.squaredNorm() - 0.25));
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(form == 0 ? "consistentInterval" : "consistentInterval2");
            Eigen::Vector3d near, far;
            (form == 0 ? s.consistentInterval(0, i, near, far) : s.consistentInterval2(0, i, near, far));
            EXPECT_LT((near - o).norm(), t) << "superpixel " << i;
            EXPECT_GT((far - o).norm(), t) << "superpixel " << i;
            EXPECT_NEAR((near - o).normalized().dot(d), 1.0, 1e-6);
            EXPECT_NEAR((far - o).normalized().dot(d), 1.0, 1e-6);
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
