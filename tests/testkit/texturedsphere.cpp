/*
 * Ray casts a sphere and its surrounding through a calibrated camera and scores silhouettes
 * against the known outline. render() and truthMask() take the camera centre and a ray per pixel
 * from the calibration and tell object from background by the same hitDistance(), so photograph
 * and mask share one outline. silhouetteMask() samples a silhouette at the same pixel centres as
 * truthMask(), ready for intersectionOverUnion().
 */
#include "texturedsphere.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <algorithm>
#include <cmath>

namespace morvex::testkit
{

namespace
{

// Distance along the unit ray d from C to the sphere, or -1 when it misses.
double hitDistance(const Eigen::Vector3d& C, const Eigen::Vector3d& d, const Eigen::Vector3d& centre, double radius)
{
    // With d of unit length, s is the distance to the ray's point nearest the centre and m2 that
    // point's squared distance from it. For radius 1 and a centre 4 straight ahead, s is 4, m2 is
    // 0 and the hit lies at 3.
    const double s = (centre - C).dot(d);
    const double m2 = (C + s * d - centre).squaredNorm();
    if (s <= 0.0 || m2 >= radius * radius)
        return -1.0;
    // The nearer crossing. It is negative when C lies inside the sphere, which the callers' test
    // for a positive distance treats as a miss.
    return s - std::sqrt(radius * radius - m2);
}

cv::Vec3b shade(const cv::Vec3b& colour, double f)
{
    return cv::Vec3b(cv::saturate_cast<unsigned char>(colour[0] * f), cv::saturate_cast<unsigned char>(colour[1] * f),
                     cv::saturate_cast<unsigned char>(colour[2] * f));
}

} // namespace

cv::Mat TexturedSphere::render(const Calibration_Info& calibration, int c) const
{
    const int W = calibration.get_image_width(c);
    const int H = calibration.get_image_height(c);
    cv::Mat image(H, W, CV_8UC3);
    Eigen::Vector3d C;
    calibration.get_camera_center(c, C);
    const Eigen::Vector3d light = Eigen::Vector3d(0.4, -0.3, 0.85).normalized();
    const double pi = 3.14159265358979323846;
    for (int row = 0; row < H; ++row) {
        cv::Vec3b* out = image.ptr<cv::Vec3b>(row);
        for (int col = 0; col < W; ++col) {
            const Eigen::Vector3d d = calibration.getRay(c, Eigen::Vector2d(col + 0.5, row + 0.5)).normalized();
            const double t = hitDistance(C, d, centre, radius);
            if (t > 0.0) {
                const Eigen::Vector3d n = (C + t * d - centre) / radius;
                // Twelve checks round, six from pole to pole. An azimuth of exactly pi gives 12,
                // even like 0, so the pattern closes at the seam.
                const int a = static_cast<int>(std::floor((std::atan2(n.y(), n.x()) + pi) / (2 * pi) * 12));
                // Rounding can push n.z just past 1, where asin would give NaN.
                const int b = static_cast<int>(std::floor((std::asin(std::clamp(n.z(), -1.0, 1.0)) + pi / 2) / pi * 6));
                const cv::Vec3b base = (a + b) % 2 ? cv::Vec3b(40, 110, 235) : cv::Vec3b(45, 45, 190);
                out[col] = shade(base, 0.45 + 0.55 * std::max(0.0, n.dot(light)));
            } else {
                // The surrounding depends on the ray's direction alone, as if infinitely far away.
                const double az = std::atan2(d.y(), d.x());
                const double el = std::asin(std::clamp(d.z(), -1.0, 1.0));
                const int a = static_cast<int>(std::floor((az + pi) * 40));
                const int b = static_cast<int>(std::floor((el + pi / 2) * 40));
                const cv::Vec3b base = (a + b) % 2 ? cv::Vec3b(170, 140, 70) : cv::Vec3b(120, 150, 95);
                out[col] = shade(base, 0.8 + 0.2 * std::sin((az * 300.0)));
            }
        }
    }
    return image;
}

cv::Mat TexturedSphere::truthMask(const Calibration_Info& calibration, int c, float scale) const
{
    const int W = static_cast<int>(calibration.get_image_width(c) * scale);
    const int H = static_cast<int>(calibration.get_image_height(c) * scale);
    cv::Mat mask(H, W, CV_8U, cv::Scalar(0));
    Eigen::Vector3d C;
    calibration.get_camera_center(c, C);
    for (int row = 0; row < H; ++row)
        for (int col = 0; col < W; ++col) {
            // At scale 0.5 mask pixel 0 samples full-resolution 1.0, the middle of the two pixels
            // it covers.
            const Eigen::Vector2d u((col + 0.5) / scale, (row + 0.5) / scale);
            if (hitDistance(C, calibration.getRay(c, u).normalized(), centre, radius) > 0.0)
                mask.at<unsigned char>(row, col) = 255;
        }
    return mask;
}

cv::Mat silhouetteMask(const hv::Silhoutte& silhouette, int cols, int rows)
{
    cv::Mat mask(rows, cols, CV_8U, cv::Scalar(0));
    const float s = silhouette.get_scale();
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            if (silhouette.is_inside(cv::Point2f((col + 0.5f) / s, (row + 0.5f) / s)))
                mask.at<unsigned char>(row, col) = 255;
    return mask;
}

double intersectionOverUnion(const cv::Mat& a, const cv::Mat& b)
{
    const int both = cv::countNonZero(a & b);
    const int either = cv::countNonZero(a | b);
    // Two empty masks agree fully and score 1, which also avoids dividing by zero.
    return either ? static_cast<double>(both) / either : 1.0;
}

} // namespace morvex::testkit
