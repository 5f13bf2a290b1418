// The 3D box on the aligned temple project of the alignment smoke test, with
// the production stages: placed around the dominant cluster, fitted to the
// temple as a user drags its faces in, applied, kept across an unload. It leaves the boxed project for later window smoke tests
// (ctest fixture "window_boxed_temple").
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/workers/workerport.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QPushButton>

#include <vtkActor.h>
#include <vtkCubeSource.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <Eigen/Core>

#include <algorithm>
#include <vector>

namespace
{

struct BoxSmokeFixture : ::testing::Test {
    BoxSmokeFixture() : scope(ui), window(workers) {}
    void load(const QString& projectFile)
    {
        ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
        window.loadProjectAction->trigger();
        ASSERT_TRUE(morvex::test::waitFor([this] { return !window.alignedImageIcons().empty(); }));
        window.projectInfoWriter()->wait();
    }
    // Fraction of the sparse points inside the axis-aligned bounds b.
    double fractionInside(const double b[6])
    {
        vtkPolyData* sparse = window.projectDataObject()->sparsePoints;
        const vtkIdType n = sparse->GetNumberOfPoints();
        vtkIdType inside = 0;
        for (vtkIdType i = 0; i < n; ++i) {
            double p[3];
            sparse->GetPoint(i, p);
            bool in = true;
            for (int a = 0; a < 3; ++a)
                in = in && p[a] >= b[2 * a] && p[a] <= b[2 * a + 1];
            inside += in ? 1 : 0;
        }
        return n > 0 ? static_cast<double>(inside) / n : 0.0;
    }
    // What a user does after the placement: the box's faces brought in to
    // the object, here to the 1st and 99th percentiles of the sparse points
    // within the placed box on each axis, with a tenth of the extent to
    // spare on every side.
    void fitBoxToTheObject(const double placed[6], double fitted[6])
    {
        vtkPolyData* sparse = window.projectDataObject()->sparsePoints;
        std::vector<double> coordinates[3];
        for (vtkIdType i = 0; i < sparse->GetNumberOfPoints(); ++i) {
            double p[3];
            sparse->GetPoint(i, p);
            bool in = true;
            for (int a = 0; a < 3; ++a)
                in = in && p[a] >= placed[2 * a] && p[a] <= placed[2 * a + 1];
            for (int a = 0; in && a < 3; ++a)
                coordinates[a].push_back(p[a]);
        }
        for (int a = 0; a < 3; ++a) {
            std::vector<double>& c = coordinates[a];
            ASSERT_GE(c.size(), 100u);
            std::sort(c.begin(), c.end());
            const double low = c[c.size() / 100];
            const double high = c[c.size() - 1 - c.size() / 100];
            const double spare = 0.1 * (high - low);
            fitted[2 * a] = std::max(placed[2 * a], low - spare);
            fitted[2 * a + 1] = std::min(placed[2 * a + 1], high + spare);
        }
        // The box points are in the frame the actor is placed by; before a
        // box is applied that frame is the project's.
        vtkMatrix4x4* placement = window.display3D->hullActor()->GetMatrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(placement->GetElement(r, c), r == c ? 1.0 : 0.0, 1e-12);
        auto cube = vtkSmartPointer<vtkCubeSource>::New();
        cube->SetBounds(fitted);
        cube->Update();
        vtkPoints* points = window.display3D->hullPoints()->GetPoints();
        ASSERT_EQ(points->GetNumberOfPoints(), cube->GetOutput()->GetNumberOfPoints());
        points->DeepCopy(cube->GetOutput()->GetPoints());
        window.display3D->hullPoints()->Modified();
    }

    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(BoxSmokeFixture, TheTempleGetsItsBoxAndKeepsItAcrossAnUnload)
{
    const QString projectFile = QStringLiteral(MORVEX_WINDOW_FIXTURES "/temple/temple.hvp");
    ASSERT_TRUE(QFileInfo::exists(projectFile)) << "the aligned temple of the alignment smoke test";
    load(projectFile);
    Calibration_Info& calibration = *window.calibrationObject();
    hv::ProjectInfo& info = *window.projectInfoObject();
    ASSERT_FALSE(info.boxDefined) << "the fixture is the aligned project before its box";
    if (window.viewAllImagesAction->isChecked())
        window.viewAlignedImagesAction->trigger();

    window.mask3DButton->click();
    ASSERT_TRUE(window.display3D->isHullShown());
    double placed[6];
    window.display3D->hullActor()->GetBounds(placed);
    EXPECT_GE(fractionInside(placed), 0.8);
    // The first box is the object's, not the scene's: no camera lies in it.
    for (int c = 0; c < calibration.get_cam_count(); ++c) {
        Eigen::Vector3d centre;
        calibration.get_camera_center(c, centre);
        bool in = true;
        for (int a = 0; a < 3; ++a)
            in = in && centre[a] >= placed[2 * a] && centre[a] <= placed[2 * a + 1];
        EXPECT_FALSE(in) << "camera " << c << " inside the first box";
    }
    double fitted[6];
    fitBoxToTheObject(placed, fitted);
    EXPECT_GE(fractionInside(fitted), 0.8);

    const int points = std::min(calibration.get_point_count(), 200);
    const int cameras = calibration.get_cam_count();
    std::vector<Eigen::Vector2d> before;
    for (int k = 0; k < points; ++k) {
        Eigen::Vector3d X;
        calibration.get_object_point(k, X);
        for (int c = 0; c < cameras; ++c) {
            Eigen::Vector2d u;
            calibration.projectPointU(X, c, u);
            before.push_back(u);
        }
    }
    window.execute3DButton->click();
    ASSERT_TRUE(morvex::test::waitFor([this] { return window.mask3DButton->isEnabled(); }));
    window.projectInfoWriter()->wait();
    ASSERT_TRUE(info.boxDefined);
    EXPECT_TRUE(window.mask2DButton->isEnabled());
    double shift = 0.0;
    for (int k = 0, i = 0; k < points; ++k) {
        Eigen::Vector3d X;
        calibration.get_object_point(k, X);
        for (int c = 0; c < cameras; ++c, ++i) {
            Eigen::Vector2d u;
            calibration.projectPointU(X, c, u);
            shift = std::max(shift, (u - before[i]).norm());
        }
    }
    EXPECT_LE(shift, 1e-3);
    const double box[6] = {0, info.boxWidths[0], 0, info.boxWidths[1], 0, info.boxWidths[2]};
    EXPECT_GE(fractionInside(box), 0.8);
    const float widths[3] = {info.boxWidths[0], info.boxWidths[1], info.boxWidths[2]};
    const int divisions[3] = {info.boxDivisions[0], info.boxDivisions[1], info.boxDivisions[2]};
    EXPECT_EQ(*std::max_element(divisions, divisions + 3), 100);
    {
        // Saved, and opened in a new window as after quitting and starting
        // again: it offers what this one offers.
        hv::gui::ProductionWorkers freshWorkers;
        HvReconstruct3DGui fresh(freshWorkers);
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, fresh), "") << "boxed";
    }

    window.unloadProjectAction->trigger();
    load(projectFile);
    const hv::ProjectInfo& again = *window.projectInfoObject();
    EXPECT_TRUE(again.boxDefined);
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(again.boxWidths[a], widths[a]) << a;
        EXPECT_EQ(again.boxDivisions[a], divisions[a]) << a;
    }
    EXPECT_TRUE(window.mask2DButton->isEnabled());
}

} // namespace
