#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "hvcamera/calibrationinfo.h"
#include "support/testfiles.h"
#include "testkit/ringscene.h"
#include "testkit/texturedsphere.h"
#include "testkit/waitlimit.h"
#include "user_interface/worker_threads/mvgcpropagationthread.h"
#include "user_interface/worker_threads/mvspgcpropagationthread.h"
#include "user_interface/worker_threads/singleviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"
#include "user_interface/workers/workerport.h"

#include <atomic>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// A project of eight ring cameras around a textured sphere of radius 0.5 at
// the origin: photographs, sparse points on the sphere, a box of 1.1 around it
// with a coarse grid (the tests' stand-in for the default 100 divisions).
class SphereProject : public ::testing::Test
{
protected:
    static constexpr int cameras = 8;
    static constexpr int divisions = 40;
    static constexpr float boxSide = 1.1f; // the object's bounding box + 10 %

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data.silhouettes.resize(cameras);
        data.imageSilhouetteFlags.resize(cameras, 0);
        calibration = std::make_unique<Calibration_Info>(data.silhouettes, data.imageSilhouetteFlags);
        ASSERT_TRUE(scene.load(*calibration));
        data.calibration = calibration.get();
        data.projectInfo = &info;
        data.sharedData2D = &shared;

        info.imagesFolder = dir.filePath("images");
        info.maskFolder = dir.filePath("mask");
        ASSERT_TRUE(QDir().mkpath(info.imagesFolder) && QDir().mkpath(info.maskFolder));
        for (int c = 0; c < cameras; ++c)
            info.calibratedImageIds.push_back(c);
        info.buildCalibratedImagePaths();
        info.createLabelImageFileNames();
        info.createSilhouetteFileNames();
        info.silhouetteScales.assign(cameras, 1.f);
        info.resetSegmentationOrder();
        for (int c = 0; c < cameras; ++c)
            ASSERT_TRUE(cv::imwrite(info.calibratedImagePath(c).toStdString(), sphere.render(*calibration, c)));

        float lo[3] = {-0.55f, -0.55f, -0.55f}, hi[3] = {0.55f, 0.55f, 0.55f};
        calibration->set_hull_limits(lo, hi);
        calibration->generate_hull_sizes(boxSide / divisions);
        for (int a = 0; a < 3; ++a) {
            info.boxDivisions[a] = divisions;
            info.boxWidths[a] = boxSide;
        }
        info.boxDefined = true;
        data.initializeSegmentationState(&info);
        data.markerStrokes.resize(cameras);
        data.markerStrokeKinds.resize(cameras);
        data.markerStrokeActive.resize(cameras);
        data.markerStrokeWidths.resize(cameras);

