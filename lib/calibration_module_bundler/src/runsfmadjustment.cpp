/*
 * Alternates between solving a bundle adjustment and dropping the points that fit it badly. Each
 * pass packs the points that still have views into a CompactProblem, runs the solver on it,
 * measures pixel errors with keyErrors and marks outliers per camera. Cameras are adjusted in
 * place, while points go through the compact copy and back, so a pass starts from the result of
 * the one before. The view lists and the keys' extra field both record which key belongs to which
 * point and must be changed together.
 */
#include "runsfmadjustment.h"

#include "bundlerapp.h"
#include "camera.h"
#include "orderstatistics.h"
#include "runsfm.h"
#include "sfmgeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace hv
{

namespace
{

// The adjustment problem over the points that still have views.
struct CompactProblem {
    std::vector<char> mask;            // compact point x camera
    std::vector<double> observations;  // 2 per view, in view order
    std::vector<double> points;        // 3 per compact point
    std::vector<int> compact_of_point; // -1 for a point without views
    std::vector<double> targets;       // 3 per compact point, with point constraints
    int count = 0;
};

// Numbers the points that have views consecutively and gathers the solver's arrays under those
// numbers: if only point 1 of three has no views, compact_of_point becomes 0, -1, 1 and count is
// 2. The map later carries the results back to the full arrays.
CompactProblem buildProblem(const BundlerApp& engine, int num_points, int num_cameras, const v3_t* points,
                            const int* added_order, const PointViewList& point_views)
{
    CompactProblem p;
    p.compact_of_point.assign(static_cast<std::size_t>(num_points), -1);
    for (int i = 0; i < num_points; ++i) {
        const std::vector<TrackView>& views = point_views[static_cast<std::size_t>(i)];
        if (views.empty())
            continue;
        p.compact_of_point[static_cast<std::size_t>(i)] = p.count++;
        for (int k = 0; k < 3; ++k)
            p.points.push_back(points[i].p[k]);
        if (engine.use_point_constraints) {
            for (int k = 0; k < 3; ++k) {
                const std::size_t at = 3 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k);
                p.targets.push_back(at < engine.point_constraints.size() ? engine.point_constraints[at] : 0.0);
            }
        }
    }
    // The mask can be sized only once count is final, hence the second walk over the points.
    p.mask.assign(static_cast<std::size_t>(p.count) * static_cast<std::size_t>(num_cameras), 0);
    for (int i = 0; i < num_points; ++i) {
        const int ci = p.compact_of_point[static_cast<std::size_t>(i)];
        if (ci < 0)
            continue;
        for (const TrackView& v : point_views[static_cast<std::size_t>(i)]) {
            p.mask[static_cast<std::size_t>(ci) * static_cast<std::size_t>(num_cameras) +
                   static_cast<std::size_t>(v.image)] = 1;
            // v.image counts cameras within the working set; added_order turns it into the
            // engine's image index.
            const Keypoint& key = engine.GetKey(added_order[v.image], v.key);
            p.observations.push_back(key.x);
            p.observations.push_back(key.y);
        }
    }
    return p;
}

// The target's x alone marks a constraint: 0 there, or an array too short to reach the point,
// counts as none. Constrained points are exempt from outlier removal.
bool pointIsConstrained(const BundlerApp& engine, int point)
{
    const std::size_t at = 3 * static_cast<std::size_t>(point);
    return engine.use_point_constraints && at < engine.point_constraints.size() && engine.point_constraints[at] != 0.0;
}

// Refits the camera's inverse radial polynomial from its forward terms, so
// that later triangulations undo the distortion the adjustment found.
void refitInverseDistortion(const SfmImageRecord& image, CameraParams& camera)
{
    const double w = image.GetWidth(), h = image.GetHeight();
    // Half the image diagonal in units of the focal length, which is the range the fit must cover:
    // 4000 x 3000 pixels at focal 2500 give 2500 / 2500 = 1. The forward terms below spell r +
    // radial[0] r^3 + radial[1] r^5.
    const double radius = std::sqrt(0.25 * w * w + 0.25 * h * h) / camera.focal;
    const double forward[6] = {0.0, 1.0, 0.0, camera.radial[0], 0.0, camera.radial[1]};
    FitInverseDistortion(6, 6, 0.0, radius, forward, camera.inverse_radial);
}

// Pixel distances between the keys of one camera that belong to points and
// the points' projections; point_of_error names the point of each distance.
std::vector<double> keyErrors(const BundlerApp& engine, const CameraParams& camera, int image, int num_points,
                              const std::vector<int>& compact_of_point, const std::vector<double>& compact_points,
                              std::vector<int>& point_of_error)
{
    std::vector<double> errors;
    const SfmImageRecord& record = engine.images[static_cast<std::size_t>(image)];
    for (const Keypoint& key : record.keys) {
        // extra holds the index of the key's point; a negative value, such as the -2 written on
        // removal, means the key has none.
        const int p = key.extra;
        if (p < 0 || p >= num_points)
            continue;
        const int ci = compact_of_point[static_cast<std::size_t>(p)];
        if (ci < 0)
            continue;
        v2_t pr = project_camera_point(camera, &compact_points[3 * static_cast<std::size_t>(ci)], true,
                                       engine.estimate_distortion);
        // The projection is moved into the fisheye image, where the keys were measured, before the
        // two are compared. The outputs start at 0 because DistortFisheye may return without
        // writing them.
        if (engine.use_fisheye_mapping) {
            double x = 0.0, y = 0.0;
            record.DistortFisheye(pr.p[0], pr.p[1], x, y);
            pr = v2_new(x, y);
        }
        const double dx = pr.p[0] - key.x, dy = pr.p[1] - key.y;
        errors.push_back(std::sqrt(dx * dx + dy * dy));
        // Appended without clearing, so the caller must pass an empty vector for the entries to
        // line up with errors.
        point_of_error.push_back(p);
    }
    return errors;
}

} // namespace

