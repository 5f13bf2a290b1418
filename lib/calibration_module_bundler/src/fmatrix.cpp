/*
 * Robustly estimates the 3 x 3 matrix relating two matched point sets, stored row by row. Matches
 * become points (x, y, 1); random samples of eight then go through the normalised linear solver,
 * and each candidate is scored by how many points fall under the residual threshold. The best
 * candidate is refined unless an essential matrix was asked for, and the inliers are then tested
 * again. The a side of the equation is the second image in the top-level call. Samples come from
 * SfmRandom::engine(), so results depend on that generator's state.
 */
#include "fmatrix.h"

#include "keyindexpair.h"
#include "keypoint.h"
#include "orderstatistics.h"
#include "sfmrandom.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Centroid and scale that bring points to zero mean and mean distance
// sqrt(2); T = [[s, 0, -s cx], [0, s, -s cy], [0, 0, 1]].
void normalisingTransform(int n, const v3_t* pts, double* T)
{
    double cx = 0.0, cy = 0.0;
    for (int i = 0; i < n; i++) {
        cx += pts[i].p[0];
        cy += pts[i].p[1];
    }
    cx /= n;
    cy /= n;
    double dist = 0.0;
    for (int i = 0; i < n; i++) {
        const double dx = pts[i].p[0] - cx, dy = pts[i].p[1] - cy;
        dist += std::sqrt(dx * dx + dy * dy);
    }
    dist /= n;
    const double s = std::sqrt(2.0) / dist;
    const double M[9] = {s, 0.0, -s * cx, 0.0, s, -s * cy, 0.0, 0.0, 1.0};
    std::memcpy(T, M, sizeof(M));
}

// F = U diag(s0, s1, 0) V^T from an SVD of F. Returns the driver's result.
int projectRankTwo(double* F)
{
    double U[9], S[3], VT[9];
    const int ok = dgesvd_driver(3, 3, F, U, S, VT);
    // Leaving out the third singular value makes the product singular, which gives every epipolar
    // line a common point.
    const double D[9] = {S[0], 0.0, 0.0, 0.0, S[1], 0.0, 0.0, 0.0, 0.0};
    double tmp[9];
    matrix_product_3x3(U, D, tmp);
    matrix_product_3x3(tmp, VT, F);
    return ok;
}

// Context handed to the optimiser through its untyped user pointer. It borrows the point arrays,
// which must outlive the fit. f8 is the ninth matrix entry, held constant because the matrix is
// only defined up to scale.
struct FmatrixFit {
    int n;
    const v3_t* a;
    const v3_t* b;
    double f8;
};

int fmatrixResiduals(void* user, int m, int /*n*/, const double* x, double* fvec, int /*iflag*/)
{
    const FmatrixFit* fit = static_cast<const FmatrixFit*>(user);
    if (m != fit->n)
        std::printf("Error: number of matches don't match!\n");
    double F[9];
    std::memcpy(F, x, 8 * sizeof(double));
    F[8] = fit->f8;
    // Projecting inside the residual makes the optimiser judge the rank-two matrix that will
    // finally be returned, not the unconstrained eight parameters.
    projectRankTwo(F);
    // On a mismatch only the smaller count is evaluated, so neither the point arrays nor fvec are
    // overrun. The square root is taken because the optimiser squares the entries itself, while
    // fmatrix_residual is already squared.
    const int count = (m < fit->n) ? m : fit->n;
    for (int i = 0; i < count; i++)
        fvec[i] = std::sqrt(fmatrix_residual(F, fit->a[i], fit->b[i]));
    return 0;
}

bool samePoint(const v3_t& p, const v3_t& q)
{
    return p.p[0] == q.p[0] && p.p[1] == q.p[1] && p.p[2] == q.p[2];
}

} // namespace

double fmatrix_residual(const double* F, const v3_t& p, const v3_t& q)
{
    // Written out: this runs for every correspondence of every RANSAC round.
    double Fq[3], Ftp[3];
    // Fq is the epipolar line of q in p's image, and Ftp is the line of p in q's image.
    Fq[0] = F[0] * q.p[0] + F[1] * q.p[1] + F[2] * q.p[2];
    Fq[1] = F[3] * q.p[0] + F[4] * q.p[1] + F[5] * q.p[2];
    Fq[2] = F[6] * q.p[0] + F[7] * q.p[1] + F[8] * q.p[2];
    Ftp[0] = F[0] * p.p[0] + F[3] * p.p[1] + F[6] * p.p[2];
    Ftp[1] = F[1] * p.p[0] + F[4] * p.p[1] + F[7] * p.p[2];
    Ftp[2] = F[2] * p.p[0] + F[5] * p.p[1] + F[8] * p.p[2];
    const double pFq = p.p[0] * Fq[0] + p.p[1] * Fq[1] + p.p[2] * Fq[2];
    // Sums the squared distances of both points to their lines. With F = [0 0 0; 0 0 -1; 0 1 0], p
    // = (0, 2, 1) and q = (0, 0, 1), pFq is -2 and both line normals have length 1, so the result
    // is 4 * (1 + 1) = 8. An all-zero F gives 0 times infinity, a NaN that fails any "< threshold"
    // test.
    return pFq * pFq * (1.0 / (Ftp[0] * Ftp[0] + Ftp[1] * Ftp[1]) + 1.0 / (Fq[0] * Fq[0] + Fq[1] * Fq[1]));
}

