/*
 * Builds a 3D model from matched photographs, starting from one image pair and adding cameras in
 * batches. run prepares the matches, tries candidate pairs until one can be posed, then alternates
 * between adding images, triangulating points, adjusting everything and removing what fits badly.
 * The arrays here are indexed by camera slot, in order of joining, and added_order translates a
 * slot into the engine's image number. Keys and tracks in the engine point back to model points,
 * so both sides must change together. A stop request is honoured between steps, not inside them.
 */
#include "incrementalreconstruction.h"

#include "bundlerapp.h"
#include "orderstatistics.h"
#include "runsfmadjustment.h"
#include "sfmgeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{

// A null pointer means the run cannot be interrupted.
bool Raised(const hv::util::Interruper* stop)
{
    return stop && stop->isInterrupted();
}

} // namespace

IncrementalReconstruction::IncrementalReconstruction(BundlerApp& engine) : m_engine(engine) {}

// Sizes the arrays for the largest possible model, one slot per image and per track. num_cameras
// and num_points tell how many leading slots are in use, so everything beyond them must be
// ignored.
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

void IncrementalReconstruction::chooseInitialPair(int& i_best, int& j_best, std::vector<std::pair<int, int>>& backups,
                                                  bool restrict)
{
    backups.clear();
    // A pair chosen in the settings is used only when both numbers are given. No backups are
    // returned with it, so if that pair cannot be posed run has nothing else to try.
    if (m_engine.init_pair1 != -1 && m_engine.init_pair2 != -1) {
        i_best = m_engine.init_pair1;
        j_best = m_engine.init_pair2;
        printf("[BundleAdjust] Setting initial pair to %d and %d\n", i_best, j_best);
        return;
    }
    // The engine owns the rule; the calibrator's start keeps every backup to
    // retry the pairs that cannot be posed.
    BundlerApp::InitialPairCandidates found =
        m_engine.ScoreInitialPairs(restrict && m_engine.only_images_with_focal_estimate);
    backups = std::move(found.backups);
    if (found.main_i != -1) {
        i_best = found.main_i;
        j_best = found.main_j;
        return;
    }
    // Without a main pair the last backup is taken. It stays in the list, so run may try it a
    // second time.
    if (!backups.empty()) {
        i_best = backups.back().first;
        j_best = backups.back().second;
        return;
    }
    printf("[BundleAdjust] Error: no good camera pairs found!\n");
    // The indices are not checked against the number of images here; startTwoViewReconstruction
    // refuses a pair that is out of range.
    if (!restrict) {
        printf("[BundleAdjust] Picking first two cameras...\n");
        i_best = 0;
        j_best = 1;
        return;
    }
    printf("[BundleAdjust] Trying a backup approach...\n");
    m_engine.PickInitialPair(i_best, j_best, false);
}

// Counts, for each camera slot, the points it sees and how many of them fail the cheirality test,
// that is, lie behind it.
std::vector<IncrementalReconstruction::CameraSupport> IncrementalReconstruction::cameraSupport() const
{
    std::vector<CameraSupport> support(static_cast<std::size_t>(num_cameras));
    for (int p = 0; p < num_points; ++p) {
        for (const TrackView& v : point_views[static_cast<std::size_t>(p)]) {
            if (v.image < 0 || v.image >= num_cameras)
                continue;
            CameraSupport& s = support[static_cast<std::size_t>(v.image)];
            ++s.points;
            if (!CheckCheirality(points[static_cast<std::size_t>(p)], cameras[static_cast<std::size_t>(v.image)]))
                ++s.behind;
        }
    }
    return support;
}

// Averages the pixel distance between each key and its projected point over all views, not per
// point, so points seen by many cameras weigh more. A model without views gives 0.
double IncrementalReconstruction::meanReprojectionError() const
{
    double sum = 0.0;
    long views = 0;
    for (int p = 0; p < num_points; ++p) {
        for (const TrackView& v : point_views[static_cast<std::size_t>(p)]) {
            if (v.image < 0 || v.image >= num_cameras)
                continue;
            // v.image is a camera slot, while the engine's keys are filed under the image number.
            const int image = added_order[static_cast<std::size_t>(v.image)];
            const Keypoint& key = m_engine.GetKey(image, v.key);
            const v2_t x =
                project_camera_point(cameras[static_cast<std::size_t>(v.image)], points[static_cast<std::size_t>(p)].p,
                                     true, m_engine.estimate_distortion);
            sum += std::hypot(x.p[0] - key.x, x.p[1] - key.y);
            ++views;
        }
    }
    return views > 0 ? sum / static_cast<double>(views) : 0.0;
}

