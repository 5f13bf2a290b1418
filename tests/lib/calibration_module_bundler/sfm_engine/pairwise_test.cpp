// Pairwise geometric verification on synthetic scenes with known truth.

#include "calibration_module_bundler/src/fmatrix.h"
#include "calibration_module_bundler/src/pairtransform.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "enginescene.h"

#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>

using sfmtest::TestEngine;

namespace
{

// Two lists with the same pairs in a different order compare equal as sets. Repeated pairs
// collapse into one, so checks on a list's length have to use the list itself.
std::set<std::pair<int, int>> AsSet(const std::vector<KeyIndexPair>& list)
{
    std::set<std::pair<int, int>> s;
    for (const KeyIndexPair& m : list)
        s.insert({m.first, m.second});
    return s;
}

// keyOfPoint[image][point] is the point's key index in that image, negative where it has none. A
// match exists where both images have a key, and each pair is ordered (key in a, key in b), so
// swapping a and b swaps the members.
std::set<std::pair<int, int>> TrueMatches(const sfmtest::SyntheticScene& s, int a, int b)
{
    std::set<std::pair<int, int>> out;
    for (std::size_t p = 0; p < s.points.size(); ++p) {
        const int ka = s.keyOfPoint[static_cast<std::size_t>(a)][p];
        const int kb = s.keyOfPoint[static_cast<std::size_t>(b)][p];
        if (ka >= 0 && kb >= 0)
            out.insert({ka, kb});
    }
    return out;
}

// Two images: numTrue exact correspondences of a 3D scene followed by
// numWrong matches that lie far from the pair's epipolar geometry.
void MakeTwoViewPair(TestEngine& app, int numTrue, int numWrong, unsigned seed)
{
    // A generator local to the helper makes the pair depend on the seed alone: the same seed and
    // counts give the same keys in any engine.
    SfmRandom rng(seed);
    // The two centres lie about 3 apart and a little over 5 from the origin, which gives the wide
    // baseline the epipolar geometry needs to be well determined.
    const CameraParams c0 = sfmtest::LookAtOrigin(v3_new(-1.5, 0.2, 5.0), 900.0);
    const CameraParams c1 = sfmtest::LookAtOrigin(v3_new(1.5, -0.1, 5.0), 900.0);
    app.images.assign(2, SfmImageRecord());
    app.matches.RemoveAll();
    app.matches.Resize(2);
    std::vector<KeyIndexPair> list;
    std::vector<v3_t> a, b;
    for (int p = 0; p < numTrue; ++p) {
        // The point is drawn from a cube of side 2 centred on the origin, the spot both cameras
        // face.
        const v3_t X =
            v3_new(2.0 * rng.uniformReal() - 1.0, 2.0 * rng.uniformReal() - 1.0, 2.0 * rng.uniformReal() - 1.0);
        const v2_t x0 = sfmtest::Project(c0, X);
        const v2_t x1 = sfmtest::Project(c1, X);
        // Keys are stored as floats, while a and b keep the unrounded doubles for the fit of F
        // below.
        app.images[0].keys.emplace_back(static_cast<float>(x0.p[0]), static_cast<float>(x0.p[1]));
        app.images[1].keys.emplace_back(static_cast<float>(x1.p[0]), static_cast<float>(x1.p[1]));
        // Both images use the same index for a match, so it is a true one exactly when its index
        // is below numTrue. The threshold test relies on this numbering.
        list.emplace_back(p, p);
        // Image 1's point goes into a and image 0's into b. F therefore takes the second image's
        // point first, the same order as in the fmatrix_residual calls.
        a.push_back(v3_new(x1.p[0], x1.p[1], 1.0));
        b.push_back(v3_new(x0.p[0], x0.p[1], 1.0));
    }
    // The true F from many exact correspondences of the same cameras.
    for (int p = 0; p < 40; ++p) {
        // These extra points feed the fit but add no key and no match. With numTrue = 15 the fit
        // has 55 correspondences, while the engine sees 15 true ones.
        const v3_t X =
            v3_new(2.0 * rng.uniformReal() - 1.0, 2.0 * rng.uniformReal() - 1.0, 2.0 * rng.uniformReal() - 1.0);
        const v2_t x0 = sfmtest::Project(c0, X);
        const v2_t x1 = sfmtest::Project(c1, X);
        a.push_back(v3_new(x1.p[0], x1.p[1], 1.0));
        b.push_back(v3_new(x0.p[0], x0.p[1], 1.0));
    }
    double F[9];
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
    // calling test.
    ASSERT_TRUE(estimate_fmatrix_linear(static_cast<int>(a.size()), a.data(), b.data(), 0, F, nullptr, nullptr));
    int added = 0;
    while (added < numWrong) {
        const v3_t p0 = v3_new(1000.0 * rng.uniformReal() - 500.0, 800.0 * rng.uniformReal() - 400.0, 1.0);
        const v3_t p1 = v3_new(1000.0 * rng.uniformReal() - 500.0, 800.0 * rng.uniformReal() - 400.0, 1.0);
        // Rejection sampling: a pair too close to the epipolar geometry is thrown away without
        // raising added, so the loop ends with exactly numWrong far-off matches. Without this, a
        // random pair could be a legitimate inlier and upset the expected counts.
        if (fmatrix_residual(F, p1, p0) < 400.0)
            continue;
        // Read before the two appends, k is the index the new key gets in both images, as their
        // key lists grow in step. For 16 true and 8 wrong matches the wrong ones become 16 to 23.
        const int k = static_cast<int>(app.images[0].keys.size());
        app.images[0].keys.emplace_back(static_cast<float>(p0.p[0]), static_cast<float>(p0.p[1]));
        app.images[1].keys.emplace_back(static_cast<float>(p1.p[0]), static_cast<float>(p1.p[1]));
        list.emplace_back(k, k);
        ++added;
    }
    for (SfmImageRecord& rec : app.images) {
        // Coordinates are centred on the image, so 1200 by 900 covers x to 600 and y to 450 on
        // either side, enough for the wrong keys at up to 500 and 400.
        rec.width = 1200;
        rec.height = 900;
        rec.keys_loaded = true;
    }
    // The pair is entered in the match table first, then its list is filled.
    app.SetMatch(0, 1);
    app.matches.GetMatchList(GetMatchIndex(0, 1)) = list;
}

} // namespace

