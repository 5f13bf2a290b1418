// The single steps of the incremental reconstruction on small scenes with
// known cameras and points.

#include "calibration_module_bundler/src/bundlerapp.h"
#include "calibration_module_bundler/src/cameraresection.h"
#include "calibration_module_bundler/src/incrementalreconstruction.h"
#include "calibration_module_bundler/src/runsfm.h"
#include "calibration_module_bundler/src/runsfmadjustment.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "calibration_module_bundler/src/orderstatistics.h"
#include "sfmringscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace sfmtest;

namespace
{

// In pixels. At this length one pixel near the image centre is about a thousandth of a radian,
// which puts the pixel tolerances below in proportion.
constexpr double kFocal = 1000.0;

// Images that see every point, key k of each image observing point k at its
// exact projection, and one track per point.
void MakeImages(BundlerApp& e, const std::vector<CameraParams>& cams, const std::vector<v3_t>& pts)
{
    // The records are replaced, not updated, so a second call on the same engine drops earlier
    // focal estimates, flags and key-to-point links. Anything a test sets on an image or a track
    // has to be set after this call.
    e.images.assign(cams.size(), SfmImageRecord());
    e.tracks.assign(pts.size(), SfmTrack());
    e.matches.RemoveAll();
    e.matches.Resize(static_cast<int>(cams.size()));
    for (std::size_t c = 0; c < cams.size(); ++c) {
        SfmImageRecord& rec = e.images[c];
        rec.width = 1200;
        rec.height = 900;
        rec.keys_loaded = true;
        for (std::size_t p = 0; p < pts.size(); ++p) {
            // Nothing here asks whether the camera can see the point. One behind the camera gets a
            // key as well, and the cheirality case below depends on that.
            const v2_t x = project_camera_point(cams[c], pts[p].p, true, false);
            // Keys are stored as float, so a coordinate near 600 is off by up to about 0.00003
            // pixels. The checks on recovered geometry therefore use tolerances instead of
            // equality.
            rec.keys.emplace_back(static_cast<float>(x.p[0]), static_cast<float>(x.p[1]));
            rec.keys.back().track = static_cast<int>(p);
            // visible_tracks and visible_keys run in parallel: entry n of one belongs to entry n
            // of the other. Here track, key and point numbers coincide, so the tests can use p for
            // all three.
            rec.visible_tracks.push_back(static_cast<int>(p));
            rec.visible_keys.push_back(static_cast<int>(p));
            e.tracks[p].views.emplace_back(static_cast<int>(c), static_cast<int>(p));
        }
    }
}

// Two cameras at (-+a, 0, 10) looking at the origin, their rays to the
// origin angle_deg apart.
std::vector<CameraParams> CameraPairWithAngle(double angle_deg)
{
    // Each camera lies half the angle off the z axis as seen from the origin. For 10 degrees, a =
    // 10 * tan(5 degrees) = 0.875.
    const double a = 10.0 * std::tan(0.5 * angle_deg * M_PI / 180.0);
    return {LookAtOrigin(v3_new(-a, 0.0, 10.0), kFocal), LookAtOrigin(v3_new(a, 0.0, 10.0), kFocal)};
}

// The angle of the rotation that takes A to B, in degrees, from trace = 1 + 2 cos(angle). The
// trace is a plain sum of products of matching elements, so the result is the same for row and
// column storage as long as both matrices use the same one.
double AngleBetweenRotations(const double* A, const double* B)
{
    double trace = 0.0; // trace(A^T B)
    for (int k = 0; k < 9; ++k)
        trace += A[k] * B[k];
    // For equal rotations rounding can lift the cosine slightly above 1, where acos gives NaN; the
    // clamp turns that into 0 degrees.
    return std::acos(std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0))) * 180.0 / M_PI;
}

} // namespace