        generator.setProjectInfo(&info);
        generator.setProjectData(&data);
        single.setProjectInfo(&info);
        single.setProjectData(&data);
        single.setCalibrationInfo(calibration.get());
        single.setSuperPixelGenerator(&generator);
        propagation.setProjectInfo(&info);
        propagation.setProjectData(&data);
        propagation.setSharedData2D(&shared);
        propagation.setContextData(&context);
        propagation.setCalibrationInfo(calibration.get());
        propagation.setSuperPixelGenerator(&generator);
        QObject::connect(
            &single, &SingleViewObjectSegmenterThread::displayProcessInfoSignal, &single,
            [this](int p, int s) { events.push_back(std::to_string(p) + "," + std::to_string(s)); },
            Qt::DirectConnection);
        QObject::connect(
            &propagation, &MVSPGCPropagationThread::displayProcessInfoSignal, &propagation,
            [this](int p, int s) { events.push_back(std::to_string(p) + "," + std::to_string(s)); },
            Qt::DirectConnection);
        QObject::connect(
            &propagation, &MVSPGCPropagationThread::percentageCompleted, &propagation,
            [this](int v) { events.push_back(std::to_string(v) + "%"); }, Qt::DirectConnection);
    }

    cv::Mat truth(int c) const { return sphere.truthMask(*calibration, c, 1.f); }
    double iou(int c) const
    {
        return intersectionOverUnion(silhouetteMask(data.silhouettes[static_cast<size_t>(c)], 640, 480), truth(c));
    }

    // The share of the hull points inside the truth hull (the hull of the
    // true silhouettes): in every image a corner of the point's voxel falls
    // on the truth, taken 3 pixels wider (a third of a superpixel, the masks'
    // grain).
    double shareInsideTruthHull(vtkPolyData& hull) const
    {
        std::vector<cv::Mat> truths;
        for (int c = 0; c < cameras; ++c) {
            truths.push_back(truth(c));
            cv::dilate(truths.back(), truths.back(), cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
        }
        const vtkIdType n = hull.GetNumberOfPoints();
        const double half = 0.5 * boxSide / divisions;
        vtkIdType inside = 0;
        for (vtkIdType i = 0; i < n; ++i) {
            double p[3];
            hull.GetPoint(i, p);
            bool all = true;
            for (int c = 0; c < cameras && all; ++c) {
                bool any = false;
                for (int corner = 0; corner < 8 && !any; ++corner) {
                    const Eigen::Vector3d X(p[0] + (corner & 1 ? half : -half), p[1] + (corner & 2 ? half : -half),
                                            p[2] + (corner & 4 ? half : -half));
                    Eigen::Vector2d u;
                    any = calibration->projectPointU(X, c, u) && u.x() >= 0 && u.y() >= 0 && u.x() < 640 &&
                          u.y() < 480 && truths[static_cast<size_t>(c)].at<unsigned char>(int(u.y()), int(u.x()));
                }
                all = any;
            }
            inside += all ? 1 : 0;
        }
        return n ? static_cast<double>(inside) / static_cast<double>(n) : 0.0;
    }

    // Image c marked by the user: a box 12 pixels around the object, one
    // object stroke across its middle and one background stroke drawn round
    // it, 8 pixels off its outline.
    void markImage(int c)
    {
        const cv::Rect r = cv::boundingRect(truth(c));
        data.foregroundRects[static_cast<size_t>(c)] = cv::Rect(r.x - 12, r.y - 12, r.width + 24, r.height + 24);
        const QPointF mid(r.x + r.width / 2.0, r.y + r.height / 2.0);
        std::vector<QPointF> ring;
        for (int k = 0; k <= 72; ++k) {
            const double a = k * 3.14159265358979 / 36.0;
            ring.push_back(mid + QPointF((r.width / 2.0 + 8) * std::cos(a), (r.height / 2.0 + 8) * std::sin(a)));
        }
        data.markerStrokes[static_cast<size_t>(c)] = {
            {mid - QPointF(r.width / 4.0, 0), mid + QPointF(r.width / 4.0, 0)}, ring};
        data.markerStrokeKinds[static_cast<size_t>(c)] = {2, 1};
        data.markerStrokeActive[static_cast<size_t>(c)] = {1, 1};
        data.markerStrokeWidths[static_cast<size_t>(c)] = {5, 4};
    }

    // Image 0 segmented from the user's marks and confirmed.
    void confirmImageZero()
    {
        markImage(0);
        shared.currentCamera = 0;
        single.start();
        ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
        ASSERT_TRUE(confirmSilhouetteTask(0, &info, &data, &shared));
        data.propagationPending.store(1);
    }

    // Runs a propagation with the GUI thread's event loop turning: every
    // displaySilhouette(n) copies silhouette n there, as the 2D view does.
    void propagate() { propagate(propagation); }
    void propagate(MVSPGCPropagationThread& thread)
    {
        QEventLoop loop;
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        QObject::connect(&thread, &MVSPGCPropagationThread::displaySilhouette, &loop, [this](int n) {
            shown.push_back(n);
            copies.push_back(data.silhouettes[static_cast<size_t>(n)]);
        });
        // QThread::wait() synchronises through Qt's own futex locks, which
        // the thread sanitizer cannot see; this release on the finishing
        // thread and the acquire below make the hand-over of everything the
        // run wrote (its pool tasks included) visible to it.
        std::atomic<bool> ended{false};
        const QMetaObject::Connection release = QObject::connect(
            &thread, &QThread::finished, &thread, [&ended] { ended.store(true, std::memory_order_release); },
            Qt::DirectConnection);
        thread.start();
        loop.exec();
        thread.wait();
        QObject::disconnect(release);
        EXPECT_TRUE(ended.load(std::memory_order_acquire));
    }

    QTemporaryDir dir;
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    ContextData context;
    std::unique_ptr<Calibration_Info> calibration;
    morvex::testkit::RingScene scene{cameras, 200, 0.5};
    morvex::testkit::TexturedSphere sphere{Eigen::Vector3d::Zero(), 0.5};
    SuperPixelGeneratorThread generator;
    SingleViewObjectSegmenterThread single;
    MVSPGCPropagationThread propagation;
    std::vector<std::string> events;
    std::vector<int> shown;
    std::vector<hv::Silhoutte> copies;
};

