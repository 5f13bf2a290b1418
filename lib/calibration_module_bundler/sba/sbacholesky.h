#ifndef SBACHOLESKY_H
#define SBACHOLESKY_H

#include "sbaexport.h"

// Cholesky-based routines of sparse bundle adjustment. Matrices are square,
// row-major and symmetric where the routine needs it. The solve factors in
// blocks on the thread pool (sbadensecholesky.h; same result for every pool
// size); the small inversions and factors go through LAPACK.
// Return values: 1 success, 0 matrix not positive definite (or singular),
// -1 memory exhausted or LAPACK refused an argument (message on standard error).

// Solves A x = b. With in_place 0, A and b are copied into a work buffer that
// grows on demand and is kept between calls; with in_place 1 they are
// overwritten. A null A releases the work buffer and returns 1.
HVSBA_EXPORT int sba_Axb_Chol(double* A, double* B, double* x, int size, int in_place);

// Inverts symmetric positive definite A: the inverse is written into the
// diagonal and lower triangle of A; the strict upper triangle keeps its input.
// A null A releases the work buffer and returns 1.
HVSBA_EXPORT int sba_symat_invert_Chol(double* A, int size);

// Weighting factor of a covariance: factor (row-major) becomes the upper
// triangular F with F^T F = covariance^-1. A null covariance returns 1.
HVSBA_EXPORT int sba_mat_cholinv(const double* covariance, double* factor, int size);

#endif