TEST(PairwiseVerification, RemovesOutliersAndDoublesAndBuildsTrueTracks)
{
    TestEngine app;
    const sfmtest::SceneOptions o;
    const sfmtest::SyntheticScene s = sfmtest::BuildScene(app, o);

    // The steps print progress. googletest allows one stdout capture at a time, so each
    // CaptureStdout needs its GetCapturedStdout before the next one starts.
    testing::internal::CaptureStdout();
    app.PruneDoubleMatches();
    // The test runs the pruning step directly, so it also sets the flag, after the pruning and
    // before the estimation.
    app.matches_pruned = true;
    app.EstimateAllFMatrices();
    testing::internal::GetCapturedStdout();

    // Every surviving list holds exactly the pair's true matches, and F fits them.
    for (int i = 0; i < o.num_cameras; ++i) {
        for (int j = i + 1; j < o.num_cameras; ++j) {
            const std::set<std::pair<int, int>> truth = TrueMatches(s, i, j);
            // Pairs below 20 true matches must have left the table; from 20 up they must still be
            // there. The continue keeps the checks below away from pairs without a verified F.
            if (truth.size() < 20) {
                EXPECT_FALSE(app.ImagesMatch(i, j)) << i << "," << j;
                continue;
            }
            ASSERT_TRUE(app.ImagesMatch(i, j)) << i << "," << j;
            EXPECT_EQ(AsSet(app.matches.GetMatchList(GetMatchIndex(i, j))), truth) << i << "," << j;
            const double* F = app.pair_geometry[GetMatchIndex(i, j)].fmatrix;
            // The reverse direction holds the transpose: its element 1 (row 0, column 1) equals
            // element 3 of F. Transposing involves no rounding, hence the exact comparison.
            const double* FT = app.pair_geometry[GetMatchIndex(j, i)].fmatrix;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(FT[3 * r + c], F[3 * c + r]);
            for (const auto& m : truth) {
                const Keypoint& k1 = app.GetKey(i, m.first);
                const Keypoint& k2 = app.GetKey(j, m.second);
                // The point of image j comes first, matching the order in which F was estimated
                // for (i, j).
                EXPECT_LT(fmatrix_residual(F, v3_new(k2.x, k2.y, 1.0), v3_new(k1.x, k1.y, 1.0)), 1.0);
            }
        }
    }
}