// Detects a model whose cameras have shrunk to practically one place compared with the distance to
// the scene. Comparing a ratio is necessary because the model's overall scale is arbitrary.
bool IncrementalReconstruction::camerasCollapsed() const
{
    if (num_cameras < 2)
        return false;
    double centre[3] = {0.0, 0.0, 0.0};
    for (int c = 0; c < num_cameras; ++c)
        for (int k = 0; k < 3; ++k)
            centre[k] += cameras[static_cast<std::size_t>(c)].position[k] / num_cameras;
    // Sums the mean squared offset over the three axes, so its root is the cameras'
    // root-mean-square distance from their centre.
    double spread = 0.0;
    for (int c = 0; c < num_cameras; ++c)
        for (int k = 0; k < 3; ++k) {
            const double d = cameras[static_cast<std::size_t>(c)].position[k] - centre[k];
            spread += d * d / num_cameras;
        }
    std::vector<double> depths;
    for (int p = 0; p < num_points; ++p) {
        for (const TrackView& v : point_views[static_cast<std::size_t>(p)]) {
            const double* c = cameras[static_cast<std::size_t>(v.image)].position;
            const double* X = points[static_cast<std::size_t>(p)].p;
            depths.push_back(std::sqrt((X[0] - c[0]) * (X[0] - c[0]) + (X[1] - c[1]) * (X[1] - c[1]) +
                                       (X[2] - c[2]) * (X[2] - c[2])));
        }
    }
    // Cameras without any points have nothing to hold them apart, so this counts as collapsed.
    if (depths.empty())
        return true;
    // Only the median is needed, so a partial ordering is enough; a few very distant points hardly
    // move it.
    std::nth_element(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2), depths.end());
    // With a median depth of 10, a spread below 0.01 counts as collapsed. The negated comparison
    // makes a NaN spread count as well.
    return !(std::sqrt(spread) >= 1e-3 * depths[depths.size() / 2]);
}

// Removes the marked cameras, closes the gaps in the slots and renumbers every view to match. A
// drop list shorter than the camera count keeps the remaining cameras. Returns the number removed.
int IncrementalReconstruction::removeCameras(const std::vector<char>& drop)
{
    // The order is copied because the loop below overwrites added_order, while freeing keys still
    // needs the image behind each old slot.
    const std::vector<int> old_order(added_order.begin(), added_order.begin() + num_cameras);
    std::vector<int> new_index(static_cast<std::size_t>(num_cameras), -1);
    int kept = 0;
    // kept never exceeds c, so moving cameras forward cannot overwrite one still to be read.
    // Dropping the middle of three gives new_index = (0, -1, 1).
    for (int c = 0; c < num_cameras; ++c) {
        if (static_cast<std::size_t>(c) < drop.size() && drop[static_cast<std::size_t>(c)])
            continue;
        new_index[static_cast<std::size_t>(c)] = kept;
        cameras[static_cast<std::size_t>(kept)] = cameras[static_cast<std::size_t>(c)];
        added_order[static_cast<std::size_t>(kept)] = old_order[static_cast<std::size_t>(c)];
        ++kept;
    }
    const int removed = num_cameras - kept;
    if (removed == 0)
        return 0;
    for (int p = 0; p < num_points; ++p) {
        std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
        std::vector<TrackView> left;
        for (const TrackView& v : views)
            if (new_index[static_cast<std::size_t>(v.image)] >= 0)
                left.emplace_back(new_index[static_cast<std::size_t>(v.image)], v.key);
        // Keys of left-out cameras, and of points that lose their support,
        // are free again.
        for (const TrackView& v : views)
            if (new_index[static_cast<std::size_t>(v.image)] < 0 || left.size() < 2)
                m_engine.GetKey(old_order[static_cast<std::size_t>(v.image)], v.key).extra = -1;
        // A single view cannot fix a point in space, so its views are emptied. The point keeps its
        // slot and num_points is unchanged, which keeps the indices of all other points valid.
        if (left.size() < 2)
            left.clear();
        views = std::move(left);
    }
    for (int c = kept; c < num_cameras; ++c)
        added_order[static_cast<std::size_t>(c)] = -1;
    num_cameras = kept;
    return removed;
}

void IncrementalReconstruction::forgetEarlierStart()
{
    // A start that failed after making points leaves key and track indices
    // behind; the next attempt must not find them.
    for (SfmImageRecord& image : m_engine.images)
        for (Keypoint& key : image.keys)
            key.extra = -1;
    for (SfmTrack& t : m_engine.tracks)
        t.point = -1;
    for (std::vector<TrackView>& views : point_views)
        views.clear();
    num_points = 0;
    num_cameras = 0;
}

