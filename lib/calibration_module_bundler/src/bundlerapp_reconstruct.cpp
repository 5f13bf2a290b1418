// The engine's own one-image-per-step reconstruction loop, its resumption
// from a stored reconstruction and the re-optimisation of a stored one.

#include "bundlerapp.h"
#include "camera.h"
#include "orderstatistics.h"
#include "sfmgeometry.h"
#include "triangulate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace
{

// Camera of a stored image: rotation, centre -R^T t, focal; given intrinsics when the image has them.
void CameraFromStored(const SfmImageRecord& rec, bool estimate_distortion, bool fit_inverse, CameraParams& cam)
{
    // This call comes first so that the stored rotation, centre and focal written below replace
    // whatever it sets for them.
    rec.InitializeCameraParams(cam);
    std::copy(rec.stored_rotation, rec.stored_rotation + 9, cam.rotation);
    double c[3];
    // The record keeps the translation t of x = R X + t, while the working camera keeps its
    // centre, so t is multiplied by the transposed rotation and negated. With R the identity and t
    // = (1, 2, 3) the centre is (-1, -2, -3). StoreReconstruction does the reverse.
    matrix_product_at_b(3, 3, 3, 1, rec.stored_rotation, rec.stored_translation, c);
    for (int k = 0; k < 3; ++k)
        cam.position[k] = -c[k];
    cam.focal = rec.stored_focal;
    // Half the image diagonal in pixels: a 4000 x 3000 image gives 2500. Divided by a focal length
    // of 2500 it becomes a radius of 1.0, the upper end of the range over which the inverse
    // distortion is fitted.
    const double diag = 0.5 * std::sqrt(static_cast<double>(rec.GetWidth()) * rec.GetWidth() +
                                        static_cast<double>(rec.GetHeight()) * rec.GetHeight());
    if (estimate_distortion) {
        cam.radial[0] = rec.stored_radial[0];
        cam.radial[1] = rec.stored_radial[1];
        if (fit_inverse && cam.focal != 0.0) {
            // Coefficients are listed by power of the radius, so this is r + k1 r^3 + k2 r^5. The
            // even powers stay zero and the factor of r is fixed at 1.
            const double a[6] = {0.0, 1.0, 0.0, cam.radial[0], 0.0, cam.radial[1]};
            FitInverseDistortion(6, 6, 0.0, diag / cam.focal, a, cam.inverse_radial);
        }
    }
    // Given intrinsics take precedence: this fit writes to the same inverse_radial as the one
    // above and so replaces it. It runs even when distortion is not being estimated, and is
    // skipped for a zero focal entry because that entry is the divisor.
    if (rec.intrinsics_given && fit_inverse && rec.given_K[0] != 0.0) {
        // Same layout by power, extended to r^7. The radial terms come from entries 0, 1 and 4 of
        // the given distortion; entries 2 and 3 do not enter this polynomial.
        const double a[8] = {
            0.0, 1.0, 0.0, rec.given_distortion[0], 0.0, rec.given_distortion[1], 0.0, rec.given_distortion[4]};
        FitInverseDistortion(8, 6, 0.0, diag / rec.given_K[0], a, cam.inverse_radial);
    }
    // All nine parameter constraints are switched off here, so callers must set theirs after this
    // function returns, or they would be wiped.
    for (int k = 0; k < 9; ++k) {
        cam.constraint_on[k] = 0;
        cam.constraint_value[k] = 0.0;
        cam.constraint_weight[k] = 0.0;
    }
}

// Whether a stored point's view names an image in range that is in the
// reconstruction (inv maps images to cameras) and a key of that image; says
// what is wrong when not.
bool ViewInReconstruction(const BundlerApp& app, const TrackView& v, int num_images, const std::vector<int>& inv)
{
    // The order of the checks matters: the image index has to be in range before it can index inv
    // or be used to ask for a key count.
    if (v.image < 0 || v.image >= num_images) {
        printf("Error: p.first[%d] out of range\n", v.image);
        return false;
    }
    // A negative entry in inv marks an image that has no camera in the working arrays. Callers
    // drop such a view but keep the point and its other views.
    if (inv[static_cast<std::size_t>(v.image)] < 0) {
        printf("Error: added_order_inv[%d] doesn't exist!\n", v.image);
        return false;
    }
    if (v.key < 0 || v.key >= app.GetNumKeys(v.image)) {
        printf("Error: p.second[%d,%d] out of range\n", v.key, app.GetNumKeys(v.image));
        return false;
    }
    return true;
}

} // namespace

