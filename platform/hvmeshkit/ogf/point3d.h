/*
 * Provides the double-precision triple used both for positions and, through the alias Vector3d,
 * for directions and normals. Operators work component by component, and length and normalisation
 * are built on dot(). The free functions at the end forward to the members, so both notations give
 * the same result.
 */
#ifndef OGF_POINT3D_H
#define OGF_POINT3D_H

#include <cmath>

namespace OGF
{

// A point or vector of model space, in model units, double precision.
struct Point3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Point3d() = default;
    Point3d(double px, double py, double pz) : x(px), y(py), z(pz) {}

    Point3d operator+(const Point3d& o) const { return Point3d(x + o.x, y + o.y, z + o.z); }
    Point3d operator-(const Point3d& o) const { return Point3d(x - o.x, y - o.y, z - o.z); }
    Point3d operator-() const { return Point3d(-x, -y, -z); }
    Point3d operator*(double s) const { return Point3d(x * s, y * s, z * s); }
    Point3d operator/(double s) const { return Point3d(x / s, y / s, z / s); }
    Point3d& operator+=(const Point3d& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Point3d& operator-=(const Point3d& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Point3d& operator*=(double s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // Exact comparison without tolerance: 0.0 equals -0.0, and a point with a NaN coordinate
    // differs even from itself.
    bool operator==(const Point3d& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Point3d& o) const { return !(*this == o); }

    double dot(const Point3d& o) const { return x * o.x + y * o.y + z * o.z; }
    // Right-handed: (1, 0, 0) x (0, 1, 0) gives (0, 0, 1), and swapping the operands flips the
    // sign.
    Point3d cross(const Point3d& o) const { return Point3d(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
    // Avoids the square root, which is enough for comparing lengths.
    double length2() const { return dot(*this); }
    double length() const { return std::sqrt(length2()); }
    // Unit length in place; a zero vector stays zero.
    void normalize()
    {
        const double l = length();
        // Also false for a NaN length, which leaves the vector unchanged. For (3, 0, 4) the length
        // is 5 and the result (0.6, 0, 0.8).
        if (l > 0.0)
            *this *= 1.0 / l;
    }
    Point3d normalized() const
    {
        Point3d p(*this);
        p.normalize();
        return p;
    }
};

inline Point3d operator*(double s, const Point3d& p)
{
    return p * s;
}
inline double dot(const Point3d& a, const Point3d& b)
{
    return a.dot(b);
}
inline Point3d cross(const Point3d& a, const Point3d& b)
{
    return a.cross(b);
}
inline double length(const Point3d& p)
{
    return p.length();
}

using Vector3d = Point3d;

} // namespace OGF

#endif
