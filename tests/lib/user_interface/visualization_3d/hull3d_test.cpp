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

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCubeSource.h>
#include <vtkPolyDataMapper.h>
#include <vtkRendererCollection.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <Eigen/Core>
#include <Eigen/LU>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using Kind = hv::Display3DTools::Kind;

// Owns a loaded scene, a calibration and project data, and hands the window pointers to them, so a
// test reads the outcome of a window call directly from calibration, info, data and context. The
// constructor leaves the window exposed with the sparse points drawn and no box defined.
struct HullFixture : ::testing::Test {
    HullFixture() : calibration(silhouettes, flags)
    {
        // Checked with EXPECT because the ASSERT macros return from the enclosing function, which
        // a constructor does not allow. A failed load is reported, but the set-up goes on.
        EXPECT_TRUE(scene.load(calibration));
        data.setCalibrationInfo(&calibration);
        data.projectInfo = &info;
        data.updateSparsePoints();
        // With no stored box, add_hull has to work out a first box from the sparse points. Tests
        // that want a known box set this flag and the widths before calling it.
        info.boxDefined = false;
        window.setCalibration(&calibration);
        window.setProjectInfo(&info);
        window.setProjectData(&data);
        window.setSharedData2D(&shared);
        window.setContextData(&context);
        window.resize(640, 480);
        window.show();
        // The OpenGL context of the widget exists once the window has been shown, so the first
        // draw waits for the exposure.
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
        // GetMatrix combines the actor's position, orientation and scale at the time of the call,
        // so a change made just before through SetPosition or SetScale is included.
        vtkMatrix4x4* placement = window.hullActor()->GetMatrix();
        vtkPoints* points = window.hullPoints()->GetPoints();
        for (int a = 0; a < 3; ++a) {
            // The bounds start inverted, so the first corner replaces both ends. If there were no
            // points they would stay inverted, and a check for a positive size would fail.
            b[2 * a] = 1e300;
            b[2 * a + 1] = -1e300;
        }
        for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) {
            // GetPoint fills three entries; the fourth is the homogeneous 1 that lets the matrix
            // apply its translation.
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
    // The calibration's constructor takes these two vectors, so they are declared before it:
    // members are initialised in declaration order.
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration;
    hv::ProjectInfo info;
    ContextData context;
    hv::ProjectData data;
    hv::SharedData2D shared;
    // Declared last and therefore destroyed first, while the calibration, project data and context
    // it was given pointers to still exist.
    Display3DWindow window;
};

// An axis-aligned box's faces as the cube source gives them: the x-minimum
// face first, its opposite second.
TEST(BoxFrame, AnAxisAlignedBoxIsAnAxisPermutationWithTranslation)
{
    // Box [1,3] x [2,6] x [3,9]: sizes 2, 4, 6.
    const double first[4][3] = {{1, 2, 3}, {1, 6, 3}, {1, 6, 9}, {1, 2, 9}};
    // Corner i of this face lies straight across from corner i of the first; the two differ in x
    // alone. The frame's third axis comes from that pairing.
    const double second[4][3] = {{3, 2, 3}, {3, 6, 3}, {3, 6, 9}, {3, 2, 9}};
    const hv::BoxFrame f = hv::computeBoxFrame(first, second, 1e-9);
    ASSERT_TRUE(f.valid);
    EXPECT_NEAR(f.k, 1.0, 1e-12);
    // P0 (1,2,3); X = (1,6,3) along y, Y = (1,2,9) along z, Q0 = (3,2,3) along x.
    const double expected[16] = {0, 1, 0, -2, 0, 0, 1, -3, 1, 0, 0, -1, 0, 0, 0, 1};
    // The rows read y - 2, z - 3 and x - 1, so the far corner (3, 6, 9) goes to (4, 6, 2). With k
    // equal to 1, m and M have to agree.
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(f.m[i], expected[i], 1e-9) << i;
        EXPECT_NEAR(f.M[i], expected[i], 1e-9) << i;
    }
    // The widths follow the new axes, not the world's: the sizes 2, 4, 6 along x, y, z come back
    // as 4, 6, 2.
    EXPECT_FLOAT_EQ(f.widths[0], 4.f);
    EXPECT_FLOAT_EQ(f.widths[1], 6.f);
    EXPECT_FLOAT_EQ(f.widths[2], 2.f);
    // The side is a hundredth of the longest width, 6 / 100 = 0.06. The counts round up so the
    // voxels cover the box: 4 / 0.06 = 66.7 gives 67, and 2 / 0.06 = 33.3 gives 34.
    EXPECT_FLOAT_EQ(f.voxelSide, 0.06f);
    EXPECT_EQ(f.divisions[0], 67);
    EXPECT_EQ(f.divisions[1], 100);
    EXPECT_EQ(f.divisions[2], 34);
}

