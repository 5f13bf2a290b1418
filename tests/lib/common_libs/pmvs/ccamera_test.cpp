// The dense engine's camera: the three text formats, projection at every
// level, depth and pixel footprint, and its agreement with the camera layer.

#include "densefixtures.h"

#include "common_libs/pmvs/ccamera.h"
#include "common_libs/pmvs/denseerror.h"

#include "support/datasets.h"
#include "testkit/engineemulator.h"
#include "testkit/middleburyset.h"
#include "testkit/ringscene.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <Eigen/Geometry>

#include <cmath>
#include <sstream>

namespace
{

using Image::Ccamera;
using PMVS3::Vec3f;
using PMVS3::Vec4f;

// Gives each test its own temporary directory, so a camera goes through a real text file and the
// parser before anything is checked. GoogleTest builds a new fixture per test, so no file carries
// over from one test to the next.
class CameraFiles : public ::testing::Test
{
protected:
    // Writes the text to cam.txt and initialises a camera from that path with the given number of
    // levels. Valid levels then run from 0 to levels - 1. A second call in the same test
    // overwrites the file.
    Ccamera fromText(const std::string& text, int levels = 3)
    {
        Ccamera cam;
        cam.init(densetest::writeFile(dir, "cam.txt", text), levels);
        return cam;
    }
    // Deletes the directory and its files when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(CameraFiles, ContourIdentityProjectsAtEveryLevel)
{
    const Ccamera cam = fromText("CONTOUR\n1 0 0 0\n0 1 0 0\n0 0 1 0\n");
    EXPECT_TRUE(cam.center.isApprox(Vec4f(0, 0, 0, 1)));
    EXPECT_TRUE(cam.opticalAxis.isApprox(Vec4f(0, 0, 1, 0)));
    EXPECT_FLOAT_EQ(cam.pixelScale, 1.0f);
    // The identity rows give (2, 4, 2), and dividing by the third value gives (1, 2, 1). At level
    // 1 the image coordinates halve to (0.5, 1) while the last component stays 1.
    EXPECT_TRUE(cam.project(Vec4f(2, 4, 2, 1), 0).isApprox(Vec3f(1, 2, 1)));
    EXPECT_TRUE(cam.project(Vec4f(2, 4, 2, 1), 1).isApprox(Vec3f(0.5f, 1, 1)));
    EXPECT_FLOAT_EQ(cam.computeDepth(Vec4f(2, 4, 2, 1)), 2.0f);
    // Behind the camera at every level.
    for (int level = 0; level < 3; ++level)
        EXPECT_EQ(cam.project(Vec4f(1, 1, -1, 1), level), Vec3f(-65535, -65535, -1));
    // Footprint grows by 2 per level.
    const Vec4f p(0.3f, -0.2f, 5.0f, 1.0f);
    EXPECT_FLOAT_EQ(cam.pixelSize(p, 2), 4.0f * cam.pixelSize(p, 0));
    // The footprint follows the distance from the centre, not the depth: this point has depth 5
    // but expects about 5.013.
    EXPECT_NEAR(cam.pixelSize(p, 0), p.head<3>().norm(), 1e-5);
}

TEST_F(CameraFiles, LevelOutsideTheCountIsAnError)
{
    // Header and numbers share one line here, so any whitespace separates them as well as a line
    // break does. With two levels, 0 and 1 are valid and 2 is the first one past the end.
    const Ccamera cam = fromText("CONTOUR 1 0 0 0 0 1 0 0 0 0 1 0", 2);
    try {
        cam.pixelSize(Vec4f(0, 0, 1, 1), 2);
        FAIL() << "no error";
    } catch (const PMVS3::DenseError& e) {
        EXPECT_STREQ(e.what(), "Level is not within a range: 2 2");
    }
    EXPECT_THROW(cam.project(Vec4f(0, 0, 1, 1), -1), PMVS3::DenseError);
}

TEST_F(CameraFiles, Contour3FieldOfView90)
{
    const Ccamera cam = fromText("CONTOUR3 90 640 480 0 0 0\n0 0 0 0 0 0\n", 1);
    const PMVS3::ProjectionRows& p = cam.projections[0];
    // A 90 degree field across a width of 640 gives a focal length of 320 / tan(45°) = 320; the
    // height of 480 only sets the centre row, 240. For (0, 0, -2) the rows give (640, 480, 2),
    // which divides to (320, 240, 1). The negative y term makes image y grow downwards.
    EXPECT_TRUE(p[0].isApprox(Vec4f(320, 0, -320, 0), 1e-6f));
    EXPECT_TRUE(p[1].isApprox(Vec4f(0, -320, -240, 0), 1e-6f));
    EXPECT_TRUE(p[2].isApprox(Vec4f(0, 0, -1, 0), 1e-6f));
    // Looks down -z: a point at z = -2 is in front and lands at the centre.
    EXPECT_TRUE(cam.project(Vec4f(0, 0, -2, 1), 0).isApprox(Vec3f(320, 240, 1)));
}

TEST_F(CameraFiles, Contour2IsIntrinsicsTimesRzRyRx)
{
    const double fx = 700, fy = 710, skew = 1.5, cx = 300, cy = 200;
    const double ax = 10, ay = -20, az = 30;
    const Eigen::Vector3d t(0.1, -0.2, 3.0);
    std::ostringstream text;
    // The format takes twelve numbers: five intrinsics padded with a 0 to six, then three angles
    // in degrees and three translations.
    text << "CONTOUR2 " << fx << ' ' << fy << ' ' << skew << ' ' << cx << ' ' << cy << " 0 " << ax << ' ' << ay << ' '
         << az << ' ' << t.x() << ' ' << t.y() << ' ' << t.z();
    const Ccamera cam = fromText(text.str(), 1);

    const double d = M_PI / 180.0;
    // The product applies right to left: x by 10 degrees, then y by -20, then z by 30. The angles
    // are all different and non-zero, so a swapped order or sign changes the matrix.
    const Eigen::Matrix3d R =
        (Eigen::AngleAxisd(az * d, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(ay * d, Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(ax * d, Eigen::Vector3d::UnitX()))
            .toRotationMatrix();
    Eigen::Matrix3d K;
    K << fx, skew, cx, 0, fy, cy, 0, 0, 1;
    Eigen::Matrix<double, 3, 4> P;
    P.leftCols<3>() = K * R;
    // t is added after the rotation, as in K(RX + t), so it is not the camera centre.
    P.col(3) = K * t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(cam.projections[0][r][c], P(r, c), 1e-3) << r << "," << c;
    // The centre is -R^T t.
    const Eigen::Vector3d C = -R.transpose() * t;
    EXPECT_NEAR((cam.center.head<3>().cast<double>() - C).norm(), 0.0, 1e-5);
}

TEST_F(CameraFiles, AffineCameraUsesItsDirection)
{
    // Orthographic view along +z: row 2 has no xyz part.
    const Ccamera cam = fromText("CONTOUR 2 0 0 5 0 2 0 7 0 0 0 1", 2);
    EXPECT_TRUE(cam.isAffine());
    // For an affine camera the centre holds a direction, marked by a fourth component of exactly
    // 0, so this is compared without tolerance.
    EXPECT_EQ(cam.center[3], 0.0f);
    EXPECT_TRUE(cam.center.isApprox(Vec4f(0, 0, 1, 0)));
    // Depth is measured against that direction, so it falls as z grows and may be negative.
    // Projection still succeeds, because its divisor is row 2, which is 1 for this point: (2·1 +
    // 5, 2·2 + 7) = (7, 11).
    EXPECT_FLOAT_EQ(cam.computeDepth(Vec4f(1, 2, 3, 1)), -3.0f);
    EXPECT_TRUE(cam.project(Vec4f(1, 2, 3, 1), 0).isApprox(Vec3f(7, 11, 1)));
    EXPECT_FLOAT_EQ(cam.pixelSize(Vec4f(1, 2, 3, 1), 1), 1.0f); // 2 / mean row length 2
}

TEST_F(CameraFiles, BadFilesAreErrorsThatNameTheFile)
{
    // Each case breaks one rule, and the expected text is a fragment of the message. Numbers are
    // counted from 1, so eleven values report number 12 as missing. 1e39 fits a double but exceeds
    // the float maximum of about 3.4e38, and the padded file is refused for its size although its
    // numbers are valid.
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"unknown header", "CONTOUR4 1 0 0 0 0 1 0 0 0 0 1 0", "Unrecognizable txt format"},
        {"empty file", "", "Unrecognizable txt format"},
        {"over-long header", std::string(5000, 'C') + " 1 0 0 0 0 1 0 0 0 0 1 0", "Unrecognizable txt format"},
        {"missing numbers", "CONTOUR 1 0 0 0 0 1 0 0 0 0 1", "number 12"},
        {"garbled number", "CONTOUR 1 0 0 0 0 1 0 x 0 0 1 0", "number 8"},
        {"trailing garbage", "CONTOUR 1 0 0 0 0 1 0 0.5e 0 0 1 0", "number 8"},
        {"not finite", "CONTOUR 1 0 0 0 0 1 0 0 0 nan 1 0", "number 10"},
        {"infinite", "CONTOUR 1 0 0 0 0 1 0 0 0 0 inf 0", "number 11"},
        {"beyond float", "CONTOUR 1e39 0 0 0 0 1 0 0 0 0 1 0", "number 1"},
        {"over 64 KiB", "CONTOUR 1 0 0 0 0 1 0 0 0 0 1 0" + std::string(70000, ' '), "64 KiB"},
    };
    for (const auto& c : cases) {
        const std::string path = densetest::writeFile(dir, "bad.txt", c.text);
        Ccamera cam;
        try {
            cam.init(path, 1);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const PMVS3::DenseError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
        }
    }
    Ccamera cam;
    EXPECT_THROW(cam.init(dir.filePath("absent.txt").toStdString(), 1), PMVS3::DenseError);
    Image::CameraText text;
    PMVS3::ProjectionRows rows;
    // The projection step must also reject default-constructed parameters that were never read
    // from a file.
    EXPECT_THROW(Ccamera::setProjection(text.intrinsics, text.extrinsics, rows, 1), PMVS3::DenseError);
}

// Every camera of the calibration, built from computeProjectionMatrix, must
// agree with the camera layer: projection, centre, axis and depth sign.
void expectAgreesWithCameraLayer(const Calibration_Info& cal, const std::vector<Eigen::Vector3d>& points)
{
    // Without this, an empty calibration would pass with nothing compared. A failed ASSERT returns
    // from this helper only, not from the calling test.
    ASSERT_GT(cal.get_cam_count(), 0);
    for (int c = 0; c < cal.get_cam_count(); ++c) {
        std::array<double, 12> P;
        cal.computeProjectionMatrix(c, P.data());
        Ccamera cam;
        cam.init(P, 3);
        Eigen::Vector3d C;
        cal.get_camera_center(c, C);
        // The centre tolerance grows with distance from the origin because the camera stores
        // floats: a centre 5 units away may differ by 5e-5, one within 1 unit by 1e-5.
        const double scale = std::max(1.0, C.norm());
        EXPECT_LT((cam.center.head<3>().cast<double>() - C).norm(), 1e-5 * scale) << "camera " << c;
        EXPECT_FLOAT_EQ(cam.center[3], 1.0f);
        const Eigen::Vector3d axis = cal.computePrincipalRay(c);
        EXPECT_LT((cam.opticalAxis.head<3>().cast<double>() - axis).norm(), 1e-6) << "camera " << c;
        int inFront = 0;
        for (const Eigen::Vector3d& X : points) {
            cv::Point2d u;
            // Points the camera layer refuses to project are skipped; the count checked after the
            // loop ensures each camera compared at least one.
            if (!cal.project_point_without_distortion(cv::Point3d(X.x(), X.y(), X.z()), c, u, 0))
                continue;
            ++inFront;
            const Vec4f Xh(static_cast<float>(X.x()), static_cast<float>(X.y()), static_cast<float>(X.z()), 1.0f);
            EXPECT_GT(cam.computeDepth(Xh), 0.0f);
            for (int level = 0; level < 3; ++level) {
                const Vec3f x = cam.project(Xh, level);
                // Levels scale by 1, 0.5 and 0.25 with no half-pixel shift, so x = 320 becomes 80
                // at level 2.
                const double s = std::ldexp(1.0, -level);
                EXPECT_NEAR(x[0], u.x * s, 1e-3) << "camera " << c << " level " << level;
                EXPECT_NEAR(x[1], u.y * s, 1e-3) << "camera " << c << " level " << level;
            }
        }
        EXPECT_GT(inFront, 0) << "camera " << c;
    }
}

TEST(CameraAgainstCameraLayer, RingScene)
{
    const morvex::testkit::RingScene scene;
    densetest::Calibration c;
    ASSERT_TRUE(scene.load(c.cal));
    expectAgreesWithCameraLayer(c.cal, scene.points);
}

TEST(CameraAgainstCameraLayer, EngineHandOverWithDistortion)
{
    morvex::testkit::EngineEmulator engine;
    const morvex::testkit::RingScene ring(6, 0);
    for (int i = 0; i < 6; ++i) {
        morvex::testkit::EngineEmulator::Camera cam;
        // Engine cameras look along -z: flip the ring camera's y and z axes.
        Eigen::Matrix3d flip = Eigen::Matrix3d::Identity();
        // Negating both axes is a half turn about x, so Rb stays a proper rotation. It acts on the
        // camera side, so the centre is passed on unchanged.
        flip(1, 1) = -1;
        flip(2, 2) = -1;
        cam.Rb = flip * ring.cameras[i].R;
        cam.Cb = ring.cameras[i].C;
        // Each camera gets its own focal length, 800 to 850, so a mix-up between cameras shows in
        // the projections.
        cam.f = 800 + 10 * i;
        cam.k1 = -0.05;
        cam.k2 = 0.01;
        cam.width = 640;
        cam.height = 480;
        engine.cameras.push_back(cam);
        engine.names.push_back("engine" + std::to_string(i) + ".jpg");
    }
    std::vector<Eigen::Vector3d> points;
    for (int k = 0; k < 40; ++k) {
        const Eigen::Vector3d X(0.3 * std::sin(k), 0.3 * std::cos(1.7 * k), 0.2 * std::sin(0.3 * k));
        points.push_back(X);
        engine.addObservedPoint(X, {0, 1, 2, 3, 4, 5});
    }
    densetest::Calibration c;
    ASSERT_TRUE(engine.handOver(c.cal));
    ASSERT_EQ(c.cal.get_cam_count(), 6);
    expectAgreesWithCameraLayer(c.cal, points);
}

TEST(CameraAgainstCameraLayer, TempleGroundTruth)
{
    const std::string par = morvex::test::datasetFile("templeSparseRing", "templeSR_par.txt");
    ASSERT_FALSE(par.empty()) << "templeSparseRing/templeSR_par.txt is missing (MORVEX_DATASETS)";
    morvex::testkit::MiddleburySet set;
    ASSERT_TRUE(set.load(par.substr(0, par.rfind('/')))) << set.error();
    // The loop below indexes cameras 0 to 15, so the count must hold first.
    ASSERT_EQ(set.cameras.size(), 16u);
    densetest::Calibration c;
    ASSERT_TRUE(set.loadCameras(c.cal));
    // Points of the object's bounding box, corners and centre.
    const Eigen::Vector3d lo(-0.073568, 0.021728, -0.012445), hi(0.028855, 0.181892, 0.062736);
    std::vector<Eigen::Vector3d> box;
    // The three bits of k choose low or high per axis: k = 5 gives high x, low y, high z.
    for (int k = 0; k < 8; ++k)
        box.emplace_back(k & 1 ? hi.x() : lo.x(), k & 2 ? hi.y() : lo.y(), k & 4 ? hi.z() : lo.z());
    box.push_back(0.5 * (lo + hi));
    expectAgreesWithCameraLayer(c.cal, box);
    // P is the file's K [R | t], unchanged.
    for (int i = 0; i < 16; ++i) {
        const auto& cam = set.cameras[i];
        Eigen::Matrix<double, 3, 4> P;
        P.leftCols<3>() = cam.K * cam.R;
        P.col(3) = cam.K * cam.t;
        std::array<double, 12> mine;
        c.cal.computeProjectionMatrix(i, mine.data());
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 4; ++q)
                EXPECT_NEAR(mine[4 * r + q], P(r, q), 1e-9 * std::max(1.0, std::fabs(P(r, q))));
        // Matching photo paths show that index i means the same camera on both sides.
        EXPECT_EQ(c.cal.get_undistorted_image_path(i), cam.photo);
    }
}

} // namespace
