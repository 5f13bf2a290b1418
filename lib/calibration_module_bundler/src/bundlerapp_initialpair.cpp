// The engine's start: choice of the initial pair, relative pose of the pair
// and the first points.

#include "5point.h"
#include "bundlerapp.h"
#include "camera.h"
#include "sfmgeometry.h"
#include "triangulate.h"

#include <cmath>
#include <limits>
#include <cstdio>

namespace
{

// Score of a pair from its homography inlier ratio: the worse a homography
// explains the matches, the better the pair.
double PairScore(const BundlerApp& app, int i, int j)
{
    if (app.ignore_homography_score)
        return 0.0;
    const auto it = app.pair_geometry.find(GetMatchIndex(i, j));
    // A ratio of 0.4 scores 2.5 and passes the main threshold of 2.0, while 0.6 scores about 1.67
    // and does not. A missing or zero ratio scores 0.1, which avoids the division by zero and
    // leaves the pair usable only as a backup.
    const double r = it == app.pair_geometry.end() ? 0.0 : it->second.homography_ratio;
    return r == 0.0 ? 0.1 : 1.0 / r;
}

// (x, y) through K^-1 as the triangulation takes it (cameras look along -z).
// False when the camera has no usable intrinsics.
bool NormalisedRay(double x, double y, const CameraParams& cam, v2_t& out)
{
    double Kinv[9];
    if (!GetInverseIntrinsics(cam, Kinv))
        return false;
    const double p[3] = {x, y, -1.0};
    double r[3];
    matrix_product_3x3_vec(Kinv, p, r);
    // With K = diag(500, 500, 1), the position (100, 50) gives r = (0.2, 0.1, -1) and the result
    // (-0.2, -0.1), the same sign convention as in TriangulateTrack. On failure out is left
    // untouched.
    out = v2_new(r[0] / r[2], r[1] / r[2]);
    return true;
}

void TranslationFromCamera(const CameraParams& cam, bool explicit_centre, double* t)
{
    if (!explicit_centre) {
        for (int k = 0; k < 3; ++k)
            t[k] = cam.position[k];
        return;
    }
    // Turns a camera centre C into the translation -R * C, so that R * X + t holds in both storage
    // modes.
    matrix_product_3x3_vec(cam.rotation, cam.position, t);
    for (int k = 0; k < 3; ++k)
        t[k] = -t[k];
}

} // namespace

// Visits each unordered pair once and gathers two kinds of answer: the pair with the most shared
// tracks among those above the score threshold, and a list of backups chosen by score alone once
// they share enough tracks. PickInitialPair turns to the backups only when there is no main pair.
BundlerApp::InitialPairCandidates BundlerApp::ScoreInitialPairs(bool require_focal_estimates)
{
    InitialPairCandidates found;
    const int n = GetNumImages();
    const double threshold = ignore_homography_score ? 0.2 : 2.0;
    int max_matches = 0;
    double best_backup_score = 0.0;
    auto takesPart = [&](int i) {
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        return !rec.ignored && !(require_focal_estimates && !rec.has_focal_estimate);
    };
    for (int i = 0; i < n; ++i) {
        if (!takesPart(i))
            continue;
        for (int j = i + 1; j < n; ++j) {
            if (!takesPart(j))
                continue;
            const int shared = CountSharedTracks(i, j);
            // Pairs with 32 or fewer shared tracks are out altogether, even as backups.
            if (shared <= 32)
                continue;
            const double score = PairScore(*this, i, j);
            // The strict comparison keeps the earlier pair when two share the same number of
            // tracks.
            if (shared > max_matches && score > threshold) {
                max_matches = shared;
                found.main_i = i;
                found.main_j = j;
            }
            // A backup is appended only when it beats the best score so far, so the list rises in
            // score and its last entry is the best. PickInitialPair depends on that order when it
            // takes back().
            if (shared > 80 && score > best_backup_score) {
                best_backup_score = score;
                found.backups.emplace_back(i, j);
            }
        }
    }
    // Drops the point link of every track, so this method belongs before any point is made. Called
    // later, it would erase links that AddAllNewPoints uses to skip placed tracks.
    for (SfmTrack& t : tracks)
        t.point = -1;
    return found;
}

void BundlerApp::PickInitialPair(int& i_best, int& j_best, bool restrict_to_focal_estimates)
{
    // Runs at most twice, since the retry clears the flag that allows it. A preset pair counts
    // only if both indices are set, and it returns before any scoring, so in that case the track
    // links are not reset either.
    for (;;) {
        if (init_pair1 != -1 && init_pair2 != -1) {
            i_best = init_pair1;
            j_best = init_pair2;
            printf("[BundleAdjust] Setting initial pair to %d and %d\n", i_best, j_best);
            return;
        }

        const InitialPairCandidates found = ScoreInitialPairs(restrict_to_focal_estimates && use_focal_estimate);
        if (found.main_i != -1) {
            i_best = found.main_i;
            j_best = found.main_j;
            return;
        }
        if (!found.backups.empty()) {
            i_best = found.backups.back().first;
            j_best = found.backups.back().second;
            return;
        }
        printf("[BundleAdjust] Error: no good camera pairs found!\n");
        if (restrict_to_focal_estimates) {
            printf("[BundleAdjust] Trying a backup approach...\n");
            restrict_to_focal_estimates = false;
            continue;
        }
        printf("[BundleAdjust] Picking first two cameras...\n");
        i_best = 0;
        j_best = 1;
        return;
    }
}