double adjustThroughRunSfm(BundlerApp& engine, RunSfm& run_sfm, int num_points, int num_cameras, int first_camera,
                           bool fix_points, CameraParams* cameras, v3_t* points, const int* added_order, v3_t* colours,
                           PointViewList& point_views, double eps2, double* reduced_camera_matrix,
                           double* camera_information, double* point_information, double* coupling_matrix,
                           bool remove_outliers)
{
    int removed = 0;
    double mean_error = std::numeric_limits<double>::infinity();
    // The first pass and at most eleven more.
    for (int pass = 0;; ++pass) {
        // Only points removed here are subtracted; points that arrived without views still count
        // towards the 20. On a later pass the value returned is the mean of the pass before.
        if (num_points - removed < 20)
            return mean_error;

        CompactProblem problem = buildProblem(engine, num_points, num_cameras, points, added_order, point_views);
        BundleAdjustmentInputs inputs;
        inputs.num_points = problem.count;
        inputs.num_cameras = num_cameras;
        inputs.num_fixed_cameras = first_camera;
        inputs.mask = problem.mask.data();
        inputs.projections = problem.observations.data();
        inputs.estimate_focal = engine.fixed_focal_length ? 0 : 1;
        inputs.constant_focal = 0;
        inputs.estimate_distortion = engine.estimate_distortion ? 1 : 0;
        inputs.explicit_centres = 1;
        inputs.cameras = cameras;
        inputs.points = problem.points.data();
        inputs.use_camera_constraints = (engine.use_camera_constraints || engine.constrain_focal) ? 1 : 0;
        inputs.use_point_constraints = engine.use_point_constraints ? 1 : 0;
        inputs.point_targets = engine.use_point_constraints ? problem.targets.data() : nullptr;
        inputs.point_weight = engine.point_constraint_weight;
        inputs.fix_points = fix_points ? 1 : 0;
        inputs.fisheye = engine.use_fisheye_mapping ? 1 : 0;
        inputs.eps2 = eps2;
        inputs.point_information = point_information;
        inputs.reduced_camera_matrix = reduced_camera_matrix;
        inputs.camera_information = camera_information;
        inputs.coupling_matrix = coupling_matrix;
        run_sfm.setParameters(inputs);
        // Leaves before the copy back, so after a failure the points array keeps the positions of
        // the previous pass.
        if (run_sfm.run_sfm() != 0)
            return std::numeric_limits<double>::quiet_NaN();

        // One flag per point, shared by all cameras: a point beyond the threshold in several
        // images enters outliers once, so removed does not count it twice.
        std::vector<char> is_outlier(static_cast<std::size_t>(num_points), 0);
        std::vector<int> outliers;
        double total = 0.0;
        int observations = 0;
        for (int c = 0; c < num_cameras; ++c) {
            const int image = added_order[c];
            if (engine.estimate_distortion)
                refitInverseDistortion(engine.images[static_cast<std::size_t>(image)], cameras[c]);
            std::vector<int> point_of_error;
            const std::vector<double> errors = keyErrors(engine, cameras[c], image, num_points,
                                                         problem.compact_of_point, problem.points, point_of_error);
            const int d = static_cast<int>(errors.size());
            for (double e : errors)
                total += e;
            observations += d;
            // With one or two keys the rank is past the end: the selection
            // reports it and counts 0, so the lower bound applies.
            const int q = round_int(0.8 * d);
            // The rank counts from 0: ten keys give q = 8, the ninth smallest error, and 1.5
            // pixels there makes the threshold 3.6 before clamping. The clamp needs the engine's
            // lower bound not to exceed the upper one.
            double threshold = 2.4 * kth_element_of_copy(d, q, errors.data());
            threshold = std::clamp(threshold, engine.min_proj_error_threshold, engine.max_proj_error_threshold);
            for (int k = 0; k < d; ++k) {
                const int p = point_of_error[static_cast<std::size_t>(k)];
                if (errors[static_cast<std::size_t>(k)] <= threshold || is_outlier[static_cast<std::size_t>(p)] ||
                    pointIsConstrained(engine, p))
                    continue;
                is_outlier[static_cast<std::size_t>(p)] = 1;
                outliers.push_back(p);
            }
        }
        // The mean covers every key measured in this pass, including those of points about to be
        // removed.
        mean_error = observations == 0 ? 0.0 : total / observations;

        if (remove_outliers) {
            for (int p : outliers) {
                if (colours)
                    colours[p] = v3_new(0.0, 0.0, 255.0);
                // A point that fails in one image is dropped from all of them. Its keys are marked
                // before the list is cleared, because the list is what leads to them.
                std::vector<TrackView>& views = point_views[static_cast<std::size_t>(p)];
                for (const TrackView& v : views)
                    engine.GetKey(added_order[v.image], v.key).extra = -2;
                views.clear();
            }
            removed += static_cast<int>(outliers.size());
        }
        // compact_of_point dates from before the removal, so points dropped in this pass still
        // receive their last adjusted position, while points that had no views stay as they were.
        for (int i = 0; i < num_points; ++i) {
            const int ci = problem.compact_of_point[static_cast<std::size_t>(i)];
            if (ci < 0)
                continue;
            for (int k = 0; k < 3; ++k)
                points[i].p[k] = problem.points[3 * static_cast<std::size_t>(ci) + static_cast<std::size_t>(k)];
        }
        if (!remove_outliers || outliers.empty() || pass >= 11)
            return mean_error;
    }
}

} // namespace hv