TEST_F(SphereProject, GeneratorWritesLabelsAndReportsInImageOrder)
{
    std::vector<int> progress;
    QObject::connect(
        &generator, &SuperPixelGeneratorThread::percentageCompleted, &generator, [&](int v) { progress.push_back(v); },
        Qt::DirectConnection);
    // An unreadable photograph: skipped with empty lists and a clear flag.
    QFile::remove(info.calibratedImagePath(5));
    generator.start();
    ASSERT_TRUE(generator.wait(morvex::testkit::waitLimit(60000)));
    // Each image adds int(100 / 8) to the truncated sum; the window's end last.
    EXPECT_EQ(progress, (std::vector<int>{12, 24, 36, 48, 60, 72, 84, 96, 100}));
    EXPECT_TRUE(info.superPixelsGenerated);
    for (int c = 0; c < cameras; ++c) {
        cv::Mat labels;
        if (c == 5) {
            EXPECT_EQ(info.labelImageComputed[5], 0);
            EXPECT_TRUE(data.superpixelCentres[5].empty());
            EXPECT_FALSE(QFile::exists(info.labelImagePath(5)));
            continue;
        }
        const int count = static_cast<int>(data.superpixelCentres[static_cast<size_t>(c)].size());
        EXPECT_GT(count, 3000);
        EXPECT_EQ(info.labelImageComputed[static_cast<size_t>(c)], 1);
        ASSERT_TRUE(readSuperPixelLabelImage(info.labelImagePath(c), labels, count)) << c;
        EXPECT_EQ(labels.rows, 480);
        EXPECT_EQ(labels.cols, 640);
        std::vector<std::vector<int>> neighbours;
        EXPECT_TRUE(hv::neighbourListsFromStored(data.superpixelFeatures[static_cast<size_t>(c)], count, neighbours));
    }

    // No aligned image: only the end of the window, and the flag.
    hv::ProjectInfo empty;
    hv::ProjectData none;
    SuperPixelGeneratorThread idle;
    idle.setProjectInfo(&empty);
    idle.setProjectData(&none);
    std::vector<int> idleProgress;
    QObject::connect(
        &idle, &SuperPixelGeneratorThread::percentageCompleted, &idle, [&](int v) { idleProgress.push_back(v); },
        Qt::DirectConnection);
    idle.start();
    ASSERT_TRUE(idle.wait(morvex::testkit::waitLimit(10000)));
    EXPECT_EQ(idleProgress, std::vector<int>{100});
    EXPECT_TRUE(empty.superPixelsGenerated);
}

TEST_F(SphereProject, SingleViewMaskFromBoxAndStroke)
{
    markImage(0);
    shared.currentCamera = 0;
    single.start();
    ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
    EXPECT_EQ(events, (std::vector<std::string>{"7,1", "7,2", "7,5", "10,9"}));
    EXPECT_TRUE(data.superpixelsReady);
    EXPECT_EQ(data.imageSilhouetteFlags[0], 1);
    EXPECT_GE(iou(0), 0.95);

    // Again on the same image: no generation, and the same seeds carried over.
    events.clear();
    single.start();
    ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
    EXPECT_EQ(events, (std::vector<std::string>{"7,5", "10,9"}));
    EXPECT_GE(iou(0), 0.95);

    // GrabCut: no status, a good mask too.
    events.clear();
    markImage(3);
    shared.currentCamera = 3;
    single.selectGrabCut();
    single.start();
    ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(data.imageSilhouetteFlags[3], 1);
    EXPECT_GE(iou(3), 0.95);

    // GrabCut with a zero box and with a missing photograph: the previous
    // mask and flag stay.
    const hv::Silhoutte before = data.silhouettes[3];
    data.foregroundRects[3] = cv::Rect();
    single.start();
    ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
    EXPECT_GE(iou(3), 0.95);
    QFile::remove(info.calibratedImagePath(3));
    markImage(3);
    single.start();
    ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
    EXPECT_GE(iou(3), 0.95);

    // A damaged label file: the superpixel method keeps the old mask too.
    single.selectSuperPixelGraphCut();
    shared.currentCamera = 0;
    morvex::test::writeAll(info.labelImagePath(0), "damaged");
    events.clear();
    single.start();
    ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(60000)));
    EXPECT_EQ(events, std::vector<std::string>{"7,5"});
    EXPECT_GE(iou(0), 0.95);
}