TEST(BoxFrame, AFlatOrCollapsedBoxIsRefused)
{
    const double first[4][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
    // The opposite face is 1e-9 away, below the limit of 1e-6 passed as the last argument,
    // although the other two edges have length 1.
    const double flat[4][3] = {{1e-9, 0, 0}, {1e-9, 1, 0}, {1e-9, 1, 1}, {1e-9, 0, 1}};
    EXPECT_FALSE(hv::computeBoxFrame(first, flat, 1e-6).valid);
    // All corners coincide at the origin. The limit is zero here, so edges of length zero must be
    // refused even when they are not below the limit.
    const double point[4][3] = {};
    EXPECT_FALSE(hv::computeBoxFrame(point, point, 0.0).valid);
}

TEST(BoxFrame, AScaledTurnedBoxMapsItsCornersOntoTheAxes)
{
    // A 1 x 2 x 3 box turned 30 degrees about z, scaled by 2 and moved.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // Turns, then scales, then moves a local corner. Local (0, 2, 0) becomes (2 * -1 + 5, 2 *
    // 1.732 - 1, 0.5) = (3, 2.464, 0.5).
    auto corner = [&](double x, double y, double z, double* out) {
        out[0] = 2 * (c * x - s * y) + 5;
        out[1] = 2 * (s * x + c * y) - 1;
        out[2] = 2 * z + 0.5;
    };
    double first[4][3];
    double second[4][3];
    // The face at local x = 0. The second face reuses its y and z with x = 1, which keeps the
    // corners paired by index.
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
            // The 16 values are stored row by row while Eigen's default is column by column;
            // without RowMajor the map would read the transpose, with the translation in the
            // bottom row.
            Eigen::Matrix4d M = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(f.M);
            const Eigen::Vector4d q = M * p;
            // Each coordinate may be either 0 or the full edge, since the test asks only that a
            // corner lands on some corner. The margin of 1e-6 sits well above the error of the
            // fit.
            for (int a = 0; a < 3; ++a)
                EXPECT_TRUE(std::abs(q[a]) < 1e-6 || std::abs(q[a] - f.edges[a]) < 1e-6) << q.transpose();
        }
    }
    // m keeps the world scale: the widths are the box's own sizes, 2 x its 2, 3, 1.
    EXPECT_NEAR(f.widths[0], 4.0, 1e-5);
    EXPECT_NEAR(f.widths[1], 6.0, 1e-5);
    EXPECT_NEAR(f.widths[2], 2.0, 1e-5);
    // The upper left 3 x 3 block of m, without its translation column. A determinant of 1 means a
    // turn with no change of volume and no mirroring: a scale of 2 would give 8 or 1/8, a mirrored
    // frame -1.
    Eigen::Matrix3d block;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            block(r, k) = f.m[4 * r + k];
    EXPECT_NEAR(block.determinant(), 1.0, 1e-6);
}

