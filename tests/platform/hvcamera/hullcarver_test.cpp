/*
 * Tests voxel carving from silhouettes: footprints of single voxels, the carved point set, line
 * tests against a mask and the silhouette predicted from the hull. The usual order is to load the
 * ring cameras, render sphere masks into the model's records and flags, set the grid, then carve.
 * The calibration reads those two vectors in place, so a test can change a record or flag directly
 * and the next query sees it. A sphere at the origin makes the right answer computable without the
 * carver.
 */
#include "hvcamera/calibrationinfo.h"
#include "calibrationmodel.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "testkit/spheresilhouettes.h"

#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using morvex::testkit::RingScene;
using morvex::testkit::SphereSilhouettes;

namespace
{

using Model = hvcameratest::CalibrationModel;

// Shoelace sum over the closed outline; the modulo joins the last corner to the first. The square
// (0,0), (1,0), (1,1), (0,1) sums to 2 and returns +1. Positive means counter-clockwise with y
// pointing up, which looks clockwise on an image whose y points down.
double signedArea(const std::vector<cv::Point2f>& p)
{
    double a = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        const cv::Point2f& q = p[i];
        const cv::Point2f& r = p[(i + 1) % p.size()];
        a += static_cast<double>(q.x) * r.y - static_cast<double>(r.x) * q.y;
    }
    return 0.5 * a;
}

// Ring scene with a 1.2 box around the unit-radius sphere's neighbourhood.
void setupGrid(Model& m, float side)
{
    // The limits come before the voxel size, since the number of voxels follows from both: a side
    // of 0.1 gives about 12 per axis.
    float lo[3] = {-0.6f, -0.6f, -0.6f}, hi[3] = {0.6f, 0.6f, 0.6f};
    m.cal.set_hull_limits(lo, hi);
    m.cal.generate_hull_sizes(side);
}

} // namespace

TEST(HullCarver, FootprintIsConvexCounterClockwiseAndContainsTheCentre)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    setupGrid(m, 0.1f);
    std::vector<cv::Point2f> fp;
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 12; i += 5)
            for (int j = 0; j < 12; j += 3)
                for (int k = 0; k < 12; k += 4) {
                    m.cal.compute_voxel_foot_print(c, i, j, k, fp);
                    ASSERT_GE(fp.size(), 4u);
                    // An outline around eight projected corners has at most eight points; a voxel
                    // seen face-on still needs four.
                    ASSERT_LE(fp.size(), 8u);
                    EXPECT_GT(signedArea(fp), 0.0);
                    // Convex: no turn is clockwise (faces seen edge-on give collinear corners).
                    for (size_t a = 0; a < fp.size(); ++a) {
                        const cv::Point2f& p0 = fp[a];
                        const cv::Point2f& p1 = fp[(a + 1) % fp.size()];
                        const cv::Point2f& p2 = fp[(a + 2) % fp.size()];
                        // The cross product of successive edges is positive for a
                        // counter-clockwise turn and zero for collinear corners; the small
                        // negative bound absorbs float rounding.
                        EXPECT_GE((p1 - p0).cross(p2 - p1), -1e-3);
                    }
                    const cv::Point2f centre = m.cal.project_voxel(c, Voxel(i, j, k));
                    EXPECT_GT(cv::pointPolygonTest(fp, centre, false), 0.0);
                    // Every corner projection lies in the outline.
                    std::vector<Eigen::Vector3d> corners;
                    m.cal.get_voxel_corners(i, j, k, corners);
                    for (const Eigen::Vector3d& X : corners) {
                        Eigen::Vector2d u;
                        m.cal.projectPointU(X, c, u);
                        // With the last argument true the test returns a signed distance in
                        // pixels, so a corner lying on the outline may miss it by a thousandth.
                        // The centre check above asks only for the sign.
                        EXPECT_GE(cv::pointPolygonTest(fp, cv::Point2f(u.x(), u.y()), true), -1e-3);
                    }
                }
}