TEST_F(SphereProject, PropagationMasksEveryImageAndCarvesTheBox)
{
    confirmImageZero();
    ASSERT_GE(iou(0), 0.95);
    // A damaged mask file from an earlier run is rewritten.
    morvex::test::writeAll(info.silhouettePath(2), "not a silhouette");
    events.clear();
    propagate();

    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events.front(), "0%");
    EXPECT_EQ(events[1], "7,8");
    EXPECT_EQ(events[2], "12%");
    const std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"100%", "7,9", "7,11", "100%"})) << "8 of 8 images bring p to 100";
    EXPECT_EQ(shown.size(), static_cast<size_t>(cameras - 1));
    EXPECT_EQ(data.propagationPending.load(), 0);
    EXPECT_TRUE(info.silhouettesListed);
    for (int c = 1; c < cameras; ++c) {
        EXPECT_GE(iou(c), 0.9) << "image " << c;
        EXPECT_EQ(data.silhouetteFixed[static_cast<size_t>(c)], 1);
        EXPECT_EQ(data.imageSilhouetteFlags[static_cast<size_t>(c)], 1);
        hv::Silhoutte reloaded;
        reloaded.set_scale(1.f);
        ASSERT_TRUE(reloaded.load_from_file(info.silhouettePath(c).toStdString())) << c;
        EXPECT_GE(intersectionOverUnion(silhouetteMask(reloaded, 640, 480), truth(c)), 0.9);
    }
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_GE(intersectionOverUnion(silhouetteMask(copies[k], 640, 480), truth(shown[k])), 0.9);

    vtkPolyData* hull = data.visualHullPoints;
    ASSERT_NE(hull, nullptr);
    ASSERT_GT(hull->GetNumberOfPoints(), 1000);
    EXPECT_GE(shareInsideTruthHull(*hull), 0.99);
}

TEST_F(SphereProject, GoodMasksKeepAHullThatFillsLittleOfItsBox)
{
    // A box far wider than the sphere: its hull fills under 2 % of the box.
    const float side = 3.6f;
    float lo[3] = {-0.5f * side, -0.5f * side, -0.5f * side}, hi[3] = {0.5f * side, 0.5f * side, 0.5f * side};
    calibration->set_hull_limits(lo, hi);
    calibration->generate_hull_sizes(side / divisions);
    for (float& width : info.boxWidths)
        width = side;
    confirmImageZero();
    // The grid as earlier masks would leave it: a ball a little wider than
    // the sphere (radius 0.5 at the origin).
    const size_t voxels = static_cast<size_t>(divisions) * divisions * divisions;
    data.hullOccupancy.assign(voxels, 0);
    size_t index = 0, occupied = 0;
    cv::Point3f centre;
    for (int i = 0; i < divisions; ++i)
        for (int j = 0; j < divisions; ++j)
            for (int k = 0; k < divisions; ++k, ++index) {
                calibration->get_voxel_coordinates(i, j, k, centre);
                data.hullOccupancy[index] = std::sqrt(centre.dot(centre)) < 0.6f ? 1 : 0;
                occupied += data.hullOccupancy[index];
            }
    ASSERT_GT(occupied, 0u);
    ASSERT_LT(static_cast<double>(occupied), 0.02 * static_cast<double>(voxels));

    // The first mask carves the ball down to the sphere's hull, under 2 % of
    // the box, and the run stops there with the grid as that carve left it:
    // carved, not refilled to the whole box.
    const std::vector<unsigned char> ball = data.hullOccupancy;
    const QMetaObject::Connection stopOnFirstMask = QObject::connect(
        &propagation, &MVSPGCPropagationThread::displaySilhouette, &propagation,
        [this](int) { context.propagationStop.interrupt(); }, Qt::DirectConnection);
    propagate();
    QObject::disconnect(stopOnFirstMask);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GE(iou(shown.front()), 0.9);
    size_t kept = 0, outsideBall = 0;
    for (size_t v = 0; v < voxels; ++v) {
        kept += data.hullOccupancy[v];
        outsideBall += data.hullOccupancy[v] && !ball[v] ? 1 : 0;
    }
    EXPECT_EQ(outsideBall, 0u);
    EXPECT_GT(kept, occupied / 2);
    EXPECT_LE(kept, occupied);
}