// Points on an ellipsoid of half axes (1, 0.5, 0.3) around centre, spread
// evenly (a Fibonacci lattice): the object as an alignment samples it.
std::vector<double> objectPoints(const double centre[3], int count)
{
    std::vector<double> xyz;
    // The golden angle, about 2.4 radians or 137.5 degrees. Successive points turn by it, so they
    // do not line up in columns.
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // The half step puts each point in the middle of its band of z. With 300 points z runs
        // from 0.9967 down to -0.9967, so r stays above zero and no point falls on a pole.
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        xyz.insert(xyz.end(), {centre[0] + 1.0 * r * std::cos(golden * i), centre[1] + 0.5 * r * std::sin(golden * i),
                               centre[2] + 0.3 * z});
    }
    return xyz;
}

// Strict on both sides, so a point on a face counts as outside. The comparison is negated as a
// whole so that a NaN coordinate, for which both comparisons are false, also counts as outside.
bool inside(const double b[6], const double* p)
{
    for (int a = 0; a < 3; ++a)
        if (!(p[a] > b[2 * a] && p[a] < b[2 * a + 1]))
            return false;
    return true;
}

// Wrong matches put points anywhere, up to the cameras and far beyond: none
// of them widens the first box, which holds every point of the object, fits
// it closely and leaves out the cameras around it.
TEST(BoxPlacement, StrayPointsDoNotWidenTheBoxAroundTheObject)
{
    // Well away from the origin, so a box that wrongly assumed an object around the origin would
    // miss the points.
    const double c[3] = {10.0, -4.0, 25.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> strays;
    };
    // The strays are flat x, y, z triples. The camera case repeats the position of the first
    // camera below, and the last case holds two points that each have a single bad coordinate, so
    // one such coordinate is enough to spoil a point.
    const Case cases[] = {
        {"no stray point", {}},
        {"one far point", {1e4, 0.0, 0.0}},
        {"a point at a camera", {c[0] + 4.0, c[1], c[2] + 1.0}},
        {"a few points around the object",
         {c[0] + 3.0, c[1], c[2], c[0], c[1] - 2.5, c[2], c[0], c[1], c[2] + 2.0, c[0] - 6.0, c[1] + 6.0, c[2]}},
        {"points without a position", {nan, c[1], c[2], c[0], inf, c[2]}},
    };
    const std::vector<double> object = objectPoints(c, 300);
    std::vector<double> cameras;
    // Twelve cameras, 30 degrees apart on a circle of radius 4 around the object and 1 above its
    // centre.
    for (int k = 0; k < 12; ++k)
        cameras.insert(cameras.end(),
                       {c[0] + 4.0 * std::cos(k * M_PI / 6), c[1] + 4.0 * std::sin(k * M_PI / 6), c[2] + 1.0});
    // Full sizes of the object, twice the half axes used by objectPoints.
    const double extent[3] = {2.0, 1.0, 0.6};
    for (const Case& k : cases) {
        std::vector<double> all = object;
        all.insert(all.end(), k.strays.begin(), k.strays.end());
        double b[6];
        // A failure must end the test here, because b has no values of its own and the checks
        // below read it.
        ASSERT_TRUE(hv::robustPointBounds(all, b)) << k.what;
        for (std::size_t i = 0; i < object.size(); i += 3)
            ASSERT_TRUE(inside(b, &object[i])) << k.what << ": object point " << i / 3;
        for (std::size_t i = 0; i < k.strays.size(); i += 3)
            EXPECT_FALSE(inside(b, &k.strays[i])) << k.what << ": stray point " << i / 3;
        for (std::size_t i = 0; i < cameras.size(); i += 3)
            EXPECT_FALSE(inside(b, &cameras[i])) << k.what << ": camera " << i / 3;
        // The limits are 2.5, 1.35 and 0.89 for the three axes, a proportional margin plus a fixed
        // one. Together with the containment check above, this pins the box from both sides.
        for (int a = 0; a < 3; ++a)
            EXPECT_LE(b[2 * a + 1] - b[2 * a], 1.15 * extent[a] + 0.2) << k.what << ": axis " << a;
    }
    // Three points are too few for bounds. The call has to report that and leave the caller's
    // array alone, which the last entry stands for.
    double untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(hv::robustPointBounds({0, 0, 0, 1, 1, 1, 2, 2, 2}, untouched)) << "three points";
    EXPECT_EQ(untouched[5], 6.0);
}