// Estimates the pose of the second camera in the frame of the first, which is taken to sit at the
// origin with identity rotation. Only the intrinsics of camera1 are used, so both focal lengths
// must be set before the call. On false, camera2 is unchanged.
bool BundlerApp::EstimateRelativePose(int image1, int image2, const CameraParams& camera1, CameraParams& camera2)
{
    const MatchIndex idx = GetMatchIndex(image1, image2);
    if (!matches.Contains(idx))
        return false;
    const std::vector<KeyIndexPair>& list = matches.GetMatchList(idx);

    double K1[9], K2[9];
    GetIntrinsics(camera1, K1);
    GetIntrinsics(camera2, K2);

    const SfmImageRecord& rec1 = images[static_cast<std::size_t>(image1)];
    const SfmImageRecord& rec2 = images[static_cast<std::size_t>(image2)];
    double R[9], t[3];
    int inliers = 0;
    const double threshold = 0.25 * fmatrix_threshold;
    // The five-point method assumes pinhole images, so fisheye images have to supply their
    // undistorted keys.
    if (use_fisheye_mapping)
        inliers = estimate_pose_5point_matches(rec1.UndistortedKeys(), rec2.UndistortedKeys(), list, 1024, threshold,
                                               K1, K2, R, t);
    else
        inliers = estimate_pose_5point_matches(rec1.keys, rec2.keys, list, 2048, threshold, K1, K2, R, t);
    printf("[EstimateRelativePose] Found %d / %d inliers (%0.3f%%)\n", inliers, static_cast<int>(list.size()),
           list.empty() ? 0.0 : 100.0 * inliers / static_cast<double>(list.size()));
    if (inliers == 0)
        return false;

    for (int k = 0; k < 9; ++k)
        camera2.rotation[k] = R[k];
    double c[3];
    // R and t map world to camera, while position is to hold the centre, hence -R^T * t. With R
    // the identity and t = (1, 0, 0) the centre is (-1, 0, 0).
    matrix_product_at_b(3, 3, 3, 1, R, t, c);
    for (int k = 0; k < 3; ++k)
        camera2.position[k] = -c[k];
    return true;
}

v3_t TriangulateTwoViews(v2_t p1, v2_t p2, const CameraParams& camera1, const CameraParams& camera2, double& error,
                         bool& in_front, double& angle, bool explicit_centre)
{
    const CameraParams c1 = camera1;
    const CameraParams c2 = camera2;
    v2_t n1, n2;
    // Failure is reported through the outputs: infinite error, not in front and zero angle, so a
    // caller that tests the error against a finite limit drops the point.
    if (!NormalisedRay(p1.p[0], p1.p[1], c1, n1) || !NormalisedRay(p2.p[0], p2.p[1], c2, n2)) {
        error = std::numeric_limits<double>::infinity();
        in_front = false;
        angle = 0.0;
        return v3_new(0.0, 0.0, 0.0);
    }
    n1 = ApplyInverseDistortion(n1, c1);
    n2 = ApplyInverseDistortion(n2, c2);
    // Takes the original positions p1 and p2, not n1 and n2, because ComputeRayAngle is given the
    // cameras as well. The angle stays set even if the triangulation below fails.
    angle = ComputeRayAngle(p1, p2, c1, c2);

    double t1[3], t2[3];
    TranslationFromCamera(c1, explicit_centre, t1);
    TranslationFromCamera(c2, explicit_centre, t2);

    v3_t X = v3_new(0.0, 0.0, 0.0);
    double e = 0.0;
    if (!triangulate_two_cameras(&X, n1, n2, c1.rotation, t1, c2.rotation, t2, &e)) {
        error = std::numeric_limits<double>::infinity();
        in_front = false;
        return X;
    }
    // e is in normalised units and is treated as a sum of squares over two views, so its root mean
    // is scaled by the average focal length to get pixels. With e = 0.000002 and focal lengths 400
    // and 600 this is 0.001 * 500 = 0.5.
    error = std::sqrt(0.5 * e) * 0.5 * (c1.focal + c2.focal);
    in_front = CheckCheirality(X, c1) && CheckCheirality(X, c2);
    return X;
}

