#ifndef SBALEVMAR_H
#define SBALEVMAR_H

// Steps that the motion-and-structure and the motion-only Levenberg-Marquardt
// loops share: the trial of a damped step, its acceptance and the update of
// the damping. Internal to the solver (not exported).
//
// Sizes: N parameters, ny = nvis * sx measurement values. No step allocates;
// all vectors are the run's working memory. Not thread-safe: one run uses
// them from one thread.

#include "sbacallbacks.h"

#include <cstddef>
#include <functional>
#include <vector>

struct SbaCrsm;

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

// What a trial step needs of its run.
struct SbaTrialProblem {
    int n = 0, m = 0, sx = 0, nvis = 0;
    std::size_t N = 0;
    const double* x = nullptr; // measurements
    SbaCrsm* idx = nullptr;
    int* positions = nullptr;
    int* others = nullptr;
    SbaProjectAll project_all = nullptr;
    void* user_data = nullptr;
    int verbose = 0;
    const char* solver = "";     // name in messages
    bool reportErrorSum = false; // print the trial error sum at verbose > 1
    double eps2 = 0.0;           // relative step threshold (not squared)
    // Squared (weighted) residual of the projections hx, filling e.
    std::function<double(double* e, const double* hx)> residual;
    // Constraint penalties of parameters q (0 without constraints).
    std::function<double(const double* q)> penalties;
};

enum class SbaTrialResult {
    Evaluated,      // trial error and gains are in the SbaTrial
    SmallStep,      // ||dp|| is below eps2 * ||p||: converged
    NearlySingular, // the step is absurdly long: the run fails
    InvalidError    // the trial error is not finite
};

struct SbaTrial {
    double dpL2 = 0.0; // ||dp||^2
    double Et = 0.0;   // error at p + dp, penalties included
    double dF = 0.0;   // E - Et
    double dL = 0.0;   // reduction the linear model predicts
};

// Forms pt = p + dp and, unless the step is too short or too long, projects
// pt into hxt, its residuals into et, and the gains against the error E.
SbaTrialResult sbaTryStep(const SbaTrialProblem& pr, const double* p, const double* dp, const double* g, double* pt,
                          double* hxt, double* et, double mu, double E, double pL2, int& nfev, SbaTrial& trial);

// True when the error norm fell by less than the fraction eps4 (eps4sq its
// square) from E to Et.
bool sbaSmallRelativeReduction(double eps4sq, double E, double Et);

// Makes the trial current: p = pt, and the trial residuals and projections
// become the current ones.
void sbaTakeStep(double* p, const std::vector<double>& pt, std::vector<double>& e, std::vector<double>& et,
                 std::vector<double>& hx, std::vector<double>& hxt);

// Prints the message of a run whose damping cannot grow any more.
void sbaReportDampingExhausted(const char* solver);

#endif