TEST(PairwiseVerification, GeometricConstraintsLeaveTracksAndEmptySymmetricEntries)
{
    TestEngine app;
    const sfmtest::SceneOptions o;
    const sfmtest::SyntheticScene s = sfmtest::BuildScene(app, o);

    testing::internal::CaptureStdout();
    app.PruneDoubleMatches();
    app.matches_pruned = true;
    ASSERT_TRUE(app.ComputeGeometricConstraints(0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    // The border filter prints this tag when it removes matches, as BorderAndBottomFilters shows;
    // its absence means it reported nothing for these arguments.
    EXPECT_EQ(out.find("[RemoveMatchesNearBorder]"), std::string::npos);
    EXPECT_NE(out.find(" CHECK : total matches :  "), std::string::npos);

    // Tracks are compared as sets of views, so neither their order nor their numbering matters.
    EXPECT_EQ(sfmtest::TrackSets(app), s.truthTracks);

    for (int a = 0; a < o.num_cameras; ++a) {
        // Both orders of each pair are visited, which checks that the match table and the track
        // queries work in either direction.
        for (int b = 0; b < o.num_cameras; ++b) {
            if (a == b)
                continue;
            const int shared = s.SharedPoints(a, b);
            EXPECT_EQ(app.CountSharedTracks(a, b), shared) << a << "," << b;
            // Clearing the point number on every track gives SetMatchesFromTracks, and the next
            // pair's count, the same starting state.
            for (SfmTrack& t : app.tracks)
                t.point = -1;
            // One shared point is enough to keep a pair here, unlike the limit of 20 matches in
            // the F estimation.
            ASSERT_EQ(app.ImagesMatch(a, b), shared > 0) << a << "," << b;
            if (shared == 0)
                continue;
            // The pair stays in the table, but its list is empty once the tracks exist.
            // SetMatchesFromTracks rebuilds the list on demand, with the key of image a first even
            // when a is greater than b.
            EXPECT_TRUE(app.matches.GetMatchList(GetMatchIndex(a, b)).empty());
            app.SetMatchesFromTracks(a, b);
            EXPECT_EQ(AsSet(app.matches.GetMatchList(GetMatchIndex(a, b))), TrueMatches(s, a, b));
        }
    }

    // A 3D box seen from cameras 15 degrees and more apart is poorly explained
    // by a homography: few inliers (or too few for a record at all).
    for (int a = 0; a < o.num_cameras; ++a) {
        for (int b = a + 1; b < o.num_cameras; ++b) {
            // A pair without a record reads as a default entry with a ratio and inlier count of
            // zero, which passes the upper bound and skips the inner checks.
            const PairGeometry& g = app.pair_geometry[GetMatchIndex(a, b)];
            EXPECT_LT(g.homography_ratio, 0.6) << a << "," << b;
            if (g.homography_inliers > 0) {
                EXPECT_GE(g.homography_inliers, 10);
                // The ratio is taken over the pair's whole match list: 12 inliers among 40 matches
                // would give 0.3.
                EXPECT_DOUBLE_EQ(g.homography_ratio, static_cast<double>(g.homography_inliers) /
                                                         static_cast<double>(TrueMatches(s, a, b).size()));
            }
        }
    }
}

// All points lie in one plane, so a single homography explains every true match between two views.
// The transforms are computed after the F step and thus work on the verified lists.
TEST(PairwiseVerification, PlanarSceneGetsAHomographyThatMapsTheKeys)
{
    TestEngine app;
    sfmtest::SceneOptions o;
    o.planar = true;
    o.num_cameras = 3;
    const sfmtest::SyntheticScene s = sfmtest::BuildScene(app, o);
    testing::internal::CaptureStdout();
    app.PruneDoubleMatches();
    app.EstimateAllFMatrices();
    app.ComputeAllTransforms();
    testing::internal::GetCapturedStdout();

    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            const std::set<std::pair<int, int>> truth = TrueMatches(s, i, j);
            // Such pairs were dropped by the F step and have no list left to fit a homography to.
            if (truth.size() < 20)
                continue;
            const PairGeometry& g = app.pair_geometry[GetMatchIndex(i, j)];
            EXPECT_GE(g.homography_ratio, 0.95) << i << "," << j;
            const double* H = g.homography;
            // The entry of (j, i) maps the other way, from image j back to image i.
            const double* Hinv = app.pair_geometry[GetMatchIndex(j, i)].homography;
            for (const auto& m : truth) {
                const Keypoint& k1 = app.GetKey(i, m.first);
                const Keypoint& k2 = app.GetKey(j, m.second);
                // H acts on (x, y, 1), and dividing by the third coordinate w turns the result
                // back into pixels. The mapped key may miss its partner by at most 1.5 pixels per
                // axis.
                const double w = H[6] * k1.x + H[7] * k1.y + H[8];
                EXPECT_NEAR((H[0] * k1.x + H[1] * k1.y + H[2]) / w, k2.x, 1.5);
                EXPECT_NEAR((H[3] * k1.x + H[4] * k1.y + H[5]) / w, k2.y, 1.5);
                const double v = Hinv[6] * k2.x + Hinv[7] * k2.y + Hinv[8];
                EXPECT_NEAR((Hinv[0] * k2.x + Hinv[1] * k2.y + Hinv[2]) / v, k1.x, 1.5);
            }
        }
    }
}

