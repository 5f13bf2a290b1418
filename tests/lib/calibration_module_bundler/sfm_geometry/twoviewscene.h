#ifndef SFM_GEOMETRY_SYNTHETICSCENE_H
#define SFM_GEOMETRY_SYNTHETICSCENE_H

// Synthetic two-view scenes with known cameras, in the engine's conventions:
// cameras look along -z, image positions are centred pixels with
// (u, v) = (-f Xc.x / Xc.z, -f Xc.y / Xc.z).

#include "calibration_module_bundler/src/matrix.h"

#include <cstdint>
#include <vector>

namespace sfmtest
{

struct TwoViewScene {
    double f1 = 800.0, f2 = 900.0;
    double K1[9], K2[9];
    // Camera 1 is [I | 0]; camera 2 maps X to R X + t.
    double R[9], t[3];
    std::vector<v3_t> points;
    std::vector<v2_t> x1, x2;         // observed (noisy, with outliers)
    std::vector<v2_t> x1True, x2True; // exact projections
    std::vector<bool> inlier;
};

// n correspondences; a fraction of them get a random position in image 2.
TwoViewScene makeTwoViewScene(int n, double outlierFraction, double noiseSigma, std::uint32_t seed);

// Rodrigues rotation about axis (not normalised) by angle in radians.
void rotationAboutAxis(double ax, double ay, double az, double angle, double* R);

// Plain projection u = -f Xc.x / Xc.z with Xc = R X + t.
v2_t projectPlain(double f, const double* R, const double* t, const v3_t& X);

// Angle in degrees between two rotations.
double rotationAngleBetween(const double* R1, const double* R2);

// Angle in degrees between two directions (sign ignored when unsigned is set).
double directionAngle(const double* a, const double* b, bool ignoreSign);

// Ground-truth fundamental matrix with x2^T F x1 = 0 on pixel positions (x, y, 1).
void trueFundamental(const TwoViewScene& scene, double* F);

// Frobenius-normalised, sign-aligned difference of two 3 x 3 matrices.
double normalisedMatrixDistance(const double* A, const double* B);

} // namespace sfmtest

#endif