// The first box of the ring scene holds the sphere, fits it closely and
// leaves out every camera.
TEST_F(HullFixture, TheFirstBoxHoldsTheSphereCloselyAndNoCamera)
{
    // The fixture left boxDefined false, so this box is derived from the sparse points and not
    // from stored widths.
    window.add_hull();
    double b[6];
    shownBounds(b);
    for (const Eigen::Vector3d& p : scene.points)
        EXPECT_TRUE(inside(b, p.data())) << p.transpose();
    for (const auto& camera : scene.cameras)
        EXPECT_FALSE(inside(b, camera.C.data())) << camera.C.transpose();
    // The sphere's diameter plus 30 percent. The loop over the points already demands at least the
    // sphere's own size, so the two checks bracket the box.
    for (int a = 0; a < 3; ++a)
        EXPECT_LE(b[2 * a + 1] - b[2 * a], 1.3 * 2.0 * scene.sphereRadius) << "axis " << a;
}

TEST_F(HullFixture, AStoredBoxIsAppliedWithTheAxisPermutation)
{
    // A defined box takes its size from info and starts at the origin, so the shown bounds are 0
    // to 2, 0 to 4 and 0 to 6.
    info.boxDefined = true;
    info.boxWidths[0] = 2.f;
    info.boxWidths[1] = 4.f;
    info.boxWidths[2] = 6.f;
    // Both spies are attached before the box is placed, since a spy records only what is emitted
    // after its construction and placing already emits enableSelection.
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
    // Copied before applying, because save_hull_points changes the cameras of this same
    // calibration. A centre at (5, 5, 5), for example, has to end at (3, 2, 4).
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
    // The limits are in the new axis order y, z, x, so the stored widths 2, 4, 6 appear as 4, 6,
    // 2.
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
    // The stored widths are rewritten in the new order too. The next add_hull reads them back, so
    // they have to match the frame the project is now in.
    EXPECT_FLOAT_EQ(info.boxWidths[0], 4.f);
    EXPECT_FLOAT_EQ(info.boxWidths[2], 2.f);
    EXPECT_TRUE(info.boxDefined);
    EXPECT_TRUE(data.hullSet);
    EXPECT_FALSE(window.isHullShown());
    EXPECT_FALSE(window.tools()->renderer(Kind::Sparse)->HasViewProp(window.hullActor()));
    EXPECT_EQ(window.interactionMode(), 0);
    ASSERT_EQ(applied.count(), 1);
    // Selection is switched off while the box is being placed and on again once it is applied. The
    // count is asserted first because at() needs an existing entry.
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
    // Guards against a comparison over an empty or tiny set, which would pass without showing
    // anything.
    ASSERT_GT(points, 50);
    // Every sparse point's pixel in every camera, point by point.
    const auto pixels = [this, points] {
        // Reads the calibration at the time of the call, so the same function serves before and
        // after the change. Points are the outer loop and cameras the inner one, which makes entry
        // i the same pair in both lists.
        std::vector<Eigen::Vector2d> all;
        for (int k = 0; k < points; ++k) {
            Eigen::Vector3d X;
            calibration.get_object_point(k, X);
            for (int c = 0; c < calibration.get_cam_count(); ++c) {
                Eigen::Vector2d u;
                calibration.projectPointU(X, c, u);
                all.push_back(u);
            }
        }
        return all;
    };
    const std::vector<Eigen::Vector2d> before = pixels();
    ASSERT_TRUE(window.save_hull_points());
    const std::vector<Eigen::Vector2d> after = pixels();
    ASSERT_EQ(after.size(), before.size());
    double maxShift = 0.0;
    // The largest shift is checked, not the mean, so one wrong camera or point cannot hide among
    // the others. Moving points and cameras by the same change of frame leaves the pixels where
    // they were.
    for (std::size_t i = 0; i < before.size(); ++i)
        maxShift = std::max(maxShift, (after[i] - before[i]).norm());
    EXPECT_LE(maxShift, 1e-6);
    // The sparse set follows the camera model into the box frame.
    ASSERT_EQ(data.sparsePoints->GetNumberOfPoints(), points);
    // Every 17th point is enough to see that the set was rebuilt. The margin of 1e-5 leaves room
    // for coordinates kept in single precision.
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
    // Taken after the box was applied, so the comparison covers just the second add_hull: showing
    // an already confirmed box must not swing the view.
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
    // Applying moved the origin to a corner of the box, so the box placed again spans 0 to the
    // stored width on each axis.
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
    // The flag is still false after a removal with no box shown, and becomes true with the first
    // placement below.
    EXPECT_FALSE(data.clusterComputed);

    window.add_hull();
    EXPECT_TRUE(data.clusterComputed);
    double first[6];
    shownBounds(first);
    EXPECT_GT(first[1] - first[0], 0.0);
    // The first box is centred on the sparse points, the sphere at the origin.
    EXPECT_NEAR(0.5 * (first[0] + first[1]), 0.0, 0.2);
    // Moves the box without applying it. Removal has to drop this offset, otherwise the second box
    // would appear shifted by 3 on each axis.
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
    // Squeezes the box to almost no thickness along x while the other two sizes stay, which leaves
    // no usable third axis.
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
    // Exactly zero: the refusal has to come before the calibration is touched. Changing it and
    // then changing it back would leave rounding errors.
    EXPECT_EQ((after - before).norm(), 0.0);
    EXPECT_FALSE(info.boxDefined);
    EXPECT_FALSE(data.hullSet);
    EXPECT_FALSE(calibration.is_hull_created());
}

