#include "common_libs/pmvs/cbundle.h"
#include "common_libs/pmvs/denseerror.h"
#include "common_libs/pmvs/zorder.h"

#include "densefixtures.h"
#include "testkit/clusteringcoverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <numeric>
#include <set>

namespace
{

// A ring of cameras around a sphere of sparse points; each point is seen by
// the cameras within maxAngle of its normal.
struct RingClustering {
    densetest::Calibration calib;
    QTemporaryDir dir;
    std::vector<std::vector<double>> points;
    std::vector<std::vector<int>> visibility;

    RingClustering(int cameraCount, int pointCount, double maxAngleDegrees, double radius = 0.5, double f = 800.0)
    {
        const double none[5] = {0, 0, 0, 0, 0};
        std::vector<morvex::testkit::RingScene::Camera> cameras;
        for (int c = 0; c < cameraCount; ++c) {
            const double a = 2.0 * M_PI * c / cameraCount;
            cameras.push_back(morvex::testkit::RingScene::lookAt({4.0 * std::cos(a), 4.0 * std::sin(a), 1.5}, {0, 0, 0},
                                                                 f, 640, 480, none));
        }
        std::mt19937 random(5);
        std::normal_distribution<double> normal;
        std::vector<Eigen::Vector3d> xs;
        for (int i = 0; i < pointCount; ++i) {
            Eigen::Vector3d n(normal(random), normal(random), 0.3 * normal(random));
            n.normalize();
            const Eigen::Vector3d X = radius * n;
            std::vector<int> seen;
            for (int c = 0; c < cameraCount; ++c)
                if (n.dot((cameras[c].C - X).normalized()) > std::cos(maxAngleDegrees * M_PI / 180.0))
                    seen.push_back(c);
            xs.push_back(X);
            points.push_back({X.x(), X.y(), X.z()});
            visibility.push_back(seen);
        }
        std::vector<std::vector<int>> lists = visibility;
        for (auto& l : lists)
            if (l.empty())
                l.push_back(0);
        EXPECT_TRUE(densetest::loadScene(calib.cal, cameras, xs, lists));
        densetest::writePhotos(calib.cal, dir);
    }
};

TEST(Cbundle, AngleWeightPeaksAtTwentyDegrees)
{
    const float a = 20.0f * float(M_PI) / 180.0f;
    const PMVS3::Vec4f r0(1, 0, 0, 0), r1(std::cos(a), std::sin(a), 0, 0);
    EXPECT_NEAR(CMVS::Cbundle::angleWeight(r0, r1), 1.0f, 1e-5f);
    EXPECT_LT(CMVS::Cbundle::angleWeight(r0, r0), 0.001f);
    // Slow fall towards large angles, fast towards small ones.
    const float b = 35.0f * float(M_PI) / 180.0f, c = 5.0f * float(M_PI) / 180.0f;
    EXPECT_GT(CMVS::Cbundle::angleWeight(r0, {std::cos(b), std::sin(b), 0, 0}),
              CMVS::Cbundle::angleWeight(r0, {std::cos(c), std::sin(c), 0, 0}));
    PMVS3::Vec4f ray(3, 0, 4, 0), zero(0, 0, 0, 0);
    CMVS::Cbundle::normalizeRay(ray);
    EXPECT_FLOAT_EQ(ray[0], 0.6f);
    CMVS::Cbundle::normalizeRay(zero);
    EXPECT_EQ(zero, PMVS3::Vec4f::Zero());
}

TEST(Cbundle, RingClustersRespectSizeAndCoverage)
{
    RingClustering scene(60, 3000, 35.0, 2.5, 2000.0);
    std::vector<std::vector<int>> first;
    for (int run = 0; run < 2; ++run) {
        CMVS::Cbundle bundle;
        bundle.run(&scene.calib.cal, scene.points, scene.visibility, 16, 5, 0.7f, 0.7f, 0, 2);
        ASSERT_GE(bundle.clusters.size(), 2u);
        std::set<int> clustered;
        for (const auto& cluster : bundle.clusters) {
            EXPECT_LE(cluster.size(), 16u);
            EXPECT_TRUE(std::is_sorted(cluster.begin(), cluster.end()));
            clustered.insert(cluster.begin(), cluster.end());
        }
        for (int i = 0; i < 60; ++i) {
            if (bundle.removedImages[i])
                continue;
            EXPECT_TRUE(clustered.count(i)) << "image " << i << " in no cluster";
            EXPECT_LE(bundle.coverageNeeded[i], 0) << "image " << i;
        }
        if (run == 0)
            first = bundle.clusters;
        else
            EXPECT_EQ(bundle.clusters, first);
    }
}

TEST(Cbundle, RingsAreThinnedOnlyWhileEveryPointStaysCovered)
{
    // Equal photos all around, so removal goes in index order. The first
    // rows are small objects against the merge footprint (128 pixels at
    // level 0): merged groups then span the object and once let the views of
    // one side stand for all of them.
    struct Case {
        int cameras, points;
        double maxAngle, radius, focal;
        bool thinned; // enough views per point that some must go
    };
    const Case cases[] = {
        {32, 1500, 60.0, 0.5, 800.0, true},
        {24, 800, 45.0, 0.5, 800.0, false},
        {60, 3000, 35.0, 2.5, 2000.0, false},
        {72, 2000, 70.0, 0.8, 800.0, true},
    };
    for (const Case& k : cases) {
        RingClustering scene(k.cameras, k.points, k.maxAngle, k.radius, k.focal);
        CMVS::Cbundle bundle;
        bundle.run(&scene.calib.cal, scene.points, scene.visibility, 16, 5, 0.7f, 0.7f, 0, 2);
        const int removed = static_cast<int>(std::count(bundle.removedImages.begin(), bundle.removedImages.end(), 1));
        SCOPED_TRACE(testing::Message() << k.cameras << " cameras, " << removed << " removed");
        const auto covered = morvex::testkit::clusteringCoverage(bundle, scene.points, scene.visibility);
        EXPECT_EQ(covered.thinPoints, 0);
        EXPECT_GE(covered.worstImageShare, 0.69);
        EXPECT_EQ(bundle.summary().imagesRemoved, removed);
        EXPECT_EQ(bundle.summary().imagesWithoutPoints, 0) << "every camera of the ring sees points";
        if (k.thinned)
            EXPECT_GT(removed, 0);
        std::set<int> clustered;
        for (const auto& cluster : bundle.clusters) {
            EXPECT_LE(static_cast<int>(cluster.size()), 16);
            clustered.insert(cluster.begin(), cluster.end());
        }
        for (int i = 0; i < k.cameras; ++i)
            EXPECT_EQ(clustered.count(i), bundle.removedImages[i] ? 0u : 1u) << "image " << i;
    }
}

TEST(Cbundle, BadInputIsReported)
{
    RingClustering scene(6, 50, 40.0);
    CMVS::Cbundle bundle;
    EXPECT_THROW(bundle.run(&scene.calib.cal, scene.points, scene.visibility, 16, 5, 0.7f, 0.7f, 1, 2),
                 PMVS3::DenseError);
    CMVS::Cbundle noCalibration;
    EXPECT_THROW(noCalibration.run(nullptr, scene.points, scene.visibility, 16, 5, 0.7f, 0.7f, 0, 2),
                 PMVS3::DenseError);
    std::vector<std::vector<int>> outside = scene.visibility;
    outside[0] = {0, 99};
    CMVS::Cbundle badCamera;
    EXPECT_THROW(badCamera.run(&scene.calib.cal, scene.points, outside, 16, 5, 0.7f, 0.7f, 0, 2), PMVS3::DenseError);
}

TEST(Cbundle, NoSharedPointGivesOneEmptyCluster)
{
    RingClustering scene(6, 50, 40.0);
    std::vector<std::vector<int>> once(scene.points.size(), std::vector<int>{2});
    CMVS::Cbundle bundle;
    bundle.run(&scene.calib.cal, scene.points, once, 16, 5, 0.7f, 0.7f, 0, 2);
    ASSERT_EQ(bundle.clusters.size(), 1u);
    EXPECT_TRUE(bundle.clusters[0].empty());
}

TEST(Cbundle, FarPointsAreKeptWhenNothingMerges)
{
    // Three points far apart, each seen by two cameras: merging finds no
    // group, and every point stays with weight 1.
    RingClustering scene(8, 0, 40.0);
    CMVS::Cbundle bundle;
    bundle.prepare(&scene.calib.cal, {{0.3, 0, 0}, {-0.3, 0, 0}, {0, 0.3, 0}}, {{0, 1}, {4, 5}, {2, 3}}, 16, 5, 0.7f,
                   0.7f, 0, 2);
    bundle.pointWeights.assign(3, 1);
    bundle.pointStates.assign(3, CMVS::PointState());
    bundle.setPointThresholds();
    bundle.keepStrongestNeighbours();
    bundle.mergeRadiusScale = 1e-6f;
    bundle.mergeNearbyPoints();
    EXPECT_EQ(bundle.pointCoords.size(), 3u);
    EXPECT_EQ(bundle.pointWeights, (std::vector<int>{1, 1, 1}));
}

TEST(Cbundle, CloseTwinsMergeWithSummedWeight)
{
    RingClustering scene(8, 0, 40.0);
    CMVS::Cbundle bundle;
    bundle.prepare(&scene.calib.cal, {{0.3, 0, 0}, {0.3, 0, 0.0001}, {-0.3, 0, 0}}, {{0, 1}, {1, 2}, {4, 5}}, 16, 5,
                   0.7f, 0.7f, 0, 2);
    bundle.pointWeights.assign(3, 1);
    bundle.pointStates.assign(3, CMVS::PointState());
    bundle.setPointThresholds();
    bundle.keepStrongestNeighbours();
    bundle.mergeNearbyPoints();
    ASSERT_EQ(bundle.pointCoords.size(), 1u);
    EXPECT_EQ(bundle.pointWeights, (std::vector<int>{2}));
    EXPECT_EQ(bundle.pointImages[0], (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(bundle.pointCoords[0][2], 0.00005f, 1e-6f);
}

TEST(Cbundle, SplittingAGraphWithoutEdgesLosesNoImage)
{
    RingClustering scene(20, 0, 40.0);
    CMVS::Cbundle bundle;
    bundle.cameraCount = 20;
    bundle.imageNeighbours.assign(20, {});
    bundle.linkWeights.assign(20, {});
    for (int size : {13, 14, 16, 20}) {
        std::vector<int> images(size);
        std::iota(images.begin(), images.end(), 0);
        std::vector<std::vector<int>> out;
        bundle.splitCluster(images, out);
        std::vector<int> all;
        for (const auto& piece : out) {
            EXPECT_LE(piece.size(), 13u);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, images) << size;
        EXPECT_EQ(out.size(), size <= 13 ? 1u : 2u) << size;
    }
}

TEST(Cbundle, ImageWithoutPointsIsRemovedAndInNoCluster)
{
    RingClustering scene(8, 0, 40.0, 2.5, 2000.0);
    // Cameras 0..6 share points around the ring, camera 7 sees none.
    std::vector<std::vector<double>> points;
    std::vector<std::vector<int>> visibility;
    for (int i = 0; i < 7; ++i) {
        const double a = 2.0 * M_PI * i / 8;
        for (int j = 0; j < 5; ++j)
            points.push_back({2.5 * std::cos(a + 0.01 * j), 2.5 * std::sin(a + 0.01 * j), 0.0});
        for (int j = 0; j < 5; ++j)
            visibility.push_back({i, (i + 1) % 7});
    }
    CMVS::Cbundle bundle;
    bundle.run(&scene.calib.cal, points, visibility, 16, 5, 0.7f, 0.7f, 0, 2);
    EXPECT_EQ(bundle.removedImages[7], 1);
    for (const auto& cluster : bundle.clusters)
        EXPECT_EQ(std::count(cluster.begin(), cluster.end(), 7), 0);
    // The run's summary names what was left out: the one image, no point.
    EXPECT_EQ(bundle.summary().images, 8);
    EXPECT_EQ(bundle.summary().imagesRemoved, 1);
    EXPECT_EQ(bundle.summary().imagesWithoutPoints, 1);
    EXPECT_EQ(bundle.summary().pointsGiven, 35);
    EXPECT_EQ(bundle.summary().pointsIgnored, 0);
}

TEST(Cbundle, GrowingWithCoverageMetChangesNothing)
{
    RingClustering scene(30, 1500, 35.0, 2.5, 2000.0);
    CMVS::Cbundle bundle;
    bundle.run(&scene.calib.cal, scene.points, scene.visibility, 16, 5, 0.7f, 0.7f, 0, 2);
    const auto clusters = bundle.clusters;
    bundle.growClusters();
    EXPECT_EQ(bundle.clusters, clusters);
    EXPECT_EQ(bundle.proposeImages(), 0);
}

TEST(Cbundle, AcceptingImagesTakesTheBestAndBlocksNeighbours)
{
    CMVS::Cbundle bundle;
    bundle.cameraCount = 6;
    bundle.clusters = {{0}, {1}};
    bundle.imageNeighbours = {{}, {}, {3}, {2}, {}, {}};
    // Equal best gains for images 2 and 4 in cluster 0: the lower index first;
    // image 3 is blocked as 2's neighbour; image 5 is below 90 % of the best.
    std::vector<std::map<int, float>> gains(2);
    gains[0] = {{2, 10.0f}, {4, 10.0f}, {5, 8.0f}};
    gains[1] = {{3, 9.5f}, {2, 10.0f}};
    EXPECT_EQ(bundle.acceptImages(gains), 2);
    EXPECT_EQ(bundle.clusters[0], (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(bundle.clusters[1], (std::vector<int>{1}));
}

TEST(Cbundle, LinkWeightsCountSharedPointsAndTrimToThirty)
{
    // Image 0 shares j points with image j (j = 1 .. 31), each point seen by
    // the pair only: the pair reaches the point's full score, so every shared
    // point adds exactly 1 to the link.
    RingClustering scene(32, 0, 40.0, 2.5, 2000.0);
    std::vector<std::vector<double>> points;
    std::vector<std::vector<int>> visibility;
    for (int j = 1; j < 32; ++j)
        for (int k = 0; k < j; ++k) {
            points.push_back({0.01 * k, 0.02 * j, 0.0});
            visibility.push_back({j, 0});
        }
    CMVS::Cbundle bundle;
    bundle.prepare(&scene.calib.cal, points, visibility, 16, 5, 0.7f, 0.7f, 0, 2);
    bundle.pointWeights.assign(bundle.pointCoords.size(), 1);
    bundle.pointStates.assign(bundle.pointCoords.size(), CMVS::PointState());
    bundle.setPointThresholds();
    EXPECT_EQ(bundle.pointImages[0], (std::vector<int>{0, 1}));
    bundle.keepStrongestNeighbours();
    ASSERT_EQ(bundle.imageNeighbours[0].size(), 30u);
    for (int r = 0; r < 30; ++r) {
        EXPECT_EQ(bundle.imageNeighbours[0][r], 31 - r);
        EXPECT_NEAR(bundle.linkWeights[0][r], 31.0f - r, 1e-3f * (31 - r));
    }
    // Image 1 keeps image 0 although image 0 dropped it.
    EXPECT_EQ(bundle.imageNeighbours[1], (std::vector<int>{0}));
}

} // namespace

namespace
{

// Cameras at distance 800 from the origin (f 800: pixel size 1 there), on a
// level circle at the given angles (degrees), looking at the origin.
struct FanScene {
    densetest::Calibration calib;
    QTemporaryDir dir;
    CMVS::Cbundle bundle;

    explicit FanScene(const std::vector<double>& degrees, const std::vector<std::vector<double>>& points = {},
                      const std::vector<std::vector<int>>& visibility = {})
    {
        std::vector<Eigen::Vector3d> centres, targets;
        for (double d : degrees) {
            const double a = d * M_PI / 180.0;
            centres.emplace_back(800.0 * std::cos(a), 800.0 * std::sin(a), 0.0);
            targets.emplace_back(0.0, 0.0, 0.0);
        }
        std::vector<Eigen::Vector3d> xs;
        for (const auto& p : points)
            xs.emplace_back(p[0], p[1], p[2]);
        EXPECT_TRUE(densetest::loadScene(calib.cal, densetest::camerasLookingAt(centres, targets), xs, visibility));
        densetest::writePhotos(calib.cal, dir);
        bundle.prepare(&calib.cal, points, visibility, 16, 5, 0.7f, 0.7f, 0, 1);
        bundle.pointWeights.assign(bundle.pointCoords.size(), 1);
        bundle.pointStates.assign(bundle.pointCoords.size(), CMVS::PointState());
    }
};

TEST(CbundleRules, PointScores)
{
    // Cameras at -20, 0, 20 and 90 degrees: the pairs (0, 1) and (1, 2) are
    // 20 degrees apart and tie; the first in list order wins.
    FanScene fan({-20.0, 0.0, 20.0, 90.0});
    const PMVS3::Vec4f origin(0, 0, 0, 1);
    // Every camera has the same pixel size at the origin.
    const float size = fan.bundle.photos.photo(0).pixelSize(origin, 0);
    ASSERT_NEAR(fan.bundle.photos.photo(3).pixelSize(origin, 0), size, 1e-5f * size);
    struct Case {
        std::vector<int> images;
        int scoreImageCount;
        std::vector<int> best;
    } cases[] = {
        {{0, 1}, 5, {0, 1}},    {{1, 2}, 5, {1, 2}},          {{0, 1, 2}, 2, {0, 1}},
        {{2, 1, 0}, 2, {2, 1}}, {{3, 0, 1, 2}, 3, {0, 1, 2}}, {{3, 0, 1, 2}, 5, {0, 1, 2, 3}},
        {{2}, 5, {}},
    };
    for (const Case& c : cases) {
        fan.bundle.scoreImageCount = c.scoreImageCount;
        std::vector<int> best{99};
        const float s = fan.bundle.computePointScore(origin, c.images, best);
        EXPECT_EQ(best, c.best) << c.images.size() << " images, count " << c.scoreImageCount;
        if (c.images.size() < 2) {
            EXPECT_EQ(s, -1.0f);
            continue;
        }
        // The sum of the chosen images' weights: the pair, then each
        // addition against the images chosen before it.
        float expected = 0.0f;
        for (std::size_t k = 1; k < c.best.size(); ++k)
            for (std::size_t q = 0; q < k; ++q) {
                const double a = (std::vector<double>{-20.0, 0.0, 20.0, 90.0}[c.best[k]] -
                                  std::vector<double>{-20.0, 0.0, 20.0, 90.0}[c.best[q]]) *
                                 M_PI / 180.0;
                const PMVS3::Vec4f r0(1, 0, 0, 0), r1(std::cos(a), std::sin(a), 0, 0);
                expected += CMVS::Cbundle::angleWeight(r0, r1) / (size * size);
            }
        EXPECT_NEAR(s, expected, 1e-3f * expected);
    }
    // 20 degrees with pixel sizes 1 score 1.
    std::vector<int> best;
    EXPECT_NEAR(fan.bundle.computePointScore(origin, {0, 1}, best) * size * size, 1.0f, 1e-4f);
}

TEST(CbundleRules, MergeCandidatesAtTheRadiusAndBeyondFourHundred)
{
    CMVS::Cbundle bundle;
    // 500 points on a line 0.001 apart, all within each other's radius: the
    // search doubles past 400 and finds all of them.
    const int n = 500;
    for (int i = 0; i < n; ++i)
        bundle.pointCoords.emplace_back(0.001f * i, 0.0f, 0.0f, 1.0f);
    bundle.minPointScale.assign(n, 1.0f);
    bundle.mergeRadiusScale = 1.0f;
    auto build = [&bundle]() {
        std::vector<const float*> xs;
        for (const auto& p : bundle.pointCoords)
            xs.push_back(p.data());
        bundle.pointIndex = std::make_unique<CMVS::ZOrderIndex>();
        bundle.pointIndex->build(xs.data(), static_cast<int>(xs.size()));
    };
    build();
    std::vector<int> candidates;
    bundle.findMergeCandidates(0, candidates);
    EXPECT_EQ(candidates.size(), static_cast<std::size_t>(n - 1));
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), 0), 0);

    // Radius 0.5 (exact in binary): a point at distance 0.5 merges, one a
    // float step further does not, nor one whose own radius is smaller.
    bundle.pointCoords = {{0, 0, 0, 1}, {0.5f, 0, 0, 1}, {0, std::nextafter(0.5f, 1.0f), 0, 1}, {0, 0, 0.25f, 1}};
    bundle.minPointScale = {0.5f, 0.5f, 0.5f, 0.2f};
    build();
    bundle.findMergeCandidates(0, candidates);
    EXPECT_EQ(candidates, (std::vector<int>{1}));
    bundle.pointIndex.reset();
}

TEST(CbundleRules, CoincidentPointsOfUnlinkedImagesDoNotMerge)
{
    RingClustering scene(8, 0, 40.0);
    CMVS::Cbundle bundle;
    // Points 0 and 1 coincide but are seen by {0, 1} and {4, 5}, which share
    // no point and are no neighbours; points 2 and 3 are close twins.
    bundle.prepare(&scene.calib.cal, {{0.3, 0, 0}, {0.3, 0, 0}, {-0.3, 0, 0}, {-0.3, 0, 0.0001}},
                   {{0, 1}, {4, 5}, {4, 5}, {5, 6}}, 16, 5, 0.7f, 0.7f, 0, 2);
    bundle.pointWeights.assign(4, 1);
    bundle.pointStates.assign(4, CMVS::PointState());
    bundle.setPointThresholds();
    bundle.keepStrongestNeighbours();
    bundle.mergeRadiusScale = 0.1f;
    bundle.mergeNearbyPoints();
    ASSERT_EQ(bundle.pointCoords.size(), 1u);
    EXPECT_EQ(bundle.pointWeights, (std::vector<int>{2}));
    EXPECT_EQ(bundle.pointImages[0], (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(bundle.imagePoints[0], std::vector<int>{});
    EXPECT_EQ(bundle.imagePoints[5], std::vector<int>{0});
}

// Ten points seen by four cameras; each point's threshold lies between the
// best score of any two of the cameras and the worst of any three, so one
// camera may go and a second may not.
struct RemovalScene : FanScene {
    RemovalScene()
        : FanScene({0.0, 15.0, 30.0, 45.0}, tenPoints(),
                   std::vector<std::vector<int>>(10, std::vector<int>{0, 1, 2, 3}))
    {
        bundle.setPointThresholds();
        const PMVS3::Vec4f origin(0, 0, 0, 1);
        std::vector<int> scratch;
        float best2 = -1.0f, worst3 = 1e30f;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                best2 = std::max(best2, bundle.computePointScore(origin, {a, b}, scratch));
                for (int c = b + 1; c < 4; ++c)
                    worst3 = std::min(worst3, bundle.computePointScore(origin, {a, b, c}, scratch));
            }
        EXPECT_LT(best2, worst3);
        for (CMVS::PointState& s : bundle.pointStates)
            s.threshold = 0.5f * (best2 + worst3);
    }
    static std::vector<std::vector<double>> tenPoints()
    {
        std::vector<std::vector<double>> out;
        for (int i = 0; i < 10; ++i)
            out.push_back({0.0, 0.0, 1e-4 * i});
        return out;
    }
};

TEST(CbundleRules, RemovalTriesEqualAreasByIndexAndKeepsCoverage)
{
    RemovalScene scene;
    scene.bundle.removeRedundantImages();
    // Camera 0 goes first; after it any further removal would leave the ten
    // points two cameras.
    EXPECT_EQ(scene.bundle.removedImages, (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(scene.bundle.removalAllowance, (std::vector<int>{3, 3, 3, 3}));
    for (const CMVS::PointState& s : scene.bundle.pointStates) {
        EXPECT_EQ(s.satisfied, 1);
        EXPECT_EQ(std::count(s.bestImages.begin(), s.bestImages.end(), 0), 0) << "rescored without camera 0";
    }
}

TEST(CbundleRules, RemovalAllowanceBoundary)
{
    // Image 0 is tried with k of its ten points losing their score (their
    // threshold raised out of reach): with an allowance of 3 it goes at
    // k = 3, stays at k = 4. Once gone, image 1 stays although its loss is
    // no more charged: without it the points would keep two views, fewer
    // than the matcher's three.
    for (const int k : {3, 4}) {
        RemovalScene scene;
        CMVS::Cbundle& b = scene.bundle;
        b.removedImages.assign(4, 0);
        b.removalAllowance.assign(4, 3);
        for (int p = 0; p < k; ++p)
            b.pointStates[p].threshold = 1e30f;
        for (int p = k; p < 10; ++p)
            b.pointStates[p].threshold = -10.0f;
        b.tryRemoveImage(0);
        EXPECT_EQ(b.removedImages[0], k == 3 ? 1 : 0) << k;
        EXPECT_EQ(b.removalAllowance[1], k == 3 ? 0 : 3) << k;
        for (int p = 0; p < 10; ++p)
            EXPECT_EQ(b.pointStates[p].satisfied, k == 3 && p < k ? 0 : 1) << k << " point " << p;
        if (k != 3)
            continue;
        b.tryRemoveImage(1);
        EXPECT_EQ(b.removedImages[1], 0);
    }
}

TEST(CbundleRules, BestImagesWithARemovedImageAreAlwaysRescored)
{
    // Every point's best images are 1, 2, 3 (not image 0). Testing image 0
    // rescores a point only when one of its best images is gone: then only
    // two images are left and all ten points would lose their score.
    for (const bool threeRemoved : {false, true}) {
        RemovalScene scene;
        CMVS::Cbundle& b = scene.bundle;
        b.removedImages = {0, 0, 0, threeRemoved ? 1 : 0};
        b.removalAllowance.assign(4, 3);
        for (CMVS::PointState& s : b.pointStates)
            s.bestImages = {1, 2, 3};
        b.tryRemoveImage(0);
        EXPECT_EQ(b.removedImages[0], threeRemoved ? 0 : 1) << threeRemoved;
    }
}

TEST(CbundleRules, ImagesWhosePointsOnlyOneOtherSeesStay)
{
    // Fan of eight cameras 15 degrees apart. Ten points seen by all eight
    // are scored on five of them, so some cameras are redundant; the table
    // adds points that only the listed pair sees: both cameras of the pair
    // must stay, wherever they come in the order.
    const std::vector<std::vector<int>> pairs[] = {{}, {{0, 1}}, {{6, 7}}, {{0, 7}}, {{1, 2}, {2, 3}}};
    for (const auto& only : pairs) {
        std::vector<std::vector<double>> points;
        std::vector<std::vector<int>> visibility;
        for (int i = 0; i < 10; ++i) {
            points.push_back({0.0, 0.0, 1e-4 * i});
            visibility.push_back({0, 1, 2, 3, 4, 5, 6, 7});
        }
        for (std::size_t j = 0; j < only.size(); ++j) {
            points.push_back({0.0, 1e-4 * (j + 1), 0.0});
            visibility.push_back(only[j]);
        }
        FanScene fan({0.0, 15.0, 30.0, 45.0, 60.0, 75.0, 90.0, 105.0}, points, visibility);
        fan.bundle.setPointThresholds();
        fan.bundle.removeRedundantImages();
        int removed = 0;
        for (int c = 0; c < 8; ++c)
            removed += fan.bundle.removedImages[c];
        EXPECT_GT(removed, 0) << "eight views of the same points: some are redundant";
        for (const auto& pair : only)
            for (int c : pair)
                EXPECT_EQ(fan.bundle.removedImages[c], 0) << "camera " << c << " of pair " << pair[0] << pair[1];
    }
}

TEST(CbundleRules, ClusterGraphWeights)
{
    CMVS::Cbundle bundle;
    bundle.cameraCount = 4;
    // Image 0 links to 1 (weak: 0.04 -> weight 0, edge kept) and 2 (600 ->
    // capped); image 1 links to 0 only; 2 to 0 with 0.26 -> 3; 3 to nobody.
    bundle.imageNeighbours = {{1, 2}, {0}, {0}, {}};
    bundle.linkWeights = {{0.04f, 600.0f}, {12.34f}, {0.26f}, {}};
    std::vector<int> rowStart, adjacency, weights;
    bundle.buildClusterGraph({0, 1, 2, 3}, rowStart, adjacency, weights);
    EXPECT_EQ(rowStart, (std::vector<int>{0, 2, 3, 4, 4}));
    EXPECT_EQ(adjacency, (std::vector<int>{1, 2, 0, 0}));
    EXPECT_EQ(weights, (std::vector<int>{0, 5000, 123, 3}));
    // Vertices are positions in the list, not image numbers.
    bundle.buildClusterGraph({2, 0}, rowStart, adjacency, weights);
    EXPECT_EQ(rowStart, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(adjacency, (std::vector<int>{1, 0}));
    EXPECT_EQ(weights, (std::vector<int>{3, 5000}));
}

TEST(CbundleRules, SplittingTwoLinkedGroups)
{
    // Two groups of 10 images, strongly linked inside, weakly across: the
    // cut separates them; lists of 13 are final, 14 is split.
    CMVS::Cbundle bundle;
    bundle.cameraCount = 20;
    bundle.imageNeighbours.assign(20, {});
    bundle.linkWeights.assign(20, {});
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            if (i != j) {
                bundle.imageNeighbours[i].push_back(j);
                bundle.linkWeights[i].push_back((i < 10) == (j < 10) ? 50.0f : 0.5f);
            }
    std::vector<int> all(20);
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::vector<int>> out;
    bundle.splitCluster(all, out);
    ASSERT_EQ(out.size(), 2u);
    std::vector<std::vector<int>> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sorted[1], (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    for (int size : {13, 14}) {
        out.clear();
        bundle.splitCluster(std::vector<int>(all.begin(), all.begin() + size), out);
        EXPECT_EQ(out.size(), size == 13 ? 1u : 2u) << size;
    }
}

TEST(CbundleRules, SplitPiecesComeOutInTheOrderTheyBecomeFinal)
{
    // 26 images: a group of 10 (images 16..25) weakly linked to a group of
    // 16 made of two halves of 8. The first cut settles the 10 at once,
    // whichever side it lands on; the 16 is queued and split later, so its
    // halves follow.
    CMVS::Cbundle bundle;
    bundle.cameraCount = 26;
    bundle.imageNeighbours.assign(26, {});
    bundle.linkWeights.assign(26, {});
    auto group = [](int i) { return i < 8 ? 0 : i < 16 ? 1 : 2; };
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j < 26; ++j) {
            if (i == j)
                continue;
            bundle.imageNeighbours[i].push_back(j);
            const bool same = group(i) == group(j), big = group(i) < 2 && group(j) < 2;
            bundle.linkWeights[i].push_back(same ? 50.0f : big ? 5.0f : 0.2f);
        }
    std::vector<int> all(26);
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::vector<int>> out;
    bundle.splitCluster(all, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (std::vector<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
    std::vector<std::vector<int>> halves{out[1], out[2]};
    std::sort(halves.begin(), halves.end());
    EXPECT_EQ(halves[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(halves[1], (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(CbundleRules, AssigningPoints)
{
    // Cameras at 0, 20, 40 degrees; one point seen by all three.
    FanScene fan({0.0, 20.0, 40.0}, {{0, 0, 0}}, {{0, 1, 2}});
    CMVS::Cbundle& b = fan.bundle;
    b.setPointThresholds();
    struct Case {
        std::vector<std::vector<int>> clusters;
        int cluster;
        bool scored;
    } cases[] = {
        {{{0, 1}, {0, 1}}, 0, true},      // a tie: the first cluster
        {{{2}, {0, 2}, {0, 1}}, 2, true}, // 20 degrees beat 40
        {{{1}, {0}}, 1, false},           // no cluster has two: the first holding image 0, score 0
        {{{5}, {2}}, 1, false},
    };
    for (const Case& c : cases) {
        b.clusters = c.clusters;
        b.coverageNeeded.assign(3, 5);
        b.pointStates[0].satisfied = 2;
        b.assignPointCluster(0);
        EXPECT_EQ(b.pointStates[0].cluster, c.cluster);
        if (c.scored)
            EXPECT_GT(b.pointStates[0].score, 0.0f);
        else
            EXPECT_EQ(b.pointStates[0].score, 0.0f);
        EXPECT_EQ(b.pointStates[0].satisfied, 2) << "below the threshold the point waits";
    }
    b.pointStates[0].threshold = -5.0f;
    b.clusters = {{0, 1}};
    b.assignPointCluster(0);
    EXPECT_EQ(b.pointStates[0].satisfied, 1);
    EXPECT_EQ(b.coverageNeeded, (std::vector<int>{4, 4, 4})) << "every image that sees it counts it";
    b.clusters = {{5}};
    EXPECT_THROW(b.assignPointCluster(0), PMVS3::DenseError);
}

} // namespace
