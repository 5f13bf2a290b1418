/*
 * Fits a 3x4 camera matrix to scene points and their image projections. The linear solver gives a
 * direct estimate and the nonlinear one refines a given matrix by reducing its reprojection error.
 * The RANSAC function combines them: it fits six-point samples, keeps the one with the most
 * inliers, refits linearly on those inliers and then refines, going back to the earlier matrix
 * when a step loses inliers. All of them project a point to (-x/z, -y/z), and the solvers fix the
 * last matrix entry at 1, which leaves 11 unknowns.
 */
#include "projectionmatrix.h"

#include "sfmrandom.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Carries the input through the solver's untyped user pointer. The arrays are borrowed and must
// stay alive until the solver returns.
struct ProjectionFit {
    int n;
    const v3_t* points;
    const v2_t* projs;
};

// Residual callback of the least-squares solver: x holds the 11 free matrix entries, and each
// point fills two neighbouring slots of fvec with its horizontal and vertical error.
int projectionResiduals(void* user, int m, int /*n*/, const double* x, double* fvec, int /*iflag*/)
{
    const ProjectionFit* fit = static_cast<const ProjectionFit*>(user);
    double P[12];
    std::memcpy(P, x, 11 * sizeof(double));
    P[11] = 1.0;
    for (int i = 0; i < fit->n && 2 * i + 1 < m; i++) {
        const double X[4] = {fit->points[i].p[0], fit->points[i].p[1], fit->points[i].p[2], 1.0};
        double pr[3];
        matrix_product_3x4_vec(P, X, pr);
        fvec[2 * i + 0] = -pr[0] / pr[2] - fit->projs[i].p[0];
        fvec[2 * i + 1] = -pr[1] / pr[2] - fit->projs[i].p[1];
    }
    return 0;
}

// Sign that puts the points in front of the camera at s z <= 0: -1 when an
// odd number of the diagonal entries of P's intrinsic factor is negative.
double cameraSign(const double* P)
{
    // This is the left 3x3 block of P, without the translation column. P and -P give the same
    // projections but opposite depths, so the sign of z alone cannot tell front from behind.
    const double A[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    double K[9], R[9];
    if (!dgeqrf_driver(3, 3, A, K, R))
        return 1.0;
    int negatives = 0;
    // Indices 0, 4 and 8 are the diagonal of the row-major 3x3 factor.
    for (int i = 0; i < 3; i++)
        if (K[i * 4] < 0.0)
            negatives++;
    return (negatives % 2) ? -1.0 : 1.0;
}

// Squared reprojection error of point i, or a negative value when the point
// is behind the camera.
double inlierError(const double* P, double sign, const v3_t& X3, const v2_t& p)
{
    const double X[4] = {X3.p[0], X3.p[1], X3.p[2], 1.0};
    double pr[3];
    matrix_product_3x4_vec(P, X, pr);
    // A depth of exactly 0 gets past this test, but the division then gives an infinite or
    // undefined error, which countInliers rejects.
    if (sign * pr[2] > 0.0)
        return -1.0;
    const double dx = -pr[0] / pr[2] - p.p[0];
    const double dy = -pr[1] / pr[2] - p.p[1];
    return dx * dx + dy * dy;
}

// Sums the squared errors of the inliers only. Positions are appended to the list without clearing
// it, so the caller passes an empty one.
int countInliers(const double* P, int n, const v3_t* points, const v2_t* projs, double threshold,
                 std::vector<int>* inliers, double* errorSum)
{
    const double sign = cameraSign(P);
    const double t2 = threshold * threshold;
    int count = 0;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        const double e = inlierError(P, sign, points[i], projs[i]);
        // The first test drops points behind the camera, marked by -1. The second is strict: with
        // a threshold of 4 the limit is 16, and a point exactly 4 away is out.
        if (e >= 0.0 && e < t2) {
            count++;
            sum += e;
            if (inliers)
                inliers->push_back(i);
        }
    }
    if (errorSum)
        *errorSum = sum;
    return count;
}

// Root mean square distance per point, not per coordinate. It has no depth test, and the list must
// not be empty because the sum is divided by its size.
double rmsError(const double* P, const std::vector<v3_t>& points, const std::vector<v2_t>& projs)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); i++) {
        const double X[4] = {points[i].p[0], points[i].p[1], points[i].p[2], 1.0};
        double pr[3];
        matrix_product_3x4_vec(P, X, pr);
        const double dx = -pr[0] / pr[2] - projs[i].p[0];
        const double dy = -pr[1] / pr[2] - projs[i].p[1];
        sum += dx * dx + dy * dy;
    }
    return std::sqrt(sum / static_cast<double>(points.size()));
}

} // namespace

