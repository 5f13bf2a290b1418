// The 3D box on the test run's display: placing it, baking its placement,
// applying it as the frame of the project, and the box editing style driven
// by real mouse events.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "three-D-module/render-3d/interactorstyle.h"
#include "user_interface/visualization_3d/boxframe.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <Eigen/Core>
#include <Eigen/LU>

#include <cmath>

namespace
{

using Kind = hv::Display3DTools::Kind;

struct HullFixture : ::testing::Test {
    HullFixture() : calibration(silhouettes, flags)
    {
        EXPECT_TRUE(scene.load(calibration));
        data.setCalibrationInfo(&calibration);
        data.projectInfo = &info;
        data.updateSparsePoints();
        info.boxDefined = false;
        window.setCalibration(&calibration);
        window.setProjectInfo(&info);
        window.setProjectData(&data);
        window.setSharedData2D(&shared);
        window.setContextData(&context);
        window.resize(640, 480);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.render_sparse_points();
    }
    vtkGenericOpenGLRenderWindow* renderWindow()
    {
        return vtkGenericOpenGLRenderWindow::SafeDownCast(window.renderWindow());
    }
    // The box corners as shown on screen (the points through the actor's placement).
    void shownBounds(double b[6])
    {
        vtkMatrix4x4* placement = window.hullActor()->GetMatrix();
        vtkPoints* points = window.hullPoints()->GetPoints();
        for (int a = 0; a < 3; ++a) {
            b[2 * a] = 1e300;
            b[2 * a + 1] = -1e300;
        }
        for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) {
            double p[4];
            points->GetPoint(i, p);
            p[3] = 1.0;
            double q[4];
            placement->MultiplyPoint(p, q);
            for (int a = 0; a < 3; ++a) {
                b[2 * a] = std::min(b[2 * a], q[a] / q[3]);
                b[2 * a + 1] = std::max(b[2 * a + 1], q[a] / q[3]);
            }
        }
    }

    morvex::testkit::RingScene scene{8, 200, 0.5};
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration;
    hv::ProjectInfo info;
    ContextData context;
    hv::ProjectData data;
    hv::SharedData2D shared;
    Display3DWindow window;
};

// An axis-aligned box's faces as the cube source gives them: the x-minimum
// face first, its opposite second.
TEST(BoxFrame, AnAxisAlignedBoxIsAnAxisPermutationWithTranslation)
{
    // Box [1,3] x [2,6] x [3,9]: sizes 2, 4, 6.
    const double first[4][3] = {{1, 2, 3}, {1, 6, 3}, {1, 6, 9}, {1, 2, 9}};
    const double second[4][3] = {{3, 2, 3}, {3, 6, 3}, {3, 6, 9}, {3, 2, 9}};
    const hv::BoxFrame f = hv::computeBoxFrame(first, second, 1e-9);
    ASSERT_TRUE(f.valid);
    EXPECT_NEAR(f.k, 1.0, 1e-12);
    // P0 (1,2,3); X = (1,6,3) along y, Y = (1,2,9) along z, Q0 = (3,2,3) along x.
    const double expected[16] = {0, 1, 0, -2, 0, 0, 1, -3, 1, 0, 0, -1, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(f.m[i], expected[i], 1e-9) << i;
        EXPECT_NEAR(f.M[i], expected[i], 1e-9) << i;
    }
    EXPECT_FLOAT_EQ(f.widths[0], 4.f);
    EXPECT_FLOAT_EQ(f.widths[1], 6.f);
    EXPECT_FLOAT_EQ(f.widths[2], 2.f);
    EXPECT_FLOAT_EQ(f.voxelSide, 0.06f);
    EXPECT_EQ(f.divisions[0], 67);
    EXPECT_EQ(f.divisions[1], 100);
    EXPECT_EQ(f.divisions[2], 34);
}

