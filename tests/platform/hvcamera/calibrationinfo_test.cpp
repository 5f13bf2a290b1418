/*
 * Loads a calibration model from synthetic scenes or hand-written arrays, then compares what it
 * reports with values from the scene emulators, from OpenCV or from arithmetic done on paper. Each
 * test builds its own model and must load it before asking anything, so a failed load stops the
 * test through ASSERT. Two pixel frames run through the checks: the undistorted one of
 * projectPointU and the photograph's one of project_point, which includes lens distortion.
 * Tolerances follow the arithmetic: exact where values are only copied, tiny for double precision,
 * wider where floats or iterative undistortion take part.
 */
#include "hvcamera/calibrationinfo.h"
#include "calibrationmodel.h"
#include "testkit/engineemulator.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

using morvex::testkit::EngineEmulator;
using morvex::testkit::RingScene;

namespace
{

using Model = hvcameratest::CalibrationModel;

// The angle is given in degrees and converted to radians, which is what Eigen's AngleAxisd
// expects.
Eigen::Matrix3d rotY(double deg)
{
    return Eigen::AngleAxisd(deg * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

// Two engine cameras 10 units from the origin, one of them 3001 pixels wide.
EngineEmulator twoEngineCameras()
{
    EngineEmulator e;
    e.cameras.push_back({Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 10), 1500.0, -0.05, 0.01, 3001, 2000});
    const Eigen::Matrix3d R1 = rotY(30);
    // The second value is the camera centre. Multiplying (0, 0, 10) by the transposed rotation
    // puts the centre on the camera's own z axis, here at about (-5, 0, 8.66). Looking along -z,
    // the camera therefore faces the origin from 10 units away.
    e.cameras.push_back({R1, R1.transpose() * Eigen::Vector3d(0, 0, 10), 1200.0, 0.02, -0.003, 1600, 1200});
    const Eigen::Vector3d pts[] = {{0, 0, 0}, {0.5, -0.3, 0.2}, {-1, 0.7, -0.4}, {1.2, 1.1, 0.9}};
    // Both cameras observe each point, so the test below can read views 0 and 1 of all four
    // points.
    for (const Eigen::Vector3d& X : pts)
        e.addObservedPoint(X, {0, 1});
    return e;
}

cv::Mat toMat(const Eigen::Matrix3d& m)
{
    cv::Mat r(3, 3, CV_64F);
    // Copied element by element because Eigen stores matrices by column by default and cv::Mat by
    // row; a raw memory copy would yield the transpose.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            r.at<double>(a, b) = m(a, b);
    return r;
}

} // namespace

TEST(CalibrationInfoHandOver, EngineConventionIsConverted)
{
    Model m;
    EngineEmulator e = twoEngineCameras();
    // A failed hand-over ends the test here, since the reads below need two cameras and four
    // points.
    ASSERT_TRUE(e.handOver(m.cal));
    ASSERT_EQ(m.cal.get_cam_count(), 2);
    ASSERT_EQ(m.cal.get_point_count(), 4);

    cv::Mat R;
    m.cal.get_rotation(0, R);
    // Camera 0 has an identity rotation in the engine, so the stored one must be the bare axis
    // change diag(1, -1, -1). Flipping y and z together keeps the determinant at +1, so it remains
    // a rotation.
    EXPECT_LT(cv::norm(R, toMat(Eigen::Vector3d(1, -1, -1).asDiagonal().toDenseMatrix())), 1e-15);

    // Image size from the principal point; K kept.
    cv::Mat K;
    m.cal.get_intrinsic(0, K);
    // The odd width makes this check sharp: the centre is 3001 / 2 = 1500.5, and doubling it
    // returns 3001. A centre cut to 1500 would give a width of 3000.
    EXPECT_EQ(K.at<double>(0, 2), 1500.5);
    EXPECT_EQ(m.cal.get_image_width(0), 3001);
    EXPECT_EQ(m.cal.get_image_height(0), 2000);

    // The same arrays the model was given, rebuilt here as the raw source for the expected
    // matrices and positions.
    const EngineEmulator::HandOver h = e.buildHandOver();
    for (int c = 0; c < 2; ++c) {
        const EngineEmulator::Camera& cam = e.cameras[c];
        // Principal ray: the engine looks along -z.
        const Eigen::Vector3d ray = m.cal.computePrincipalRay(c);
        // Row 2 of the engine rotation is the camera's z axis in world coordinates. The ray must
        // be its negative, so the sum vanishes; for camera 0 the ray is (0, 0, -1).
        EXPECT_LT((ray + cam.Rb.row(2).transpose()).norm(), 1e-12);
        // P = -K [R_e | t_e], w > 0 in front.
        double P[12];
        m.cal.computeProjectionMatrix(c, P);
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 4; ++q) {
                // Multiplies row r of K by column q of the 3x4 matrix [R | t], with q = 3
                // selecting the translation. K and R are flat row-major arrays, hence the 3 * r +
                // a and 3 * a + q indices.
                double expected = 0.0;
                for (int a = 0; a < 3; ++a)
                    expected += h.K[c][3 * r + a] * (q < 3 ? h.R[c][3 * a + q] : h.t[c][a]);
                // Negating a whole projection matrix leaves the pixel x / w unchanged but flips
                // the sign of w, so the sign is checked here and not just the pixels.
                EXPECT_NEAR(P[4 * r + q], -expected, 1e-9) << "camera " << c << " P(" << r << "," << q << ")";
            }
        for (const EngineEmulator::Point& p : e.points) {
            const Eigen::Vector4d Xh(p.X.x(), p.X.y(), p.X.z(), 1.0);
            EXPECT_GT(m.cal.projectHomogeneous(Xh, c).z(), 0.0);
            EXPECT_TRUE(m.cal.cheirality(c, p.X));
            // The engine projection (radial step included) is the photograph's pixel.
            const Eigen::Vector2d expected = EngineEmulator::toPixel(cam, e.project(c, p.X));
            Eigen::Vector2d u;
            EXPECT_TRUE(m.cal.project_point(p.X, c, u, 0));
            // The expected pixel comes from the engine's own projection in its own convention, so
            // agreement covers rotation, intrinsics and distortion together.
            EXPECT_LT((u - expected).norm(), 1e-9) << "camera " << c;
        }
    }
    // Stored positions are bit-exact: integer half sizes, single-precision sums.
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 2; ++v) {
            const cv::Point2f p = m.cal.get_image_point(k, v);
            // The positions are interleaved as x, y per view. The double is narrowed to float
            // before comparing, because the stored value went through the same rounding and an
            // exact match is demanded.
            EXPECT_EQ(p.x, static_cast<float>(h.imagePositions[k][2 * v]));
            EXPECT_EQ(p.y, static_cast<float>(h.imagePositions[k][2 * v + 1]));
        }
    // Colours as handed over (rounded by the export: 10.4 -> 10, 254.5 -> 255).
    cv::Vec3b col;
    m.cal.get_point_color(1, col);
    EXPECT_EQ(col, cv::Vec3b(10, 255, 128));
}