TEST_F(SphereProject, PropagationWithoutPendingFlagOnlyRebuildsTheHull)
{
    confirmImageZero();
    data.propagationPending.store(0);
    events.clear();
    propagate();
    EXPECT_EQ(events, (std::vector<std::string>{"0%", "7,8", "12%", "7,9", "7,11", "100%"}));
    EXPECT_TRUE(shown.empty());
    for (int c = 1; c < cameras; ++c)
        EXPECT_EQ(data.silhouetteFixed[static_cast<size_t>(c)], 0);
}

TEST_F(SphereProject, PropagationStopsAtEachCheck)
{
    confirmImageZero();
    // Raised before the start: nothing at all.
    context.propagationStop.interrupt();
    events.clear();
    propagate();
    EXPECT_TRUE(events.empty());
    context.propagationStop.reset();

    // Raised with the start percentage, then with status (7, 8): the checks
    // after the flags are copied and after the foreground points are found
    // end the run there.
    for (const std::string& last : {std::string("0%"), std::string("7,8")}) {
        auto stopHere = QObject::connect(
            &propagation, &MVSPGCPropagationThread::percentageCompleted, &propagation,
            [this, last](int) {
                if (events.back() == last)
                    context.propagationStop.interrupt();
            },
            Qt::DirectConnection);
        auto stopOnStatus = QObject::connect(
            &propagation, &MVSPGCPropagationThread::displayProcessInfoSignal, &propagation,
            [this, last](int, int) {
                if (events.back() == last)
                    context.propagationStop.interrupt();
            },
            Qt::DirectConnection);
        events.clear();
        propagate();
        QObject::disconnect(stopHere);
        QObject::disconnect(stopOnStatus);
        EXPECT_EQ(events.back(), last);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(data.propagationPending.load(), 1);
        context.propagationStop.reset();
    }

    // Raised on the first mask shown: it stays, nothing else follows.
    auto stopOnMask = QObject::connect(
        &propagation, &MVSPGCPropagationThread::displaySilhouette, &propagation,
        [this](int) { context.propagationStop.interrupt(); }, Qt::DirectConnection);
    events.clear();
    propagate();
    QObject::disconnect(stopOnMask);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(events.back(), "12%") << "no progress after the stop";
    EXPECT_EQ(data.propagationPending.load(), 1);
    EXPECT_TRUE(QFile::exists(info.silhouettePath(shown[0])));
    context.propagationStop.reset();

    // Raised with the first per-image progress: the run ends there.
    auto stopOnProgress = QObject::connect(
        &propagation, &MVSPGCPropagationThread::percentageCompleted, &propagation,
        [this](int v) {
            if (v > 12)
                context.propagationStop.interrupt();
        },
        Qt::DirectConnection);
    events.clear();
    shown.clear();
    propagate();
    QObject::disconnect(stopOnProgress);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(events.back(), "25%");
    EXPECT_FALSE(info.silhouettesListed);
}

TEST_F(SphereProject, FailingImageIsExcludedAndCarvesNothing)
{
    confirmImageZero();
    // Image 4's label file is damaged after generation: it fails.
    morvex::test::writeAll(info.labelImagePath(4), QByteArray(20, '\x7f'));
    propagate();
    EXPECT_EQ(info.silhouetteIgnored[4], 1);
    EXPECT_EQ(data.silhouetteFixed[4], 0);
    EXPECT_EQ(data.imageSilhouetteFlags[4], 0);
    EXPECT_FALSE(QFile::exists(info.silhouettePath(4)));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 4), 0);

    // The grid is what the confirmed and the accepted masks carve, with no
    // trace of image 4's empty record.
    const int X = divisions;
    size_t index = 0, occupied = 0;
    std::vector<cv::Point2f> outline;
    for (int i = 0; i < X; ++i)
        for (int j = 0; j < X; ++j)
            for (int k = 0; k < X; ++k, ++index) {
                bool keep = true;
                for (int c = 0; c < cameras && keep; ++c) {
                    if (c == 4)
                        continue;
                    calibration->compute_voxel_foot_print(c, i, j, k, outline);
                    keep = std::any_of(outline.begin(), outline.end(), [&](const cv::Point2f& p) {
                        return data.silhouettes[static_cast<size_t>(c)].is_inside(p);
                    });
                }
                ASSERT_EQ(data.hullOccupancy[index], keep ? 1 : 0) << i << " " << j << " " << k;
                occupied += keep ? 1 : 0;
            }
    EXPECT_GT(occupied, 0u);
    EXPECT_LT(occupied, index / 2);
}