// Sets up cameras[0] for i_best and cameras[1] for j_best, then makes one point for each usable
// match of the pair. The views store 0 and 1 accordingly. The point arrays need room for as many
// entries as there are matches, and the return value is the number of points made.
int BundlerApp::StartFromInitialPair(int i_best, int j_best, double& init_focal1, double& init_focal2,
                                     CameraParams* cameras, v3_t* points, v3_t* colours, PointViewList& point_views)
{
    printf("[StartFromInitialPair] Images %d and %d\n", i_best, j_best);
    // Has to come first: both the relative pose and the point loop below read the match list of
    // this pair.
    SetMatchesFromTracks(i_best, j_best);
    SetTracks(i_best);
    SetTracks(j_best);

    const SfmImageRecord& rec1 = images[static_cast<std::size_t>(i_best)];
    const SfmImageRecord& rec2 = images[static_cast<std::size_t>(j_best)];
    CameraParams& cam0 = cameras[0];
    CameraParams& cam1 = cameras[1];
    rec1.InitializeCameraParams(cam0);
    rec2.InitializeCameraParams(cam1);
    SetCameraConstraints(i_best, cam0);
    SetCameraConstraints(j_best, cam1);

    // Axes without a constraint go to 0 and the rotation becomes the identity, so this overwrites
    // whatever pose the camera had.
    auto placeAtConstraint = [](const SfmImageRecord& rec, CameraParams& cam) {
        matrix_identity(3, cam.rotation);
        for (int k = 0; k < 3; ++k)
            cam.position[k] = rec.constraint_on[k] ? rec.constraint_value[k] : 0.0;
    };
    placeAtConstraint(rec1, cam0);

    // Set before EstimateRelativePose, which builds its intrinsics from these cameras.
    cam0.focal = rec1.has_focal_estimate ? rec1.focal_estimate : init_focal_length;
    cam1.focal = rec2.has_focal_estimate ? rec2.focal_estimate : init_focal_length;
    init_focal1 = cam0.focal;
    init_focal2 = cam1.focal;
    printf("[StartFromInitialPair] init_focal_length = %0.3f; focal lengths %0.3f, %0.3f\n", init_focal_length,
           cam0.focal, cam1.focal);

    bool posed = false;
    // The five-point method needs calibrated cameras, so a focal length that is only the general
    // default does not qualify. Camera constraints also rule it out, since the estimated pose
    // would ignore them.
    if (use_relative_pose && rec1.has_focal_estimate && rec2.has_focal_estimate && !use_camera_constraints)
        posed = EstimateRelativePose(i_best, j_best, cam0, cam1);
    if (!posed)
        placeAtConstraint(rec2, cam1);

    // Slot 6 of the constraint arrays is the focal length; slots 0 to 2 are the position. An image
    // without an estimate gets no tie here.
    if (constrain_focal) {
        if (rec1.has_focal_estimate) {
            cam0.constraint_on[6] = 1;
            cam0.constraint_value[6] = rec1.focal_estimate;
            cam0.constraint_weight[6] = constrain_focal_weight;
        }
        if (rec2.has_focal_estimate) {
            cam1.constraint_on[6] = 1;
            cam1.constraint_value[6] = rec2.focal_estimate;
            cam1.constraint_weight[6] = constrain_focal_weight;
        }
    }

    printf("[BundleAdjust] Adding initial matches...\n");
    int n = 0;
    const MatchIndex idx = GetMatchIndex(i_best, j_best);
    if (matches.Contains(idx)) {
        std::vector<KeyIndexPair>& list = matches.GetMatchList(idx);
        for (const KeyIndexPair& m : list) {
            Keypoint& k1 = GetKey(i_best, m.first);
            Keypoint& k2 = GetKey(j_best, m.second);
            v3_t X;
            if (posed) {
                double error = 0.0, angle = 0.0;
                bool in_front = false;
                X = TriangulateTwoViews(v2_new(k1.x, k1.y), v2_new(k2.x, k2.y), cam0, cam1, error, in_front, angle,
                                        true);
                // Also drops failed triangulations, whose error is infinite. A skipped match uses
                // no index, so the points stay contiguous.
                if (error > projection_estimation_threshold)
                    continue;
            } else {
                // Without a pose there is no depth to compute, so this is only a starting guess
                // scaled from the first image. With f = 532, a key at x = 266 gives X = 1.5.
                const double f = init_focal_length;
                X = v3_new(3.0 * k1.x / f, 3.0 * k1.y / f, cam0.position[2] + 3.0);
            }
            points[n] = X;
            colours[n] = v3_new(k1.colour[0], k1.colour[1], k1.colour[2]);
            k1.extra = n;
            k2.extra = n;
            // A key may have no track, and -1 must not be used as an index.
            if (k1.track >= 0)
                tracks[static_cast<std::size_t>(k1.track)].point = n;
            point_views[static_cast<std::size_t>(n)] = {TrackView(0, m.first), TrackView(1, m.second)};
            ++n;
        }
        // list is a reference, so this empties the stored matches of the pair. Code that needs
        // them again has to rebuild them, as the start of this method does.
        list.clear();
    }
    printf("[StartFromInitialPair] Made %d points; focal lengths %0.3f, %0.3f\n", n, cam0.focal, cam1.focal);
    return n;
}