TEST(PairwiseVerification, FundamentalMatrixCountThresholds)
{
    // Each case sets the make-up of the list, whether the pair should pass, and the list length
    // after the single-pair call. The second and third have 24 and 25 matches, enough for an
    // estimate, so there the inlier count of 16 or 15 decides.
    const struct {
        int numTrue, numWrong;
        bool passes;
        std::size_t listAfter;
    } cases[] = {
        {19, 0, false, 0},   // fewer than 20 matches: no estimate at all
        {16, 8, true, 16},   // exactly min_pair_matches inliers
        {15, 10, false, 15}, // one short: trimmed to its inliers, then refused
        {60, 30, true, 60},
    };
    for (const auto& c : cases) {
        TestEngine app;
        // The seed follows from the case, 27 for 16 true matches, so both engines below are given
        // an identical pair.
        MakeTwoViewPair(app, c.numTrue, c.numWrong, 11u + static_cast<unsigned>(c.numTrue));
        testing::internal::CaptureStdout();
        const bool ok = app.EstimatePairFMatrix(0, 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.passes) << c.numTrue;
        const std::vector<KeyIndexPair>& list = app.matches.GetMatchList(GetMatchIndex(0, 1));
        EXPECT_EQ(list.size(), c.listAfter) << c.numTrue;
        // Wrong matches are numbered from numTrue upwards, so an index below it proves that a true
        // match survived. The length check alone could not tell which ones were kept.
        for (const KeyIndexPair& m : list)
            EXPECT_LT(m.first, c.numTrue);

        // The whole step removes a failing pair from the table.
        TestEngine whole;
        // The call above has already trimmed its list, so the whole step gets a fresh engine with
        // the same input. With 15 true matches the first call leaves 15 entries behind; here the
        // pair itself has to disappear.
        MakeTwoViewPair(whole, c.numTrue, c.numWrong, 11u + static_cast<unsigned>(c.numTrue));
        testing::internal::CaptureStdout();
        whole.EstimateAllFMatrices();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(whole.ImagesMatch(0, 1), c.passes) << c.numTrue;
        // count() looks without adding anything, whereas operator[] on a map would create the very
        // entry being asked about.
        EXPECT_EQ(whole.pair_geometry.count(GetMatchIndex(0, 1)) > 0, c.passes) << c.numTrue;
    }
}

