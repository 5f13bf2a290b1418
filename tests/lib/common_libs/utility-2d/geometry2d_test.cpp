// Line intersections, the ray parameter and the triangle area.
#include "common_libs/utility-2d/geometry2d.h"

#include <opencv2/core/types.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <random>

TEST(Geometry2D, IntersectLinesGivesBothParameters)
{
    float out[2] = {0.f, 0.f};
    const float t = intersectLines2D({0, 0}, {2, 0}, {1, 1}, {1, -1}, out);
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST(Geometry2D, IntersectionsMeetOnBothLinesForRandomLines)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-50.0, 50.0);
    int checked = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const double a[2] = {coord(rng), coord(rng)}, b[2] = {coord(rng), coord(rng)};
        const double f[2] = {coord(rng), coord(rng)}, g[2] = {coord(rng), coord(rng)};
        // Skip nearly parallel pairs, whose parameters are ill-conditioned.
        const double ux = a[0] - b[0], uy = a[1] - b[1], vx = f[0] - g[0], vy = f[1] - g[1];
        if (std::fabs(ux * vy - uy * vx) < 0.2 * std::hypot(ux, uy) * std::hypot(vx, vy))
            continue;
        ++checked;
        double point[2] = {0, 0};
        float t = 0.f, s = 0.f;
        intersectLineSegmentParams(a, b, f, g, point, t, s);
        const double onAB[2] = {t * a[0] + (1 - t) * b[0], t * a[1] + (1 - t) * b[1]};
        EXPECT_NEAR(point[0], onAB[0], 1e-2);
        EXPECT_NEAR(point[1], onAB[1], 1e-2);

        double point2[2] = {0, 0};
        EXPECT_EQ(intersectLineSegment(a, b, f, g, point2), s);
        EXPECT_EQ(point2[0], point[0]);
        EXPECT_EQ(point2[1], point[1]);

        float out[2];
        const float t2 =
            intersectLines2D(cv::Point2f(float(a[0]), float(a[1])), cv::Point2f(float(b[0]), float(b[1])),
                             cv::Point2f(float(f[0]), float(f[1])), cv::Point2f(float(g[0]), float(g[1])), out);
        EXPECT_NEAR(t2, t, 1e-3);
        EXPECT_NEAR(out[1], s, 1e-3);

        // The ray from B along B->A meets the line FG at parameter t relative
        // to |A - B|.
        const double dir[2] = {a[0] - b[0], a[1] - b[1]};
        const double e[2] = {f[0] - g[0], f[1] - g[1]};
        EXPECT_NEAR(rayLineIntersection(b, dir, g, e), t, 1e-3);
    }
    EXPECT_GT(checked, 50);
}

TEST(Geometry2D, RayLineIntersection)
{
    const double o[2] = {0, 0}, r[2] = {1, 0}, f[2] = {3, -1}, e[2] = {0, 1};
    EXPECT_DOUBLE_EQ(rayLineIntersection(o, r, f, e), 3.0);
    // Behind the origin gives a negative parameter; a parallel line no
    // finite one.
    const double back[2] = {-2, 5};
    EXPECT_DOUBLE_EQ(rayLineIntersection(o, r, back, e), -2.0);
    const double along[2] = {1, 0};
    EXPECT_FALSE(std::isfinite(rayLineIntersection(o, r, f, along)));
}

TEST(Geometry2D, TriangleArea)
{
    EXPECT_DOUBLE_EQ(triangleArea({0, 0}, {4, 0}, {0, 3}), 6.0);
    EXPECT_NEAR(triangleArea({10, 10}, {20, 10}, {15, 30}), 100.0, 1e-3);
    // Flat triangles: never a NaN from rounding, and only the float
    // rounding error of the side lengths (relative to the longest side).
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-100.f, 100.f), param(-3.f, 3.f);
    for (int i = 0; i < 500; ++i) {
        const cv::Point2f p(coord(rng), coord(rng)), d(coord(rng), coord(rng));
        const float u = param(rng), v = param(rng);
        const double area = triangleArea(p, p + d * u, p + d * v);
        ASSERT_FALSE(std::isnan(area));
        EXPECT_GE(area, 0.0);
        const double longest = std::fabs(u - v) > std::max(std::fabs(u), std::fabs(v))
                                   ? std::fabs(u - v) * cv::norm(d)
                                   : std::max(std::fabs(u), std::fabs(v)) * cv::norm(d);
        EXPECT_LE(area, 5e-3 * longest * longest);
    }
}