TEST(HullCarver, FootprintBehindOrAcrossTheCameraIsEmpty)
{
    Model m;
    RingScene ring(1, 0);
    ASSERT_TRUE(ring.load(m.cal));
    const RingScene::Camera& cam = ring.cameras[0];
    // A box whose voxel (0,0,0) contains the camera centre, and one behind it.
    const Eigen::Vector3d back = cam.C - 3.0 * cam.R.row(2).transpose();
    // The third row of the rotation is the viewing axis in world coordinates, so stepping along
    // its negative lands behind the camera. Each box is one voxel wide and centred on the chosen
    // position.
    for (const Eigen::Vector3d& at : {Eigen::Vector3d(cam.C), back}) {
        float lo[3] = {static_cast<float>(at.x() - 0.05), static_cast<float>(at.y() - 0.05),
                       static_cast<float>(at.z() - 0.05)};
        float hi[3] = {lo[0] + 0.1f, lo[1] + 0.1f, lo[2] + 0.1f};
        m.cal.set_hull_limits(lo, hi);
        m.cal.generate_hull_sizes(0.1f);
        // Starts with two leftover points, so an empty result shows that the call clears its
        // output even when there is nothing to draw.
        std::vector<cv::Point2f> fp(2);
        m.cal.compute_voxel_foot_print(0, 0, 0, 0, fp);
        EXPECT_TRUE(fp.empty());
    }
}

TEST(HullCarver, CarvingTheSphere)
{
    for (float scale : {1.0f, 0.5f}) {
        Model m;
        RingScene ring;
        ASSERT_TRUE(ring.load(m.cal));
        const double radius = 0.5;
        SphereSilhouettes::build(m.cal, Eigen::Vector3d::Zero(), radius, scale, m.sils, m.flags);
        for (int c = 0; c < 8; ++c)
            ASSERT_TRUE(m.cal.is_silhoutte_provided(c));
        const float side = 0.04f;
        setupGrid(m, side);
        std::vector<cv::Point3f> pts;
        m.cal.carve_space(pts, 1.0f);
        ASSERT_FALSE(pts.empty());
        // Truth: a centre belongs to the visual hull when it lies inside every camera's
        // tangent cone of the sphere. Away from the cone surfaces (two mask pixels) the
        // carved set must agree with it.
        const double diag = std::sqrt(3.0) * side;
        const std::array<int, 3> n = m.cal.get_hull_size();
        size_t inner = 0, sure = 0;
        for (int i = 0; i < n[0]; ++i)
            for (int j = 0; j < n[1]; ++j)
                for (int k = 0; k < n[2]; ++k) {
                    cv::Point3f c;
                    m.cal.get_voxel_coordinates(i, j, k, c);
                    const Eigen::Vector3d X(c.x, c.y, c.z);
                    double margin = 1e9; // metric distance inside the nearest cone surface
                    for (const RingScene::Camera& cam : ring.cameras) {
                        const Eigen::Vector3d toCentre = -cam.C;
                        const double half = std::asin(radius / toCentre.norm());
                        // Rounding can push the dot product just above 1, where acos returns NaN.
                        // The following min would then keep the old margin and silently ignore
                        // this camera.
                        const double angle =
                            std::acos(std::min(1.0, (X - cam.C).normalized().dot(toCentre.normalized())));
                        // The angle left to the cone surface times the distance from the camera
                        // approximates a length. It is negative outside the cone, and the minimum
                        // over the cameras lets a single camera reject the point.
                        margin = std::min(margin, (half - angle) * (X - cam.C).norm());
                    }
                    // One mask pixel spans 1/scale image pixels, and an image pixel covers
                    // distance/800 at a focal length of 800. At scale 0.5 and distance 4 the band
                    // is 4 * 4 / 800 = 0.02. Centres inside the band are not judged by the cone
                    // test.
                    const double tol = 2.0 / scale * (X - ring.cameras[0].C).norm() / 800.0;
                    const bool kept = m.cal.is_inside_silhouttes(c);
                    if (margin > tol) {
                        EXPECT_TRUE(kept) << c;
                        ++sure;
                    } else if (margin < -tol) {
                        EXPECT_FALSE(kept) << c;
                    }
                    // Everything within the sphere (less a voxel diagonal) is kept.
                    if (X.norm() < radius - diag) {
                        EXPECT_TRUE(kept) << c;
                    }
                    inner += kept ? 1 : 0;
                }
        for (const cv::Point3f& p : pts)
            EXPECT_TRUE(m.cal.is_inside_silhouttes(p));
        // Guards against a band so wide that no centre was ever tested as surely inside.
        EXPECT_GT(sure, 0u);
        // carve_space equals is_inside_silhouttes voxel by voxel (and keeps the order).
        EXPECT_EQ(inner, pts.size());
        size_t idx = 0;
        // The loops repeat the carver's order, i outermost and k innermost, so the n-th accepted
        // centre must equal the n-th carved point exactly.
        for (int i = 0; i < n[0] && idx < pts.size(); ++i)
            for (int j = 0; j < n[1]; ++j)
                for (int k = 0; k < n[2]; ++k) {
                    cv::Point3f c;
                    m.cal.get_voxel_coordinates(i, j, k, c);
                    if (m.cal.is_inside_silhouttes(c)) {
                        ASSERT_LT(idx, pts.size());
                        EXPECT_EQ(pts[idx++], c);
                    }
                }
    }
}