TEST(CalibrationInfoHandOver, ZForwardCamerasAreTakenAsGiven)
{
    Model m;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // With an identity rotation the centre is -R^T t, so a translation of -10 along z puts the
    // camera at z = +10.
    double t[3] = {0, 0, -10};
    double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    double D[5] = {0, 0, 0, 0, 0};
    double* Rp[] = {R};
    double* tp[] = {t};
    double* Kp[] = {K};
    double* Dp[] = {D};
    std::vector<unsigned char> colours;
    // The point count is zero, so the empty point, position, count, camera and colour lists are
    // valid input and the load must succeed.
    ASSERT_TRUE(m.cal.load_calibration({"a.jpg"}, 1, 0, Rp, tp, Kp, Dp, 5, {}, {}, {}, {}, colours));
    Eigen::Vector3d C;
    m.cal.get_camera_center(0, C);
    EXPECT_EQ(C, Eigen::Vector3d(0, 0, 10));
    cv::Mat Rs;
    m.cal.get_rotation(0, Rs);
    // The difference must be exactly zero: this rotation is stored without the flip of y and z
    // expected for the engine cameras.
    EXPECT_EQ(cv::norm(Rs, cv::Mat::eye(3, 3, CV_64F)), 0.0);
    EXPECT_EQ(m.cal.get_image_path(0), "a.jpg");
    EXPECT_EQ(m.cal.get_undistorted_image_path(0), "");

    // Fewer than five distortion coefficients are zero-padded.
    double D2[2] = {-0.1, 0.02};
    double* D2p[] = {D2};
    ASSERT_TRUE(m.cal.load_calibration({"a.jpg"}, 1, 0, Rp, tp, Kp, D2p, 2, {}, {}, {}, {}, colours));
    cv::Mat Dm;
    m.cal.get_distortion(0, Dm);
    // This load went into a model that already held a camera, so the new coefficients must also
    // have replaced the earlier ones.
    EXPECT_EQ(cv::norm(Dm, cv::Mat(cv::Matx<double, 1, 5>(-0.1, 0.02, 0, 0, 0))), 0.0);
}

TEST(CalibrationInfoHandOver, BadArgumentsClearTheModel)
{
    Model m;
    RingScene ring;
    // The model is filled first, so that the zero counts after the failed load show it was emptied
    // and was not merely empty from the start.
    ASSERT_TRUE(ring.load(m.cal));
    std::vector<unsigned char> colours;
    EXPECT_FALSE(m.cal.load_calibration({}, -1, 0, nullptr, nullptr, nullptr, nullptr, 5, {}, {}, {}, {}, colours));
    EXPECT_EQ(m.cal.get_cam_count(), 0);
    // The first failure emptied the model, so it is filled again before the second kind of bad
    // input, a valid camera count with null parameter arrays.
    ASSERT_TRUE(ring.load(m.cal));
    EXPECT_FALSE(m.cal.load_calibration({"a"}, 1, 0, nullptr, nullptr, nullptr, nullptr, 5, {}, {}, {}, {}, colours));
    EXPECT_EQ(m.cal.get_cam_count(), 0);
    EXPECT_EQ(m.cal.get_point_count(), 0);
}