// The scene has no keys or cameras, just shared tracks and homography ratios, as the choice of a
// pair is expected to need no more. Tracks 0 to 32 join images 0 and 1, tracks 33 to 232 join
// images 2 and 3, and no other two images share a track.
TEST(InitialPairTest, ChoosesByTracksAndHomographyScore)
{
    struct Case {
        const char* name;
        double ratio01; // 33 shared tracks
        double ratio23; // 200 shared tracks
        // A configured pair; -1 in both leaves the choice to the search.
        int pair1, pair2;
        bool use_focal_estimate;
        int expect_i, expect_j;
    };
    const Case cases[] = {
        {"the main candidate beats a larger pair that a homography explains", 0.4, 0.6, -1, -1, false, 0, 1},
        {"no main candidate: the backup", 0.6, 0.6, -1, -1, false, 2, 3},
        {"no homography scores 0.1: only a backup", 0.0, 0.0, -1, -1, false, 2, 3},
        {"a configured pair wins regardless", 0.4, 0.6, 3, 1, false, 3, 1},
        {"images without focal estimates join on the second pass", 0.4, 0.6, -1, -1, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingEngine e;
        e.images.assign(4, SfmImageRecord());
        e.tracks.assign(233, SfmTrack());
        for (int t = 0; t < 33; ++t) {
            e.images[0].visible_tracks.push_back(t);
            e.images[1].visible_tracks.push_back(t);
        }
        for (int t = 33; t < 233; ++t) {
            e.images[2].visible_tracks.push_back(t);
            e.images[3].visible_tracks.push_back(t);
        }
        // Pair results are keyed by the match index of the two images, lower image first. The
        // remaining four pairs get no entry here.
        e.pair_geometry[GetMatchIndex(0, 1)].homography_ratio = c.ratio01;
        e.pair_geometry[GetMatchIndex(2, 3)].homography_ratio = c.ratio23;
        e.init_pair1 = c.pair1;
        e.init_pair2 = c.pair2;
        e.use_focal_estimate = c.use_focal_estimate;

        int i = -1, j = -1;
        e.PickInitialPair(i, j, true);
        EXPECT_EQ(i, c.expect_i);
        EXPECT_EQ(j, c.expect_j);
        // A search that looks at several pairs must not leave tracks bound to points of a pair it
        // tried. The configured pair is left out of this check.
        if (c.pair1 == -1) {
            for (const SfmTrack& t : e.tracks) {
                ASSERT_EQ(t.point, -1);
            }
        }
    }
}

// With no focal estimate given to either image, the start uses init_focal_length and places the
// points by depth alone instead of solving for a relative pose. The cameras made here serve just
// to fill the image records.
TEST(InitialPairTest, UnposedPairPlacesPointsThreeUnitsInFront)
{
    RingEngine e;
    e.init_focal_length = 500.0;
    const std::vector<CameraParams> cams = CameraPairWithAngle(10.0);
    MakeImages(e, cams, {v3_new(0, 0, 0), v3_new(0.5, -0.25, 0.0)});
    // Round key positions in image 0 give expected points that can be worked out by hand and
    // compared almost to the last bit.
    e.images[0].keys[0].x = 0.0f;
    e.images[0].keys[0].y = 0.0f;
    e.images[0].keys[1].x = 50.0f;
    e.images[0].keys[1].y = -25.0f;
    // Slot 2 is the z coordinate of the camera position, so this puts camera 0 at z = 2 and shifts
    // the expected depths with it.
    e.images[0].constraint_on[2] = 1;
    e.images[0].constraint_value[2] = 2.0;

    // The caller owns all output storage, and the engine gets bare pointers to it. There must be
    // room for two cameras and for as many points as the images share tracks.
    std::vector<CameraParams> out(2);
    std::vector<v3_t> pts(2), colours(2);
    PointViewList views(2);
    double f1 = 0.0, f2 = 0.0;
    ASSERT_EQ(e.StartFromInitialPair(0, 1, f1, f2, out.data(), pts.data(), colours.data(), views), 2);
    EXPECT_EQ(f1, 500.0);
    EXPECT_EQ(f2, 500.0);
    EXPECT_DOUBLE_EQ(pts[0].p[0], 0.0);
    EXPECT_DOUBLE_EQ(pts[0].p[1], 0.0);
    // The constrained camera position of 2 plus the 3 units in front of it.
    EXPECT_DOUBLE_EQ(pts[0].p[2], 5.0);
    // 50 pixels at focal length 500 is a slope of 0.1, which over 3 units of depth gives 0.3. In
    // the same way -25 pixels gives -0.15.
    EXPECT_DOUBLE_EQ(pts[1].p[0], 0.3);
    EXPECT_DOUBLE_EQ(pts[1].p[1], -0.15);
    EXPECT_EQ(views[1].size(), 2u);
    // A point is linked three ways, and later steps rely on all of them agreeing: its view list
    // names camera and key, the key's extra holds the point number, and the track's point holds it
    // too.
    EXPECT_EQ(views[1][1].image, 1);
    EXPECT_EQ(e.images[1].keys[1].extra, 1);
    EXPECT_EQ(e.tracks[1].point, 1);
    // The views come from the shared tracks. The pair's match list was empty after MakeImages and
    // must be empty after the start as well.
    EXPECT_EQ(e.matches.NumMatches(GetMatchIndex(0, 1)), 0u);
}

// Two views fix the scene only up to a scale, so positions are not compared with the truth. The
// relative rotation and the reprojection into camera 1 do not depend on the scale and are checked
// instead.
TEST(InitialPairTest, PosedPairReproducesTheSceneUpToScale)
{
    RingEngine e;
    // The cameras are 6 units from the origin and 0.4 radians, about 23 degrees, apart, so the
    // rays meet at a wide angle.
    std::vector<CameraParams> cams = {LookAtOrigin(v3_new(0, 0, 6), kFocal),
                                      LookAtOrigin(v3_new(6 * std::sin(0.4), 0.5, 6 * std::cos(0.4)), kFocal)};
    std::vector<v3_t> pts;
    // Sines and cosines with unrelated steps scatter the points over the cube from -1 to 1 without
    // any random numbers, so the scene is the same in each run. The cameras stay outside that
    // cube.
    for (int p = 0; p < 60; ++p)
        pts.push_back(v3_new(std::sin(p * 1.3), std::cos(p * 0.7), std::sin(p * 2.1)));
    MakeImages(e, cams, pts);
    // Both images need an estimate for the posed start; the test above leaves it out and gets the
    // unposed one.
    for (SfmImageRecord& rec : e.images) {
        rec.has_focal_estimate = true;
        rec.focal_estimate = kFocal;
    }

    std::vector<CameraParams> out(2);
    std::vector<v3_t> X(pts.size()), colours(pts.size());
    PointViewList views(pts.size());
    double f1 = 0.0, f2 = 0.0;
    ASSERT_EQ(e.StartFromInitialPair(0, 1, f1, f2, out.data(), X.data(), colours.data(), views),
              static_cast<int>(pts.size()));
    // Camera 0 sits at the origin with the identity rotation; camera 1's
    // rotation relative to it is the truth's.
    double rel[9];
    // With world-to-camera rotations R0 and R1, a direction goes from camera 0 to camera 1 by R1 *
    // R0^T.
    matrix_product_a_bt(3, 3, 3, 3, cams[1].rotation, cams[0].rotation, rel);
    EXPECT_LT(AngleBetweenRotations(rel, out[1].rotation), 0.01);
    // Comparing X[p] with key p assumes that point p was made from track p. That holds when the
    // tracks are taken in order and none is skipped, which the count asserted above covers.
    for (std::size_t p = 0; p < pts.size(); ++p) {
        const v2_t x = project_camera_point(out[1], X[p].p, true, false);
        EXPECT_NEAR(x.p[0], e.images[1].keys[p].x, 0.05);
        EXPECT_NEAR(x.p[1], e.images[1].keys[p].y, 0.05);
    }
}

// Each case fails at most one test of a new point, so a wrong count points to the test at fault.
// The two angles lie on either side of a limit of about 5 degrees.
TEST(AddPointsTest, RayAngleCheiralityAndRemovedKeys)
{
    struct Case {
        const char* name;
        double angle_deg;
        v3_t point;
        int removed_key; // key of image 1 marked as a removed outlier, -1 none
        int expect_points;
    };
    const Case cases[] = {
        {"rays 4.9 degrees apart are ill-conditioned", 4.9, v3_new(0, 0, 0), -1, 0},
        {"rays 5.05 degrees apart make a point", 5.05, v3_new(0, 0, 0), -1, 1},
        {"a point behind the cameras fails cheirality", 30.0, v3_new(0.0, 0.0, 30.0), -1, 0},
        {"a removed key never joins a point", 30.0, v3_new(0, 0, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingEngine e;
        std::vector<CameraParams> cams = CameraPairWithAngle(c.angle_deg);
        MakeImages(e, cams, {c.point});
        // RunSFM leaves the same -2 on the keys of a removed outlier. Without this key the track
        // has a single ray left, and one ray gives no point.
        if (c.removed_key >= 0)
            e.images[1].keys[static_cast<std::size_t>(c.removed_key)].extra = -2;
        const int added_order[2] = {0, 1};
        // The call starts from zero points and returns the new total. The arrays have room for the
        // one point that the single track can give.
        std::vector<v3_t> X(1), colours(1);
        PointViewList views(1);
        const int n = e.AddAllNewPoints(0, 2, added_order, cams.data(), X.data(), colours.data(), views, 16.0, 2);
        EXPECT_EQ(n, c.expect_points);
        if (n == 1) {
            EXPECT_NEAR(X[0].p[0], c.point.p[0], 1e-3);
            EXPECT_NEAR(X[0].p[2], c.point.p[2], 1e-3);
            EXPECT_EQ(e.tracks[0].point, 0);
            EXPECT_EQ(e.images[1].keys[0].extra, 0);
        } else {
            // A rejected track stays free, so it can be tried again when more cameras see it.
            EXPECT_EQ(e.tracks[0].point, -1);
        }
    }
}

// A track must not be judged by its first two views. Cameras 0 and 1 are 1 degree apart, far below
// the limit, but the widest of the three pairs decides and all views then take part.
TEST(AddPointsTest, TriangulatesFromAllViewsWhenOnePairIsWideEnough)
{
    RingEngine e;
    // Cameras 0 and 1 almost coincide; camera 2 is 20 degrees away.
    std::vector<CameraParams> cams = CameraPairWithAngle(1.0);
    // 0.35 radians is 20 degrees from the z axis, so camera 2 is about 20.6 degrees from camera 0
    // and 19.6 from camera 1.
    cams.push_back(LookAtOrigin(v3_new(10.0 * std::sin(0.35), 0.0, 10.0 * std::cos(0.35)), kFocal));
    const v3_t truth = v3_new(0.2, -0.1, 0.3);
    MakeImages(e, cams, {truth});
    const int added_order[3] = {0, 1, 2};
    std::vector<v3_t> X(1), colours(1);
    PointViewList views(1);
    ASSERT_EQ(e.AddAllNewPoints(0, 3, added_order, cams.data(), X.data(), colours.data(), views, 16.0, 2), 1);
    EXPECT_EQ(views[0].size(), 3u);
    EXPECT_NEAR(v3_norm(v3_sub(X[0], truth)), 0.0, 1e-4);
}

// The limit for keeping a point lies between 2.4 and 2.51 degrees, about half of what a new point
// needs. A point accepted just above 5 degrees therefore has some margin before a later adjustment
// costs it its place.
TEST(RemoveBadPointsTest, NarrowRaysAreRemoved)
{
    for (const auto& [angle, removed] : {std::pair<double, bool>{2.4, true}, {2.51, false}, {3.0, false}}) {
        SCOPED_TRACE(angle);
        RingEngine e;
        std::vector<CameraParams> cams = CameraPairWithAngle(angle);
        MakeImages(e, cams, {v3_new(0, 0, 0)});
        const int added_order[2] = {0, 1};
        std::vector<v3_t> X = {v3_new(0, 0, 0)}, colours = {v3_new(1, 2, 3)};
        // The first number of a view is the camera's position in added_order, the second is the
        // key in that image.
        PointViewList views = {{TrackView(0, 0), TrackView(1, 0)}};
        // MakeImages does not link keys to points, so the links that match the view list are set
        // by hand.
        e.images[0].keys[0].extra = 0;
        e.images[1].keys[0].extra = 0;
        const int pruned = e.RemoveBadPointsAndCameras(1, 2, added_order, cams.data(), X.data(), colours.data(), views);
        EXPECT_EQ(pruned, removed ? 1 : 0);
        // A removed point keeps its slot and just loses its views. Point numbers held by other
        // keys and tracks stay valid, and an empty view list is what marks a dead point.
        EXPECT_EQ(views[0].empty(), removed);
        // Keys of a point pruned for its angle go back to -1, unlike the -2 that an outlier gets.
        EXPECT_EQ(e.images[1].keys[0].extra, removed ? -1 : 0);
        // Removal also overwrites the colour, visible in its last component; a point that stays
        // keeps the colour it had.
        EXPECT_EQ(colours[0].p[2], removed ? 255.0 : 3.0);
    }
}

namespace
{

// Three cameras and a set of points as they stand in the middle of a reconstruction. The engine
// holds images and tracks, while the arrays beside it are what the engine's steps take by pointer
// and change in place.
struct SmallScene {
    RingEngine engine;
    std::vector<CameraParams> cameras;
    std::vector<v3_t> points;
    std::vector<v3_t> colours;
    PointViewList views;
    // Maps camera position to image number. It is the identity here, so c can index both cameras
    // and images.
    int added_order[3] = {0, 1, 2};
};

void BuildSmallScene(SmallScene& s, int num_points)
{
    for (int c = 0; c < 3; ++c) {
        // The cameras stand at -0.35, 0 and 0.35 radians, about 20 degrees apart, which keeps the
        // ray angles well above the limits for making and keeping points.
        const double a = (c - 1) * 0.35;
        s.cameras.push_back(LookAtOrigin(v3_new(6 * std::sin(a), 0.3 * c, 6 * std::cos(a)), kFocal));
    }
    for (int p = 0; p < num_points; ++p)
        s.points.push_back(v3_new(std::sin(p * 1.3), std::cos(p * 0.7), std::sin(p * 2.1)));
    MakeImages(s.engine, s.cameras, s.points);
    s.colours.assign(s.points.size(), v3_new(0, 0, 0));
    s.views.assign(s.points.size(), {});
    for (int p = 0; p < num_points; ++p)
        for (int c = 0; c < 3; ++c) {
            // The views are appended in camera order, so camera 2 is the last view of each point;
            // tests that take camera 2 out rely on this with pop_back. The track's own point
            // number is not set here, and tests that add an image set it themselves.
            s.views[static_cast<std::size_t>(p)].emplace_back(c, p);
            s.engine.images[static_cast<std::size_t>(c)].keys[static_cast<std::size_t>(p)].extra = p;
        }
    // Tests in which an image has its camera estimated from points switch this off again.
    s.engine.fixed_focal_length = true;
}

} // namespace

// One bad observation costs the whole point: all its views are dropped and all three of its keys
// become -2, though only the key in image 1 was moved. The small final error shows that the
// adjustment ran again without those points.
TEST(RunSfmTest, RemovesTheObservationsBeyondTheThresholdAndAdjustsAgain)
{
    SmallScene s;
    BuildSmallScene(s, 60);
    for (int p : {5, 17, 42})
        s.engine.images[1].keys[static_cast<std::size_t>(p)].x += 40.0f;

    // The 0 and false leave all cameras and points free to move. The two-observation test below
    // passes 3 and true to hold them.
    const double error = s.engine.RunSFM(60, 3, 0, false, s.cameras.data(), s.points.data(), s.added_order,
                                         s.colours.data(), s.views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_LT(error, 0.05);
    for (int p = 0; p < 60; ++p) {
        const bool outlier = p == 5 || p == 17 || p == 42;
        EXPECT_EQ(s.views[static_cast<std::size_t>(p)].empty(), outlier) << p;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(s.engine.images[static_cast<std::size_t>(c)].keys[static_cast<std::size_t>(p)].extra,
                      outlier ? -2 : p);
    }
    EXPECT_EQ(s.colours[5].p[2], 255.0);
}

// With too few points the call has to give up before it writes anything, so the caller can go on
// with the model it had.
TEST(RunSfmTest, TooFewPointsLeavesEverythingUnchanged)
{
    SmallScene s;
    BuildSmallScene(s, 19);
    const std::vector<CameraParams> before = s.cameras;
    const std::vector<v3_t> points_before = s.points;
    const double error = s.engine.RunSFM(19, 3, 0, false, s.cameras.data(), s.points.data(), s.added_order,
                                         s.colours.data(), s.views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
    // Infinity fails any comparison with an error limit, so the caller cannot take this for a good
    // fit.
    EXPECT_TRUE(std::isinf(error));
    // Comparing bytes is stricter than comparing with a tolerance: it also catches values that
    // were adjusted and came back almost the same.
    EXPECT_EQ(std::memcmp(before.data(), s.cameras.data(), sizeof(CameraParams) * before.size()), 0);
    EXPECT_EQ(std::memcmp(points_before.data(), s.points.data(), sizeof(v3_t) * 19), 0);
}

TEST(ResectionTest, FindsTheCameraAndSortsTheCorrespondences)
{
    const CameraParams truth = LookAtOrigin(v3_new(2.0, 1.0, 5.0), kFocal);
    std::vector<v3_t> pts;
    std::vector<v2_t> obs;
    std::vector<int> idx;
    for (int p = 0; p < 60; ++p) {
        pts.push_back(v3_new(std::sin(p * 1.3), std::cos(p * 0.7), std::sin(p * 2.1)));
        v2_t x = project_camera_point(truth, pts.back().p, true, false);
        // Points 3, 13, 23, 33, 43 and 53 are moved, which makes 6 outliers and leaves 54 good
        // ones.
        if (p % 10 == 3)
            x.p[0] += 200.0; // gross outliers
        obs.push_back(x);
        // The offset keeps the identifiers apart from the positions in the arrays, so the results
        // show which of the two they hold.
        idx.push_back(100 + p);
    }
    double K[9], R[9], t[3];
    std::vector<int> inliers, weak, outliers;
    // Eight correspondences are too few for a camera. The same output lists go into the next call,
    // so the sizes checked after it also show that nothing is carried over.
    EXPECT_FALSE(
        FindAndVerifyCamera(8, pts.data(), obs.data(), idx.data(), K, R, t, 4.0, 64.0, inliers, weak, outliers));
    ASSERT_TRUE(
        FindAndVerifyCamera(60, pts.data(), obs.data(), idx.data(), K, R, t, 4.0, 64.0, inliers, weak, outliers));
    EXPECT_NEAR(K[0], kFocal, 1.0);
    EXPECT_NEAR(K[4], kFocal, 1.0);
    // A projection matrix is known only up to a factor, so K has to be scaled until its last
    // element is 1 before the first and fifth can be read as focal lengths in pixels.
    EXPECT_NEAR(K[8], 1.0, 1e-12);
    EXPECT_LT(AngleBetweenRotations(R, truth.rotation), 0.01);
    EXPECT_EQ(inliers.size(), 54u);
    // The weak list uses the wider limit of 64 pixels. An error of 200 is beyond both limits and
    // the rest are near zero, so both lists hold the same number.
    EXPECT_EQ(weak.size(), 54u);
    ASSERT_EQ(outliers.size(), 6u);
    // The lists hold positions in the arrays: the first outlier is reported as 3, not as its
    // identifier 103.
    EXPECT_EQ(outliers[0], 3);
}

TEST(ResectionTest, RefinementThresholdUsesTheLargestErrorForFewPoints)
{
    // One observation is 6 pixels off. With ten points the 95th-percentile
    // rank is the largest error, so the threshold follows that error (up to
    // the 8-pixel cap) and the point stays; with forty points the rank falls
    // among the small errors, the threshold is the 4-pixel floor and the
    // point goes.
    struct Case {
        int n;
        std::size_t expect_inliers;
    };
    for (const Case& c : {Case{10, 10u}, Case{40, 39u}}) {
        SCOPED_TRACE(c.n);
        const CameraParams truth = LookAtOrigin(v3_new(-1.0, 0.5, 6.0), kFocal);
        std::vector<v3_t> pts;
        std::vector<v2_t> obs;
        std::vector<int> idx;
        for (int p = 0; p < c.n; ++p) {
            pts.push_back(v3_new(std::sin(p * 1.3), std::cos(p * 0.7), std::sin(p * 2.1)));
            obs.push_back(project_camera_point(truth, pts.back().p, true, false));
            idx.push_back(p);
        }
        // Just observation 0 is moved, so the first entry of the inlier list tells whether it was
        // kept.
        obs[0].p[0] += 6.0;
        // Refinement starts at the true camera, so the first residuals are zero apart from the
        // moved observation and the rounding.
        CameraParams cam = truth;
        SfmImageRecord rec;
        std::vector<int> inliers;
        RefineCameraParameters(inliers, rec, c.n, pts.data(), obs.data(), idx.data(), cam, false, true, false, false,
                               4.0, 8.0);
        EXPECT_EQ(inliers.size(), c.expect_inliers);
        // The pose is checked only where the bad observation went. With ten points it stays in the
        // fit and pulls the camera away from the truth.
        if (c.expect_inliers < static_cast<std::size_t>(c.n)) {
            EXPECT_NE(inliers.front(), 0);
            EXPECT_LT(AngleBetweenRotations(cam.rotation, truth.rotation), 0.01);
        }
    }
}

TEST(RunSfmTest, ThresholdOfACameraWithTwoObservationsFollowsItsLargerError)
{
    // Everything is held fixed, so the errors stay as made: camera 2 sees two
    // points, one of them 5 pixels off. Its 80th-percentile rank is clamped
    // to the larger error, giving a threshold of 2.4 x 5 capped at 8, and the
    // point stays.
    SmallScene s;
    BuildSmallScene(s, 60);
    for (int p = 2; p < 60; ++p) {
        // Takes out camera 2, the last view of each point. Points 0 and 1 keep all three views,
        // and the rest still have two.
        s.views[static_cast<std::size_t>(p)].pop_back();
        s.engine.images[2].keys[static_cast<std::size_t>(p)].extra = -1;
    }
    s.engine.images[2].keys[1].x += 5.0f;

    // The 3 puts the first camera to adjust past the last one, and true holds the points.
    // Otherwise the adjustment would spread the 5 pixels over several views.
    s.engine.RunSFM(60, 3, 3, true, s.cameras.data(), s.points.data(), s.added_order, s.colours.data(), s.views, 1e-12,
                    nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(s.views[1].size(), 3u);
    EXPECT_EQ(s.engine.images[2].keys[1].extra, 1);
}

TEST(AddCamerasTest, AnImageThatFailedJoinsWhenRetriedWithMorePoints)
{
    // Cameras 0 and 1 are reconstructed; image 2 first sees only ten live
    // points, fails and is ignored, and joins once all points are live.
    SmallScene s;
    BuildSmallScene(s, 60);
    s.engine.fixed_focal_length = false;
    PointViewList all = s.views;
    // Camera 2 is taken out of the model while points and tracks stay linked. Clearing the views
    // of points 10 to 59 then makes them dead, so image 2 finds ten usable points although it
    // still sees 60 tracks.
    for (int p = 0; p < 60; ++p) {
        s.views[static_cast<std::size_t>(p)].pop_back();
        s.engine.images[2].keys[static_cast<std::size_t>(p)].extra = -1;
        s.engine.tracks[static_cast<std::size_t>(p)].point = p;
        if (p >= 10)
            s.views[static_cast<std::size_t>(p)].clear();
    }
    int added_order[3] = {0, 1, 2};
    const int keys = s.engine.images[2].NumKeys();
    // Starts as true, so the check below passes only if the call itself reports the failure.
    bool ok = true;
    s.engine.BundleInitializeImage(s.engine.images[2], 2, 2, 2, 60, added_order, s.points.data(), nullptr,
                                   s.cameras.data(), s.views, ok, false);
    ASSERT_FALSE(ok);
    // A later attempt can only succeed if the failed one leaves the keys in place.
    EXPECT_EQ(s.engine.images[2].NumKeys(), keys);
    // The flag is set by the caller, and it is what puts the image among those AddIgnoredImages
    // tries again.
    s.engine.images[2].ignored = true;

    for (int p = 10; p < 60; ++p)
        s.views[static_cast<std::size_t>(p)] = {TrackView(0, p), TrackView(1, p)};
    // Copied now because the retry writes its result into slot 2.
    const CameraParams truth = s.cameras[2];
    // Both counts are passed by reference and grow when an image joins.
    int num_cameras = 2, num_points = 60;
    // Cleared so that the 2 expected below must have been written by the call.
    added_order[2] = -1;
    s.engine.AddIgnoredImages(num_cameras, s.cameras.data(), added_order, num_points, s.points.data(), s.colours.data(),
                              s.views);
    ASSERT_EQ(num_cameras, 3);
    EXPECT_EQ(added_order[2], 2);
    EXPECT_TRUE(s.engine.images[2].camera_valid);
    EXPECT_LT(AngleBetweenRotations(s.cameras[2].rotation, truth.rotation), 0.05);
    EXPECT_NEAR(s.cameras[2].focal, kFocal, 0.01 * kFocal);
    EXPECT_EQ(s.views[30].size(), 3u);
}

TEST(ResectionTest, RejectsACameraWithNineTenthsOfThePointsBehindIt)
{
    // The camera at (0, 0, 5) looks towards the origin; points beyond z = 5
    // lie behind it and still project consistently through its matrix.
    const CameraParams truth = LookAtOrigin(v3_new(0.0, 0.0, 5.0), kFocal);
    // The limit is inclusive: 90 points of 100 behind the camera reject it, 89 do not. Because the
    // projection divides by depth, the sign cancels and the reprojection error alone could not
    // tell the two apart.
    for (const auto& [behind, accepted] : {std::pair<int, bool>{90, false}, {89, true}}) {
        SCOPED_TRACE(behind);
        std::vector<v3_t> pts;
        std::vector<v2_t> obs;
        std::vector<int> idx;
        for (int p = 0; p < 100; ++p) {
            const v3_t base = v3_new(std::sin(p * 1.3), std::cos(p * 0.7), std::sin(p * 2.1));
            // The moved points lie between z = 9 and z = 11, all beyond the camera at 5, while the
            // others stay around the origin in front of it.
            pts.push_back(p < behind ? v3_new(base.p[0], base.p[1], 10.0 + base.p[2]) : base);
            obs.push_back(project_camera_point(truth, pts.back().p, true, false));
            idx.push_back(p);
        }
        double K[9], R[9], t[3];
        std::vector<int> inliers, weak, outliers;
        EXPECT_EQ(
            FindAndVerifyCamera(100, pts.data(), obs.data(), idx.data(), K, R, t, 4.0, 64.0, inliers, weak, outliers),
            accepted);
    }
}

// The two cases have ratios of 1.38 and 1.42 between the focal length found and the estimate, so
// the limit lies between them.
TEST(AddCamerasTest, FocalEstimateIsTakenWhenWithinRatioOfTheResection)
{
    // The resection finds the true focal; the image's estimate is 1000.
    for (const auto& [focal, taken] : {std::pair<double, bool>{1380.0, true}, {1420.0, false}}) {
        SCOPED_TRACE(focal);
        SmallScene s;
        BuildSmallScene(s, 60);
        for (int c = 0; c < 3; ++c)
            s.cameras[static_cast<std::size_t>(c)].focal = focal;
        // The keys have to be projected again with the new focal length, so this follows the
        // change of the cameras. It also clears the key and track links from BuildSmallScene,
        // which is why the test sets up its own views and track points.
        MakeImages(s.engine, s.cameras, s.points);
        s.engine.fixed_focal_length = false;
        s.engine.use_focal_estimate = true;
        s.engine.constrain_focal = true;
        SfmImageRecord& rec = s.engine.images[2];
        rec.has_focal_estimate = true;
        rec.focal_estimate = 1000.0;
        PointViewList views(60);
        for (int p = 0; p < 60; ++p) {
            views[static_cast<std::size_t>(p)] = {TrackView(0, p), TrackView(1, p)};
            s.engine.tracks[static_cast<std::size_t>(p)].point = p;
        }
        // Starts as false, so success has to be reported by the call.
        bool ok = false;
        const CameraParams cam = s.engine.BundleInitializeImage(rec, 2, 2, 2, 60, s.added_order, s.points.data(),
                                                                nullptr, s.cameras.data(), views, ok, false);
        ASSERT_TRUE(ok);
        // Slot 6 of the constraints is the focal length. When the estimate is too far off, the
        // camera is still accepted but goes without the constraint.
        EXPECT_EQ(cam.constraint_on[6], taken ? 1 : 0);
        if (taken) {
            EXPECT_EQ(cam.constraint_value[6], 1000.0);
        }
        // A successful call also enters the new camera into the points it sees, in the view list
        // as well as in the key.
        EXPECT_EQ(views[7].size(), 3u);
        EXPECT_EQ(rec.keys[7].extra, 7);
    }
}

TEST(AddCamerasTest, BatchAdmitsEveryImageSeeingAtLeastN)
{
    RingEngine e;
    e.images.resize(5);
    e.tracks.resize(50);
    PointViewList views(50);
    for (int t = 0; t < 50; ++t) {
        e.tracks[static_cast<std::size_t>(t)].point = t;
        views[static_cast<std::size_t>(t)] = {TrackView(0, t)};
    }
    views[45].clear(); // a removed point does not count
    // Image 0 is already in the model, 2 is one short of the limit of 30, 3 meets it exactly and 4
    // sees enough but is ignored. That leaves 1 and 3.
    const int seen[5] = {50, 40, 29, 30, 46};
    for (int i = 0; i < 5; ++i)
        for (int t = 0; t < seen[i]; ++t)
            e.images[static_cast<std::size_t>(i)].visible_tracks.push_back(t);
    e.images[4].ignored = true;
    const int added_order[1] = {0};
    // The limit is three quarters of the best count among the images that can still join: 0.75 *
    // 40 = 30.
    const auto batch = e.FindImagesWithNMatches(round_int(0.75 * 40), 1, added_order, views);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], std::make_pair(1, -1));
    EXPECT_EQ(batch[1], std::make_pair(3, -1));
}

namespace
{

// Four images; images 0 and 1 share `shared01` tracks, 2 and 3 share
// `shared23`, with the given homography inlier ratios.
void SharedTrackScene(RingEngine& e, int shared01, double ratio01, int shared23, double ratio23)
{
    e.images.assign(4, SfmImageRecord());
    for (SfmImageRecord& rec : e.images) {
        rec.has_focal_estimate = true;
        rec.focal_estimate = kFocal;
    }
    // The two pairs take separate ranges of tracks. With 32 and 33 shared tracks, for example, the
    // ranges are 0 to 31 and 32 to 64, so no other pair of images shares any.
    e.tracks.assign(static_cast<std::size_t>(shared01 + shared23), SfmTrack());
    for (int t = 0; t < shared01; ++t) {
        e.images[0].visible_tracks.push_back(t);
        e.images[1].visible_tracks.push_back(t);
    }
    for (int t = shared01; t < shared01 + shared23; ++t) {
        e.images[2].visible_tracks.push_back(t);
        e.images[3].visible_tracks.push_back(t);
    }
    e.pair_geometry[GetMatchIndex(0, 1)].homography_ratio = ratio01;
    e.pair_geometry[GetMatchIndex(2, 3)].homography_ratio = ratio23;
    UseCalibratorOptions(e);
    // Set after UseCalibratorOptions so that those options cannot overwrite it. It is why all four
    // images get an estimate above.
    e.only_images_with_focal_estimate = true;
}

} // namespace

// A pair's score is the inverse of its homography ratio: 0.5 gives 2.0, 0.49 gives 2.04. A main
// pair needs more than 32 shared tracks and a score above 2.0. Among main pairs the number of
// tracks decides: 40 tracks at 2.04 win over 33 at 3.33.
TEST(CalibratorStartTest, PairChoiceBoundaries)
{
    struct Case {
        const char* name;
        int shared01;
        double ratio01;
        int shared23;
        double ratio23;
        int expect_i, expect_j;
        // Pairs with more than 80 tracks whose score is too low for a main pair. One is listed
        // only if it scores above the last one listed: 1.67 then 1.82 lists both, 1.82 then 1.67
        // only the first.
        std::vector<std::pair<int, int>> candidates;
        bool fallBack; // no pair qualifies: the engine's own choice
    };
    const std::vector<Case> cases = {
        {"32 shared tracks never qualify", 32, 0.3, 0, 0.3, 0, 1, {}, true},
        {"33 shared tracks do", 33, 0.3, 32, 0.3, 0, 1, {}, false},
        {"ratio 0.5 scores 2.0 and is no main pair", 40, 0.5, 33, 0.3, 2, 3, {}, false},
        {"ratio 0.49 scores above 2.0", 40, 0.49, 33, 0.3, 0, 1, {}, false},
        {"80 shared tracks are no candidate", 80, 0.6, 33, 0.6, 0, 1, {}, true},
        {"81 shared tracks are", 81, 0.6, 33, 0.6, 0, 1, {{0, 1}}, false},
        {"candidates ascend by score; the last is taken", 81, 0.6, 90, 0.55, 2, 3, {{0, 1}, {2, 3}}, false},
        {"a lower score after a higher one is not listed", 81, 0.55, 90, 0.6, 0, 1, {{0, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingEngine e;
        SharedTrackScene(e, c.shared01, c.ratio01, c.shared23, c.ratio23);
        IncrementalReconstruction r(e);
        int i = -1, j = -1;
        std::vector<std::pair<int, int>> candidates;
        // The fallback to the engine's own choice can return the same 0 and 1 as a proper choice,
        // so the printed message is what tells them apart.
        testing::internal::CaptureStdout();
        r.chooseInitialPair(i, j, candidates, true);
        // Ends the capture before any check, since Google Test does not allow a second capture to
        // start while one is active.
        const std::string out = testing::internal::GetCapturedStdout();
        // Without any qualifying pair the engine's own choice ends at 0 and 1.
        EXPECT_EQ(i, c.expect_i);
        EXPECT_EQ(j, c.expect_j);
        EXPECT_EQ(candidates, c.candidates);
        EXPECT_EQ(out.find("[BundleAdjust] Error: no good camera pairs found!") != std::string::npos, c.fallBack);
    }
}

// Both pairs of the scene would qualify as main pairs, and images 3 and 1 share no track at all.
// The preset still wins and keeps its order.
TEST(CalibratorStartTest, PresetPairIsTakenWithItsMessageAndNoCandidates)
{
    RingEngine e;
    SharedTrackScene(e, 100, 0.3, 120, 0.3);
    e.init_pair1 = 3;
    e.init_pair2 = 1;
    IncrementalReconstruction r(e);
    int i = -1, j = -1;
    // Filled with a made-up pair to show that the call empties the list and does not just leave it
    // alone.
    std::vector<std::pair<int, int>> candidates = {{7, 8}};
    testing::internal::CaptureStdout();
    r.chooseInitialPair(i, j, candidates, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(i, 3);
    EXPECT_EQ(j, 1);
    EXPECT_TRUE(candidates.empty());
    EXPECT_NE(out.find("[BundleAdjust] Setting initial pair to 3 and 1\n"), std::string::npos);
}

// The pose is estimated, so the error of a moved match is not simply the distance it was moved. A
// first run measures the errors, and the expected count and the exact threshold for the later runs
// are taken from it.
TEST(CalibratorStartTest, MatchesBeyondThePoseThresholdMakeNoPointAndFocalsStayFree)
{
    std::vector<CameraParams> cams = {LookAtOrigin(v3_new(0, 0, 6), kFocal),
                                      LookAtOrigin(v3_new(6 * std::sin(0.4), 0.5, 6 * std::cos(0.4)), kFocal)};
    std::vector<v3_t> pts;
    for (int p = 0; p < 80; ++p)
        pts.push_back(v3_new(std::sin(p * 1.3), std::cos(p * 0.7), std::sin(p * 2.1)));
    // Every fourth key of image 1 moved off its point by 1 to 20 pixels.
    auto build = [&](RingEngine& e) {
        // MakeImages comes first because it replaces the records, and with them the estimates and
        // the moved keys.
        MakeImages(e, cams, pts);
        UseCalibratorOptions(e);
        for (SfmImageRecord& rec : e.images) {
            rec.has_focal_estimate = true;
            rec.focal_estimate = kFocal;
        }
        for (int p = 0; p < 80; p += 4)
            e.images[1].keys[static_cast<std::size_t>(p)].y += static_cast<float>(1 + p / 4);
    };
    RingEngine probe;
    build(probe);
    // The pose search draws random numbers. Resetting the generator before this start and before
    // each one below gives them the same draws, without which the errors measured here would not
    // carry over to the later runs.
    SfmRandom::engine().reset();
    IncrementalReconstruction first(probe);
    ASSERT_TRUE(first.startTwoViewReconstruction(0, 1));
    // No focal constraint unless it is switched on.
    EXPECT_EQ(first.cameras[0].constraint_on[6], 0);
    EXPECT_EQ(first.cameras[1].constraint_on[6], 0);
    EXPECT_EQ(first.initial_focals[0], kFocal);
    // The error of every match under the pose the start found.
    std::vector<double> errors;
    for (int p = 0; p < 80; ++p) {
        double error = 0.0, angle = 0.0;
        bool in_front = false;
        const Keypoint& a = probe.images[0].keys[static_cast<std::size_t>(p)];
        const Keypoint& b = probe.images[1].keys[static_cast<std::size_t>(p)];
        TriangulateTwoViews(v2_new(a.x, a.y), v2_new(b.x, b.y), first.cameras[0], first.cameras[1], error, in_front,
                            angle, true);
        errors.push_back(error);
    }
    int within = 0;
    // An error equal to the limit still counts as within, in line with the case at the threshold
    // below.
    for (double error : errors)
        within += error <= 4.0 ? 1 : 0;
    EXPECT_EQ(first.num_points, within);
    // The 60 matches left in place should all make points. A count strictly between 60 and 80
    // shows that some moved matches were kept and some dropped, so the limit was really at work.
    ASSERT_LT(within, 80);
    ASSERT_GT(within, 60);

    // A threshold exactly at one match's error keeps it; just below, it goes.
    const int probeMatch = 12; // moved by 4 pixels
    for (const bool atThreshold : {true, false}) {
        SCOPED_TRACE(atThreshold ? "at the threshold" : "just above it");
        RingEngine e;
        build(e);
        e.constrain_focal = true;
        // The second value is the next double below the measured error, the smallest possible
        // step, so the two runs pin down that the comparison is inclusive.
        e.projection_estimation_threshold = atThreshold ? errors[probeMatch] : std::nextafter(errors[probeMatch], 0.0);
        SfmRandom::engine().reset();
        IncrementalReconstruction r(e);
        ASSERT_TRUE(r.startTwoViewReconstruction(0, 1));
        // A key that made a point holds its number, from 0 up; a negative value means that it has
        // none.
        EXPECT_EQ(e.images[1].keys[probeMatch].extra >= 0, atThreshold);
        EXPECT_EQ(r.cameras[1].constraint_on[6], 1);
        EXPECT_EQ(r.cameras[1].constraint_value[6], kFocal);
    }
}

TEST(CalibratorStartTest, LockedFocalLengthsOrNoEstimateStartNothing)
{
    // Each pass has one reason to refuse: first both images have estimates but camera constraints
    // are on, then constraints are off but image 1 has no estimate.
    for (const bool locked : {true, false}) {
        RingEngine e;
        std::vector<CameraParams> cams = CameraPairWithAngle(20.0);
        MakeImages(e, cams, {v3_new(0, 0, 0), v3_new(0.5, 0.2, 0.1)});
        UseCalibratorOptions(e);
        e.images[0].has_focal_estimate = true;
        e.images[0].focal_estimate = kFocal;
        e.images[1].has_focal_estimate = locked;
        // The value is filled in both times, so the second pass also shows that the flag decides
        // and not the number beside it.
        e.images[1].focal_estimate = kFocal;
        e.use_camera_constraints = locked;
        IncrementalReconstruction r(e);
        EXPECT_FALSE(r.startTwoViewReconstruction(0, 1));
        EXPECT_EQ(r.num_points, 0);
    }
}

TEST(RunSfmObjectTest, RemovesTheObservationsBeyondTheThresholdLikeTheEngine)
{
    SmallScene s;
    BuildSmallScene(s, 60);
    for (int p : {5, 17, 42})
        s.engine.images[1].keys[static_cast<std::size_t>(p)].x += 40.0f;
    // One object serves both scenes, so the second call also shows that it keeps nothing from the
    // first that would get in the way of a smaller scene.
    hv::RunSfm runSfm;
    testing::internal::CaptureStdout();
    // The scene, the moved keys and the arguments are those of the RunSFM test above, so both
    // routes have to agree on which points go and how their keys are marked.
    const double error =
        hv::adjustThroughRunSfm(s.engine, runSfm, 60, 3, 0, false, s.cameras.data(), s.points.data(), s.added_order,
                                s.colours.data(), s.views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(error, 0.05);
    for (int p = 0; p < 60; ++p) {
        const bool outlier = p == 5 || p == 17 || p == 42;
        EXPECT_EQ(s.views[static_cast<std::size_t>(p)].empty(), outlier) << p;
        EXPECT_EQ(s.engine.images[1].keys[static_cast<std::size_t>(p)].extra, outlier ? -2 : p);
    }
    EXPECT_EQ(s.colours[42].p[2], 255.0);

    // The early exit with too few points has to come through this route as infinity too.
    SmallScene few;
    BuildSmallScene(few, 19);
    EXPECT_TRUE(std::isinf(hv::adjustThroughRunSfm(few.engine, runSfm, 19, 3, 0, false, few.cameras.data(),
                                                   few.points.data(), few.added_order, few.colours.data(), few.views,
                                                   1e-12, nullptr, nullptr, nullptr, nullptr, true)));
}