// The thread is reused for every propagation, its segmenter too. An image
// that falls back on its marker seeds starts from free superpixels, as with a
// thread that never ran, even when the image the segmenter held last has as
// many superpixels: seed states of one image mean nothing in another.
TEST_F(SphereProject, MarkerSeedsOfAReusedThreadStartAsAFreshThreadsDo)
{
    confirmImageZero();
    propagate();
    ASSERT_FALSE(shown.empty());
    const int last = shown.back(); // the image the thread's segmenter still holds
    const auto count = [this](int c) { return data.superpixelCentres[static_cast<size_t>(c)].size(); };
    int other = -1;
    for (int c = 1; c < cameras && other < 0; ++c)
        other = c != last && count(c) == count(last) ? c : -1;
    ASSERT_GE(other, 0) << "the ring scene has two images with as many superpixels";
    const cv::Rect r = cv::boundingRect(truth(other));
    data.foregroundRects[static_cast<size_t>(other)] = cv::Rect(r.x - 12, r.y - 12, r.width + 24, r.height + 24);

    // That image alone again, with an empty grid: the hull gives no seeds.
    auto runAgain = [&](MVSPGCPropagationThread& thread) {
        std::fill(data.hullOccupancy.begin(), data.hullOccupancy.end(), 0);
        for (int c = 0; c < cameras; ++c)
            data.useForSilhouette[static_cast<size_t>(c)] = c == other ? 1 : 0;
        data.propagationPending.store(1);
        propagate(thread);
        EXPECT_EQ(data.silhouetteFixed[static_cast<size_t>(other)], 1) << "segmented from its box";
        return silhouetteMask(data.silhouettes[static_cast<size_t>(other)], 640, 480);
    };
    const cv::Mat reused = runAgain(propagation);
    MVSPGCPropagationThread fresh;
    fresh.setProjectInfo(&info);
    fresh.setProjectData(&data);
    fresh.setContextData(&context);
    fresh.setCalibrationInfo(calibration.get());
    fresh.setSuperPixelGenerator(&generator);
    const cv::Mat expected = runAgain(fresh);
    EXPECT_EQ(cv::countNonZero(reused != expected), 0);
    EXPECT_GE(intersectionOverUnion(expected, truth(other)), 0.9);
}

