// Object masks of the dinoSparseRing photo set with its true cameras: one
// image from a box and strokes, then propagation to every other image.
#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "support/datasets.h"
#include "testkit/maskproject.h"
#include "testkit/texturedsphere.h"
#include "testkit/threadendfence.h"
#include "testkit/waitlimit.h"
#include "user_interface/worker_threads/multiviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/mvspgcpropagationthread.h"
#include "user_interface/worker_threads/singleviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"

#include <opencv2/imgproc.hpp>

#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// The set's bounding box (its readme), in the set's frame.
const Eigen::Vector3d boxLow(-0.061897, -0.018874, -0.057845);
const Eigen::Vector3d boxHigh(0.010897, 0.068227, 0.015495);

class DinoProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string folder = morvex::test::datasetsRoot() + "/dinoSparseRing";
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/dinoSR_par.txt")))
            << "dinoSparseRing not found under " << morvex::test::datasetsRoot();
        // The box + 10 %, the longest axis in 100 divisions (84 x 100 x 85).
        ASSERT_TRUE(p.open(folder, dir.path(), boxLow, boxHigh, 0.1, 100)) << p.error();
        // The front end finds too few matches on the untextured dinosaur, so
        // the object points are drawn on the surface of the truth hull.
        ASSERT_TRUE(p.sampleHullPoints(500, 21)) << p.error();
        ASSERT_EQ(p.goodViews.size(), 15u);

        generator.setProjectInfo(&p.info);
        generator.setProjectData(&p.data);
        single.setProjectInfo(&p.info);
        single.setProjectData(&p.data);
        single.setCalibrationInfo(p.calibration.get());
        single.setSuperPixelGenerator(&generator);
        propagation.setProjectInfo(&p.info);
        propagation.setProjectData(&p.data);
        propagation.setSharedData2D(&p.shared);
        propagation.setContextData(&context);
        propagation.setCalibrationInfo(p.calibration.get());
        propagation.setSuperPixelGenerator(&generator);
    }

    double iou(int c) const
    {
        return intersectionOverUnion(
            silhouetteMask(p.data.silhouettes[static_cast<size_t>(c)], p.imageWidth(), p.imageHeight()), p.truth(c));
    }

    void segmentFromMarks(int c)
    {
        p.markImage(c);
        p.shared.currentCamera = c;
        single.start();
        ASSERT_TRUE(single.wait(morvex::testkit::waitLimit(120000)));
    }

    void propagate()
    {
        QEventLoop loop;
        QObject::connect(&propagation, &QThread::finished, &loop, &QEventLoop::quit);
        QObject::connect(&propagation, &MVSPGCPropagationThread::displaySilhouette, &loop, [this](int n) {
            shown.push_back(n);
            copies.push_back(p.data.silhouettes[static_cast<size_t>(n)]);
        });
        const morvex::testkit::ThreadEndFence fence(propagation); // the pool's writes, for the sanitizer
        propagation.start();
        loop.exec();
        propagation.wait();
        EXPECT_TRUE(fence.passed());
    }

    // View 0 segmented from the user's marks and confirmed (which carves the
    // box by its mask), then propagated.
    void propagateFromFirstView()
    {
        const int first = p.goodViews.front();
        segmentFromMarks(first);
        ASSERT_GE(iou(first), 0.95);
        ASSERT_TRUE(confirmSilhouetteTask(first, &p.info, &p.data, &p.shared));
        p.data.propagationPending.store(1);
        propagate();
        ASSERT_TRUE(p.info.silhouettesListed);
    }

    QTemporaryDir dir;
    morvex::testkit::MaskProject p;
    ContextData context;
    SuperPixelGeneratorThread generator;
    SingleViewObjectSegmenterThread single;
    MVSPGCPropagationThread propagation;
    std::vector<int> shown;
    std::vector<hv::Silhoutte> copies;
};

TEST_F(DinoProject, BoxAndTwoStrokesGiveEveryGoodViewsMask)
{
    for (int c : p.goodViews) {
        segmentFromMarks(c);
        EXPECT_EQ(p.data.imageSilhouetteFlags[static_cast<size_t>(c)], 1) << "view " << c;
        EXPECT_GE(iou(c), 0.95) << "view " << c;
    }
}

