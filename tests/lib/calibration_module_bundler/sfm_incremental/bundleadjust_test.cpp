// The engine's own one-image-per-step loop and the re-optimisation of a
// stored reconstruction.

#include "sfmringscene.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

using namespace sfmtest;

namespace
{

// Largest distance of the stored camera centres from the truth after the best similarity.
double StoredCentreError(const BundlerApp& e, const RingScene& scene)
{
    std::vector<int> valid;
    for (int i = 0; i < e.GetNumImages(); ++i)
        if (e.images[static_cast<std::size_t>(i)].camera_valid)
            valid.push_back(i);
    Eigen::Matrix3Xd est(3, valid.size()), truth(3, valid.size());
    for (std::size_t k = 0; k < valid.size(); ++k) {
        const SfmImageRecord& rec = e.images[static_cast<std::size_t>(valid[k])];
        Eigen::Matrix3d R;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                R(r, c) = rec.stored_rotation[3 * r + c];
        const Eigen::Vector3d t(rec.stored_translation[0], rec.stored_translation[1], rec.stored_translation[2]);
        est.col(static_cast<Eigen::Index>(k)) = -R.transpose() * t;
        const CameraParams& cam = scene.cameras[static_cast<std::size_t>(valid[k])];
        truth.col(static_cast<Eigen::Index>(k)) = Eigen::Vector3d(cam.position[0], cam.position[1], cam.position[2]);
    }
    const Eigen::Matrix4d T = Eigen::umeyama(est, truth, true);
    double worst = 0.0;
    for (Eigen::Index k = 0; k < est.cols(); ++k)
        worst = std::max(worst, (T.block<3, 3>(0, 0) * est.col(k) + T.block<3, 1>(0, 3) - truth.col(k)).norm());
    return worst;
}

class TempFolder
{
public:
    TempFolder()
    {
        m_path = std::filesystem::temp_directory_path() /
                 ("morvex_bundleadjust_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

} // namespace

TEST(BundleAdjustTest, EngineLoopStoresEveryCameraAndItsPoints)
{
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "candidates scored by connected matches" : "candidates by most matches");
        SfmRandom::engine().reset();
        RingEngine e;
        UseCalibratorOptions(e);
        e.score_by_connected_matches = connected;
        RingOptions o;
        o.num_cameras = 8;
        o.num_points = 500;
        const RingScene scene = BuildRingScene(e, o);
        e.PruneDoubleMatches();
        e.matches_pruned = true;
        TempFolder folder;
        e.output_dir = folder.path();

        e.BundleAdjust();

        for (int i = 0; i < o.num_cameras; ++i)
            EXPECT_TRUE(e.images[static_cast<std::size_t>(i)].camera_valid) << i;
        EXPECT_LT(StoredCentreError(e, scene), 0.005 * o.distance);
        EXPECT_GT(e.points.size(), static_cast<std::size_t>(o.num_points / 2));
        for (const SfmPoint& p : e.points)
            EXPECT_GE(p.views.size(), 2u);
        // The initial pair's point file and one per added camera.
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/bundle.init.out"));
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/points001.ply"));
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/points002.ply"));
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/points007.ply"));
        EXPECT_FALSE(std::filesystem::exists(folder.path() + "/points008.ply"));

        // Re-optimising the stored reconstruction keeps it.
        const std::size_t stored = e.points.size();
        e.ReRunSFM();
        EXPECT_LT(StoredCentreError(e, scene), 0.005 * o.distance);
        EXPECT_EQ(e.points.size(), stored);
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/points_readjusted.ply"));

        // A second run resumes from the stored reconstruction.
        e.BundleAdjust();
        for (int i = 0; i < o.num_cameras; ++i)
            EXPECT_TRUE(e.images[static_cast<std::size_t>(i)].camera_valid) << i;
        EXPECT_LT(StoredCentreError(e, scene), 0.005 * o.distance);
        EXPECT_GE(e.points.size(), stored * 9 / 10);
    }
}

TEST(BundleAdjustTest, ConsistencyCheckCountsKeysClaimedByAnotherPoint)
{
    RingEngine e;
    e.images.resize(2);
    for (SfmImageRecord& rec : e.images)
        rec.keys.resize(3);
    const int added_order[2] = {1, 0};
    PointViewList views = {{TrackView(0, 0), TrackView(1, 2)}, {TrackView(0, 0), TrackView(1, 1)}};
    e.images[1].keys[0].extra = 1; // claimed by both points; the last one wins
    e.images[0].keys[2].extra = 0;
    e.images[0].keys[1].extra = 1;
    EXPECT_EQ(e.CheckPointKeyConsistency(views, added_order), 1);
}