// The window's masking stages over the real threads: one superpixel generator
// for both, whose progress arrives once, through the single-view port; the
// path selectors reach the thread; a stop through the port raises the flag
// the propagation reads.
TEST_F(SphereProject, ProductionMaskingPortsShareOneGenerator)
{
    hv::gui::MaskingInputs inputs;
    inputs.projectInfo = &info;
    inputs.projectData = &data;
    inputs.sharedData2D = &shared;
    inputs.contextData = &context;
    inputs.calibration = calibration.get();
    hv::gui::ProductionWorkers workers;
    hv::gui::MaskingPorts ports = workers.createMasking(inputs);
    ASSERT_TRUE(ports.singleView && ports.propagation);
    hv::gui::SingleViewPort& single = *ports.singleView;
    hv::gui::PropagationPort& propagating = *ports.propagation;

    std::vector<std::string> seen;
    for (hv::gui::WorkerPort* port : std::initializer_list<hv::gui::WorkerPort*>{&single, &propagating}) {
        const std::string name = port == &single ? "single " : "propagation ";
        QObject::connect(port, &hv::gui::WorkerPort::started, port,
                         [&seen, name] { seen.push_back(name + "started"); });
        QObject::connect(port, &hv::gui::WorkerPort::finished, port,
                         [&seen, name] { seen.push_back(name + "finished"); });
        QObject::connect(port, &hv::gui::WorkerPort::percentageCompleted, port,
                         [&seen, name](int v) { seen.push_back(name + std::to_string(v) + "%"); });
        QObject::connect(port, &hv::gui::WorkerPort::displayProcessInfoSignal, port, [&seen, name](int p, int s) {
            seen.push_back(name + std::to_string(p) + "," + std::to_string(s));
        });
    }
    std::vector<int> shownHere;
    QObject::connect(&propagating, &hv::gui::PropagationPort::displaySilhouette, &propagating,
                     [&shownHere](int n) { shownHere.push_back(n); });
    auto runToEnd = [](hv::gui::WorkerPort& port) {
        QEventLoop loop;
        QObject::connect(&port, &hv::gui::WorkerPort::finished, &loop, &QEventLoop::quit);
        port.start();
        loop.exec();
        return port.wait(morvex::testkit::waitLimit(60000));
    };

    markImage(0);
    shared.currentCamera = 0;
    ASSERT_TRUE(runToEnd(single));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"single started", "single 7,1", "single 12%", "single 24%", "single 36%",
                                        "single 48%", "single 60%", "single 72%", "single 84%", "single 96%",
                                        "single 100%", "single 7,2", "single 7,5", "single 10,9", "single finished"}));
    EXPECT_GE(iou(0), 0.95);

    ASSERT_TRUE(confirmSilhouetteTask(0, &info, &data, &shared));
    data.propagationPending.store(1);
    seen.clear();
    ASSERT_TRUE(runToEnd(propagating));
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "propagation started");
    EXPECT_EQ(seen[1], "propagation 0%");
    EXPECT_EQ(seen[2], "propagation 7,8") << "the superpixels of the single-view run are used";
    EXPECT_EQ(seen.back(), "propagation finished");
    EXPECT_EQ(seen[seen.size() - 2], "propagation 100%");
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& e) { return e.rfind("single", 0) == 0; }));
    EXPECT_EQ(shownHere.size(), static_cast<size_t>(cameras - 1));
    for (int c = 1; c < cameras; ++c)
        EXPECT_GE(iou(c), 0.9) << c;

    // A stop through the port raises the flag the run reads: raised before
    // the start, the run ends before its first step.
    data.propagationPending.store(1);
    seen.clear();
    QEventLoop loop;
    QObject::connect(&propagating, &hv::gui::WorkerPort::finished, &loop, &QEventLoop::quit);
    propagating.requestStop();
    EXPECT_TRUE(context.propagationStop.isInterrupted());
    propagating.start();
    loop.exec();
    EXPECT_TRUE(propagating.wait(morvex::testkit::waitLimit(10000)));
    EXPECT_EQ(seen, (std::vector<std::string>{"propagation started", "propagation finished"}));
    EXPECT_EQ(data.propagationPending.load(), 1);
    context.propagationStop.reset();

    // The GrabCut path reports no status; the superpixel path again does.
    markImage(3);
    shared.currentCamera = 3;
    single.selectGrabCut();
    seen.clear();
    ASSERT_TRUE(runToEnd(single));
    EXPECT_EQ(seen, (std::vector<std::string>{"single started", "single finished"}));
    EXPECT_GE(iou(3), 0.95);
    single.selectSuperPixelGraphCut();
    seen.clear();
    ASSERT_TRUE(runToEnd(single));
    EXPECT_EQ(seen, (std::vector<std::string>{"single started", "single 7,5", "single 10,9", "single finished"}));
}

// The GrabCut propagation over the same scene: images 0 and 2 (a quarter turn
// apart) hold their true silhouettes and are confirmed, which carves the grid;
// every sparse point lies on the sphere and is flagged foreground.
class GrabCutSphereProject : public SphereProject
{
protected:
    void SetUp() override
    {
        SphereProject::SetUp();
        if (HasFatalFailure())
            return;
        grabCut.setProjectInfo(&info);
        grabCut.setProjectData(&data);
        grabCut.setSharedData2D(&shared);
        grabCut.setCalibrationInfo(calibration.get());
        // Written by the worker only; read after wait().
        QObject::connect(
            &grabCut, &MVGCPropagationThread::percentageCompleted, &grabCut,
            [this](int v) { events.push_back(std::to_string(v) + "%"); }, Qt::DirectConnection);
        QObject::connect(
            &grabCut, &MVGCPropagationThread::displaySilhouette, &grabCut,
            [this](int n) { events.push_back("show " + std::to_string(n)); }, Qt::DirectConnection);
        QObject::connect(
            &grabCut, &MVGCPropagationThread::interveneSegmentation, &grabCut,
            [this](int n) { events.push_back("intervene " + std::to_string(n)); }, Qt::DirectConnection);
        for (int c : confirmed) {
            hv::Silhoutte& s = data.silhouettes[static_cast<size_t>(c)];
            cv::Mat t = truth(c);
            s.set_scale(1.f);
            ASSERT_TRUE(s.set_mask_from_grey_image(t, info.calibratedImagePath(c).toStdString(), 255, 0));
            ASSERT_TRUE(confirmSilhouetteTask(c, &info, &data, &shared));
        }
        ASSERT_TRUE(std::all_of(data.sparsePointForeground.begin(), data.sparsePointForeground.end(),
                                [](unsigned char f) { return f == 1; }));
    }

    void runGrabCut()
    {
        events.clear();
        grabCut.start();
        ASSERT_TRUE(grabCut.wait(morvex::testkit::waitLimit(120000)));
        QCoreApplication::processEvents();
    }

