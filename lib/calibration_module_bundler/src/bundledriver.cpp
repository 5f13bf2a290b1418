/*
 * Fits camera parameters, and if wanted the scene points, to measured image positions by nonlinear
 * least squares. The joint path packs all cameras and points into one vector, hands it to the sba
 * solver with the constraints and a shared ProjectionContext, and unpacks the result into the
 * caller's arrays. The single-camera path does the same with six, seven or nine unknowns and its
 * own residual function. In both, a rotation is solved as a three-value increment that starts at
 * zero and is merged into the stored matrix only after the solve.
 */
#include "bundledriver.h"

#include "camera.h"
#include "matrix.h"
#include "calibration_module_bundler/sba/sbaconstraints.h"
#include "calibration_module_bundler/sba/sbamotion.h"
#include "calibration_module_bundler/sba/sbamotstr.h"
#include "calibration_module_bundler/sba/sbaoptions.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// The joint solver works on scaled values so that the unknowns are closer in size: a focal length
// of 1500 becomes 1.5 and a radial term of -0.1 becomes -0.5. The results are divided by the same
// factors afterwards.
constexpr double kFocalScale = 0.001;
constexpr double kRadialScale = 5.0;

} // namespace

// Returns one set per camera with sa entries each, in the order of the packed camera block:
// centre, rotation, then focal length and two radial terms where estimated. The caller owns the
// result and releases it with free_camera_constraint_sets; null means an allocation failed.
CameraConstraintSet* make_camera_constraint_sets(int num_cameras, const CameraParams* cameras, int sa,
                                                 int estimate_focal, int estimate_distortion)
{
    CameraConstraintSet* sets = new (std::nothrow) CameraConstraintSet[static_cast<std::size_t>(num_cameras)];
    if (!sets)
        return nullptr;
    // Index of the first radial term in the block: after the focal length
    // when it is estimated, else right after the rotation.
    const int radial = 6 + (estimate_focal ? 1 : 0);
    for (int j = 0; j < num_cameras; ++j) {
        CameraConstraintSet& s = sets[j];
        s.flags = new (std::nothrow) unsigned char[static_cast<std::size_t>(sa)];
        s.values = new (std::nothrow) double[static_cast<std::size_t>(sa)];
        s.weights = new (std::nothrow) double[static_cast<std::size_t>(sa)];
        if (!s.flags || !s.values || !s.weights) {
            // The release walks over all num_cameras entries, also those not reached yet, so this
            // depends on CameraConstraintSet starting out with null pointers.
            free_camera_constraint_sets(sets, num_cameras);
            return nullptr;
        }
        const CameraParams& c = cameras[j];
        for (int k = 0; k < sa; ++k) {
            s.flags[k] = c.constraint_on[k];
            s.values[k] = c.constraint_value[k];
            s.weights[k] = c.constraint_weight[k];
        }
        if (estimate_focal) {
            s.values[6] *= kFocalScale;
            // Values scale with the unknown, weights with the inverse square, so weight times
            // squared difference stays the same. A difference of 100 with weight 1 costs 10000;
            // scaled, it is 0.1 with weight 1000000, again 10000.
            s.weights[6] *= 1.0 / (kFocalScale * kFocalScale);
        }
        if (estimate_distortion)
            for (int k = radial; k < radial + 2; ++k) {
                s.values[k] *= kRadialScale;
                s.weights[k] *= 1.0 / (kRadialScale * kRadialScale);
            }
        s.reference = 0;
    }
    return sets;
}

void free_camera_constraint_sets(CameraConstraintSet* sets, int num_cameras)
{
    // runBundleAdjustment passes null here when camera constraints are off.
    if (!sets)
        return;
    for (int j = 0; j < num_cameras; ++j) {
        delete[] sets[j].flags;
        delete[] sets[j].values;
        delete[] sets[j].weights;
    }
    delete[] sets;
}

