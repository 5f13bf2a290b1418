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
    num_points = num_points_;
    num_cameras = num_cameras_;
    num_fixed_cameras = num_fixed_cameras_;
    mask = mask_;
    projections = projections_;
    estimate_focal = estimate_focal_;
    constant_focal = constant_focal_;
    estimate_distortion = estimate_distortion_;
    explicit_centres = explicit_centres_;
    cameras = cameras_;
    points = points_;
    use_camera_constraints = use_camera_constraints_;
    use_point_constraints = use_point_constraints_;
    point_targets = point_targets_;
    point_weight = point_weight_;
    fix_points = fix_points_;
    fisheye = fisheye_;
    eps2 = eps2_;
    point_information = point_information_;
    reduced_camera_matrix = reduced_camera_matrix_;
    camera_information = camera_information_;
    coupling_matrix = coupling_matrix_;
}

int RunSfm::run_sfm()
{
    std::printf(" calling run sfm \n");

    // The reference camera is the first of those that observe the most points.
    int reference = -1;
    if (num_cameras > 3) {
        int best = 0;
        for (int j = 0; j < num_cameras; ++j) {
            int count = 0;
            for (int i = 0; i < num_points; ++i)
                if (mask[static_cast<std::size_t>(i) * num_cameras + j])
                    ++count;
            if (count > best) {
                best = count;
                reference = j;
            }
        }
    }
    std::printf(" max visible cam : %d %d\n", reference, use_camera_constraints);
    if (reference >= 0)
        use_camera_constraints = 1;

    return detail::runBundleAdjustment(num_points, num_cameras, num_fixed_cameras, mask, projections, estimate_focal,
                                       constant_focal, estimate_distortion, explicit_centres, cameras, points,
                                       use_camera_constraints, use_point_constraints, point_targets, point_weight,
                                       fix_points, fisheye, eps2, point_information, reduced_camera_matrix,
                                       camera_information, coupling_matrix, reference);
}

} // namespace hv