    long long shownCount() const
    {
        return std::count_if(events.begin(), events.end(),
                             [](const std::string& e) { return e.rfind("show", 0) == 0; });
    }

    const std::vector<int> confirmed{0, 2};
    MVGCPropagationThread grabCut;
};

TEST_F(GrabCutSphereProject, EveryOtherImageGetsItsMaskAndTheHullLiesInTheTruthHull)
{
    runGrabCut();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "0%");
    EXPECT_EQ(events[1], "25%") << "two of eight images were segmented";
    EXPECT_EQ(events.back(), "100%");
    EXPECT_EQ(shownCount(), cameras - 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), "intervene"), 0);
    for (int c = 0; c < cameras; ++c) {
        if (std::count(confirmed.begin(), confirmed.end(), c))
            continue;
        SCOPED_TRACE(c);
        EXPECT_GE(iou(c), 0.9);
        EXPECT_EQ(data.silhouetteFixed[static_cast<size_t>(c)], 1);
        EXPECT_EQ(data.imageSilhouetteFlags[static_cast<size_t>(c)], 1);
        hv::Silhoutte reloaded;
        reloaded.set_scale(1.f);
        ASSERT_TRUE(reloaded.load_from_file(info.silhouettePath(c).toStdString()));
        EXPECT_EQ(intersectionOverUnion(silhouetteMask(reloaded, 640, 480),
                                        silhouetteMask(data.silhouettes[static_cast<size_t>(c)], 640, 480)),
                  1.0);
    }
    EXPECT_TRUE(info.silhouettesListed);
    vtkPolyData* hull = data.visualHullPoints;
    ASSERT_NE(hull, nullptr);
    ASSERT_GT(hull->GetNumberOfPoints(), 1000);
    EXPECT_GE(shareInsideTruthHull(*hull), 0.99);
}

TEST_F(GrabCutSphereProject, InitialMaskOutsideTheSharesAsksTheUserAndSkipsTheFinalSteps)
{
    // One occupied voxel covers far less than 5 % of an image.
    std::fill(data.hullOccupancy.begin(), data.hullOccupancy.end(), 0);
    data.hullOccupancy[(20 * divisions + 20) * divisions + 20] = 1;
    runGrabCut();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].rfind("intervene ", 0), 0u);
    EXPECT_EQ(shownCount(), 0);
    EXPECT_FALSE(info.silhouettesListed);
    EXPECT_EQ(std::count(data.silhouetteFixed.begin(), data.silhouetteFixed.end(), 1), 2);
}

TEST_F(GrabCutSphereProject, StopFlagAndUnreadableImageEndTheRunWithTheFinalSteps)
{
    // The stop is seen once the first image is cut: its mask is not written,
    // the flag is cleared.
    data.grabCutPropagationStop.store(1);
    runGrabCut();
    EXPECT_EQ(events, (std::vector<std::string>{"0%", "25%"}));
    EXPECT_EQ(data.grabCutPropagationStop.load(), 0);
    EXPECT_TRUE(info.silhouettesListed);
    EXPECT_EQ(std::count(data.silhouetteFixed.begin(), data.silhouetteFixed.end(), 1), 2);

    // Photographs that cannot be read end the run the same way; the image
    // keeps its (empty) record and no file is written.
    info.silhouettesListed = false;
    for (int c = 0; c < cameras; ++c) {
        if (!std::count(confirmed.begin(), confirmed.end(), c)) {
            ASSERT_TRUE(QFile::remove(info.calibratedImagePath(c)));
        }
    }
    runGrabCut();
    EXPECT_EQ(events, (std::vector<std::string>{"0%", "25%"}));
    EXPECT_TRUE(info.silhouettesListed);
    for (int c = 0; c < cameras; ++c) {
        if (std::count(confirmed.begin(), confirmed.end(), c))
            continue;
        EXPECT_FALSE(data.silhouettes[static_cast<size_t>(c)].is_valid());
        EXPECT_FALSE(QFile::exists(info.silhouettePath(c)));
    }
}

TEST_F(GrabCutSphereProject, EmptyOrderReportsTheStartOnly)
{
    info.silhouetteCameraIds.clear();
    runGrabCut();
    ASSERT_GE(events.size(), 2u);
    for (const std::string& e : events) {
        if (e.back() == '%') {
            EXPECT_EQ(e, "0%");
        }
    }
    EXPECT_TRUE(info.silhouettesListed);
}

} // namespace
