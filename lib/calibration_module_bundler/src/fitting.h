#ifndef FITTING_H
#define FITTING_H

// Robust plane fitting and least-squares 2D similarity.

#include "hvsfmglobal.h"
#include "matrix.h"

// RANSAC over 3-point samples with an orthogonal-regression refit on the
// best sample's inliers. plane = (a, b, c, d): unit normal, d <= 0. Returns
// the mean absolute distance of the best sample's inliers, -1.0 when n < 3.
// With no inlier at all the plane is (0, 0, 0, 0), the count 0 and the
// result 0.0.
HVSFM_EXPORT double fit_3D_plane_ortreg_ransac(int n, const v3_t* points, int iterations, double threshold,
                                               int* num_inliers, double* plane);

// Orthogonal-regression plane; returns the sum of squared distances.
HVSFM_EXPORT double fit_plane_orthogonal(int n, const v3_t* points, double* plane);

// Unit normal of centred points (n x 3): the right singular vector of the
// smallest singular value.
HVSFM_EXPORT void plane_normal_from_scatter(int n, const double* centred, double* normal);

// Similarity a ~ c_a + s R (b - c_b) over homogeneous 2D points (x, y, 1).
// R, T and M are 3 x 3 homogeneous; weights may be null. Returns the RMS
// residual.
HVSFM_EXPORT double fit_similarity_2d(int n, const v3_t* a, const v3_t* b, double* R, double* T, double* M, double* s,
                                      const double* weights);

#endif