TEST(BoxFrame, AFlatOrCollapsedBoxIsRefused)
{
    const double first[4][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
    const double flat[4][3] = {{1e-9, 0, 0}, {1e-9, 1, 0}, {1e-9, 1, 1}, {1e-9, 0, 1}};
    EXPECT_FALSE(hv::computeBoxFrame(first, flat, 1e-6).valid);
    const double point[4][3] = {};
    EXPECT_FALSE(hv::computeBoxFrame(point, point, 0.0).valid);
}

TEST(BoxFrame, AScaledTurnedBoxMapsItsCornersOntoTheAxes)
{
    // A 1 x 2 x 3 box turned 30 degrees about z, scaled by 2 and moved.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    auto corner = [&](double x, double y, double z, double* out) {
        out[0] = 2 * (c * x - s * y) + 5;
        out[1] = 2 * (s * x + c * y) - 1;
        out[2] = 2 * z + 0.5;
    };
    double first[4][3];
    double second[4][3];
    const double local[4][3] = {{0, 0, 0}, {0, 2, 0}, {0, 2, 3}, {0, 0, 3}};
    for (int i = 0; i < 4; ++i) {
        corner(local[i][0], local[i][1], local[i][2], first[i]);
        corner(1, local[i][1], local[i][2], second[i]);
    }
    const hv::BoxFrame f = hv::computeBoxFrame(first, second, 1e-9);
    ASSERT_TRUE(f.valid);
    // Every box corner lands on a corner of [0, L1] x [0, L2] x [0, L3] under M
    // (the landmark fit is accurate to about 1e-8).
    for (int i = 0; i < 4; ++i) {
        for (const double(*face)[3] : {first, second}) {
            Eigen::Vector4d p(face[i][0], face[i][1], face[i][2], 1.0);
            Eigen::Matrix4d M = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(f.M);
            const Eigen::Vector4d q = M * p;
            for (int a = 0; a < 3; ++a)
                EXPECT_TRUE(std::abs(q[a]) < 1e-6 || std::abs(q[a] - f.edges[a]) < 1e-6) << q.transpose();
        }
    }
    // m keeps the world scale: the widths are the box's own sizes, 2 x its 2, 3, 1.
    EXPECT_NEAR(f.widths[0], 4.0, 1e-5);
    EXPECT_NEAR(f.widths[1], 6.0, 1e-5);
    EXPECT_NEAR(f.widths[2], 2.0, 1e-5);
    Eigen::Matrix3d block;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            block(r, k) = f.m[4 * r + k];
    EXPECT_NEAR(block.determinant(), 1.0, 1e-6);
}

TEST_F(HullFixture, AStoredBoxIsAppliedWithTheAxisPermutation)
{
    info.boxDefined = true;
    info.boxWidths[0] = 2.f;
    info.boxWidths[1] = 4.f;
    info.boxWidths[2] = 6.f;
    QSignalSpy selection(&window, &Display3DWindow::enableSelection);
    QSignalSpy applied(&window, &Display3DWindow::postProcessHullSignal);
    window.add_hull();
    EXPECT_EQ(*context.currentProcess, 1);
    ASSERT_TRUE(window.isHullShown());
    EXPECT_TRUE(window.tools()->renderer(Kind::Refined)->HasViewProp(window.hullActor()));
    double b[6];
    shownBounds(b);
    const double stored[6] = {0, 2, 0, 4, 0, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(b[i], stored[i], 1e-9);

    // Moved by (1, 2, 3): the frame maps (x, y, z) to (y - 2, z - 3, x - 1).
    window.hullActor()->SetPosition(1, 2, 3);
    std::vector<Eigen::Vector3d> centres(calibration.get_cam_count());
    for (int c = 0; c < calibration.get_cam_count(); ++c)
        calibration.get_camera_center(c, centres[c]);
    ASSERT_TRUE(window.save_hull_points());

    for (int c = 0; c < calibration.get_cam_count(); ++c) {
        Eigen::Vector3d C;
        calibration.get_camera_center(c, C);
        EXPECT_NEAR(C.x(), centres[c].y() - 2, 1e-6);
        EXPECT_NEAR(C.y(), centres[c].z() - 3, 1e-6);
        EXPECT_NEAR(C.z(), centres[c].x() - 1, 1e-6);
    }
    float lo[3];
    float hi[3];
    calibration.get_hull_limits(lo, hi);
    EXPECT_FLOAT_EQ(lo[0], 0.f);
    EXPECT_FLOAT_EQ(hi[0], 4.f);
    EXPECT_FLOAT_EQ(hi[1], 6.f);
    EXPECT_FLOAT_EQ(hi[2], 2.f);
    EXPECT_FLOAT_EQ(calibration.get_voxel_side_length(), 0.06f);
    const auto counts = calibration.get_hull_size();
    EXPECT_EQ(counts[0], 67);
    EXPECT_EQ(counts[1], 100);
    EXPECT_EQ(counts[2], 34);
    EXPECT_EQ(info.boxDivisions[0], 67);
    EXPECT_EQ(info.boxDivisions[1], 100);
    EXPECT_EQ(info.boxDivisions[2], 34);
    EXPECT_FLOAT_EQ(info.boxWidths[0], 4.f);
    EXPECT_FLOAT_EQ(info.boxWidths[2], 2.f);
    EXPECT_TRUE(info.boxDefined);
    EXPECT_TRUE(data.hullSet);
    EXPECT_FALSE(window.isHullShown());
    EXPECT_FALSE(window.tools()->renderer(Kind::Sparse)->HasViewProp(window.hullActor()));
    EXPECT_EQ(window.interactionMode(), 0);
    ASSERT_EQ(applied.count(), 1);
    ASSERT_EQ(selection.count(), 2);
    EXPECT_FALSE(selection.at(0).at(0).toBool());
    EXPECT_TRUE(selection.at(1).at(0).toBool());
}

TEST_F(HullFixture, TheBoxFrameKeepsEveryReprojectionAndRebuildsTheSparseSet)
{
    window.add_hull();
    ASSERT_TRUE(window.isHullShown());
    // A turned and moved box, as a user leaves it.
    window.hullActor()->RotateZ(25);
    window.hullActor()->RotateX(-10);
    window.hullActor()->SetPosition(0.2, -0.1, 0.3);
    const int points = calibration.get_point_count();
    ASSERT_GT(points, 50);
    std::vector<std::vector<Eigen::Vector2d>> before(points);
    for (int k = 0; k < points; ++k) {
        Eigen::Vector3d X;
        calibration.get_object_point(k, X);
        for (int c = 0; c < calibration.get_cam_count(); ++c) {
            Eigen::Vector2d u;
            calibration.projectPointU(X, c, u);
            before[k].push_back(u);
        }
    }
    ASSERT_TRUE(window.save_hull_points());
    double maxShift = 0.0;
    for (int k = 0; k < points; ++k) {
        Eigen::Vector3d X;
        calibration.get_object_point(k, X);
        for (int c = 0; c < calibration.get_cam_count(); ++c) {
            Eigen::Vector2d u;
            calibration.projectPointU(X, c, u);
            maxShift = std::max(maxShift, (u - before[k][c]).norm());
        }
    }
    EXPECT_LE(maxShift, 1e-6);
    // The sparse set follows the camera model into the box frame.
    ASSERT_EQ(data.sparsePoints->GetNumberOfPoints(), points);
    for (int k = 0; k < points; k += 17) {
        Eigen::Vector3d X;
        calibration.get_object_point(k, X);
        double p[3];
        data.sparsePoints->GetPoint(k, p);
        EXPECT_NEAR(p[0], X.x(), 1e-5);
        EXPECT_NEAR(p[2], X.z(), 1e-5);
    }
}

TEST_F(HullFixture, AfterConfirmationTheBoxRunsFromTheOriginAndTheFocusStays)
{
    window.add_hull();
    ASSERT_TRUE(window.save_hull_points());
    vtkCamera* camera = window.currentRenderer()->GetActiveCamera();
    double focusBefore[3];
    camera->GetFocalPoint(focusBefore);
    window.add_hull();
    double focusAfter[3];
    camera->GetFocalPoint(focusAfter);
    for (int a = 0; a < 3; ++a)
        EXPECT_DOUBLE_EQ(focusAfter[a], focusBefore[a]);
    double b[6];
    shownBounds(b);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(b[2 * a], 0.0, 1e-6);
        EXPECT_NEAR(b[2 * a + 1], info.boxWidths[a], 1e-6);
    }
}

