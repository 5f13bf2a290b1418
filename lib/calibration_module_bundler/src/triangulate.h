#ifndef TRIANGULATE_H
#define TRIANGULATE_H

// Triangulation of one 3D point from its observations. A camera is (R, t):
// X maps to R X + t and to the position ((RX+t)x / (RX+t)z, (RX+t)y / (RX+t)z).

#include "hvsfmglobal.h"
#include "matrix.h"

// Two cameras; error (may be null) = summed squared reprojection error.
// Returns 1, or 0 when the linear solve failed (X unchanged).
HVSFM_EXPORT int triangulate_two_cameras(v3_t* X, v2_t p, v2_t q, const double* R0, const double* t0, const double* R1,
                                         const double* t1, double* error);

// n views: rotations n x 9, translations n x 3; error (may be null) = RMS
// reprojection error. Returns 1, or 0 when n < 2 or the solve failed.
HVSFM_EXPORT int triangulate_multi_view(v3_t* X, int n, const v2_t* p, const double* R, const double* t, double* error);

// Non-linear refinement from X0. Returns 1, or 0 when n < 2.
HVSFM_EXPORT int refine_point_multi_view(v3_t* X, v3_t X0, int n, const v2_t* p, const double* R, const double* t,
                                         double* error);

#endif
