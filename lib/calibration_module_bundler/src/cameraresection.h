#ifndef CAMERARESECTION_H
#define CAMERARESECTION_H

// Pose of a single camera from its observations of known 3D points.

#include "hvsfmglobal.h"
#include "matrix.h"

#include <vector>

struct CameraParams;
class SfmImageRecord;

// Projection matrix by RANSAC, split into K, R and t. inliers: error below
// threshold; weak_inliers: error below weak_threshold (strong ones included);
// outliers: the rest. Lists hold positions in the input arrays. False with
// fewer than 9 correspondences, without a matrix, with at most 6 matrix
// inliers, or when at least 90 % of the points lie behind the camera.
HVSFM_EXPORT bool FindAndVerifyCamera(int num_points, const v3_t* points, const v2_t* projections,
                                      const int* point_indices, double* K, double* R, double* t, double threshold,
                                      double weak_threshold, std::vector<int>& inliers, std::vector<int>& weak_inliers,
                                      std::vector<int>& outliers);

// Refines the camera against fixed points; with remove_outliers, drops the
// points beyond 2.4 times the 95th-percentile error (clamped to
// [min_threshold, max_threshold]) and refines again until none is dropped.
// inliers: the positions kept (empty when a pass would drop every point).
HVSFM_EXPORT void RefineCameraParameters(std::vector<int>& inliers, const SfmImageRecord& image, int num_points,
                                         const v3_t* points, const v2_t* projections, const int* point_indices,
                                         CameraParams& camera, bool adjust_focal, bool remove_outliers, bool fisheye,
                                         bool estimate_distortion, double min_threshold, double max_threshold);

#endif
