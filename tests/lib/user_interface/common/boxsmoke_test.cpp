// The 3D box on the aligned temple project of the alignment smoke test, with
// the production stages: placed around the dominant cluster, applied, kept
// across an unload. It leaves the boxed project for later window smoke tests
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
#include <vtkPolyData.h>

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
