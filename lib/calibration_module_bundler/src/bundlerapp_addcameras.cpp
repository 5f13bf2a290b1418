// Choice of the images that join a reconstruction and the resection of
// their cameras against the points they see.

#include "bundledriver.h"
#include "bundlerapp.h"
#include "orderstatistics.h"
#include "camera.h"
#include "cameraresection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace
{

// Only the first num_cameras entries of added_order count as added. A slot at or past that count
// may already hold an image that is still being tried, and it must not match here. A negative
// count is treated as zero.
bool IsAdded(int image, int num_cameras, const int* added_order)
{
    return std::find(added_order, added_order + std::max(0, num_cameras), image) !=
           added_order + std::max(0, num_cameras);
}

// A track without a point has a negative index, and a point with an empty view list counts as gone
// although its index is still in range. Both cases give false, so callers can pass a track's point
// field unchecked.
bool PointAlive(int p, const PointViewList& point_views)
{
    return p >= 0 && static_cast<std::size_t>(p) < point_views.size() &&
           !point_views[static_cast<std::size_t>(p)].empty();
}

// Focal length of a newly resected camera (k: the resection's mean focal).
// Returns false when the camera keeps its focal unchanged.
bool ChooseFocal(const BundlerApp& app, const SfmImageRecord& rec, double k, const CameraParams* parent,
                 bool parent_from_estimate, const char* who, CameraParams& cam)
{
    // A fixed focal length overrides estimates, parent and resection alike, so this test has to
    // come first.
    if (app.fixed_focal_length) {
        cam.focal = app.init_focal_length;
        return true;
    }
    if (app.use_focal_estimate) {
        if (rec.has_focal_estimate) {
            const double e = rec.focal_estimate;
            printf("[%s] Camera has initial focal length of %0.3f\n", who, e);
            // The larger value is divided by the smaller, so the test works the same in both
            // directions. With k = 1000 an estimate of 1200 gives 1.2 and is taken; 1500 gives 1.5
            // and is refused unless trust_focal_estimate is set.
            const double ratio = e > k ? e / k : k / e;
            if (ratio < 1.4 || app.trust_focal_estimate) {
                cam.focal = e;
                // Slot 6 is written only when the estimate is adopted, which ties the constraint
                // to the same value the camera starts from.
                if (app.constrain_focal) {
                    cam.constraint_on[6] = 1;
                    cam.constraint_value[6] = e;
                    cam.constraint_weight[6] = app.constrain_focal_weight;
                }
            } else {
                printf("[%s] Estimated focal length of %0.3f is too different\n", who, k);
                cam.focal = k;
            }
        } else {
            cam.focal = k;
        }
        return true;
    }
    // Reached only with use_focal_estimate off. BundleInitializeImageFullBundle passes true here,
    // BundleInitializeImage passes false and goes on to the last rule below.
    if (parent_from_estimate) {
        // The one-image loop: the image's own estimate, else the parent's focal.
        if (rec.has_focal_estimate) {
            cam.focal = rec.focal_estimate;
            return true;
        }
        if (parent) {
            cam.focal = parent->focal;
            return true;
        }
        // With neither an estimate nor a parent, cam.focal keeps the value the caller's
        // initialisation gave it.
        printf("[%s] Error: parent_idx = -1\n", who);
        return false;
    }
    cam.focal = parent ? parent->focal : k;
    return true;
}

// The entries of v at the given positions, in their order.
template <typename T> std::vector<T> Subset(const std::vector<T>& v, const std::vector<int>& which)
{
    std::vector<T> out;
    out.reserve(which.size());
    for (int w : which)
        out.push_back(v[static_cast<std::size_t>(w)]);
    return out;
}

} // namespace

// Walks the images in index order, so the result is sorted by image. Counting goes through tracks
// to live points and needs neither the match table nor the keys. With n = 0 even an image that
// sees no point qualifies.
std::vector<std::pair<int, int>> BundlerApp::FindImagesWithNMatches(int n, int num_cameras, const int* added_order,
                                                                    const PointViewList& point_views) const
{
    std::vector<std::pair<int, int>> out;
    const int num_images = GetNumImages();
    for (int i = 0; i < num_images; ++i) {
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (rec.ignored || (only_images_with_focal_estimate && !rec.has_focal_estimate) ||
            IsAdded(i, num_cameras, added_order))
            continue;
        int count = 0;
        for (int t : rec.visible_tracks)
            if (PointAlive(tracks[static_cast<std::size_t>(t)].point, point_views))
                ++count;
        if (count >= n)
            out.emplace_back(i, -1);
    }
    return out;
}

