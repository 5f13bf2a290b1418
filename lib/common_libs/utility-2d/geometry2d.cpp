/*
 * Intersects 2D lines by solving one small linear system, and computes triangle areas. The float
 * and double entry points both form difference vectors and pass them to the same solver, so they
 * share its parameter convention; the ray version solves its own equation in double.
 */
#include "geometry2d.h"

#include <opencv2/core/types.hpp>

#include <algorithm>
#include <cmath>

namespace
{

// Line parameters from the differences u = A - B, v = F - G, w = G - B.
void lineParameters(float ux, float uy, float vx, float vy, float wx, float wy, float& t, float& s)
{
    // Cramer's rule on t*u - s*v = w. For A (2,0), B (0,0), F (1,1), G (1,-3): det = -8, t = 4/8 =
    // 0.5, s = -6/-8 = 0.75, which meet at (1,0).
    const float det = uy * vx - ux * vy;
    t = (vy * wx - wy * vx) / -det;
    s = (ux * wy - uy * wx) / det;
}

void lineParameters(const double* a, const double* b, const double* f, const double* g, float& t, float& s)
{
    // Subtracting before narrowing to float keeps small differences between points with large
    // coordinates.
    const double ux = a[0] - b[0], uy = a[1] - b[1];
    const double vx = f[0] - g[0], vy = f[1] - g[1];
    const double wx = g[0] - b[0], wy = g[1] - b[1];
    lineParameters(static_cast<float>(ux), static_cast<float>(uy), static_cast<float>(vx), static_cast<float>(vy),
                   static_cast<float>(wx), static_cast<float>(wy), t, s);
}

} // namespace

float intersectLines2D(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& f, const cv::Point2f& g,
                       float* out)
{
    const cv::Point2f u = a - b, v = f - g, w = g - b;
    float t = 0.f, s = 0.f;
    lineParameters(u.x, u.y, v.x, v.y, w.x, w.y, t, s);
    out[0] = t;
    out[1] = s;
    return t;
}

float intersectLineSegment(const double* a, const double* b, const double* f, const double* g, double* point)
{
    float t = 0.f, s = 0.f;
    intersectLineSegmentParams(a, b, f, g, point, t, s);
    return s;
}

void intersectLineSegmentParams(const double* a, const double* b, const double* f, const double* g, double* point,
                                float& t, float& s)
{
    lineParameters(a, b, f, g, t, s);
    const double sd = s;
    point[0] = sd * f[0] + (1.0 - sd) * g[0];
    point[1] = sd * f[1] + (1.0 - sd) * g[1];
}

double rayLineIntersection(const double* o, const double* r, const double* f, const double* e)
{
    // Crossing both sides with E removes sigma. Tau counts lengths of R, which need not be a unit
    // vector, and is negative when the line lies behind O.
    return ((f[1] - o[1]) * e[0] + (o[0] - f[0]) * e[1]) / (e[0] * r[1] - e[1] * r[0]);
}

double triangleArea(const cv::Point2f& p0, const cv::Point2f& p1, const cv::Point2f& p2)
{
    const float e = static_cast<float>(cv::norm(p0 - p1));
    const float h = static_cast<float>(cv::norm(p1 - p2));
    const float l = static_cast<float>(cv::norm(p2 - p0));
    // Half the perimeter: sides 3, 4 and 5 give s = 6, product 36 and area 6.
    const double s = (static_cast<double>(l) + h + e) / 2.0;
    // For a flat triangle rounding can make the product slightly negative.
    const double product = (s - h) * s * (s - l) * (s - e);
    return std::sqrt(std::max(0.0, product));
}