TEST(PairwiseVerification, HomographyNeedsTenInliers)
{
    // The perspective terms are mild: for x up to 400 and y up to 300 the divisor w stays between
    // 0.99 and 1.01, so no point comes near a division by zero.
    const double H0[9] = {1.05, 0.02, 30.0, -0.03, 0.97, -12.0, 1e-5, -2e-5, 1.0};
    for (int exact : {9, 10, 40}) {
        TestEngine app;
        app.images.assign(2, SfmImageRecord());
        app.matches.Resize(2);
        SfmRandom rng(3u);
        std::vector<KeyIndexPair> list;
        // There are at least 10 wrong matches and 20 in total: 9 and 10 exact ones both give 20,
        // and 40 gives 50. The first two cases thus differ by one inlier in a list of equal
        // length.
        const int total = std::max(20, exact + 10);
        for (int k = 0; k < total; ++k) {
            const double x = 800.0 * rng.uniformReal() - 400.0;
            const double y = 600.0 * rng.uniformReal() - 300.0;
            const double w = H0[6] * x + H0[7] * y + H0[8];
            double u = (H0[0] * x + H0[1] * y + H0[2]) / w;
            double v = (H0[3] * x + H0[4] * y + H0[5]) / w;
            if (k >= exact) { // wrong matches land at least 100 pixels away
                // Signs taken from k scatter the wrong matches so that they do not share one
                // shift: k = 9 moves right and down in value, k = 10 the opposite way, and k = 11
                // adds to both coordinates.
                u += (k % 2 ? 1.0 : -1.0) * (100.0 + 200.0 * rng.uniformReal());
                v += (k % 3 ? 1.0 : -1.0) * (100.0 + 200.0 * rng.uniformReal());
            }
            app.images[0].keys.emplace_back(static_cast<float>(x), static_cast<float>(y));
            app.images[1].keys.emplace_back(static_cast<float>(u), static_cast<float>(v));
            list.emplace_back(k, k);
        }
        app.SetMatch(0, 1);
        app.matches.GetMatchList(GetMatchIndex(0, 1)) = list;

        testing::internal::CaptureStdout();
        app.ComputeAllTransforms();
        testing::internal::GetCapturedStdout();
        const PairGeometry& g = app.pair_geometry[GetMatchIndex(0, 1)];
        // Nine inliers are one short, so no homography is recorded and both fields stay at zero.
        if (exact < 10) {
            EXPECT_EQ(g.homography_inliers, 0);
            EXPECT_EQ(g.homography_ratio, 0.0);
        } else {
            EXPECT_EQ(g.homography_inliers, exact);
            // 10 of 20 gives 0.5 and 40 of 50 gives 0.8.
            EXPECT_DOUBLE_EQ(g.homography_ratio, static_cast<double>(exact) / total);
            // A homography is defined up to a factor, so both sides are compared with the last
            // element scaled to 1. The tolerance is relative with a small floor: about 3e-3 for
            // the entry 30 and 1e-7 for the entry 1e-5.
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(g.homography[k] / g.homography[8], H0[k], 1e-4 * (std::fabs(H0[k]) + 1e-3));
        }
        // The homography step measures the matches but does not trim them; even the wrong ones
        // remain.
        EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(0, 1)).size(), static_cast<std::size_t>(total));
    }

    TestEngine app;
    app.images.assign(1, SfmImageRecord());
    testing::internal::CaptureStdout();
    // An image paired with itself is refused with a message. The search is literal, so the text
    // has to be spelled exactly as the engine prints it.
    EXPECT_FALSE(app.ComputeTransform(0, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("computing tranform for identical images"),
              std::string::npos);

    std::vector<Keypoint> k(3);
    // The sevens are markers. Three matches fall short of the four a homography needs, so the call
    // must return no inliers and leave H as it was.
    double H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(EstimateTransform(k, k, {{0, 0}, {1, 1}, {2, 2}}, 10, 6.0, H).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot estimate rigid transform\n");
    EXPECT_EQ(H[0], 7.0);
}

TEST(PairwiseVerification, BorderAndBottomFilters)
{
    TestEngine app;
    app.images.assign(2, SfmImageRecord());
    app.matches.Resize(2);
    for (SfmImageRecord& rec : app.images) {
        rec.width = 200;
        rec.height = 100;
    }
    // Margin 10: x bounds are -90 and 90, y bounds -40 and 40.
    const float xs[] = {90.0f, 90.5f, 0.0f, 0.0f, -90.0f, 0.0f};
    // By index: 0, 2 and 4 lie exactly on a bound and stay, 3 is half a pixel inside, while 1 (x =
    // 90.5) and 5 (y = -40.5) are half a pixel outside and go. Points on the bound therefore count
    // as inside.
    const float ys[] = {0.0f, 0.0f, 40.0f, -39.5f, 0.0f, -40.5f};
    std::vector<KeyIndexPair> list;
    for (int k = 0; k < 6; ++k) {
        app.images[0].keys.emplace_back(xs[k], ys[k]);
        // The second image's keys sit at the centre, so removals can come from the first image's
        // keys alone.
        app.images[1].keys.emplace_back(0.0f, 0.0f);
        list.emplace_back(k, k);
    }
    app.SetMatch(0, 1);
    app.matches.GetMatchList(GetMatchIndex(0, 1)) = list;
    testing::internal::CaptureStdout();
    app.RemoveMatchesNearBorder(0, 1, 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RemoveMatchesNearBorder] Removed 2 matches from pair (0,1)\n");
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(0, 1)),
              (std::vector<KeyIndexPair>{{0, 0}, {2, 2}, {3, 3}, {4, 4}}));

    // The border filter has shortened the list, so the full six matches are put back before the
    // next filter.
    app.matches.GetMatchList(GetMatchIndex(0, 1)) = list;
    testing::internal::CaptureStdout();
    app.RemoveMatchesNearBottom(0, 1, 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RemoveMatchesNearBottom] Removed 1 matches from pair (0,1)\n");
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(0, 1)).size(), 5u);
}

