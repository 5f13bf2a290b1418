/*
 * Works on flat arrays in which the visible camera-point pairs are numbered point by point, and
 * the compressed index links a pair to its measurement number, so residuals, weighting factors and
 * Jacobian blocks are all addressed by that number. Residual helpers turn measurements and
 * projections into errors and sums. The Jacobian is either approximated by perturbing parameters
 * and projecting again, or a supplied one is tested against such a perturbation. The remaining
 * helpers prepare the camera-major view and covariance factors, record run figures and decide how
 * passes share threads. Apart from the Jacobian check's own vectors, working buffers come from the
 * caller.
 */
#include "sbasupport.h"

#include "sbacholesky.h"
#include "sbacrsm.h"
#include "sbaoptions.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

// A NaN or infinity in y carries through into the returned sum, so testing that one value for
// finiteness is enough to notice an invalid projection. Each difference is formed before e[k] is
// written, so e may be the same array as x or y.
double sba_residual_sq(double* e, const double* x, const double* y, int count)
{
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        const double d = x[k] - y[k];
        e[k] = d;
        sum += d * d;
    }
    return sum;
}

double sba_weighted_residual_sq(double* e, const double* x, const double* y, const double* factors, int sx, int nvis)
{
    double sum = 0.0;
    const std::size_t block = static_cast<std::size_t>(sx) * sx;
    for (int k = 0; k < nvis; ++k) {
        double* ek = e + static_cast<std::size_t>(k) * sx;
        const double* xk = x + static_cast<std::size_t>(k) * sx;
        const double* yk = y + static_cast<std::size_t>(k) * sx;
        const double* F = factors + k * block;
        // The whole difference must be in place before weighting starts, because weighted row r
        // also reads components after r.
        for (int r = 0; r < sx; ++r)
            ek[r] = xk[r] - yk[r];
        // Rows go upwards so that ek can be overwritten in place: row r reads components r to sx -
        // 1, which still hold plain differences.
        for (int r = 0; r < sx; ++r) {
            double v = 0.0;
            for (int c = r; c < sx; ++c)
                v += F[r * sx + c] * ek[c];
            ek[r] = v;
            sum += v * v;
        }
    }
    return sum;
}

double sba_residual_change(const double* r, const double* t, long count, double threshold)
{
    double change = 0.0;
    for (long k = 0; k < count; ++k) {
        // Equal values are skipped first, which also keeps 0/0 out of the division below. With a
        // threshold of 0.04, a pair 0.03 and 0.01 is ignored, while 2.0 and 1.9 count as a change
        // of 0.05.
        if (r[k] == t[k] || (std::fabs(r[k]) < threshold && std::fabs(t[k]) < threshold))
            continue;
        // The change is relative to the current residual r, not the trial t. If r[k] is 0 and t[k]
        // reaches the threshold, the quotient is infinite and so is the result.
        change = std::max(change, std::fabs((r[k] - t[k]) / r[k]));
    }
    return change;
}

double sba_mean_reprojection_error(int n, int sx, const double* x, const double* y, const SbaCrsm* index,
                                   int* /*positions*/, int* /*others*/)
{
    (void)n;
    // The count comes from the index rather than from n. Returning 0 for an empty index avoids a
    // division by zero at the end.
    const int nvis = index->nnz;
    if (nvis <= 0)
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k < nvis; ++k) {
        const double* xk = x + static_cast<std::size_t>(k) * sx;
        const double* yk = y + static_cast<std::size_t>(k) * sx;
        // Two components are read per measurement, so sx must be at least 2; further ones do not
        // enter the distance.
        const double dx = xk[0] - yk[0];
        const double dy = xk[1] - yk[1];
        sum += std::sqrt(dx * dx + dy * dy);
    }
    return sum / nvis;
}

void sba_report_invalid_projections(const double* y, int m, int sx, const SbaCrsm* index, int* positions, int* others)
{
    for (int j = 0; j < m; ++j) {
        // The call fills positions with index slots and others with the point of each slot. The
        // slot must still go through index->val to reach the measurement number that locates the
        // projection in y.
        const int count = sba_crsm_col_elements(index, j, positions, others);
        for (int e = 0; e < count; ++e) {
            const double* yk = y + static_cast<std::size_t>(index->val[positions[e]]) * sx;
            for (int c = 0; c < sx; ++c)
                if (!std::isfinite(yk[c]))
                    std::printf("SBA: component %d of the estimated projection of point %d on camera %d is invalid!\n",
                                c, others[e], j);
        }
    }
}