TEST(CalibrationInfoProjection, RoundTripsOnTheRing)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    // undistortPoints removes the distortion by iteration. Up to 50 rounds with a tiny epsilon
    // push its leftover error well under the 1e-6 pixels allowed below.
    const cv::TermCriteria exact(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-15);
    // Counts the points that reached the end of the inner loop, so the test cannot pass on an
    // empty scene.
    int checked = 0;
    for (int c = 0; c < 8; ++c) {
        const RingScene::Camera& cam = ring.cameras[c];
        cv::Mat K, D, R, T, rvec;
        m.cal.get_intrinsic(c, K);
        m.cal.get_distortion(c, D);
        m.cal.get_rotation(c, R);
        m.cal.get_translation(c, T);
        // cv::projectPoints takes the rotation as a rotation vector, so the matrix is converted
        // once per camera.
        cv::Rodrigues(R, rvec);
        Eigen::Vector3d C;
        m.cal.get_camera_center(c, C);
        EXPECT_LT((C - cam.C).norm(), 1e-12);
        for (const Eigen::Vector3d& X : ring.points) {
            Eigen::Vector2d u;
            ASSERT_TRUE(m.cal.projectPointU(X, c, u));
            EXPECT_LT((u - ring.projectU(c, X)).norm(), 1e-9);
            // Ray through the projection points at X.
            const Eigen::Vector3d d = m.cal.getRay(c, u);
            EXPECT_NEAR(d.norm(), 1.0, 1e-12);
            // The cross product of two unit vectors has the length of the sine of their angle, so
            // this bounds how far the ray misses X.
            EXPECT_LT(d.cross((X - C).normalized()).norm(), 1e-9);
            // A ray pointing exactly backwards would also give a zero cross product; the positive
            // dot product rules that out.
            EXPECT_GT(d.dot(X - C), 0.0);
            // Photograph frame: OpenCV's model.
            Eigen::Vector2d uo;
            ASSERT_TRUE(m.cal.project_point(X, c, uo, 0));
            std::vector<cv::Point3d> obj{cv::Point3d(X.x(), X.y(), X.z())};
            std::vector<cv::Point2d> img;
            cv::projectPoints(obj, rvec, T, K, D, img);
            EXPECT_LT(std::hypot(uo.x() - img[0].x, uo.y() - img[0].y), 1e-9);
            // cv::undistortPoints inverts it into U.
            std::vector<cv::Point2d> und;
            // K is passed a second time as the output camera matrix. Without it the result would
            // be in normalised coordinates and could not be compared with the pixel u.
            cv::undistortPoints(std::vector<cv::Point2d>{cv::Point2d(uo.x(), uo.y())}, und, K, D, cv::noArray(), K,
                                exact);
            EXPECT_LT(std::hypot(und[0].x - u.x(), und[0].y - u.y()), 1e-6);
            // Triangulation from this camera and the next one.
            const int n = (c + 1) % 8;
            Eigen::Vector2d un;
            m.cal.projectPointU(X, n, un);
            EXPECT_LT((m.cal.triangulate2(u, un, c, n, true) - X).norm(), 1e-9);
            Eigen::Vector2d uon;
            m.cal.project_point(X, n, uon, 0);
            // The last argument tells the frame of the input pixels: true above for undistorted
            // ones, false here for photograph pixels, whose distortion has to be undone first.
            // That step explains the looser tolerance.
            EXPECT_LT((m.cal.triangulate2(uo, uon, c, n, false) - X).norm(), 1e-7);
            ++checked;
        }
        // Vanishing point of a direction in front.
        const Eigen::Vector3d dir = (Eigen::Vector3d(0.1, -0.2, 0.05) - C).normalized();
        // A fourth coordinate of 0 makes this a direction instead of a point: the camera's
        // translation drops out and only its rotation and intrinsics act.
        const Eigen::Vector3d x = m.cal.projectHomogeneous(Eigen::Vector4d(dir.x(), dir.y(), dir.z(), 0.0), c);
        Eigen::Vector2d far;
        // The far point starts at the camera centre, so its offset from the camera is 1e6 * dir.
        // The factor cancels in the division by depth and the pixel must equal the vanishing
        // point.
        m.cal.projectPointU(C + 1e6 * dir, c, far);
        EXPECT_LT((x.head<2>() / x.z() - far).norm(), 1e-3);
    }
    // Eight cameras with 200 points each make 1600 completed checks.
    EXPECT_EQ(checked, 8 * 200);
}

TEST(CalibrationInfoProjection, PointFormsAgree)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    const Eigen::Vector3d X(0.1, 0.2, -0.3);
    Eigen::Vector2d ue, uo;
    m.cal.projectPointU(X, 3, ue);
    cv::Point2f uf;
    m.cal.projectPointU(X, 3, uf);
    // The float overload rounds its result; at a few hundred pixels floats are about 3e-5 apart,
    // well inside the tolerance.
    EXPECT_NEAR(uf.x, ue.x(), 1e-3);
    cv::Point2d ud;
    m.cal.project_point_without_distortion(cv::Point3d(X.x(), X.y(), X.z()), 3, ud, 0);
    // Exact equality is intended: both forms work in double precision and must give the same bits,
    // not merely close values.
    EXPECT_EQ(ud.x, ue.x());
    EXPECT_EQ(ud.y, ue.y());
    m.cal.project_point(X, 3, uo, 0);
    // A second point is there to make this a real batch of two. Only the first output is compared,
    // against the single-point call above.
    const double in[2][3] = {{X.x(), X.y(), X.z()}, {0, 0, 0}};
    double out[2][2];
    m.cal.project_points(3, in, out, 0, 2);
    EXPECT_EQ(out[0][0], uo.x());
    EXPECT_EQ(out[0][1], uo.y());
    const cv::Vec3f r = m.cal.get_ray(3, uf);
    EXPECT_NEAR(cv::norm(r), 1.0, 1e-6);
}