int BundlerApp::AddImageBatch(int batch, int num_cameras, int num_points, int* added_order, CameraParams* cameras,
                              v3_t* points, PointViewList& point_views)
{
    // The returned image is not used; only its count matters, because it sets the bar for the
    // whole batch.
    int best = 0;
    FindImageWithMostMatches(num_cameras, added_order, point_views, best);
    printf("[SifterApp::BundleAdjust] max_matches = %d\n", best);
    if (best < min_camera_points)
        return -1;
    // With a best count of 100, images seeing 75 points or more join. The bar can lie below
    // min_camera_points: a minimum of 20 and a best of 24 give 18, and an image with 18 points
    // then fails in BundleInitializeImage and is flagged ignored.
    const std::vector<std::pair<int, int>> candidates =
        FindImagesWithNMatches(round_int(0.75 * best), num_cameras, added_order, point_views);
    if (candidates.empty())
        return -1;
    printf("[SifterApp::BundleAdjustFast] Registering %d images\n", static_cast<int>(candidates.size()));
    for (const std::pair<int, int>& candidate : candidates)
        printf("[SifterApp::BundleAdjustFast] Adjusting camera %d\n", candidate.first);

    int accepted = 0;
    for (const std::pair<int, int>& candidate : candidates) {
        const int image = candidate.first;
        // Slots are handed out by successes, not by candidates, so the camera array stays without
        // gaps. With 10 cameras, if the first candidate fails and the second succeeds, the second
        // gets slot 10.
        const int camera_idx = num_cameras + accepted;
        // BundleInitializeImage expects the image to be in its slot already, so this is written
        // before success is known.
        added_order[camera_idx] = image;
        printf("[SifterApp::BundleAdjust[%d]] Adjusting camera %d (parent = %d)\n", batch, image,
               candidate.second < 0 ? -1 : added_order[candidate.second]);
        bool ok = false;
        // The camera goes into a local first, so a failed attempt leaves the cameras array
        // untouched.
        const CameraParams cam =
            BundleInitializeImage(images[static_cast<std::size_t>(image)], image, camera_idx, num_cameras, num_points,
                                  added_order, points, nullptr, cameras, point_views, ok, false);
        if (ok) {
            cameras[camera_idx] = cam;
            ++accepted;
        } else {
            // The next candidate takes this slot.
            printf("[BundleAdjust] Couldn't initialize image %d\n", image);
            // The flag keeps the next batch from choosing the same image again. AddIgnoredImages
            // gives it another try at the end.
            images[static_cast<std::size_t>(image)].ignored = true;
        }
    }
    // A failed last candidate would otherwise stay behind in the first free slot. The loop runs to
    // the image count, so added_order must have room for that many entries.
    for (int c = num_cameras + accepted; c < GetNumImages(); ++c)
        added_order[c] = -1;
    // Zero is possible when all candidates failed. It differs from -1, which tells the caller to
    // stop.
    return accepted;
}

