/*
 * Turns pairwise key matches into multi-view tracks and supplies steps for growing a
 * reconstruction from them. ComputeTracks uses up the match table and leaves the tracks plus, per
 * image, the tracks it sees; FindImageWithMostMatches reads those lists to rank the images not yet
 * added. The constraint setters fill a camera's constraint arrays, and PolishPoints refines points
 * with the view of a new camera included. Two numberings meet here: images by their place in the
 * image list, cameras by the order they were added, with added_order mapping a camera to its
 * image.
 */
#include "bundlerapp.h"

#include "camera.h"
#include "sfmgeometry.h"
#include "triangulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

BundlerApp::BundlerApp()
    : QObject(nullptr), BaseApp(), scene_scale(1.0), fisheye(false), use_intrinsics(false), read_bundle(false),
      estimate_scene_axes(false), axis_reference_image(-1), alternative_point_placement(false),
      add_ignored_images(false), skip_match_file(false), use_fisheye_mapping(false), homography_rounds(256),
      homography_threshold(6.0), fmatrix_rounds(2048), fmatrix_threshold(9.0), skip_homographies(false),
      ignore_homography_score(false), projection_estimation_threshold(4.0), min_proj_error_threshold(4.0),
      max_proj_error_threshold(8.0), ray_angle_threshold(5.0), use_focal_estimate(false), trust_focal_estimate(false),
      min_camera_points(16), output_dir("."), compute_covariance(false), border_margin(0), bottom_margin(0),
      init_focal_length(532.0), fixed_focal_length(true), use_camera_constraints(false), constrain_focal(false),
      constrain_focal_weight(100.0), use_relative_pose(true), estimate_distortion(false),
      distortion_constraint_weight(100.0), score_by_connected_matches(false), only_images_with_focal_estimate(false),
      retriangulate_initial_pair(false), init_pair1(-1), init_pair2(-1), run_bundle(false), rerun_bundle(false),
      fast_bundle(true), skip_adjust_per_image(false), skip_new_points(false), prune_read_scene(false),
      world_scale(1.0), fixed_scene_scale(false), argc(0), stop_after_read(false), reposition_only(false),
      zero_distortion(false), output_relative_pose(false)
{
    min_pair_matches = 16;
    bundle_version = 0.1;
}

BundlerApp::~BundlerApp() = default;