int svd3_sorted(const double* A, double* U, double* S, double* VT)
{
    double V[9];
    const int result = svd_golub_reinsch(3, 3, 1, 1, 0.0001, 0.0001, A, S, U, V, VT);
    int perm[3];
    // The direction is set by a separate call, which has to come before the sort. Afterwards
    // perm[k] is the old position of the k-th largest value: S = (1, 5, 3) gives perm = (1, 2, 0).
    qsort_set_descending();
    qsort_perm(3, S, perm);
    double Uc[9], VTc[9];
    // The reordering reads from copies, since writing in place would overwrite vectors still to be
    // moved.
    std::memcpy(Uc, U, sizeof(Uc));
    std::memcpy(VTc, VT, sizeof(VTc));
    for (int k = 0; k < 3; k++) {
        for (int r = 0; r < 3; r++) {
            // Columns of U and rows of VT move together with their singular value, so U diag(S) VT
            // stays the same matrix.
            U[r * 3 + k] = Uc[r * 3 + perm[k]];
            VT[k * 3 + r] = VTc[perm[k] * 3 + r];
        }
    }
    return result;
}

int estimate_fmatrix_linear(int n, const v3_t* a, const v3_t* b, int essential, double* F, double* e1, double* e2)
{
    if (n < 8) {
        std::printf("[estimate_fmatrix_linear] Insufficient correspondences (need at least 8, given only %d)\n", n);
        return 0;
    }
    double Ta[9], Tb[9];
    normalisingTransform(n, a, Ta);
    normalisingTransform(n, b, Tb);

    // The RANSAC case (8 points) stays on the stack.
    double Abuf[64], bbuf[8];
    std::vector<double> Aheap, bheap;
    double *A = Abuf, *rhs = bbuf;
    if (n > 8) {
        Aheap.resize(static_cast<std::size_t>(n) * 8);
        bheap.resize(n);
        A = Aheap.data();
        rhs = bheap.data();
    }
    // Each correspondence gives one equation a^T F b = 0 in normalised coordinates. Fixing the
    // last entry of F at 1 leaves eight unknowns and moves that term to the right as -1.
    for (int i = 0; i < n; i++) {
        const double xa = Ta[0] * a[i].p[0] + Ta[2], ya = Ta[4] * a[i].p[1] + Ta[5];
        const double xb = Tb[0] * b[i].p[0] + Tb[2], yb = Tb[4] * b[i].p[1] + Tb[5];
        double* row = A + 8 * i;
        row[0] = xa * xb;
        row[1] = xa * yb;
        row[2] = xa;
        row[3] = ya * xb;
        row[4] = ya * yb;
        row[5] = ya;
        row[6] = xb;
        row[7] = yb;
        rhs[i] = -1.0;
    }
    double f[8];
    // Eight equations are solved exactly; more are solved by least squares.
    const int solved = (n == 8) ? dgesv_driver(8, A, rhs, f) : dgelsy_driver(A, rhs, f, n, 8, 1);
    if (!solved)
        return 0;

    const double Fn[9] = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], 1.0};
    double tmp[9], Fd[9];
    // Undoes the normalisation: with an = Ta a and bn = Tb b, an^T Fn bn equals a^T (Ta^T Fn Tb)
    // b.
    matrix_product_at_b(3, 3, 3, 3, Ta, Fn, tmp);
    matrix_product_3x3(tmp, Tb, Fd);

    double U[9], S[3], VT[9];
    int success;
    double D[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!essential) {
        success = dgesvd_driver(3, 3, Fd, U, S, VT);
        D[0] = S[0];
        D[4] = S[1];
    } else {
        // An essential matrix has two equal singular values and a free scale, so both are set to
        // 1. svd3_sorted reports success as 0, hence the inversion.
        success = (svd3_sorted(Fd, U, S, VT) == 0) ? 1 : 0;
        D[0] = 1.0;
        D[4] = 1.0;
    }
    matrix_product_3x3(U, D, tmp);
    matrix_product_3x3(tmp, VT, F);
    // The third singular value was dropped, so the last column of U satisfies e1^T F = 0 and the
    // last row of VT satisfies F e2 = 0. Both are unit vectors, not scaled to a third coordinate
    // of 1.
    if (e1) {
        e1[0] = U[2];
        e1[1] = U[5];
        e1[2] = U[8];
    }
    if (e2) {
        e2[0] = VT[6];
        e2[1] = VT[7];
        e2[2] = VT[8];
    }
    return success;
}

