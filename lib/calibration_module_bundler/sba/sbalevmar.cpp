#include "sbalevmar.h"

#include "sbasupport.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

void SbaDamping::afterAcceptedStep(double dF, double dL)
{
    double t = 2.0 * dF / dL - 1.0;
    t = 1.0 - t * t * t;
    mu *= std::max(t, 0.3333333334);
    nu = 2;
}

bool SbaDamping::afterRejectedStep()
{
    mu *= nu;
    if (nu > INT_MAX / 2)
        return false;
    nu *= 2;
    return true;
}

SbaTrialResult sbaTryStep(const SbaTrialProblem& pr, const double* p, const double* dp, const double* g, double* pt,
                          double* hxt, double* et, double mu, double E, double pL2, int& nfev, SbaTrial& trial)
{
    trial.dpL2 = 0.0;
    for (std::size_t q = 0; q < pr.N; ++q) {
        trial.dpL2 += dp[q] * dp[q];
        pt[q] = p[q] + dp[q];
    }
    if (trial.dpL2 <= pr.eps2 * pr.eps2 * pL2)
        return SbaTrialResult::SmallStep;
    if (trial.dpL2 >= (pL2 + pr.eps2) / 1e-24) {
        std::fprintf(stderr,
                     "SBA: the matrix of the augmented normal equations is almost singular in %s(),\n     "
                     "minimization should be restarted from the current solution with an increased damping term\n",
                     pr.solver);
        return SbaTrialResult::NearlySingular;
    }

    pr.project_all(pt, pr.idx, pr.positions, pr.others, hxt, pr.user_data);
    ++nfev;
    if (pr.verbose > 1) {
        std::printf("mean reprojection error %g\n",
                    sba_mean_reprojection_error(pr.n, pr.sx, pr.x, hxt, pr.idx, pr.positions, pr.others));
        std::fflush(stdout);
    }
    trial.Et = pr.residual(et, hxt);
    if (!std::isfinite(trial.Et)) {
        if (pr.verbose)
            sba_report_invalid_projections(hxt, pr.m, pr.sx, pr.idx, pr.positions, pr.others);
        return SbaTrialResult::InvalidError;
    }
    // Penalties of the trial parameters, so that the gain ratio sees the
    // change of the constraint terms as well.
    trial.Et += pr.penalties(pt);

    trial.dL = 0.0;
    for (std::size_t q = 0; q < pr.N; ++q)
        trial.dL += dp[q] * (mu * dp[q] + g[q]);
    trial.dF = E - trial.Et;
    if (pr.verbose > 1) {
        std::printf("\ndamping term %8g, gain ratio %8g, errors %8g / %8g = %g\n", mu,
                    trial.dL != 0.0 ? trial.dF / trial.dL : trial.dF / DBL_EPSILON, E / pr.nvis, trial.Et / pr.nvis,
                    E / trial.Et);
        if (pr.reportErrorSum)
            std::printf("pdp_eL2: %0.3f, nvis: %d\n", trial.Et, pr.nvis);
        std::fflush(stdout);
    }
    return SbaTrialResult::Evaluated;
}

bool sbaSmallRelativeReduction(double eps4sq, double E, double Et)
{
    return (eps4sq - 1.0) * E > Et - 2.0 * std::sqrt(E * Et);
}

void sbaTakeStep(double* p, const std::vector<double>& pt, std::vector<double>& e, std::vector<double>& et,
                 std::vector<double>& hx, std::vector<double>& hxt)
{
    std::copy(pt.begin(), pt.end(), p);
    e.swap(et);
    hx.swap(hxt);
}

void sbaReportDampingExhausted(const char* solver)
{
    std::fprintf(stderr,
                 "SBA: too many failed attempts to increase the damping factor in %s()! Singular Hessian matrix?\n",
                 solver);
}
