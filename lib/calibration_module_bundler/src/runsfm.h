#ifndef RUNSFM_H
#define RUNSFM_H

#include "bundledriver.h"
#include "hvsfmglobal.h"

namespace hv
{

// Bundle adjustment in object form: the inputs are stored by setParameters
// (pointers kept, nothing copied or owned) and run_sfm adjusts them. Beside
// the function form it ties the cameras' first parameter to a reference
// camera, the one that observes the most points, when there are more than
// three cameras.
class HVSFM_EXPORT RunSfm
{
public:
    RunSfm();
    virtual ~RunSfm();

    void setParameters(int num_points, int num_cameras, int num_fixed_cameras, char* mask, double* projections,
                       int estimate_focal, int constant_focal, int estimate_distortion, int explicit_centres,
                       CameraParams* cameras, double* points, int use_camera_constraints, int use_point_constraints,
                       double* point_targets, double point_weight, int fix_points, int fisheye, double eps2,
                       double* point_information, double* reduced_camera_matrix, double* camera_information,
                       double* coupling_matrix);

    // Stores the inputs (the positional form above builds them).
    void setParameters(const BundleAdjustmentInputs& inputs);

    // Returns 0, or -1 when memory ran out or the linear algebra refused its
    // input (cameras and points then hold the last accepted values).
    int run_sfm();

private:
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

#endif
