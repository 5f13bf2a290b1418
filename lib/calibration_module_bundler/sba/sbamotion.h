#ifndef SBAMOTION_H
#define SBAMOTION_H

#include "sbaexport.h"
#include "sbacallbacks.h"
#include "sbaconstraints.h"
#include "sbaoptions.h"

// Levenberg-Marquardt over m camera blocks (sa doubles each, the first mf
// fixed) against fixed 3D points, which reach the projection through the
// caller's data. p holds the m camera blocks only. Options 0 to 4 are used.
// jacobian_all fills one A_ij (sx x sa) per measurement; null selects forward
// differences. Returns the number of iterations, -1 on failure,
// SBA_FATAL_ERROR when memory is exhausted or LAPACK refuses an argument.
HVSBA_EXPORT int sba_mot_levmar_x(int n, int m, int mf, const char* mask, double* p, int sa, double* x,
                                  double* covariances, int sx, SbaProjectAll project_all, SbaJacobianAll jacobian_all,
                                  void* user_data, int max_iterations, int verbose, const SbaOptions* options,
                                  SbaInfo* info, int use_camera_constraints, CameraConstraintSet* camera_constraints);

// The same over a per-observation projection; info entries 7 and 8 count
// single projections. Large problems project and (without a Jacobian)
// difference camera by camera on the process's thread pool
// (hv::util::TaskPool, at most 8 cameras at once): calls for different cameras
// may run concurrently, while all calls for one camera within one pass come
// from the same thread. Results do not depend on the pool's size.
HVSBA_EXPORT int sba_mot_levmar_simple(int n, int m, int mf, const char* mask, double* p, int sa, double* x,
                                       double* covariances, int sx, SbaMotProjectOne project_one,
                                       SbaMotJacobianOne jacobian_one, void* user_data, int max_iterations, int verbose,
                                       const SbaOptions* options, SbaInfo* info, int use_camera_constraints,
                                       CameraConstraintSet* camera_constraints);

HVSBA_EXPORT void sba_mot_proj_wrap(double* p, SbaCrsm* index, int* positions, int* others, double* hx, void* context);
HVSBA_EXPORT void sba_mot_jac_wrap(double* p, SbaCrsm* index, int* positions, int* others, double* jac, void* context);
HVSBA_EXPORT void sba_mot_Qs_fdjac(double* p, SbaCrsm* index, int* positions, int* others, double* jac, void* context);

#endif