// Each unflagged key starts a breadth-first search through the match graph, and the keys it
// reaches form one track. A key is flagged when first taken, so it belongs to one track at most,
// and a track holds at most one key per image. The match lists are sorted in place and then
// discarded, so anything that needs them must run earlier.
void BundlerApp::ComputeTracks()
{
    const int n = GetNumImages();
    const int tableImages = std::min(n, matches.NumImages());

    // Key flags of every image that has matches, and each list sorted by the
    // first image's key so a key's matches are found by bisection.
    for (int i = 0; i < tableImages; ++i) {
        std::vector<MatchListEntry>& entries = matches.GetEntries(i);
        if (entries.empty())
            continue;
        images[static_cast<std::size_t>(i)].key_flags.assign(static_cast<std::size_t>(GetNumKeys(i)), false);
        for (MatchListEntry& e : entries)
            std::sort(e.matches.begin(), e.matches.end(),
                      [](const KeyIndexPair& a, const KeyIndexPair& b) { return a.first < b.first; });
    }

    // touched marks the images already in the current track. touchedList remembers which marks
    // were set, so the reset before each new track costs as much as the last track was long
    // instead of a pass over all images for every key.
    std::vector<unsigned char> touched(static_cast<std::size_t>(n), 0);
    std::vector<int> touchedList;
    std::vector<SfmTrack> found;
    std::deque<TrackView> queue;

    auto keyFlag = [this](int image, int key) -> std::vector<bool>::reference {
        return images[static_cast<std::size_t>(image)].key_flags[static_cast<std::size_t>(key)];
    };
    auto validKey = [this](int image, int key) {
        const auto& flags = images[static_cast<std::size_t>(image)].key_flags;
        return key >= 0 && static_cast<std::size_t>(key) < flags.size();
    };

    for (int i = 0; i < tableImages; ++i) {
        if (matches.GetEntries(i).empty())
            continue;
        const int numKeys = static_cast<int>(images[static_cast<std::size_t>(i)].key_flags.size());
        for (int k = 0; k < numKeys; ++k) {
            if (keyFlag(i, k))
                continue;

            for (int t : touchedList)
                touched[static_cast<std::size_t>(t)] = 0;
            touchedList.clear();

            SfmTrack track;
            // The flag stays set even if the search finds no partner, so a lone key is not visited
            // again or drawn into a later track.
            keyFlag(i, k) = true;
            track.views.emplace_back(i, k);
            queue.clear();
            queue.emplace_back(i, k);
            touched[static_cast<std::size_t>(i)] = 1;
            touchedList.push_back(i);

            while (!queue.empty()) {
                const TrackView cur = queue.front();
                queue.pop_front();
                for (const MatchListEntry& e : matches.GetEntries(cur.image)) {
                    const int i2 = e.other;
                    // The first key to arrive from an image wins. If key 5 of image 0 matches key
                    // 8 of image 1 and key 2 of image 2, a further match from key 8 to key 3 of
                    // image 2 is passed over, because image 2 is already touched.
                    if (i2 < 0 || i2 >= n || touched[static_cast<std::size_t>(i2)])
                        continue;
                    // The search needs the lists sorted by first key, as done above. The
                    // comparison ignores the second index, so the 0 in the probe has no effect.
                    auto range = std::equal_range(
                        e.matches.begin(), e.matches.end(), KeyIndexPair(cur.key, 0),
                        [](const KeyIndexPair& a, const KeyIndexPair& b) { return a.first < b.first; });
                    if (range.first == range.second)
                        continue;
                    // One match per key is followed. Where several share the first key, it is
                    // whichever the sort left in front, as std::sort gives no order among equals.
                    const int k2 = range.first->second;
                    // validKey must come before keyFlag, which indexes without a bounds check. A
                    // rejected key leaves its image untouched, so another view of this track can
                    // still bring that image in.
                    if (!validKey(i2, k2) || keyFlag(i2, k2))
                        continue;
                    keyFlag(i2, k2) = true;
                    track.views.emplace_back(i2, k2);
                    queue.emplace_back(i2, k2);
                    touched[static_cast<std::size_t>(i2)] = 1;
                    touchedList.push_back(i2);
                }
            }

            // A single view fixes no position in space, so two are the minimum. The point index -1
            // means that no 3D point exists yet; FindImageWithMostMatches skips such tracks.
            if (track.views.size() >= 2) {
                track.point = -1;
                found.push_back(std::move(track));
            }
        }
    }

    printf("[SifterApp::ComputeTracks] Found %d points\n", static_cast<int>(found.size()));
    printf("[SifterApp::ComputeTracks] Clearing match lists...\n");
    RemoveAllMatches();

    printf("[SifterApp::ComputeTracks] Creating consistent match lists...\n");
    const int numTracks = static_cast<int>(found.size());
    for (int t = 0; t < numTracks; ++t) {
        // Entry k of visible_tracks and entry k of visible_keys describe the same view, so the two
        // must grow together. Both are appended to here, not cleared, and track numbers go in
        // rising order without repeats within an image.
        for (const TrackView& v : found[static_cast<std::size_t>(t)].views) {
            SfmImageRecord& rec = images[static_cast<std::size_t>(v.image)];
            rec.visible_tracks.push_back(t);
            rec.visible_keys.push_back(v.key);
        }
    }

    tracks = std::move(found);
    printf("[SifterApp::ComputeTracks] Done!\n");
}

// Slot 6 is the focal length, after the six pose parameters. SetCameraConstraints overwrites this
// slot too, so when both are used this call has to come second or its values are lost. Without an
// estimate the camera is left as it is.
void BundlerApp::ApplyFocalConstraint(const SfmImageRecord& image, CameraParams& cam) const
{
    if (!image.has_focal_estimate)
        return;
    cam.constraint_on[6] = 1;
    cam.constraint_value[6] = image.focal_estimate;
    cam.constraint_weight[6] = constrain_focal_weight;
}

void BundlerApp::SetCameraConstraints(int image, CameraParams& cam) const
{
    const SfmImageRecord& rec = images[static_cast<std::size_t>(image)];
    for (int k = 0; k < 7; ++k) {
        cam.constraint_on[k] = rec.constraint_on[k];
        cam.constraint_value[k] = rec.constraint_value[k];
        cam.constraint_weight[k] = rec.constraint_weight[k];
    }
    // Slots 7 and 8 are the radial terms. They have no per-image settings: when estimated they are
    // pulled towards zero with the shared weight, otherwise the constraint is switched off
    // explicitly so that no old value remains in cam.
    for (int k = 7; k < 9; ++k) {
        cam.constraint_on[k] = estimate_distortion ? 1 : 0;
        cam.constraint_value[k] = 0.0;
        cam.constraint_weight[k] = estimate_distortion ? distortion_constraint_weight : 0.0;
    }
}

