/*
 * Checks the voxel grid of the calibration object: its box, the voxel counts derived from a side
 * length, voxel centres and corners, and the point and ray tests against the box. The order of
 * calls matters: set_hull_limits defines the box and resets the counts, then generate_hull_sizes
 * fills them. The inside and ray tests need only the box. Each test starts with a fresh model, so
 * it also sees the state before a box or grid exists.
 */
#include "hvcamera/calibrationinfo.h"
#include "calibrationmodel.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using Model = hvcameratest::CalibrationModel;

} // namespace

// The 2 x 4 x 6 box of the 3D mask with side 0.04.
TEST(VoxelGrid, CountsCentresAndCorners)
{
    Model m;
    float lo[3] = {0, 0, 0}, hi[3] = {4, 6, 2};
    m.cal.set_hull_limits(lo, hi);
    EXPECT_TRUE(m.cal.is_hull_created());
    EXPECT_EQ(m.cal.get_hull_size(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(m.cal.get_voxel_side_length(), 0.f);
    // The counts are 4, 6 and 2 divided by 0.04. As a float, 0.04 is slightly too small, so in
    // double precision 4 / 0.04f is just above 100; strict rounding up would give 101 voxels.
    m.cal.generate_hull_sizes(0.04f);
    EXPECT_EQ(m.cal.get_hull_size(), (std::array<int, 3>{100, 150, 50}));
    EXPECT_EQ(m.cal.GetVoxelSideLengths(), (std::array<float, 3>{0.04f, 0.04f, 0.04f}));
    int n3[3];
    m.cal.get_hull_size(n3);
    EXPECT_EQ(n3[1], 150);

    // The centre of voxel i lies at 0.04 * (i + 0.5) from the lower limit: 0.02 for index 0 and
    // 3.98 for index 99.
    cv::Point3f c0, c1;
    m.cal.get_voxel_coordinates(0, 0, 0, c0);
    m.cal.get_voxel_coordinates(99, 149, 49, c1);
    EXPECT_NEAR(cv::norm(c0 - cv::Point3f(0.02f, 0.02f, 0.02f)), 0.0, 1e-6);
    EXPECT_NEAR(cv::norm(c1 - cv::Point3f(3.98f, 5.98f, 1.98f)), 0.0, 1e-5);
    // Indices beyond the counts are plain geometry.
    Eigen::Vector3d far;
    m.cal.get_voxel_coordinates(150, -1, 0, far);
    EXPECT_NEAR(far.x(), 6.02, 1e-6);
    EXPECT_NEAR(far.y(), -0.02, 1e-6);
    EXPECT_EQ(m.cal.get_voxel_coordinates(Voxel(0, 0, 0)), c0);

    std::vector<Eigen::Vector3d> corners;
    m.cal.get_voxel_corners(1, 2, 3, corners);
    ASSERT_EQ(corners.size(), 8u);
    for (int c = 0; c < 8; ++c) {
        // Bit 0 of the corner number selects the far side in x, bit 1 in y and bit 2 in z. Corner
        // 5 of voxel (1, 2, 3) is therefore (0.08, 0.08, 0.16). Code that connects corners by
        // number depends on this order.
        const Eigen::Vector3d expected(0.04 * (1 + (c & 1)), 0.04 * (2 + ((c >> 1) & 1)), 0.04 * (3 + ((c >> 2) & 1)));
        EXPECT_LT((corners[c] - expected).norm(), 1e-6) << c;
    }
    std::vector<cv::Point3f> cf;
    m.cal.get_voxel_corners(1, 2, 3, cf);
    ASSERT_EQ(cf.size(), 8u);

    float gl[3], gh[3];
    m.cal.get_hull_limits(gl, gh);
    EXPECT_EQ(gh[1], 6.f);
}

TEST(VoxelGrid, CountsRoundUpAndRefuseHugeGrids)
{
    Model m;
    float lo[3] = {0, 0, 0}, hi[3] = {1.0f, 0.05f, 1.05f};
    m.cal.set_hull_limits(lo, hi);
    m.cal.generate_hull_sizes(0.1f);
    // The quotients 10, 0.5 and 10.5 become 10, 1 and 11, so the grid covers the whole box and a
    // thin axis still gets one voxel.
    EXPECT_EQ(m.cal.get_hull_size(), (std::array<int, 3>{10, 1, 11}));
    m.cal.generate_hull_sizes(0.0001f); // 10000 per axis: refused, grid kept
    EXPECT_EQ(m.cal.get_hull_size(), (std::array<int, 3>{10, 1, 11}));
    m.cal.generate_hull_sizes(-1.f);
    EXPECT_EQ(m.cal.get_hull_size()[0], 10);
    m.cal.generate_hull_sizes(NAN);
    EXPECT_EQ(m.cal.get_hull_size()[0], 10);
    // A new box drops the grid.
    m.cal.set_hull_limits(lo, hi);
    EXPECT_EQ(m.cal.get_hull_size()[0], 0);
}

TEST(VoxelGrid, InsideTestIsInclusive)
{
    Model m;
    EXPECT_FALSE(m.cal.isInsideHull(Eigen::Vector3d(0, 0, 0)));
    float lo[3] = {0, 0, 0}, hi[3] = {4, 6, 2};
    m.cal.set_hull_limits(lo, hi);
    // nextafter gives the closest float beyond a face, so the test allows no tolerance: the face
    // itself is inside and the next value is not. Comparisons with NaN are false, so a check for
    // being outside would wrongly accept a NaN point.
    struct Case {
        cv::Point3f p;
        bool inside;
    } cases[] = {
        {{0, 0, 0}, true},
        {{4, 6, 2}, true},
        {{std::nextafter(0.f, -1.f), 1, 1}, false},
        {{1, std::nextafter(6.f, 7.f), 1}, false},
        {{1, 1, std::nextafter(2.f, 3.f)}, false},
        {{2, 3, 1}, true},
        {{NAN, 1, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.cal.isInsideHull(c.p), c.inside) << c.p;
        EXPECT_EQ(m.cal.is_inside_hull(Eigen::Vector3d(c.p.x, c.p.y, c.p.z)), c.inside) << c.p;
    }
    // An empty or non-finite box is no box.
    float bad[3] = {4, 0, 0};
    m.cal.set_hull_limits(bad, hi);
    EXPECT_FALSE(m.cal.is_hull_created());
    float nanBox[3] = {0, NAN, 0};
    m.cal.set_hull_limits(lo, nanBox);
    EXPECT_FALSE(m.cal.is_hull_created());
}

TEST(VoxelGrid, RayBoxIntersection)
{
    Model m;
    cv::Point3f entry(-7, -7, -7), exit(-7, -7, -7);
    // The start value -1 shows that a miss writes 0 instead of leaving the count alone.
    int hits = -1;
    EXPECT_FALSE(m.cal.hull_line_intersection(cv::Point3f(0, 0, 0), cv::Vec3f(1, 0, 0), entry, exit, hits));
    EXPECT_EQ(hits, 0);
    float lo[3] = {0, 0, 0}, hi[3] = {4, 6, 2};
    m.cal.set_hull_limits(lo, hi);
    // On the diagonal the ray enters all three ranges at parameter 1 and leaves at the smallest of
    // 5, 7 and 3, which gives (2, 2, 2). A ray from inside counts one hit and reports its own
    // origin as entry.
    struct Case {
        cv::Point3f O;
        cv::Vec3f d;
        int hits;
        cv::Point3f entry, exit;
    } cases[] = {
        {{-1, 1, 1}, {1, 0, 0}, 2, {0, 1, 1}, {4, 1, 1}},   // through, axis-parallel
        {{-1, 1, 1}, {-1, 0, 0}, 0, {}, {}},                // pointing away
        {{-1, 7, 1}, {1, 0, 0}, 0, {}, {}},                 // parallel outside the slab
        {{2, 3, 1}, {0, 0, 1}, 1, {2, 3, 1}, {2, 3, 2}},    // from inside
        {{-1, -1, -1}, {1, 1, 1}, 2, {0, 0, 0}, {2, 2, 2}}, // diagonal
        {{2, 3, 1}, {0, 0, 0}, 0, {}, {}},                  // zero direction
    };
    for (const Case& c : cases) {
        // Reset to a point outside the box for each case, so a miss can be seen to leave the entry
        // untouched.
        entry = exit = cv::Point3f(-7, -7, -7);
        const bool hit = m.cal.hull_line_intersection(c.O, c.d, entry, exit, hits);
        EXPECT_EQ(hits, c.hits) << c.O << c.d;
        EXPECT_EQ(hit, c.hits > 0);
        if (c.hits > 0) {
            EXPECT_LT(cv::norm(entry - c.entry), 1e-5) << c.O << c.d;
            EXPECT_LT(cv::norm(exit - c.exit), 1e-5) << c.O << c.d;
        } else {
            EXPECT_EQ(entry, cv::Point3f(-7, -7, -7));
        }
    }
}

TEST(VoxelGrid, NoGridMeansNeutralVoxelOperations)
{
    Model m;
    morvex::testkit::RingScene ring(2, 0);
    ASSERT_TRUE(ring.load(m.cal));
    // The vectors start with elements, so finding them empty shows that each call clears its
    // output even when there is no grid to work on.
    std::vector<cv::Point3f> pts(3);
    m.cal.carve_space(pts, 1.0f);
    EXPECT_TRUE(pts.empty());
    std::vector<cv::Point2f> fp(3);
    m.cal.compute_voxel_foot_print(0, 0, 0, 0, fp);
    EXPECT_TRUE(fp.empty());
    std::vector<Eigen::Vector3d> corners(2);
    m.cal.get_voxel_corners(0, 0, 0, corners);
    EXPECT_TRUE(corners.empty());
    EXPECT_EQ(m.cal.get_voxel_side_length(), 0.f);
}
