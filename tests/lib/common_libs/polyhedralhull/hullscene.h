#ifndef MORVEX_TEST_HULLSCENE_H
#define MORVEX_TEST_HULLSCENE_H

#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/spheresilhouettes.h"

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace morvex::test
{

// A calibrated scene with exact silhouettes for the hull tests: the camera
// model over its own silhouette records.
struct HullScene {
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal{sils, flags};
    std::vector<testkit::RingScene::Camera> cameras;
    double objectDistance = 4.0;
    double focal = 800.0;

    // Model length of `px` pixels at the object's distance.
    double pixels(double px) const { return px * objectDistance / focal; }
};

// A camera at C looking at the origin; `up` must not be parallel to the view.
inline testkit::RingScene::Camera cameraAt(const Eigen::Vector3d& c, double f, const Eigen::Vector3d& up)
{
    const double d[5] = {0, 0, 0, 0, 0};
    testkit::RingScene::Camera cam = testkit::RingScene::lookAt(c, Eigen::Vector3d::Zero(), f, 640, 480, d);
    const Eigen::Vector3d z = (-c).normalized();
    const Eigen::Vector3d y = (-up + up.dot(z) * z).normalized();
    cam.R.row(0) = y.cross(z).transpose();
    cam.R.row(1) = y.transpose();
    cam.R.row(2) = z.transpose();
    cam.t = -cam.R * c;
    return cam;
}

// Cameras on a ring around the z axis, at distances 3.8 to 4.2 from it;
// heights from `heights` taken cyclically (all 0: a level ring). The
// distances differ so that no four cone faces meet in one point: a perfectly
// symmetric ring makes every camera's lowest face pass through the same point
// below the object, where no hull vertex of three faces exists.
inline std::vector<testkit::RingScene::Camera> ringCameras(int n, const std::vector<double>& heights)
{
    std::vector<testkit::RingScene::Camera> out;
    for (int c = 0; c < n; ++c) {
        const double a = 2.0 * M_PI * c / n + 0.3;
        const double h = heights[size_t(c) % heights.size()];
        const double r = 4.0 + 0.2 * std::sin(1.7 * c + 0.4);
        out.push_back(cameraAt(Eigen::Vector3d(r * std::cos(a), r * std::sin(a), h), 800.0, Eigen::Vector3d(0, 0, 1)));
    }
    return out;
}

inline std::unique_ptr<HullScene> makeScene(const std::vector<testkit::RingScene::Camera>& cameras)
{
    auto s = std::make_unique<HullScene>();
    testkit::RingScene ring(int(cameras.size()), 8);
    ring.cameras = cameras;
    s->cameras = cameras;
    if (!ring.load(s->cal))
        return nullptr;
    s->objectDistance = cameras.front().C.norm();
    s->focal = cameras.front().K(0, 0);
    return s;
}

inline void addSphere(HullScene& s, double radius)
{
    testkit::SphereSilhouettes::build(s.cal, Eigen::Vector3d::Zero(), radius, 1.0f, s.sils, s.flags);
}

// The silhouette of a convex body given by its corners: the filled convex hull
// of their projections (a mask pixel's centre is at +0.5).
inline void addConvexBody(HullScene& s, const std::vector<Eigen::Vector3d>& corners)
{
    const int n = s.cal.get_cam_count();
    s.sils.assign(size_t(n), hv::Silhoutte());
    s.flags.assign(size_t(n), 1);
    for (int c = 0; c < n; ++c) {
        std::vector<cv::Point2f> pts;
        for (const Eigen::Vector3d& X : corners) {
            Eigen::Vector2d u;
            s.cal.projectPointU(X, c, u);
            pts.emplace_back(float(u.x() - 0.5), float(u.y() - 0.5));
        }
        std::vector<cv::Point2f> hull;
        cv::convexHull(pts, hull);
        std::vector<cv::Point> fixedPoint;
        for (const cv::Point2f& p : hull)
            fixedPoint.emplace_back(int(std::lround(p.x * 16)), int(std::lround(p.y * 16)));
        cv::Mat image = cv::Mat::zeros(s.cal.get_image_height(c), s.cal.get_image_width(c), CV_8UC1);
        cv::fillConvexPoly(image, fixedPoint, cv::Scalar(255), cv::LINE_8, 4);
        hv::Silhoutte sil;
        sil.set_scale(1.0f);
        sil.set_mask_from_grey_image(image, s.cal.get_image_path(c), 255, 0);
        s.sils[size_t(c)] = sil;
    }
}

inline std::vector<Eigen::Vector3d> cubeCorners(double half)
{
    std::vector<Eigen::Vector3d> out;
    for (int i = 0; i < 8; ++i)
        out.emplace_back((i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half);
    return out;
}

inline std::vector<int> allCameras(const HullScene& s)
{
    std::vector<int> v;
    for (int c = 0; c < s.cal.get_cam_count(); ++c)
        v.push_back(c);
    return v;
}

} // namespace morvex::test

#endif
