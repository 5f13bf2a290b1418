#include "common_libs/pmvs/cbundle.h"
#include "common_libs/pmvs/denseerror.h"

#include "densefixtures.h"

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