// Checks the back links from keys to points: each view of point i must name a key whose extra is
// i. Mismatches are printed and counted, and nothing is repaired. When two points claim one key,
// the key holds a single index, so at least one of them is reported.
int BundlerApp::CheckPointKeyConsistency(PointViewList point_views, const int* added_order) const
{
    int errors = 0;
    for (std::size_t i = 0; i < point_views.size(); ++i) {
        for (const TrackView& v : point_views[i]) {
            // Views in point_views name cameras by their position in the reconstruction, so
            // added_order is needed to get back to the image that owns the key.
            const int image = added_order[v.image];
            const int extra = GetKey(image, v.key).extra;
            if (extra != static_cast<int>(i)) {
                printf("[CheckPointKeyConsistency] Error: (%d,%d).m_extra should be %d (m_extra is %d)\n", image, v.key,
                       static_cast<int>(i), extra);
                ++errors;
            }
        }
    }
    printf("[CheckPointKeyConsistency] There were %d errors\n", errors);
    return errors;
}

// Builds the working arrays from the stored cameras and points. Cameras are packed in image order,
// and the views are rewritten from image numbers to camera numbers. With no valid stored camera
// num_cameras stays 0, which BeginLoop takes as the sign to start from an initial pair.
void BundlerApp::InitializeBundleAdjust(int& num_cameras, std::vector<int>& added_order,
                                        std::vector<int>& added_order_inv, std::vector<CameraParams>& cameras,
                                        std::vector<v3_t>& pts, std::vector<v3_t>& colours, PointViewList& point_views,
                                        bool apply_image_constraints)
{
    const int num_images = GetNumImages();
    // -1 means that a key belongs to no point. Links from an earlier run have to go before the
    // point loop below sets the new ones.
    for (SfmImageRecord& rec : images)
        for (Keypoint& k : rec.keys)
            k.extra = -1;

    // Both maps and the camera array get one slot per image, so the loops can append cameras
    // without resizing. If images 1 and 3 of five are valid, added_order is 1, 3, -1, -1, -1 and
    // added_order_inv is -1, 0, -1, 1, -1.
    added_order.assign(static_cast<std::size_t>(num_images), -1);
    added_order_inv.assign(static_cast<std::size_t>(num_images), -1);
    cameras.resize(static_cast<std::size_t>(num_images));
    num_cameras = 0;
    for (int i = 0; i < num_images; ++i) {
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (!rec.camera_valid)
            continue;
        printf("[InitializeBundleAdjust] Loading keys for image %d\n", i);
        SetTracks(i);
        added_order[static_cast<std::size_t>(num_cameras)] = i;
        added_order_inv[static_cast<std::size_t>(i)] = num_cameras;
        CameraParams& cam = cameras[static_cast<std::size_t>(num_cameras)];
        CameraFromStored(rec, estimate_distortion, true, cam);
        if (apply_image_constraints)
            SetCameraConstraints(i, cam);
        // The stored focal is tied to the estimate when the two differ by less than 10 percent:
        // with an estimate of 1000, a stored 1080 is constrained and 1150 is not. This follows
        // SetCameraConstraints, so it has the last word on slot 6, the focal length.
        if (constrain_focal && rec.has_focal_estimate &&
            std::fabs(cam.focal - rec.focal_estimate) / rec.focal_estimate < 0.1) {
            printf("[ReRunSFM] Constraining focal length for camera %d\n", i);
            cam.constraint_on[6] = 1;
            cam.constraint_value[6] = rec.focal_estimate;
            cam.constraint_weight[6] = constrain_focal_weight;
        }
        ++num_cameras;
    }

    // Leaves room for the stored points plus one new point per track. The loops hand these arrays
    // on as raw pointers with a count, so the callee cannot enlarge them. With 100 stored points
    // and 900 tracks there are 1000 slots.
    const std::size_t capacity = points.size() + tracks.size();
    pts.assign(capacity, v3_new(0.0, 0.0, 0.0));
    colours.assign(capacity, v3_new(0.0, 0.0, 0.0));
    point_views.assign(capacity, {});
    for (std::size_t j = 0; j < points.size(); ++j) {
        const SfmPoint& sp = points[j];
        pts[j] = v3_new(sp.pos[0], sp.pos[1], sp.pos[2]);
        colours[j] = v3_new(sp.colour[0], sp.colour[1], sp.colour[2]);
        std::vector<TrackView> views;
        for (const TrackView& v : sp.views) {
            if (!ViewInReconstruction(*this, v, num_images, added_order_inv))
                continue;
            Keypoint& key = GetKey(v.image, v.key);
            // Links the key, and through it the track, to this point. If several stored points
            // name the same key, the last one processed stays linked.
            key.extra = static_cast<int>(j);
            if (key.track >= 0)
                tracks[static_cast<std::size_t>(key.track)].point = static_cast<int>(j);
            views.emplace_back(added_order_inv[static_cast<std::size_t>(v.image)], v.key);
        }
        // Views are ordered by camera number, not image number, so the sort runs on the translated
        // views. Being stable, it keeps the stored order of views that share a camera.
        std::stable_sort(views.begin(), views.end(),
                         [](const TrackView& a, const TrackView& b) { return a.image < b.image; });
        // A point whose views were all rejected still keeps its slot with an empty list. Removing
        // it would shift later indices away from the values just written to extra and to the
        // tracks.
        point_views[j] = std::move(views);
    }
}

