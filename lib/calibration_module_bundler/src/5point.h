#ifndef FIVEPOINT_H
#define FIVEPOINT_H

// Relative pose of two calibrated cameras by the five-point method inside
// RANSAC. Camera 1 is [I | 0]; a point X of camera 1's frame is R X + t in
// camera 2's frame. Cameras look along -z.

#include "hvsfmglobal.h"
#include "matrix.h"

#include <vector>

class Keypoint;
struct KeyIndexPair;

// A cubic in x, y, z: 20 coefficients in the order
// 1, x, y, z, xy, xz, yz, x^2, y^2, z^2, x^2y, x^2z, xy^2, y^2z, xz^2, yz^2, xyz, x^3, y^3, z^3.
struct poly3_t {
    double v[20];
};

enum Poly3Term {
    POLY3_UNIT = 0,
    POLY3_X,
    POLY3_Y,
    POLY3_Z,
    POLY3_XY,
    POLY3_XZ,
    POLY3_YZ,
    POLY3_XX,
    POLY3_YY,
    POLY3_ZZ,
    POLY3_XXY,
    POLY3_XXZ,
    POLY3_XYY,
    POLY3_YYZ,
    POLY3_XZZ,
    POLY3_YZZ,
    POLY3_XYZ,
    POLY3_XXX,
    POLY3_YYY,
    POLY3_ZZZ
};

HVSFM_EXPORT poly3_t poly3_linear(double a, double b, double c, double w);
HVSFM_EXPORT poly3_t poly3_add(const poly3_t& a, const poly3_t& b);
HVSFM_EXPORT poly3_t poly3_add3(const poly3_t& a, const poly3_t& b, const poly3_t& c);
HVSFM_EXPORT poly3_t poly3_sub(const poly3_t& a, const poly3_t& b);
HVSFM_EXPORT poly3_t poly3_scale(double s, const poly3_t& a);
HVSFM_EXPORT poly3_t poly3_product_linear_linear(const poly3_t& a, const poly3_t& b);
HVSFM_EXPORT poly3_t poly3_product_quadratic_linear(const poly3_t& a, const poly3_t& b);
// Product with terms above degree three dropped.
HVSFM_EXPORT poly3_t poly3_product(const poly3_t& a, const poly3_t& b);

// Pose of image 2 relative to image 1 from matched keys; threshold in pixels.
// Returns the inlier count of the chosen essential matrix, 0 when no pose was
// found (R and t then unchanged).
HVSFM_EXPORT int estimate_pose_5point_matches(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                              std::vector<KeyIndexPair> matches, int iterations, double threshold,
                                              const double* K1, const double* K2, double* R, double* t);

HVSFM_EXPORT int estimate_pose_5point_ransac(int n, const v2_t* pts1, const v2_t* pts2, const double* K1,
                                             const double* K2, double threshold, int iterations, double* R, double* t);

// basis: four 9-vectors X, Y, Z, W (E = xX + yY + zZ + W). Returns 1, or 0
// when n < 5 or the decomposition failed.
HVSFM_EXPORT int compute_nullspace_basis(int n, const v2_t* a, const v2_t* b, double* basis);
HVSFM_EXPORT void compute_constraint_matrix(const double* basis, double* M);
// Returns 1, or 0 when the elimination meets a zero pivot.
HVSFM_EXPORT int reduce_constraint_matrix(const double* M, double* B);
HVSFM_EXPORT void compute_action_matrix(const double* B, double* A);
HVSFM_EXPORT void compute_essential_candidates(const double* A, const double* basis, double* E, int* num_solns);
HVSFM_EXPORT int score_essential_candidate(int n, const v2_t* pts1, const v2_t* pts2, double threshold_sq,
                                           const double* F, double* cost);
HVSFM_EXPORT int find_extrinsics(const double* E, int n, const v2_t* p, const v2_t* q, double* R, double* t);

#endif
