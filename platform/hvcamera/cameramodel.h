#pragma once

#include "hvcamera_export.h"

#include <Eigen/Core>

#include <cmath>
#include <string>

namespace hv
{

// One calibrated camera: x_c = R*X + t (x right, y down, z forward), pixel
// u = K*(x_c/z_c, y_c/z_c, 1) in the undistorted frame U; the photograph's
// frame O applies OpenCV's (k1, k2, p1, p2, k3) model to (x_c/z_c, y_c/z_c).
class HVCAMERA_EXPORT CameraModel
{
public:
    // Smallest |z| a projection divides by.
    static constexpr double kMinDepth = 1e-12;

    CameraModel();

    // Sets the parameters (row-major arrays) and recomputes the derived data.
    void set(const double K[9], const double D[5], const double R[9], const double t[3], int width, int height);

    const Eigen::Matrix3d& K() const { return K_; }
    const Eigen::Matrix3d& R() const { return R_; }
    const Eigen::Vector3d& t() const { return t_; }
    const Eigen::Vector3d& centre() const { return C_; }
    const double* distortion() const { return D_; }
    // P = K [R | t].
    const Eigen::Matrix<double, 3, 4>& P() const { return P_; }
    // Largest r^2 up to which the radial model increases (infinity when it always does).
    double distortionLimit() const { return r2Limit_; }

    int width() const { return width_; }
    int height() const { return height_; }
    void setSize(int width, int height)
    {
        width_ = width;
        height_ = height;
    }

    const std::string& imagePath() const { return imagePath_; }
    const std::string& undistortedPath() const { return undistortedPath_; }
    void setImagePath(const std::string& p) { imagePath_ = p; }
    void setUndistortedPath(const std::string& p) { undistortedPath_ = p; }
    bool editable() const { return editable_; }
    void setEditable(bool e) { editable_ = e; }

    // Camera coordinates of X.
    Eigen::Vector3d toCamera(const Eigen::Vector3d& X) const { return R_ * X + t_; }

    // The divisor for a camera depth z: z itself, or +-kMinDepth near the plane.
    static double guardedDepth(double z)
    {
        if (std::fabs(z) >= kMinDepth)
            return z;
        return z < 0.0 ? -kMinDepth : kMinDepth;
    }

    // Projection into U; true when X is in front of the camera.
    bool projectU(const Eigen::Vector3d& X, double& u, double& v) const
    {
        const double xc = R_(0, 0) * X.x() + R_(0, 1) * X.y() + R_(0, 2) * X.z() + t_.x();
        const double yc = R_(1, 0) * X.x() + R_(1, 1) * X.y() + R_(1, 2) * X.z() + t_.y();
        const double zc = R_(2, 0) * X.x() + R_(2, 1) * X.y() + R_(2, 2) * X.z() + t_.z();
        const double iz = 1.0 / guardedDepth(zc);
        const double xn = xc * iz;
        const double yn = yc * iz;
        u = K_(0, 0) * xn + K_(0, 1) * yn + K_(0, 2);
        v = K_(1, 0) * xn + K_(1, 1) * yn + K_(1, 2);
        return zc > 0.0;
    }

    // Projection into O; behind the camera distortion is skipped.
    bool projectO(const Eigen::Vector3d& X, double& u, double& v) const;

    // Distortion of normalised coordinates (with the fold-back guard).
    void distortNormalised(double x, double y, double& xd, double& yd) const;
    // Inverse of distortNormalised by fixed-point iteration.
    void undistortNormalised(double xd, double yd, double& x, double& y) const;

    // O pixel -> U pixel.
    void undistortPixel(double uo, double vo, double& uu, double& vu) const;

    // Unit direction of the viewing ray through the U pixel (u, v).
    Eigen::Vector3d ray(double u, double v) const;

private:
    Eigen::Matrix3d K_;
    Eigen::Matrix3d R_;
    Eigen::Vector3d t_;
    double D_[5];
    int width_;
    int height_;
    std::string imagePath_;
    std::string undistortedPath_;
    bool editable_;

    // Derived.
    Eigen::Vector3d C_;
    Eigen::Matrix<double, 3, 4> P_;
    Eigen::Matrix3d KRinv_;
    Eigen::Matrix3d Kinv_;
    double r2Limit_;
};

} // namespace hv