TEST(CalibrationInfoProjection, BehindAndOnTheCameraPlane)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    const RingScene::Camera& cam = ring.cameras[0];
    // Row 2 of the rotation is the viewing direction in world coordinates, so stepping back along
    // it gives a depth of -2.
    const Eigen::Vector3d behind = cam.C - 2.0 * cam.R.row(2).transpose();
    // Row 0 is the sideways axis: the point is one unit from the centre but has depth 0, where the
    // perspective division would divide by zero.
    const Eigen::Vector3d onPlane = cam.C + 1.0 * cam.R.row(0).transpose();
    // The camera centre is the hardest of the three, as its sideways offsets are zero too and a
    // plain division would be 0 / 0.
    for (const Eigen::Vector3d& X : {behind, onPlane, Eigen::Vector3d(cam.C)}) {
        Eigen::Vector2d u, uo;
        EXPECT_FALSE(m.cal.projectPointU(X, 0, u));
        // A refused projection must still leave finite numbers in the output, so a caller that
        // ignores the return value does not carry infinities or NaN onwards.
        EXPECT_TRUE(u.allFinite());
        EXPECT_FALSE(m.cal.project_point(X, 0, uo, 0));
        EXPECT_TRUE(uo.allFinite());
        EXPECT_FALSE(m.cal.cheirality(0, X));
    }
    // A counter-check with a visible point, so that answering false to everything would not pass.
    EXPECT_TRUE(m.cal.cheirality(0, Eigen::Vector3d::Zero()));
}

TEST(CalibrationInfoProjection, InsideImageBounds)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    // Comparisons with NaN are false. A bounds check written as "reject if x < 0 or x >= width"
    // would thus let it in, while one that demands both bounds to hold refuses it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The valid range is half-open, [0, 640) by [0, 480): zero is inside, 639.99 is inside, and
    // 640 or 480 is already outside.
    struct Case {
        cv::Point2f p;
        bool inside;
    } cases[] = {{{0.f, 0.f}, true},     {{639.99f, 479.99f}, true}, {{640.f, 10.f}, false},
                 {{10.f, 480.f}, false}, {{-0.001f, 5.f}, false},    {{nan, 5.f}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(m.cal.isInsideImage(0, c.p), c.inside) << c.p;
        EXPECT_EQ(m.cal.is_inside_image(0, cv::Point2d(c.p.x, c.p.y)), c.inside) << c.p;
    }
}

TEST(CalibrationInfoEpipolar, LinesPassThroughTheOtherProjection)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    for (int a = 0; a < 8; ++a) {
        // The partner is two cameras further on, wrapping from 6 to 0 and from 7 to 1. This keeps
        // the facing pairs, such as 0 and 4, out of this test.
        const int b = (a + 2) % 8;
        for (int k = 0; k < 200; k += 7) {
            const Eigen::Vector3d& X = ring.points[k];
            Eigen::Vector2d ua, ub;
            m.cal.projectPointU(X, a, ua);
            m.cal.projectPointU(X, b, ub);
            Eigen::Vector3d l;
            m.cal.getEpiline(a, b, ua, l);
            // With the first two coefficients at unit length, the dot product below is directly
            // the distance in pixels between the line and the projection.
            EXPECT_NEAR(std::hypot(l.x(), l.y()), 1.0, 1e-12);
            EXPECT_LT(std::fabs(l.dot(ub.homogeneous())), 1e-6);
            const cv::Vec3f lf = m.cal.get_epiline(a, b, cv::Point2f(ua.x(), ua.y()));
            // The float form rounds both the input pixel and the line coefficients, and the errors
            // are multiplied by coordinates of hundreds of pixels; hence 0.05 instead of 1e-6.
            EXPECT_LT(std::fabs(lf[0] * ub.x() + lf[1] * ub.y() + lf[2]), 0.05);
        }
    }
    Eigen::Vector3d same;
    // A camera paired with itself has no baseline, so no epipolar line exists; the zero vector
    // signals this.
    m.cal.getEpiline(1, 1, Eigen::Vector2d(100, 100), same);
    EXPECT_EQ(same, Eigen::Vector3d::Zero());
}

TEST(CalibrationInfoEpipolar, ParallelRaysStayFinite)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    // Camera 0 and camera 4 face each other: the rays through their principal points are
    // anti-parallel and the same line.
    const Eigen::Vector3d X = m.cal.triangulate2(Eigen::Vector2d(320, 240), Eigen::Vector2d(320, 240), 0, 4, true);
    // Every point on the shared line fits both rays equally well, so no particular position is
    // demanded, only a finite one.
    EXPECT_TRUE(X.allFinite());
    // The same camera twice: identical rays.
    const Eigen::Vector3d Y = m.cal.triangulate2(Eigen::Vector2d(100, 80), Eigen::Vector2d(100, 80), 2, 2, true);
    EXPECT_TRUE(Y.allFinite());
    Eigen::Vector3d C2;
    m.cal.get_camera_center(2, C2);
    // Both rays start at the same centre and coincide, and the agreed answer for this case is that
    // centre.
    EXPECT_LT((Y - C2).norm(), 1e-9);
}