// Picks the next image for one-at-a-time growth. Each open image is scored by the distinct
// existing points it would see, and by its links to images the reconstruction does not reach yet.
// Among images with enough points the one with the most links wins. Returns the image or -1;
// parent_idx is a camera slot, not an image index.
int BundlerApp::ScoreCandidateImages(int num_cameras, int num_points, const int* added_order, int& parent_idx,
                                     int& max_matches)
{
    const int num_images = GetNumImages();
    std::vector<char> connected(static_cast<std::size_t>(num_images), 0);
    // Match lists are rebuilt from the tracks for one pair at a time, with the lower image index
    // first. The list stays in the table after the call because the scoring below reads it, so
    // each use has to be followed by emptyPair.
    auto rebuiltCount = [&](int a, int b) {
        const int lo = std::min(a, b), hi = std::max(a, b);
        SetMatchesFromTracks(lo, hi);
        const MatchIndex idx = GetMatchIndex(lo, hi);
        const int count = matches.Contains(idx) ? static_cast<int>(matches.NumMatches(idx)) : 0;
        return count;
    };
    // Clears the list but leaves the entry itself in the table, so the pair remains known while
    // its matches take no room.
    auto emptyPair = [&](int a, int b) {
        const MatchIndex idx = GetMatchIndex(std::min(a, b), std::max(a, b));
        if (matches.Contains(idx))
            matches.GetMatchList(idx).clear();
    };

    // An image is connected when it shares more than 32 matches with at least one added camera;
    // exactly 32 is not enough. Connected images bring no new reach and are left out of the link
    // counts below.
    for (int c = 0; c < num_cameras; ++c) {
        const int a = added_order[c];
        for (int l = 0; l < num_images; ++l) {
            if (l == a)
                continue;
            if (rebuiltCount(a, l) > 32)
                connected[static_cast<std::size_t>(l)] = 1;
            emptyPair(a, l);
        }
    }

    std::vector<int> score(static_cast<std::size_t>(num_images), 0), links(static_cast<std::size_t>(num_images), 0),
        parent(static_cast<std::size_t>(num_images), -1);
    std::vector<char> marked(static_cast<std::size_t>(std::max(0, num_points)), 0);
    for (int i = 0; i < num_images; ++i) {
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (rec.ignored || (only_images_with_focal_estimate && !rec.has_focal_estimate) ||
            IsAdded(i, num_cameras, added_order))
            continue;
        // Reset for each image, so that a point matched through several added cameras raises the
        // score once only.
        std::fill(marked.begin(), marked.end(), 0);
        int best_pair = 0;
        for (int c = 0; c < num_cameras; ++c) {
            const int a = added_order[c];
            const int count = rebuiltCount(i, a);
            const MatchIndex idx = GetMatchIndex(std::min(i, a), std::max(i, a));
            if (matches.Contains(idx)) {
                for (const KeyIndexPair& m : matches.GetMatchList(idx)) {
                    // The first key of a match belongs to the lower image index. For a = 3 and i =
                    // 7 the added camera's key is therefore m.first.
                    const int key_in_added = a < i ? m.first : m.second;
                    // The key's extra field holds the index of the point it observes, and a
                    // negative value means there is none.
                    const int p = GetKey(a, key_in_added).extra;
                    if (p >= 0 && p < num_points && !marked[static_cast<std::size_t>(p)]) {
                        marked[static_cast<std::size_t>(p)] = 1;
                        ++score[static_cast<std::size_t>(i)];
                    }
                }
            }
            // The parent is the added camera with the most matches. The strict comparison keeps
            // the earlier camera on a tie, and an image without matches keeps -1.
            if (count > best_pair) {
                best_pair = count;
                parent[static_cast<std::size_t>(i)] = c;
            }
            emptyPair(i, a);
        }
        if (score[static_cast<std::size_t>(i)] > 0)
            printf("  existing_matches[%d] = %d\n", i, score[static_cast<std::size_t>(i)]);
        // Ignored images and those without a focal estimate are counted as links too; only image i
        // itself and connected images are skipped.
        for (int l = 0; l < num_images; ++l) {
            if (l == i || connected[static_cast<std::size_t>(l)])
                continue;
            if (rebuiltCount(i, l) > 32)
                ++links[static_cast<std::size_t>(i)];
            emptyPair(i, l);
        }
    }

    // The best score sets the relative cutoff used below. If it is zero, no open image sees a
    // point and there is nothing to choose.
    const int d = *std::max_element(score.begin(), score.end());
    parent_idx = -1;
    max_matches = 0;
    if (d == 0)
        return -1;
    int chosen = -1;
    for (int i = 0; i < num_images; ++i) {
        const int s = score[static_cast<std::size_t>(i)];
        if (s == 0)
            continue;
        printf("  score[%d] = %d / %d\n", i, s, links[static_cast<std::size_t>(i)]);
        // An image needs a fifth of the best score and at least 32 points. A best score of 400
        // asks for 80; a best of 100 would ask for 20, so the floor of 32 decides.
        if (s < 0.2 * d || s < 32)
            continue;
        // Links come first, score breaks ties, and a full tie keeps the lower index. With scores
        // 400, 90 and 70 and links 1, 3 and 5, the cutoff of 80 drops the third image and the
        // second wins.
        if (chosen == -1 || links[static_cast<std::size_t>(i)] > links[static_cast<std::size_t>(chosen)] ||
            (links[static_cast<std::size_t>(i)] == links[static_cast<std::size_t>(chosen)] &&
             s > score[static_cast<std::size_t>(chosen)]))
            chosen = i;
    }
    if (chosen == -1)
        return -1;
    parent_idx = parent[static_cast<std::size_t>(chosen)];
    max_matches = score[static_cast<std::size_t>(chosen)];
    if (parent_idx == -1)
        printf("Error: parent not found\n");
    printf("  accepting image %d (%d / %d)\n", chosen, max_matches, links[static_cast<std::size_t>(chosen)]);
    return chosen;
}

