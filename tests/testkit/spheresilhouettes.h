#pragma once

#include <Eigen/Core>

#include <vector>

class Calibration_Info;

namespace hv
{
class Silhoutte;
}

namespace morvex::testkit
{

// Exact silhouettes of a sphere for every camera of a calibration, rendered
// at a given mask scale: a mask pixel is object when the viewing ray through
// its centre (in the undistorted frame) meets the sphere.
class SphereSilhouettes
{
public:
    // Fills sils and flags (resized to the camera count; flags set to 1).
    static void build(const Calibration_Info& calibration, const Eigen::Vector3d& centre, double radius, float scale,
                      std::vector<hv::Silhoutte>& sils, std::vector<unsigned char>& flags);

    // One camera's silhouette record.
    static hv::Silhoutte render(const Calibration_Info& calibration, int c, const Eigen::Vector3d& centre,
                                double radius, float scale);
};

} // namespace morvex::testkit
