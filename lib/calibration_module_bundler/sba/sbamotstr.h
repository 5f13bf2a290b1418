#ifndef SBAMOTSTR_H
#define SBAMOTSTR_H

#include "sbaexport.h"
#include "sbacallbacks.h"
#include "sbaconstraints.h"
#include "sbaoptions.h"

// Sparse Levenberg-Marquardt over m camera blocks (sa doubles each, the first
// mf of them fixed) and n point blocks (sb doubles each), exploiting the block
// structure through the Schur complement on the cameras.
//
// mask: n x m bytes, non-zero where point i is observed in camera j.
// p: m * sa camera parameters followed by n * sb point parameters (updated by
//    accepted steps only).
// x: sx values per observation, point by point, cameras increasing.
// covariances: optional sx x sx covariance per observation (null for none).
// jacobian_all may be null (forward differences). max_iterations 0 runs the
// Jacobian check instead of a minimisation. Optional outputs (null when not
// wanted): point information blocks (n x sb x sb), reduced camera matrix
// (m*sa x m*sa), camera information blocks (m x sa x sa), camera-point
// coupling matrix (m*sa x n*sb).
// Returns the number of iterations, -1 on failure, SBA_FATAL_ERROR when memory
// is exhausted or LAPACK refuses an argument.
HVSBA_EXPORT int sba_motstr_levmar_x(int n, int m, int mf, const char* mask, double* p, int sa, int sb, double* x,
                                     double* covariances, int sx, SbaProjectAll project_all,
                                     SbaJacobianAll jacobian_all, void* user_data, int max_iterations, int verbose,
                                     const SbaOptions* options, SbaInfo* info, int use_camera_constraints,
                                     CameraConstraintSet* camera_constraints, int use_point_constraints,
                                     PointConstraint* point_constraints, double* point_information,
                                     double* reduced_camera_matrix, double* camera_information,
                                     double* coupling_matrix);

// The same over a per-observation projection (and optional Jacobian).
// Info entries 7 and 8 count single projections. Large problems project and
// (without a Jacobian) difference on the process's thread pool
// (hv::util::TaskPool) in runs of up to 32 observations of one camera: calls
// may run concurrently for any cameras, the same camera included, each run
// passing its own copy of the camera block when it perturbs it; callbacks must
// allow that. Results do not depend on the pool's size.
HVSBA_EXPORT int sba_motstr_levmar_simple(int n, int m, int mf, const char* mask, double* p, int sa, int sb, double* x,
                                          double* covariances, int sx, SbaProjectOne project_one,
                                          SbaJacobianOne jacobian_one, void* user_data, int max_iterations, int verbose,
                                          const SbaOptions* options, SbaInfo* info, int use_camera_constraints,
                                          CameraConstraintSet* camera_constraints, int use_point_constraints,
                                          PointConstraint* point_constraints, double* point_information,
                                          double* reduced_camera_matrix, double* camera_information,
                                          double* coupling_matrix);

// Adapters of the simple interface (user data: their wrapper context).
HVSBA_EXPORT void sba_motstr_proj_wrap(double* p, SbaCrsm* index, int* positions, int* others, double* hx,
                                       void* context);
HVSBA_EXPORT void sba_motstr_jac_wrap(double* p, SbaCrsm* index, int* positions, int* others, double* jac,
                                      void* context);
HVSBA_EXPORT void sba_motstr_Qs_fdjac(double* p, SbaCrsm* index, int* positions, int* others, double* jac,
                                      void* context);

#endif