TEST(CalibrationInfoVisibility, ViewsAreCopiedAndRepaired)
{
    Model m;
    // Four cameras and no points: the scene supplies only camera parameters, while points and
    // views are written by hand below.
    RingScene ring(4, 0);
    // These vectors own the numbers, and the pointer lists below only refer to them. They get
    // their outer size at once, and each pointer is taken after its inner vector is full, so no
    // later growth can leave it dangling.
    std::vector<std::vector<double>> R(4), t(4), K(4), D(4);
    std::vector<double*> Rp, tp, Kp, Dp;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                R[c].push_back(ring.cameras[c].R(r, q));
                K[c].push_back(ring.cameras[c].K(r, q));
            }
        t[c] = {ring.cameras[c].t.x(), ring.cameras[c].t.y(), ring.cameras[c].t.z()};
        D[c] = {0, 0, 0, 0, 0};
        Rp.push_back(R[c].data());
        tp.push_back(t[c].data());
        Kp.push_back(K[c].data());
        Dp.push_back(D[c].data());
    }
    // Point 0: one view; 1: two; 2: three; 3: camera 1 repeated; 4: a camera out of range and
    // a view count larger than the lists; 5: no views.
    std::vector<double> xyz = {0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0.1, 0.1, 0, 0, 0.1, 0.1};
    std::vector<std::vector<int>> cams = {{2}, {0, 1}, {3, 0, 1}, {1, 2, 1}, {0, 7, 3}, {}};
    std::vector<std::vector<double>> pos = {{1.25, 2.5},           {10.1, 20.2, 30.3, 40.4}, {1, 2, 3, 4, 5, 6},
                                            {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}, {}};
    // Point 4 claims 5 views although its lists hold 3, so the loader has to limit the count to
    // what is really there.
    std::vector<int> counts = {1, 2, 3, 3, 5, 0};
    std::vector<unsigned char> colours = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; // last point: none
    ASSERT_TRUE(m.cal.load_calibration({"a", "b", "c", "d"}, 4, 6, Rp.data(), tp.data(), Kp.data(), Dp.data(), 5, xyz,
                                       pos, counts, cams, colours));
    ASSERT_EQ(m.cal.get_point_count(), 6);
    // The repeat of camera 1 is gone from point 3 and camera 7 from point 4. The other cameras
    // keep their given order, so point 2 remains {3, 0, 1} and is not sorted.
    const std::vector<std::vector<int>> expected = {{2}, {0, 1}, {3, 0, 1}, {1, 2}, {0, 3}, {}};
    EXPECT_EQ(m.cal.get_visibility_list(), expected);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(m.cal.get_visible_cameras(k), expected[k]);
    // The second index is the place in the point's own view list, not a camera number.
    EXPECT_EQ(m.cal.get_image_point(1, 1), cv::Point2f(30.3f, 40.4f));
    // Removing camera 7 must remove its pair (15, 16) as well. View 1 of point 4 is then camera 3
    // with (17, 18); positions left unshifted would be credited to the wrong camera.
    EXPECT_EQ(m.cal.get_image_point(4, 1), cv::Point2f(17.f, 18.f));
    // Camera 2 keeps its pair (9, 10); the pair dropped with the repeated camera is the last one,
    // (11, 12).
    EXPECT_EQ(m.cal.get_image_point(3, 1), cv::Point2f(9.f, 10.f));
    cv::Vec3b col;
    m.cal.get_point_color(4, col);
    EXPECT_EQ(col, cv::Vec3b(13, 14, 15));
    // Fifteen colour bytes cover points 0 to 4, so point 5 falls back to black.
    m.cal.get_point_color(5, col);
    EXPECT_EQ(col, cv::Vec3b(0, 0, 0));

    // Per camera: increasing ids, positions of the same length.
    const std::vector<std::vector<int>> perCam = {{1, 2, 4}, {1, 2, 3}, {0, 3}, {2, 4}};
    // The per-camera lists are the view lists read the other way round: camera 0 occurs in the
    // repaired lists of points 1, 2 and 4, so those are its ids.
    for (int c = 0; c < 4; ++c) {
        std::vector<cv::Point2f> pos1, pos2;
        const std::vector<cv::Point3f> pts = m.cal.get_visible_points(c, pos1);
        const std::vector<int> ids = m.cal.get_visible_points_with_ids(c, pos2);
        EXPECT_EQ(ids, perCam[c]);
        ASSERT_EQ(pts.size(), ids.size());
        ASSERT_EQ(pos1.size(), ids.size());
        // The two calls must return the same positions in the same order, since callers pair them
        // with points or ids by index.
        EXPECT_EQ(pos1, pos2);
        std::vector<int> ids2;
        m.cal.get_visible_points_with_ids(c, ids2);
        EXPECT_EQ(ids2, ids);
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(pts[i], m.cal.get_object_point(ids[i]));
            EXPECT_TRUE(m.cal.is_cam_visible(c, ids[i]));
        }
    }
    // Camera 2 sees points 0 and 3, so entry 1 is point 3 at (0, 0, 0.1).
    EXPECT_EQ(m.cal.get_visible_points(2)[1], cv::Point3f(0.f, 0.f, 0.1f));
    EXPECT_FALSE(m.cal.is_cam_visible(2, 1));
    const std::vector<double> all = m.cal.get_all_object_points();
    // Points without views are kept too: all six come back in input order.
    EXPECT_EQ(all, xyz);

    // Highest match: camera sharing most points with the done set; ties -> lowest index.
    EXPECT_EQ(m.cal.get_highest_match_cam({0}), 1);    // shares 1, 2 (cam 3 shares 2, 4 too: tie -> 1)
    EXPECT_EQ(m.cal.get_highest_match_cam({0, 1}), 3); // cam 2 shares 3; cam 3 shares 2, 4
    // Camera 2 sees points 0 and 3. No other camera sees point 0, and point 3 is shared with
    // camera 1 alone.
    EXPECT_EQ(m.cal.get_highest_match_cam({2}), 1);
    // No camera is left to choose, so the answer is -1.
    EXPECT_EQ(m.cal.get_highest_match_cam({0, 1, 2, 3}), -1);
    // With nothing done yet no camera shares a point, and a score of zero must not select camera
    // 0.
    EXPECT_EQ(m.cal.get_highest_match_cam({}), -1);
}