void sba_fdjac_batched(double* p, SbaCrsm* index, int* positions, int* others, double* jac, void* context)
{
    SbaFdjacContext* ctx = static_cast<SbaFdjacContext*>(context);
    const int n = index->nr;
    const int m = index->nc;
    const int sa = ctx->sa;
    const int sb = ctx->sb;
    const int sx = ctx->sx;
    // Each measurement owns one block: sx x sa camera derivatives, then sx x sb point derivatives.
    // With sx = 2, sa = 6 and sb = 3 the stride is 18 and the point part starts at offset 12.
    const std::size_t stride = static_cast<std::size_t>(sx) * (sa + sb);
    double* y = ctx->y;
    double* y1 = ctx->y1;
    double* delta = ctx->delta;
    double* points = p + static_cast<std::size_t>(m) * sa;

    ctx->project_all(p, index, positions, others, y, ctx->adata);

    for (int k = 0; k < sa; ++k) {
        // Moving parameter k of all cameras together is valid because a measurement depends on a
        // single camera, so its change comes from that camera's step alone.
        for (int j = 0; j < m; ++j) {
            double& v = p[static_cast<std::size_t>(j) * sa + k];
            // The step is relative with a floor: a value of 50 moves by 0.005, while 0.001 would
            // give 1e-7 and moves by 1e-6 instead. The floor also keeps the divisor nonzero for a
            // parameter of 0.
            delta[j] = std::max(std::fabs(v) * 1e-4, 1e-6);
            v += delta[j];
        }
        ctx->project_all(p, index, positions, others, y1, ctx->adata);
        // The steps are taken back before the next k, so that each column reflects one parameter
        // index and p is not left perturbed for the caller.
        for (int j = 0; j < m; ++j)
            p[static_cast<std::size_t>(j) * sa + k] -= delta[j];
        for (int i = 0; i < n; ++i)
            for (int e = index->rowptr[i]; e < index->rowptr[i + 1]; ++e) {
                const std::size_t meas = static_cast<std::size_t>(index->val[e]);
                const double inv = 1.0 / delta[index->colidx[e]];
                double* A = jac + meas * stride;
                for (int r = 0; r < sx; ++r)
                    A[r * sa + k] = (y1[meas * sx + r] - y[meas * sx + r]) * inv;
            }
    }
    for (int k = 0; k < sb; ++k) {
        // The same scheme for points, with delta now indexed by point instead of camera, which is
        // why it needs room for the larger of n and m.
        for (int i = 0; i < n; ++i) {
            double& v = points[static_cast<std::size_t>(i) * sb + k];
            delta[i] = std::max(std::fabs(v) * 1e-4, 1e-6);
            v += delta[i];
        }
        ctx->project_all(p, index, positions, others, y1, ctx->adata);
        for (int i = 0; i < n; ++i)
            points[static_cast<std::size_t>(i) * sb + k] -= delta[i];
        for (int i = 0; i < n; ++i) {
            const double inv = 1.0 / delta[i];
            for (int e = index->rowptr[i]; e < index->rowptr[i + 1]; ++e) {
                const std::size_t meas = static_cast<std::size_t>(index->val[e]);
                double* B = jac + meas * stride + static_cast<std::size_t>(sx) * sa;
                for (int r = 0; r < sx; ++r)
                    B[r * sb + k] = (y1[meas * sx + r] - y[meas * sx + r]) * inv;
            }
        }
    }
}