int find_projection_3x4(int n, const v3_t* points, const v2_t* projs, double* P)
{
    // Each point gives two equations for 11 unknowns: five points give only 10, six give 12.
    if (n < 6) {
        std::printf("[find_projection_3x4] Need at least 6 points!\n");
        return -1;
    }
    const int rows = 2 * n;
    std::vector<double> A(static_cast<std::size_t>(rows) * 11, 0.0), b(rows);
    for (int i = 0; i < n; i++) {
        const double X = points[i].p[0], Y = points[i].p[1], Z = points[i].p[2];
        const double u = projs[i].p[0], v = projs[i].p[1];
        double* r0 = &A[static_cast<std::size_t>(2 * i) * 11];
        double* r1 = r0 + 11;
        // Multiplying u = -(row 0 * X) / (row 2 * X) by its denominator gives row 0 * X + u * (row
        // 2 * X) = 0. As P[11] is 1, the term u moves to the right-hand side as -u. A point at the
        // origin reduces this to P[3] = -u.
        r0[0] = X;
        r0[1] = Y;
        r0[2] = Z;
        r0[3] = 1.0;
        r0[8] = u * X;
        r0[9] = u * Y;
        r0[10] = u * Z;
        r1[4] = X;
        r1[5] = Y;
        r1[6] = Z;
        r1[7] = 1.0;
        r1[8] = v * X;
        r1[9] = v * Y;
        r1[10] = v * Z;
        b[2 * i] = -u;
        b[2 * i + 1] = -v;
    }
    // The solution goes to a local array first, so P is untouched when the solver fails.
    double p[11];
    if (!dgelsy_driver(A.data(), b.data(), p, rows, 11, 1))
        return -1;
    std::memcpy(P, p, 11 * sizeof(double));
    P[11] = 1.0;
    return 0;
}

int find_projection_3x4_nonlinear(int n, const v3_t* points, const v2_t* projs, const double* Pin, double* Pout)
{
    if (n < 6) {
        std::printf("[find_projection_3x4_nonlinear] Need at least 6 points!\n");
        return -1;
    }
    ProjectionFit fit{n, points, projs};
    double x[11];
    // Pin[11] is ignored and taken as 1, so Pin must already be scaled that way. Working on a copy
    // lets Pin and Pout be the same array.
    std::memcpy(x, Pin, 11 * sizeof(double));
    lmdif1_driver(projectionResiduals, &fit, 2 * n, 11, x, 0.00001);
    std::memcpy(Pout, x, 11 * sizeof(double));
    Pout[11] = 1.0;
    return 0;
}

