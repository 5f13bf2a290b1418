#ifndef HOMOGRAPHY_H
#define HOMOGRAPHY_H

// Plane-to-plane mapping a ~ H b between two sets of points (x, y, 1), with
// H(2,2) = 1.

#include "hvsfmglobal.h"
#include "matrix.h"

// Normalises points to zero mean and mean distance sqrt(2). Returns a new
// array of n points that the caller releases with delete[]; T receives the
// normalising transform.
HVSFM_EXPORT v3_t* normalize_points_2d(int n, const v3_t* points, double* T);

// Linear estimate, refined on the input points when refine is set. Returns 1
// on success; with fewer than four correspondences or a failed solve it
// returns 0 and H is the identity.
HVSFM_EXPORT int estimate_homography(int n, const v3_t* a, const v3_t* b, double* H, int refine);

// Levenberg-Marquardt refinement of H0's first eight entries.
HVSFM_EXPORT void refine_homography(int n, const v3_t* a, const v3_t* b, const double* H0, double* H);

#endif
