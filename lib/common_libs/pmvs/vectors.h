#pragma once

#include <Eigen/Core>

#include <array>
#include <cmath>

namespace PMVS3
{

// Small value types of the dense stereo engine. A 3D point is a float
// 4-vector with w = 1, a direction has w = 0; a 3x4 projection matrix is
// three rows of float 4-vectors. Pixel coordinates at pyramid level l are
// those of level 0 divided by 2^l.
using Vec3f = Eigen::Vector3f;
using Vec4f = Eigen::Vector4f;
using Mat3d = Eigen::Matrix3d;
using Mat4d = Eigen::Matrix4d;
using ProjectionRows = std::array<Vec4f, 3>;

// Dot product over all four components.
inline float dot4(const Vec4f& a, const Vec4f& b)
{
    return a.dot(b);
}

// Length over all four components.
inline float norm4(const Vec4f& a)
{
    return a.norm();
}

// Cross product of the first three components; w of the result is 0.
inline Vec4f cross3(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f);
}

// Unit vector along v; v comes back unchanged when its squared length is
// exactly 0 or exactly 1, so zero vectors stay zero and unit vectors keep
// their bits.
template <class Vector> Vector unit(const Vector& v)
{
    const auto s = v.squaredNorm();
    if (s == 0 || s == 1)
        return v;
    return v / std::sqrt(s);
}

} // namespace PMVS3