TEST_F(HullFixture, PlacingAndApplyingTheBoxDrawTheViewOnceEach)
{
    int renders = 0;
    auto counter = vtkSmartPointer<vtkCallbackCommand>::New();
    counter->SetClientData(&renders);
    // VTK takes a plain function pointer, so the lambda captures nothing and reaches the counter
    // through the client data set above.
    counter->SetCallback([](vtkObject*, unsigned long, void* count, void*) { ++*static_cast<int*>(count); });
    // The render window sends StartEvent at the beginning of each draw, so the counter equals the
    // number of draws.
    renderWindow()->AddObserver(vtkCommand::StartEvent, counter);
    window.add_hull();
    EXPECT_EQ(renders, 1);
    renders = 0;
    ASSERT_TRUE(window.save_hull_points());
    EXPECT_EQ(renders, 1);
    // Outside such a command a step draws at once, and a hold folds what it covers.
    renders = 0;
    window.add_hull();
    window.removeHull();
    // One draw for the placement and one for the removal, as no hold is active.
    EXPECT_EQ(renders, 2);
    renders = 0;
    {
        // The braces matter: the hold ends with the block, and the single draw for both steps
        // happens at that point. Inside the block the counter is still 0.
        const Display3DWindow::RenderHold hold(&window);
        window.add_hull();
        window.removeHull();
        EXPECT_EQ(renders, 0);
    }
    EXPECT_EQ(renders, 1);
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

// The widget position (logical pixels from the top left) of a world point of renderer.
QPoint widgetPoint(Display3DWindow& window, vtkRenderer* renderer, double x, double y, double z)
{
    // VTK gives device pixels counted from the bottom left, while mouse events use logical pixels
    // from the top left. At a scale of 2 and a height of 960, display point (640, 480) becomes
    // (320, 240).
    renderer->SetWorldPoint(x, y, z, 1.0);
    renderer->WorldToDisplay();
    double p[3];
    renderer->GetDisplayPoint(p);
    const double scale = window.devicePixelRatioF();
    const int height = window.renderWindow()->GetSize()[1];
    return QPoint(static_cast<int>(p[0] / scale), static_cast<int>((height - p[1]) / scale));
}

// The box editing style driven by real mouse events on a 2 x 2 x 2 box in
// front of the camera.
struct BoxStyleFixture : HullFixture {
    // Runs after the HullFixture constructor, so the window is already exposed. The stored widths
    // make the box span 0 to 2 on each axis, with its centre at (1, 1, 1).
    BoxStyleFixture()
    {
        info.boxDefined = true;
        for (float& w : info.boxWidths)
            w = 2.f;
        window.add_hull();
        window.currentRenderer()->ResetCamera(window.hullActor()->GetBounds());
        // Comes after add_hull, because placing a box puts the window back into navigation.
        window.EnableHullStyleRendering(true);
        renderWindow()->Render();
    }
    QPoint boxCentre() { return widgetPoint(window, window.currentRenderer(), 1, 1, 1); }
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
              Qt::KeyboardModifiers modifiers)
    {
        // The event names the button that changed and, separately, the buttons held down.
        // sendEvent delivers it before returning, so a test can read the new placement straight
        // away.
        QMouseEvent event(type, at, window.mapToGlobal(at), button, held, modifiers);
        QCoreApplication::sendEvent(&window, &event);
    }
    // A press, five moves in equal steps and a release. The moves carry no changed button, only
    // the held one, and the release reports none held, as Qt does for a real mouse. For a drag by
    // (30, 20) the steps are (6, 4), (12, 8) and so on up to the end point.
    void drag(QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, from, button, button, modifiers);
        for (int i = 1; i <= 5; ++i)
            send(QEvent::MouseMove, from + (to - from) * i / 5, Qt::NoButton, button, modifiers);
        send(QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
    }
    // Copied row by row, so entries 3, 7 and 11 are the translation.
    void placement(double m[16]) { vtkMatrix4x4::DeepCopy(m, window.hullActor()->GetMatrix()); }
    // The lit box lines: strong red, little green or blue.
    static bool isRed(QRgb p) { return qRed(p) >= 250 && qGreen(p) < 10 && qBlue(p) < 10; }
    static int countRed(const QImage& image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += isRed(image.pixel(x, y)) ? 1 : 0;
        return n;
    }
    QImage frame()
    {
        // Draws first, so the grabbed picture shows the current placement and not an earlier one.
        renderWindow()->Render();
        return window.grabFramebuffer();
    }
};

