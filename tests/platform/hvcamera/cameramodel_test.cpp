/*
 * Checks lens distortion against a closed-form limit, OpenCV and its own inverse. Both tests use a
 * 640x480 camera at the origin with an identity rotation, so a point (x, y, 1) already holds
 * normalised image coordinates. One sweeps points outwards past the radius where distortion turns
 * back; the other takes distorted pixels back to their undistorted place.
 */
#include "hvcamera/cameramodel.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>

namespace
{

hv::CameraModel camera(const double D[5])
{
    const double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double t[3] = {0, 0, 0};
    hv::CameraModel cam;
    cam.set(K, D, R, t, 640, 480);
    return cam;
}

} // namespace

// Far off the axis the radial polynomial turns back; projections must keep
// moving outwards instead of folding back into the image.
TEST(CameraModel, DistortionDoesNotFoldBack)
{
    const double strong[5] = {-0.5, 0, 0, 0, 0};
    const hv::CameraModel cam = camera(strong);
    // The limit is a squared radius: r(1 - 0.5 r^2) has slope 1 - 1.5 r^2, which reaches zero at
    // r^2 = 2/3.
    EXPECT_NEAR(cam.distortionLimit(), 2.0 / 3.0, 1e-9);
    const double gentle[5] = {-0.12, 0.03, 0, 0, 0};
    // With s = r^2 the slope is 1 - 0.36 s + 0.15 s^2; its discriminant 0.1296 - 0.6 is negative,
    // so the curve never turns.
    EXPECT_TRUE(std::isinf(camera(gentle).distortionLimit()));

    double last = 0.0;
    for (double r = 0.0; r < 5.0; r += 0.01) {
        double u, v;
        // The squared radius is 1.09 r^2, so the sweep crosses the limit near r = 0.78.
        ASSERT_TRUE(cam.projectO(Eigen::Vector3d(r, 0.3 * r, 1.0), u, v));
        const double radius = std::hypot(u - 320, v - 240);
        EXPECT_GE(radius, last - 1e-9) << r;
        last = radius;
    }
    // Inside the limit the result is OpenCV's.
    cv::Mat K = (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 800, 240, 0, 0, 1);
    cv::Mat D = (cv::Mat_<double>(1, 5) << -0.5, 0, 0, 0, 0);
    std::vector<cv::Point3d> X{{0.3, -0.2, 1.0}, {0.5, 0.4, 1.0}};
    std::vector<cv::Point2d> img;
    cv::projectPoints(X, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, img);
    for (size_t i = 0; i < X.size(); ++i) {
        double u, v;
        cam.projectO(Eigen::Vector3d(X[i].x, X[i].y, X[i].z), u, v);
        EXPECT_NEAR(u, img[i].x, 1e-9);
        EXPECT_NEAR(v, img[i].y, 1e-9);
    }
}

TEST(CameraModel, UndistortionInvertsDistortion)
{
    const double D[5] = {-0.12, 0.03, 0.001, -0.002, 0.01};
    const hv::CameraModel cam = camera(D);
    for (double x = -0.4; x <= 0.4; x += 0.1)
        for (double y = -0.3; y <= 0.3; y += 0.1) {
            double uo, vo, uu, vu, uue, vue;
            cam.projectO(Eigen::Vector3d(x, y, 1.0), uo, vo);
            cam.projectU(Eigen::Vector3d(x, y, 1.0), uue, vue);
            cam.undistortPixel(uo, vo, uu, vu);
            EXPECT_NEAR(uu, uue, 1e-6);
            EXPECT_NEAR(vu, vue, 1e-6);
        }
}