namespace
{

// Everything the verification leaves behind, and what it printed.
struct VerificationOutcome {
    std::vector<std::vector<KeyIndexPair>> lists; // pair (i, j), i < j, in pair order
    std::vector<std::vector<double>> models;      // F, then H, of (i, j) and (j, i)
    // One entry per direction of each pair, in step with the homographies in models.
    std::vector<int> homographyInliers;
    std::string printed;
};

VerificationOutcome VerifyWithThreads(int threads, std::uint64_t runSeed)
{
    // The thread count belongs to the whole process, not to the engine, which is why it is reset
    // before returning.
    hv::util::TaskPool::setThreadCount(threads);
    TestEngine app;
    sfmtest::SceneOptions o;
    // Seven cameras give 21 pairs, hence 21 lists, 21 F and 42 homographies in the outcome.
    o.num_cameras = 7;
    o.noise = 1.5;            // ties and near-misses, so that the draws matter
    o.extra_keys = 120;       // unmatched keys the wrong matches are drawn from
    o.outliers_per_pair = 40; // a fair share of every list
    sfmtest::BuildScene(app, o);
    // Seeding comes after the scene is built, so nothing drawn while building it can shift the
    // state the verification starts from.
    SfmRandom::engine().seed(runSeed);

    VerificationOutcome out;
    testing::internal::CaptureStdout();
    app.PruneDoubleMatches();
    app.matches_pruned = true;
    app.EstimateAllFMatrices();
    for (int i = 0; i < o.num_cameras; ++i)
        for (int j = i + 1; j < o.num_cameras; ++j) {
            // A dropped pair contributes an empty list instead of being skipped, so position p
            // means the same pair in every outcome.
            out.lists.push_back(app.ImagesMatch(i, j) ? app.matches.GetMatchList(GetMatchIndex(i, j))
                                                      : std::vector<KeyIndexPair>());
            const double* F = app.pair_geometry[GetMatchIndex(i, j)].fmatrix;
            out.models.emplace_back(F, F + 9);
        }
    app.ComputeAllTransforms();
    for (int i = 0; i < o.num_cameras; ++i)
        for (int j = i + 1; j < o.num_cameras; ++j)
            for (const MatchIndex& idx : {GetMatchIndex(i, j), GetMatchIndex(j, i)}) {
                const PairGeometry& g = app.pair_geometry[idx];
                out.models.emplace_back(g.homography, g.homography + 9);
                out.homographyInliers.push_back(g.homography_inliers);
            }
    out.printed = testing::internal::GetCapturedStdout();
    // Later tests in the same process must not inherit this run's thread count.
    hv::util::TaskPool::setThreadCount(0);
    return out;
}

} // namespace