int find_projection_3x4_ransac(int n, const v3_t* points, const v2_t* projs, double* P, int iterations,
                               double threshold)
{
    if (n <= 5) {
        std::printf("[find_projection_3x4_ransac] Error: need at least 6 points!\n");
        return -1;
    }
    // Every round's sample is drawn first, in the order of a serial walk, so
    // the generator's sequence does not depend on how the rounds are spread
    // over threads. The rounds are then fitted and scored on the pool, each
    // into its own slot, and the best is picked in round order: the same
    // choice a serial walk makes.
    SfmRandom& rng = SfmRandom::engine();
    // A negative iteration count is raised to 0, since converted to an unsigned size it would
    // become enormous.
    std::vector<std::array<int, 6>> samples(static_cast<std::size_t>(std::max(iterations, 0)));
    for (std::array<int, 6>& idx : samples) {
        for (int k = 0; k < 6; k++) {
            int draws = 0;
            bool rejected;
            do {
                // With fewer than six distinct projections no draw could ever be accepted, so each
                // slot has a limit on its draws. P is not written in that case.
                if (++draws > 10000)
                    return -1;
                idx[k] = rng.uniformIndex(n);
                rejected = false;
                for (int l = 0; l < k; l++) {
                    // Equal projections are rejected as well as equal indices, because a match
                    // listed twice would leave only 10 independent equations.
                    if (idx[l] == idx[k] ||
                        (projs[idx[l]].p[0] == projs[idx[k]].p[0] && projs[idx[l]].p[1] == projs[idx[k]].p[1])) {
                        rejected = true;
                        break;
                    }
                }
            } while (rejected);
        }
    }

    struct RoundFit {
        // The matrix has no initial value; it is read only for a round whose count is positive,
        // hence after a successful fit.
        double P[12];
        double errorSum = 0.0;
        int count = -1; // -1: no fit from this sample
    };
    std::vector<RoundFit> rounds(samples.size());
    hv::util::TaskPool::instance().parallelFor(static_cast<int>(samples.size()), [&](int round) {
        const std::array<int, 6>& idx = samples[static_cast<std::size_t>(round)];
        v3_t samplePoints[6];
        v2_t sampleProjs[6];
        for (int k = 0; k < 6; k++) {
            samplePoints[k] = points[idx[k]];
            sampleProjs[k] = projs[idx[k]];
        }
        RoundFit& fit = rounds[static_cast<std::size_t>(round)];
        // This leaves only the current round, whose count stays at -1 and so can never win.
        if (find_projection_3x4(6, samplePoints, sampleProjs, fit.P) != 0)
            return;
        fit.count = countInliers(fit.P, n, points, projs, threshold, nullptr, &fit.errorSum);
    });

    double best[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int bestCount = 0;
    double bestError = 0.0;
    for (const RoundFit& fit : rounds) {
        // A tie keeps the earlier round even if the later one has a smaller error sum: counts -1,
        // 8, 8 select the second round.
        if (fit.count > bestCount) {
            bestCount = fit.count;
            bestError = fit.errorSum;
            std::memcpy(best, fit.P, sizeof(best));
        }
    }

    // P is written before the inlier check, so after the failure below it holds the best sample's
    // matrix, or zeros when no round had an inlier.
    std::memcpy(P, best, sizeof(best));
    std::printf("[find_projection_3x4_ransac] num_inliers = %d (out of %d)\n", bestCount, n);
    std::printf("[find_projection_3x4_ransac] error = %0.3f\n", bestCount > 0 ? std::sqrt(bestError / bestCount) : 0.0);
    if (bestCount <= 5) {
        std::printf("[find_projection_3x4_ransac] Too few inliers to continue.\n");
        return -1;
    }

    std::vector<int> inlierIdx;
    // The rounds kept only counts, so the positions are collected now for the winner alone.
    countInliers(best, n, points, projs, threshold, &inlierIdx, nullptr);
    const int collected = static_cast<int>(inlierIdx.size());
    if (collected != bestCount)
        std::printf("[find_projection_3x4_ransac] Error! There was a miscount somewhere: (%d != %d)\n", collected,
                    bestCount);
    std::vector<v3_t> inPoints(collected);
    std::vector<v2_t> inProjs(collected);
    for (int i = 0; i < collected; i++) {
        inPoints[i] = points[inlierIdx[i]];
        inProjs[i] = projs[inlierIdx[i]];
    }

    double Pr[12];
    // The linear solve minimises an algebraic error, not pixel distance, so using more points can
    // still lose inliers. The refit is kept when its count at least equals that of the sample.
    if (find_projection_3x4(collected, inPoints.data(), inProjs.data(), Pr) != 0 ||
        countInliers(Pr, n, points, projs, threshold, nullptr, nullptr) < bestCount) {
        std::printf("[find_projection_3x4_ransac] Reverting to old solution\n");
        std::memcpy(Pr, best, sizeof(Pr));
    }
    std::printf("Best matrix (pre-opt):\n");
    matrix_print_rows(3, 4, Pr);
    std::printf("Old error: %0.3e\n", rmsError(Pr, inPoints, inProjs));

    find_projection_3x4_nonlinear(collected, inPoints.data(), inProjs.data(), Pr, P);
    // Refinement sees only the collected inliers, so its result is checked against all points. Pr
    // already reaches bestCount, which makes it a valid fallback.
    const int refined = countInliers(P, n, points, projs, threshold, nullptr, nullptr);
    if (refined < bestCount) {
        std::printf("Decreased number of inliers (%d < %d), reverting\n", refined, bestCount);
        std::memcpy(P, Pr, sizeof(Pr));
    }
    std::printf("Best matrix (post-opt):\n");
    matrix_print_rows(3, 4, P);
    std::printf("New error: %0.3e\n", rmsError(P, inPoints, inProjs));
    // This is the winning sample's count; the matrix in P may have more inliers than that.
    return bestCount;
}
