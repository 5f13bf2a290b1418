/*
 * Holds the steps of a Levenberg-Marquardt run that work on one shared SbaRun. Buffers are
 * allocated first, then the covariance factors and the Jacobian source are set up, and then the
 * starting error is computed. After that, each iteration tests the gradient and tries damped steps
 * until one lowers the error or a stop reason is set. The trial buffers hold the candidate beside
 * the current solution, so a rejected step costs no restore.
 */
#include "sbalevmar.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

// Scales mu by 1 - (2 dF/dL - 1)^3, but by no less than a third. A gain ratio of 1 cuts mu to a
// third, 0.5 leaves it alone, and 0.1 raises it by about 1.51. The caller must pass a positive dL.
void SbaDamping::afterAcceptedStep(double dF, double dL)
{
    double t = 2.0 * dF / dL - 1.0;
    t = 1.0 - t * t * t;
    mu *= std::max(t, 0.3333333334);
    nu = 2;
}

// Growth speeds up with each rejection in a row: after an accepted step, three rejections multiply
// mu by 2, 4 and 8, 64 in total. Returns false once doubling nu would overflow an int; mu has been
// raised by then.
bool SbaDamping::afterRejectedStep()
{
    mu *= nu;
    if (nu > INT_MAX / 2)
        return false;
    nu *= 2;
    return true;
}

// With covariances the factors must already be filled, which sbaPrepareEvaluation does.
double SbaRun::residual(double* out, const double* y) const
{
    return covariances ? sba_weighted_residual_sq(out, x, y, factors.data(), sx, nvis)
                       : sba_residual_sq(out, x, y, static_cast<int>(ny));
}

