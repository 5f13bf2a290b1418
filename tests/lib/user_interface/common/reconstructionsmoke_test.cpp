// The model stages on the masked temple project of the masks smoke test, with
// the production stages: the hull mesh after propagation, the surface
// refinement with a pause, and the texturing. Each test loads the project
// left by the previous one, updates it in place and leaves it for the next
// (ctest fixtures "window_hull_temple", "window_refined_temple",
// "window_textured_temple").
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/maskproject.h"
#include "testkit/texturedsphere.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/workers/workerport.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkFeatureEdges.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <thread>
#include <vector>

using morvex::test::waitFor;

namespace
{

const char* projectFile = MORVEX_WINDOW_FIXTURES "/temple/temple.hvp";

// Adds the colours of the model's pixels, those that change when the model is
// hidden, to sum (red, green, blue); returns how many there are.
long addModelPixels(const QImage& withModel, const QImage& without, double sum[3])
{
    long pixels = 0;
    for (int y = 0; y < withModel.height(); ++y)
        for (int x = 0; x < withModel.width(); ++x) {
            const QColor a = withModel.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12)
                continue;
            sum[0] += a.red();
            sum[1] += a.green();
            sum[2] += a.blue();
            ++pixels;
        }
    return pixels;
}

struct ModelSmokeFixture : ::testing::Test {
    ModelSmokeFixture() : scope(ui), window(workers)
    {
        window.resize(1280, 800);
        window.show();
    }
    void load()
    {
        ASSERT_TRUE(QFileInfo::exists(QString::fromLatin1(projectFile))) << "the project of the previous smoke test";
        ui.expectOpenFile(QStringLiteral("Open Project"), QString::fromLatin1(projectFile));
        window.loadProjectAction->trigger();
        ASSERT_TRUE(waitFor([this] { return !window.alignedImageIcons().empty(); }));
        window.projectInfoWriter()->wait();
    }
    // Unloading waits for the project writers, so what was asked to be
    // saved is on disk when it returns.
    void reload()
    {
        window.unloadProjectAction->trigger();
        load();
    }
    // Runs the event loop until the stage has ended once more than before.
    static bool waitForEnd(hv::gui::WorkerPort* port, int& ends, int before, int ms)
    {
        return waitFor([&] { return ends > before && !port->isRunning(); }, ms);
    }

