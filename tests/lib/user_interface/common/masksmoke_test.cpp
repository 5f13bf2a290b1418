// The image masks of the boxed temple project of the box smoke test, with the
// production stages: one image locked, boxed and marked, its mask computed
// and confirmed, the masks propagated to every aligned image and checked
// against the temple (the easy threshold of the black background, within the
// projection of the temple's box), the visual-hull points carved; the masks
// survive an unload. It leaves the masked project for later window smoke tests
// (ctest fixture "window_masked_temple").
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/gui/scriptedui.h"
#include "support/datasets.h"
#include "testkit/groundtruthcameras.h"
#include "testkit/texturedsphere.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/workers/workerport.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QSlider>

#include <vtkPolyData.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using morvex::test::waitFor;
using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// The threshold mask of an aligned temple photograph: the plaster is far
// brighter than the black cloth behind it. The lit folds of a red cloth beside
// the temple pass the threshold as well.
cv::Mat thresholdMask(const QString& path)
{
    const cv::Mat grey = cv::imread(path.toStdString(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    cv::Mat mask;
    if (grey.empty())
        return mask;
    cv::threshold(grey, mask, 40, 255, cv::THRESH_BINARY);
    // Specks of the cloth out, pits of the shadowed stone in.
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, k);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, k);
    return mask;
}

