#ifndef SBADENSECHOLESKY_H
#define SBADENSECHOLESKY_H

#include "sbaexport.h"

// Dense Cholesky factorisation A = L L^T of a symmetric positive definite
// matrix, and the solve with its factor: the reduced camera system's solver.
//
// Layout: n x n, row-major. The factorisation reads the lower triangle
// (diagonal included) only, writes L into it and leaves the strict upper
// triangle as it was.
//
// Method: the column-by-column Cholesky, computed in square blocks. Each step
// factors a diagonal block, solves the blocks below it against that factor and
// subtracts their products from the blocks still to come. A step's solves and
// updates are independent and run on the project's thread pool; each block is
// computed by one task with the same arithmetic whatever thread runs it, and
// the steps follow each other in a fixed order, so the factor is bitwise the
// same for every pool size.
//
// Threading: both functions may be called from any thread, including from
// inside a pool loop; they share no state.
//
// Bad input: a matrix that is not positive definite (a pivot that is not
// greater than zero, or not a number) ends the factorisation with the order
// of that leading minor; the array then holds a partial factor.

// Factors a in place; returns 0, or k >= 1 when the leading minor of order k
// is not positive definite. n <= 0 does nothing and returns 0.
HVSBA_EXPORT int sbaCholeskyFactor(double* a, int n);

// Solves L L^T x = b for x in place of b, with the factor L written by
// sbaCholeskyFactor into the lower triangle of l.
HVSBA_EXPORT void sbaCholeskySolve(const double* l, double* b, int n);

#endif
