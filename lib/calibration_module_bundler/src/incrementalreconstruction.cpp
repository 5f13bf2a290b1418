#include "incrementalreconstruction.h"

#include "bundlerapp.h"
#include "orderstatistics.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace
{

bool Raised(const hv::util::Interruper* stop)
{
    return stop && stop->isInterrupted();
}

} // namespace

IncrementalReconstruction::IncrementalReconstruction(BundlerApp& engine) : m_engine(engine) {}

void IncrementalReconstruction::allocateArrays()
{
    const std::size_t num_images = static_cast<std::size_t>(m_engine.GetNumImages());
    const std::size_t num_tracks = m_engine.tracks.size();
    num_cameras = 0;
    num_points = 0;
    added_order.assign(num_images, -1);
    CameraParams blank;
    camera_params_init(&blank);
    cameras.assign(num_images, blank);
    points.assign(num_tracks, v3_new(0.0, 0.0, 0.0));
    colours.assign(num_tracks, v3_new(0.0, 0.0, 0.0));
    point_views.assign(num_tracks, {});
}

void IncrementalReconstruction::releaseArrays()
{
    num_cameras = 0;
    num_points = 0;
    added_order = {};
    cameras = {};
    points = {};
    colours = {};
    point_views = {};
}

void IncrementalReconstruction::chooseInitialPair(int& i_best, int& j_best, std::vector<std::pair<int, int>>& backups)
{
    // The engine owns the rule; the calibrator's start keeps every backup to
    // retry the pairs that cannot be posed.
    BundlerApp::InitialPairCandidates found = m_engine.ScoreInitialPairs(true);
    backups = std::move(found.backups);
    if (found.main_i != -1) {
        i_best = found.main_i;
        j_best = found.main_j;
        return;
    }
    if (!backups.empty()) {
        i_best = backups.back().first;
        j_best = backups.back().second;
        return;
    }
    printf("[BundleAdjust] Error: no good camera pairs found!\n");
    printf("[BundleAdjust] Trying a backup approach...\n");
    m_engine.PickInitialPair(i_best, j_best, false);
}

bool IncrementalReconstruction::startTwoViewReconstruction(int i_best, int j_best)
{
    BundlerApp& e = m_engine;
    if (i_best < 0 || j_best < 0 || i_best >= e.GetNumImages() || j_best >= e.GetNumImages() || i_best == j_best)
        return false;
    if (cameras.size() < 2)
        allocateArrays();

    e.SetTracks(i_best);
    e.SetTracks(j_best);
    e.SetMatchesFromTracks(i_best, j_best);

    const SfmImageRecord& rec1 = e.images[static_cast<std::size_t>(i_best)];
    const SfmImageRecord& rec2 = e.images[static_cast<std::size_t>(j_best)];
    CameraParams cam0, cam1;
    rec1.InitializeCameraParams(cam0);
    rec2.InitializeCameraParams(cam1);
    e.SetCameraConstraints(i_best, cam0);
    e.SetCameraConstraints(j_best, cam1);
    matrix_identity(3, cam0.rotation);
    for (int k = 0; k < 3; ++k)
        cam0.position[k] = rec1.constraint_on[k] ? rec1.constraint_value[k] : 0.0;
    cam0.focal = rec1.has_focal_estimate ? rec1.focal_estimate : e.init_focal_length;
    cam1.focal = rec2.has_focal_estimate ? rec2.focal_estimate : e.init_focal_length;
    e.ApplyFocalConstraint(rec1, cam0);
    e.ApplyFocalConstraint(rec2, cam1);

    bool posed = false;
    if (e.use_relative_pose && rec1.has_focal_estimate && rec2.has_focal_estimate && !e.use_camera_constraints)
        posed = e.EstimateRelativePose(i_best, j_best, cam0, cam1);
    if (!posed) {
        printf("[StartTwoViewReconstruction] Pair %d, %d could not be posed\n", i_best, j_best);
        return false;
    }

    cameras[0] = cam0;
    cameras[1] = cam1;
    added_order[0] = i_best;
    added_order[1] = j_best;

    int n = 0;
    const MatchIndex idx = GetMatchIndex(i_best, j_best);
    if (e.matches.Contains(idx)) {
        std::vector<KeyIndexPair>& list = e.matches.GetMatchList(idx);
        for (const KeyIndexPair& m : list) {
            Keypoint& k1 = e.GetKey(i_best, m.first);
            Keypoint& k2 = e.GetKey(j_best, m.second);
            double error = 0.0, angle = 0.0;
            bool in_front = false;
            points[static_cast<std::size_t>(n)] =
                TriangulateTwoViews(v2_new(k1.x, k1.y), v2_new(k2.x, k2.y), cam0, cam1, error, in_front, angle, true);
            colours[static_cast<std::size_t>(n)] = v3_new(k1.colour[0], k1.colour[1], k1.colour[2]);
            k1.extra = n;
            k2.extra = n;
            if (k1.track >= 0)
                e.tracks[static_cast<std::size_t>(k1.track)].point = n;
            point_views[static_cast<std::size_t>(n)] = {TrackView(0, m.first), TrackView(1, m.second)};
            ++n;
        }
        list.clear();
    }
    num_points = n;
    num_cameras = 2;
    printf("[StartTwoViewReconstruction] Made %d points from images %d and %d\n", n, i_best, j_best);
    return true;
}