// Each pair draws from its own generator, seeded from the run's seed and the
// pair: the verified lists, the models and the printed report are the same
// for any thread count and any number of earlier runs; another seed draws
// other samples.
TEST(PairwiseVerification, SameResultForAnyThreadCountAndRun)
{
    // The single-threaded run is the reference. The second run with 8 threads shows that nothing
    // carried over from earlier runs changes the result.
    const VerificationOutcome one = VerifyWithThreads(1, SfmRandom::kDefaultSeed);
    const VerificationOutcome eight = VerifyWithThreads(8, SfmRandom::kDefaultSeed);
    const VerificationOutcome again = VerifyWithThreads(8, SfmRandom::kDefaultSeed);
    const VerificationOutcome otherSeed = VerifyWithThreads(8, 12345);
    for (const VerificationOutcome* o : {&eight, &again}) {
        // Equal lengths are asserted first because the loop indexes both outcomes with the same p.
        ASSERT_EQ(o->lists.size(), one.lists.size());
        for (std::size_t p = 0; p < one.lists.size(); ++p)
            EXPECT_EQ(AsSet(o->lists[p]), AsSet(one.lists[p])) << "pair " << p;
        // Doubles are compared without tolerance: the runs must perform the same arithmetic in the
        // same order, not merely agree closely.
        EXPECT_EQ(o->models, one.models);
        EXPECT_EQ(o->homographyInliers, one.homographyInliers);
        // Equal text also requires the messages to come out in the same order, however the threads
        // finish.
        EXPECT_EQ(o->printed, one.printed);
    }
    // A different result here proves that the seed reaches the draws; otherwise the equalities
    // above would hold trivially.
    EXPECT_NE(otherSeed.models, one.models);

    // The lists are not empty, so the comparison above compared something.
    std::size_t verified = 0;
    for (const auto& list : one.lists)
        verified += list.size();
    // Over 21 pairs this asks for about 24 verified matches each on average.
    EXPECT_GT(verified, 500u);
    EXPECT_NE(one.printed.find("[LeastSquaresFit] Residual error (before)"), std::string::npos);
}