TEST(HullCarver, CarvingFactorAndMissingSilhouettes)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    setupGrid(m, 0.1f);
    const std::array<int, 3> n = m.cal.get_hull_size();
    // Widening the first factor keeps the whole product in size_t.
    const size_t all = static_cast<size_t>(n[0]) * n[1] * n[2];
    std::vector<cv::Point3f> pts;
    // No silhouette provided: every voxel.
    m.cal.carve_space(pts, 1.0f);
    EXPECT_EQ(pts.size(), all);
    // The point lies far outside the grid, yet without silhouettes nothing can exclude it.
    EXPECT_TRUE(m.cal.is_inside_silhouttes(cv::Point3f(5, 5, 5)));

    SphereSilhouettes::build(m.cal, Eigen::Vector3d::Zero(), 0.3, 0.5f, m.sils, m.flags);
    m.cal.carve_space(pts, 1.0f);
    const size_t strict = pts.size();
    m.cal.carve_space(pts, 0.5f);
    const size_t half = pts.size();
    m.cal.carve_space(pts, 0.0f); // clamped: one camera is enough
    const size_t any = pts.size();
    // The factor is the share of cameras that must accept a voxel. Asking for fewer can only add
    // voxels, so the counts grow from 1.0 through 0.5 to 0.
    EXPECT_LT(strict, half);
    EXPECT_LT(half, any);
    EXPECT_LE(any, all);
    m.cal.carve_space(pts, 7.0f); // clamped to 1
    EXPECT_EQ(pts.size(), strict);

    // A flag of 0 or an invalid record: that camera is skipped.
    m.flags[3] = 0;
    EXPECT_FALSE(m.cal.is_silhoutte_provided(3));
    m.sils[5] = hv::Silhoutte();
    EXPECT_FALSE(m.cal.is_silhoutte_provided(5));
    m.cal.carve_space(pts, 1.0f);
    // Dropping two cameras removes constraints, so the strict count cannot shrink.
    EXPECT_GE(pts.size(), strict);
    // The line x = 100000 misses the image entirely, but camera 3 has no active silhouette to
    // contradict it.
    EXPECT_TRUE(m.cal.isLineSilhoutteConsistent(3, Eigen::Vector3d(1, 0, -100000)));
}

TEST(HullCarver, LineConsistency)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    SphereSilhouettes::build(m.cal, Eigen::Vector3d::Zero(), 0.5, 1.0f, m.sils, m.flags);
    for (int c = 0; c < 8; ++c) {
        Eigen::Vector2d u;
        m.cal.projectPointU(Eigen::Vector3d::Zero(), c, u);
        // Vertical lines through the sphere's image and 100 px beside it.
        EXPECT_TRUE(m.cal.isLineSilhoutteConsistent(c, Eigen::Vector3d(1, 0, -u.x())));
        // A line (a, b, c) holds the pixels with ax + by + c = 0. The sphere's image radius is
        // about 0.5 * 800 / 4.3 = 93 px, so this vertical line runs some 193 px right of its
        // centre.
        EXPECT_FALSE(m.cal.isLineSilhoutteConsistent(c, Eigen::Vector3d(1, 0, -(u.x() + 100 + 0.5 * 800 / 4.3))));
        // No pixel satisfies 0x + 0y + 1 = 0, so this degenerate line must not count as meeting
        // the mask.
        EXPECT_FALSE(m.cal.isLineSilhoutteConsistent(c, cv::Vec3f(0, 0, 1)));
        // An epipolar line of the sphere's centre from another camera meets the silhouette.
        Eigen::Vector2d ua;
        // An offset of 3 modulo 8 never pairs a camera with itself, which would leave no epipolar
        // line.
        const int a = (c + 3) % 8;
        m.cal.projectPointU(Eigen::Vector3d::Zero(), a, ua);
        EXPECT_TRUE(m.cal.isLineSilhoutteConsistent(c, m.cal.getEpiline(a, c, cv::Point2f(ua.x(), ua.y()))));
    }
}