namespace hv::detail
{

// Works in place on the caller's cameras and points and returns 0, or -1 when memory runs out or
// the solver reports a fatal error. A negative reference_camera means none, and the index only
// matters when camera constraints are in use.
int runBundleAdjustment(const BundleAdjustmentInputs& inputs, int reference_camera)
{
    const int n = inputs.num_points;
    const int m = inputs.num_cameras;
    // A camera block has 6 to 9 entries. With both options on, sa is 9 and the radial terms start
    // at 7; with distortion alone, sa is 8 and they start at 6.
    const int sa = 6 + (inputs.estimate_focal ? 1 : 0) + (inputs.estimate_distortion ? 2 : 0);
    const int radial = 6 + (inputs.estimate_focal ? 1 : 0);

    std::vector<double> params;
    try {
        // All camera blocks come first, then three values for each point. Two cameras with sa 9
        // and ten points need 18 + 30 = 48 values, with the points starting at index 18.
        params.resize(static_cast<std::size_t>(m) * sa + static_cast<std::size_t>(n) * 3);
    } catch (const std::bad_alloc&) {
        std::printf(
            "[safe_malloc] Error allocating %d bytes of memory at %s\n",
            static_cast<int>((static_cast<std::size_t>(m) * sa + static_cast<std::size_t>(n) * 3) * sizeof(double)),
            "params");
        std::fflush(stdout);
        return -1;
    }

    for (int j = 0; j < m; ++j) {
        CameraParams& c = inputs.cameras[j];
        // The scales are set before the packing below, which multiplies by them. From here on,
        // each return has to put them back to 1.
        c.focal_scale = kFocalScale;
        c.radial_scale = kRadialScale;
        double* a = &params[static_cast<std::size_t>(j) * sa];
        a[0] = c.position[0];
        a[1] = c.position[1];
        a[2] = c.position[2];
        // A zero increment stands for the rotation already stored in the camera. That matrix must
        // stay unchanged until the solve is over, as it is the base the increment is applied to.
        a[3] = a[4] = a[5] = 0.0;
        if (inputs.estimate_focal)
            a[6] = c.focal * c.focal_scale;
        if (inputs.estimate_distortion) {
            a[radial] = c.radial[0] * c.radial_scale;
            a[radial + 1] = c.radial[1] * c.radial_scale;
        }
    }
    double* packedPoints = params.data() + static_cast<std::size_t>(m) * sa;
    // memcpy must not be given a null pointer even for zero bytes, so an empty point list is
    // skipped.
    if (n > 0)
        std::memcpy(packedPoints, inputs.points, static_cast<std::size_t>(n) * 3 * sizeof(double));

    // Used by the failure exits only. On the normal way out the unpacking loop resets the scales
    // itself, since it still has to divide by them first.
    auto restoreScales = [&]() {
        for (int j = 0; j < m; ++j) {
            inputs.cameras[j].focal_scale = 1.0;
            inputs.cameras[j].radial_scale = 1.0;
        }
    };

    SbaOptions options;
    options[0] = 0.001;
    options[1] = 1e-10;
    options[2] = inputs.eps2;
    options[3] = 1e-12;
    options[4] = 0.0;
    options[5] = 0.04;

    CameraConstraintSet* cameraSets = nullptr;
    if (inputs.use_camera_constraints) {
        cameraSets =
            make_camera_constraint_sets(m, inputs.cameras, sa, inputs.estimate_focal, inputs.estimate_distortion);
        if (!cameraSets) {
            std::printf("[run_sfm] Error allocating the camera constraints of %d cameras\n", m);
            std::fflush(stdout);
            restoreScales();
            return -1;
        }
        // The sets are created with the reference mark cleared, so at most this one camera carries
        // it.
        if (reference_camera >= 0) {
            std::printf(" max visible cams : %d\n", reference_camera);
            cameraSets[reference_camera].reference = 1;
        }
    }

    std::vector<PointConstraint> pointSets;
    if (inputs.use_point_constraints) {
        try {
            pointSets.resize(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            std::printf("[run_sfm] Error allocating the point constraints of %d points\n", n);
            std::fflush(stdout);
            free_camera_constraint_sets(cameraSets, m);
            restoreScales();
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            const double* t = inputs.point_targets + static_cast<std::size_t>(i) * 3;
            PointConstraint& pc = pointSets[static_cast<std::size_t>(i)];
            // A zero triple means the point is free; its entry keeps the state that resize gave
            // it. One nonzero component is enough to constrain all three.
            if (t[0] != 0.0 || t[1] != 0.0 || t[2] != 0.0) {
                pc.active = 1;
                pc.target[0] = t[0];
                pc.target[1] = t[1];
                pc.target[2] = t[2];
                pc.weight = inputs.point_weight;
            }
        }
    }

    // The context below holds a pointer to this cache, so it is released only after the solver has
    // returned.
    RotationCache cache;
    if (!rotation_cache_init(&cache, m, inputs.cameras)) {
        std::printf("[safe_malloc] Error allocating %d bytes of memory at %s\n",
                    static_cast<int>(static_cast<std::size_t>(m) * 12 * sizeof(double)), "global_last_ws");
        std::fflush(stdout);
        free_camera_constraint_sets(cameraSets, m);
        restoreScales();
        return -1;
    }

    ProjectionContext context;
    context.num_cameras = m;
    context.num_points = n;
    context.num_camera_params = sa;
    context.estimate_focal = inputs.estimate_focal;
    context.constant_focal = inputs.constant_focal;
    context.explicit_centres = inputs.explicit_centres;
    context.estimate_distortion = inputs.estimate_distortion;
    context.constant_focal_value = 1.0;
    context.cameras = inputs.cameras;
    // When the points are fixed, the solver has only the cameras as unknowns, and this is where
    // the point positions are available to the projection functions.
    context.points = inputs.points;
    context.rotation_cache = &cache;

    std::printf("sfm.c:before bundle adjustment\n");

    SbaInfo info;
    int result;
    // With fixed points only the cameras are solved for: the point constraints and the four output
    // matrices are not passed on, so those matrices are not filled in that case.
    if (inputs.fix_points)
        result =
            sba_mot_levmar_simple(n, m, inputs.num_fixed_cameras, inputs.mask, params.data(), sa, inputs.projections,
                                  nullptr, 2, inputs.fisheye ? sba_proj_fisheye_mot : sba_proj_radial_mot, nullptr,
                                  &context, 150, 1, &options, &info, inputs.use_camera_constraints, cameraSets);
    else
        result = sba_motstr_levmar_simple(
            n, m, inputs.num_fixed_cameras, inputs.mask, params.data(), sa, 3, inputs.projections, nullptr, 2,
            inputs.fisheye ? sba_proj_fisheye : sba_proj_radial, nullptr, &context, 150, 1, &options, &info,
            inputs.use_camera_constraints, cameraSets, inputs.use_point_constraints,
            inputs.use_point_constraints ? pointSets.data() : nullptr, inputs.point_information,
            inputs.reduced_camera_matrix, inputs.camera_information, inputs.coupling_matrix);

    std::printf("[run_sfm] Number of iterations: %d\n", static_cast<int>(info[5]));
    std::printf("info[6] = %0.3f\n", info[6]);
    std::printf("info[0] = %0.3f, info[1] = %0.3f\n", info[0], info[1]);

    for (int j = 0; j < m; ++j) {
        CameraParams& c = inputs.cameras[j];
        const double* a = &params[static_cast<std::size_t>(j) * sa];
        c.position[0] = a[0];
        c.position[1] = a[1];
        c.position[2] = a[2];
        // The result goes to a separate matrix because c.rotation is also an input of the call.
        double R[9];
        rotation_from_increment(c.rotation, a + 3, R);
        std::memcpy(c.rotation, R, sizeof(R));
        if (inputs.estimate_focal)
            c.focal = a[6] / c.focal_scale;
        if (inputs.estimate_distortion) {
            c.radial[0] = a[radial] / c.radial_scale;
            c.radial[1] = a[radial + 1] / c.radial_scale;
        }
        // Must come after the divisions above; resetting earlier would leave the focal length and
        // radial terms in solver units.
        c.focal_scale = 1.0;
        c.radial_scale = 1.0;
    }
    if (n > 0)
        std::memcpy(inputs.points, packedPoints, static_cast<std::size_t>(n) * 3 * sizeof(double));

    free_camera_constraint_sets(cameraSets, m);
    rotation_cache_release(&cache);
    // Only a fatal error counts as failure. Any other solver result, whatever its value, becomes
    // 0.
    return result == SBA_FATAL_ERROR ? -1 : 0;
}

} // namespace hv::detail

// Runs the adjustment without a reference camera.
int run_sfm(const hv::BundleAdjustmentInputs& inputs)
{
    return hv::detail::runBundleAdjustment(inputs, -1);
}

// The same adjustment with a flat argument list. Many neighbouring arguments share a type, so a
// swapped pair would still compile; keep the order in step with the callers.
int run_sfm(int num_points, int num_cameras, int num_fixed_cameras, char* mask, double* projections, int estimate_focal,
            int constant_focal, int estimate_distortion, int explicit_centres, CameraParams* cameras, double* points,
            int use_camera_constraints, int use_point_constraints, double* point_targets, double point_weight,
            int fix_points, int fisheye, double eps2, double* point_information, double* reduced_camera_matrix,
            double* camera_information, double* coupling_matrix)
{
    hv::BundleAdjustmentInputs inputs;
    inputs.num_points = num_points;
    inputs.num_cameras = num_cameras;
    inputs.num_fixed_cameras = num_fixed_cameras;
    inputs.mask = mask;
    inputs.projections = projections;
    inputs.estimate_focal = estimate_focal;
    inputs.constant_focal = constant_focal;
    inputs.estimate_distortion = estimate_distortion;
    inputs.explicit_centres = explicit_centres;
    inputs.cameras = cameras;
    inputs.points = points;
    inputs.use_camera_constraints = use_camera_constraints;
    inputs.use_point_constraints = use_point_constraints;
    inputs.point_targets = point_targets;
    inputs.point_weight = point_weight;
    inputs.fix_points = fix_points;
    inputs.fisheye = fisheye;
    inputs.eps2 = eps2;
    inputs.point_information = point_information;
    inputs.reduced_camera_matrix = reduced_camera_matrix;
    inputs.camera_information = camera_information;
    inputs.coupling_matrix = coupling_matrix;
    return run_sfm(inputs);
}

namespace
{

// Data of one single-camera refinement, handed to the residual function.
struct RefineState {
    int n = 0;
    const double* points = nullptr;
    const double* projections = nullptr;
    ProjectionContext context{};
    // The prior adds one residual and distortion adds two. camera_refine has to count them in the
    // same way, or the residual function would write past the end of fvec or leave entries unset.
    bool focalPrior = false;
    double focalTarget = 0.0;
    double focalWeight = 0.0;
    bool distortion = false;
    double distortionWeight = 0.0;
    int round = 0;
};

// Fills fvec with two differences for each point, then the optional terms. Ten points with a focal
// prior and distortion use 0 to 19 for the points, 20 for the focal length and 21 and 22 for the
// radial terms, 23 in all.
int cameraRefineResiduals(void* user, int /*m*/, int /*n*/, const double* q, double* fvec, int iflag)
{
    RefineState* s = static_cast<RefineState*>(user);
    double sumSq = 0.0, sum = 0.0;
    for (int i = 0; i < s->n; ++i) {
        double uv[2];
        camera_refine_project(0, q, s->points + static_cast<std::size_t>(i) * 3, uv, &s->context);
        const double dx = s->projections[2 * i] - uv[0];
        const double dy = s->projections[2 * i + 1] - uv[1];
        fvec[2 * i] = dx;
        fvec[2 * i + 1] = dy;
        const double d2 = dx * dx + dy * dy;
        sumSq += d2;
        sum += std::sqrt(d2);
    }
    int k = 2 * s->n;
    // The solver squares each residual, so the weight acts squared: a weight of 10 makes a focal
    // deviation count a hundredfold.
    if (s->focalPrior)
        fvec[k++] = (s->focalTarget - q[6]) * s->focalWeight;
    if (s->distortion) {
        // Draws both radial terms towards zero, which keeps them small when the points say little
        // about distortion.
        fvec[k++] = -s->distortionWeight * q[7];
        fvec[k++] = -s->distortionWeight * q[8];
    }

    // In the lmdif convention a call with iflag 0 is for reporting progress. fvec has been filled
    // again from the same q, so nothing changes for the solver.
    if (iflag == 0) {
        // The first figure is the root mean square distance and the second the plain mean:
        // distances of 3 and 4 give about 3.54 and 3.5. Without points both are 0, which avoids a
        // division by zero.
        const double rms = s->n > 0 ? std::sqrt(sumSq / s->n) : 0.0;
        const double mean = s->n > 0 ? sum / s->n : 0.0;
        if (s->distortion)
            std::printf("  Round[%d]: RMS error = %0.8f [%0.8f], f = %0.3f; %0.3e %0.3e\n", s->round, rms, mean, q[6],
                        q[7], q[8]);
        else if (s->context.estimate_focal)
            std::printf("  Round[%d]: RMS error = %0.8f [%0.8f], f = %0.3f\n", s->round, rms, mean, q[6]);
        else
            std::printf("  Round[%d]: RMS error = %0.8f [%0.8f]\n", s->round, rms, mean);
        if (s->focalPrior)
            std::printf("  Round[%d]: df = %0.3f\n", s->round, s->focalTarget - q[6]);
        ++s->round;
    }
    return 0;
}

} // namespace

// Refines one camera against fixed points and writes the result back into it. No status is
// returned, so a caller cannot tell from here whether the solver converged.
void camera_refine(int n, const double* points, const double* projections, CameraParams* camera, int adjust_focal,
                   int estimate_distortion)
{
    // Distortion is refined only together with the focal length.
    const bool distortion = adjust_focal && estimate_distortion;

    // Centre, rotation increment, focal length and two radial terms, in fixed slots. Only the
    // first "unknowns" entries are solved for, and unlike in runBundleAdjustment the values are
    // not scaled.
    double q[9] = {camera->position[0], camera->position[1], camera->position[2], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int unknowns = 6;
    if (adjust_focal) {
        q[6] = camera->focal;
        unknowns = 7;
        if (distortion) {
            q[7] = camera->radial[0];
            q[8] = camera->radial[1];
            unknowns = 9;
        }
    }

    RefineState state;
    state.n = n;
    state.points = points;
    state.projections = projections;
    state.context.num_cameras = 1;
    state.context.num_points = n;
    state.context.num_camera_params = unknowns;
    state.context.estimate_focal = adjust_focal ? 1 : 0;
    state.context.constant_focal = adjust_focal ? 0 : 1;
    state.context.explicit_centres = 1;
    state.context.estimate_distortion = distortion ? 1 : 0;
    // Supplies the focal length when it is held constant, since q[6] is then not among the
    // unknowns.
    state.context.constant_focal_value = camera->focal;
    state.context.cameras = camera;
    state.context.points = points;
    state.context.rotation_cache = nullptr;

    int residuals = 2 * n;
    if (adjust_focal) {
        if (camera->constraint_on[6]) {
            state.focalPrior = true;
            state.focalTarget = camera->constraint_value[6];
            // Multiplied by n so that the prior does not fade as points are added: a weight of
            // 0.0001 with 200 points gives 0.02.
            state.focalWeight = n * camera->constraint_weight[6];
            std::printf("[camera_refine] Constraining focal length to %0.3f (weight: %0.3f)\n", state.focalTarget,
                        state.focalWeight);
            ++residuals;
        }
        if (distortion) {
            state.distortion = true;
            state.distortionWeight = 0.05 * n;
            residuals += 2;
        }
    }

    // lmdif needs at least as many residuals as unknowns. Three points give 6, just enough for the
    // pose alone; nine unknowns without a focal prior need four points, 8 + 2 = 10.
    lmdif_full_driver(cameraRefineResiduals, &state, residuals, unknowns, q, 1e-12);

    // The context points at this same camera during the solve, so it is written only now that the
    // solver has finished.
    camera->position[0] = q[0];
    camera->position[1] = q[1];
    camera->position[2] = q[2];
    double R[9];
    rotation_from_increment(camera->rotation, q + 3, R);
    std::memcpy(camera->rotation, R, sizeof(R));
    if (adjust_focal) {
        // With the focal length held fixed, q[6] is still zero and must not be copied back; the
        // radial terms are guarded in the same way.
        camera->focal = q[6];
        if (distortion) {
            camera->radial[0] = q[7];
            camera->radial[1] = q[8];
        }
    }
}
