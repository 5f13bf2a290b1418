#ifndef BUNDLEDRIVER_H
#define BUNDLEDRIVER_H

// Bundle-adjustment drivers of the structure-from-motion engine: the engine's
// cameras, points and observations become a sparse bundle-adjustment problem
// whose result is written back, and the refinement of a single camera against
// known points.

#include "hvsfmglobal.h"

struct CameraParams;
struct CameraConstraintSet;

// Adjusts cameras and points (or the cameras alone with fix_points).
// mask: num_points x num_cameras bytes; projections: 2 centred image
// coordinates per observation in mask order. The first num_fixed_cameras
// cameras are not changed. point_targets: 3 per point, a target of (0, 0, 0)
// leaves the point unconstrained. The four optional outputs (null when not
// wanted) are the point information blocks, the reduced camera matrix, the
// camera information blocks and the camera-point coupling matrix.
// Returns 0, or -1 when memory ran out or the linear algebra refused its
// input; the cameras and points then hold the last accepted values.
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
int runBundleAdjustment(int num_points, int num_cameras, int num_fixed_cameras, char* mask, double* projections,
                        int estimate_focal, int constant_focal, int estimate_distortion, int explicit_centres,
                        CameraParams* cameras, double* points, int use_camera_constraints, int use_point_constraints,
                        double* point_targets, double point_weight, int fix_points, int fisheye, double eps2,
                        double* point_information, double* reduced_camera_matrix, double* camera_information,
                        double* coupling_matrix, int reference_camera);

} // namespace hv::detail

#endif