TEST(CalibrationInfoModel, AverageEdgeLength)
{
    Model m;
    // An empty model has no distances to average and answers with the neutral length 1.
    EXPECT_EQ(m.cal.computeAverageEdgeLength(), 1.0f);
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    // Points lie 3.77 ... 4.77 from each camera (ring distance sqrt(16 + 2.25) +- 0.5).
    const double dc = std::sqrt(16.0 + 2.25);
    for (int c = 0; c < 8; ++c) {
        // Ten pixels at distance d span 10 * d / 800. For distances between 3.77 and 4.77 that is
        // about 0.047 to 0.060.
        const float a = m.cal.getAverageEdgeLength(c);
        EXPECT_GE(a, 10.0 * (dc - 0.5) / 800.0);
        EXPECT_LE(a, 10.0 * (dc + 0.5) / 800.0);
    }
    // The refinement's edge: 5 pixels at the object distance.
    const float mean = m.cal.computeAverageEdgeLength();
    // Half the per-camera size, so the bounds are about 0.024 and 0.030.
    EXPECT_GT(mean, 5.0 * (dc - 0.5) / 800.0);
    EXPECT_LT(mean, 5.0 * (dc + 0.5) / 800.0);
}

TEST(CalibrationInfoModel, FrameChangeKeepsProjections)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    m.cal.set_hull_limits(lo, hi);
    // The hull is created before the frame change so that its removal can be observed afterwards.
    m.cal.generate_hull_sizes(0.1f);
    ASSERT_TRUE(m.cal.is_hull_created());

    const Eigen::Matrix3d Q = (Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized())).toRotationMatrix();
    // A uniform scale of 2 times a rotation. Sideways offsets and depth both double, so their
    // ratio, and with it each pixel, is unchanged.
    const Eigen::Matrix3d A = 2.0 * Q;
    const Eigen::Vector3d b(0.5, -1.0, 2.0);
    // Row-major 4x4 layout with the translation in the fourth column.
    double M[16] = {A(0, 0), A(0, 1), A(0, 2), b.x(), A(1, 0), A(1, 1), A(1, 2), b.y(),
                    A(2, 0), A(2, 1), A(2, 2), b.z(), 0,       0,       0,       1};

    // Filled camera by camera with every 11th point, 8 * 19 = 152 pixels. The loop after the
    // change must visit them in the same order, because it reads them back with a running index.
    std::vector<Eigen::Vector2d> before;
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 200; k += 11) {
            Eigen::Vector2d u;
            m.cal.projectPointU(ring.points[k], c, u);
            before.push_back(u);
        }
    m.cal.transform_coordinate_frame(M);
    // The hull limits were given in the old frame and would enclose the wrong volume in the new
    // one, so the hull must be discarded.
    EXPECT_FALSE(m.cal.is_hull_created());
    EXPECT_EQ(m.cal.get_hull_size()[0], 0);
    size_t i = 0;
    for (int c = 0; c < 8; ++c) {
        Eigen::Vector3d C;
        m.cal.get_camera_center(c, C);
        // A camera centre is a world point and moves like one: scaled, rotated and shifted.
        EXPECT_LT((C - (A * ring.cameras[c].C + b)).norm(), 1e-9);
        for (int k = 0; k < 200; k += 11) {
            const Eigen::Vector3d X = A * ring.points[k] + b;
            Eigen::Vector2d u;
            EXPECT_TRUE(m.cal.projectPointU(X, c, u));
            EXPECT_LT((u - before[i++]).norm(), 1e-8);
            Eigen::Vector3d P;
            m.cal.get_object_point(k, P);
            EXPECT_LT((P - X).norm(), 1e-12);
        }
        cv::Mat R;
        m.cal.get_rotation(c, R);
        // The stored rotation must remain a proper one, with a positive determinant, although the
        // applied matrix also contains a scale.
        EXPECT_GT(cv::determinant(R), 0.0);
    }

    // A reflection is refused: nothing changes.
    double F[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Negating one axis gives a determinant of -1, which no rotation with positive scale can
    // produce. The centre is read before and after, and must match exactly.
    Eigen::Vector3d C0, C1;
    m.cal.get_camera_center(0, C0);
    m.cal.transform_coordinate_frame(F);
    m.cal.get_camera_center(0, C1);
    EXPECT_EQ(C0, C1);
}

TEST(CalibrationInfoModel, ClearKeepsRecords)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    // These two lists sit beside the calibration in the test model. They get one entry per camera
    // here, so that clearing the calibration can be shown to leave their lengths alone.
    m.sils.resize(8);
    m.flags.assign(8, 0);
    float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    m.cal.set_hull_limits(lo, hi);
    m.cal.clear();
    EXPECT_EQ(m.cal.get_cam_count(), 0);
    EXPECT_EQ(m.cal.get_point_count(), 0);
    EXPECT_FALSE(m.cal.is_hull_created());
    EXPECT_EQ(m.sils.size(), 8u);
    EXPECT_EQ(m.flags.size(), 8u);
}

