#ifndef RUNSFMADJUSTMENT_H
#define RUNSFMADJUSTMENT_H

#include "baseapp.h"
#include "hvsfmglobal.h"
#include "matrix.h"

class BundlerApp;
struct CameraParams;

namespace hv
{

class RunSfm;

// Bundle adjustment of a working reconstruction through an hv::RunSfm
// object, with adaptive outlier removal: every camera's threshold is 2.4
// times the error at its 80th percentile, clamped to the engine's outlier
// bounds; points seen beyond it lose their views (colour (0, 0, 255), keys'
// extra -2) and the adjustment runs again, at most twelve passes in all,
// ending early when a pass removes nothing or fewer than 20 points are left.
//
// Same arguments as BundlerApp::RunSFM: cameras 0 .. num_cameras-1 are those of
// added_order, point_views index cameras. Frame and units are the engine's
// (centred pixels, cameras looking along -z, explicit centres).
// Runs on the calling thread and writes nothing to the standard output.
// Returns the mean reprojection error of the last pass in pixels, infinity
// when fewer than 20 points were there to start with, and NaN when the
// adjustment itself failed (memory or linear algebra).
HVSFM_EXPORT double adjustThroughRunSfm(BundlerApp& engine, RunSfm& run_sfm, int num_points, int num_cameras,
                                        int first_camera, bool fix_points, CameraParams* cameras, v3_t* points,
                                        const int* added_order, v3_t* colours, PointViewList& point_views, double eps2,
                                        double* reduced_camera_matrix, double* camera_information,
                                        double* point_information, double* coupling_matrix, bool remove_outliers);

} // namespace hv

#endif