TEST_F(HullFixture, ASecondPlacementRepeatsTheFirstAndRemovalIsSafe)
{
    // Nothing shown: removal changes nothing.
    window.removeHull();
    EXPECT_FALSE(window.isHullShown());
    EXPECT_FALSE(data.clusterComputed);

    window.add_hull();
    EXPECT_TRUE(data.clusterComputed);
    double first[6];
    shownBounds(first);
    EXPECT_GT(first[1] - first[0], 0.0);
    // The first box is centred on the dominant cluster, the sphere at the origin.
    EXPECT_NEAR(0.5 * (first[0] + first[1]), 0.0, 0.2);
    window.hullActor()->SetPosition(3, 3, 3);
    window.removeHull();
    EXPECT_FALSE(window.isHullShown());
    EXPECT_FALSE(window.tools()->renderer(Kind::Sparse)->HasViewProp(window.hullActor()));
    window.add_hull();
    double second[6];
    shownBounds(second);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(second[i], first[i], 1e-9);
}

TEST_F(HullFixture, ACollapsedBoxIsRefusedAndTheProjectStaysAsItWas)
{
    window.add_hull();
    window.hullActor()->SetScale(1e-9, 1, 1);
    Eigen::Vector3d before;
    calibration.get_camera_center(0, before);
    QSignalSpy refused(&window, &Display3DWindow::hullRefused);
    QSignalSpy applied(&window, &Display3DWindow::postProcessHullSignal);
    EXPECT_FALSE(window.save_hull_points());
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(applied.count(), 0);
    Eigen::Vector3d after;
    calibration.get_camera_center(0, after);
    EXPECT_EQ((after - before).norm(), 0.0);
    EXPECT_FALSE(info.boxDefined);
    EXPECT_FALSE(data.hullSet);
    EXPECT_FALSE(calibration.is_hull_created());
}

TEST_F(HullFixture, TheToggleSwitchesBetweenBoxAndSceneStyles)
{
    window.EnableHullStyleRendering(true);
    EXPECT_EQ(window.interactionMode(), 1);
    EXPECT_EQ(window.interactor()->GetInteractorStyle(), window.hullStyle());
    window.EnableHullStyleRendering(false);
    EXPECT_EQ(window.interactionMode(), 0);
    EXPECT_NE(window.interactor()->GetInteractorStyle(), window.hullStyle());
}

} // namespace