// Gathers the live points the image sees, finds a pose from them, refines it and keeps the
// observations that survive. Views are recorded for slot camera_idx only on success, so a failed
// attempt leaves the slot reusable. The camera is only returned: the caller must store it at
// camera_idx, because the new views already refer to that slot.
CameraParams BundlerApp::BundleInitializeImage(SfmImageRecord& image, int image_idx, int camera_idx,
                                               int /*num_cameras*/, int /*num_points*/, const int* added_order,
                                               v3_t* points, const CameraParams* parent, CameraParams* cameras,
                                               PointViewList& point_views, bool& success, bool refine_points)
{
    CameraParams cam;
    camera_params_init(&cam);
    success = true;
    const auto start = std::chrono::steady_clock::now();
    SetTracks(image_idx);

    // The keys stay loaded on failure: the pass over ignored images at the
    // end of the run tries the image again.
    if (image.NumKeys() <= 4) {
        success = false;
        return cam;
    }

    printf("[BundleInitializeImage] Connecting existing matches...%d\n", image.NumKeys());
    std::vector<v3_t> pts;
    std::vector<v2_t> proj, raw;
    std::vector<int> idx, keys;
    // Tracks and keys are parallel lists; the shorter length bounds the walk.
    const std::size_t nvis = std::min(image.visible_tracks.size(), image.visible_keys.size());
    for (std::size_t v = 0; v < nvis; ++v) {
        const int p = tracks[static_cast<std::size_t>(image.visible_tracks[v])].point;
        if (!PointAlive(p, point_views))
            continue;
        const int k = image.visible_keys[v];
        const Keypoint& key = image.keys[static_cast<std::size_t>(k)];
        pts.push_back(points[p]);
        // Two positions are kept for each key. The pose search takes the fisheye-corrected one,
        // while the refinement takes the raw one together with the image and the fisheye flag.
        raw.push_back(v2_new(key.x, key.y));
        if (use_fisheye_mapping) {
            double x = 0.0, y = 0.0;
            image.UndistortFisheye(key.x, key.y, x, y);
            proj.push_back(v2_new(x, y));
        } else {
            proj.push_back(v2_new(key.x, key.y));
        }
        idx.push_back(p);
        keys.push_back(k);
    }
    const int n = static_cast<int>(pts.size());
    if (n < min_camera_points) {
        printf("[BundleInitializeImage] Couldn't initialize\n");
        success = false;
        return cam;
    }

    printf("[BundleInitializeImage] Initializing camera...\n");
    printf("[BundleInitializeImage] %d correspondences\n", n);
    double K[9], R[9], t[3];
    std::vector<int> inliers, weak, outliers;
    // The second limit is 16 times the first, so a setting of 4 gives 64. Only the weak list is
    // used from here on, and the refinement is left to drop outliers from it.
    if (!FindAndVerifyCamera(n, pts.data(), proj.data(), idx.data(), K, R, t, projection_estimation_threshold,
                             16.0 * projection_estimation_threshold, inliers, weak, outliers)) {
        printf("[BundleInitializeImage] Couldn't initialize\n");
        success = false;
        return cam;
    }

    image.InitializeCameraParams(cam);
    for (int k = 0; k < 9; ++k)
        cam.rotation[k] = R[k];
    // Turns the translation of R X + t into the camera centre, -R^T t. With R the identity and t =
    // (1, 2, 3) the position becomes (-1, -2, -3).
    double c[3];
    matrix_product_at_b(3, 3, 3, 1, R, t, c);
    for (int k = 0; k < 3; ++k)
        cam.position[k] = -c[k];
    SetCameraConstraints(image_idx, cam);
    // The resection's focal is the mean of the two diagonal entries: 1000 and 1040 give 1020. This
    // must follow SetCameraConstraints, so that an adopted estimate has the last word on slot 6.
    ChooseFocal(*this, image, 0.5 * (K[0] + K[4]), parent, false, "BundleInitializeImage", cam);

    printf("[BundleInitializeImage] Adjusting...\n");
    // All four arrays are cut down by the same list and stay parallel. The points are copies, so
    // refining here does not move the reconstruction's own points.
    std::vector<v3_t> wpts = Subset(pts, weak);
    std::vector<v2_t> wproj = Subset(raw, weak);
    std::vector<int> widx = Subset(idx, weak), wkeys = Subset(keys, weak);
    std::vector<int> kept;
    if (refine_points)
        RefineCameraAndPoints(kept, image, static_cast<int>(wpts.size()), wpts.data(), wproj.data(), widx.data(),
                              cameras, added_order, point_views, cam, true);
    else
        RefineCameraParameters(kept, image, static_cast<int>(wpts.size()), wpts.data(), wproj.data(), widx.data(), cam,
                               !fixed_focal_length, true, use_fisheye_mapping, estimate_distortion,
                               min_proj_error_threshold, max_proj_error_threshold);

    // A camera needs at least 8 surviving observations and a focal length of at least a tenth of
    // the image width. At a width of 4000, a focal below 400 is rejected.
    if (kept.size() < 8 || 0.1 * image.GetWidth() > cam.focal) {
        printf("[BundleInitializeImage] Bad camera\n");
        success = false;
        return cam;
    }

    // Positions in kept refer to the reduced arrays, hence widx and wkeys rather than idx and
    // keys. The link is stored both ways, key to point and point to view, and the two have to
    // agree.
    for (int w : kept) {
        const int p = widx[static_cast<std::size_t>(w)];
        const int k = wkeys[static_cast<std::size_t>(w)];
        image.keys[static_cast<std::size_t>(k)].extra = p;
        point_views[static_cast<std::size_t>(p)].emplace_back(camera_idx, k);
    }
    printf("[BundleInitializeImage] Initializing took %0.3fs\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    image.camera_valid = true;
    return cam;
}

// Works on copies, so the caller's points, projections and indices do not change. The results are
// the camera and inliers, which holds positions in the caller's original arrays.
void BundlerApp::RefineCameraAndPoints(std::vector<int>& inliers, const SfmImageRecord& image, int n, v3_t* points,
                                       v2_t* projections, int* point_indices, const CameraParams* cameras,
                                       const int* added_order, const PointViewList& point_views, CameraParams& camera,
                                       bool remove_outliers) const
{
    std::vector<v3_t> pts(points, points + n);
    std::vector<v2_t> obs(projections, projections + n);
    std::vector<int> idx(point_indices, point_indices + n);
    inliers.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        inliers[static_cast<std::size_t>(i)] = i;

    for (;;) {
        const int count = static_cast<int>(pts.size());
        std::vector<int> ignored;
        // Outlier removal is off in this call, so the list it returns is not used.
        RefineCameraParameters(ignored, image, count, pts.data(), obs.data(), idx.data(), camera, !fixed_focal_length,
                               false, use_fisheye_mapping, estimate_distortion, min_proj_error_threshold,
                               max_proj_error_threshold);
        // Polishing moves the local points to suit the new camera as well as their older views.
        // Without added_order the camera slots cannot be mapped to images, and the step is
        // skipped.
        if (added_order) {
            const double error =
                PolishPoints(count, pts.data(), obs.data(), idx.data(), cameras, added_order, point_views, camera);
            printf("[RefineCameraAndPoints] Error (after point polishing): %0.3f\n", error);
        }
        if (!remove_outliers) {
            // The points have just moved, so the camera is fitted to them once more. In this mode
            // inliers still lists all n positions.
            RefineCameraParameters(ignored, image, count, pts.data(), obs.data(), idx.data(), camera,
                                   !fixed_focal_length, false, use_fisheye_mapping, estimate_distortion,
                                   min_proj_error_threshold, max_proj_error_threshold);
            break;
        }
        std::vector<int> kept;
        RefineCameraParameters(kept, image, count, pts.data(), obs.data(), idx.data(), camera, !fixed_focal_length,
                               true, use_fisheye_mapping, estimate_distortion, min_proj_error_threshold,
                               max_proj_error_threshold);
        // The loop ends once a pass drops nothing. Any other pass removes at least one
        // observation, so it cannot run forever.
        if (static_cast<int>(kept.size()) >= count)
            break;
        // kept holds positions in the current arrays, so inliers is reduced along with the data to
        // keep pointing at the original input. Starting from 0, 1, 2, 3, a pass keeping 0, 2, 3
        // and then one keeping 1, 2 leaves 2, 3.
        pts = Subset(pts, kept);
        obs = Subset(obs, kept);
        idx = Subset(idx, kept);
        inliers = Subset(inliers, kept);
        if (pts.empty())
            break;
    }
}

// The one-image route. It collects points through pairwise matches with every earlier camera,
// writes straight into cameras[camera_idx] and then adjusts the whole reconstruction. The caller
// must have put the image into added_order[camera_idx], since RunSFM is given that slot too.
double BundlerApp::BundleInitializeImageFullBundle(int image_idx, int parent_idx, int camera_idx, int num_points,
                                                   int* added_order, CameraParams* cameras, v3_t* points, v3_t* colours,
                                                   PointViewList& point_views)
{
    SfmImageRecord& image = images[static_cast<std::size_t>(image_idx)];
    SetTracks(image_idx);
    // Several earlier cameras can lead to the same point; used lets it in only once, through the
    // first of them. The assigned flags serve only to report a key that meets two different
    // points.
    std::vector<char> used(static_cast<std::size_t>(std::max(0, num_points)), 0);
    std::vector<char> assigned(static_cast<std::size_t>(image.NumKeys()), 0);
    printf("[BundleInitializeImageFullBundle] Connecting existing matches...\n");

    std::vector<v3_t> pts;
    std::vector<v2_t> proj;
    std::vector<int> idx, keys;
    for (int c = 0; c < camera_idx; ++c) {
        const int o = added_order[c];
        const int lo = std::min(image_idx, o), hi = std::max(image_idx, o);
        SetMatchesFromTracks(lo, hi);
        const MatchIndex mi = GetMatchIndex(lo, hi);
        const int nm = matches.Contains(mi) ? static_cast<int>(matches.NumMatches(mi)) : 0;
        printf("  Matches[%d,%d] = %d\n", image_idx, o, nm);
        if (nm == 0)
            continue;
        for (const KeyIndexPair& m : matches.GetMatchList(mi)) {
            // Here u is the key in the earlier camera, which knows its point, and k the key in the
            // new image.
            const int u = o < image_idx ? m.first : m.second;
            const int k = o < image_idx ? m.second : m.first;
            const int p = GetKey(o, u).extra;
            if (p >= 0 && p < num_points && !used[static_cast<std::size_t>(p)]) {
                used[static_cast<std::size_t>(p)] = 1;
                if (assigned[static_cast<std::size_t>(k)])
                    printf("Error!  Already saw key %d (pt: %d)!\n", k, p);
                printf("  Connecting existing point %d => %d [%d] (cam: %d)\n", k, u, p, o);
                assigned[static_cast<std::size_t>(k)] = 1;
                const Keypoint& key = image.keys[static_cast<std::size_t>(k)];
                double x = key.x, y = key.y;
                if (use_fisheye_mapping)
                    image.UndistortFisheye(key.x, key.y, x, y);
                pts.push_back(points[p]);
                proj.push_back(v2_new(x, y));
                idx.push_back(p);
                keys.push_back(k);
                if (static_cast<int>(pts.size()) > image.NumKeys())
                    printf("Error! Number of points exceeds the number of keys (%d > %d)!\n",
                           static_cast<int>(pts.size()), image.NumKeys());
            } else if (p < -2) {
                printf("Error!  Index = %d\n", p);
            }
        }
        matches.GetMatchList(mi).clear();
    }

    const int n = static_cast<int>(pts.size());
    double K[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, R[9], t[3];
    std::vector<int> inliers, weak, outliers;
    // No minimum count is checked beforehand; when no pose is found, the parent's pose is used
    // further down.
    const bool found =
        FindAndVerifyCamera(n, pts.data(), proj.data(), idx.data(), K, R, t, projection_estimation_threshold,
                            16.0 * projection_estimation_threshold, inliers, weak, outliers);
    printf("[BundleInitializeImageFullBundle] %d(%d) inliers out of %d\n", static_cast<int>(inliers.size()),
           static_cast<int>(weak.size()), n);

    CameraParams& cam = cameras[camera_idx];
    const CameraParams* parent = parent_idx >= 0 ? &cameras[parent_idx] : nullptr;
    image.InitializeCameraParams(cam);
    if (found) {
        for (int k = 0; k < 9; ++k)
            cam.rotation[k] = R[k];
        double c[3];
        matrix_product_at_b(3, 3, 3, 1, R, t, c);
        for (int k = 0; k < 3; ++k)
            cam.position[k] = -c[k];
        // All weak observations are recorded without a separate refinement. The outlier removal in
        // RunSFM sorts them out later, unless skip_adjust_per_image is set.
        for (int w : weak) {
            const int p = idx[static_cast<std::size_t>(w)];
            const int k = keys[static_cast<std::size_t>(w)];
            image.keys[static_cast<std::size_t>(k)].extra = p;
            point_views[static_cast<std::size_t>(p)].emplace_back(camera_idx, k);
        }
    } else if (parent) {
        // The camera starts at its parent's pose and no views are recorded for it.
        std::copy(parent->rotation, parent->rotation + 9, cam.rotation);
        std::copy(parent->position, parent->position + 3, cam.position);
    } else {
        printf("[BundleInitializeImageFullBundle] Error: parent_idx = -1\n");
    }
    SetCameraConstraints(image_idx, cam);

    // Without a resection there is no estimated focal: the parent's focal
    // (or the initial focal length) stands in for it.
    const double k = found ? 0.5 * (K[0] + K[4]) : (parent ? parent->focal : init_focal_length);
    ChooseFocal(*this, image, k, parent, true, "BundleInitializeImageFullBundle", cam);
    cam.radial[0] = 0.0;
    cam.radial[1] = 0.0;

    // The 0.0 returned here means that no adjustment was run, not that the error is zero.
    if (skip_adjust_per_image)
        return 0.0;
    return RunSFM(num_points, camera_idx + 1, 0, false, cameras, points, added_order, colours, point_views, 1e-12,
                  nullptr, nullptr, nullptr, nullptr, true);
}

// Alternates retries with adjustment: cameras are settled against held points, new points are
// added, and the images still failing get a second chance with them. num_cameras and num_points
// are updated in place for the caller, and the error of the final adjustment is returned.
double BundlerApp::AddIgnoredImages(int& num_cameras, CameraParams* cameras, int* added_order, int& num_points,
                                    v3_t* points, v3_t* colours, PointViewList& point_views)
{
    auto tryIgnored = [&](bool only_invalid) {
        const int num_images = GetNumImages();
        for (int j = 0; j < num_images; ++j) {
            SfmImageRecord& rec = images[static_cast<std::size_t>(j)];
            if (!rec.ignored || (only_invalid && rec.camera_valid))
                continue;
            // Success does not clear the ignored flag, so this check is what keeps an image from
            // getting a second camera.
            if (IsAdded(j, num_cameras, added_order))
                continue;
            printf("[BundleAdjust] Adding camera %d\n", j);
            // After a failure the entry stays just past num_cameras, where IsAdded does not look,
            // and the next try overwrites it.
            added_order[num_cameras] = j;
            bool ok = false;
            const CameraParams cam = BundleInitializeImage(rec, j, num_cameras, num_cameras, num_points, added_order,
                                                           points, nullptr, cameras, point_views, ok, false);
            if (ok) {
                cameras[num_cameras] = cam;
                ++num_cameras;
            }
        }
    };

    tryIgnored(false);
    // Points are held in place, so the newly added cameras settle without bending the existing
    // structure.
    RunSFM(num_points, num_cameras, 0, true, cameras, points, added_order, colours, point_views, 1e-20, nullptr,
           nullptr, nullptr, nullptr, true);
    // Two views are enough for a new point here. The added points can lift an image that failed
    // before above the required count.
    num_points = AddAllNewPoints(num_points, num_cameras, added_order, cameras, points, colours, point_views, 16.0, 2);
    tryIgnored(true);

    if (!output_all.empty())
        DumpOutputFile(output_dir, output_all + "add.out", GetNumImages(), num_cameras, num_points, added_order,
                       cameras, points, colours, point_views);

    RunSFM(num_points, num_cameras, 0, true, cameras, points, added_order, colours, point_views, 1e-20, nullptr,
           nullptr, nullptr, nullptr, true);
    num_points = AddAllNewPoints(num_points, num_cameras, added_order, cameras, points, colours, point_views, 16.0, 2);
    // Only this last pass lets cameras and points move together.
    return RunSFM(num_points, num_cameras, 0, false, cameras, points, added_order, colours, point_views, 1e-20, nullptr,
                  nullptr, nullptr, nullptr, true);
}