namespace
{

// The working reconstruction becomes the engine's stored reconstruction.
void StoreReconstruction(BundlerApp& app, int num_cameras, const int* added_order, const CameraParams* cameras,
                         int num_points, const v3_t* pts, const v3_t* colours, const PointViewList& point_views,
                         bool print_focals)
{
    // All flags are cleared first, so an image that is no longer among the working cameras does
    // not survive as a valid one and get picked up when a later run resumes.
    for (SfmImageRecord& rec : app.images)
        rec.camera_valid = false;
    for (int c = 0; c < num_cameras; ++c) {
        SfmImageRecord& rec = app.images[static_cast<std::size_t>(added_order[c])];
        const CameraParams& cam = cameras[c];
        rec.camera_valid = true;
        std::copy(cam.rotation, cam.rotation + 9, rec.stored_rotation);
        double rc[3];
        // Turns the centre back into a translation, t = -R c, the inverse of the step in
        // CameraFromStored.
        matrix_product_3x3_vec(cam.rotation, cam.position, rc);
        for (int k = 0; k < 3; ++k)
            rec.stored_translation[k] = -rc[k];
        rec.stored_focal = cam.focal;
        if (print_focals)
            printf("  [%d]: %0.3f\n", added_order[c], cam.focal);
        // Comes last, once this record's rotation, translation and focal have all been replaced.
        rec.UpdateStoredProjection();
    }
    // The stored list is rebuilt without the points that have no views, so indices can shift: if
    // working point 1 of 0, 1, 2 is empty, working point 2 is stored as point 1.
    app.points.clear();
    for (int p = 0; p < num_points; ++p) {
        const std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
        if (views.empty())
            continue;
        SfmPoint sp;
        for (int k = 0; k < 3; ++k) {
            sp.pos[k] = pts[p].p[k];
            sp.colour[k] = static_cast<float>(colours[p].p[k]);
        }
        // Camera numbers are turned back into image numbers, because stored views must stay
        // meaningful when the cameras are packed differently next time.
        for (const TrackView& v : views)
            sp.views.emplace_back(added_order[v.image], v.key);
        sp.num_views = static_cast<int>(sp.views.size());
        app.points.push_back(std::move(sp));
    }
}

} // namespace