bool sbaCountObservations(int n, int m, const char* mask, int& nvis, int& maxColumn)
{
    std::vector<int> columnCounts;
    try {
        columnCounts.assign(static_cast<std::size_t>(m), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    nvis = 0;
    // The mask is row-major with m columns, so k modulo m is the camera column.
    for (std::size_t k = 0, total = static_cast<std::size_t>(n) * m; k < total; ++k)
        if (mask[k]) {
            ++nvis;
            ++columnCounts[k % static_cast<std::size_t>(m)];
        }
    maxColumn = 0;
    for (int c : columnCounts)
        maxColumn = std::max(maxColumn, c);
    return true;
}

void sbaAllocateRun(SbaRun& r, int maxRow, int maxColumn, bool differences)
{
    // One list serves both scratch arrays, each as long as the longest row or column: 4 and 7 give
    // 14 entries, others starting at 7. The minimum of 1 keeps both halves non-empty.
    r.lists.resize(2 * static_cast<std::size_t>(std::max({maxRow, maxColumn, 1})));
    r.e.resize(r.ny);
    r.et.resize(r.ny);
    r.hx.resize(r.ny);
    r.hxt.resize(r.ny);
    r.g.resize(r.N);
    r.dp.resize(r.N);
    r.pt.resize(r.N);
    if (r.covariances)
        r.factors.resize(r.ny * r.sx);
    if (differences) {
        r.fdY.resize(r.ny);
        r.fdY1.resize(r.ny);
        r.fdDelta.resize(static_cast<std::size_t>(std::max(r.n, r.m)));
    }
    r.positions = r.lists.data();
    r.others = r.positions + r.lists.size() / 2;
}

// Returns 1 when ready, -1 when the covariance factors come back as 0, and SBA_FATAL_ERROR when
// they come back negative. Without a given Jacobian, finite differences take over, which needs the
// buffers that sbaAllocateRun adds when differences is true.
int sbaPrepareEvaluation(SbaRun& r, SbaJacobianAll given, int sa, int sb)
{
    if (r.covariances) {
        const int f = sba_covariance_factors(&r.idx, r.n, r.covariances, r.factors.data(), r.sx, r.solver);
        if (f < 0)
            return SBA_FATAL_ERROR;
        if (f == 0)
            return -1;
    }
    r.jacobian = given;
    r.jacobianData = r.user_data;
    if (given)
        return 1;
    r.differences.project_all = r.project_all;
    r.differences.sa = sa;
    r.differences.sb = sb;
    r.differences.sx = r.sx;
    r.differences.adata = r.user_data;
    r.differences.y = r.fdY.data();
    r.differences.y1 = r.fdY1.data();
    r.differences.delta = r.fdDelta.data();
    r.jacobian = sba_fdjac_batched;
    // Points into r itself, so r must not be moved or copied while this Jacobian is in use.
    r.jacobianData = &r.differences;
    return 1;
}

void sbaStartError(SbaRun& r, const char* label)
{
    r.project_all(r.p, &r.idx, r.positions, r.others, r.hx.data(), r.user_data);
    ++r.nfev;
    // E includes the penalties, while the vector e holds measurement residuals only.
    r.E = r.residual(r.e.data(), r.hx.data()) + r.penalties(r.p);
    if (r.verbose)
        std::printf("initial %s error %g [%g]\n", label, r.E, r.E / r.nvis);
}

bool sbaGradientConverged(SbaRun& r, double eps1, double tau)
{
    if (eps1 >= r.gInf) {
        r.dpL2 = 0.0;
        r.stop = SBA_STOP_SMALL_GRADIENT;
        return true;
    }
    // Only the first iteration scales mu to the problem: tau = 0.001 and maxDiag = 5000 give 5.
    // Later iterations keep what the damping rules left.
    if (r.k == 0)
        r.damping.mu = tau * r.maxDiag;
    return false;
}

SbaTrialResult sbaTryStep(SbaRun& r, SbaTrial& trial)
{
    const double* p = r.p;
    const double* dp = r.dp.data();
    double* pt = r.pt.data();
    r.dpL2 = 0.0;
    for (std::size_t q = 0; q < r.N; ++q) {
        r.dpL2 += dp[q] * dp[q];
        pt[q] = p[q] + dp[q];
    }
    // Compares squared lengths, so this means |dp| <= eps2 |p| without a root. Both length tests
    // come before the projection, so a step they turn away costs no evaluation.
    if (r.dpL2 <= r.eps2 * r.eps2 * r.pL2)
        return SbaTrialResult::SmallStep;
    if (r.dpL2 >= (r.pL2 + r.eps2) / 1e-24) {
        std::fprintf(stderr,
                     "SBA: the matrix of the augmented normal equations is almost singular in %s(),\n     "
                     "minimization should be restarted from the current solution with an increased damping term\n",
                     r.solver);
        return SbaTrialResult::NearlySingular;
    }

    r.project_all(pt, &r.idx, r.positions, r.others, r.hxt.data(), r.user_data);
    ++r.nfev;
    if (r.verbose > 1) {
        std::printf("mean reprojection error %g\n",
                    sba_mean_reprojection_error(r.n, r.sx, r.x, r.hxt.data(), &r.idx, r.positions, r.others));
        std::fflush(stdout);
    }
    trial.Et = r.residual(r.et.data(), r.hxt.data());
    if (!std::isfinite(trial.Et)) {
        if (r.verbose)
            sba_report_invalid_projections(r.hxt.data(), r.m, r.sx, &r.idx, r.positions, r.others);
        return SbaTrialResult::InvalidError;
    }
    // Penalties of the trial parameters, so that the gain ratio sees the
    // change of the constraint terms as well.
    trial.Et += r.penalties(pt);

    const double mu = r.damping.mu;
    // Decrease predicted by the linearised model, dp . (mu dp + g); for a single parameter with dp
    // = 2, mu = 0.5 and g = 3 it is 8.
    trial.dL = 0.0;
    for (std::size_t q = 0; q < r.N; ++q)
        trial.dL += dp[q] * (mu * dp[q] + r.g[q]);
    trial.dF = r.E - trial.Et;
    if (r.verbose > 1) {
        std::printf("\ndamping term %8g, gain ratio %8g, errors %8g / %8g = %g\n", mu,
                    trial.dL != 0.0 ? trial.dF / trial.dL : trial.dF / DBL_EPSILON, r.E / r.nvis, trial.Et / r.nvis,
                    r.E / trial.Et);
        if (r.reportErrorSum)
            std::printf("pdp_eL2: %0.3f, nvis: %d\n", trial.Et, r.nvis);
        std::fflush(stdout);
    }
    return SbaTrialResult::Evaluated;
}

// Rearranged form of (sqrt(E) - sqrt(Et))^2 < eps4sq * E, with eps4sq already squared. For E =
// 100, Et = 81 and eps4sq = 0.04 it compares -96 > -99, that is 1 < 4, and holds.
bool sbaSmallRelativeReduction(double eps4sq, double E, double Et)
{
    return (eps4sq - 1.0) * E > Et - 2.0 * std::sqrt(E * Et);
}

// Et must belong to the latest trial, whose values are still in pt, et and hxt. The swaps leave
// the old vectors there for the next trial to overwrite.
void sbaTakeStep(SbaRun& r, double Et)
{
    std::copy(r.pt.begin(), r.pt.end(), r.p);
    r.e.swap(r.et);
    r.hx.swap(r.hxt);
    r.E = Et;
}

// Repeats solve and trial with growing damping. A return of 0 means either an accepted step or a
// reason in r.stop; failed marks the returns that end the run with an error. The parameters are
// not changed here: accept has to adopt the trial, and it runs after mu has been updated.
int sbaDampedSteps(SbaRun& r, const std::function<SbaSolveResult()>& solve,
                   const std::function<void(const SbaTrial&)>& accept, bool& failed)
{
    failed = false;
    for (;;) {
        const SbaSolveResult solved = solve();
        if (solved == SbaSolveResult::Fatal) {
            failed = true;
            return SBA_FATAL_ERROR;
        }
        if (solved == SbaSolveResult::Solved) {
            SbaTrial t;
            const SbaTrialResult tried = sbaTryStep(r, t);
            if (tried == SbaTrialResult::SmallStep) {
                r.stop = SBA_STOP_SMALL_STEP;
                return 0;
            }
            if (tried == SbaTrialResult::NearlySingular) {
                failed = true;
                return -1;
            }
            if (tried == SbaTrialResult::InvalidError) {
                r.stop = SBA_STOP_INVALID_ERROR;
                return 0;
            }
            // Both must be positive: dL is the divisor of the gain ratio, and a NaN in either
            // fails the test and counts as a rejection.
            if (t.dL > 0.0 && t.dF > 0.0) {
                r.damping.afterAcceptedStep(t.dF, t.dL);
                accept(t);
                return 0;
            }
        }
        // Reached by an unsolved system as well as by a step without gain. solve has to read the
        // raised mu, or the next pass would repeat this one.
        if (!r.damping.afterRejectedStep()) {
            std::fprintf(stderr,
                         "SBA: too many failed attempts to increase the damping factor in %s()! Singular Hessian "
                         "matrix?\n",
                         r.solver);
            r.stop = SBA_STOP_DAMPING_EXHAUSTED;
            return 0;
        }
    }
}
