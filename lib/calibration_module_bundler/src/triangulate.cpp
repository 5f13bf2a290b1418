/*
 * Recovers a 3D point from its image positions in two or more cameras with known rotation and
 * translation. A linear least-squares solve gives the starting point, and an iterative minimiser
 * then reduces the reprojection error from there. The two-camera and multi-view entries share the
 * same residual callback, so image positions must be in normalised coordinates, without focal
 * length or distortion.
 */
#include "triangulate.h"

#include <cmath>
#include <vector>

namespace
{

// The pointers are borrowed, so the arrays must outlive the fit. View k starts at R + 9k and t +
// 3k.
struct PointFit {
    int n;
    const v2_t* p;
    const double* R; // n x 9
    const double* t; // n x 3
};

int pointResiduals(void* user, int /*m*/, int /*n*/, const double* x, double* fvec, int /*iflag*/)
{
    const PointFit* fit = static_cast<const PointFit*>(user);
    for (int k = 0; k < fit->n; k++) {
        double c[3];
        matrix_product_3x3_vec(fit->R + 9 * k, x, c);
        const double* t = fit->t + 3 * k;
        c[0] += t[0];
        c[1] += t[1];
        c[2] += t[2];
        // The residual is observed minus projected: a camera-space point (1, 2, 4) projects to
        // (0.25, 0.5).
        fvec[2 * k + 0] = fit->p[k].p[0] - c[0] / c[2];
        fvec[2 * k + 1] = fit->p[k].p[1] - c[1] / c[2];
    }
    return 0;
}

double squaredResidualSum(const PointFit& fit, const double* X)
{
    std::vector<double> r(2 * static_cast<std::size_t>(fit.n));
    // The cast only satisfies the callback's signature; pointResiduals does not write through it.
    pointResiduals(const_cast<PointFit*>(&fit), 2 * fit.n, 3, X, r.data(), 1);
    double sum = 0.0;
    for (double v : r)
        sum += v * v;
    return sum;
}

// Linear estimate from two rows per view: R[0] - u R[2] and R[1] - v R[2].
int linearPoint(const PointFit& fit, double* X)
{
    const int rows = 2 * fit.n;
    std::vector<double> A(static_cast<std::size_t>(rows) * 3), b(rows);
    for (int k = 0; k < fit.n; k++) {
        const double* R = fit.R + 9 * k;
        const double* t = fit.t + 3 * k;
        const double u = fit.p[k].p[0], v = fit.p[k].p[1];
        for (int c = 0; c < 3; c++) {
            // Multiplying u = (R[0] X + t[0]) / (R[2] X + t[2]) by its denominator makes it linear
            // in X. Each row's error is thus the image error times the depth, which is why the
            // callers refine the result.
            A[6 * k + c] = R[c] - u * R[6 + c];
            A[6 * k + 3 + c] = R[3 + c] - v * R[6 + c];
        }
        b[2 * k] = t[2] * u - t[0];
        b[2 * k + 1] = t[2] * v - t[1];
    }
    return dgelsy_driver(A.data(), b.data(), X, rows, 3, 1);
}

} // namespace

int triangulate_two_cameras(v3_t* X, v2_t p, v2_t q, const double* R0, const double* t0, const double* R1,
                            const double* t1, double* error)
{
    const v2_t pts[2] = {p, q};
    // The callback expects the views back to back, so both cameras are copied into one block.
    double R[18], t[6];
    for (int i = 0; i < 9; i++) {
        R[i] = R0[i];
        R[9 + i] = R1[i];
    }
    for (int i = 0; i < 3; i++) {
        t[i] = t0[i];
        t[3 + i] = t1[i];
    }
    PointFit fit{2, pts, R, t};
    double x[3];
    // On failure neither X nor error is written.
    if (!linearPoint(fit, x))
        return 0;
    lmdif1_driver(pointResiduals, &fit, 4, 3, x, 1.0e-10);
    *X = v3_new(x[0], x[1], x[2]);
    // This is the plain sum of squares, unlike the root mean square in refine_point_multi_view: a
    // sum of 0.25 over two views gives 0.25 here and about 0.354 there.
    if (error)
        *error = squaredResidualSum(fit, x);
    return 1;
}

int refine_point_multi_view(v3_t* X, v3_t X0, int n, const v2_t* p, const double* R, const double* t, double* error)
{
    // One view gives two equations for three unknowns, so the depth would stay open.
    if (n < 2)
        return 0;
    PointFit fit{n, p, R, t};
    double x[3] = {X0.p[0], X0.p[1], X0.p[2]};
    lmdif1_driver(pointResiduals, &fit, 2 * n, 3, x, 0.00001);
    *X = v3_new(x[0], x[1], x[2]);
    if (error)
        *error = std::sqrt(squaredResidualSum(fit, x) / n);
    return 1;
}

int triangulate_multi_view(v3_t* X, int n, const v2_t* p, const double* R, const double* t, double* error)
{
    if (n < 2)
        return 0;
    PointFit fit{n, p, R, t};
    double x[3];
    if (!linearPoint(fit, x))
        return 0;
    // The linear result serves only as the start; X and error are written by the refinement.
    return refine_point_multi_view(X, v3_new(x[0], x[1], x[2]), n, p, R, t, error);
}