IncrementalReconstruction::Outcome IncrementalReconstruction::run(const hv::util::Interruper* stop,
                                                                  const std::function<void(int)>& after_batch)
{
    BundlerApp& e = m_engine;
    auto abandon = [this]() {
        releaseArrays();
        return Outcome::Stopped;
    };

    if (!e.matches_pruned) {
        e.PruneDoubleMatches();
        e.matches_pruned = true;
    }
    if (Raised(stop))
        return abandon();
    if (!e.ComputeGeometricConstraints(0, 0))
        return Outcome::Failed;
    if (Raised(stop))
        return abandon();

    for (SfmTrack& t : e.tracks)
        t.point = -1;
    allocateArrays();

    int i_best = -1, j_best = -1;
    std::vector<std::pair<int, int>> backups;
    chooseInitialPair(i_best, j_best, backups);
    bool started = startTwoViewReconstruction(i_best, j_best);
    for (std::size_t b = 0; !started && b < backups.size(); ++b) {
        if (Raised(stop))
            return abandon();
        started = startTwoViewReconstruction(backups[b].first, backups[b].second);
    }
    if (!started) {
        releaseArrays();
        return Outcome::NoInitialPair;
    }
    if (Raised(stop))
        return abandon();

    const double first = e.RunSFM(num_points, 2, 0, false, cameras.data(), points.data(), added_order.data(),
                                  colours.data(), point_views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
    if (std::isnan(first))
        return Outcome::Failed;
    if (after_batch)
        after_batch(num_cameras);

    const int num_images = e.GetNumImages();
    while (num_cameras < num_images) {
        if (Raised(stop))
            return abandon();
        int m = 0;
        e.FindImageWithMostMatches(num_cameras, added_order.data(), point_views, m);
        if (m < e.min_camera_points)
            break;
        const std::vector<std::pair<int, int>> batch =
            e.FindImagesWithNMatches(round_int(0.75 * m), num_cameras, added_order.data(), point_views);
        if (batch.empty())
            break;

        int accepted = 0;
        for (const std::pair<int, int>& candidate : batch) {
            const int image = candidate.first;
            const int camera_idx = num_cameras + accepted;
            added_order[static_cast<std::size_t>(camera_idx)] = image;
            bool ok = false;
            const CameraParams cam = e.BundleInitializeImage(
                e.images[static_cast<std::size_t>(image)], image, camera_idx, num_cameras, num_points,
                added_order.data(), points.data(), nullptr, cameras.data(), point_views, ok, false);
            if (ok) {
                cameras[static_cast<std::size_t>(camera_idx)] = cam;
                ++accepted;
            } else {
                e.images[static_cast<std::size_t>(image)].ignored = true;
            }
        }
        for (int c = num_cameras + accepted; c < num_images; ++c)
            added_order[static_cast<std::size_t>(c)] = -1;
        num_cameras += accepted;
        if (Raised(stop))
            return abandon();

        if (!e.skip_new_points)
            num_points = e.AddAllNewPoints(num_points, num_cameras, added_order.data(), cameras.data(), points.data(),
                                           colours.data(), point_views, 16.0, 2);
        const double error =
            e.RunSFM(num_points, num_cameras, 0, false, cameras.data(), points.data(), added_order.data(),
                     colours.data(), point_views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
        if (std::isnan(error))
            return Outcome::Failed;
        e.RemoveBadPointsAndCameras(num_points, num_cameras, added_order.data(), cameras.data(), points.data(),
                                    colours.data(), point_views);
        if (after_batch)
            after_batch(num_cameras);
    }

    if (Raised(stop))
        return abandon();
    if (e.add_ignored_images) {
        const double error = e.AddIgnoredImages(num_cameras, cameras.data(), added_order.data(), num_points,
                                                points.data(), colours.data(), point_views);
        if (std::isnan(error))
            return Outcome::Failed;
    }
    return Outcome::Completed;
}
