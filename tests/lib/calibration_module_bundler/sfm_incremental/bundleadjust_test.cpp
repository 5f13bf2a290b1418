// The engine's own one-image-per-step loop and the re-optimisation of a
// stored reconstruction.

#include "sfmringscene.h"
#include "calibration_module_bundler/src/incrementalreconstruction.h"
#include "calibration_module_bundler/src/orderstatistics.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

using namespace sfmtest;

namespace
{

// Copies element by element because the record is row-major while Eigen stores columns first by
// default; a raw memory copy would give the transpose.
Eigen::Matrix3d StoredRotation(const SfmImageRecord& rec)
{
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = rec.stored_rotation[3 * r + c];
    return R;
}

// The same row-major conversion for a camera that is still in the solver's form rather than in an
// image record.
Eigen::Matrix3d Rotation(const CameraParams& cam)
{
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = cam.rotation[3 * r + c];
    return R;
}

// How far estimated cameras are from the truth after the best similarity:
// the largest centre distance and the largest rotation angle (degrees).
struct PoseError {
    // Measured in the units of the true scene, since the estimate is scaled onto it first.
    double centre = 0.0;
    double rotationDeg = 0.0;
};

// The first three arguments run in parallel: entry k of centres and rotations belongs to the true
// camera images[k]. That lets callers pass a subset of the cameras, or cameras in the order they
// were added.
PoseError PoseErrorAfterSimilarity(const std::vector<Eigen::Vector3d>& centres,
                                   const std::vector<Eigen::Matrix3d>& rotations, const std::vector<int>& images,
                                   const RingScene& scene)
{
    const Eigen::Index n = static_cast<Eigen::Index>(images.size());
    Eigen::Matrix3Xd est(3, n), truth(3, n);
    for (Eigen::Index k = 0; k < n; ++k) {
        est.col(k) = centres[static_cast<std::size_t>(k)];
        const CameraParams& cam = scene.cameras[static_cast<std::size_t>(images[static_cast<std::size_t>(k)])];
        truth.col(k) = Eigen::Vector3d(cam.position[0], cam.position[1], cam.position[2]);
    }
    // A reconstruction is free in position, orientation and scale, so the fit removes all three
    // before anything is compared. The centres must not all lie on one line, or the rotation about
    // that line would be undetermined.
    const Eigen::Matrix4d T = Eigen::umeyama(est, truth, true);
    const Eigen::Matrix3d sR = T.block<3, 3>(0, 0);
    // The block is scale times rotation and its determinant is the scale cubed: scale 2 gives 8,
    // whose cube root 2 divides out to leave a pure rotation.
    const Eigen::Matrix3d Rs = sR / std::cbrt(sR.determinant());
    PoseError e;
    for (Eigen::Index k = 0; k < n; ++k) {
        e.centre = std::max(e.centre, (sR * est.col(k) + T.block<3, 1>(0, 3) - truth.col(k)).norm());
        const CameraParams& cam = scene.cameras[static_cast<std::size_t>(images[static_cast<std::size_t>(k)])];
        // Rs turns estimated world directions into true ones, so the true rotation times Rs is
        // what the estimate should equal. D is the identity when they agree, and its trace gives
        // the remaining angle.
        const Eigen::Matrix3d D = (Rotation(cam) * Rs).transpose() * rotations[static_cast<std::size_t>(k)];
        e.rotationDeg =
            std::max(e.rotationDeg, std::acos(std::clamp((D.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI);
    }
    return e;
}

// The stored cameras against the truth.
PoseError StoredPoseError(const BundlerApp& e, const RingScene& scene)
{
    std::vector<Eigen::Vector3d> centres;
    std::vector<Eigen::Matrix3d> rotations;
    std::vector<int> images;
    for (int i = 0; i < e.GetNumImages(); ++i) {
        const SfmImageRecord& rec = e.images[static_cast<std::size_t>(i)];
        // Unregistered images have no pose to compare. Recording i for the others keeps each pose
        // tied to its true camera despite the gaps.
        if (!rec.camera_valid)
            continue;
        const Eigen::Vector3d t(rec.stored_translation[0], rec.stored_translation[1], rec.stored_translation[2]);
        // Solves 0 = R C + t for the centre, using the transpose as the inverse of the rotation.
        centres.push_back(-StoredRotation(rec).transpose() * t);
        rotations.push_back(StoredRotation(rec));
        images.push_back(i);
    }
    return PoseErrorAfterSimilarity(centres, rotations, images, scene);
}

double StoredCentreError(const BundlerApp& e, const RingScene& scene)
{
    return StoredPoseError(e, scene).centre;
}

// RMS distance in pixels between the keys and the projections of the stored
// points in the stored cameras (x = R X + t, key = -f x.xy / x.z).
double StoredRms(const BundlerApp& e)
{
    double sum = 0.0;
    int views = 0;
    for (const SfmPoint& p : e.points)
        for (const TrackView& v : p.views) {
            const SfmImageRecord& rec = e.images[static_cast<std::size_t>(v.image)];
            const Eigen::Vector3d x =
                StoredRotation(rec) * Eigen::Vector3d(p.pos[0], p.pos[1], p.pos[2]) +
                Eigen::Vector3d(rec.stored_translation[0], rec.stored_translation[1], rec.stored_translation[2]);
            const Keypoint& key = e.GetKey(v.image, v.key);
            const double u = -rec.stored_focal * x.x() / x.z(), w = -rec.stored_focal * x.y() / x.z();
            sum += (u - key.x) * (u - key.x) + (w - key.y) * (w - key.y);
            ++views;
        }
    // With no views the result is a huge error, so an empty reconstruction fails the upper-bound
    // checks instead of passing with zero.
    return views ? std::sqrt(sum / views) : 1e9;
}

// Owns a directory for the lifetime of the object and deletes it with everything inside. It must
// be constructed while a test is running, because its name includes the current test's name.
class TempFolder
{
public:
    TempFolder()
    {
        m_path = std::filesystem::temp_directory_path() /
                 ("morvex_bundleadjust_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(count_++));
        // A directory of the same name may remain from an interrupted run; its files would make
        // the existence checks pass wrongly.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    // Shared by all instances, so one test can hold several folders at once without their names
    // colliding.
    static inline int count_ = 0;
};

} // namespace

// Takes one engine through three stages, BundleAdjust, ReRunSFM and BundleAdjust again, each
// starting from what the previous one stored. The whole sequence runs once for either way of
// scoring candidates.
TEST(BundleAdjustTest, EngineLoopStoresEveryCameraAndItsPoints)
{
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "candidates scored by connected matches" : "candidates by most matches");
        // Resets the shared generator before each pass, so that the second pass does not depend on
        // how many numbers the first one drew.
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
        // The tolerance is half a percent of the ring's distance, so it follows the size of the
        // scene.
        EXPECT_LT(StoredCentreError(e, scene), 0.005 * o.distance);
        EXPECT_GT(e.points.size(), static_cast<std::size_t>(o.num_points / 2));
        for (const SfmPoint& p : e.points)
            EXPECT_GE(p.views.size(), 2u);
        // The initial pair's point file and one per added camera.
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/bundle.init.out"));
        // The numbering starts with the initial pair: file 001 for the first two cameras, then 002
        // to 007 for the other six. An eighth file would mean a step too many.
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
        // Resuming may drop up to a tenth of the points, in integer arithmetic: 455 stored points
        // require at least 409. The re-optimisation above must keep the exact count.
        EXPECT_GE(e.points.size(), stored * 9 / 10);
    }
}

// A key's extra field names the point that claims it, and the check counts the views whose key
// names a different point. Point 0 sees camera 0's key 0, which names point 1, and that is the one
// mismatch; the other three views agree.
TEST(BundleAdjustTest, ConsistencyCheckCountsKeysClaimedByAnotherPoint)
{
    RingEngine e;
    e.images.resize(2);
    for (SfmImageRecord& rec : e.images)
        rec.keys.resize(3);
    // Camera 0 is image 1 and camera 1 is image 0. Confusing camera numbers with image numbers
    // would therefore look up keys that are not set below.
    const int added_order[2] = {1, 0};
    PointViewList views = {{TrackView(0, 0), TrackView(1, 2)}, {TrackView(0, 0), TrackView(1, 1)}};
    e.images[1].keys[0].extra = 1; // claimed by both points; the last one wins
    e.images[0].keys[2].extra = 0;
    e.images[0].keys[1].extra = 1;
    EXPECT_EQ(e.CheckPointKeyConsistency(views, added_order), 1);
}

namespace
{

// An engine of the ring scene with the start-up's list file in a folder of
// its own.
struct StartUpRing {
    BundlerApp e;
    RingScene scene;
    // The files vanish with this object, so a test that hands a scene file to another engine must
    // keep the ring that wrote it alive.
    TempFolder folder;
    std::string list;

    // Rings built with equal camera count and seed hold the same scene, which is what lets tests
    // compare results across separate engines. Options a test changes must be set after
    // construction and before OnInit.
    explicit StartUpRing(int cameras, unsigned seed = 11)
    {
        SfmRandom::engine().reset();
        UseCalibratorOptions(e);
        // Reconstruction is off by default here; each test switches on just the work it wants the
        // start-up to do.
        e.run_bundle = false;
        e.prune_read_scene = false;
        RingOptions o;
        o.num_cameras = cameras;
        o.num_points = 500;
        o.seed = seed;
        scene = BuildRingScene(e, o);
        // The matches are in memory, as the calibrator's import leaves them.
        e.PruneDoubleMatches();
        e.matches_pruned = true;
        e.output_dir = folder.path();
        list = folder.path() + "/list.txt";
        // The temporary stream closes at the end of the statement, so the list is complete on disk
        // before the start-up opens it.
        std::ofstream(list) << "image.jpg\n";
        // Stands in for a command line with the list as its only argument; argc and the size of
        // argv have to stay in step.
        e.argc = 2;
        e.argv = {"bundler", list};
    }
};

} // namespace

// Reconstructs the same 16-camera scene twice, through OnInit and through
// IncrementalReconstruction directly. Each result is checked against the truth, then the two
// errors against each other.
TEST(OnInitTest, BatchReconstructionThroughTheStartUpMatchesTheTruthAndTheLiveLoop)
{
    StartUpRing ring(16);
    ring.e.run_bundle = true;
    // The test relies on batches being the default, and stops here if that changes, since it would
    // otherwise exercise the other loop.
    ASSERT_TRUE(ring.e.fast_bundle);
    EXPECT_TRUE(ring.e.OnInit());
    EXPECT_EQ(ring.e.exit_status, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(ring.e.images[static_cast<std::size_t>(i)].camera_valid) << i;
    // The start-up leaves a version-0.1 scene reflected (its keys then
    // project through the other side); undo it to compare.
    EXPECT_GT(StoredRms(ring.e), 10.0);
    // Must come before the pose comparison: the similarity fit contains only a proper rotation, so
    // it cannot absorb a mirrored scene.
    ring.e.FixReflectionBug();
    const PoseError batch = StoredPoseError(ring.e, ring.scene);
    EXPECT_LT(batch.centre, 0.005 * 2.5);
    EXPECT_LT(batch.rotationDeg, 0.2);
    EXPECT_LT(StoredRms(ring.e), 1.0);
    EXPECT_GT(ring.e.points.size(), 250u);
    EXPECT_TRUE(std::filesystem::exists(ring.folder.path() + "/bundle.init.out"));

    // The calibrator's live loop on the same scene.
    StartUpRing live(16);
    IncrementalReconstruction r(live.e);
    ASSERT_EQ(r.run(), IncrementalReconstruction::Outcome::Completed);
    ASSERT_EQ(r.num_cameras, 16);
    std::vector<Eigen::Vector3d> centres;
    std::vector<Eigen::Matrix3d> rotations;
    // These cameras hold their centre directly as position, so no conversion from a translation is
    // needed, unlike for the stored records.
    for (int c = 0; c < r.num_cameras; ++c) {
        const CameraParams& cam = r.cameras[static_cast<std::size_t>(c)];
        centres.emplace_back(cam.position[0], cam.position[1], cam.position[2]);
        rotations.push_back(Rotation(cam));
    }
    // Camera c belongs to image added_order[c]. Only the first num_cameras entries are taken, as
    // just those slots hold registered cameras.
    const PoseError liveError = PoseErrorAfterSimilarity(
        centres, rotations, std::vector<int>(r.added_order.begin(), r.added_order.begin() + r.num_cameras), live.scene);
    EXPECT_LT(liveError.centre, 0.005 * 2.5);
    // Tighter than the two separate bounds: centre errors of 0.012 and 0.005 would both pass
    // 0.0125, yet their gap of 0.007 exceeds the 0.00625 allowed here.
    EXPECT_LT(std::abs(batch.centre - liveError.centre), 0.0025 * 2.5);
    EXPECT_LT(std::abs(batch.rotationDeg - liveError.rotationDeg), 0.1);
}

// One engine reconstructs and writes a scene, then a second one reads that file and carries on
// from it. The first ring stays in scope throughout because its folder holds the file.
TEST(OnInitTest, ResumesFromAStoredSceneWithoutAnInitialPair)
{
    StartUpRing first(10);
    first.e.run_bundle = true;
    first.e.fast_bundle = false;
    first.e.output = "scene.out";
    ASSERT_TRUE(first.e.OnInit());
    const std::string scene = first.folder.path() + "/scene.out";
    ASSERT_TRUE(std::filesystem::exists(scene));
    // The file is already written at this point, so this changes only the cameras in memory, which
    // serve as the baseline.
    first.e.FixReflectionBug();
    const double before = StoredCentreError(first.e, first.scene);
    EXPECT_LT(before, 0.01 * 2.5);

    StartUpRing second(10);
    second.e.read_bundle = true;
    second.e.bundle_file = scene;
    second.e.run_bundle = true;
    EXPECT_TRUE(second.e.OnInit());
    EXPECT_EQ(second.e.exit_status, 0);
    // This file is written when a run starts from an initial pair, so its absence shows that the
    // stored cameras were used instead.
    EXPECT_FALSE(std::filesystem::exists(second.folder.path() + "/bundle.init.out"));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(second.e.images[static_cast<std::size_t>(i)].camera_valid) << i;
    // A version-0.3 scene is neither reflected when read nor after the run.
    EXPECT_GE(second.e.bundle_version, 0.3);
    EXPECT_LT(StoredRms(second.e), 1.0);
    // Resuming keeps (or improves) the stored scene.
    EXPECT_LT(StoredCentreError(second.e, second.scene), 1.05 * before);
}

// Runs OnInit once per table row on a fresh engine, checking its return value and exit status.
// Rows that set two options at once establish which of them takes effect.
TEST(OnInitTest, StatusesAndEditPrecedence)
{
    // A scene file to read, from the one-image loop.
    StartUpRing source(8);
    source.e.run_bundle = true;
    source.e.fast_bundle = false;
    source.e.output = "scene.out";
    ASSERT_TRUE(source.e.OnInit());
    const std::string scene = source.folder.path() + "/scene.out";
    ASSERT_TRUE(std::filesystem::exists(scene));

    // The return value and the status are separate results: showing the usage gives true with 0,
    // while asking for nothing gives true with -1. The last two fields are checked only for rows
    // that read a scene.
    struct Case {
        const char* name;
        std::function<void(BundlerApp&)> set;
        bool result;
        int status;
        bool moved;    // the stored cameras differ from the file's
        bool relative; // the relative-pose file was written
    };
    const auto read = [&scene](BundlerApp& e) {
        e.read_bundle = true;
        e.bundle_file = scene;
    };
    const Case cases[] = {
        {"usage",
         [](BundlerApp& e) {
             e.argc = 1;
             e.argv.resize(1);
         },
         true, 0, false, false},
        {"intrinsics with distortion", [](BundlerApp& e) { e.use_intrinsics = true; }, false, 1, false, false},
        {"fixed focal with distortion", [](BundlerApp& e) { e.fixed_focal_length = true; }, false, 1, false, false},
        {"missing list", [](BundlerApp& e) { e.argv[1] += ".missing"; }, false, 1, false, false},
        {"nothing asked", [](BundlerApp&) {}, true, -1, false, false},
        {"reconstruction without readable matches",
         [](BundlerApp& e) {
             // The matches in memory no longer count as ready, and the ring's folder contains
             // nothing but the list file. OnInit still returns true; the failure shows in the
             // status alone.
             e.run_bundle = true;
             e.matches_pruned = false;
         },
         true, 1, false, false},
        {"re-run without a scene",
         [](BundlerApp& e) {
             e.rerun_bundle = true;
             // Leaves read_bundle off, so this row ends before the camera comparison at the bottom
             // of the loop.
             e.bundle_file = "missing.out";
         },
         false, 1, false, false},
        {"stop after read before reposition",
         [&](BundlerApp& e) {
             // Both options are set, and cameras equal to the file's show that the stop came
             // before any repositioning.
             read(e);
             e.stop_after_read = true;
             e.reposition_only = true;
         },
         false, -1, false, false},
        {"reposition before prune",
         [&](BundlerApp& e) {
             read(e);
             e.reposition_only = true;
             e.prune_read_scene = true;
         },
         false, -1, true, false},
        {"zero distortion before relative poses",
         [&](BundlerApp& e) {
             // Zeroing the distortion wins: the relative-pose file must not appear although it is
             // asked for, and the cameras stay as read.
             read(e);
             e.zero_distortion = true;
             e.output_relative_pose = true;
             e.relative_pose_file = "relative.txt";
         },
         false, -1, false, false},
        {"relative poses",
         [&](BundlerApp& e) {
             // The same request without the zeroing, as the counterpart to the row above: now the
             // file is written and the cameras have moved.
             read(e);
             e.output_relative_pose = true;
             e.relative_pose_file = "relative.txt";
         },
         false, -1, true, true},
        {"no edit and no run: the scene is set up", [&](BundlerApp& e) { read(e); }, true, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartUpRing ring(8);
        c.set(ring.e);
        EXPECT_EQ(ring.e.OnInit(), c.result);
        EXPECT_EQ(ring.e.exit_status, c.status);
        // Without a scene file there are no reference cameras to compare with.
        if (!ring.e.read_bundle)
            continue;
        // The file's cameras, as a plain read gives them.
        StartUpRing plain(8);
        // Reads the same file without going through OnInit, so any difference between the two
        // engines comes from the start-up's own steps.
        ASSERT_TRUE(plain.e.ReadBundleFile(scene));
        double moved = 0.0;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k)
                moved = std::max(moved, std::abs(ring.e.images[static_cast<std::size_t>(i)].stored_translation[k] -
                                                 plain.e.images[static_cast<std::size_t>(i)].stored_translation[k]));
        // The largest change in any translation component decides whether the cameras moved; the
        // threshold absorbs rounding. Comparing two booleans checks both directions, so an
        // unexpected move fails as well as a missing one.
        EXPECT_EQ(moved > 1e-6, c.moved) << moved;
        EXPECT_EQ(std::filesystem::exists(ring.folder.path() + "/relative.txt"), c.relative);
    }
}

// Reconstructs the scene with and without the option, for each of the two loops, and judges the
// second result relative to the first.
TEST(OnInitTest, RetriangulatedInitialPairKeepsTheScene)
{
    for (const bool fast : {true, false}) {
        // Indexed by the retriangulate flag: entry 0 is the baseline and entry 1 the run with the
        // option.
        double error[2] = {0.0, 0.0}, rms[2] = {0.0, 0.0};
        for (const bool retriangulate : {false, true}) {
            SCOPED_TRACE(std::string(fast ? "batches" : "one image a step") +
                         (retriangulate ? ", re-triangulated" : ""));
            StartUpRing ring(12);
            ring.e.run_bundle = true;
            ring.e.fast_bundle = fast;
            ring.e.retriangulate_initial_pair = retriangulate;
            ASSERT_TRUE(ring.e.OnInit());
            EXPECT_EQ(ring.e.exit_status, 0);
            // Undoes the reflection left by the start-up, without which neither the centre error
            // nor the RMS would be meaningful.
            ring.e.FixReflectionBug();
            int registered = 0;
            for (const SfmImageRecord& rec : ring.e.images)
                registered += rec.camera_valid;
            EXPECT_EQ(registered, 12);
            error[retriangulate] = StoredCentreError(ring.e, ring.scene);
            rms[retriangulate] = StoredRms(ring.e);
            std::cout << (fast ? "batches" : "one image a step") << (retriangulate ? ", re-triangulated" : "")
                      << ": centre error " << error[retriangulate] << ", rms " << rms[retriangulate] << " px"
                      << std::endl;
        }
        // No worse than the scene without the option (the cameras used to
        // exchange their poses first, which left centres a third of the ring
        // off and errors of 20-170 px).
        EXPECT_LT(error[1], 0.01 * 2.5);
        // The constant keeps the bound usable when the baseline is almost exact: 0.002 allows
        // 0.004.
        EXPECT_LT(error[1], 1.5 * error[0] + 1e-3);
        // A baseline of 0.5 px allows 0.6 px.
        EXPECT_LT(rms[1], 1.1 * rms[0] + 0.05);
    }
}

// Spoils the middle one of the first three candidates in a batch and checks that the third moves
// up into its slot, leaving no gap among the cameras. The scatter callback gets the current camera
// count and repeats the candidate search to learn which images are due.
TEST(OnInitTest, AFailedCandidateLeavesItsSlotToTheNext)
{
    StartUpRing ring(16);
    // Keeps an image that failed from being brought back later, which the final count of 15
    // depends on.
    ring.e.add_ignored_images = false;
    IncrementalReconstruction r(ring.e);
    std::vector<std::pair<int, int>> batch;
    // Also serves as the flag that the spoiling has been done: -1 until then, afterwards the
    // number of cameras before the batch, which is the batch's first slot.
    int base = -1;
    // Before the first batch of three or more candidates: the second
    // candidate's keys are scattered, so that its resection fails.
    const auto scatter = [&](int num_cameras) {
        if (base >= 0)
            return;
        int best = 0;
        ring.e.FindImageWithMostMatches(num_cameras, r.added_order.data(), r.point_views, best);
        // The threshold is three quarters of the best count, so a best of 200 gives 150.
        batch = ring.e.FindImagesWithNMatches(round_int(0.75 * best), num_cameras, r.added_order.data(), r.point_views);
        // With fewer than three candidates nothing would follow the failed one, so the test waits
        // for a later batch.
        if (batch.size() < 3 || best < ring.e.min_camera_points)
            return;
        base = num_cameras;
        // A local generator with its own seed, so the spoiling draws nothing from the engine's
        // shared one.
        SfmRandom rng(3);
        for (Keypoint& k : ring.e.images[static_cast<std::size_t>(batch[1].first)].keys) {
            // Only the positions change. The matches stay, so the image is still picked as a
            // candidate, but its keys no longer fit the points they are matched to.
            k.x = static_cast<float>(Uniform(rng, -800.0, 800.0));
            k.y = static_cast<float>(Uniform(rng, -600.0, 600.0));
        }
    };
    r.run(nullptr, scatter);
    // The initial pair fills slots 0 and 1, so a batch starts at 2 or later. Stopping here also
    // protects the batch accesses below, which need three entries.
    ASSERT_GE(base, 2) << "no batch of three candidates";
    EXPECT_EQ(r.added_order[static_cast<std::size_t>(base)], batch[0].first);
    // With base = 4, the first candidate sits in slot 4 and the third in slot 5, where the second
    // would have gone.
    EXPECT_EQ(r.added_order[static_cast<std::size_t>(base + 1)], batch[2].first);
    EXPECT_TRUE(ring.e.images[static_cast<std::size_t>(batch[1].first)].ignored);
    const auto end = r.added_order.begin() + r.num_cameras;
    EXPECT_EQ(std::find(r.added_order.begin(), end, batch[1].first), end);
    // An entry of -1 among the registered cameras would be a slot left empty by the failure.
    EXPECT_EQ(std::find(r.added_order.begin(), end, -1), end);
    EXPECT_EQ(r.num_cameras, 15);
}

// The minimum is far above the 500 points of the scene, so no candidate can reach it. The run must
// still count as a success, with just the initial pair registered.
TEST(OnInitTest, BestCountBelowTheMinimumEndsTheBatchesAtThePair)
{
    StartUpRing ring(10);
    ring.e.run_bundle = true;
    ring.e.min_camera_points = 100000;
    EXPECT_TRUE(ring.e.OnInit());
    EXPECT_EQ(ring.e.exit_status, 0);
    int registered = 0, ignored = 0;
    for (const SfmImageRecord& rec : ring.e.images) {
        registered += rec.camera_valid;
        ignored += rec.ignored;
    }
    EXPECT_EQ(registered, 2);
    // A candidate that was tried and failed would be marked ignored, as in the test above; zero
    // shows that the loop ended before trying one.
    EXPECT_EQ(ignored, 0) << "no image was tried";
}
