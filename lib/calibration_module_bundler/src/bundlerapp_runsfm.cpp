// Bundle adjustment of the working reconstruction with adaptive outlier
// removal, and the pruning of points seen along nearly parallel rays.

#include "bundledriver.h"
#include "bundlerapp.h"
#include "camera.h"
#include "orderstatistics.h"
#include "sfmgeometry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rank of a percentile among n sorted values, kept inside the range: for small
// n the rounded rank would name the position just past the largest value.
int ClampedRank(double fraction, int n)
{
    // With n = 2 and a fraction of 0.8, 1.6 rounds to 2 and is cut back to 1. An n of 0 would give
    // -1, so callers must have at least one value.
    return std::min(round_int(fraction * n), n - 1);
}

} // namespace

// Runs in rounds: adjust, measure the reprojection errors camera by camera, drop the points with
// outlying errors, then adjust again until a round finds none. Cameras are indexed by their
// position in the adjustment, and added_order turns such a position into an image index. The
// result is the mean error per observation of the last round, or NaN when the adjustment fails.
double BundlerApp::RunSFM(int num_points, int num_cameras, int num_fixed_cameras, bool fix_points,
                          CameraParams* cameras, v3_t* points, const int* added_order, v3_t* colours,
                          PointViewList& point_views, double eps2, double* reduced_camera_matrix,
                          double* camera_information, double* point_information, double* coupling_matrix,
                          bool remove_outliers)
{
    printf("[RunSFM] Adjusting %d cameras and %d points\n", num_cameras, num_points);
    int total_removed = 0;
    int last_observations = 0;
    double last_total = 0.0;

    for (;;) {
        // Removed points keep their slot in the arrays, so the number left has to be worked out.
        // Starting with 30 points and removing 11 leaves 19, which ends the run here.
        if (num_points - total_removed < 20) {
            printf("[RunSFM] Too few points remaining, exiting!\n");
            fflush(stdout);
            // Before the first round there is no observation count to divide by, so infinity is
            // returned directly. After a round the result is huge but finite, and the points keep
            // the positions of that last round.
            if (last_observations == 0)
                return std::numeric_limits<double>::infinity();
            return std::numeric_limits<double>::max() / last_observations;
        }

        // The problem over the points that still have views.
        std::vector<char> mask(static_cast<std::size_t>(num_points) * static_cast<std::size_t>(num_cameras), 0);
        // The adjustment sees points numbered without gaps, and this table leads from that compact
        // number back to the point's index. Mask rows, positions and targets follow the same
        // compact order, so they must be filled together.
        std::vector<int> compact_to_point;
        std::vector<double> compact_points;
        std::vector<double> projections;
        std::vector<double> targets;
        for (int p = 0; p < num_points; ++p) {
            const std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
            if (views.empty())
                continue;
            const int ci = static_cast<int>(compact_to_point.size());
            compact_to_point.push_back(p);
            for (int k = 0; k < 3; ++k)
                compact_points.push_back(points[p].p[k]);
            // Three targets go in per compact point, even where point_constraints is too short to
            // hold them. Skipping the missing ones would shift the targets of the points that
            // follow.
            if (use_point_constraints) {
                for (int k = 0; k < 3; ++k) {
                    const std::size_t at = 3 * static_cast<std::size_t>(p) + static_cast<std::size_t>(k);
                    targets.push_back(at < point_constraints.size() ? point_constraints[at] : 0.0);
                }
            }
            for (const TrackView& v : views) {
                // The mask is stored with one row per compact point and one column per camera.
                // With 5 cameras, point 2 seen by camera 3 sets entry 2 * 5 + 3 = 13.
                mask[static_cast<std::size_t>(ci) * static_cast<std::size_t>(num_cameras) +
                     static_cast<std::size_t>(v.image)] = 1;
                // A view names its camera by position in the adjustment, so added_order has to
                // translate it before the key can be looked up.
                const Keypoint& key = GetKey(added_order[v.image], v.key);
                projections.push_back(key.x);
                projections.push_back(key.y);
            }
        }
        const int n = static_cast<int>(compact_to_point.size());

        printf("[RunSFM] estimate_distortion = %d, fixed_focal_length = %d\n", estimate_distortion ? 1 : 0,
               fixed_focal_length ? 1 : 0);
        const auto start = std::chrono::steady_clock::now();
        // The inputs carry bare pointers into the vectors of this round. Those vectors must not
        // grow or go out of scope before run_sfm has returned.
        hv::BundleAdjustmentInputs inputs;
        inputs.num_points = n;
        inputs.num_cameras = num_cameras;
        inputs.num_fixed_cameras = num_fixed_cameras;
        inputs.mask = mask.data();
        inputs.projections = projections.data();
        inputs.estimate_focal = fixed_focal_length ? 0 : 1;
        inputs.constant_focal = 0;
        inputs.estimate_distortion = estimate_distortion ? 1 : 0;
        inputs.explicit_centres = 1;
        inputs.cameras = cameras;
        // This is a working copy that is adjusted in place. The caller's points stay untouched
        // until the round has succeeded.
        inputs.points = compact_points.data();
        // Either setting turns the camera constraints on, so constraining the focal length alone
        // is enough.
        inputs.use_camera_constraints = (use_camera_constraints || constrain_focal) ? 1 : 0;
        inputs.use_point_constraints = use_point_constraints ? 1 : 0;
        inputs.point_targets = use_point_constraints ? targets.data() : nullptr;
        inputs.point_weight = point_constraint_weight;
        inputs.fix_points = fix_points ? 1 : 0;
        inputs.fisheye = use_fisheye_mapping ? 1 : 0;
        inputs.eps2 = eps2;
        // The same caller buffers are handed over again in later rounds, so they do not collect
        // one result per round.
        inputs.point_information = point_information;
        inputs.reduced_camera_matrix = reduced_camera_matrix;
        inputs.camera_information = camera_information;
        inputs.coupling_matrix = coupling_matrix;
        const int result = run_sfm(inputs);
        printf("[RunSFM] run_sfm took %0.3fs\n", SecondsSince(start));
        // Leaving here skips the write-back, so points keeps its positions from before this round.
        // Removals made by earlier rounds are not undone.
        if (result != 0) {
            printf("[RunSFM] Error: bundle adjustment failed\n");
            fflush(stdout);
            return std::numeric_limits<double>::quiet_NaN();
        }

        // Adjusted positions, indexed by point.
        std::vector<double> adjusted(3 * static_cast<std::size_t>(num_points), 0.0);
        // Spreads the compact results out to the full numbering. If compact point 1 is point 4,
        // values 3 to 5 move to places 12 to 14, where a keypoint's point index can find them.
        for (int ci = 0; ci < n; ++ci)
            for (int k = 0; k < 3; ++k)
                adjusted[3 * static_cast<std::size_t>(compact_to_point[static_cast<std::size_t>(ci)]) +
                         static_cast<std::size_t>(k)] =
                    compact_points[3 * static_cast<std::size_t>(ci) + static_cast<std::size_t>(k)];

        // Outliers are collected over all cameras and removed afterwards. Removing them inside the
        // camera loop would change the observations from which the later cameras derive their
        // thresholds.
        std::vector<int> outliers;
        std::vector<double> outlier_errors;
        double total = 0.0;
        int observations = 0;
        for (int i = 0; i < num_cameras; ++i) {
            const int image = added_order[i];
            const SfmImageRecord& rec = images[static_cast<std::size_t>(image)];
            CameraParams& cam = cameras[i];

            // The adjustment may have changed the focal length and radial terms, so the inverse
            // polynomial is fitted again each round, before this camera's points are projected.
            if (estimate_distortion) {
                const double w = rec.GetWidth(), h = rec.GetHeight();
                // Half the image diagonal, the farthest a pixel lies from the image middle. A 4000
                // by 3000 image gives 2500, and with a focal length of 2500 the fit covers radii
                // from 0 to 1.
                const double diag = std::sqrt(0.25 * w * w + 0.25 * h * h);
                // Given intrinsics take precedence: both the coefficients and the focal length of
                // the range then come from the image record, not from the adjusted camera.
                if (rec.intrinsics_given) {
                    const double a[8] = {0.0, 1.0,
                                         0.0, rec.given_distortion[0],
                                         0.0, rec.given_distortion[1],
                                         0.0, rec.given_distortion[4]};
                    FitInverseDistortion(8, 6, 0.0, diag / rec.given_K[0], a, cam.inverse_radial);
                } else {
                    // Coefficients are listed by rising power of the radius, r + k1 r^3 + k2 r^5,
                    // which is why zeros stand between them.
                    const double a[6] = {0.0, 1.0, 0.0, cam.radial[0], 0.0, cam.radial[1]};
                    FitInverseDistortion(6, 6, 0.0, diag / cam.focal, a, cam.inverse_radial);
                }
            }

            // These two lists run in parallel: entry d of both belongs to the same observation.
            // Neither may be reordered before the outliers have been picked.
            std::vector<double> dists;
            std::vector<int> dist_points;
            const int nk = rec.NumKeys();
            for (int k = 0; k < nk; ++k) {
                const Keypoint& key = rec.keys[static_cast<std::size_t>(k)];
                // The keypoint itself records its point. Negative values mean it has none, and
                // this is how keys released by an earlier removal drop out of the measurement.
                const int p = key.extra;
                if (p < 0 || p >= num_points)
                    continue;
                const double* X = &adjusted[3 * static_cast<std::size_t>(p)];
                v2_t pr = project_camera_point(cam, X, true, estimate_distortion);
                // The projection has to be bent into the fisheye image before the comparison,
                // because the keypoint position it is compared with was not unbent.
                if (use_fisheye_mapping) {
                    double x = 0.0, y = 0.0;
                    rec.DistortFisheye(pr.p[0], pr.p[1], x, y);
                    pr = v2_new(x, y);
                }
                const double dx = pr.p[0] - key.x, dy = pr.p[1] - key.y;
                const double d = std::sqrt(dx * dx + dy * dy);
                dists.push_back(d);
                dist_points.push_back(p);
                total += d;
            }
            const int nd = static_cast<int>(dists.size());
            observations += nd;

            double threshold = 0.0, median = 0.0, mean = 0.0;
            if (nd > 0) {
                // The threshold follows the camera's own error level. With 10 observations the
                // rank is 8, and if that value is 2.0 pixels the threshold becomes 4.8. Selection
                // works on a copy, so dists stays paired with dist_points.
                threshold = 2.4 * kth_element_of_copy(nd, ClampedRank(0.8, nd), dists.data());
                median = kth_element_of_copy(nd, ClampedRank(0.5, nd), dists.data());
                for (double d : dists)
                    mean += d;
                mean /= nd;
            }
            // The lower limit is applied first, so the upper one wins should the two cross. A
            // camera without observations ends up with a threshold made from the limits alone.
            threshold = std::max(threshold, min_proj_error_threshold);
            threshold = std::min(threshold, max_proj_error_threshold);
            printf("[RunSFM] Mean error cam %d[%d] [%d pts]: %0.3e [med: %0.3e, %0.3e]\n", i, image, nd, mean, median,
                   threshold);

            for (int d = 0; d < nd; ++d) {
                const int p = dist_points[static_cast<std::size_t>(d)];
                if (dists[static_cast<std::size_t>(d)] <= threshold)
                    continue;
                // Points tied to a target are kept however large their error. The test looks at
                // the first coordinate of the target, and a value of zero there counts as no
                // constraint.
                const bool constrained = use_point_constraints &&
                                         3 * static_cast<std::size_t>(p) < point_constraints.size() &&
                                         point_constraints[3 * static_cast<std::size_t>(p)] != 0.0;
                if (constrained)
                    continue;
                // A point can exceed the threshold in several cameras but must be listed once, as
                // the list length is added to total_removed. The error kept for the message is the
                // first one found.
                if (std::find(outliers.begin(), outliers.end(), p) == outliers.end()) {
                    outliers.push_back(p);
                    outlier_errors.push_back(dists[static_cast<std::size_t>(d)]);
                }
            }

            if (nd > 0) {
                // Sorting breaks the pairing with dist_points, so it has to come after the outlier
                // search above.
                std::sort(dists.begin(), dists.end());
                const double lo = dists.front(), hi = dists.back();
                const double step = (hi - lo) / 10.0;
                std::size_t at = 0;
                for (int b = 1; b <= 10; ++b) {
                    const double start_b = lo + (b - 1) * step;
                    // The last bin ends at the largest value itself. Computed as lo + 10 * step,
                    // rounding could put the end just below it and leave that value uncounted.
                    const double end_b = b == 10 ? hi : lo + b * step;
                    int count = 0;
                    // The position carries on from bin to bin, so a value is counted once. When
                    // all errors are equal the step is 0 and the first bin takes them all.
                    while (at < dists.size() && dists[at] <= end_b) {
                        ++count;
                        ++at;
                    }
                    printf("   E[%0.3e--%0.3e]: %d [%0.3f]\n", start_b, end_b, count, count / static_cast<double>(nd));
                }
            }
        }

        if (remove_outliers) {
            const auto removal_start = std::chrono::steady_clock::now();
            for (std::size_t o = 0; o < outliers.size(); ++o) {
                const int p = outliers[o];
                printf("[RunSFM] Removing outlier %d (reproj error: %0.3f)\n", p, outlier_errors[o]);
                if (colours)
                    colours[p] = v3_new(0.0, 0.0, 255.0);
                std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
                // The views are the way to the point's keypoints, so the keys must be released
                // before the list is cleared. A key that names another point is reported and
                // released too.
                for (const TrackView& v : views) {
                    const int image = added_order[v.image];
                    Keypoint& key = GetKey(image, v.key);
                    if (key.extra != p)
                        printf("Error!  Entry for (%d,%d) should be %d, but is %d\n", image, v.key, p, key.extra);
                    key.extra = -2;
                }
                views.clear();
            }
            total_removed += static_cast<int>(outliers.size());
            printf("[RunSFM] outlier removal took %0.3fs\n", SecondsSince(removal_start));
            printf("[RunSFM] Removing %d outliers\n", static_cast<int>(outliers.size()));
        }

        // This covers the points removed a moment ago as well, since the compact table was built
        // before the removal.
        for (int ci = 0; ci < n; ++ci) {
            const int p = compact_to_point[static_cast<std::size_t>(ci)];
            for (int k = 0; k < 3; ++k)
                points[p].p[k] = compact_points[3 * static_cast<std::size_t>(ci) + static_cast<std::size_t>(k)];
        }

        last_observations = observations;
        last_total = total;
        // Outliers have pulled on the cameras, so a round that removed some is followed by a fresh
        // adjustment. The loop must end: each repeat raises total_removed by at least one until
        // fewer than 20 points remain.
        if (!remove_outliers || outliers.empty())
            break;
    }
    fflush(stdout);
    return last_observations == 0 ? 0.0 : last_total / last_observations;
}

