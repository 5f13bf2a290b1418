#pragma once

#include "hvcamera_export.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <vector>

class Calibration_Info;

namespace hv
{

// Depth along one pixel ray of a reference camera from pixels of other
// cameras: for a pixel u of camera others[pos], the parameter t such that
// C_ref + t * dir is the point of the reference ray closest to the ray of u.
// One object per user; not shared between threads.
class HVCAMERA_EXPORT EpipolarDepthRelation
{
public:
    EpipolarDepthRelation() = default;

    void loadCalibration(const Calibration_Info* calibration);
    // Reference camera and the other cameras, addressed by position afterwards.
    void setCamIds(int ref, const std::vector<int>& others);
    // Direction of the reference ray (any non-zero length; t refers to it).
    void setPixelRay(const Eigen::Vector3d& dir);

    double depth(const cv::Point2f& u, int pos) const;
    double depth(const Eigen::Vector2d& u, int pos) const;
    // u is first moved orthogonally onto the epipolar line of the reference ray.
    double nonEpipolarPointDepth(const cv::Point2f& u, int pos) const;
    double nonEpipolarPointDepth(const Eigen::Vector2d& u, int pos) const;

private:
    // Camera of position pos, or -1.
    int cameraAt(int pos) const;

    const Calibration_Info* calibration_ = nullptr;
    int ref_ = -1;
    std::vector<int> others_;
    Eigen::Vector3d dir_ = Eigen::Vector3d::Zero();
};

} // namespace hv
