/*
 * Converts between world points, undistorted pixels and photograph pixels for one pinhole camera.
 * Setting the parameters derives the centre, the projection matrix, two inverses and the radial
 * limit once, and the conversions then only read them, so the parameters must be set before the
 * results mean anything. World points go through pose, depth division, distortion and intrinsics;
 * photograph pixels go back through the inverse intrinsics and an iterative undistortion. Both
 * directions of the lens model share the radial limit.
 */
#include "cameramodel.h"

#include <Eigen/LU>

#include <limits>

namespace hv
{

namespace
{

// Smallest s = r^2 > 0 where d/dr [r (1 + k1 r^2 + k2 r^4 + k3 r^6)] reaches 0,
// that is 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3 = 0; infinity when there is none.
double radialLimit(double k1, double k2, double k3)
{
    auto h = [&](double s) { return 1.0 + s * (3.0 * k1 + s * (5.0 * k2 + s * 7.0 * k3)); };
    double lo = 0.0;
    double s = 1e-6;
    // Scan geometrically up to r = 1e4 (far beyond any lens' field of view).
    while (s < 1e8) {
        // h(0) = 1, so lo stays on the positive side and hi on the other, and bisection closes in
        // on the first sign change found. With k1 = -0.2 and k2 = k3 = 0, h(s) = 1 - 0.6 s, giving
        // s = 1.667, or r of about 1.29.
        if (h(s) <= 0.0) {
            double hi = s;
            for (int it = 0; it < 200; ++it) {
                const double mid = 0.5 * (lo + hi);
                if (h(mid) > 0.0)
                    lo = mid;
                else
                    hi = mid;
            }
            return lo;
        }
        lo = s;
        s *= 1.05;
    }
    return std::numeric_limits<double>::infinity();
}

} // namespace

CameraModel::CameraModel()
    : K_(Eigen::Matrix3d::Identity()), R_(Eigen::Matrix3d::Identity()), t_(Eigen::Vector3d::Zero()), D_{0, 0, 0, 0, 0},
      width_(0), height_(0), editable_(false), C_(Eigen::Vector3d::Zero()), KRinv_(Eigen::Matrix3d::Identity()),
      Kinv_(Eigen::Matrix3d::Identity()), r2Limit_(std::numeric_limits<double>::infinity())
{
    P_.setZero();
    P_.leftCols<3>() = Eigen::Matrix3d::Identity();
}

void CameraModel::set(const double K[9], const double D[5], const double R[9], const double t[3], int width, int height)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            K_(r, c) = K[3 * r + c];
            R_(r, c) = R[3 * r + c];
        }
    t_ = Eigen::Vector3d(t[0], t[1], t[2]);
    for (int i = 0; i < 5; ++i)
        D_[i] = D[i];
    width_ = width;
    height_ = height;

    // The transpose stands in for the inverse, so R must be orthonormal.
    C_ = -R_.transpose() * t_;
    P_.leftCols<3>() = K_ * R_;
    P_.col(3) = K_ * t_;
    const Eigen::Matrix3d KR = K_ * R_;
    bool invertible = false;
    double det = 0.0;
    KR.computeInverseAndDetWithCheck(KRinv_, det, invertible);
    // A zero inverse makes ray() return the zero vector instead of a meaningless direction.
    if (!invertible)
        KRinv_.setZero();
    K_.computeInverseAndDetWithCheck(Kinv_, det, invertible);
    if (!invertible)
        Kinv_.setZero();
    r2Limit_ = radialLimit(D_[0], D_[1], D_[4]);
}

void CameraModel::distortNormalised(double x, double y, double& xd, double& yd) const
{
    const double r2 = x * x + y * y;
    // Beyond the limit the radial factor is frozen, so the radial term keeps growing with r
    // instead of folding far points back into the image. The tangential terms still use the full
    // r2.
    const double rr = r2 < r2Limit_ ? r2 : r2Limit_;
    const double radial = 1.0 + rr * (D_[0] + rr * (D_[1] + rr * D_[4]));
    const double xy = x * y;
    xd = x * radial + 2.0 * D_[2] * xy + D_[3] * (r2 + 2.0 * x * x);
    yd = y * radial + D_[2] * (r2 + 2.0 * y * y) + 2.0 * D_[3] * xy;
}

void CameraModel::undistortNormalised(double xd, double yd, double& x, double& y) const
{
    // The iteration of cv::undistortPoints, run to convergence.
    x = xd;
    y = yd;
    for (int it = 0; it < 20; ++it) {
        const double r2 = x * x + y * y;
        // The clamp must match distortNormalised, or the two would stop being inverses outside the
        // limit.
        const double rr = r2 < r2Limit_ ? r2 : r2Limit_;
        const double radial = 1.0 + rr * (D_[0] + rr * (D_[1] + rr * D_[4]));
        if (!(std::fabs(radial) > 1e-300))
            break;
        const double dx = 2.0 * D_[2] * x * y + D_[3] * (r2 + 2.0 * x * x);
        const double dy = D_[2] * (r2 + 2.0 * y * y) + 2.0 * D_[3] * x * y;
        const double nx = (xd - dx) / radial;
        const double ny = (yd - dy) / radial;
        // Leaving before the assignment keeps the last finite estimate as the result.
        if (!std::isfinite(nx) || !std::isfinite(ny))
            break;
        const double change = std::fabs(nx - x) + std::fabs(ny - y);
        x = nx;
        y = ny;
        if (change < 1e-12)
            break;
    }
}

bool CameraModel::projectO(const Eigen::Vector3d& X, double& u, double& v) const
{
    const Eigen::Vector3d xc = R_ * X + t_;
    const double iz = 1.0 / guardedDepth(xc.z());
    double xn = xc.x() * iz;
    double yn = xc.y() * iz;
    const bool front = xc.z() > 0.0;
    if (front) {
        double xd, yd;
        distortNormalised(xn, yn, xd, yd);
        xn = xd;
        yn = yd;
    }
    // The third row of K is not used, so it is taken to be (0, 0, 1).
    u = K_(0, 0) * xn + K_(0, 1) * yn + K_(0, 2);
    v = K_(1, 0) * xn + K_(1, 1) * yn + K_(1, 2);
    return front;
}

void CameraModel::undistortPixel(double uo, double vo, double& uu, double& vu) const
{
    const Eigen::Vector3d n = Kinv_ * Eigen::Vector3d(uo, vo, 1.0);
    const double w = guardedDepth(n.z());
    double x, y;
    undistortNormalised(n.x() / w, n.y() / w, x, y);
    uu = K_(0, 0) * x + K_(0, 1) * y + K_(0, 2);
    vu = K_(1, 0) * x + K_(1, 1) * y + K_(1, 2);
}

Eigen::Vector3d CameraModel::ray(double u, double v) const
{
    // Points on the ray are C + s * d, so inverting K * R alone gives the world direction and t
    // plays no part.
    const Eigen::Vector3d d = KRinv_ * Eigen::Vector3d(u, v, 1.0);
    const double n = d.norm();
    // The negated comparison also catches NaN, which n <= 0.0 would let through.
    if (!(n > 0.0) || !std::isfinite(n))
        return Eigen::Vector3d::Zero();
    return d / n;
}

} // namespace hv
