#ifndef SBAOPTIONS_H
#define SBAOPTIONS_H

// Settings and results of one sparse bundle-adjustment run.

// Stop reasons reported in entry 6 of SbaInfo.
enum SbaStopReason {
    SBA_STOP_SMALL_GRADIENT = 1,
    SBA_STOP_SMALL_STEP = 2,
    SBA_STOP_ITERATION_LIMIT = 3,
    SBA_STOP_SMALL_RELATIVE_REDUCTION = 4,
    SBA_STOP_SMALL_ERROR = 5,
    SBA_STOP_DAMPING_EXHAUSTED = 6,
    SBA_STOP_INVALID_ERROR = 7,
    SBA_STOP_SMALL_RESIDUAL_CHANGE = 8
};

// Return value of the solvers for a failure that leaves the process unable to
// go on with the computation (memory exhausted, LAPACK refusing its arguments).
// Ordinary failures of a run return -1.
constexpr int SBA_FATAL_ERROR = -2;

// Entry 0: tau, initial damping = tau * largest diagonal element.
// Entry 1: eps1, stop when the largest gradient component is at most eps1.
// Entry 2: eps2, stop when ||dp||^2 <= eps2^2 * ||p||^2.
// Entry 3: eps3, stop when the error is at most eps3^2.
// Entry 4: eps4, stop when the error norm falls by less than this fraction.
// Entry 5: residual-change threshold (motion-and-structure solver only).
struct SbaOptions {
    double values[6] = {1e-3, 1e-10, 1e-12, 1e-12, 0.0, 0.04};

    double& operator[](int k) { return values[k]; }
    double operator[](int k) const { return values[k]; }
};

// Entry 0 initial error, 1 final error, 2 largest gradient component,
// 3 last ||dp||^2, 4 final damping relative to the largest diagonal element,
// 5 iterations, 6 stop reason, 7 projection evaluations, 8 Jacobian
// evaluations, 9 linear systems solved.
struct SbaInfo {
    double values[10] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

    double& operator[](int k) { return values[k]; }
    double operator[](int k) const { return values[k]; }
};

#endif