// Turns one image pair into the first two cameras and their points. It can be called repeatedly
// with different pairs: it clears earlier traces first and sets num_cameras only on success.
// Returns false if the pair is invalid, lacks focal estimates or cannot be posed.
bool IncrementalReconstruction::startTwoViewReconstruction(int i_best, int j_best)
{
    BundlerApp& e = m_engine;
    if (i_best < 0 || j_best < 0 || i_best >= e.GetNumImages() || j_best >= e.GetNumImages() || i_best == j_best)
        return false;
    // Covers a call made before run has allocated the arrays. Two different valid indices imply at
    // least two images, so both camera slots exist afterwards.
    if (cameras.size() < 2)
        allocateArrays();
    forgetEarlierStart();

    SfmImageRecord& rec1 = e.images[static_cast<std::size_t>(i_best)];
    SfmImageRecord& rec2 = e.images[static_cast<std::size_t>(j_best)];
    rec1.PrepareForUse();
    rec2.PrepareForUse();
    e.SetMatchesFromTracks(i_best, j_best);
    e.SetTracks(i_best);
    e.SetTracks(j_best);

    CameraParams cam0, cam1;
    rec1.InitializeCameraParams(cam0);
    rec2.InitializeCameraParams(cam1);
    e.SetCameraConstraints(i_best, cam0);
    e.SetCameraConstraints(j_best, cam1);
    // The first camera defines the coordinate frame: no rotation, and the origin as its position
    // unless an axis is constrained to a given value.
    matrix_identity(3, cam0.rotation);
    for (int k = 0; k < 3; ++k)
        cam0.position[k] = rec1.constraint_on[k] ? rec1.constraint_value[k] : 0.0;
    cam0.focal = rec1.has_focal_estimate ? rec1.focal_estimate : e.init_focal_length;
    cam1.focal = rec2.has_focal_estimate ? rec2.focal_estimate : e.init_focal_length;
    // Recorded before the pose step and the focal constraints can touch the cameras, so the
    // starting values stay available for comparison.
    initial_focals[0] = cam0.focal;
    initial_focals[1] = cam1.focal;

    // With the focal lengths locked to their estimates (camera constraints)
    // the pair is not posed from its matches.
    if (!e.use_focal_estimate || !rec1.has_focal_estimate || !rec2.has_focal_estimate || e.use_camera_constraints) {
        printf("[StartTwoViewReconstruction] Pair %d, %d has no focal estimates to pose it\n", i_best, j_best);
        return false;
    }
    const bool posed = e.use_relative_pose && e.EstimateRelativePose(i_best, j_best, cam0, cam1);
    if (e.constrain_focal) {
        e.ApplyFocalConstraint(rec1, cam0);
        e.ApplyFocalConstraint(rec2, cam1);
    }

    cameras[0] = cam0;
    cameras[1] = cam1;
    added_order[0] = i_best;
    added_order[1] = j_best;

    int n = 0;
    int rejected = 0;
    const MatchIndex idx = GetMatchIndex(i_best, j_best);
    if (e.matches.Contains(idx)) {
        std::vector<KeyIndexPair>& list = e.matches.GetMatchList(idx);
        for (const KeyIndexPair& m : list) {
            Keypoint& k1 = e.GetKey(i_best, m.first);
            Keypoint& k2 = e.GetKey(j_best, m.second);
            v3_t X;
            // Even an unposed pair gets points, placed at a fixed depth from the key coordinates,
            // but the function still returns false below. The next attempt clears them.
            if (posed) {
                double error = 0.0, angle = 0.0;
                bool in_front = false;
                X = TriangulateTwoViews(v2_new(k1.x, k1.y), v2_new(k2.x, k2.y), cam0, cam1, error, in_front, angle,
                                        true);
                // A match the pose does not explain would pull the first
                // adjustment (and the free focal lengths) away from it.
                if (!(error <= e.projection_estimation_threshold)) {
                    // The test above is written as a negation so that a NaN error is rejected too.
                    ++rejected;
                    continue;
                }
            } else {
                X = v3_new(3.0 * k1.x / e.init_focal_length, 3.0 * k1.y / e.init_focal_length, cam0.position[2] + 3.0);
            }
            points[static_cast<std::size_t>(n)] = X;
            colours[static_cast<std::size_t>(n)] = v3_new(k1.colour[0], k1.colour[1], k1.colour[2]);
            // Both keys, and the track if there is one, remember the point's index, linking the
            // engine's data to this point.
            k1.extra = n;
            k2.extra = n;
            if (k1.track >= 0)
                e.tracks[static_cast<std::size_t>(k1.track)].point = n;
            // Views store camera slots 0 and 1, not the image numbers i_best and j_best.
            point_views[static_cast<std::size_t>(n)] = {TrackView(0, m.first), TrackView(1, m.second)};
            ++n;
        }
    }
    // The loop holds a reference to this list, so it may be cleared only after the loop has ended.
    e.matches.ClearMatchList(idx);
    num_points = n;
    if (!posed) {
        printf("[StartTwoViewReconstruction] Pair %d, %d could not be posed\n", i_best, j_best);
        return false;
    }
    num_cameras = 2;
    printf("[StartTwoViewReconstruction] Made %d points from images %d and %d (%d matches beyond %0.1f px)\n", n,
           i_best, j_best, rejected, e.projection_estimation_threshold);
    return true;
}