TEST_F(BoxStyleFixture, EachBindingMovesTheBoxItsOwnWayAndOnlyOnTheBox)
{
    const QPoint centre = boxCentre();
    const QPoint aside = centre + QPoint(30, 20);
    struct Case {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool moves;
    };
    const Case cases[] = {
        {"rotate", Qt::LeftButton, Qt::NoModifier, true}, {"spin", Qt::LeftButton, Qt::ControlModifier, true},
        {"pan", Qt::MiddleButton, Qt::NoModifier, true},  {"dolly", Qt::MiddleButton, Qt::ControlModifier, true},
        {"scale", Qt::RightButton, Qt::NoModifier, true}, {"shift", Qt::LeftButton, Qt::ShiftModifier, false}};
    for (const Case& c : cases) {
        // Placing the box again returns to navigation; editing is switched on anew.
        window.add_hull();
        window.currentRenderer()->ResetCamera(window.hullActor()->GetBounds());
        window.EnableHullStyleRendering(true);
        double before[16];
        placement(before);
        // A freshly placed box has scale 1 on each axis, so the lengths found after the drag are
        // compared with 1.
        const double s0[3] = {1.0, 1.0, 1.0};
        drag(centre, aside, c.button, c.modifiers);
        double after[16];
        placement(after);
        double change = 0.0;
        for (int i = 0; i < 16; ++i)
            change = std::max(change, std::abs(after[i] - before[i]));
        if (c.moves) {
            EXPECT_GT(change, 1e-3) << c.name;
        } else {
            // Exactly zero: a drag with Shift must leave the placement alone, not merely move it a
            // little.
            EXPECT_EQ(change, 0.0) << c.name;
        }
        // The scale of each axis is the length of its column of the placement.
        double s1[3];
        for (int a = 0; a < 3; ++a)
            s1[a] = std::sqrt(after[a] * after[a] + after[4 + a] * after[4 + a] + after[8 + a] * after[8 + a]);
        // Scaling has to be uniform, so the three column lengths change together. A turn or a move
        // keeps them at 1, which is what the other branch checks.
        if (std::string(c.name) == "scale") {
            EXPECT_GT(std::abs(s1[0] - s0[0]), 1e-3);
            EXPECT_NEAR(s1[0], s1[1], 1e-9);
            EXPECT_NEAR(s1[1], s1[2], 1e-9);
        } else {
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(s1[a], s0[a], 1e-9) << c.name;
        }
        if (std::string(c.name) == "dolly" || std::string(c.name) == "pan") {
            EXPECT_NE(after[3] + after[7] + after[11], before[3] + before[7] + before[11]) << c.name;
        }
    }
    // A drag beside the box moves nothing, whatever the button.
    double before[16];
    placement(before);
    // Near the window's top left corner, off the box. The press decides what is grabbed, so a drag
    // that starts here leaves the box unmoved.
    const QPoint far(5, 5);
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton})
        drag(far, far + QPoint(40, 40), b);
    double after[16];
    placement(after);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after[i], before[i]);
}

