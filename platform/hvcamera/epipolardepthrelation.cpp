/*
 * Finds how far along a reference camera's pixel ray the scene point lies, given a matching pixel
 * in another camera. The calibration, camera ids and ray direction are set first and then used by
 * the depth queries, which check the ids through cameraAt(). nonEpipolarPointDepth() corrects the
 * pixel and passes it on to depth(). A result of 0.0 also stands for input that gives no usable
 * depth.
 */
#include "epipolardepthrelation.h"

#include "calibrationinfo.h"

#include <Eigen/Geometry>

#include <cmath>

namespace hv
{

void EpipolarDepthRelation::loadCalibration(const Calibration_Info* calibration)
{
    // Keeps the bare pointer, so the calibration must outlive the queries made here.
    calibration_ = calibration;
}

void EpipolarDepthRelation::setCamIds(int ref, const std::vector<int>& others)
{
    ref_ = ref;
    others_ = others;
}

void EpipolarDepthRelation::setPixelRay(const Eigen::Vector3d& dir)
{
    dir_ = dir;
}

int EpipolarDepthRelation::cameraAt(int pos) const
{
    if (!calibration_ || ref_ < 0 || ref_ >= calibration_->get_cam_count())
        return -1;
    if (pos < 0 || pos >= static_cast<int>(others_.size()))
        return -1;
    const int c = others_[static_cast<size_t>(pos)];
    if (c < 0 || c >= calibration_->get_cam_count())
        return -1;
    return c;
}

double EpipolarDepthRelation::depth(const Eigen::Vector2d& u, int pos) const
{
    const int c = cameraAt(pos);
    const double a = dir_.squaredNorm();
    if (c < 0 || !(a > 0.0) || !std::isfinite(a))
        return 0.0;
    Eigen::Vector3d Cr, Cn;
    calibration_->get_camera_center(ref_, Cr);
    calibration_->get_camera_center(c, Cn);
    const Eigen::Vector3d dn = calibration_->getRay(c, u);
    const Eigen::Vector3d w0 = Cr - Cn;
    const double b = dir_.dot(dn);
    const double cc = dn.squaredNorm();
    const double d = dir_.dot(w0);
    const double e = dn.dot(w0);
    // Setting both derivatives of |w0 + t * dir - s * dn|^2 to zero gives t = (b * e - cc * d) /
    // denom. With dir (0,0,1), dn (-1,0,2) and w0 (-1,0,0), denom is 1 and t is 2.
    const double denom = a * cc - b * b;
    double t;
    if (!(denom > 1e-18 * a * cc))
        t = -d / a; // near-parallel: the foot of that camera's centre
    else
        t = (b * e - cc * d) / denom;
    return std::isfinite(t) ? t : 0.0;
}

double EpipolarDepthRelation::depth(const cv::Point2f& u, int pos) const
{
    return depth(Eigen::Vector2d(u.x, u.y), pos);
}

double EpipolarDepthRelation::nonEpipolarPointDepth(const Eigen::Vector2d& u, int pos) const
{
    const int c = cameraAt(pos);
    if (c < 0)
        return 0.0;
    double Pm[12];
    calibration_->computeProjectionMatrix(c, Pm);
    const Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>> P(Pm);
    Eigen::Vector3d Cr;
    calibration_->get_camera_center(ref_, Cr);
    const Eigen::Vector3d e = P * Cr.homogeneous();
    const Eigen::Vector3d v = P.leftCols<3>() * dir_;
    const Eigen::Vector3d l = e.cross(v);
    const double n2 = l.x() * l.x() + l.y() * l.y();
    // The line is undefined when e and v are parallel, so u is used as it is. For l = (0,2,-10)
    // and u = (3,7), s is 1 and the foot is (3,5).
    if (!(n2 > 1e-300) || !std::isfinite(n2))
        return depth(u, pos);
    const double s = (l.x() * u.x() + l.y() * u.y() + l.z()) / n2;
    const Eigen::Vector2d foot(u.x() - s * l.x(), u.y() - s * l.y());
    if (!foot.allFinite())
        return depth(u, pos);
    return depth(foot, pos);
}

double EpipolarDepthRelation::nonEpipolarPointDepth(const cv::Point2f& u, int pos) const
{
    return nonEpipolarPointDepth(Eigen::Vector2d(u.x, u.y), pos);
}

} // namespace hv