    // Per aligned view with a mask: the mesh's silhouette against the mask,
    // at the mask's scale, or against the object's own outline in the
    // photograph (the temple stands on black: its threshold, closed).
    struct Agreement {
        double iou;
        double inside;  // share of the mesh's silhouette on the mask
        double covered; // share of the mask under the mesh's silhouette
    };
    std::vector<Agreement> silhouetteAgreement(vtkPolyData* mesh, bool againstPhotographs)
    {
        const Calibration_Info& calibration = *window.calibrationObject();
        const hv::ProjectData& data = *window.projectDataObject();
        const hv::ProjectInfo& info = *window.projectInfoObject();
        std::vector<Agreement> result;
        for (int c = 0; c < calibration.get_cam_count(); ++c) {
            const hv::Silhoutte& silhouette = data.silhouettes[static_cast<size_t>(c)];
            if (!silhouette.is_valid() ||
                (c < static_cast<int>(info.silhouetteIgnored.size()) && info.silhouetteIgnored[c]))
                continue;
            const float s = silhouette.get_scale();
            const int cols = static_cast<int>(calibration.get_image_width(c) * s);
            const int rows = static_cast<int>(calibration.get_image_height(c) * s);
            cv::Mat mask = morvex::testkit::silhouetteMask(silhouette, cols, rows);
            if (againstPhotographs) {
                const cv::Mat photo = cv::imread(info.calibratedImagePath(c).toStdString(),
                                                 cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
                EXPECT_FALSE(photo.empty()) << c;
                if (photo.empty())
                    continue;
                cv::resize(morvex::testkit::thresholdSilhouette(photo, 10, 10), mask, cv::Size(cols, rows), 0, 0,
                           cv::INTER_NEAREST);
            }
            cv::Mat drawn(rows, cols, CV_8U, cv::Scalar(0));
            const vtkIdType cells = mesh->GetNumberOfCells();
            for (vtkIdType k = 0; k < cells; ++k) {
                vtkIdType n = 0;
                const vtkIdType* ids = nullptr;
                mesh->GetCellPoints(k, n, ids);
                std::vector<cv::Point> corners;
                for (vtkIdType v = 0; v < n; ++v) {
                    double p[3];
                    mesh->GetPoint(ids[v], p);
                    Eigen::Vector2d u;
                    calibration.projectPointU(Eigen::Vector3d(p[0], p[1], p[2]), c, u);
                    // Four fractional bits.
                    corners.emplace_back(static_cast<int>(u.x() * s * 16.0), static_cast<int>(u.y() * s * 16.0));
                }
                if (corners.size() >= 3)
                    cv::fillConvexPoly(drawn, corners, cv::Scalar(255), cv::LINE_8, 4);
            }
            const double both = cv::countNonZero(mask & drawn);
            result.push_back({morvex::testkit::intersectionOverUnion(mask, drawn),
                              both / std::max(1, cv::countNonZero(drawn)), both / std::max(1, cv::countNonZero(mask))});
        }
        return result;
    }
    // Bounds on every view's IoU, on their mean, and on the least share of
    // the mesh's silhouette on the mask and of the mask covered.
    struct Bounds {
        double iou;
        double meanIou;
        double inside;
        double covered;
    };
    // Prints a table of the views and checks the bounds.
    void expectAgreement(vtkPolyData* mesh, const char* what, const Bounds& bounds, bool againstPhotographs = false)
    {
        const std::vector<Agreement> views = silhouetteAgreement(mesh, againstPhotographs);
        ASSERT_GE(views.size(), 8u) << what;
        Agreement mean{0.0, 0.0, 0.0};
        Agreement least{1.0, 1.0, 1.0};
        std::cout << what << " (" << mesh->GetNumberOfCells() << " faces)\n  view    IoU  on mask  covered\n"
                  << std::fixed << std::setprecision(3);
        for (std::size_t v = 0; v < views.size(); ++v) {
            std::cout << "  " << std::setw(4) << v << "  " << views[v].iou << "    " << views[v].inside << "    "
                      << views[v].covered << "\n";
            EXPECT_GE(views[v].iou, bounds.iou) << what << ", view " << v;
            EXPECT_GE(views[v].inside, bounds.inside) << what << ", view " << v;
            EXPECT_GE(views[v].covered, bounds.covered) << what << ", view " << v;
            mean.iou += views[v].iou / static_cast<double>(views.size());
            mean.inside += views[v].inside / static_cast<double>(views.size());
            mean.covered += views[v].covered / static_cast<double>(views.size());
            least.iou = std::min(least.iou, views[v].iou);
            least.inside = std::min(least.inside, views[v].inside);
            least.covered = std::min(least.covered, views[v].covered);
        }
        std::cout << "  mean  " << mean.iou << "    " << mean.inside << "    " << mean.covered << "\n  least "
                  << least.iou << "    " << least.inside << "    " << least.covered << std::endl;
        std::cout.unsetf(std::ios::floatfield);
        EXPECT_GE(mean.iou, bounds.meanIou) << what;
    }

    // The mean colour (red, green, blue) of the textured refined model's
    // pixels, drawn unlit, seen from every aligned camera with a mask: its
    // centre, viewing direction and vertical field of view. The view's camera
    // and lighting are restored afterwards. Returns the number of pixels.
    long unlitModelColour(double mean[3])
    {
        Display3DWindow& view = *window.display3D;
        auto* renderWindow = vtkGenericOpenGLRenderWindow::SafeDownCast(view.renderWindow());
        vtkRenderer* renderer = view.tools()->renderer(hv::Display3DTools::RefinedTexture);
        vtkActor* model = view.tools()->actor(hv::Display3DTools::RefinedTexture);
        vtkCamera* camera = renderer->GetActiveCamera();
        auto saved = vtkSmartPointer<vtkCamera>::New();
        saved->DeepCopy(camera);
        vtkProperty* look = model->GetProperty();
        const bool lit = look->GetLighting();
        look->LightingOff();
        const Calibration_Info& calibration = *window.calibrationObject();
        const hv::ProjectData& data = *window.projectDataObject();
        double sum[3] = {0, 0, 0};
        long pixels = 0;
        for (int c = 0; c < calibration.get_cam_count(); ++c) {
            if (!data.silhouettes[static_cast<size_t>(c)].is_valid())
                continue;
            const double w = calibration.get_image_width(c);
            const double h = calibration.get_image_height(c);
            Eigen::Vector3d centre, forward, top, bottom;
            calibration.get_camera_center(c, centre);
            calibration.getRay(c, Eigen::Vector2d(0.5 * w, 0.5 * h), forward);
            calibration.getRay(c, Eigen::Vector2d(0.5 * w, 0.0), top);
            calibration.getRay(c, Eigen::Vector2d(0.5 * w, h), bottom);
            forward.normalize();
            top.normalize();
            bottom.normalize();
            const Eigen::Vector3d up = (top - bottom).normalized();
            const Eigen::Vector3d focal = centre + forward;
            camera->SetPosition(centre.data());
            camera->SetFocalPoint(focal.data());
            camera->SetViewUp(up.data());
            camera->SetViewAngle(std::acos(std::clamp(top.dot(bottom), -1.0, 1.0)) * 180.0 / M_PI);
            renderer->ResetCameraClippingRange();
            renderWindow->Render();
            const QImage withModel = view.grabFramebuffer();
            model->SetVisibility(false);
            renderWindow->Render();
            const QImage without = view.grabFramebuffer();
            model->SetVisibility(true);
            pixels += addModelPixels(withModel, without, sum);
        }
        look->SetLighting(lit);
        camera->DeepCopy(saved);
        renderer->ResetCameraClippingRange();
        renderWindow->Render();
        for (int k = 0; k < 3; ++k)
            mean[k] = pixels > 0 ? sum[k] / static_cast<double>(pixels) : 0.0;
        return pixels;
    }

    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(ModelSmokeFixture, TheTempleHullMeshAppearsAfterPropagationAgreesWithTheMasksAndComesBack)
{
    load();
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    ASSERT_TRUE(info.boxDefined);
    const int cameras = window.calibrationObject()->get_cam_count();
    int masks = 0;
    for (int c = 0; c < cameras; ++c)
        masks += data.silhouettes[static_cast<size_t>(c)].is_valid() ? 1 : 0;
    ASSERT_EQ(masks, cameras) << "the masked temple of the masks smoke test";
    int ends = 0;
    QObject::connect(window.hullMeshStage(), &hv::gui::WorkerPort::finished, &window, [&ends] { ++ends; });

    // The end of a propagation: the project model carves the box's voxels on
    // the propagation thread and announces the points.
    QElapsedTimer clock;
    clock.start();
    std::thread carve([&info, &data] { info.updateVisualHullPoints(&data); });
    carve.join();
    ASSERT_TRUE(waitForEnd(window.hullMeshStage(), ends, 0, 120000));
    std::cout << " hull points and mesh: " << clock.elapsed() << " ms" << std::endl;
    ASSERT_TRUE(window.hullMeshStage()->lastRunSucceeded());
    ASSERT_TRUE(data.visualHullSurfaceValid);
    const vtkSmartPointer<vtkPolyData> hull = data.visualHullSurfaceSnapshot();
    ASSERT_GT(hull->GetNumberOfCells(), 100);
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::HullMesh));
    EXPECT_EQ(window.display3D->getNumberOfFaces(), hull->GetNumberOfCells());
    EXPECT_TRUE(window.refineButton->isEnabled());
    // Carved from every mask, the hull's silhouette lies on each of them up
    // to the voxels, and covers what the other masks agree on. The voxels
    // (the box's longest width / 100, about 4 px here in the box fitted to
    // the temple), the carving (a voxel stays when one of its corners is
    // inside every mask) and the Poisson surface's smoothing bound it, and
    // so do the masks that disagree with the others (stone in shade left
    // out, slits of background narrower than a superpixel taken in): the
    // closed surface reaches IoU 0.89 at least, 0.92 on average (share on
    // the mask 0.91, share of the mask covered 0.91 at least).
    expectAgreement(hull, "hull mesh against the masks", {0.87, 0.90, 0.89, 0.88});

