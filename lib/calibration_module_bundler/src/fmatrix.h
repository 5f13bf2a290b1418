#ifndef FMATRIX_H
#define FMATRIX_H

// Fundamental matrix of an image pair. F satisfies a^T F b = 0 for a
// correspondence (a, b) of points (x, y, 1).

#include "hvsfmglobal.h"
#include "matrix.h"

#include <vector>

class Keypoint;
struct KeyIndexPair;

// Inlier matches of a pair under a robustly estimated F (x2^T F x1 = 0).
// threshold is in squared pixels. Fewer than 20 matches, or a failed
// estimation, give an empty list (F is then all zero).
HVSFM_EXPORT std::vector<int> estimate_fmatrix_inliers(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                                       std::vector<KeyIndexPair> matches, int iterations,
                                                       double threshold, double* F, bool essential);

// RANSAC over 8-point samples. Returns the best inlier count (0 on failure,
// F then all zero).
HVSFM_EXPORT int estimate_fmatrix_ransac_matches(int n, const v3_t* a, const v3_t* b, int iterations, double threshold,
                                                 double stop_ratio, int essential, double* F);

// Normalised eight-point estimate; e1, e2 (may be null) receive the
// epipoles. Returns 1 on success, 0 on failure.
HVSFM_EXPORT int estimate_fmatrix_linear(int n, const v3_t* a, const v3_t* b, int essential, double* F, double* e1,
                                         double* e2);

// Symmetric squared epipolar distance of (p, q) under F.
HVSFM_EXPORT double fmatrix_residual(const double* F, const v3_t& p, const v3_t& q);

// Levenberg-Marquardt refinement of F0's first eight entries, rank two
// enforced. Returns the result of the final SVD (1 on success).
HVSFM_EXPORT int refine_fmatrix(int n, const v3_t* a, const v3_t* b, const double* F0, double* F);

// SVD of a 3 x 3 matrix with singular values sorted descending. Returns 0 on
// success, otherwise the failure code of svd_golub_reinsch.
HVSFM_EXPORT int svd3_sorted(const double* A, double* U, double* S, double* VT);

#endif