// Compares one combined step of all parameters with the change the Jacobian predicts for it, in
// the manner of MINPACK's chkder. This takes two projections and one Jacobian evaluation whatever
// the number of parameters, but a bad row is identified only by measurement and component, not by
// parameter.
int sba_check_jacobian(SbaProjectAll project_all, SbaJacobianAll jacobian_all, double* p, SbaCrsm* index,
                       int* positions, int* others, int mf, int sa, int sb, int sx, void* project_data,
                       void* jacobian_data)
{
    const int n = index->nr;
    const int m = index->nc;
    const int nvis = index->nnz;
    const std::size_t np = static_cast<std::size_t>(m) * sa + static_cast<std::size_t>(n) * sb;
    const std::size_t ny = static_cast<std::size_t>(nvis) * sx;
    const std::size_t stride = static_cast<std::size_t>(sx) * (sa + sb);

    std::vector<double> y, y1, p1, jac, err;
    try {
        y.resize(ny);
        y1.resize(ny);
        p1.resize(np);
        jac.resize(static_cast<std::size_t>(nvis) * stride);
        err.resize(static_cast<std::size_t>(sx));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "SBA: memory allocation request for %u bytes failed in file %s, line %d, exiting\n",
                     static_cast<unsigned>((3 * ny + np) * sizeof(double)), __FILE__, __LINE__);
        return SBA_FATAL_ERROR;
    }

    const double epsmch = DBL_EPSILON;
    const double eps = std::sqrt(epsmch);
    const double epsf = 100.0 * epsmch;
    const double epslog = std::log10(eps);

    project_all(p, index, positions, others, y.data(), project_data);
    jacobian_all(p, index, positions, others, jac.data(), jacobian_data);
    for (std::size_t k = 0; k < np; ++k) {
        // The step is proportional to |p|, or eps itself for a zero parameter. The weights w used
        // below are these steps divided by eps, so both must change together.
        const double step = eps * std::fabs(p[k]);
        p1[k] = p[k] + (step == 0.0 ? eps : step);
    }
    project_all(p1.data(), index, positions, others, y1.data(), project_data);

    const double* points = p + static_cast<std::size_t>(m) * sa;
    int suspicious = 0;
    for (int i = 0; i < n; ++i) {
        const double* b = points + static_cast<std::size_t>(i) * sb;
        for (int e = index->rowptr[i]; e < index->rowptr[i + 1]; ++e) {
            const int j = index->colidx[e];
            if (j < mf)
                continue;
            const std::size_t meas = static_cast<std::size_t>(index->val[e]);
            const double* a = p + static_cast<std::size_t>(j) * sa;
            const double* A = jac.data() + meas * stride;
            const double* B = A + static_cast<std::size_t>(sx) * sa;
            for (int l = 0; l < sx; ++l) {
                // The sum is the derivative along the combined step: Jacobian row l times the
                // weights of this camera and this point.
                double sum = 0.0;
                for (int k = 0; k < sa; ++k) {
                    const double w = a[k] == 0.0 ? 1.0 : std::fabs(a[k]);
                    sum += w * A[l * sa + k];
                }
                for (int k = 0; k < sb; ++k) {
                    const double w = b[k] == 0.0 ? 1.0 : std::fabs(b[k]);
                    sum += w * B[l * sb + k];
                }
                err[l] = sum;
            }
            for (int l = 0; l < sx; ++l) {
                const double f = y[meas * sx + l];
                const double f1 = y1[meas * sx + l];
                // t stays 1, and the component scores 0, when either projection is exactly 0 or
                // the two differ by less than epsf relative to f. Otherwise t is the relative
                // mismatch between the measured and predicted change.
                double t = 1.0;
                if (f != 0.0 && f1 != 0.0 && std::fabs(f1 - f) >= epsf * std::fabs(f))
                    t = eps * std::fabs((f1 - f) / eps - err[l]) / (std::fabs(f) + std::fabs(f1));
                // The score falls from 1 to 0 on a logarithmic scale as t grows from epsmch to
                // eps, about 1.5e-8. For t = 1e-10 it is about 0.28 and gets reported; for t =
                // 1e-12 it is about 0.53 and passes.
                double score = 1.0;
                if (t > epsmch && t < eps)
                    score = (std::log10(t) - epslog) / epslog;
                if (t >= eps)
                    score = 0.0;
                if (score <= 0.5) {
                    std::printf("SBA: gradient %d (corresponding to element %d of the projection of point %d on camera "
                                "%d) is %s (err=%g)\n",
                                static_cast<int>(meas * sx + l), l, i, j, score == 0.0 ? "wrong" : "probably wrong",
                                score);
                    ++suspicious;
                }
            }
        }
    }
    if (suspicious > 0)
        std::printf("SBA: found %d suspicious gradients out of %d\n\n", suspicious, sx * nvis);
    return suspicious;
}

int sba_check_motion_jacobian(SbaProjectAll project_all, SbaJacobianAll jacobian_all, double* p, SbaCrsm* index,
                              int* positions, int* others, int mf, int sa, int sx, void* project_data,
                              void* jacobian_data)
{
    // With sb = 0 the point blocks are empty, so p needs to hold camera parameters only and each
    // Jacobian block is just sx x sa.
    return sba_check_jacobian(project_all, jacobian_all, p, index, positions, others, mf, sa, 0, sx, project_data,
                              jacobian_data);
}

