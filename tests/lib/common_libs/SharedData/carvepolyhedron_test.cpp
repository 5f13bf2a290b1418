#include "common_libs/SharedData/carvepolyhedron.h"

#include <gtest/gtest.h>

#include <cmath>

// Every projection followed by its lifting gives back a point of the plane;
// each lifting solves for the axis its projection dropped.
TEST(CarvePolyhedronTest, LiftingInvertsProjection)
{
    const double planes[3][4] = {{2, 0.5, -1, 3}, {0, 1, 0, -2}, {0.3, -4, 1.5, 0.7}};
    const double uv[2] = {1.25, -0.5};
    for (const auto& plane : planes)
        for (int i = 0; i < 6; ++i) {
            const int dropped = i % 3; // 0 x, 1 y, 2 z
            if (plane[dropped] == 0.0)
                continue;
            double x[3], back[2];
            hv::planeProjectionTable[i + 6](uv, plane, x);
            EXPECT_NEAR(plane[0] * x[0] + plane[1] * x[1] + plane[2] * x[2] + plane[3], 0.0, 1e-12) << i;
            hv::planeProjectionTable[i](x, nullptr, back);
            EXPECT_DOUBLE_EQ(back[0], uv[0]) << i;
            EXPECT_DOUBLE_EQ(back[1], uv[1]) << i;
        }
    // Entry 1 keeps (x, z); entry 7 restores y on y = 2.
    const double p[3] = {3, 2, -5}, plane[4] = {0, 1, 0, -2};
    double u[2], q[3];
    hv::planeProjectionTable[1](p, nullptr, u);
    EXPECT_EQ(u[0], 3.0);
    EXPECT_EQ(u[1], -5.0);
    hv::planeProjectionTable[7](u, plane, q);
    EXPECT_EQ(q[0], 3.0);
    EXPECT_EQ(q[1], 2.0);
    EXPECT_EQ(q[2], -5.0);
}

TEST(CarvePolyhedronTest, EmptyAndSaysSoWhenDestroyed)
{
    testing::internal::CaptureStdout();
    {
        hv::CarvePolyhedron c;
        EXPECT_EQ(c.data(), nullptr);
        EXPECT_EQ(c.second(), 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " data deleted \n");
}
