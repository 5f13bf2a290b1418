#ifndef SBALEVMAR_H
#define SBALEVMAR_H

// What the motion-and-structure and the motion-only Levenberg-Marquardt
// loops share: the state of a run, its set-up, the trial of a damped step,
// its acceptance and the update of the damping. Internal to the solver (not
// exported).
//
// Sizes: N parameters, ny = nvis * sx measurement values. The working memory
// is allocated once, by sbaAllocateRun and the solver's own allocation. Not
// thread-safe: one run uses its state from one thread (its callbacks may use
// the thread pool).

#include "sbacallbacks.h"
#include "sbacrsm.h"
#include "sbaoptions.h"
#include "sbasupport.h"

#include <cfloat>
#include <cstddef>
#include <functional>
#include <vector>

// Damping of a run: mu is added to the diagonal of the normal equations, nu
// is the factor of the next increase after a rejected step.
struct SbaDamping {
    double mu = 0.0;
    int nu = 2;

    // After an accepted step with actual reduction dF and predicted reduction
    // dL (both positive): mu shrinks by at most a factor of three.
    void afterAcceptedStep(double dF, double dL);
    // After a rejected step: mu grows by nu and nu doubles. False when nu
    // cannot double any more (mu has still grown).
    bool afterRejectedStep();
};

// The state of one run that both solvers keep.
struct SbaRun {
    // The problem.
    int n = 0, m = 0, mf = 0, sx = 0, nvis = 0;
    std::size_t N = 0, ny = 0;
    double* p = nullptr;
    const double* x = nullptr;
    double* covariances = nullptr; // null: unweighted residuals
    SbaCrsm idx{};
    SbaProjectAll project_all = nullptr;
    void* user_data = nullptr;
    int verbose = 0;
    const char* solver = "";     // name in messages
    bool reportErrorSum = false; // print the trial error sum at verbose > 1
    double eps2 = 0.0;           // relative step threshold (not squared)
    // Constraint penalties of parameters q (0 without constraints).
    std::function<double(const double* q)> penalties;

    // The Jacobian evaluated: the caller's, or forward differences.
    SbaJacobianAll jacobian = nullptr;
    void* jacobianData = nullptr;
    SbaFdjacContext differences;

    // Working memory.
    std::vector<int> lists; // two index lists
    int* positions = nullptr;
    int* others = nullptr;
    std::vector<double> e, et;   // current and trial residuals
    std::vector<double> hx, hxt; // current and trial projections
    std::vector<double> g, dp, pt;
    std::vector<double> factors; // covariance weighting factors
    std::vector<double> fdY, fdY1, fdDelta;

    // Progress.
    int nfev = 0, njev = 0, nlss = 0;
    double E = 0.0, gInf = 0.0, dpL2 = DBL_MAX, maxDiag = DBL_MIN, pL2 = 0.0;
    SbaDamping damping;
    int k = 0;
    int stop = 0;

    // Squared (weighted) residual of the projections y, filling out.
    double residual(double* out, const double* y) const;
};

// Observations (nvis) and the longest column of the n x m mask; false when
// memory ran out.
bool sbaCountObservations(int n, int m, const char* mask, int& nvis, int& maxColumn);

// The memory both solvers need (throws std::bad_alloc); the solver's own
// blocks come on top.
void sbaAllocateRun(SbaRun& r, int maxRow, int maxColumn, bool differences);

// Weighting factors of the covariances (when given) and the Jacobian: the
// caller's, or forward differences when given is null (sb is 0 for the
// motion-only solver). Returns 1, or the run's result when it cannot go on
// (-1: a covariance is not positive definite; SBA_FATAL_ERROR).
int sbaPrepareEvaluation(SbaRun& r, SbaJacobianAll given, int sa, int sb);

// Projections and error at the starting p, with its progress line.
void sbaStartError(SbaRun& r, const char* label);

// After a linearisation: true (r.stop set, no step taken) when the largest
// gradient component is at most eps1; else the first iteration's damping is
// tau times the largest diagonal element.
bool sbaGradientConverged(SbaRun& r, double eps1, double tau);

enum class SbaTrialResult {
    Evaluated,      // trial error and gains are in the SbaTrial
    SmallStep,      // ||dp|| is below eps2 * ||p||: converged
    NearlySingular, // the step is absurdly long: the run fails
    InvalidError    // the trial error is not finite
};

struct SbaTrial {
    double Et = 0.0; // error at p + dp, penalties included
    double dF = 0.0; // E - Et
    double dL = 0.0; // reduction the linear model predicts
};

// Forms pt = p + dp and ||dp||^2 and, unless the step is too short or too
// long, projects pt into hxt, its residuals into et, and the gains against
// the current error.
SbaTrialResult sbaTryStep(SbaRun& r, SbaTrial& trial);

enum class SbaSolveResult {
    Solved,   // dp holds the step of the damped system
    Rejected, // the damped system is not positive definite
    Fatal     // memory exhausted or LAPACK refused an argument
};

// Steps of growing damping from the current p until one lowers the error or
// the run stops (r.stop set). solve forms dp for the damping r.damping.mu;
// accept takes a step that lowered the error (the damping already updated)
// and may set r.stop. Returns 0, or (with failed set) the run's result when
// it must end at once.
int sbaDampedSteps(SbaRun& r, const std::function<SbaSolveResult()>& solve,
                   const std::function<void(const SbaTrial&)>& accept, bool& failed);

// True when the error norm fell by less than the fraction eps4 (eps4sq its
// square) from E to Et.
bool sbaSmallRelativeReduction(double eps4sq, double E, double Et);

// Makes the trial current: p = pt, and the trial residuals and projections
// become the current ones; E = Et.
void sbaTakeStep(SbaRun& r, double Et);

#endif