TEST_F(BoxStyleFixture, BakingThePlacementKeepsTheBoxWhereItWasOnScreen)
{
    drag(boxCentre(), boxCentre() + QPoint(25, -15), Qt::LeftButton);
    // The turn leaves the box over its projected centre, so this second press still hits it.
    // Baking then has both a rotation and a translation to carry into the points.
    drag(boxCentre(), boxCentre() + QPoint(10, 10), Qt::MiddleButton);
    const QImage before = frame();
    const int red = countRed(before);
    // Makes sure the lit lines are really in the picture; without red pixels, the comparison below
    // would pass on two empty frames.
    ASSERT_GT(red, 200);
    window.compute_hull_coordinates();
    const QImage after = frame();
    // The actor is back at the reference placement; the points carry the move.
    double identity[16];
    vtkMatrix4x4::Identity(identity);
    double now[16];
    placement(now);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(now[i], identity[i], 1e-12);
    int differing = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (isRed(before.pixel(x, y)) != isRed(after.pixel(x, y)))
                ++differing;
    // Counts pixels that are red in just one of the two pictures, so a shifted line counts where
    // it left and where it arrived. Up to 2 percent may differ through rounding at line edges: 20
    // pixels for 1000 red ones.
    EXPECT_LE(differing, red / 50) << red;
}

