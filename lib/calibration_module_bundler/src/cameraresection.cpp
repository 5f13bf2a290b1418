/*
 * Finds a camera from matches between known 3D points and image positions, in two separate steps
 * that share no state. FindAndVerifyCamera needs no starting pose: it splits a RANSAC projection
 * matrix into K, R and t and sorts the matches by reprojection error. RefineCameraParameters
 * starts from the values already in the given camera, so the caller must fill that first, and
 * alternates refinement with dropping bad matches. Both report matches as positions in the input
 * arrays.
 */
#include "cameraresection.h"

#include "bundledriver.h"
#include "camera.h"
#include "orderstatistics.h"
#include "projectionmatrix.h"
#include "sfmgeometry.h"
#include "sfmimagerecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

bool FindAndVerifyCamera(int num_points, const v3_t* points, const v2_t* projections, const int* point_indices,
                         double* K, double* R, double* t, double threshold, double weak_threshold,
                         std::vector<int>& inliers, std::vector<int>& weak_inliers, std::vector<int>& outliers)
{
    inliers.clear();
    weak_inliers.clear();
    outliers.clear();
    if (num_points < 9) {
        printf("[FindAndVerifyCamera] Couldn't find projection matrix\n");
        return false;
    }

    double P[12];
    const int found = find_projection_3x4_ransac(num_points, points, projections, P, 4096, threshold);
    if (found == -1) {
        printf("[FindAndVerifyCamera] Couldn't find projection matrix\n");
        return false;
    }
    if (found <= 6) {
        printf("[FindAndVerifyCamera] Too few inliers to use projection matrix\n");
        return false;
    }

    double KRinit[9], Kout[9], Rout[9];
    // P is a row-major 3x4 matrix, so the stride of 4 skips its last column: row 1 takes P[4],
    // P[5] and P[6].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            KRinit[3 * r + c] = P[4 * r + c];
    if (!dgeqrf_driver(3, 3, KRinit, Kout, Rout)) {
        printf("[FindAndVerifyCamera] Couldn't find projection matrix\n");
        return false;
    }
    if (!ComputeExtrinsicsFromProjection(P, Kout, R, t) || Kout[8] == 0.0) {
        printf("[FindAndVerifyCamera] Couldn't find projection matrix\n");
        return false;
    }
    // Makes K[8] equal 1; the zero test above protects this division. The factor multiplies all of
    // u below, so it cancels in px and py.
    const double scale = 1.0 / Kout[8];
    for (int k = 0; k < 9; ++k)
        K[k] = Kout[k] * scale;

    printf("[FindAndVerifyCamera] Estimated intrinsics:\n");
    for (int r = 0; r < 3; ++r)
        printf("  %0.6e %0.6e %0.6e\n", K[3 * r], K[3 * r + 1], K[3 * r + 2]);
    printf("[FindAndVerifyCamera] Estimated extrinsics:\n");
    for (int r = 0; r < 3; ++r)
        printf("  %0.6e %0.6e %0.6e %0.6e\n", R[3 * r], R[3 * r + 1], R[3 * r + 2], t[r]);
    printf("[FindAndVerifyCamera] Checking consistency...\n");

    int behind = 0;
    for (int i = 0; i < num_points; ++i) {
        double a[3];
        matrix_product_3x3_vec(R, points[i].p, a);
        for (int k = 0; k < 3; ++k)
            a[k] += t[k];
        double u[3];
        matrix_product_3x3_vec(K, a, u);
        // Visible points have negative z, hence the minus signs: with K = diag(800, 800, 1) and a
        // = (1, 2, -10), u is (800, 1600, -10) and the projection (80, 160). A zero u[2] gives an
        // infinite or NaN error, which fails both tests below and makes the point an outlier.
        const double px = -u[0] / u[2], py = -u[1] / u[2];
        const double dx = px - projections[i].p[0], dy = py - projections[i].p[1];
        const double error = std::sqrt(dx * dx + dy * dy);
        if (error < threshold)
            inliers.push_back(i);
        if (error < weak_threshold) {
            weak_inliers.push_back(i);
        } else {
            printf("[FindAndVerifyCamera] Removing point [%d] (reproj. error = %0.3f)\n", point_indices[i], error);
            outliers.push_back(i);
        }
        if (a[2] > 0.0)
            ++behind;
    }
    // Of 10 points, 9 behind reject the camera and 8 do not. K, R, t and the lists are already
    // filled by now, so the caller must go by the return value.
    if (behind >= 0.9 * num_points) {
        printf("[FindAndVerifyCamera] Error: camera is pointing away from scene\n");
        return false;
    }
    return true;
}

