#ifndef SFMGEOMETRY_H
#define SFMGEOMETRY_H

// Small camera and image helpers shared by the reconstruction steps.

#include "hvsfmglobal.h"
#include "matrix.h"

struct CameraParams;

// Degrees and radians convert with pi rounded to single precision.
constexpr double kDegToRad = 0.017453293005625408;
constexpr double kRadToDeg = 57.29577791868205;
// pi/2 in single precision.
constexpr double kHalfPiSingle = 1.5707963705062866;

// Rotation built from two angles: with v0 = (cos t sin p, cos p, sin t sin p)
// and v1 the same at p - pi/2, the rows are v0 x v1, v1, v0.
HVSFM_EXPORT void RotationFromAngles(double theta, double phi, double* R);

// Least-squares inverse of the radial polynomial sum_j a_j r^j (m terms) over
// [r0, r1]: n coefficients b with sum_l b_l s^l = r. Returns false when the
// solve could not be made.
HVSFM_EXPORT bool FitInverseDistortion(int m, int n, double r0, double r1, const double* a, double* b);

// p scaled by the camera's inverse radial polynomial of |p|; the origin stays.
HVSFM_EXPORT v2_t ApplyInverseDistortion(v2_t p, const CameraParams& cam);

// [R | t] = K^-1 P after making K's first two diagonal entries positive
// (P and K are adjusted in place). False, with R and t untouched, when K
// cannot be inverted.
HVSFM_EXPORT bool ComputeExtrinsicsFromProjection(double* P, double* K, double* R, double* t);

// The camera's intrinsic matrix: its given K, or diag(f, f, 1).
HVSFM_EXPORT void GetIntrinsics(const CameraParams& cam, double* K);

// K^-1 of the camera; false when K cannot be inverted (a focal length of 0).
HVSFM_EXPORT bool GetInverseIntrinsics(const CameraParams& cam, double* Kinv);

// Angle in radians between the viewing rays of p1 in cam1 and p2 in cam2;
// 0 when a camera's rays cannot be formed.
HVSFM_EXPORT double ComputeRayAngle(v2_t p1, v2_t p2, const CameraParams& cam1, const CameraParams& cam2);

// True when X lies in front of the camera (camera-frame z not positive).
HVSFM_EXPORT bool CheckCheirality(v3_t X, const CameraParams& cam);

// Ascending order: -1, 0 or 1.
HVSFM_EXPORT int CompareDoubles(const void* a, const void* b);

#endif