// Picking in the reference renderer, the first of the window before any data
// kind is shown: a 2 x 2 x 2 box mesh seen along -z.
struct PickFixture : ::testing::Test {
    // Sets up the window without a scene, project info or box, so the mesh added here is what a
    // pick can hit.
    PickFixture() : calibration(silhouettes, flags)
    {
        window.setCalibration(&calibration);
        window.setProjectData(&data);
        window.resize(640, 480);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Fetched before any data kind is shown, while the first renderer in the list is still the
        // reference one.
        reference = renderWindow()->GetRenderers()->GetFirstRenderer();
        auto cube = vtkSmartPointer<vtkCubeSource>::New();
        cube->SetBounds(0, 2, 0, 2, 0, 2);
        cube->Update();
        // A copy of the cube's output, so the mesh used as the pick data set does not depend on
        // the source, which goes away at the end of the constructor.
        mesh->DeepCopy(cube->GetOutput());
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        mapper->SetInputData(mesh);
        meshActor->SetMapper(mapper);
        // Mid grey, so that the pure green counted by green() can come only from the highlight.
        meshActor->GetProperty()->SetColor(0.5, 0.5, 0.5);
        reference->AddActor(meshActor);
        reference->GetActiveCamera()->SetPosition(1, 1, 10);
        reference->GetActiveCamera()->SetFocalPoint(1, 1, 1);
        // Keeps the viewing direction along -z set above and changes the distance so that the
        // whole cube is in view.
        reference->ResetCamera();
        window.hullStyle()->setTargetActor(meshActor);
        window.EnablePicking();
    }
    vtkGenericOpenGLRenderWindow* renderWindow()
    {
        return vtkGenericOpenGLRenderWindow::SafeDownCast(window.renderWindow());
    }
    QPoint onScreen(double x, double y, double z) { return widgetPoint(window, reference, x, y, z); }
    void press(QPoint at, Qt::MouseButton button)
    {
        // A click without movement: press and release at the same point, the press with the button
        // held and the release with none.
        QMouseEvent down(QEvent::MouseButtonPress, at, window.mapToGlobal(at), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &up);
    }
    int green()
    {
        renderWindow()->Render();
        const QImage image = window.grabFramebuffer();
        int n = 0;
        // Asks for exact green with the alpha byte masked off, so blended or shaded pixels do not
        // count.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xffffff) == 0x00ff00)
                    ++n;
        return n;
    }

    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration;
    hv::ProjectData data;
    Display3DWindow window;
    // Borrowed from the window's render window, which owns it; nothing here deletes it.
    vtkRenderer* reference = nullptr;
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    vtkSmartPointer<vtkActor> meshActor = vtkSmartPointer<vtkActor>::New();
};

TEST_F(PickFixture, APressOnACellKeepsItsIdAndHighlightsIt)
{
    window.hullStyle()->setPickDataSet(mesh);
    // -1 stands for no cell picked yet, as 0 is a valid cell id.
    ASSERT_EQ(window.hullStyle()->pickedCellId(), -1);
    ASSERT_EQ(green(), 0);
    // Middle and right presses are ignored while picking; a miss changes nothing.
    press(onScreen(1, 1, 2), Qt::MiddleButton);
    press(onScreen(1, 1, 2), Qt::RightButton);
    press(QPoint(3, 3), Qt::LeftButton);
    EXPECT_EQ(window.hullStyle()->pickedCellId(), -1);
    EXPECT_EQ(green(), 0);

    // The face z = 2 faces the camera: the cube's last cell.
    meshActor->SetPosition(0, 0, 0);
    press(onScreen(1, 1, 2), Qt::LeftButton);
    // The cube source lists its faces as x, y and z pairs, minimum before maximum, so the face at
    // z = 2 is number 5 counting from 0.
    EXPECT_EQ(window.hullStyle()->pickedCellId(), 5);
    EXPECT_TRUE(reference->HasViewProp(window.hullStyle()->highlightActor()));
    EXPECT_GT(green(), 100);
    double target[16];
    double shown[16];
    vtkMatrix4x4::DeepCopy(target, meshActor->GetMatrix());
    // The highlight is a separate actor and takes the target's placement as its user matrix, so it
    // lies on the picked cell even when the target has been moved.
    vtkMatrix4x4::DeepCopy(shown, window.hullStyle()->highlightActor()->GetUserMatrix());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(shown[i], target[i]);

    window.DisablePicking();
    EXPECT_FALSE(reference->HasViewProp(window.hullStyle()->highlightActor()));
    EXPECT_EQ(green(), 0);
    EXPECT_EQ(window.interactionMode(), 0);
}

TEST_F(PickFixture, WithoutADataSetAPickKeepsTheIdAndHighlightsNothing)
{
    // No setPickDataSet call comes before this press. The id comes from the hit on the actor
    // alone, while the highlight needs the data set to build its cell from.
    press(onScreen(1, 1, 2), Qt::LeftButton);
    EXPECT_EQ(window.hullStyle()->pickedCellId(), 5);
    EXPECT_FALSE(reference->HasViewProp(window.hullStyle()->highlightActor()));
    EXPECT_EQ(green(), 0);
}

} // namespace