    const vtkIdType cells = hull->GetNumberOfCells();
    {
        // Saved, and opened in a new window as after quitting and starting
        // again: it offers what this one offers.
        hv::gui::ProductionWorkers freshWorkers;
        HvReconstruct3DGui fresh(freshWorkers);
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, fresh), "") << "hull mesh";
    }
    reload();
    const hv::ProjectData& again = *window.projectDataObject();
    ASSERT_TRUE(again.visualHullSurfaceValid);
    EXPECT_EQ(again.visualHullSurfaceSnapshot()->GetNumberOfCells(), cells);
    EXPECT_TRUE(window.refineButton->isEnabled());
}

TEST_F(ModelSmokeFixture, TheTempleRefinesPausesComesBackAndEndsClosedOnItsMasks)
{
    load();
    hv::ProjectData& data = *window.projectDataObject();
    ASSERT_TRUE(data.visualHullSurfaceValid) << "the hull temple";
    ASSERT_TRUE(window.refineButton->isEnabled());
    const vtkSmartPointer<vtkPolyData> hull = data.visualHullSurfaceSnapshot();
    int ends = 0;
    QObject::connect(window.refinementStage(), &hv::gui::WorkerPort::finished, &window, [&ends] { ++ends; });

    // A run paused at its first save request (its dense points are ready).
    bool paused = false;
    const QMetaObject::Connection pause =
        QObject::connect(window.refinementStage(), &hv::gui::RefinerPort::hasNewDataToSaveSignal, &window, [&] {
            if (paused)
                return;
            paused = true;
            window.execute3DButton->click();
        });
    QElapsedTimer clock;
    clock.start();
    window.refineButton->click();
    ASSERT_TRUE(waitForEnd(window.refinementStage(), ends, 0, 500000));
    QObject::disconnect(pause);
    std::cout << " refinement until the pause: " << clock.elapsed() << " ms" << std::endl;
    ASSERT_TRUE(paused);
    EXPECT_FALSE(window.execute3DButton->isEnabled());
    EXPECT_TRUE(window.textureButton->isEnabled());
    EXPECT_TRUE(data.densePointsValid);
    const std::size_t densePoints = data.densePoints.size();
    const bool refinedBefore = data.optimizedMeshValid;
    const vtkIdType refinedCells = refinedBefore ? data.optimizedMeshSnapshot()->GetNumberOfCells() : 0;

    reload();
    {
        const hv::ProjectData& again = *window.projectDataObject();
        EXPECT_TRUE(again.densePointsValid);
        EXPECT_EQ(again.densePoints.size(), densePoints);
        EXPECT_EQ(again.optimizedMeshValid, refinedBefore);
        if (refinedBefore) {
            EXPECT_EQ(again.optimizedMeshSnapshot()->GetNumberOfCells(), refinedCells);
        }
    }

    // A full run: from the first iteration to its end.
    clock.restart();
    ASSERT_TRUE(window.refineButton->isEnabled());
    window.refineButton->click();
    ASSERT_TRUE(waitForEnd(window.refinementStage(), ends, 1, 500000));
    std::cout << " full refinement: " << clock.elapsed() << " ms" << std::endl;
    ASSERT_TRUE(window.refinementStage()->lastRunSucceeded());
    EXPECT_TRUE(window.statusLabel->text().contains(QStringLiteral("Click on Texturing icon.")));
    EXPECT_TRUE(window.textureButton->isEnabled());
    ASSERT_TRUE(data.optimizedMeshValid);
    const vtkSmartPointer<vtkPolyData> refined = data.optimizedMeshSnapshot();
    auto edges = vtkSmartPointer<vtkFeatureEdges>::New();
    edges->SetInputData(refined);
    edges->BoundaryEdgesOn();
    edges->NonManifoldEdgesOn();
    edges->FeatureEdgesOff();
    edges->ManifoldEdgesOff();
    edges->Update();
    EXPECT_EQ(edges->GetOutput()->GetNumberOfCells(), 0) << "a closed surface";
    // Meshed at the refinement's edge, finer than the hull's: a coarse
    // result would lose the temple's outline.
    EXPECT_GE(refined->GetNumberOfCells(), hull->GetNumberOfCells());
    // The refined surface starts from the hull and moves towards the dense
    // points; each iteration's smoothing draws it slightly in (rounded rims,
    // thinner columns), so it ends a little inside the hull's agreement with
    // the masks (least 0.83 to 0.85, mean 0.89; share of the mask covered
    // 0.84 at least), and lies on the object's outline in the photographs
    // (the temple stands on black: its threshold; least share on it 0.97,
    // IoU 0.79 and 0.87).
    expectAgreement(refined, "refined mesh against the masks", {0.80, 0.86, 0.90, 0.81});
    expectAgreement(refined, "refined mesh against the photographs", {0.77, 0.84, 0.95, 0.78}, true);

    const vtkIdType cells = refined->GetNumberOfCells();
    {
        // Saved, and opened in a new window as after quitting and starting
        // again: it offers what this one offers.
        hv::gui::ProductionWorkers freshWorkers;
        HvReconstruct3DGui fresh(freshWorkers);
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, fresh), "") << "refined";
    }
    reload();
    const hv::ProjectData& again = *window.projectDataObject();
    ASSERT_TRUE(again.optimizedMeshValid);
    EXPECT_EQ(again.optimizedMeshSnapshot()->GetNumberOfCells(), cells);
}