// Working arrays of one run of the engine's own loops.
struct BundlerApp::LoopState {
    // The clock starts when the state is constructed, before BeginLoop, so the time printed by
    // FinishLoop includes the pairwise geometry and the tracks.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int num_cameras = 0;
    int num_points = 0;
    std::vector<int> added_order;
    std::vector<int> added_order_inv;
    std::vector<CameraParams> cameras;
    std::vector<v3_t> pts;
    std::vector<v3_t> colours;
    PointViewList point_views;
};

// Brings the state to the point where images can be added: it verifies the matches, loads the
// stored reconstruction and, if that has no camera, builds one from two images. On false the
// caller must stop without calling FinishLoop, which would overwrite the stored reconstruction.
bool BundlerApp::BeginLoop(LoopState& s, bool batches)
{
    if (!ComputeGeometricConstraints()) {
        printf("[BundleAdjust] Error: the matches could not be read; nothing was reconstructed\n");
        return false;
    }
    // Has to precede InitializeBundleAdjust, which links tracks to the stored points; resetting
    // afterwards would undo those links.
    for (SfmTrack& t : tracks)
        t.point = -1;
    InitializeBundleAdjust(s.num_cameras, s.added_order, s.added_order_inv, s.cameras, s.pts, s.colours, s.point_views,
                           use_camera_constraints);
    if (batches)
        printf("[SifterApp::BundleAdjustFast] Set up %d cameras\n", s.num_cameras);
    // At least one stored camera means resuming. The count covers the points whose views were all
    // rejected too, since they still occupy slots.
    if (s.num_cameras > 0) {
        s.num_points = static_cast<int>(points.size());
        return true;
    }
    return StartLoopFromPair(s, batches);
}