TEST(HullCarver, PredictedSilhouetteMatchesTheMask)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    SphereSilhouettes::build(m.cal, Eigen::Vector3d::Zero(), 0.5, 0.5f, m.sils, m.flags);
    setupGrid(m, 0.03f);
    const hv::Silhoutte predicted = m.cal.generate_visual_hull_silhoutte(0, 0.5f);
    ASSERT_TRUE(predicted.is_valid());
    EXPECT_EQ(predicted.get_scale(), 0.5f);
    EXPECT_EQ(predicted.get_image_path(), m.cal.get_image_path(0));
    // Intersection over union on the image grid of camera 0.
    size_t both = 0, either = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            // Samples pixel centres, at every second pixel in both directions.
            const cv::Point2f p(x + 0.5f, y + 0.5f);
            const bool a = predicted.is_inside(p);
            const bool b = m.sils[0].is_inside(p);
            both += (a && b) ? 1 : 0;
            either += (a || b) ? 1 : 0;
        }
    ASSERT_GT(either, 0u);
    // Dividing by the union punishes both missing and surplus area, so a prediction that merely
    // covers the mask cannot pass.
    EXPECT_GT(static_cast<double>(both) / either, 0.9);

    // Without a grid: scale set, not valid.
    Model empty;
    // Cameras are loaded but no limits or voxel size are set, so there is nothing to project.
    ASSERT_TRUE(ring.load(empty.cal));
    const hv::Silhoutte none = empty.cal.generate_visual_hull_silhoutte(0, 0.25f);
    EXPECT_FALSE(none.is_valid());
    EXPECT_EQ(none.get_scale(), 0.25f);
}

TEST(HullCarver, CarvingAndPredictionAreTheSameOnOneThreadAndOnEight)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    SphereSilhouettes::build(m.cal, Eigen::Vector3d::Zero(), 0.5, 0.5f, m.sils, m.flags);
    setupGrid(m, 0.03f);

    struct Run {
        std::vector<cv::Point3f> all, half;
        hv::Silhoutte predicted;
    };
    // Changes only the thread count between runs; model, masks and grid are shared, so any
    // difference in the results comes from how the work was split.
    auto run = [&](int threads) {
        hv::util::TaskPool::setThreadCount(threads);
        Run r;
        m.cal.carve_space(r.all, 1.0f);
        m.cal.carve_space(r.half, 0.5f);
        r.predicted = m.cal.generate_visual_hull_silhoutte(0, 0.5f);
        return r;
    };
    const Run one = run(1);
    const Run eight = run(8);
    // The thread count is a static setting that outlives this test. It is set back to 0 before the
    // assertions, because a failing ASSERT leaves the function at once.
    hv::util::TaskPool::setThreadCount(0);

    ASSERT_FALSE(one.all.empty());
    // Shows that the two factors really give different sets, so the comparisons below cover two
    // distinct cases.
    EXPECT_GT(one.half.size(), one.all.size());
    // Vector equality includes order, so work done in parallel must still come out in the sequence
    // of the single-threaded run.
    EXPECT_EQ(one.all, eight.all);
    EXPECT_EQ(one.half, eight.half);
    ASSERT_TRUE(one.predicted.is_valid());
    ASSERT_TRUE(eight.predicted.is_valid());
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3) {
            const cv::Point2f p(x + 0.5f, y + 0.5f);
            ASSERT_EQ(one.predicted.is_inside(p), eight.predicted.is_inside(p)) << p;
        }
}

TEST(HullCarver, LoadSilhoutteWritesRecordAndFlag)
{
    Model m;
    RingScene ring(3, 0);
    ASSERT_TRUE(ring.load(m.cal));
    // The vectors need one entry per camera before loading, since the test expects the record and
    // flag of camera 1 to be written in place.
    m.sils.resize(3);
    m.flags.assign(3, 0);
    const hv::Silhoutte s = SphereSilhouettes::render(m.cal, 1, Eigen::Vector3d::Zero(), 0.5, 0.5f);
    ASSERT_TRUE(m.cal.load_silhoutte(s, 1, true));
    EXPECT_EQ(m.flags[1], 1);
    EXPECT_TRUE(m.cal.is_silhoutte_provided(1));
    EXPECT_TRUE(m.cal.is_silhoutte_editable(1));
    EXPECT_FALSE(m.cal.is_silhoutte_editable(0));
    // Compares addresses: the accessor must hand out the model's own record, not a copy.
    EXPECT_EQ(&m.cal.silhoutte(1), &m.sils[1]);
    // Loading an invalid silhouette succeeds and acts as removal: the flag falls to 0, and the
    // camera is neither provided nor editable.
    ASSERT_TRUE(m.cal.load_silhoutte(hv::Silhoutte(), 1, false));
    EXPECT_EQ(m.flags[1], 0);
    EXPECT_FALSE(m.cal.is_silhoutte_provided(1));
    EXPECT_FALSE(m.cal.is_silhoutte_editable(1));
    // Valid indices are 0 to 2, so index 3 is refused through the return value.
    EXPECT_FALSE(m.cal.load_silhoutte(s, 3, true));
}
