#ifndef PROJECTIONMATRIX_H
#define PROJECTIONMATRIX_H

// 3 x 4 projection matrix of a camera from 2D-3D correspondences. P(2,3) = 1;
// X projects to (-x/z, -y/z) with (x, y, z) = P (X, 1).

#include "hvsfmglobal.h"
#include "matrix.h"

// Direct linear estimate. Returns 0, or -1 when n < 6 or the solve failed.
HVSFM_EXPORT int find_projection_3x4(int n, const v3_t* points, const v2_t* projs, double* P);
// Levenberg-Marquardt refinement of Pin's first eleven entries. Returns 0,
// or -1 when n < 6.
HVSFM_EXPORT int find_projection_3x4_nonlinear(int n, const v3_t* points, const v2_t* projs, const double* Pin,
                                               double* Pout);
// RANSAC over 6-point samples, refit and refinement. Returns the inlier count
// of the best sample's matrix, or -1.
HVSFM_EXPORT int find_projection_3x4_ransac(int n, const v3_t* points, const v2_t* projs, double* P, int iterations,
                                            double threshold);

#endif