TEST_F(DinoProject, PropagationMasksEveryImageAndItsFilesReload)
{
    propagateFromFirstView();
    EXPECT_EQ(p.data.propagationPending.load(), 0);
    EXPECT_EQ(shown.size(), p.set.cameras.size() - 1);
    for (int c = 0; c < static_cast<int>(p.set.cameras.size()); ++c) {
        const size_t i = static_cast<size_t>(c);
        EXPECT_EQ(p.data.imageSilhouetteFlags[i], 1) << "view " << c;
        const cv::Mat mask = silhouetteMask(p.data.silhouettes[i], p.imageWidth(), p.imageHeight());
        if (c == p.goodViews.front())
            continue; // the confirmed mask is the user's to save
        // Both files of the image read back: the mask and the superpixels.
        hv::Silhoutte reloaded;
        reloaded.set_scale(1.f);
        ASSERT_TRUE(reloaded.load_from_file(p.info.silhouettePath(c).toStdString())) << c;
        EXPECT_EQ(intersectionOverUnion(silhouetteMask(reloaded, p.imageWidth(), p.imageHeight()), mask), 1.0) << c;
        cv::Mat labels;
        ASSERT_TRUE(readSuperPixelLabelImage(p.info.labelImagePath(c), labels,
                                             static_cast<int>(p.data.superpixelCentres[i].size())));
        EXPECT_EQ(labels.size(), cv::Size(p.imageWidth(), p.imageHeight()));
    }
    // The copies taken on displaySilhouette hold the finished masks.
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_EQ(intersectionOverUnion(silhouetteMask(copies[k], p.imageWidth(), p.imageHeight()),
                                        silhouetteMask(p.data.silhouettes[static_cast<size_t>(shown[k])],
                                                       p.imageWidth(), p.imageHeight())),
                  1.0);
}

TEST_F(DinoProject, PropagatedMasksMatchTheTruthAndTheHullLiesInTheTruthHull)
{
    propagateFromFirstView();
    for (int c : p.goodViews) {
        EXPECT_GE(iou(c), 0.9) << "view " << c;
        std::cout << " view " << c << " IoU " << iou(c) << std::endl;
    }

    vtkPolyData* hull = p.data.visualHullPoints;
    ASSERT_NE(hull, nullptr);
    const vtkIdType n = hull->GetNumberOfPoints();
    const auto truthVoxels = std::count(p.truthHull().begin(), p.truthHull().end(), 1);
    EXPECT_GE(n, truthVoxels * 9 / 10) << "the hull covers the truth hull";
    const double half = 0.5 * p.calibration->get_voxel_side_length();
    vtkIdType inside = 0;
    for (vtkIdType k = 0; k < n; ++k) {
        double q[3];
        hull->GetPoint(k, q);
        inside += p.voxelInsideTruthHull(Eigen::Vector3d(q[0], q[1], q[2]), half) ? 1 : 0;
    }
    std::cout << " hull points inside the truth hull: " << inside << " of " << n << ", truth hull " << truthVoxels
              << " voxels" << std::endl;
    EXPECT_GE(static_cast<double>(inside) / static_cast<double>(n), 0.99) << inside << " of " << n;
}

// The superpixel multi-view segmenter through its thread, with its dense
// points, no strokes: the box, the sparse and dense points and the colour
// models alone must mask every good view. The black backdrop gives colour
// components of near-identical superpixels, and a view whose background
// model went degenerate used to come out empty or half backdrop.
TEST_F(DinoProject, SuperPixelMultiViewSegmenterMasksEveryGoodView)
{
    p.info.workingDirectory = dir.path();
    hv::GlobalLocks locks;
    hv::MultiViewObjectSegmenterThread thread;
    thread.loadCalibration(p.calibration.get());
    thread.setLocks(&locks);
    thread.setSharedData(&p.data);
    thread.setSuperPixelGenerator(&generator);
    thread.setProjectInfo(&p.info);
    thread.setProjectData(&p.data);
    thread.setSelector(1);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    const morvex::testkit::ThreadEndFence fence(thread);
    thread.start();
    loop.exec();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(120000)));
    EXPECT_TRUE(fence.passed());
    ASSERT_TRUE(thread.lastError().isEmpty()) << thread.lastError().toStdString();
    double sum = 0.0;
    for (int c : p.goodViews) {
        const double v = iou(c);
        std::cout << " view " << c << " IoU " << v << std::endl;
        EXPECT_EQ(p.data.imageSilhouetteFlags[static_cast<size_t>(c)], 1) << "view " << c;
        EXPECT_GE(v, 0.9) << "view " << c;
        sum += v;
    }
    EXPECT_GE(sum / static_cast<double>(p.goodViews.size()), 0.93);
}

} // namespace