// Starts a reconstruction from two images: it picks the pair, triangulates its points, adjusts
// both cameras and, on request, triangulates and adjusts once more. num_cameras is set only at the
// end, so the calls in between pass 2 explicitly.
bool BundlerApp::StartLoopFromPair(LoopState& s, bool batches)
{
    const int num_images = GetNumImages();
    int i_best = -1, j_best = -1;
    PickInitialPair(i_best, j_best, true);
    // Covers a failed search as well as indices outside the image list and a pair made of one
    // image twice.
    if (i_best < 0 || j_best < 0 || i_best >= num_images || j_best >= num_images || i_best == j_best) {
        printf("[BundleAdjust] Error: no initial pair\n");
        return false;
    }
    // The lower image number becomes camera 0 whatever order the pair was found in: a pair (7, 3)
    // gives camera 0 = image 3 and camera 1 = image 7.
    s.added_order[0] = std::min(i_best, j_best);
    s.added_order[1] = std::max(i_best, j_best);
    printf(batches ? "[SifterApp::BundleAdjust] Adjusting cameras %d and %d (score = %0.3f)\n"
                   : "[BundleAdjust] Adjusting cameras %d and %d (score = %0.3f)\n",
           i_best, j_best, 0.0);

    double f1 = 0.0, f2 = 0.0;
    // f1 and f2 keep the focal lengths of the two-view estimate, because the adjustment below
    // changes those in the cameras and RetriangulateInitialPair goes back to the originals.
    s.num_points = StartFromInitialPair(s.added_order[0], s.added_order[1], f1, f2, s.cameras.data(), s.pts.data(),
                                        s.colours.data(), s.point_views);
    DumpOutputFile(output_dir, "bundle.init.out", num_images, 2, s.num_points, s.added_order.data(), s.cameras.data(),
                   s.pts.data(), s.colours.data(), s.point_views);

    if (batches) {
        RunSFM(s.num_points, 2, 0, false, s.cameras.data(), s.pts.data(), s.added_order.data(), s.colours.data(),
               s.point_views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
    } else {
        // The one-image loop asks for the reduced camera matrix and discards it.
        const int cnp = NumCameraParameters();
        // A square matrix with one row per parameter of both cameras: with 7 parameters each it
        // would be 14 x 14, or 196 values.
        std::vector<double> S(static_cast<std::size_t>(2 * cnp) * static_cast<std::size_t>(2 * cnp));
        RunSFM(s.num_points, 2, 0, false, s.cameras.data(), s.pts.data(), s.added_order.data(), s.colours.data(),
               s.point_views, 0.0, S.data(), nullptr, nullptr, nullptr, !retriangulate_initial_pair);
    }
    printf("  focal lengths: %0.3f, %0.3f\n", s.cameras[0].focal, s.cameras[1].focal);

    // The new triangulation resets the focal lengths and moves the points, so a second adjustment
    // has to bring cameras and points back into agreement.
    if (retriangulate_initial_pair) {
        RetriangulateInitialPair(s, f1, f2);
        RunSFM(s.num_points, 2, 0, false, s.cameras.data(), s.pts.data(), s.added_order.data(), s.colours.data(),
               s.point_views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
        printf("  focal lengths: %0.3f, %0.3f\n", s.cameras[0].focal, s.cameras[1].focal);
    }

    DumpPointsToPly(output_dir, "points001.ply", s.num_points, 2, s.pts.data(), s.colours.data(), s.cameras.data());
    if (!output_all.empty()) {
        char name[512];
        snprintf(name, sizeof(name), "%s%03d.out", output_all.c_str(), 1);
        DumpOutputFile(output_dir, name, num_images, 2, s.num_points, s.added_order.data(), s.cameras.data(),
                       s.pts.data(), s.colours.data(), s.point_views);
    }
    s.num_cameras = 2;
    return true;
}

void BundlerApp::RetriangulateInitialPair(LoopState& s, double f1, double f2)
{
    // Each camera keeps its own adjusted pose. Handing camera 0's pose to
    // camera 1 and back would triangulate every key against the other
    // view's pose: a scene the adjustment cannot pull back (centres off by a
    // third of the ring and more). The focal lengths and the distortion
    // start again from the two-view estimate.
    const double focal[2] = {f1, f2};
    for (int c = 0; c < 2; ++c) {
        s.cameras[static_cast<std::size_t>(c)].focal = focal[c];
        s.cameras[static_cast<std::size_t>(c)].radial[0] = s.cameras[static_cast<std::size_t>(c)].radial[1] = 0.0;
    }
    for (int p = 0; p < s.num_points; ++p) {
        const std::vector<TrackView>& views = s.point_views[static_cast<std::size_t>(p)];
        // One ray does not fix a depth, so such a point keeps its present position.
        if (views.size() < 2)
            continue;
        v2_t q[2];
        double R[2][9], t[2][3];
        for (int v = 0; v < 2; ++v) {
            const TrackView& view = views[static_cast<std::size_t>(v)];
            const CameraParams& cam = s.cameras[static_cast<std::size_t>(view.image)];
            const int image = s.added_order[static_cast<std::size_t>(view.image)];
            const Keypoint& key = GetKey(image, view.key);
            double x = key.x, y = key.y;
            // Fisheye keys are mapped to undistorted positions first, since the division by the
            // focal length below assumes a plain perspective image.
            if (use_fisheye_mapping)
                images[static_cast<std::size_t>(image)].UndistortFisheye(key.x, key.y, x, y);
            const double f = focal[view.image];
            // Pixels become coordinates in units of the focal length, with both signs flipped: x =
            // 500 at f = 1000 gives -0.5. view.image is a camera number here, 0 or 1, and so
            // indexes focal directly.
            q[v] = v2_new(-x / f, -y / f);
            std::copy(cam.rotation, cam.rotation + 9, R[v]);
            double rc[3];
            matrix_product_3x3_vec(cam.rotation, cam.position, rc);
            for (int k = 0; k < 3; ++k)
                t[v][k] = -rc[k];
        }
        v3_t X = s.pts[static_cast<std::size_t>(p)];
        triangulate_two_cameras(&X, q[0], q[1], R[0], t[0], R[1], t[1], nullptr);
        s.pts[static_cast<std::size_t>(p)] = X;
    }
}

// Adjusts all current cameras and points together, then removes bad ones. The removal comes second
// so that it works on the adjusted values, and the focal lengths are printed for what is in the
// state afterwards.
void BundlerApp::AdjustLoop(LoopState& s, bool header)
{
    RunSFM(s.num_points, s.num_cameras, 0, false, s.cameras.data(), s.pts.data(), s.added_order.data(),
           s.colours.data(), s.point_views, 1e-12, nullptr, nullptr, nullptr, nullptr, true);
    RemoveBadPointsAndCameras(s.num_points, s.num_cameras, s.added_order.data(), s.cameras.data(), s.pts.data(),
                              s.colours.data(), s.point_views);
    if (header)
        printf("  focal lengths:\n");
    for (int j = 0; j < s.num_cameras; ++j) {
        const int image = s.added_order[static_cast<std::size_t>(j)];
        const SfmImageRecord& rec = images[static_cast<std::size_t>(image)];
        const CameraParams& cam = s.cameras[static_cast<std::size_t>(j)];
        if (rec.has_focal_estimate)
            printf("   [%03d] %0.3f (%0.3f) %d; %0.3e, %0.3e\n", j, cam.focal, rec.focal_estimate, image, cam.radial[0],
                   cam.radial[1]);
        else
            printf("   [%03d] %0.3f %d; %0.3e %0.3e\n", j, cam.focal, image, cam.radial[0], cam.radial[1]);
    }
}

// Closes a run. Ignored images are added before the output file is written and the result is
// stored, so both include them. Storing also makes these cameras the starting point of a later
// run.
void BundlerApp::FinishLoop(LoopState& s, bool write_output)
{
    printf("[BundleAdjust] Bundle adjustment took %0.3fs\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count());
    if (add_ignored_images)
        AddIgnoredImages(s.num_cameras, s.cameras.data(), s.added_order.data(), s.num_points, s.pts.data(),
                         s.colours.data(), s.point_views);
    if (write_output && !output.empty())
        DumpOutputFile(output_dir, output, GetNumImages(), s.num_cameras, s.num_points, s.added_order.data(),
                       s.cameras.data(), s.pts.data(), s.colours.data(), s.point_views);
    StoreReconstruction(*this, s.num_cameras, s.added_order.data(), s.cameras.data(), s.num_points, s.pts.data(),
                        s.colours.data(), s.point_views, false);
    // Follows the store because that is what refills the point list.
    SetMatchesFromPoints(0);
}

// Adds one image per pass and adjusts everything after each. It ends when all images are in or
// when the best remaining candidate has too few matches.
void BundlerApp::BundleAdjust()
{
    LoopState s;
    if (!BeginLoop(s, false))
        return;
    const int num_images = GetNumImages();
    char OutputName[512];
    while (s.num_cameras < num_images) {
        int parent = -1, max_matches = 0, next = -1;
        // Both searches deliver the candidate and its match count. Only the scoring one also
        // receives parent, a camera number, so with the other it stays -1.
        if (score_by_connected_matches)
            next = ScoreCandidateImages(s.num_cameras, s.num_points, s.added_order.data(), parent, max_matches);
        else
            next = FindImageWithMostMatches(s.num_cameras, s.added_order.data(), s.point_views, max_matches);
        printf("[BundleAdjust] max_matches = %d\n", max_matches);
        // A candidate needs at least 16 matches: 15 ends the loop, 16 continues.
        if (next < 0 || max_matches < 16)
            break;

        // The image is entered in the next free slot before the camera count goes up. Until the
        // increment below, num_cameras is therefore the index of the new camera, and the point
        // step has to be given num_cameras + 1 to include it.
        s.added_order[static_cast<std::size_t>(s.num_cameras)] = next;
        printf("[BundleAdjust[%d]] Adjusting camera %d (parent = %d, matches = %d)\n", s.num_cameras, next,
               parent == -1 ? -1 : s.added_order[static_cast<std::size_t>(parent)], max_matches);
        BundleInitializeImageFullBundle(next, parent, s.num_cameras, s.num_points, s.added_order.data(),
                                        s.cameras.data(), s.pts.data(), s.colours.data(), s.point_views);

        printf("[BundleAdjust] Adding new matches\n");
        if (!skip_new_points)
            s.num_points = AddAllNewPoints(s.num_points, s.num_cameras + 1, s.added_order.data(), s.cameras.data(),
                                           s.pts.data(), s.colours.data(), s.point_views, 16.0, 2);
        printf("[BundleAdjust] Number of points = %d\n", s.num_points);

        ++s.num_cameras;
        AdjustLoop(s, true);
        // Files are numbered one below the camera count. The initial pair wrote points001.ply, so
        // the pass that brings the count to three writes points002.ply.
        const int step = s.num_cameras - 1;
        snprintf(OutputName, sizeof(OutputName), "points%03d.ply", step);
        DumpPointsToPly(output_dir, OutputName, s.num_points, s.num_cameras, s.pts.data(), s.colours.data(),
                        s.cameras.data());
        if (!output_all.empty()) {
            snprintf(OutputName, sizeof(OutputName), "%s%03d.out", output_all.c_str(), step);
            DumpOutputFile(output_dir, OutputName, num_images, s.num_cameras, s.num_points, s.added_order.data(),
                           s.cameras.data(), s.pts.data(), s.colours.data(), s.point_views);
        }
    }
    FinishLoop(s, true);
}

// Works like BundleAdjust but lets AddImageBatch bring in several images per pass, and can leave
// out the adjustment between batches.
void BundlerApp::BundleAdjustFast()
{
    printf("[SifterApp::BundleAdjustFast] Computing structure from motion...\n");
    printf("[SifterApp::BundleAdjustFast] Initial focal length: %0.3f\n", init_focal_length);
    printf("[SifterApp::BundleAdjustFast] Computing pairwise geometry and tracks...\n");
    printf("[SifterApp::BundleAdjustFast] Initial adjustment...\n");
    LoopState s;
    if (!BeginLoop(s, true))
        return;
    const int num_images = GetNumImages();
    for (int batch = 0; s.num_cameras < num_images; ++batch) {
        const int added = AddImageBatch(batch, s.num_cameras, s.num_points, s.added_order.data(), s.cameras.data(),
                                        s.pts.data(), s.point_views);
        // Only a negative result ends the loop here; a count of zero goes on to the next batch
        // number.
        if (added < 0)
            break;
        // The batch is counted in before points are added, so the plain camera count already
        // covers the new cameras, unlike in the one-image loop.
        s.num_cameras += added;
        printf("[SifterApp::BundleAdjust] Adding new matches\n");
        if (!skip_new_points)
            s.num_points = AddAllNewPoints(s.num_points, s.num_cameras, s.added_order.data(), s.cameras.data(),
                                           s.pts.data(), s.colours.data(), s.point_views, 16.0, 2);
        printf("[SifterApp::BundleAdjust] Number of points = %d\n", s.num_points);
        fflush(stderr);
        // Skipping this also skips the removal of bad points and cameras, which is part of
        // AdjustLoop.
        if (!skip_adjust_per_image)
            AdjustLoop(s, false);
    }
    // The result is stored, but with false no output file is written even when an output name is
    // set.
    FinishLoop(s, false);
}

// Adjusts the stored reconstruction once more without matching, adding images or adding points.
// The four matrix pointers are passed straight on to RunSFM for the caller, and the adjusted
// cameras and points replace the stored ones.
void BundlerApp::ReRunSFM(double* reduced_camera_matrix, double* camera_information, double* point_information,
                          double* coupling_matrix)
{
    printf("[SifterApp::ReRunSFM] Initializing keypoints...\n");
    for (SfmImageRecord& rec : images)
        for (Keypoint& k : rec.keys)
            k.extra = -1;

    printf("[SifterApp::ReRunSFM] Setting up cameras\n");
    const int num_images = GetNumImages();
    std::vector<int> added_order(static_cast<std::size_t>(num_images), -1),
        inv(static_cast<std::size_t>(num_images), -1);
    // At least one element is allocated, here and for the points below, because data() of an empty
    // vector may be null.
    std::vector<CameraParams> cameras(static_cast<std::size_t>(std::max(1, num_images)));
    int num_cameras = 0;
    for (int i = 0; i < num_images; ++i) {
        printf(".");
        fflush(stdout);
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (!rec.camera_valid)
            continue;
        CameraParams& cam = cameras[static_cast<std::size_t>(num_cameras)];
        // With both flags false no inverse distortion is fitted and the stored radial terms are
        // not copied, so the next two lines copy them whatever estimate_distortion says.
        CameraFromStored(rec, false, false, cam);
        cam.radial[0] = rec.stored_radial[0];
        cam.radial[1] = rec.stored_radial[1];
        SetCameraConstraints(i, cam);
        // The tolerance is 40 percent, wider than the 10 percent used when a loop resumes: with an
        // estimate of 1000, a stored 1300 is constrained here but not there.
        if (constrain_focal && rec.has_focal_estimate &&
            std::fabs(cam.focal - rec.focal_estimate) / rec.focal_estimate < 0.4) {
            printf("[ReRunSFM] Constraining focal length for camera %d\n", i);
            cam.constraint_on[6] = 1;
            cam.constraint_value[6] = rec.focal_estimate;
            cam.constraint_weight[6] = constrain_focal_weight;
        }
        added_order[static_cast<std::size_t>(num_cameras)] = i;
        inv[static_cast<std::size_t>(i)] = num_cameras;
        ++num_cameras;
    }
    printf("\n");

    printf("[ReRunSFM] Setting up views...\n");
    const int num_points = static_cast<int>(points.size());
    std::vector<v3_t> pts(static_cast<std::size_t>(std::max(1, num_points)));
    std::vector<v3_t> colours(static_cast<std::size_t>(std::max(1, num_points)));
    // Sized to the stored points exactly, with no spare slots, since this run creates no new
    // points.
    PointViewList point_views(static_cast<std::size_t>(num_points));
    for (int j = 0; j < num_points; ++j) {
        const SfmPoint& sp = points[static_cast<std::size_t>(j)];
        pts[static_cast<std::size_t>(j)] = v3_new(sp.pos[0], sp.pos[1], sp.pos[2]);
        colours[static_cast<std::size_t>(j)] = v3_new(sp.colour[0], sp.colour[1], sp.colour[2]);
        std::vector<TrackView> views;
        for (const TrackView& v : sp.views) {
            if (!ViewInReconstruction(*this, v, num_images, inv))
                continue;
            Keypoint& key = GetKey(v.image, v.key);
            // A key claimed twice is reported, yet the view is still added to both points. The
            // later point takes over the key, so the consistency check below counts the earlier
            // one as an error.
            if (key.extra != -1)
                printf("Error! Already assigned this key [%d,%d] <- %d != %d!\n", v.image, v.key, key.extra, j);
            key.extra = j;
            views.emplace_back(inv[static_cast<std::size_t>(v.image)], v.key);
        }
        std::stable_sort(views.begin(), views.end(),
                         [](const TrackView& a, const TrackView& b) { return a.image < b.image; });
        point_views[static_cast<std::size_t>(j)] = std::move(views);
    }

    // The result is only printed; the adjustment goes ahead whatever the number of errors.
    CheckPointKeyConsistency(point_views, added_order.data());
    // Records the state before the adjustment. The dump at the end uses the same name for the
    // adjusted state.
    if (!output.empty())
        DumpOutputFile(output_dir, output, num_images, num_cameras, num_points, added_order.data(), cameras.data(),
                       pts.data(), colours.data(), point_views);

    RunSFM(num_points, num_cameras, 0, false, cameras.data(), pts.data(), added_order.data(), colours.data(),
           point_views, 0.0, reduced_camera_matrix, camera_information, point_information, coupling_matrix, true);

    printf("Focal lengths:\n");
    // The focal lengths under the heading above are printed from inside this call, which is why
    // its last argument is true.
    StoreReconstruction(*this, num_cameras, added_order.data(), cameras.data(), num_points, pts.data(), colours.data(),
                        point_views, true);
    DumpPointsToPly(output_dir, "points_readjusted.ply", num_points, num_cameras, pts.data(), colours.data(),
                    cameras.data());
    if (!output.empty())
        DumpOutputFile(output_dir, output, num_images, num_cameras, num_points, added_order.data(), cameras.data(),
                       pts.data(), colours.data(), point_views);
}
