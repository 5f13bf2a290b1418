#include "common_libs/polyhedralhull/epvh.h"
#include "hullscene.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using morvex::test::HullScene;

namespace
{

// Distance of an image point from camera c's silhouette outline; positive
// inside.
double outlineDistance(const HullScene& s, int c, const Eigen::Vector3d& X)
{
    cv::Point2f u;
    s.cal.projectPointU(X, c, u);
    std::vector<std::vector<cv::Point2f>> contours;
    std::vector<cv::Vec4i> hierarchy;
    s.cal.silhoutte(c).get_mask_contours(contours, hierarchy);
    double best = -1e30;
    for (const auto& contour : contours)
        best = std::max(best, cv::pointPolygonTest(contour, u, true));
    return best;
}

// The vertex graph is closed and consistent, and every vertex lies on the
// outline of its faces' cameras and inside (or on) every other silhouette.
void expectSoundHull(const hv::EPVH& hull, const HullScene& s, double px, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_FALSE(hull.vertices().empty());
    int bad = 0;
    for (const auto& v : hull.vertices()) {
        ASSERT_TRUE(v->linkA && v->linkB && v->partner) << "vertex " << v->index;
        EXPECT_TRUE(v->linkA != v->linkB && v->linkA != v->partner && v->linkB != v->partner) << v->index;
        for (const hv::HullVertex* q : {v->linkA, v->linkB, v->partner})
            EXPECT_TRUE(q->linkA == v.get() || q->linkB == v.get() || q->partner == v.get())
                << v->index << " -> " << q->index;
        std::set<int> own;
        for (const hv::ConeFace* f : {v->firstFace, v->secondFace, v->thirdFace}) {
            ASSERT_NE(f, nullptr);
            own.insert(f->camera);
            if (std::fabs(outlineDistance(s, f->camera, v->position)) > px)
                ++bad;
        }
        for (int c : hull.cameras()) {
            if (!own.count(c) && outlineDistance(s, c, v->position) < -px)
                ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
    // A triple point reached from both sides is made once.
    std::set<std::set<const hv::ConeFace*>> triples;
    for (const auto& v : hull.vertices())
        if (!v->onViewingEdge) {
            EXPECT_TRUE(triples.insert({v->firstFace, v->secondFace, v->thirdFace}).second) << v->index;
        }
}

double extent(const hv::EPVH& hull, const Eigen::Vector3d& d)
{
    double best = -1e30;
    for (const auto& v : hull.vertices())
        best = std::max(best, d.dot(v->position));
    return best;
}

std::vector<Eigen::Vector3d> directions26()
{
    std::vector<Eigen::Vector3d> out;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z)
                if (x || y || z)
                    out.push_back(Eigen::Vector3d(x, y, z).normalized());
    return out;
}

// The hull against the object and the voxel carve of the same silhouettes,
// along 26 directions d (a convex hull reaches its extent at a vertex): it
// reaches the object's extent and the carved centres' (it contains both), and
// with `tight` it lies within one voxel diagonal of the carve.
template <typename Extent>
void expectMatchesCarve(const hv::EPVH& hull, HullScene& s, Extent objectExtent, float side, bool tight)
{
    const double t = s.pixels(3.0);
    float lo[3] = {-1.2f, -1.2f, -1.2f}, hi[3] = {1.2f, 1.2f, 1.2f};
    s.cal.set_hull_limits(lo, hi);
    s.cal.generate_hull_sizes(side);
    std::vector<cv::Point3f> voxels;
    s.cal.carve_space(voxels, 1.0f);
    ASSERT_FALSE(voxels.empty());
    for (const Eigen::Vector3d& d : directions26()) {
        double carved = -1e30;
        for (const cv::Point3f& p : voxels)
            carved = std::max(carved, d.dot(Eigen::Vector3d(p.x, p.y, p.z)));
        const double e = extent(hull, d);
        EXPECT_GE(e, objectExtent(d) - t) << d.transpose();
        EXPECT_GE(e, carved - t) << d.transpose();
        if (tight) {
            EXPECT_LE(e, carved + std::sqrt(3.0) * side + t) << d.transpose();
        }
    }
}

struct SphereCase {
    const char* name;
    int cameras;
    std::vector<double> heights;
};

} // namespace

// The sphere's hull against truth and against the voxel carve of the same
// silhouettes: it contains the sphere (its extent along every direction
// reaches the sphere's), it contains the carved voxels, and with eight
// cameras it lies within a voxel of them.
TEST(EpvhTest, SphereHullMatchesTruthAndVoxelCarve)
{
    const double radius = 0.5;
    const std::vector<SphereCase> cases = {
        {"3 level", 3, {0.0}},
        {"4 level", 4, {0.0}},
        {"8 level", 8, {0.0}},
        {"3 mixed", 3, {1.5, -1.0}},
        {"4 mixed", 4, {1.5, -1.0, 0.0}},
        {"8 mixed", 8, {1.5, -1.0, 0.5}},
    };
    for (const SphereCase& k : cases) {
        SCOPED_TRACE(k.name);
        auto s = morvex::test::makeScene(morvex::test::ringCameras(k.cameras, k.heights));
        ASSERT_TRUE(s);
        morvex::test::addSphere(*s, radius);
        hv::EPVH hull;
        hull.setCameraModel(&s->cal);
        hull.setCameras(morvex::test::allCameras(*s));
        ASSERT_TRUE(hull.compute());
        expectSoundHull(hull, *s, 3.0, k.name);
        expectMatchesCarve(
            hull, *s, [radius](const Eigen::Vector3d&) { return radius; }, 0.02f, k.cameras == 8);
    }
}

// Seen from far along the three axes, both ways (near-orthographic views), a
// cube's hull contains the cube and matches the voxel carve within a voxel.
// The views are turned a little off the axes and placed at different
// distances: exactly axial views see the cube's edges end on, where two
// opposite cameras' rays meet and four cone faces share a point, which no
// vertex of three faces can represent.
TEST(EpvhTest, CubeFromAxisViewsMatchesCarve)
{
    const double half = 0.4, far = 40.0, f = 8000.0;
    std::vector<morvex::testkit::RingScene::Camera> cams;
    const Eigen::Vector3d tilt[3] = {{0, 0.09, 0.07}, {0.08, 0, -0.06}, {-0.07, 0.1, 0}};
    for (int a = 0; a < 3; ++a)
        for (double sign : {1.0, -1.0}) {
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            c[a] = sign;
            c = (c + sign * tilt[a]).normalized() * (far + 2.0 * a + (sign > 0 ? 0.0 : 1.0));
            cams.push_back(morvex::test::cameraAt(c, f, a == 2 ? Eigen::Vector3d(0, 1, 0) : Eigen::Vector3d(0, 0, 1)));
        }
    auto s = morvex::test::makeScene(cams);
    ASSERT_TRUE(s);
    morvex::test::addConvexBody(*s, morvex::test::cubeCorners(half));
    hv::EPVH hull;
    hull.setCameraModel(&s->cal);
    hull.setCameras(morvex::test::allCameras(*s));
    ASSERT_TRUE(hull.compute());
    expectSoundHull(hull, *s, 3.0, "cube");
    expectMatchesCarve(
        hull, *s, [half](const Eigen::Vector3d& d) { return half * d.cwiseAbs().sum(); }, 0.015f, true);
}

// The cube seen by a ring with mixed elevations: a sound hull that contains
// the cube's corners.
TEST(EpvhTest, CubeFromRingContainsTheCube)
{
    for (int n : {3, 4, 8}) {
        auto s = morvex::test::makeScene(morvex::test::ringCameras(n, {1.5, -1.0, 0.5}));
        ASSERT_TRUE(s);
        morvex::test::addConvexBody(*s, morvex::test::cubeCorners(0.4));
        hv::EPVH hull;
        hull.setCameraModel(&s->cal);
        hull.setCameras(morvex::test::allCameras(*s));
        ASSERT_TRUE(hull.compute()) << n;
        expectSoundHull(hull, *s, 3.0, std::to_string(n) + " cameras");
        for (const Eigen::Vector3d& d : directions26())
            EXPECT_GE(extent(hull, d), 0.4 * d.cwiseAbs().sum() - s->pixels(3.0)) << n << ": " << d.transpose();
    }
}

// compute starts from nothing each time, and refuses a model it cannot use
// without building anything.
TEST(EpvhTest, SecondRunAndBadCameraLists)
{
    auto s = morvex::test::makeScene(morvex::test::ringCameras(4, {1.0, -0.5}));
    ASSERT_TRUE(s);
    morvex::test::addSphere(*s, 0.5);
    hv::EPVH hull;
    EXPECT_FALSE(hull.compute()); // no camera model
    EXPECT_TRUE(hull.vertices().empty());

    hull.setCameraModel(&s->cal);
    hull.setCameras(morvex::test::allCameras(*s));
    ASSERT_TRUE(hull.compute());
    const size_t vertices = hull.vertices().size();
    const size_t edges = hull.nonEmptyViewingEdges().size();
    ASSERT_TRUE(hull.compute());
    EXPECT_EQ(hull.vertices().size(), vertices);
    EXPECT_EQ(hull.nonEmptyViewingEdges().size(), edges);
    for (size_t i = 0; i < hull.vertices().size(); ++i)
        EXPECT_EQ(hull.vertices()[i]->index, int(i));

    const std::vector<std::vector<int>> bad = {{0, 1, 4}, {0, -1}, {0, 1, 1}};
    for (const auto& list : bad) {
        hull.setCameras(list);
        EXPECT_FALSE(hull.compute());
        EXPECT_TRUE(hull.vertices().empty());
        EXPECT_TRUE(hull.nonEmptyViewingEdges().empty());
    }

    // No cameras: nothing built, nothing open.
    hull.setCameras({});
    EXPECT_TRUE(hull.compute());
    EXPECT_TRUE(hull.vertices().empty());
    for (int r : hull.referenceCameras())
        EXPECT_EQ(r, -1);

    // One camera: its cone is unbounded, so no viewing edge ends.
    hull.setCameras({2});
    EXPECT_TRUE(hull.compute());
    EXPECT_TRUE(hull.vertices().empty());
    EXPECT_EQ(hull.referenceCameras()[2], -1);
    EXPECT_EQ(hull.referenceCameras()[0], 2);
}

// A tracing run that passes the limit stops where it is: compute returns
// false at once (the later vertices are not traced), and what was built
// stays. The limit is 5000; no sound scene comes near it (a sphere seen by 64
// cameras traces at most a few vertices per run), so it is lowered here.
TEST(EpvhTest, TracingRunPastTheLimitStopsCompute)
{
    auto s = morvex::test::makeScene(morvex::test::ringCameras(8, {1.5, -1.0, 0.5}));
    ASSERT_TRUE(s);
    morvex::test::addSphere(*s, 0.5);
    hv::EPVH hull;
    EXPECT_EQ(hull.traceLimit(), 5000);
    hull.setCameraModel(&s->cal);
    hull.setCameras(morvex::test::allCameras(*s));
    ASSERT_TRUE(hull.compute());
    const size_t complete = hull.vertices().size();
    int longest = 0;
    for (int limit = 0; limit <= 3; ++limit) {
        SCOPED_TRACE(limit);
        hull.setTraceLimit(limit);
        const bool closed = hull.compute();
        if (closed) {
            // No run passed this limit: the same hull as with the default.
            EXPECT_EQ(hull.vertices().size(), complete);
            continue;
        }
        longest = limit + 1;
        EXPECT_GT(hull.traceCounter(), limit) << "compute stopped after the run that passed the limit";
        EXPECT_FALSE(hull.vertices().empty());
        EXPECT_LT(hull.vertices().size(), complete);
        int open = 0;
        for (const auto& v : hull.vertices())
            open += !v->linkA || !v->linkB;
        EXPECT_GT(open, 0) << "the vertices after the stopped run stay untraced";
    }
    EXPECT_GE(longest, 1);
    hull.setTraceLimit(hv::EPVH::defaultTraceLimit);
    EXPECT_TRUE(hull.compute());
    EXPECT_EQ(hull.vertices().size(), complete);
}
