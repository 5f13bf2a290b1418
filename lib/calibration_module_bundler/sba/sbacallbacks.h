#ifndef SBACALLBACKS_H
#define SBACALLBACKS_H

struct SbaCrsm;

// Whole-problem callbacks of the expert solvers. The two int lists are scratch
// index lists as long as the longest row or column of the visibility index.
// Projections fill hx (sx doubles per measurement, in measurement order);
// Jacobians fill jac with, per measurement, A_ij (sx x sa, row-major) followed
// by B_ij (sx x sb, row-major; absent in the motion-only solver).
using SbaProjectAll = void (*)(double* p, SbaCrsm* index, int* positions, int* others, double* hx, void* adata);
using SbaJacobianAll = void (*)(double* p, SbaCrsm* index, int* positions, int* others, double* jac, void* adata);

// Per-measurement callbacks of the simple interfaces (camera j, point i).
using SbaProjectOne = void (*)(int j, int i, double* aj, double* bi, double* xij, void* adata);
using SbaJacobianOne = void (*)(int j, int i, double* aj, double* bi, double* Aij, double* Bij, void* adata);
using SbaMotProjectOne = void (*)(int j, int i, double* aj, double* xij, void* adata);
using SbaMotJacobianOne = void (*)(int j, int i, double* aj, double* Aij, void* adata);

#endif