// Scores each candidate by how many of its tracks already have a 3D point with at least one view.
// Returns -1 with best_count 0 when no image scores. The comparison is strict, so a tie goes to
// the lowest index: scores 12, 30 and 30 for images 0 to 2 give image 1.
int BundlerApp::FindImageWithMostMatches(int num_added, const int* added_order, const PointViewList& point_views,
                                         int& best_count) const
{
    int best = -1;
    best_count = 0;
    const int n = GetNumImages();
    for (int i = 0; i < n; ++i) {
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (rec.ignored)
            continue;
        if (only_images_with_focal_estimate && !rec.has_focal_estimate)
            continue;
        if (std::find(added_order, added_order + std::max(0, num_added), i) != added_order + std::max(0, num_added))
            continue;

        int b = 0;
        for (int t : rec.visible_tracks) {
            const int p = tracks[static_cast<std::size_t>(t)].point;
            if (p >= 0 && static_cast<std::size_t>(p) < point_views.size() &&
                !point_views[static_cast<std::size_t>(p)].empty())
                ++b;
        }
        if (b > 0) {
            printf("  existing_matches[%d] = %d\n", i, b);
            printf("  score[%d]   = %0.3f\n", i, static_cast<double>(b));
        }
        if (b > best_count) {
            best = i;
            best_count = b;
        }
    }
    return best;
}

namespace
{

// Normalised position of (x, y) through the camera's K^-1, negated for the
// triangulation convention (cameras look along -z). False when the camera
// has no usable intrinsics.
bool NormalisedPosition(double x, double y, const CameraParams& cam, v2_t& out)
{
    double Kinv[9];
    if (!GetInverseIntrinsics(cam, Kinv))
        return false;
    const double p[3] = {x, y, 1.0};
    double u[3];
    matrix_product_3x3_vec(Kinv, p, u);
    out = v2_new(-u[0], -u[1]);
    return true;
}

// t = -R c of a camera that stores its centre.
void TranslationOf(const CameraParams& cam, double* t)
{
    matrix_product_3x3_vec(cam.rotation, cam.position, t);
    for (int k = 0; k < 3; ++k)
        t[k] = -t[k];
}

} // namespace

// Refines each point from its earlier views plus the new camera's observation q[i], holding the
// cameras fixed, and overwrites X in place. The result is the root mean square reprojection error
// in the new camera alone, in the units of q; squared errors of 9 and 16 over two points give
// sqrt(12.5), about 3.54.
double BundlerApp::PolishPoints(int count, v3_t* X, const v2_t* q, const int* point_indices,
                                const CameraParams* cameras, const int* added_order, const PointViewList& point_views,
                                const CameraParams& new_camera) const
{
    if (count <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const int p = point_indices[i];
        if (p < 0 || static_cast<std::size_t>(p) >= point_views.size())
            continue;
        const std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
        if (views.empty())
            continue;

        // The extra slot, last in all three arrays, is for the new camera, whose observation is
        // passed in q and not looked up in point_views.
        const std::size_t nv = views.size() + 1;
        std::vector<v2_t> pos(nv);
        std::vector<double> R(9 * nv), t(3 * nv);
        bool usable = true;
        for (std::size_t v = 0; v < views.size() && usable; ++v) {
            // A view's image field holds a camera number here. It indexes cameras directly but
            // must go through added_order before it can select the image whose keys are read.
            const CameraParams& cam = cameras[views[v].image];
            const int image = added_order[views[v].image];
            const Keypoint& key = GetKey(image, views[v].key);
            usable = NormalisedPosition(key.x, key.y, cam, pos[v]);
            std::copy(cam.rotation, cam.rotation + 9, R.begin() + static_cast<std::ptrdiff_t>(9 * v));
            TranslationOf(cam, &t[3 * v]);
        }
        const std::size_t last = views.size();
        usable = usable && NormalisedPosition(q[i].p[0], q[i].p[1], new_camera, pos[last]);
        std::copy(new_camera.rotation, new_camera.rotation + 9, R.begin() + static_cast<std::ptrdiff_t>(9 * last));
        TranslationOf(new_camera, &t[3 * last]);

        // A point whose refinement cannot be formed or fails keeps its position.
        v3_t refined = X[i];
        if (usable &&
            refine_point_multi_view(&refined, X[i], static_cast<int>(nv), pos.data(), R.data(), t.data(), nullptr))
            X[i] = refined;

        // The error is taken after the refinement, and also for a point that kept its old
        // position, so a failed refinement still shows in the result.
        const v2_t pr = project_camera_point(new_camera, X[i].p, true, estimate_distortion);
        const double dx = pr.p[0] - q[i].p[0];
        const double dy = pr.p[1] - q[i].p[1];
        sum += dx * dx + dy * dy;
    }
    return std::sqrt(sum / count);
}

int BundlerApp::NumCameraParameters() const
{
    // Six pose parameters, one more for a free focal length and two for the radial terms: 6 at the
    // least, 8 with a fixed focal length and distortion, 9 with everything free.
    return (fixed_focal_length ? 6 : 7) + (estimate_distortion ? 2 : 0);
}
