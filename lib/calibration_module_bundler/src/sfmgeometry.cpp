/*
 * Geometry for cameras that look along -z: rotations, intrinsics, viewing rays and the polynomial
 * that undoes radial distortion. FitInverseDistortion produces coefficients of the kind
 * ApplyInverseDistortion evaluates, and ComputeRayAngle reaches the intrinsics through WorldRay,
 * GetInverseIntrinsics and GetIntrinsics. The functions keep no state between calls, and matrices
 * are stored row by row.
 */
#include "sfmgeometry.h"

#include "camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

void RotationFromAngles(double theta, double phi, double* R)
{
    const double v0[3] = {std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi)};
    const double phi1 = phi - kHalfPiSingle;
    // v1 is perpendicular to v0, so the rows are mutually perpendicular unit vectors. For theta =
    // -pi/2 and phi = pi/2, v0 is (0, 0, -1), v1 is (0, 1, 0) and R is diag(1, 1, -1), up to
    // rounding.
    const double v1[3] = {std::cos(theta) * std::sin(phi1), std::cos(phi1), std::sin(theta) * std::sin(phi1)};
    double c[3];
    vector_cross_product(v0, v1, c);
    for (int k = 0; k < 3; ++k) {
        R[k] = c[k];
        R[3 + k] = v1[k];
        R[6 + k] = v0[k];
    }
}

bool FitInverseDistortion(int m, int n, double r0, double r1, const double* a, double* b)
{
    constexpr int kSamples = 20;
    if (m <= 0 || n <= 0 || n > kSamples)
        return false;
    std::vector<double> A(static_cast<std::size_t>(kSamples * n));
    double rhs[kSamples];
    // Each of 20 evenly spaced radii, both ends included, gives one equation: powers of the
    // distorted radius s on the left, r on the right. Forward terms 0, 2 turn r = 0.1 into the row
    // 1, 0.2, 0.04 and so on. More than 20 unknowns would outnumber the equations.
    for (int k = 0; k < kSamples; ++k) {
        const double r = r0 + k * (r1 - r0) / (kSamples - 1);
        double s = 0.0, rp = 1.0;
        for (int j = 0; j < m; ++j) {
            s += a[j] * rp;
            rp *= r;
        }
        double sp = 1.0;
        for (int l = 0; l < n; ++l) {
            A[static_cast<std::size_t>(k * n + l)] = sp;
            sp *= s;
        }
        rhs[k] = r;
    }
    return dgelsy_driver(A.data(), rhs, b, kSamples, n, 1) != 0;
}

v2_t ApplyInverseDistortion(v2_t p, const CameraParams& cam)
{
    const double rho = std::sqrt(p.p[0] * p.p[0] + p.p[1] * p.p[1]);
    if (rho == 0.0)
        return p;
    const double* c = cam.inverse_radial;
    const double r2 = rho * rho, r3 = r2 * rho, r4 = r3 * rho, r5 = r4 * rho;
    // The polynomial yields the corrected radius, and dividing by rho makes it a scale: (0.3, 0.4)
    // has rho 0.5, so a corrected radius of 0.45 gives 0.9 and the point (0.27, 0.36).
    const double factor = (c[0] + c[1] * rho + c[2] * r2 + c[3] * r3 + c[4] * r4 + c[5] * r5) / rho;
    return v2_new(p.p[0] * factor, p.p[1] * factor);
}

bool ComputeExtrinsicsFromProjection(double* P, double* K, double* R, double* t)
{
    const int negatives = (K[0] < 0.0) + (K[4] < 0.0) + (K[8] < 0.0);
    // Negating K and P together leaves K^-1 P unchanged, but turns an odd number of negative
    // diagonal entries into an even one.
    if (negatives % 2 == 1) {
        for (int k = 0; k < 9; ++k)
            K[k] = -K[k];
        for (int k = 0; k < 12; ++k)
            P[k] = -P[k];
    }
    // D flips the two columns of K whose diagonal is negative. With two entries of -1 its
    // determinant is 1, so the handedness of R is kept. Signs -, +, + first become +, -, - and
    // then +, +, +.
    double D[9];
    matrix_identity(3, D);
    if (K[0] < 0.0) {
        D[0] = -1.0;
        if (K[4] < 0.0)
            D[4] = -1.0;
        else
            D[8] = -1.0;
    } else if (K[4] < 0.0) {
        D[4] = -1.0;
        D[8] = -1.0;
    }
    double KD[9];
    matrix_product_3x3(K, D, KD);
    std::memcpy(K, KD, sizeof(KD));

    double Kinv[9];
    if (!matrix_invert(3, K, Kinv))
        return false;
    double Rt[12];
    matrix_product(3, 3, 3, 4, Kinv, P, Rt);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            R[3 * r + c] = Rt[4 * r + c];
        t[r] = Rt[4 * r + 3];
    }
    return true;
}

void GetIntrinsics(const CameraParams& cam, double* K)
{
    if (cam.intrinsics_given) {
        std::memcpy(K, cam.given_K, 9 * sizeof(double));
        return;
    }
    const double f = cam.focal;
    const double M[9] = {f, 0.0, 0.0, 0.0, f, 0.0, 0.0, 0.0, 1.0};
    std::memcpy(K, M, sizeof(M));
}

bool GetInverseIntrinsics(const CameraParams& cam, double* Kinv)
{
    double K[9];
    GetIntrinsics(cam, K);
    return matrix_invert(3, K, Kinv) != 0;
}

namespace
{

// World direction of the viewing ray through p; false when the camera has no
// usable intrinsics.
bool WorldRay(v2_t p, const CameraParams& cam, double* ray)
{
    double Kinv[9];
    if (!GetInverseIntrinsics(cam, Kinv))
        return false;
    const double x[3] = {p.p[0], p.p[1], 1.0};
    double u[3];
    matrix_product_3x3_vec(Kinv, x, u);
    // The third component is -1 because the camera looks along -z: focal 1000 and p = (100, 0)
    // give (0.1, 0, -1). The ray is not normalised; ComputeRayAngle divides by the lengths.
    const double r[3] = {u[0], u[1], -1.0};
    double Rt[9];
    matrix_transpose(3, 3, cam.rotation, Rt);
    matrix_product_3x3_vec(Rt, r, ray);
    return true;
}

} // namespace

double ComputeRayAngle(v2_t p1, v2_t p2, const CameraParams& cam1, const CameraParams& cam2)
{
    double r1[3], r2[3];
    if (!WorldRay(p1, cam1, r1) || !WorldRay(p2, cam2, r2))
        return 0.0;
    const double n1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    const double n2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
    double cosine = (r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2]) / (n1 * n2);
    // The limit lies just inside 1, so equal rays yield about 0.00014 radians rather than 0, the
    // value returned on failure.
    cosine = std::clamp(cosine, -0.99999999, 0.99999999);
    return std::acos(cosine);
}

bool CheckCheirality(v3_t X, const CameraParams& cam)
{
    const double d[3] = {X.p[0] - cam.position[0], X.p[1] - cam.position[1], X.p[2] - cam.position[2]};
    double q[3];
    matrix_product_3x3_vec(cam.rotation, d, q);
    return q[2] <= 0.0;
}

int CompareDoubles(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    // Compared rather than subtracted, since a difference of 0.5 cut to int would read as equal.
    if (x < y)
        return -1;
    if (x > y)
        return 1;
    return 0;
}