void sba_multiply_upper_factor(double* M, const double* F, int sx, int cols)
{
    // Increasing rows: row r reads only rows r and below, not yet overwritten.
    for (int r = 0; r < sx; ++r)
        for (int c = 0; c < cols; ++c) {
            // The sum is gathered in v because its first term, k = r, reads the element about to
            // be replaced. For F = [2 1; 0 3] and a column (1, 4) the result is (6, 12).
            double v = 0.0;
            for (int k = r; k < sx; ++k)
                v += F[r * sx + k] * M[k * cols + c];
            M[r * cols + c] = v;
        }
}

void sba_store_info(SbaInfo* info, double initial_error, double final_error, double gradient_max, double last_step_sq,
                    double relative_damping, int iterations, int stop, int projections, int jacobians, int systems)
{
    if (!info)
        return;
    SbaInfo& in = *info;
    in[0] = initial_error;
    in[1] = final_error;
    in[2] = gradient_max;
    in[3] = last_step_sq;
    in[4] = relative_damping;
    in[5] = iterations;
    in[6] = stop;
    in[7] = projections;
    in[8] = jacobians;
    in[9] = systems;
}

int sba_column_view(int n, int m, const char* mask, std::vector<int>& columnStart, std::vector<int>& columnPoint,
                    std::vector<int>& columnMeas)
{
    columnStart.assign(static_cast<std::size_t>(m) + 1, 0);
    int nvis = 0;
    for (std::size_t k = 0, total = static_cast<std::size_t>(n) * m; k < total; ++k)
        if (mask[k]) {
            // Counts go one place to the right, so that the running sum below turns them into
            // start offsets. For two points and two cameras with mask rows 1 1 and 0 1, the counts
            // 0, 1, 2 become starts 0, 1, 3.
            ++columnStart[k % m + 1];
            ++nvis;
        }
    for (int j = 0; j < m; ++j)
        columnStart[j + 1] += columnStart[j];
    columnPoint.resize(static_cast<std::size_t>(nvis));
    columnMeas.resize(static_cast<std::size_t>(nvis));
    // A separate copy serves as the moving write position per camera, since columnStart has to
    // keep the offsets for the caller.
    std::vector<int> fill(columnStart.begin(), columnStart.end() - 1);
    int meas = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            if (mask[static_cast<std::size_t>(i) * m + j]) {
                // Walking the mask point by point numbers the measurements in point-major order
                // and leaves each camera's points increasing. In the example above, camera 1
                // receives points 0 and 1 with measurements 1 and 2.
                const int slot = fill[j]++;
                columnPoint[slot] = i;
                columnMeas[slot] = meas++;
            }
    return nvis;
}

int sba_covariance_factors(const SbaCrsm* index, int n, const double* covariances, double* factors, int sx,
                           const char* solver)
{
    for (int i = 0; i < n; ++i)
        for (int el = index->rowptr[i]; el < index->rowptr[i + 1]; ++el) {
            const std::size_t meas = static_cast<std::size_t>(index->val[el]);
            // Work stops at the first covariance that fails, leaving the factors of later pairs
            // unwritten, so factors may be used only after a return of 1.
            const int r = sba_mat_cholinv(covariances + meas * sx * sx, factors + meas * sx * sx, sx);
            if (r < 0)
                return -1;
            if (r == 0) {
                std::fprintf(stderr, "SBA: invalid covariance matrix for x_ij (i=%d, j=%d) in %s()\n", i,
                             index->colidx[el], solver);
                return 0;
            }
        }
    return 1;
}

bool sba_pass_runs_on_pool(int nvis, int tasks)
{
    constexpr int kParallelObservations = 2000;
    // The pool is asked last, so small passes and single tasks are decided without touching it.
    return nvis >= kParallelObservations && tasks > 1 && hv::util::TaskPool::instance().threadCount() > 1;
}

std::size_t sba_scratch_stride(std::size_t count)
{
    // The spare 8 doubles keep neighbouring areas apart even when the buffer does not start on a
    // 64-byte cache line. A count of 10 is rounded to 16 and gives 24; a count of 8 gives 16.
    return (count + 7) / 8 * 8 + 8;
}