void RefineCameraParameters(std::vector<int>& inliers, const SfmImageRecord& image, int num_points, const v3_t* points,
                            const v2_t* projections, const int* /*point_indices*/, CameraParams& camera,
                            bool adjust_focal, bool remove_outliers, bool fisheye, bool estimate_distortion,
                            double min_threshold, double max_threshold)
{
    // Working copies that shrink together with inliers: entry i of all three belongs to the same
    // match, and inliers[i] is its position in the caller's arrays.
    std::vector<v3_t> pts(points, points + num_points);
    std::vector<v2_t> obs(projections, projections + num_points);
    inliers.resize(static_cast<std::size_t>(num_points));
    for (int i = 0; i < num_points; ++i)
        inliers[static_cast<std::size_t>(i)] = i;

    // Captures by reference, so each call works on the matches still kept and continues from the
    // camera the previous call left.
    auto refine = [&](bool focal, bool distortion) {
        const int n = static_cast<int>(pts.size());
        camera_refine(n, pts.empty() ? nullptr : pts[0].p, obs.empty() ? nullptr : obs[0].p, &camera, focal ? 1 : 0,
                      distortion ? 1 : 0);
    };
    // The pose is fitted first with focal length and distortion held; the second call may then
    // free them, distortion only together with focal.
    refine(false, false);
    printf("[RefineCameraParameters] Calling with %d points\n", num_points);
    refine(adjust_focal, adjust_focal && estimate_distortion);

    if (!remove_outliers)
        return;

    int rounds = 0;
    for (;;) {
        const int n = static_cast<int>(pts.size());
        std::vector<double> errors(static_cast<std::size_t>(n));
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            v2_t pr = project_camera_point(camera, pts[static_cast<std::size_t>(i)].p, true, estimate_distortion);
            if (fisheye) {
                double x = 0.0, y = 0.0;
                image.DistortFisheye(pr.p[0], pr.p[1], x, y);
                pr = v2_new(x, y);
            }
            const double dx = pr.p[0] - obs[static_cast<std::size_t>(i)].p[0];
            const double dy = pr.p[1] - obs[static_cast<std::size_t>(i)].p[1];
            errors[static_cast<std::size_t>(i)] = std::sqrt(dx * dx + dy * dy);
            sum += errors[static_cast<std::size_t>(i)];
        }
        printf("[RefineCameraParameters] Error: %0.3f\n", n > 0 ? sum / n : 0.0);

        // The rank is clamped to the largest value: for small n the rounded
        // 95th-percentile rank would fall just past the end.
        double threshold = 0.0;
        // For n = 5, 0.95 * n rounds to 5 and is clamped to rank 4, the largest error. If that is
        // 2 pixels, the threshold starts at 4.8. The errors must keep their order, because the
        // loop below pairs errors[i] with pts[i].
        if (n > 0)
            threshold = 2.4 * kth_element_of_copy(n, std::min(round_int(0.95 * n), n - 1), errors.data());
        threshold = std::max(threshold, min_threshold);
        // Applied last, so max_threshold wins if the two bounds cross.
        threshold = std::min(threshold, max_threshold);
        printf("[RefineCameraParameters] Threshold = %0.3f\n", threshold);

        std::vector<v3_t> keep_pts;
        std::vector<v2_t> keep_obs;
        std::vector<int> keep_inliers;
        for (int i = 0; i < n; ++i) {
            // Strict comparison: an error equal to the threshold, or a NaN, drops the match.
            if (errors[static_cast<std::size_t>(i)] < threshold) {
                keep_pts.push_back(pts[static_cast<std::size_t>(i)]);
                keep_obs.push_back(obs[static_cast<std::size_t>(i)]);
                keep_inliers.push_back(inliers[static_cast<std::size_t>(i)]);
            }
        }
        const int kept = static_cast<int>(keep_pts.size());
        // Also the way out when there were no points to begin with. The camera keeps its last
        // refined values, so only the empty inliers tells the caller.
        if (kept == 0) {
            inliers.clear();
            pts.clear();
            break;
        }
        // Each further round has fewer matches than the one before, so the loop must end.
        if (kept == n)
            break;
        pts = std::move(keep_pts);
        obs = std::move(keep_obs);
        inliers = std::move(keep_inliers);
        ++rounds;
        refine(adjust_focal, adjust_focal && estimate_distortion);
    }
    printf("[RefineCameraParameters] Exiting after %d rounds with %d / %d points\n", rounds + 1,
           static_cast<int>(pts.size()), num_points);
}