int estimate_fmatrix_ransac_matches(int n, const v3_t* a, const v3_t* b, int iterations, double threshold,
                                    double stop_ratio, int essential, double* F)
{
    // Cleared first so that every early return leaves the zero matrix that callers are promised.
    std::memset(F, 0, 9 * sizeof(double));
    if (n < 8) {
        std::printf("[estimate_fmatrix_ransac] Could not find 8 good correspondences,F-matrix estimation failed\n");
        return 0;
    }
    if (iterations < 1)
        return 0;

    SfmRandom& rng = SfmRandom::engine();
    double best[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int bestScore = 0;

    for (int round = 0; round < iterations; round++) {
        int idx[8];
        v3_t sa[8], sb[8];
        // Counts rejected draws over all eight slots of one round. Without the limit, data with
        // fewer than eight distinct points would loop forever; reaching it ends the whole call.
        int rejections = 0;
        for (int k = 0; k < 8; k++) {
            for (;;) {
                const int c = rng.uniformIndex(n);
                bool rejected = false;
                for (int l = 0; l < k; l++) {
                    // A point repeated in either image would weaken the eight equations even when
                    // the match indices differ.
                    if (idx[l] == c || samePoint(a[idx[l]], a[c]) || samePoint(b[idx[l]], b[c])) {
                        rejected = true;
                        break;
                    }
                }
                if (!rejected) {
                    idx[k] = c;
                    break;
                }
                if (++rejections >= 1000)
                    return 0; // F stays all zero: no residual under it counts as an inlier
            }
            sa[k] = a[idx[k]];
            sb[k] = b[idx[k]];
        }

        double Fs[9];
        int score = 0;
        if (estimate_fmatrix_linear(8, sa, sb, essential, Fs, nullptr, nullptr)) {
            bool nan = false;
            for (double v : Fs)
                if (std::isnan(v))
                    nan = true;
            if (nan) {
                std::printf("[estimate_fmatrix_ransac_matches] nan encountered\n");
                std::printf("[estimate_fmatrix_ransac_matches] nan matrix encountered\n");
            } else {
                for (int i = 0; i < n; i++)
                    if (fmatrix_residual(Fs, a[i], b[i]) < threshold)
                        score++;
            }
        }
        // Strictly greater keeps the earliest of equally good candidates. It also means Fs is
        // never copied after a failed solve or a NaN, because the score is then 0.
        if (score > bestScore) {
            bestScore = score;
            std::memcpy(best, Fs, sizeof(best));
        }
        // The ratio must be exceeded: with 100 points and 0.95, 95 inliers go on and 96 stop.
        if (static_cast<double>(score) / n > stop_ratio)
            break;
    }
    std::memcpy(F, best, sizeof(best));
    return bestScore;
}

int refine_fmatrix(int n, const v3_t* a, const v3_t* b, const double* F0, double* F)
{
    FmatrixFit fit{n, a, b, F0[8]};
    double x[8];
    std::memcpy(x, F0, 8 * sizeof(double));
    lmdif_full_driver(fmatrixResiduals, &fit, n, 8, x, 1.0e-12);
    std::memcpy(F, x, 8 * sizeof(double));
    F[8] = fit.f8;
    // The fitted parameters need not form a rank-two matrix themselves, so the projection used in
    // the residual is applied once more.
    return projectRankTwo(F);
}

std::vector<int> estimate_fmatrix_inliers(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                          std::vector<KeyIndexPair> matches, int iterations, double threshold,
                                          double* F, bool essential)
{
    std::vector<int> inliers;
    const int n = static_cast<int>(matches.size());
    if (n < 20) {
        std::memset(F, 0, 9 * sizeof(double));
        return inliers;
    }
    std::vector<v3_t> p1(n), p2(n);
    for (int i = 0; i < n; i++) {
        const Keypoint& a = k1[matches[i].first];
        const Keypoint& b = k2[matches[i].second];
        p1[i] = v3_new(a.x, a.y, 1.0);
        p2[i] = v3_new(b.x, b.y, 1.0);
    }
    // The list is this function's own copy; its memory is given back before the long RANSAC run.
    // Returned indices still refer to the caller's match order.
    matches.clear();
    matches.shrink_to_fit();

    // The second image goes first, which yields x2^T F x1 = 0. The residual calls and the
    // refinement below must keep that order.
    if (estimate_fmatrix_ransac_matches(n, p2.data(), p1.data(), iterations, threshold, 0.95, essential ? 1 : 0, F) ==
        0)
        return inliers;

    for (int i = 0; i < n; i++)
        if (fmatrix_residual(F, p2[i], p1[i]) < threshold)
            inliers.push_back(i);

    // Refinement enforces only rank two and would lose the equal singular values of an essential
    // matrix.
    if (!essential) {
        std::vector<v3_t> in2, in1;
        in2.reserve(inliers.size());
        in1.reserve(inliers.size());
        for (int i : inliers) {
            in2.push_back(p2[i]);
            in1.push_back(p1[i]);
        }
        double Fr[9];
        refine_fmatrix(static_cast<int>(inliers.size()), in2.data(), in1.data(), F, Fr);
        std::memcpy(F, Fr, sizeof(Fr));
    }

    // Refinement moves F, so matches can enter or leave the inlier set.
    inliers.clear();
    for (int i = 0; i < n; i++)
        if (fmatrix_residual(F, p2[i], p1[i]) < threshold)
            inliers.push_back(i);
    return inliers;
}
