#ifndef BUNDLEDRIVER_H
#define BUNDLEDRIVER_H

// Bundle-adjustment drivers of the structure-from-motion engine: the engine's
// cameras, points and observations become a sparse bundle-adjustment problem
// whose result is written back, and the refinement of a single camera against
// known points.

#include "hvsfmglobal.h"

struct CameraParams;
struct CameraConstraintSet;

namespace hv
{

// Inputs of one bundle-adjustment run, in the order of run_sfm's arguments.
// The arrays are the caller's: nothing is copied or owned.
//   mask: num_points x num_cameras bytes, non-zero where a point is observed;
//   projections: 2 centred image coordinates per observation in mask order;
//   the first num_fixed_cameras cameras are not changed;
//   point_targets: 3 per point, a target of (0, 0, 0) leaves the point
//   unconstrained (read only with use_point_constraints);
//   fix_points: adjust the cameras alone;
//   the four optional outputs (null when not wanted) are the point
//   information blocks, the reduced camera matrix, the camera information
//   blocks and the camera-point coupling matrix.
struct BundleAdjustmentInputs {
    int num_points = 0;
    int num_cameras = 0;
    int num_fixed_cameras = 0;
    char* mask = nullptr;
    double* projections = nullptr;
    int estimate_focal = 0;
    int constant_focal = 0;
    int estimate_distortion = 0;
    int explicit_centres = 1;
    CameraParams* cameras = nullptr;
    double* points = nullptr;
    int use_camera_constraints = 0;
    int use_point_constraints = 0;
    double* point_targets = nullptr;
    double point_weight = 0.0;
    int fix_points = 0;
    int fisheye = 0;
    double eps2 = 0.0;
    double* point_information = nullptr;
    double* reduced_camera_matrix = nullptr;
    double* camera_information = nullptr;
    double* coupling_matrix = nullptr;
};

} // namespace hv

// Adjusts cameras and points (or the cameras alone with fix_points).
// Returns 0, or -1 when memory ran out or the linear algebra refused its
// input; the cameras and points then hold the last accepted values.
HVSFM_EXPORT int run_sfm(const hv::BundleAdjustmentInputs& inputs);

// The same with the inputs as positional arguments.
HVSFM_EXPORT int run_sfm(int num_points, int num_cameras, int num_fixed_cameras, char* mask, double* projections,
                         int estimate_focal, int constant_focal, int estimate_distortion, int explicit_centres,
                         CameraParams* cameras, double* points, int use_camera_constraints, int use_point_constraints,
                         double* point_targets, double point_weight, int fix_points, int fisheye, double eps2,
                         double* point_information, double* reduced_camera_matrix, double* camera_information,
                         double* coupling_matrix);

// Refines one camera's pose (and with adjust_focal its focal length, and with
// both adjust_focal and estimate_distortion its radial terms) against n known
// points and their observations (2 per point).
HVSFM_EXPORT void camera_refine(int n, const double* points, const double* projections, CameraParams* camera,
                                int adjust_focal, int estimate_distortion);

// Camera constraint sets of a run with blocks of sa parameters: copies of
// each camera's first sa constraints, scaled like the packed focal length
// (0.001) and radial terms (5). Returns null when memory ran out; free with
// free_camera_constraint_sets.
HVSFM_EXPORT CameraConstraintSet* make_camera_constraint_sets(int num_cameras, const CameraParams* cameras, int sa,
                                                              int estimate_focal, int estimate_distortion);
HVSFM_EXPORT void free_camera_constraint_sets(CameraConstraintSet* sets, int num_cameras);

namespace hv::detail
{

// Shared body of run_sfm and hv::RunSfm::run_sfm; reference_camera -1 for none.
int runBundleAdjustment(const BundleAdjustmentInputs& inputs, int reference_camera);

} // namespace hv::detail

#endif