// Runs the bundle adjustment over the current cameras and points, through run_sfm when that is set
// and through the engine otherwise, with the same arguments. run treats a NaN result as failure.
double IncrementalReconstruction::adjust()
{
    BundlerApp& e = m_engine;
    if (run_sfm)
        return hv::adjustThroughRunSfm(e, *run_sfm, num_points, num_cameras, 0, false, cameras.data(), points.data(),
                                       added_order.data(), colours.data(), point_views, 1e-12, nullptr, nullptr,
                                       nullptr, nullptr, true);
    return e.RunSFM(num_points, num_cameras, 0, false, cameras.data(), points.data(), added_order.data(),
                    colours.data(), point_views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
}

IncrementalReconstruction::Outcome IncrementalReconstruction::run(const hv::util::Interruper* stop,
                                                                  const std::function<void(int)>& after_batch)
{
    BundlerApp& e = m_engine;
    // A stopped run gives up its arrays, and so does one without a starting pair. The Failed
    // returns after allocation leave them in place.
    auto abandon = [this]() {
        releaseArrays();
        return Outcome::Stopped;
    };

    // The flag lives in the engine, so another run on the same engine does not prune a second
    // time.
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
    // Backups are tried in list order until one can be posed. Each attempt wipes the traces of the
    // one before, so no cleanup is needed here.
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

    const double first = adjust();
    if (std::isnan(first))
        return Outcome::Failed;
    // Measured after the first adjustment, this is the yardstick for the check at the end.
    start_error = meanReprojectionError();
    if (after_batch)
        after_batch(num_cameras);

    const int num_images = e.GetNumImages();
    int batch = 0;
    while (num_cameras < num_images) {
        if (Raised(stop))
            return abandon();
        // A negative count means no further images can be added and ends the loop. A count of 0
        // does not: the model is adjusted again and the next batch number is tried.
        const int accepted = e.AddImageBatch(batch++, num_cameras, num_points, added_order.data(), cameras.data(),
                                             points.data(), point_views);
        if (accepted < 0)
            break;
        num_cameras += accepted;
        if (Raised(stop))
            return abandon();

        // New points come after the new cameras, whose views they may need, and before the
        // adjustment, so that both are optimised together. Bad points are removed only afterwards,
        // judged on the adjusted model.
        if (!e.skip_new_points)
            num_points = e.AddAllNewPoints(num_points, num_cameras, added_order.data(), cameras.data(), points.data(),
                                           colours.data(), point_views, 16.0, 2);
        const double error = adjust();
        if (std::isnan(error))
            return Outcome::Failed;
        e.RemoveBadPointsAndCameras(num_points, num_cameras, added_order.data(), cameras.data(), points.data(),
                                    colours.data(), point_views);
        if (after_batch)
            after_batch(num_cameras);
    }

    if (Raised(stop))
        return abandon();
    // Images left out so far get a chance only once the main loop has finished, and before the
    // final error is measured, so they count towards it.
    if (e.add_ignored_images) {
        const double error = e.AddIgnoredImages(num_cameras, cameras.data(), added_order.data(), num_points,
                                                points.data(), colours.data(), point_views);
        if (std::isnan(error))
            return Outcome::Failed;
    }
    final_error = meanReprojectionError();
    // Both limits must be exceeded. The factor catches a model that drifted far from its start,
    // while the floor keeps a very small starting error from condemning a result that is still
    // good.
    if (final_error > settleFloor && final_error > settleFactor * start_error) {
        printf("[IncrementalReconstruction] The model did not settle: mean error %0.3f px against %0.3f px at the "
               "start\n",
               final_error, start_error);
        return Outcome::Failed;
    }
    return Outcome::Completed;
}