// Where the temple can be in a photograph of the set: the set's tight bounding
// box of the temple, projected through the set's own cameras, grown by 2 px
// (the reach of the closing above). The aligned images are the photographs
// undistorted by the project's estimate, which lines up with them to well
// under a pixel on this set.
cv::Mat boxProjection(const morvex::testkit::GroundTruthCamera& camera, cv::Size size)
{
    const Eigen::Vector3d low(-0.073568, 0.021728, -0.012445);
    const Eigen::Vector3d high(0.028855, 0.181892, 0.062736);
    constexpr int shift = 4; // sub-pixel corners
    std::vector<cv::Point> corners;
    for (int c = 0; c < 8; ++c) {
        const Eigen::Vector3d X((c & 1) ? high.x() : low.x(), (c & 2) ? high.y() : low.y(),
                                (c & 4) ? high.z() : low.z());
        const Eigen::Vector3d x = camera.K * (camera.R * X + camera.t);
        if (!(x.z() > 0.0))
            return cv::Mat();
        corners.emplace_back(cvRound(x.x() / x.z() * (1 << shift)), cvRound(x.y() / x.z() * (1 << shift)));
    }
    std::vector<cv::Point> outline;
    cv::convexHull(corners, outline);
    cv::Mat inside = cv::Mat::zeros(size, CV_8U);
    cv::fillConvexPoly(inside, outline, cv::Scalar(255), cv::LINE_8, shift);
    cv::dilate(inside, inside, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    return inside;
}

// A background stroke a user draws through an opening of an object mask:
// the points along its middle line and the pen width that keeps the stroke
// clear of the opening's edges.
struct OpeningStroke {
    std::vector<QPointF> points;
    int penWidth;
};

// Per hole of the object mask of at least 150 pixels and 12 pixels across at
// its widest: along its longer side, the point farthest from its edges every
// 4 pixels, with a pen half as wide as the opening (at most 30 pixels); the
// line is split where the pen would come within a pixel of an edge.
std::vector<OpeningStroke> openingStrokes(const cv::Mat& object)
{
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(object.clone(), contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    std::vector<OpeningStroke> strokes;
    for (std::size_t h = 0; h < contours.size(); ++h) {
        if (hierarchy[h][3] < 0 || cv::contourArea(contours[h]) < 150.0)
            continue; // an outer outline, or a pit too small to mark
        cv::Mat hole = cv::Mat::zeros(object.size(), CV_8U);
        cv::drawContours(hole, contours, static_cast<int>(h), cv::Scalar(255), cv::FILLED);
        hole &= ~object;
        cv::Mat depth;
        cv::distanceTransform(hole, depth, cv::DIST_L2, 3);
        double deepest = 0.0;
        cv::minMaxLoc(depth, nullptr, &deepest);
        if (deepest < 6.0)
            continue; // a slit too narrow to stroke along
        const int pen = std::min(30, static_cast<int>(deepest));
        const float clear = 0.5f * static_cast<float>(pen) + 1.0f;
        const cv::Rect r = cv::boundingRect(hole);
        const bool wide = r.width >= r.height;
        OpeningStroke stroke{{}, pen};
        auto close = [&] {
            if (stroke.points.size() >= 2)
                strokes.push_back(stroke);
            stroke.points.clear();
        };
        for (int t = wide ? r.x : r.y; t < (wide ? r.br().x : r.br().y); t += 4) {
            // The deepest point across the opening at t.
            cv::Point best(-1, -1);
            float most = 0.f;
            for (int u = wide ? r.y : r.x; u < (wide ? r.br().y : r.br().x); ++u) {
                const cv::Point p = wide ? cv::Point(t, u) : cv::Point(u, t);
                if (depth.at<float>(p) > most) {
                    most = depth.at<float>(p);
                    best = p;
                }
            }
            if (most >= clear)
                stroke.points.emplace_back(best.x, best.y);
            else
                close();
        }
        close();
    }
    return strokes;
}

struct MaskSmokeFixture : ::testing::Test {
    MaskSmokeFixture() : scope(ui), window(workers) { meta.loadProcessInfo(QStringLiteral(":/processInfo.xml")); }
    // The temple in aligned image i: the threshold mask within the projection
    // of the temple's box. The box leaves out most of the red cloth at the
    // left edge, which the threshold takes in on several images (the folds
    // right behind the temple stay in); the temple itself lies wholly inside.
    cv::Mat truthMask(int image) const
    {
        const hv::ProjectInfo& info = *window.projectInfoObject();
        const cv::Mat mask = thresholdMask(info.calibratedImagePath(image));
        const int id = info.calibratedImageIds.at(static_cast<std::size_t>(image));
        const std::string photo =
            QFileInfo(info.referenceImagePaths.at(static_cast<std::size_t>(id))).fileName().toStdString();
        const auto camera = cameras.find(photo);
        if (mask.empty() || camera == cameras.end())
            return cv::Mat();
        const cv::Mat box = boxProjection(camera->second, mask.size());
        return box.empty() ? cv::Mat() : cv::Mat(mask & box);
    }
    void load(const QString& projectFile)
    {
        ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
        window.loadProjectAction->trigger();
        ASSERT_TRUE(waitFor([this] { return !window.alignedImageIcons().empty(); }));
        window.projectInfoWriter()->wait();
        if (window.viewAllImagesAction->isChecked())
            window.viewAlignedImagesAction->trigger();
    }
    double iou(int image) const
    {
        const cv::Mat truth = truthMask(image);
        if (truth.empty())
            return 0.0;
        const hv::Silhoutte& silhouette = window.projectDataObject()->silhouettes[static_cast<std::size_t>(image)];
        return intersectionOverUnion(silhouetteMask(silhouette, truth.cols, truth.rows), truth);
    }

    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
    MetaInfo meta;
    std::map<std::string, morvex::testkit::GroundTruthCamera> cameras;
};

TEST_F(MaskSmokeFixture, OneMarkedImageMasksTheTempleAndTheMasksSurviveAnUnload)
{
    QElapsedTimer clock;
    clock.start();
    const QString projectFile = QStringLiteral(MORVEX_WINDOW_FIXTURES "/temple/temple.hvp");
    ASSERT_TRUE(QFileInfo::exists(projectFile)) << "the boxed temple of the box smoke test";
    MORVEX_REQUIRE_DATASET_FILE(parameters, "templeSparseRing", "templeSR_par.txt");
    cameras = morvex::testkit::readGroundTruthCameras(parameters);
    ASSERT_EQ(cameras.size(), 16u);
    load(projectFile);
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    ASSERT_TRUE(info.boxDefined) << "the fixture is the boxed project";
    const int aligned = static_cast<int>(info.calibratedImageIds.size());
    ASSERT_GE(aligned, 10);
    ASSERT_EQ(data.silhouettes.size(), static_cast<std::size_t>(aligned));

    // 2D Masking offers the lock; the middle image is locked.
    window.mask2DButton->click();
    ASSERT_TRUE(window.lockImageAction->isEnabled());
    const int middle = window.alignedIndex();
    ASSERT_EQ(middle, aligned / 2);
    window.lockImageAction->trigger();
    ASSERT_TRUE(window.isImageLocked());

    // A box round the temple, 20 pixels wider than its mask, and a background
    // stroke along the top of the photograph.
    const cv::Mat truth = truthMask(middle);
    ASSERT_FALSE(truth.empty());
    const cv::Rect object = cv::boundingRect(truth);
    const cv::Rect box =
        (object + cv::Size(40, 40) - cv::Point(20, 20)) & cv::Rect(2, 2, truth.cols - 4, truth.rows - 4);
    window.boxSelectAction->trigger();
    morvex::test::dragInView(*window.imageView, {QPointF(box.x, box.y), QPointF(box.x + box.width / 2, box.y + 10),
                                                 QPointF(box.br().x, box.br().y)});
    window.backgroundMarkerAction->trigger();
    std::vector<QPointF> stroke;
    for (int x = 15; x < truth.cols - 15; x += 20)
        stroke.emplace_back(x, 12);
    morvex::test::dragInView(*window.imageView, stroke);
    // A careful user also marks the black seen through the colonnade: a
    // background stroke along each opening, with a pen narrow enough to stay
    // clear of its edges (the pen slider's width grows by 0.3 % of the image's
    // longer side per 10 steps).
    const std::vector<OpeningStroke> openings = openingStrokes(truth);
    const double stepWidth = 0.0003 * std::max(truth.cols, truth.rows);
    for (const OpeningStroke& opening : openings) {
        window.penWidthSlider->setValue(static_cast<int>(std::floor((opening.penWidth - 1) / stepWidth)));
        ASSERT_LE(window.markerItem->penWidth(), opening.penWidth);
        morvex::test::dragInView(*window.imageView, opening.points);
    }
    EXPECT_GE(openings.size(), 2u) << "the two rows of openings in the colonnade";
    ASSERT_EQ(data.markerStrokes[static_cast<std::size_t>(middle)].size(), 1u + openings.size());

    window.executeMaskButton->click();
    ASSERT_TRUE(waitFor([this] { return window.confirmMaskButton->isEnabled(); }, 120000));
    EXPECT_GE(iou(middle), 0.85) << "the marked image";
    window.confirmMaskButton->click();
    ASSERT_TRUE(waitFor([this] { return window.mask2DButton->isEnabled(); }, 60000));
    std::cout << " marked and confirmed after " << clock.elapsed() << " ms" << std::endl;

    // Propagation to every aligned image.
    std::vector<QString> statuses;
    QObject::connect(window.propagationStage(), &hv::gui::WorkerPort::displayProcessInfoSignal, &window,
                     [&](int p, int s) { statuses.push_back(meta.processInfo(p, s).trimmed()); });
    std::vector<int> shown;
    QObject::connect(window.propagationStage(), &hv::gui::PropagationPort::displaySilhouette, &window,
                     [&shown](int n) { shown.push_back(n); });
    window.mask2DButton->click();
    ASSERT_TRUE(window.propagationStage()->isRunning());
    ASSERT_TRUE(waitFor(
        [this] { return !window.propagationStage()->isRunning() && window.initialModelAction->isChecked(); }, 300000));
    std::cout << " propagated after " << clock.elapsed() << " ms" << std::endl;
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Propagation Completed.")), statuses.end());
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(aligned - 1));
    // Every mask against the temple. The IoU against the plain threshold mask
    // is printed beside it: it counts the cloth's folds as object.
    double sum = 0.0;
    for (int i = 0; i < aligned; ++i) {
        const double v = iou(i);
        const cv::Mat threshold = thresholdMask(info.calibratedImagePath(i));
        const hv::Silhoutte& silhouette = data.silhouettes[static_cast<std::size_t>(i)];
        std::cout << " image " << i << (i == middle ? " (marked)" : "") << " IoU " << v << " (threshold only "
                  << intersectionOverUnion(silhouetteMask(silhouette, threshold.cols, threshold.rows), threshold) << ")"
                  << std::endl;
        sum += v;
        EXPECT_GE(v, 0.85) << "image " << i;
    }
    std::cout << " mean IoU " << sum / aligned << std::endl;
    vtkPolyData* hull = data.visualHullPoints;
    ASSERT_NE(hull, nullptr);
    const long long voxels = static_cast<long long>(info.boxDivisions[0]) * info.boxDivisions[1] * info.boxDivisions[2];
    EXPECT_GT(hull->GetNumberOfPoints(), 1000);
    EXPECT_LT(hull->GetNumberOfPoints(), voxels / 2) << "the box is carved";
    EXPECT_TRUE(window.mask2DButton->isEnabled());
    EXPECT_TRUE(window.lockImageAction->isEnabled());
    window.projectInfoWriter()->wait();
    // The carved points start the hull mesh; the stage ends with it shown.
    ASSERT_TRUE(morvex::test::waitFor(
        [this] {
            return window.projectDataObject()->visualHullSurfaceValid && !window.hullMeshStage()->isRunning() &&
                   window.refineButton->isEnabled();
        },
        300000));
    {
        // Saved, and opened in a new window as after quitting and starting
        // again: it offers what this one offers.
        hv::gui::ProductionWorkers freshWorkers;
        HvReconstruct3DGui fresh(freshWorkers);
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, fresh), "") << "masked";
    }

    // Unloaded and loaded again: the masks are read back and overlaid.
    window.unloadProjectAction->trigger();
    load(projectFile);
    const int shownImage = window.alignedIndex();
    ASSERT_GE(shownImage, 0);
    EXPECT_GE(iou(shownImage), 0.85) << "the mask read back";
    window.displayMasks();
    ASSERT_TRUE(window.markerItem->isMaskLayerShown());
    const QImage overlay = window.markerItem->maskOverlayImage();
    const cv::Mat shownTruth = truthMask(shownImage);
    ASSERT_FALSE(shownTruth.empty());
    cv::Mat inside;
    cv::distanceTransform(shownTruth, inside, cv::DIST_L2, 3);
    cv::Point deepest;
    cv::minMaxLoc(inside, nullptr, nullptr, nullptr, &deepest);
    EXPECT_NE(overlay.pixelColor(deepest.x, deepest.y), overlay.pixelColor(5, 5))
        << "object and background are drawn apart";
    std::cout << " smoke test took " << clock.elapsed() << " ms" << std::endl;
}

} // namespace
