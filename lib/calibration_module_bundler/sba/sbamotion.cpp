#include "sbamotion.h"

#include "sbacholesky.h"
#include "sbacrsm.h"
#include "sbasupport.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace
{

using std::size_t;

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

} // namespace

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

    int nvis = 0;
    std::vector<int> columnCounts;
    try {
        columnCounts.assign(static_cast<size_t>(m), 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "SBA: memory allocation request failed in sba_mot_levmar_x()\n");
        return SBA_FATAL_ERROR;
    }
    for (size_t k = 0, total = static_cast<size_t>(n) * m; k < total; ++k)
        if (mask[k]) {
            ++nvis;
            ++columnCounts[k % static_cast<size_t>(m)];
        }
    int maxColumn = 0;
    for (int c : columnCounts)
        maxColumn = std::max(maxColumn, c);
    if (static_cast<long long>(sx) * nvis < static_cast<long long>(m) * sa) {
        std::fprintf(stderr,
                     "SBA: sba_mot_levmar_x() cannot solve a problem with fewer measurements [%d] than unknowns [%d]\n",
                     sx * nvis, m * sa);
        return -1;
    }

    SbaCrsm idx;
    if (sba_crsm_alloc(&idx, n, m, nvis) != 0)
        return SBA_FATAL_ERROR;
    sba_crsm_fill(&idx, mask);
    int maxRow = 0;
    for (int i = 0; i < n; ++i)
        maxRow = std::max(maxRow, idx.rowptr[i + 1] - idx.rowptr[i]);

    const size_t N = static_cast<size_t>(m) * sa;
    const size_t ny = static_cast<size_t>(nvis) * sx;
    const size_t ssa = static_cast<size_t>(sa) * sa;

    std::vector<int> lists;
    std::vector<double> jac, U, e, et, hx, hxt, g, dp, pt, diag, factors, fdY, fdY1, fdDelta;
    try {
        lists.resize(2 * static_cast<size_t>(std::max({maxRow, maxColumn, 1})));
        jac.resize(ny * sa);
        U.resize(static_cast<size_t>(m) * ssa);
        e.resize(ny);
        et.resize(ny);
        hx.resize(ny);
        hxt.resize(ny);
        g.resize(N);
        dp.resize(N);
        pt.resize(N);
        diag.resize(N);
        if (covariances)
            factors.resize(ny * sx);
        if (!jacobian_all) {
            fdY.resize(ny);
            fdY1.resize(ny);
            fdDelta.resize(static_cast<size_t>(std::max(n, m)));
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "SBA: memory allocation request for %u bytes failed in file %s, line %d, exiting\n",
                     static_cast<unsigned>(std::min<size_t>(UINT_MAX, (ny * (sa + 4) + N * 4) * sizeof(double))),
                     __FILE__, __LINE__);
        sba_crsm_free(&idx);
        return SBA_FATAL_ERROR;
    }
    int* positions = lists.data();
    int* others = positions + lists.size() / 2;

    auto finish = [&](int result) {
        sba_crsm_free(&idx);
        sba_Axb_Chol(nullptr, nullptr, nullptr, 0, 0);
        return result;
    };

    if (covariances) {
        const int r = sba_covariance_factors(&idx, n, covariances, factors.data(), sx, "sba_mot_levmar_x");
        if (r < 0)
            return finish(SBA_FATAL_ERROR);
        if (r == 0)
            return finish(-1);
    }

    SbaFdjacContext fdctx;
    SbaJacobianAll jacobian = jacobian_all;
    void* jacobianData = user_data;
    if (!jacobian_all) {
        fdctx.project_all = project_all;
        fdctx.sa = sa;
        fdctx.sb = 0;
        fdctx.sx = sx;
        fdctx.adata = user_data;
        fdctx.y = fdY.data();
        fdctx.y1 = fdY1.data();
        fdctx.delta = fdDelta.data();
        jacobian = sba_fdjac_batched;
        jacobianData = &fdctx;
    }

    const bool useCam = use_camera_constraints != 0 && camera_constraints != nullptr;
    auto residual = [&](double* out, const double* y) {
        return covariances ? sba_weighted_residual_sq(out, x, y, factors.data(), sx, nvis)
                           : sba_residual_sq(out, x, y, static_cast<int>(ny));
    };

    int nfev = 0, njev = 0, nlss = 0;
    project_all(p, &idx, positions, others, hx.data(), user_data);
    ++nfev;
    double E = residual(e.data(), hx.data());
    if (useCam)
        E += cameraPenalty(p, m, sa, camera_constraints);
    const double initialE = E;
    if (verbose)
        std::printf("initial mot-SBA error %g [%g]\n", E, E / nvis);

    const double tau = std::fabs(opts[0]);
    const double eps1 = std::fabs(opts[1]);
    const double eps2 = std::fabs(opts[2]);
    const double eps2sq = opts[2] * opts[2];
    const double eps3sq = opts[3] * opts[3];
    const double eps4sq = opts[4] * opts[4];

    double mu = 0.0, gInf = 0.0, dpL2 = DBL_MAX, maxDiag = DBL_MIN;
    int nu = 2;
    int k = 0;
    int stop = 0;

    if (!std::isfinite(E))
        stop = SBA_STOP_INVALID_ERROR;
    else if (max_iterations == 0) {
        const int r = sba_check_motion_jacobian(project_all, jacobian, p, &idx, positions, others, mf, sa, sx,
                                                user_data, jacobianData);
        return finish(r < 0 ? SBA_FATAL_ERROR : 0);
    } else if (max_iterations < 0)
        stop = SBA_STOP_ITERATION_LIMIT;

    auto setDiagonals = [&](double value) {
        for (int j = mf; j < m; ++j) {
            double* Uj = U.data() + static_cast<size_t>(j) * ssa;
            for (int r = 0; r < sa; ++r)
                Uj[r * sa + r] = diag[static_cast<size_t>(j) * sa + r] + value;
        }
    };

    while (!stop) {
        jacobian(p, &idx, positions, others, jac.data(), jacobianData);
        ++njev;
        if (covariances)
            for (int q = 0; q < nvis; ++q)
                sba_multiply_upper_factor(jac.data() + static_cast<size_t>(q) * sx * sa,
                                          factors.data() + static_cast<size_t>(q) * sx * sx, sx, sa);

        std::fill(U.begin(), U.end(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        for (int i = 0; i < n; ++i)
            for (int el = idx.rowptr[i]; el < idx.rowptr[i + 1]; ++el) {
                const int j = idx.colidx[el];
                if (j < mf)
                    continue;
                const size_t meas = static_cast<size_t>(idx.val[el]);
                const double* A = jac.data() + meas * sx * sa;
                const double* eij = e.data() + meas * sx;
                double* Uj = U.data() + static_cast<size_t>(j) * ssa;
                double* gj = g.data() + static_cast<size_t>(j) * sa;
                for (int r = 0; r < sa; ++r) {
                    for (int c = 0; c < sa; ++c) {
                        double v = 0.0;
                        for (int l = 0; l < sx; ++l)
                            v += A[l * sa + r] * A[l * sa + c];
                        Uj[r * sa + c] += v;
                    }
                    double v = 0.0;
                    for (int l = 0; l < sx; ++l)
                        v += A[l * sa + r] * eij[l];
                    gj[r] += v;
                }
            }
        if (useCam)
            for (int j = mf; j < m; ++j) {
                const CameraConstraintSet& c = camera_constraints[j];
                const double* a = p + static_cast<size_t>(j) * sa;
                for (int q = 0; q < sa; ++q)
                    if (c.flags[q]) {
                        U[static_cast<size_t>(j) * ssa + q * sa + q] += c.weights[q];
                        g[static_cast<size_t>(j) * sa + q] += c.weights[q] * (c.values[q] - a[q]);
                    }
            }

        gInf = 0.0;
        double pL2 = 0.0;
        for (size_t q = 0; q < N; ++q) {
            gInf = std::max(gInf, std::fabs(g[q]));
            pL2 += p[q] * p[q];
        }
        maxDiag = 0.0;
        for (int j = mf; j < m; ++j)
            for (int r = 0; r < sa; ++r) {
                const double d = U[static_cast<size_t>(j) * ssa + r * sa + r];
                diag[static_cast<size_t>(j) * sa + r] = d;
                maxDiag = std::max(maxDiag, d);
            }
        maxDiag = std::max(maxDiag, DBL_MIN);

        if (eps1 >= gInf) {
            dpL2 = 0.0;
            stop = SBA_STOP_SMALL_GRADIENT;
            break;
        }
        if (k == 0)
            mu = tau * maxDiag;

        for (;;) {
            setDiagonals(mu);
            bool rejected = false;
            for (int j = 0; j < m; ++j) {
                double* daj = dp.data() + static_cast<size_t>(j) * sa;
                if (j < mf) {
                    std::fill(daj, daj + sa, 0.0);
                    continue;
                }
                const int r = sba_Axb_Chol(U.data() + static_cast<size_t>(j) * ssa,
                                           g.data() + static_cast<size_t>(j) * sa, daj, sa, 0);
                if (r < 0)
                    return finish(SBA_FATAL_ERROR);
                if (r == 0)
                    rejected = true;
            }
            nlss += m - mf;
            if (!rejected) {
                dpL2 = 0.0;
                for (size_t q = 0; q < N; ++q) {
                    dpL2 += dp[q] * dp[q];
                    pt[q] = p[q] + dp[q];
                }
                if (dpL2 <= eps2sq * pL2) {
                    stop = SBA_STOP_SMALL_STEP;
                    break;
                }
                if (dpL2 >= (pL2 + eps2) / 1e-24) {
                    std::fprintf(stderr, "SBA: the matrix of the augmented normal equations is almost singular in "
                                         "sba_mot_levmar_x(),\n     minimization should be restarted from the current "
                                         "solution with an increased damping term\n");
                    return finish(-1);
                }
                project_all(pt.data(), &idx, positions, others, hxt.data(), user_data);
                ++nfev;
                if (verbose > 1) {
                    std::printf("mean reprojection error %g\n",
                                sba_mean_reprojection_error(n, sx, x, hxt.data(), &idx, positions, others));
                    std::fflush(stdout);
                }
                double Et = residual(et.data(), hxt.data());
                if (!std::isfinite(Et)) {
                    if (verbose)
                        sba_report_invalid_projections(hxt.data(), m, sx, &idx, positions, others);
                    stop = SBA_STOP_INVALID_ERROR;
                    break;
                }
                // Penalties of the trial parameters, so that the gain ratio
                // sees the change of the constraint terms as well.
                if (useCam)
                    Et += cameraPenalty(pt.data(), m, sa, camera_constraints);
                double dL = 0.0;
                for (size_t q = 0; q < N; ++q)
                    dL += dp[q] * (mu * dp[q] + g[q]);
                const double dF = E - Et;
                if (verbose > 1) {
                    std::printf("\ndamping term %8g, gain ratio %8g, errors %8g / %8g = %g\n", mu,
                                dL != 0.0 ? dF / dL : dF / DBL_EPSILON, E / nvis, Et / nvis, E / Et);
                    std::fflush(stdout);
                }
                if (dL > 0.0 && dF > 0.0) {
                    double t = 2.0 * dF / dL - 1.0;
                    t = 1.0 - t * t * t;
                    mu *= std::max(t, 0.3333333334);
                    nu = 2;
                    std::memcpy(p, pt.data(), N * sizeof(double));
                    e.swap(et);
                    hx.swap(hxt);
                    if ((eps4sq - 1.0) * E > Et - 2.0 * std::sqrt(E * Et))
                        stop = SBA_STOP_SMALL_RELATIVE_REDUCTION;
                    E = Et;
                    break;
                }
            }
            mu *= nu;
            if (nu > INT_MAX / 2) {
                std::fprintf(stderr, "SBA: too many failed attempts to increase the damping factor in "
                                     "sba_mot_levmar_x()! Singular Hessian matrix?\n");
                stop = SBA_STOP_DAMPING_EXHAUSTED;
                break;
            }
            nu *= 2;
        }
        if (stop == SBA_STOP_INVALID_ERROR)
            break;
        if (k + 1 >= max_iterations)
            stop = SBA_STOP_ITERATION_LIMIT;
        else if (E <= eps3sq)
            stop = SBA_STOP_SMALL_ERROR;
        ++k;
    }
    setDiagonals(0.0);

    sba_store_info(info, initialE, E, gInf, dpL2, mu / maxDiag, k, stop, nfev, njev, nlss);
    return finish(stop == SBA_STOP_INVALID_ERROR ? -1 : k);
}

namespace
{

struct MotWrapContext {
    SbaMotProjectOne project_one = nullptr;
    SbaMotJacobianOne jacobian_one = nullptr;
    int sa = 0;
    int sx = 0;
    void* adata = nullptr;
    std::vector<int> columnStart;
    std::vector<int> columnPoint;
    std::vector<int> columnMeas;
    std::vector<double> y0;
    std::vector<double> y1;
};

bool buildColumnView(MotWrapContext& c, int n, int m, const char* mask)
{
    try {
        const int nvis = sba_column_view(n, m, mask, c.columnStart, c.columnPoint, c.columnMeas);
        c.y0.resize(static_cast<size_t>(nvis) * c.sx);
        c.y1.resize(static_cast<size_t>(c.sx));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

void sba_mot_proj_wrap(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* hx, void* context)
{
    MotWrapContext* c = static_cast<MotWrapContext*>(context);
    for (int j = 0; j < index->nc; ++j) {
        double* aj = p + static_cast<size_t>(j) * c->sa;
        for (int s = c->columnStart[j]; s < c->columnStart[j + 1]; ++s)
            c->project_one(j, c->columnPoint[s], aj, hx + static_cast<size_t>(c->columnMeas[s]) * c->sx, c->adata);
    }
}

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

void sba_mot_Qs_fdjac(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* jac, void* context)
{
    MotWrapContext* c = static_cast<MotWrapContext*>(context);
    const int sa = c->sa, sx = c->sx;
    const size_t block = static_cast<size_t>(sx) * sa;
    double* y1 = c->y1.data();
    sba_mot_proj_wrap(p, index, nullptr, nullptr, c->y0.data(), context);
    for (int j = 0; j < index->nc; ++j) {
        double* aj = p + static_cast<size_t>(j) * sa;
        for (int k = 0; k < sa; ++k) {
            const double saved = aj[k];
            const double delta = std::max(std::fabs(saved) * 1e-4, 1e-6);
            const double inv = 1.0 / delta;
            aj[k] = saved + delta;
            for (int s = c->columnStart[j]; s < c->columnStart[j + 1]; ++s) {
                const size_t meas = static_cast<size_t>(c->columnMeas[s]);
                c->project_one(j, c->columnPoint[s], aj, y1, c->adata);
                const double* y = c->y0.data() + meas * sx;
                double* A = jac + meas * block;
                for (int r = 0; r < sx; ++r)
                    A[r * sa + k] = (y1[r] - y[r]) * inv;
            }
            aj[k] = saved;
        }
    }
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
    const int result = sba_mot_levmar_x(n, m, mf, mask, p, sa, x, covariances, sx, sba_mot_proj_wrap,
                                        jacobian_one ? sba_mot_jac_wrap : sba_mot_Qs_fdjac, &context, max_iterations,
                                        verbose, options, info, use_camera_constraints, camera_constraints);
    if (info) {
        (*info)[7] *= nvis;
        (*info)[8] *= nvis;
    }
    return result;
}