// Every indexed operation with -1 and with the count: a neutral result, no crash.
TEST(CalibrationInfoModel, BadIndicesAreNeutral)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    m.sils.resize(8);
    m.flags.assign(8, 0);
    float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    m.cal.set_hull_limits(lo, hi);
    // The hull grid exists here, so the empty voxel footprint expected below is due to the camera
    // index and not to a missing grid.
    m.cal.generate_hull_sizes(0.5f);
    const Eigen::Vector3d X(0.1, 0.2, 0.3);
    for (int bad : {-1, 8}) {
        // The scene has 8 cameras but 200 points, so the index just past the end differs between
        // the two.
        const int badPoint = bad < 0 ? -1 : 200;
        // Each entry pairs a name for the failure message with a check that returns true if the
        // answer was neutral. Neutral is mostly zero, empty or false, but the edge length answers
        // 1 and the line consistency test answers true. The lambdas capture by reference and run
        // within this loop pass, while the bad index still exists.
        std::vector<std::pair<const char*, std::function<bool()>>> ops = {
            {"get_intrinsic",
             [&] {
                 cv::Mat K;
                 m.cal.get_intrinsic(bad, K);
                 return cv::countNonZero(K) == 0;
             }},
            {"get_distortion",
             [&] {
                 cv::Mat D;
                 m.cal.get_distortion(bad, D);
                 return cv::countNonZero(D) == 0;
             }},
            {"get_rotation",
             [&] {
                 cv::Mat R;
                 m.cal.get_rotation(bad, R);
                 return cv::countNonZero(R) == 0;
             }},
            {"get_translation",
             [&] {
                 cv::Mat T;
                 m.cal.get_translation(bad, T);
                 return cv::countNonZero(T) == 0;
             }},
            {"get_camera_center",
             [&] {
                 // The output starts as ones, so a call that returned without writing to it would
                 // fail the check. The other outputs preset to ones below serve the same purpose.
                 Eigen::Vector3d C(1, 1, 1);
                 m.cal.get_camera_center(bad, C);
                 return C.isZero();
             }},
            {"computePrincipalRay", [&] { return m.cal.computePrincipalRay(bad).isZero(); }},
            {"cheirality", [&] { return !m.cal.cheirality(bad, X); }},
            {"computeProjectionMatrix",
             [&] {
                 double P[12];
                 m.cal.computeProjectionMatrix(bad, P);
                 return P[0] == 0 && P[11] == 0;
             }},
            {"getAverageEdgeLength", [&] { return m.cal.getAverageEdgeLength(bad) == 1.0f; }},
            {"get_image_width", [&] { return m.cal.get_image_width(bad) == 0 && m.cal.get_image_height(bad) == 0; }},
            {"projectPointU",
             [&] {
                 Eigen::Vector2d u(1, 1);
                 return !m.cal.projectPointU(X, bad, u) && u.isZero();
             }},
            {"project_point",
             [&] {
                 Eigen::Vector2d u(1, 1);
                 return !m.cal.project_point(X, bad, u, 0) && u.isZero();
             }},
            {"project_point_without_distortion",
             [&] {
                 cv::Point2f u;
                 return !m.cal.project_point_without_distortion(cv::Point3f(0, 0, 0), bad, u, 0);
             }},
            {"projectHomogeneous", [&] { return m.cal.projectHomogeneous(Eigen::Vector4d(0, 0, 0, 1), bad).isZero(); }},
            {"project_voxel", [&] { return m.cal.project_voxel(bad, Voxel(0, 0, 0)) == cv::Point2f(0, 0); }},
            {"getRay", [&] { return m.cal.getRay(bad, Eigen::Vector2d(1, 1)).isZero(); }},
            {"isInsideImage", [&] { return !m.cal.isInsideImage(bad, cv::Point2f(1, 1)); }},
            {"getEpiline",
             [&] {
                 // The invalid camera is tried in both roles, as the first and as the second of
                 // the pair.
                 return m.cal.getEpiline(bad, 0, cv::Point2f(1, 1)).isZero() &&
                        m.cal.getEpiline(0, bad, cv::Point2f(1, 1)).isZero();
             }},
            {"isLineSilhoutteConsistent",
             [&] { return m.cal.isLineSilhoutteConsistent(bad, Eigen::Vector3d(1, 0, 0)); }},
            {"triangulate2",
             [&] { return m.cal.triangulate2(Eigen::Vector2d(1, 1), Eigen::Vector2d(1, 1), bad, 0, true).isZero(); }},
            {"get_object_point",
             [&] {
                 Eigen::Vector3d P(1, 1, 1);
                 m.cal.get_object_point(badPoint, P);
                 return P.isZero();
             }},
            {"get_point_color",
             [&] {
                 cv::Vec3b c(1, 1, 1);
                 m.cal.get_point_color(badPoint, c);
                 return c == cv::Vec3b(0, 0, 0);
             }},
            {"get_visible_cameras", [&] { return m.cal.get_visible_cameras(badPoint).empty(); }},
            {"get_visible_points",
             [&] {
                 // The vector starts with three entries and must come back empty, since leftovers
                 // would look like positions belonging to no point.
                 std::vector<cv::Point2f> p(3);
                 return m.cal.get_visible_points(bad, p).empty() && p.empty();
             }},
            {"get_visible_points_with_ids",
             [&] {
                 std::vector<int> ids(3);
                 m.cal.get_visible_points_with_ids(bad, ids);
                 return ids.empty();
             }},
            {"get_image_point",
             [&] {
                 // Two different faults: a point that does not exist, and a valid point asked for
                 // a view beyond its list.
                 return m.cal.get_image_point(badPoint, 0) == cv::Point2f(0, 0) &&
                        m.cal.get_image_point(0, 99) == cv::Point2f(0, 0);
             }},
            {"is_cam_visible", [&] { return !m.cal.is_cam_visible(bad, 0) && !m.cal.is_cam_visible(0, badPoint); }},
            {"get_image_path",
             [&] { return m.cal.get_image_path(bad).empty() && m.cal.get_undistorted_image_path(bad).empty(); }},
            {"compute_voxel_foot_print",
             [&] {
                 std::vector<cv::Point2f> f(3);
                 m.cal.compute_voxel_foot_print(bad, 0, 0, 0, f);
                 return f.empty();
             }},
            {"silhoutte", [&] { return !m.cal.silhoutte(bad).is_valid(); }},
            {"is_silhoutte_provided",
             [&] { return !m.cal.is_silhoutte_provided(bad) && !m.cal.is_silhoutte_editable(bad); }},
            {"load_silhoutte", [&] { return !m.cal.load_silhoutte(hv::Silhoutte(), bad, true); }},
            {"generate_visual_hull_silhoutte",
             [&] { return !m.cal.generate_visual_hull_silhoutte(bad, 0.5f).is_valid(); }},
        };
        // EXPECT is used so that one failing operation does not hide the results of the others.
        for (auto& op : ops)
            EXPECT_TRUE(op.second()) << op.first << " with index " << bad;
    }
    // Loading a silhouette under a bad index must not have grown the list to make room for it.
    EXPECT_EQ(m.sils.size(), 8u);
}

