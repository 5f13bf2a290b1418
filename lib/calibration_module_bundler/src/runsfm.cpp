/*
 * Holds the arguments of one bundle adjustment as members and hands them to
 * detail::runBundleAdjustment. Both setParameters forms end in the struct overload, which stores
 * values and bare pointers, so the caller's arrays must outlive the later run_sfm call. run_sfm
 * reads the visibility mask to pick a reference camera, then rebuilds the input struct from the
 * members. setParameters has to come first, since the default members describe an empty problem
 * with null arrays.
 */
#include "runsfm.h"

#include "bundledriver.h"

#include <cstddef>
#include <cstdio>

namespace hv
{

RunSfm::RunSfm() = default;

RunSfm::~RunSfm() = default;

void RunSfm::setParameters(int num_points_, int num_cameras_, int num_fixed_cameras_, char* mask_, double* projections_,
                           int estimate_focal_, int constant_focal_, int estimate_distortion_, int explicit_centres_,
                           CameraParams* cameras_, double* points_, int use_camera_constraints_,
                           int use_point_constraints_, double* point_targets_, double point_weight_, int fix_points_,
                           int fisheye_, double eps2_, double* point_information_, double* reduced_camera_matrix_,
                           double* camera_information_, double* coupling_matrix_)
{
    // Each argument is assigned by name because many neighbours share the types int or double*, so
    // a swapped pair would compile unnoticed.
    BundleAdjustmentInputs inputs;
    inputs.num_points = num_points_;
    inputs.num_cameras = num_cameras_;
    inputs.num_fixed_cameras = num_fixed_cameras_;
    inputs.mask = mask_;
    inputs.projections = projections_;
    inputs.estimate_focal = estimate_focal_;
    inputs.constant_focal = constant_focal_;
    inputs.estimate_distortion = estimate_distortion_;
    inputs.explicit_centres = explicit_centres_;
    inputs.cameras = cameras_;
    inputs.points = points_;
    inputs.use_camera_constraints = use_camera_constraints_;
    inputs.use_point_constraints = use_point_constraints_;
    inputs.point_targets = point_targets_;
    inputs.point_weight = point_weight_;
    inputs.fix_points = fix_points_;
    inputs.fisheye = fisheye_;
    inputs.eps2 = eps2_;
    inputs.point_information = point_information_;
    inputs.reduced_camera_matrix = reduced_camera_matrix_;
    inputs.camera_information = camera_information_;
    inputs.coupling_matrix = coupling_matrix_;
    setParameters(inputs);
}

// Every member is overwritten, so nothing carries over from an earlier problem, including a
// use_camera_constraints flag that run_sfm switched on.
void RunSfm::setParameters(const BundleAdjustmentInputs& inputs)
{
    num_points = inputs.num_points;
    num_cameras = inputs.num_cameras;
    num_fixed_cameras = inputs.num_fixed_cameras;
    mask = inputs.mask;
    projections = inputs.projections;
    estimate_focal = inputs.estimate_focal;
    constant_focal = inputs.constant_focal;
    estimate_distortion = inputs.estimate_distortion;
    explicit_centres = inputs.explicit_centres;
    cameras = inputs.cameras;
    points = inputs.points;
    use_camera_constraints = inputs.use_camera_constraints;
    use_point_constraints = inputs.use_point_constraints;
    point_targets = inputs.point_targets;
    point_weight = inputs.point_weight;
    fix_points = inputs.fix_points;
    fisheye = inputs.fisheye;
    eps2 = inputs.eps2;
    point_information = inputs.point_information;
    reduced_camera_matrix = inputs.reduced_camera_matrix;
    camera_information = inputs.camera_information;
    coupling_matrix = inputs.coupling_matrix;
}

int RunSfm::run_sfm()
{
    std::printf(" calling run sfm \n");

    // The reference camera is the first of those that observe the most points.
    int reference = -1;
    // With three cameras or fewer the search is skipped, reference stays -1 and the caller's
    // constraint flag passes through unchanged.
    if (num_cameras > 3) {
        int best = 0;
        for (int j = 0; j < num_cameras; ++j) {
            int count = 0;
            // The mask has one row of num_cameras bytes per point: with 5 cameras, point 2 in
            // camera 3 is byte 2 * 5 + 3 = 13. The cast keeps the product from overflowing int.
            for (int i = 0; i < num_points; ++i)
                if (mask[static_cast<std::size_t>(i) * num_cameras + j])
                    ++count;
            // The strict comparison keeps the lowest index on a tie: counts 4, 9, 9, 2 choose
            // camera 1. A camera that sees nothing cannot qualify, so an all-zero mask also leaves
            // -1.
            if (count > best) {
                best = count;
                reference = j;
            }
        }
    }
    std::printf(" max visible cam : %d %d\n", reference, use_camera_constraints);
    // The flag is raised in the member, so it stays on for further runs until setParameters is
    // called again.
    if (reference >= 0)
        use_camera_constraints = 1;

    BundleAdjustmentInputs inputs;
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
    return detail::runBundleAdjustment(inputs, reference);
}

} // namespace hv
