/*
 * Generates random two-view correspondences together with the exact geometry behind them, and
 * measures how far estimated rotations, directions and matrices lie from a reference.
 * makeTwoViewScene fixes the second camera's pose through rotationAboutAxis, then draws points and
 * sends each through projectPlain once per camera. trueFundamental derives its matrix from the
 * same pose and focal lengths, so it agrees with the exact projections. Matrices are row-major 3 x
 * 3 arrays, and no state is kept between calls.
 */
#include "twoviewscene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sfmtest
{

void rotationAboutAxis(double ax, double ay, double az, double angle, double* R)
{
    // The axis must have non-zero length, since its components are divided by it.
    const double norm = std::sqrt(ax * ax + ay * ay + az * az);
    const double x = ax / norm, y = ay / norm, z = az / norm;
    const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
    const double M[9] = {c + x * x * C,     x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
                         y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C};
    for (int i = 0; i < 9; i++)
        R[i] = M[i];
}

v2_t projectPlain(double f, const double* R, const double* t, const v3_t& X)
{
    double c[3];
    matrix_product_3x3_vec(R, X.p, c);
    c[0] += t[0];
    c[1] += t[1];
    c[2] += t[2];
    // A visible point has negative depth, so -f / z is a positive scale: f = 800 and Xc = (1, 0,
    // -8) give u = 100. Depth zero must not reach this line.
    return v2_new(-f * c[0] / c[2], -f * c[1] / c[2]);
}

TwoViewScene makeTwoViewScene(int n, double outlierFraction, double noiseSigma, std::uint32_t seed)
{
    TwoViewScene s;
    const double K1[9] = {s.f1, 0, 0, 0, s.f1, 0, 0, 0, 1};
    const double K2[9] = {s.f2, 0, 0, 0, s.f2, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) {
        s.K1[i] = K1[i];
        s.K2[i] = K2[i];
    }
    rotationAboutAxis(0.1, 1.0, 0.05, 12.0 * M_PI / 180.0, s.R);
    const double centre[3] = {1.5, 0.2, 0.3};
    double Rc[3];
    matrix_product_3x3_vec(s.R, centre, Rc);
    // t = -R C makes R C + t zero, which puts the second camera's centre at C.
    s.t[0] = -Rc[0];
    s.t[1] = -Rc[1];
    s.t[2] = -Rc[2];

    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> ux(-2.0, 2.0), uz(-9.0, -5.0), upix(-400.0, 400.0), u01(0.0, 1.0);
    // The distribution needs a positive sigma; the substitute 1.0 is never drawn from, because the
    // noise branch below is skipped in that case.
    std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
    // The outliers take the lowest indices rather than random ones: n = 50 with 0.25 rounds 12.5
    // to 13, so points 0 to 12 are outliers.
    const int outliers = static_cast<int>(std::lround(outlierFraction * n));
    for (int i = 0; i < n; i++) {
        v3_t X;
        double c2[3];
        // Redraws until the point is at least one unit in front of camera 2; the z range already
        // ensures that for camera 1.
        do {
            X = v3_new(ux(gen), ux(gen), uz(gen));
            matrix_product_3x3_vec(s.R, X.p, c2);
            c2[2] += s.t[2];
        } while (c2[2] > -1.0);
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const double zero[3] = {0, 0, 0};
        const v2_t p1 = projectPlain(s.f1, I, zero, X);
        const v2_t p2 = projectPlain(s.f2, s.R, s.t, X);
        s.points.push_back(X);
        s.x1True.push_back(p1);
        s.x2True.push_back(p2);
        const bool isOutlier = i < outliers;
        s.inlier.push_back(!isOutlier);
        if (isOutlier) {
            s.x1.push_back(p1);
            s.x2.push_back(v2_new(upix(gen), upix(gen)));
        } else if (noiseSigma > 0.0) {
            s.x1.push_back(v2_new(p1.p[0] + noise(gen), p1.p[1] + noise(gen)));
            s.x2.push_back(v2_new(p2.p[0] + noise(gen), p2.p[1] + noise(gen)));
        } else {
            s.x1.push_back(p1);
            s.x2.push_back(p2);
        }
    }
    return s;
}

double rotationAngleBetween(const double* R1, const double* R2)
{
    double RtR[9];
    matrix_product_at_b(3, 3, 3, 3, R1, R2, RtR);
    // The trace of a rotation is 1 + 2 cos(angle). Rounding can push the cosine just past 1, where
    // acos gives NaN, hence the clamp.
    double c = (RtR[0] + RtR[4] + RtR[8] - 1.0) / 2.0;
    c = std::max(-1.0, std::min(1.0, c));
    return std::acos(c) * 180.0 / M_PI;
}

double directionAngle(const double* a, const double* b, bool ignoreSign)
{
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
    if (ignoreSign)
        c = std::fabs(c);
    c = std::max(-1.0, std::min(1.0, c));
    return std::acos(c) * 180.0 / M_PI;
}

void trueFundamental(const TwoViewScene& s, double* F)
{
    // Homogeneous pixels h = diag(-f, -f, 1) Xc; x2^T F x1 = 0 with
    // F = A2^-T [t]x R A1^-1, A = diag(-f, -f, 1).
    const double tx[9] = {0, -s.t[2], s.t[1], s.t[2], 0, -s.t[0], -s.t[1], s.t[0], 0};
    double E[9];
    matrix_product_3x3(tx, s.R, E);
    const double A1inv[9] = {-1.0 / s.f1, 0, 0, 0, -1.0 / s.f1, 0, 0, 0, 1};
    const double A2inv[9] = {-1.0 / s.f2, 0, 0, 0, -1.0 / s.f2, 0, 0, 0, 1};
    double tmp[9];
    // The product transposes its first factor, which supplies the A2^-T of the formula.
    matrix_product_at_b(3, 3, 3, 3, A2inv, E, tmp);
    matrix_product_3x3(tmp, A1inv, F);
}

double normalisedMatrixDistance(const double* A, const double* B)
{
    const double na = matrix_frobenius_norm(3, 3, A), nb = matrix_frobenius_norm(3, 3, B);
    double dot = 0.0;
    for (int i = 0; i < 9; i++)
        dot += A[i] * B[i];
    // Matrices known only up to scale may differ in sign, so B is flipped to agree with A: B = -3
    // A gives distance 0. Neither matrix may be all zero.
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    double d = 0.0;
    for (int i = 0; i < 9; i++) {
        const double e = A[i] / na - sign * B[i] / nb;
        d += e * e;
    }
    return std::sqrt(d);
}

} // namespace sfmtest