namespace
{

// Inserts an EXIF block with the given orientation after the JPEG start marker.
QByteArray withExifOrientation(const std::vector<unsigned char>& jpeg, int orientation)
{
    // The length 34 leaves out the two marker bytes: 2 for the length itself, 6 for the Exif tag,
    // 8 for the TIFF header, 2 for the entry count, 12 for the entry and 4 for the next-IFD
    // offset. "MM" selects big-endian order, so the orientation sits in the second byte of the
    // value. Adding an entry means changing length and count together.
    const unsigned char exif[] = {0xFF, 0xE1,
                                  0x00, 0x22,
                                  'E',  'x',
                                  'i',  'f',
                                  0,    0, // APP1, length 34
                                  'M',  'M',
                                  0x00, 0x2A,
                                  0x00, 0x00,
                                  0x00, 0x08, // TIFF header
                                  0x00, 0x01, // one entry
                                  0x01, 0x12,
                                  0x00, 0x03,
                                  0x00, 0x00,
                                  0x00, 0x01, // orientation, SHORT, 1
                                  0x00, static_cast<unsigned char>(orientation),
                                  0x00, 0x00, // value
                                  0x00, 0x00,
                                  0x00, 0x00}; // no next IFD
    // The first two bytes are the start marker, which has to stay in front of the inserted block.
    QByteArray out(reinterpret_cast<const char*>(jpeg.data()), 2);
    // The size is passed explicitly because the block contains zero bytes, at which a string
    // append would stop.
    out.append(reinterpret_cast<const char*>(exif), sizeof(exif));
    out.append(reinterpret_cast<const char*>(jpeg.data()) + 2, static_cast<int>(jpeg.size()) - 2);
    return out;
}

} // namespace

TEST(CalibrationInfoImages, SizesFromFileHeaders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Model m;
    RingScene ring(4, 10);
    // The loaded scene gives each camera a size before any file is read; that size is what a
    // camera without a readable image keeps.
    ASSERT_TRUE(ring.load(m.cal));
    // cv::Mat takes rows before columns, so this image is 64 wide and 48 high.
    const cv::Mat img(48, 64, CV_8UC3, cv::Scalar(40, 80, 120));
    const std::string png = dir.filePath("a.png").toStdString();
    ASSERT_TRUE(cv::imwrite(png, img));
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", img, jpeg));
    const std::string rotated = dir.filePath("rotated.jpg").toStdString();
    {
        const QByteArray bytes = withExifOrientation(jpeg, 6);
        // The stream lives in its own block, so the file is flushed and closed before the model
        // opens it.
        std::ofstream f(rotated, std::ios::binary);
        f.write(bytes.constData(), bytes.size());
    }
    const cv::Mat other(30, 20, CV_8UC1, cv::Scalar(7));
    const std::string undist = dir.filePath("u.png").toStdString();
    ASSERT_TRUE(cv::imwrite(undist, other));

    std::vector<std::string> photos = {png, rotated, png, dir.filePath("missing.jpg").toStdString()};
    // One entry fewer than there are cameras: camera 3 must then report an empty undistorted path.
    std::vector<std::string> undistorted = {"", "", undist};
    m.cal.setImagePaths(photos);
    m.cal.setUndistortedImagePaths(undistorted);
    // Must follow both path setters, because it reads the sizes from the files they name.
    m.cal.initializeImageDimensions();
    EXPECT_EQ(m.cal.get_image_path(1), rotated);
    EXPECT_EQ(m.cal.get_undistorted_image_path(2), undist);
    EXPECT_EQ(m.cal.get_undistorted_image_path(3), "");
    // Camera 1 keeps the stored 64 x 48 although orientation 6 means a quarter turn for display.
    // Camera 2 takes 20 x 30 from its undistorted image in preference to the photograph. The file
    // of camera 3 is missing, so its loaded 640 x 480 stays.
    const int expected[4][2] = {{64, 48}, {64, 48}, {20, 30}, {640, 480}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m.cal.get_image_width(c), expected[c][0]) << c;
        EXPECT_EQ(m.cal.get_image_height(c), expected[c][1]) << c;
    }
}