// Compares the rays to a point from each pair of cameras that see it and drops the point when even
// the widest angle is too small, because depth is then poorly determined. Cameras are left as they
// are. The return value is the number of points dropped.
int BundlerApp::RemoveBadPointsAndCameras(int num_points, int /*num_cameras*/, const int* added_order,
                                          CameraParams* cameras, v3_t* points, v3_t* colours,
                                          PointViewList& point_views)
{
    int pruned = 0;
    for (int p = 0; p < num_points; ++p) {
        std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
        if (views.empty())
            continue;
        double max_angle = 0.0;
        const std::size_t nv = views.size();
        for (std::size_t j = 0; j < nv; ++j) {
            for (std::size_t l = j + 1; l < nv; ++l) {
                const double* c1 = cameras[views[j].image].position;
                const double* c2 = cameras[views[l].image].position;
                double a[3], b[3];
                for (int k = 0; k < 3; ++k) {
                    a[k] = points[p].p[k] - c1[k];
                    b[k] = points[p].p[k] - c2[k];
                }
                const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
                double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
                // Rounding can push the cosine of nearly parallel rays just above 1, where acos
                // gives NaN. The limit makes the smallest measurable angle about 0.008 degrees.
                cosine = std::clamp(cosine, -0.99999999, 0.99999999);
                max_angle = std::max(max_angle, std::acos(cosine));
            }
        }
        max_angle *= kRadToDeg;
        // Half the configured threshold applies: a setting of 2.0 removes points below 1.0 degree.
        // A point with a single view has no pair, keeps an angle of 0 and goes under any positive
        // setting.
        if (0.5 * ray_angle_threshold > max_angle) {
            printf("[RemoveBadPointsAndCamera] Removing point %d with angle %0.3f\n", p, max_angle);
            // Released keys get -1 here, while the outlier removal in RunSFM writes -2, so the two
            // causes can be told apart.
            for (const TrackView& v : views)
                GetKey(added_order[v.image], v.key).extra = -1;
            views.clear();
            if (colours)
                colours[p] = v3_new(0.0, 0.0, 255.0);
            ++pruned;
        }
    }
    printf("[RemoveBadPointsAndCameras] Pruned %d points\n", pruned);
    return pruned;
}
