#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

class Calibration_Info;

namespace hv
{
class Silhoutte;
}

namespace morvex::testkit
{

// Photographs of a shaded, textured sphere in front of a textured
// surrounding, ray cast through every pixel of a calibrated camera (the
// undistorted frame, the frame of the project's aligned images), and the
// truth that goes with them. The sphere is warm (red and orange checks over
// Lambert shading), the surrounding cool (blue-green checks and stripes), so
// colour separates them as in a real object shot.
class TexturedSphere
{
public:
    TexturedSphere(const Eigen::Vector3d& centre, double radius) : centre(centre), radius(radius) {}

    // Full-resolution BGR photograph of camera c.
    cv::Mat render(const Calibration_Info& calibration, int c) const;
    // Truth mask (255 object, 0 background) at the given mask scale.
    cv::Mat truthMask(const Calibration_Info& calibration, int c, float scale) const;

    Eigen::Vector3d centre;
    double radius;
};

// The mask a silhouette record describes, cols x rows at its scale (255 on
// the object), and the intersection over union of two such masks.
cv::Mat silhouetteMask(const hv::Silhoutte& silhouette, int cols, int rows);
double intersectionOverUnion(const cv::Mat& a, const cv::Mat& b);

} // namespace morvex::testkit
