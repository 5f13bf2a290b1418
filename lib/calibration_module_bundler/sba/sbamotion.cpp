/*
 * Refines camera blocks by Levenberg-Marquardt while the 3D points stay fixed. Without unknown
 * points no two cameras share an unknown, so the normal equations split into one small system per
 * free camera and no reduced camera system is needed. A run counts and indexes the observations,
 * allocates its memory once, prepares the weights and the Jacobian, and takes the starting error.
 * It then alternates a linearisation at p with damped trial steps until a stop reason is set. The
 * per-observation interface sits on top: its adapters turn single-projection callbacks into whole
 * passes, finding their data through a context passed as the user data.
 */
#include "sbamotion.h"

#include "sbacholesky.h"
#include "sbacrsm.h"
#include "sbalevmar.h"
#include "sbasupport.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

namespace
{

using std::size_t;

// Weighted squared distance of the flagged parameters from their target values: weight 2, target 5
// and parameter 3 add 2 * 2 * 2 = 8. Fixed cameras are summed too; since they never move, they add
// the same constant to every trial error.
double cameraPenalty(const double* q, int m, int sa, const CameraConstraintSet* sets)
{
    double sum = 0.0;
    for (int j = 0; j < m; ++j) {
        const CameraConstraintSet& c = sets[j];
        const double* a = q + static_cast<size_t>(j) * sa;
        for (int k = 0; k < sa; ++k)
            if (c.flags[k]) {
                const double d = c.values[k] - a[k];
                sum += c.weights[k] * d * d;
            }
    }
    return sum;
}

// The state of one motion-only run between its steps.
struct MotRun : SbaRun {
    // Doubles per camera block; ssa is its square, the size of one U_j.
    int sa = 0;
    std::size_t ssa = 0;
    bool useCam = false;
    CameraConstraintSet* cams = nullptr;
    // Row-major sx x sa blocks, placed by measurement number and not by camera order.
    std::vector<double> jac; // per measurement A_ij
    std::vector<double> U;   // m blocks sa x sa
    // Undamped diagonals of the U_j, constraint weights included. Each trial damping is added to
    // these, so they must be saved before the first damped solve of an iteration.
    std::vector<double> diag;
    // The observations camera by camera (points increasing): camStart (m + 1)
    // into the index element of each; built with the work arrays.
    std::vector<int> camStart, camElement, camPoint;
};

// Common exit once the working memory exists: frees the index, and the Cholesky call with null
// arguments releases the buffers that routine keeps between solves. Earlier exits have at most the
// index to free.
int finishRun(MotRun& r, int result)
{
    sba_crsm_free(&r.idx);
    sba_Axb_Chol(nullptr, nullptr, nullptr, 0, 0);
    return result;
}

// Working memory of the whole run; false when memory ran out.
bool allocateWork(MotRun& r, int maxRow, int maxColumn, bool differences)
{
    try {
        sbaAllocateRun(r, maxRow, maxColumn, differences);
        r.jac.resize(r.ny * r.sa);
        r.U.resize(static_cast<size_t>(r.m) * r.ssa);
        r.diag.resize(r.N);
        // Inside the try because it fills vectors and can run out of memory like the resizes.
        sba_crsm_column_view(&r.idx, r.camStart, r.camElement, r.camPoint);
    } catch (const std::bad_alloc&) {
        // The size reported is an estimate from the array dimensions, capped at UINT_MAX so that
        // it fits the format.
        std::fprintf(stderr, "SBA: memory allocation request for %u bytes failed in file %s, line %d, exiting\n",
                     static_cast<unsigned>(std::min<size_t>(UINT_MAX, (r.ny * (r.sa + 4) + r.N * 4) * sizeof(double))),
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

// The damped (or, with value 0, the plain) diagonals of the free cameras' U_j.
void setDiagonals(MotRun& r, double value)
{
    // The diagonal is overwritten from diag, not incremented, so rejected dampings do not pile up.
    // With a plain entry of 10, a rejected mu of 0.5 and then a mu of 1 give 10.5 and then 11, not
    // 11.5.
    for (int j = r.mf; j < r.m; ++j) {
        double* Uj = r.U.data() + static_cast<size_t>(j) * r.ssa;
        for (int c = 0; c < r.sa; ++c)
            Uj[c * r.sa + c] = r.diag[static_cast<size_t>(j) * r.sa + c] + value;
    }
}

// U_j = sum_i A_ij^T A_ij and g_j = sum_i A_ij^T e_ij of the free cameras at
// p, camera constraints included. Camera j's sums take its points in
// increasing order on one task whatever runs them, so they do not depend on
// the pool or its size.
void buildNormalEquations(MotRun& r)
{
    const int sa = r.sa, sx = r.sx;
    // The sums below only add, and the entries of the fixed cameras are never written again, so
    // this clearing also keeps their gradient at zero.
    std::fill(r.U.begin(), r.U.end(), 0.0);
    std::fill(r.g.begin(), r.g.end(), 0.0);
    // A task writes only its own camera's U_j and g_j, so the tasks need no lock. jf counts free
    // cameras from 0; adding mf gives the camera number.
    const auto cameraSums = [&](int jf) {
        const int j = jf + r.mf;
        double* Uj = r.U.data() + static_cast<size_t>(j) * r.ssa;
        double* gj = r.g.data() + static_cast<size_t>(j) * sa;
        for (int s = r.camStart[static_cast<size_t>(j)]; s < r.camStart[static_cast<size_t>(j) + 1]; ++s) {
            // camElement leads to an element of the index, and the index's val gives the
            // measurement number by which the Jacobian and the residuals are stored.
            const size_t meas = static_cast<size_t>(r.idx.val[r.camElement[static_cast<size_t>(s)]]);
            const double* A = r.jac.data() + meas * sx * sa;
            const double* eij = r.e.data() + meas * sx;
            for (int row = 0; row < sa; ++row) {
                for (int c = 0; c < sa; ++c) {
                    double v = 0.0;
                    for (int l = 0; l < sx; ++l)
                        v += A[l * sa + row] * A[l * sa + c];
                    Uj[row * sa + c] += v;
                }
                double v = 0.0;
                for (int l = 0; l < sx; ++l)
                    v += A[l * sa + row] * eij[l];
                gj[row] += v;
            }
        }
    };
    const int free = r.m - r.mf;
    if (sba_pass_runs_on_pool(r.nvis, free))
        hv::util::TaskPool::instance().parallelFor(free, cameraSums);
    else
        for (int jf = 0; jf < free; ++jf)
            cameraSums(jf);
    if (!r.useCam)
        return;
    // Adds the linearised cameraPenalty, so both must use the same residual, target minus
    // parameter. With weight 2, target 5 and parameter 3, U gains 2 and g gains 4; on its own,
    // undamped, that yields a step of 2, exactly onto the target.
    for (int j = r.mf; j < r.m; ++j) {
        const CameraConstraintSet& c = r.cams[j];
        const double* a = r.p + static_cast<size_t>(j) * sa;
        for (int q = 0; q < sa; ++q)
            if (c.flags[q]) {
                r.U[static_cast<size_t>(j) * r.ssa + q * sa + q] += c.weights[q];
                r.g[static_cast<size_t>(j) * sa + q] += c.weights[q] * (c.values[q] - a[q]);
            }
    }
}

// Jacobian and normal equations at p, with the gradient's largest component,
// ||p||^2 and the undamped diagonals.
void linearise(MotRun& r)
{
    // Needs r.e to hold the residuals at the current p: the gradient below combines them with this
    // Jacobian.
    r.jacobian(r.p, &r.idx, r.positions, r.others, r.jac.data(), r.jacobianData);
    ++r.njev;
    // The residuals are weighted by these same factors. Leaving the Jacobian unweighted would make
    // the gradient belong to a different error than the one being lowered.
    if (r.covariances)
        for (int q = 0; q < r.nvis; ++q)
            sba_multiply_upper_factor(r.jac.data() + static_cast<size_t>(q) * r.sx * r.sa,
                                      r.factors.data() + static_cast<size_t>(q) * r.sx * r.sx, r.sx, r.sa);
    buildNormalEquations(r);

    r.gInf = 0.0;
    r.pL2 = 0.0;
    // Fixed cameras have zero gradient and so cannot hold up convergence, but their parameters do
    // count in ||p||^2, which scales the threshold for a small step.
    for (size_t q = 0; q < r.N; ++q) {
        r.gInf = std::max(r.gInf, std::fabs(r.g[q]));
        r.pL2 += r.p[q] * r.p[q];
    }
    r.maxDiag = 0.0;
    for (int j = r.mf; j < r.m; ++j)
        for (int c = 0; c < r.sa; ++c) {
            const double d = r.U[static_cast<size_t>(j) * r.ssa + c * r.sa + c];
            r.diag[static_cast<size_t>(j) * r.sa + c] = d;
            r.maxDiag = std::max(r.maxDiag, d);
        }
    // Keeps the scale positive even if all diagonals are zero; the run later divides mu by it.
    r.maxDiag = std::max(r.maxDiag, DBL_MIN);
}

// The step of every free camera from its own damped system; rejected when
// one of them is not positive definite.
SbaSolveResult solveDampedSystems(MotRun& r)
{
    // Only the diagonals are renewed between trials, so the off-diagonal entries of U_j must
    // survive each solve until the next linearisation.
    setDiagonals(r, r.damping.mu);
    bool rejected = false;
    for (int j = 0; j < r.m; ++j) {
        double* daj = r.dp.data() + static_cast<size_t>(j) * r.sa;
        // A zero step keeps a fixed camera unchanged in p + dp.
        if (j < r.mf) {
            std::fill(daj, daj + r.sa, 0.0);
            continue;
        }
        const int solved = sba_Axb_Chol(r.U.data() + static_cast<size_t>(j) * r.ssa,
                                        r.g.data() + static_cast<size_t>(j) * r.sa, daj, r.sa, 0);
        if (solved < 0)
            return SbaSolveResult::Fatal;
        // The loop goes on to the remaining cameras after a failed one, so nlss grows by the
        // number of free cameras either way. dp is only usable when all of them were solved.
        if (solved == 0)
            rejected = true;
    }
    r.nlss += r.m - r.mf;
    return rejected ? SbaSolveResult::Rejected : SbaSolveResult::Solved;
}

// The iterations; returns 0, or (with failed set) the run's result when it
// must end at once.
int iterate(MotRun& r, int max_iterations, const SbaOptions& opts, bool& failed)
{
    // Options 0 to 4 are tau, eps1, eps2, eps3 and eps4; eps2 is already in the run. The last two
    // are squared because E is a squared error, which saves taking roots.
    const double tau = std::fabs(opts[0]);
    const double eps1 = std::fabs(opts[1]);
    const double eps3sq = opts[3] * opts[3];
    const double eps4sq = opts[4] * opts[4];
    failed = false;
    // A stop reason set before the call, such as an invalid starting error, skips the loop
    // altogether.
    while (!r.stop) {
        linearise(r);
        if (sbaGradientConverged(r, eps1, tau))
            break;

        const int result = sbaDampedSteps(
            r, [&r] { return solveDampedSystems(r); },
            [&](const SbaTrial& t) {
                // Compared before the step is taken, because sbaTakeStep overwrites r.E. The step
                // is still taken when its reduction is small: it did lower the error.
                if (sbaSmallRelativeReduction(eps4sq, r.E, t.Et))
                    r.stop = SBA_STOP_SMALL_RELATIVE_REDUCTION;
                sbaTakeStep(r, t.Et);
            },
            failed);
        if (failed)
            return result;
        // Leaves before the tests below can replace this reason, on which the return value of -1
        // depends.
        if (r.stop == SBA_STOP_INVALID_ERROR)
            break;
        // k counts finished iterations, so the current one is k + 1: with a limit of 1 the first
        // pass stops here and k ends at 1. On the last allowed iteration this reason replaces any
        // set during the step and wins over a small error.
        if (r.k + 1 >= max_iterations)
            r.stop = SBA_STOP_ITERATION_LIMIT;
        else if (r.E <= eps3sq)
            r.stop = SBA_STOP_SMALL_ERROR;
        ++r.k;
    }
    return 0;
}

} // namespace

// Runs the solver over whole-pass callbacks and updates p in place. With max_iterations 0 it only
// checks the Jacobian against the projection: p is not stepped and info is not filled.
int sba_mot_levmar_x(int n, int m, int mf, const char* mask, double* p, int sa, double* x, double* covariances, int sx,
                     SbaProjectAll project_all, SbaJacobianAll jacobian_all, void* user_data, int max_iterations,
                     int verbose, const SbaOptions* options, SbaInfo* info, int use_camera_constraints,
                     CameraConstraintSet* camera_constraints)
{
    if (n < 0 || m < 0 || mf < 0 || mf > m || sa < 0 || sx <= 0 || !p || !x || !mask || !project_all) {
        std::fprintf(stderr, "SBA: invalid problem description in sba_mot_levmar_x()\n");
        return -1;
    }
    const SbaOptions defaults;
    const SbaOptions& opts = options ? *options : defaults;

    int nvis = 0, maxColumn = 0;
    if (!sbaCountObservations(n, m, mask, nvis, maxColumn)) {
        std::fprintf(stderr, "SBA: memory allocation request failed in sba_mot_levmar_x()\n");
        return SBA_FATAL_ERROR;
    }
    // Fixed cameras count as unknowns here as well. Ten observations of sx = 2 give 20 values,
    // enough for 3 cameras of 6 parameters (18) but not of 7 (21). The comparison is made in 64
    // bits so that large products do not overflow.
    if (static_cast<long long>(sx) * nvis < static_cast<long long>(m) * sa) {
        std::fprintf(stderr,
                     "SBA: sba_mot_levmar_x() cannot solve a problem with fewer measurements [%d] than unknowns [%d]\n",
                     sx * nvis, m * sa);
        return -1;
    }

    MotRun r;
    // From here on the index is owned by this run, and each return has to free it.
    if (sba_crsm_alloc(&r.idx, n, m, nvis) != 0)
        return SBA_FATAL_ERROR;
    sba_crsm_fill(&r.idx, mask);
    int maxRow = 0;
    // The most cameras seeing any one point; with maxColumn it is passed on to size the run's
    // memory.
    for (int i = 0; i < n; ++i)
        maxRow = std::max(maxRow, r.idx.rowptr[i + 1] - r.idx.rowptr[i]);

    r.n = n;
    r.m = m;
    r.mf = mf;
    r.sx = sx;
    r.nvis = nvis;
    r.N = static_cast<size_t>(m) * sa;
    r.ny = static_cast<size_t>(nvis) * sx;
    r.p = p;
    r.x = x;
    r.covariances = covariances;
    r.project_all = project_all;
    r.user_data = user_data;
    r.verbose = verbose;
    r.solver = "sba_mot_levmar_x";
    r.eps2 = std::fabs(opts[2]);
    r.sa = sa;
    r.ssa = static_cast<size_t>(sa) * sa;
    r.useCam = use_camera_constraints != 0 && camera_constraints != nullptr;
    r.cams = camera_constraints;
    // A local copy, so that the lambda captures a few scalars and a pointer; naming r.useCam
    // inside it would copy the whole run. The constraint array itself is not copied and must
    // outlive the run.
    const bool useCam = r.useCam;
    r.penalties = [=](const double* q) { return useCam ? cameraPenalty(q, m, sa, camera_constraints) : 0.0; };
    if (!allocateWork(r, maxRow, maxColumn, !jacobian_all)) {
        sba_crsm_free(&r.idx);
        return SBA_FATAL_ERROR;
    }
    // Must come before the starting error, whose residuals use the weighting factors, and before
    // any use of r.jacobian. The 0 stands for the absent point block.
    const int prepared = sbaPrepareEvaluation(r, jacobian_all, sa, 0);
    if (prepared != 1)
        return finishRun(r, prepared);

    sbaStartError(r, "mot-SBA");
    const double initialE = r.E;
    if (!std::isfinite(r.E))
        r.stop = SBA_STOP_INVALID_ERROR;
    else if (max_iterations == 0) {
        // Checks r.jacobian, the one the iterations would use, not the argument, which may be
        // null.
        const int checked = sba_check_motion_jacobian(project_all, r.jacobian, p, &r.idx, r.positions, r.others, mf, sa,
                                                      sx, user_data, r.jacobianData);
        return finishRun(r, checked < 0 ? SBA_FATAL_ERROR : 0);
    } else if (max_iterations < 0)
        r.stop = SBA_STOP_ITERATION_LIMIT;

    bool failed = false;
    const int result = iterate(r, max_iterations, opts, failed);
    if (failed)
        return finishRun(r, result);
    setDiagonals(r, 0.0);

    // mu is reported relative to the largest diagonal element, the same scale as tau. An invalid
    // error still fills info before -1 is returned; a run that converges at its starting point
    // returns 0 iterations.
    sba_store_info(info, initialE, r.E, r.gInf, r.dpL2, r.damping.mu / r.maxDiag, r.k, r.stop, r.nfev, r.njev, r.nlss);
    return finishRun(r, r.stop == SBA_STOP_INVALID_ERROR ? -1 : r.k);
}

namespace
{

// What the adapters below need to turn one pass into single callbacks. It lives on the stack of
// sba_mot_levmar_simple for the whole run.
struct MotWrapContext {
    SbaMotProjectOne project_one = nullptr;
    SbaMotJacobianOne jacobian_one = nullptr;
    int sa = 0;
    int sx = 0;
    void* adata = nullptr;
    // Camera j owns the entries s from columnStart[j] up to, not including, columnStart[j + 1].
    // Cameras with 2, 0 and 3 observations give 0, 2, 2, 5. The two arrays below hold the point
    // and the measurement number of entry s.
    std::vector<int> columnStart;
    std::vector<int> columnPoint;
    std::vector<int> columnMeas;
    // Unperturbed projections by measurement number, refilled at the start of each difference
    // pass.
    std::vector<double> y0;
    std::vector<double> y1; // per camera: one perturbed projection, a cache line apart
};

// Camera j's scratch projection.
double* scratchOf(MotWrapContext& c, int j)
{
    return c.y1.data() + static_cast<std::size_t>(j) * sba_scratch_stride(static_cast<std::size_t>(c.sx));
}

// Runs fn(j) for every camera, on the pool when the pass is large enough.
template <typename Fn> void forEachCamera(const MotWrapContext& c, int m, const Fn& fn)
{
    // The size of columnPoint is the number of observations. The worker cap bounds how many
    // cameras the caller's callbacks see at once.
    if (sba_pass_runs_on_pool(static_cast<int>(c.columnPoint.size()), m)) {
        hv::util::TaskPool::instance().parallelFor(m, fn, kSbaMaxCameraWorkers);
        return;
    }
    for (int j = 0; j < m; ++j)
        fn(j);
}

bool buildColumnView(MotWrapContext& c, int n, int m, const char* mask)
{
    try {
        const int nvis = sba_column_view(n, m, mask, c.columnStart, c.columnPoint, c.columnMeas);
        c.y0.resize(static_cast<size_t>(nvis) * c.sx);
        // At least one scratch slot is allocated even without cameras.
        c.y1.resize(static_cast<size_t>(std::max(m, 1)) * sba_scratch_stride(static_cast<size_t>(c.sx)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

// Results go to the slot of their measurement number, so the order in which cameras finish does
// not matter. Only the camera count is read from the index; the layout comes from the context,
// which must be built from the same mask.
void sba_mot_proj_wrap(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* hx, void* context)
{
    MotWrapContext* c = static_cast<MotWrapContext*>(context);
    forEachCamera(*c, index->nc, [&](int j) {
        double* aj = p + static_cast<size_t>(j) * c->sa;
        for (int s = c->columnStart[j]; s < c->columnStart[j + 1]; ++s)
            c->project_one(j, c->columnPoint[s], aj, hx + static_cast<size_t>(c->columnMeas[s]) * c->sx, c->adata);
    });
}

// Runs on the calling thread alone, so jacobian_one, unlike project_one, is not called
// concurrently from here.
void sba_mot_jac_wrap(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* jac, void* context)
{
    MotWrapContext* c = static_cast<MotWrapContext*>(context);
    const size_t block = static_cast<size_t>(c->sx) * c->sa;
    for (int j = 0; j < index->nc; ++j) {
        double* aj = p + static_cast<size_t>(j) * c->sa;
        for (int s = c->columnStart[j]; s < c->columnStart[j + 1]; ++s)
            c->jacobian_one(j, c->columnPoint[s], aj, jac + static_cast<size_t>(c->columnMeas[s]) * block, c->adata);
    }
}

// Forward differences: one pass at p, then one more projection of each observation per camera
// parameter, so 1 + sa projections per observation.
void sba_mot_Qs_fdjac(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* jac, void* context)
{
    MotWrapContext* c = static_cast<MotWrapContext*>(context);
    const int sa = c->sa, sx = c->sx;
    const size_t block = static_cast<size_t>(sx) * sa;
    sba_mot_proj_wrap(p, index, nullptr, nullptr, c->y0.data(), context);
    // Camera j's task perturbs only a_j (in place) and writes only the rows
    // of j's own measurements.
    forEachCamera(*c, index->nc, [&](int j) {
        double* y1 = scratchOf(*c, j);
        double* aj = p + static_cast<size_t>(j) * sa;
        for (int k = 0; k < sa; ++k) {
            const double saved = aj[k];
            // The step is a ten-thousandth of the parameter but at least 1e-6: 500 is moved by
            // 0.05, while 0.001 would get 1e-7 and is raised to 1e-6. The floor also keeps the
            // division defined for a zero parameter.
            const double delta = std::max(std::fabs(saved) * 1e-4, 1e-6);
            const double inv = 1.0 / delta;
            aj[k] = saved + delta;
            for (int s = c->columnStart[j]; s < c->columnStart[j + 1]; ++s) {
                const size_t meas = static_cast<size_t>(c->columnMeas[s]);
                c->project_one(j, c->columnPoint[s], aj, y1, c->adata);
                const double* y = c->y0.data() + meas * sx;
                double* A = jac + meas * block;
                // Fills column k of the row-major sx x sa block; y1 is free for the next
                // observation afterwards.
                for (int r = 0; r < sx; ++r)
                    A[r * sa + k] = (y1[r] - y[r]) * inv;
            }
            // Puts the saved value back instead of subtracting delta, which could leave a rounding
            // error in the solver's own p.
            aj[k] = saved;
        }
    });
}

int sba_mot_levmar_simple(int n, int m, int mf, const char* mask, double* p, int sa, double* x, double* covariances,
                          int sx, SbaMotProjectOne project_one, SbaMotJacobianOne jacobian_one, void* user_data,
                          int max_iterations, int verbose, const SbaOptions* options, SbaInfo* info,
                          int use_camera_constraints, CameraConstraintSet* camera_constraints)
{
    if (n < 0 || m < 0 || sx <= 0 || !mask || !project_one) {
        std::fprintf(stderr, "SBA: invalid problem description in sba_mot_levmar_x()\n");
        return -1;
    }
    MotWrapContext context;
    context.project_one = project_one;
    context.jacobian_one = jacobian_one;
    context.sa = sa;
    context.sx = sx;
    context.adata = user_data;
    if (!buildColumnView(context, n, m, mask)) {
        std::fprintf(stderr, "SBA: memory allocation request failed in sba_mot_levmar_simple()\n");
        return SBA_FATAL_ERROR;
    }
    const int nvis = static_cast<int>(context.columnPoint.size());
    // The difference adapter is passed as an ordinary Jacobian, so the solver never sets up its
    // generic forward differences for this interface.
    const int result = sba_mot_levmar_x(n, m, mf, mask, p, sa, x, covariances, sx, sba_mot_proj_wrap,
                                        jacobian_one ? sba_mot_jac_wrap : sba_mot_Qs_fdjac, &context, max_iterations,
                                        verbose, options, info, use_camera_constraints, camera_constraints);
    // The solver counts whole passes, and a pass covers each observation once: 12 passes over 500
    // observations become 6000.
    if (info) {
        (*info)[7] *= nvis;
        (*info)[8] *= nvis;
    }
    return result;
}