TEST_F(ModelSmokeFixture, TheTexturedTempleShowsTheTemplesColoursAndComesBackTextured)
{
    load();
    hv::ProjectData& data = *window.projectDataObject();
    ASSERT_TRUE(data.optimizedMeshValid) << "the refined temple";
    window.refinedModelAction->setEnabled(true);
    window.refinedModelAction->trigger();
    ASSERT_EQ(data.activeMesh, 1);
    ASSERT_TRUE(window.textureButton->isEnabled());
    int ends = 0;
    QObject::connect(window.texturingStage(), &hv::gui::WorkerPort::finished, &window, [&ends] { ++ends; });
    QElapsedTimer clock;
    clock.start();
    window.textureButton->click();
    ASSERT_TRUE(waitForEnd(window.texturingStage(), ends, 0, 500000));
    std::cout << " texturing: " << clock.elapsed() << " ms" << std::endl;
    ASSERT_TRUE(window.texturingStage()->lastRunSucceeded());
    ASSERT_TRUE(data.optimizedTextureValid);
    Display3DWindow& view = *window.display3D;
    ASSERT_TRUE(view.tools()->isShown(hv::Display3DTools::RefinedTexture));

    // The model's pixels: those that change when the textured model is hidden.
    auto* renderWindow = vtkGenericOpenGLRenderWindow::SafeDownCast(view.renderWindow());
    view.resetCamera();
    renderWindow->Render();
    const QImage withModel = view.grabFramebuffer();
    vtkActor* model = view.tools()->actor(hv::Display3DTools::RefinedTexture);
    model->SetVisibility(false);
    renderWindow->Render();
    const QImage without = view.grabFramebuffer();
    model->SetVisibility(true);
    double shown[3] = {0, 0, 0};
    const long modelPixels = addModelPixels(withModel, without, shown);
    ASSERT_GT(modelPixels, 2000);

    // The photographs' object pixels, by their masks.
    const hv::ProjectInfo& info = *window.projectInfoObject();
    double photo[3] = {0, 0, 0};
    long photoPixels = 0;
    for (int c = 0; c < window.calibrationObject()->get_cam_count(); ++c) {
        const hv::Silhoutte& silhouette = data.silhouettes[static_cast<size_t>(c)];
        if (!silhouette.is_valid())
            continue;
        const cv::Mat image =
            cv::imread(info.calibratedImagePath(c).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        ASSERT_FALSE(image.empty()) << c;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                if (!silhouette.is_inside(cv::Point2f(x + 0.5f, y + 0.5f)))
                    continue;
                const cv::Vec3b bgr = image.at<cv::Vec3b>(y, x);
                photo[0] += bgr[2];
                photo[1] += bgr[1];
                photo[2] += bgr[0];
                ++photoPixels;
            }
    }
    ASSERT_GT(photoPixels, 0);
    // The view lights the model, so its pixels are darker than the
    // photographs on average (measured 0.80); the colour itself, each
    // channel's share of the sum, is the photographs' (measured within 3.4 %,
    // where the untextured grey is 22 % off in red).
    double modelSum = 0.0, photoSum = 0.0;
    for (int k = 0; k < 3; ++k) {
        shown[k] /= static_cast<double>(modelPixels);
        photo[k] /= static_cast<double>(photoPixels);
        modelSum += shown[k];
        photoSum += photo[k];
    }
    for (int k = 0; k < 3; ++k) {
        const double m = shown[k] / modelSum;
        const double p = photo[k] / photoSum;
        std::cout << " channel " << k << ": model " << shown[k] << " (" << m << "), photographs " << photo[k] << " ("
                  << p << ")" << std::endl;
        EXPECT_LE(std::abs(m - p), 0.1 * p) << "channel " << k;
    }
    EXPECT_GE(modelSum / photoSum, 0.75);
    EXPECT_LE(modelSum / photoSum, 1.15);

    // The model drawn unlit, as the photographs' cameras saw the temple: the
    // mean colour of its pixels in these views is the photographs' object
    // colour, each channel within 15 %.
    double unlit[3] = {0, 0, 0};
    const long unlitPixels = unlitModelColour(unlit);
    ASSERT_GT(unlitPixels, 20000);
    std::cout << " unlit model pixels from the cameras: " << unlitPixels << std::endl;
    for (int k = 0; k < 3; ++k) {
        std::cout << " channel " << k << " unlit from the cameras: model " << unlit[k] << ", photographs " << photo[k]
                  << std::endl;
        EXPECT_LE(std::abs(unlit[k] - photo[k]), 0.15 * photo[k]) << "channel " << k << ", unlit";
    }

    {
        // Saved, and opened in a new window as after quitting and starting
        // again: the same tools, and the model seen textured, in the
        // photographs' colours rather than the untextured grey.
        hv::gui::ProductionWorkers freshWorkers;
        HvReconstruct3DGui fresh(freshWorkers);
        fresh.resize(1280, 800);
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, fresh), "") << "textured";
        Display3DWindow& again = *fresh.display3D;
        ASSERT_TRUE(again.tools()->isShown(hv::Display3DTools::RefinedTexture));
        EXPECT_TRUE(fresh.texturedSurfaceAction->isEnabled());
        auto* againWindow = vtkGenericOpenGLRenderWindow::SafeDownCast(again.renderWindow());
        again.resetCamera();
        againWindow->Render();
        const QImage withReopened = again.grabFramebuffer();
        vtkActor* reopenedModel = again.tools()->actor(hv::Display3DTools::RefinedTexture);
        reopenedModel->SetVisibility(false);
        againWindow->Render();
        const QImage withoutReopened = again.grabFramebuffer();
        reopenedModel->SetVisibility(true);
        double reopened[3] = {0, 0, 0};
        const long reopenedPixels = addModelPixels(withReopened, withoutReopened, reopened);
        ASSERT_GT(reopenedPixels, 2000);
        double reopenedSum = 0.0;
        for (double& c : reopened) {
            c /= static_cast<double>(reopenedPixels);
            reopenedSum += c;
        }
        for (int k = 0; k < 3; ++k) {
            const double p = photo[k] / photoSum;
            EXPECT_LE(std::abs(reopened[k] / reopenedSum - p), 0.1 * p) << "reopened, channel " << k;
        }
    }

    const int width = data.texturedMesh(1).picture.width();
    ASSERT_GT(width, 0);
    reload();
    const hv::ProjectData& again = *window.projectDataObject();
    EXPECT_TRUE(again.optimizedTextureValid);
    EXPECT_EQ(again.texturedMesh(1).picture.width(), width);
}

} // namespace
