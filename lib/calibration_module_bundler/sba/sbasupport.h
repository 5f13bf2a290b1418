#ifndef SBASUPPORT_H
#define SBASUPPORT_H

#include "sbaexport.h"
#include "sbacallbacks.h"

#include <cstddef>
#include <vector>

struct SbaCrsm;
struct SbaInfo;

// Residual and error helpers shared by the sparse solvers.

// e = x - y over count values; returns the sum of squares of e.
HVSBA_EXPORT double sba_residual_sq(double* e, const double* x, const double* y, int count);

// e = x - y, then e_ij = F_ij e_ij per measurement with its upper triangular
// sx x sx weighting factor F_ij (row-major); returns the sum of squares.
HVSBA_EXPORT double sba_weighted_residual_sq(double* e, const double* x, const double* y, const double* factors, int sx,
                                             int nvis);

// Largest relative change |(r_k - t_k) / r_k| between the current residuals r
// and the trial residuals t; a component whose magnitude is below threshold in
// both vectors is left out.
HVSBA_EXPORT double sba_residual_change(const double* r, const double* t, long count, double threshold);

// Mean distance between the first two components of x and y per measurement.
HVSBA_EXPORT double sba_mean_reprojection_error(int n, int sx, const double* x, const double* y, const SbaCrsm* index,
                                                int* positions, int* others);

// Prints every non-finite component of y, camera by camera.
HVSBA_EXPORT void sba_report_invalid_projections(const double* y, int m, int sx, const SbaCrsm* index, int* positions,
                                                 int* others);

// M <- F M in place, for an sx x cols block M and an upper triangular sx x sx
// factor F (both row-major).
HVSBA_EXPORT void sba_multiply_upper_factor(double* M, const double* F, int sx, int cols);

// Stores a run's figures in info (when given), in the order SbaInfo lists them.
HVSBA_EXPORT void sba_store_info(SbaInfo* info, double initial_error, double final_error, double gradient_max,
                                 double last_step_sq, double relative_damping, int iterations, int stop,
                                 int projections, int jacobians, int systems);

// Camera-major view of an n x m visibility mask (point-major, one char per
// pair): the visible pairs of camera j are slots columnStart[j] to
// columnStart[j + 1] - 1, each with its point in columnPoint and its
// measurement (point-major order) in columnMeas. Returns the number of visible
// pairs; throws std::bad_alloc when the lists cannot be allocated.
HVSBA_EXPORT int sba_column_view(int n, int m, const char* mask, std::vector<int>& columnStart,
                                 std::vector<int>& columnPoint, std::vector<int>& columnMeas);

// Weighting factors of the measurement covariances: for every visible pair of
// index (n points), the upper triangular sx x sx F_ij with F_ij^T F_ij the
// inverse of its covariance, stored by measurement. Returns 1 when every
// covariance is positive definite, 0 (after a message naming the solver) at the
// first that is not, -1 on a fatal error.
HVSBA_EXPORT int sba_covariance_factors(const SbaCrsm* index, int n, const double* covariances, double* factors, int sx,
                                        const char* solver);

// Context of the batched forward-difference Jacobian.
struct SbaFdjacContext {
    SbaProjectAll project_all = nullptr;
    int sa = 0;
    int sb = 0;
    int sx = 0;
    void* adata = nullptr;
    double* y = nullptr;     // sx * nvis scratch
    double* y1 = nullptr;    // sx * nvis scratch
    double* delta = nullptr; // max(n, m) scratch
};

// Forward-difference Jacobian in sa + sb + 1 evaluations of the projection:
// one parameter index is perturbed in every camera (or every point) at once.
// context is an SbaFdjacContext.
HVSBA_EXPORT void sba_fdjac_batched(double* p, SbaCrsm* index, int* positions, int* others, double* jac, void* context);

// Compares jacobian_all with forward differences of project_all at p and prints
// the suspicious gradients of the free cameras' measurements. Returns the
// number of suspicious gradients, or SBA_FATAL_ERROR when memory is exhausted.
HVSBA_EXPORT int sba_check_jacobian(SbaProjectAll project_all, SbaJacobianAll jacobian_all, double* p, SbaCrsm* index,
                                    int* positions, int* others, int mf, int sa, int sb, int sx, void* project_data,
                                    void* jacobian_data);
HVSBA_EXPORT int sba_check_motion_jacobian(SbaProjectAll project_all, SbaJacobianAll jacobian_all, double* p,
                                           SbaCrsm* index, int* positions, int* others, int mf, int sa, int sx,
                                           void* project_data, void* jacobian_data);

// Work sharing of the solvers' passes over cameras or points. A pass whose
// tasks each write only their own blocks, with every sum in a fixed order,
// gives the same bits on any number of threads; it goes to the process's pool
// (hv::util::TaskPool) only when it is large enough to gain from it: at least
// 2000 observations, two tasks or more, and a pool of more than one thread.
HVSBA_EXPORT bool sba_pass_runs_on_pool(int nvis, int tasks);

// Most cameras a projection or finite-difference pass works on at once.
constexpr int kSbaMaxCameraWorkers = 8;

// Doubles between two tasks' scratch areas of `count` doubles: rounded up to
// whole cache lines plus one, so that no two tasks write to the same line.
HVSBA_EXPORT std::size_t sba_scratch_stride(std::size_t count);

#endif
