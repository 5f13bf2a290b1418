#ifndef MATRIX_H
#define MATRIX_H

// Dense linear algebra of the structure-from-motion engine.
//
// Matrices are contiguous row-major arrays of doubles (element (i, j) of an
// m x n matrix at i*n + j); the caller owns every input and output. The
// element-wise operations (matrix_sum, matrix_difference, matrix_scale) may
// write into one of their inputs; products, transposes and the drivers need
// outputs distinct from their inputs. The LAPACK drivers never modify their
// input matrix.

#include "hvsfmglobal.h"

#include <cmath>

// 2-vector and 3-vector values; arrays of them are contiguous and may be read
// as n x 2 or n x 3 matrices through data().
struct v2_t {
    double p[2];
    double* data() { return p; }
    const double* data() const { return p; }
};

struct v3_t {
    double p[3];
    double* data() { return p; }
    const double* data() const { return p; }
};

inline double Vx(const v2_t& v)
{
    return v.p[0];
}
inline double Vy(const v2_t& v)
{
    return v.p[1];
}
inline double Vx(const v3_t& v)
{
    return v.p[0];
}
inline double Vy(const v3_t& v)
{
    return v.p[1];
}
inline double Vz(const v3_t& v)
{
    return v.p[2];
}

inline v2_t v2_new(double x, double y)
{
    return v2_t{{x, y}};
}
inline v2_t v2_scale(double s, const v2_t& v)
{
    return v2_t{{s * v.p[0], s * v.p[1]}};
}

inline v3_t v3_new(double x, double y, double z)
{
    return v3_t{{x, y, z}};
}
inline v3_t v3_add(const v3_t& a, const v3_t& b)
{
    return v3_t{{a.p[0] + b.p[0], a.p[1] + b.p[1], a.p[2] + b.p[2]}};
}
inline v3_t v3_sub(const v3_t& a, const v3_t& b)
{
    return v3_t{{a.p[0] - b.p[0], a.p[1] - b.p[1], a.p[2] - b.p[2]}};
}
inline v3_t v3_scale(double s, const v3_t& v)
{
    return v3_t{{s * v.p[0], s * v.p[1], s * v.p[2]}};
}
inline double v3_squared_norm(const v3_t& v)
{
    return v.p[0] * v.p[0] + v.p[1] * v.p[1] + v.p[2] * v.p[2];
}
inline double v3_norm(const v3_t& v)
{
    return std::sqrt(v3_squared_norm(v));
}
inline double v3_dot(const v3_t& a, const v3_t& b)
{
    return a.p[0] * b.p[0] + a.p[1] * b.p[1] + a.p[2] * b.p[2];
}
HVSFM_EXPORT v3_t v3_mean(int n, const v3_t* v);

// General arithmetic.
HVSFM_EXPORT void matrix_identity(int n, double* I);
HVSFM_EXPORT void matrix_transpose(int m, int n, const double* A, double* AT);
HVSFM_EXPORT void matrix_product(int m, int n, int p, int q, const double* A, const double* B, double* D);
HVSFM_EXPORT void matrix_product_at_b(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D);
HVSFM_EXPORT void matrix_product_a_bt(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D);
HVSFM_EXPORT void matrix_power(int n, const double* A, int k, double* P);
HVSFM_EXPORT void matrix_sum(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D);
HVSFM_EXPORT void matrix_difference(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D);
HVSFM_EXPORT void matrix_scale(int m, int n, const double* A, double s, double* R);
HVSFM_EXPORT double matrix_frobenius_norm(int m, int n, const double* A);
// Ainv = A^-1. Returns 1 on success, 0 when A is singular or LAPACK failed;
// Ainv is left unchanged on failure.
HVSFM_EXPORT int matrix_invert(int n, const double* A, double* Ainv);
HVSFM_EXPORT void matrix_print_rows(int m, int n, const double* A);

// Fixed-size helpers.
HVSFM_EXPORT void matrix_product_3x3(const double* A, const double* B, double* D);
HVSFM_EXPORT void matrix_product_3x3_vec(const double* A, const double* b, double* c);
HVSFM_EXPORT void matrix_product_3x4_vec(const double* P, const double* X, double* x);
HVSFM_EXPORT double matrix_determinant_3x3(const double* A);
HVSFM_EXPORT void vector_cross_product(const double* a, const double* b, double* c);

// Decompositions and solvers.
// Returns the number of real eigenvalues (their right eigenvectors become the
// rows of evec), 0 when A holds a NaN.
HVSFM_EXPORT int dgeev_driver(int n, const double* A, double* evec, double* evals);
// A = U diag(S) VT, S descending. Returns 1 on success, 0 on failure.
HVSFM_EXPORT int dgesvd_driver(int m, int n, const double* A, double* U, double* S, double* VT);
HVSFM_EXPORT int dgesvd_driver_vt(int m, int n, const double* A, double* S, double* VT);
// RQ decomposition A = R Q of a square matrix. Returns 1 on success, 0 on
// failure (R and Q unchanged).
HVSFM_EXPORT int dgeqrf_driver(int m, int n, const double* A, double* R, double* Q);
// Least-squares solution of A x = b (m >= n). Returns 1 on success, 0 when the
// problem is refused (x unchanged) or LAPACK failed.
HVSFM_EXPORT int dgelsy_driver(const double* A, const double* b, double* x, int m, int n, int nrhs);
// Solution of the square system A x = b. Returns 1 on success, 0 when A is
// singular or LAPACK failed.
HVSFM_EXPORT int dgesv_driver(int n, const double* A, const double* b, double* x);
// v = the right singular vector of the smallest singular value (first on
// ties). Returns 1 on success, 0 when the decomposition failed (v unchanged).
HVSFM_EXPORT int smallest_right_singular_vector(int m, int n, const double* A, double* v);
// SVD of the scatter matrix sum p p^T of n 3D points (not centred).
HVSFM_EXPORT int point_scatter_svd(int n, const double* points, double* U, double* S, double* VT);
// Golub-Reinsch SVD of an m x n matrix (m >= n). Singular values stay
// unsorted and non-negative. Returns 0 on success, otherwise the index of the
// singular value that did not converge (-1 for index 0). With withv set, VT
// receives V^T, also after a failure.
HVSFM_EXPORT int svd_golub_reinsch(int m, int n, int withu, int withv, double eps, double tol, const double* A,
                                   double* s, double* U, double* V, double* VT);

// Levenberg-Marquardt. A residual function fills fvec (m entries) for the
// parameters x; user is the caller's data. iflag is MINPACK's: 1 for a
// residual, 2 for a finite-difference step, 0 for the progress call.
typedef int (*LmResidualFn)(void* user, int m, int n, const double* x, double* fvec, int iflag);

// Both drivers leave the fitted parameters in x and return MINPACK's info
// (-1 when the problem is refused because m < n; x is then unchanged).
HVSFM_EXPORT int lmdif1_driver(LmResidualFn fcn, void* user, int m, int n, double* x, double tol);
HVSFM_EXPORT int lmdif_full_driver(LmResidualFn fcn, void* user, int m, int n, double* x, double tol);

#endif
