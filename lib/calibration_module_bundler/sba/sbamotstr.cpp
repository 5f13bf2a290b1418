#include "sbamotstr.h"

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
#include <mutex>
#include <new>
#include <vector>

namespace
{

using std::size_t;

// Sum of squared camera-constraint residuals at q; with a reference camera r,
// parameter 0 is measured by the ratio 1 - q_j[0] / q_r[0].
double cameraPenalty(const double* q, int m, int sa, const CameraConstraintSet* sets, int reference)
{
    double sum = 0.0;
    for (int j = 0; j < m; ++j) {
        const CameraConstraintSet& c = sets[j];
        const double* a = q + static_cast<size_t>(j) * sa;
        for (int k = 0; k < sa; ++k) {
            if (!c.flags[k])
                continue;
            const double rho =
                (k == 0 && reference >= 0) ? 1.0 - a[0] / q[static_cast<size_t>(reference) * sa] : c.values[k] - a[k];
            sum += c.weights[k] * rho * rho;
        }
    }
    return sum;
}

double pointPenalty(const double* points, int n, int sb, const PointConstraint* constraints, int nvis)
{
    double sum = 0.0;
    const int count = std::min(sb, 3);
    for (int i = 0; i < n; ++i) {
        const PointConstraint& c = constraints[i];
        if (!c.active)
            continue;
        const double* b = points + static_cast<size_t>(i) * sb;
        for (int k = 0; k < count; ++k) {
            const double d = c.target[k] - b[k];
            sum += nvis * c.weight * d * d;
        }
    }
    return sum;
}

// The solver's own working memory of one run, allocated once before the
// iterations (the rest is in SbaRun).
struct MotStrWork {
    std::vector<double> jac; // per measurement A_ij then B_ij
    std::vector<double> W;   // per measurement W_ij = A_ij^T B_ij (sa x sb)
    std::vector<double> U;   // m blocks sa x sa
    std::vector<double> V;   // n blocks sb x sb (inverse in the lower triangle after damping)
    std::vector<double> diagU, diagV;
    std::vector<double> S, rhs; // reduced camera system
    // The observations camera by camera, for the reduced camera system:
    // camStart (m + 1) into the point and the index element of each.
    std::vector<int> camStart, camPoint, camElement;
};

struct Problem {
    int n, m, mf, sa, sb, sx, nvis;
    SbaCrsm* idx;
    bool useCam;
    CameraConstraintSet* cams;
    int reference;
    bool usePt;
    PointConstraint* pts;
};

// Whether the normal equations and the reduced camera system are built on the
// pool (point by point and camera row by camera row).
bool reducedSystemOnPool(const Problem& pr)
{
    return sba_pass_runs_on_pool(pr.nvis, pr.m - pr.mf);
}

// Runs fn(begin, end) over the points: in chunks of 256 on the pool when the
// passes run there, otherwise once over all points in order.
template <typename Fn> void forEachPointChunk(const Problem& pr, const Fn& fn)
{
    if (!reducedSystemOnPool(pr)) {
        fn(0, pr.n);
        return;
    }
    constexpr int kChunk = 256;
    const int chunks = (pr.n + kChunk - 1) / kChunk;
    hv::util::TaskPool::instance().parallelFor(chunks,
                                               [&](int c) { fn(c * kChunk, std::min(pr.n, (c + 1) * kChunk)); });
}

// The observations camera by camera (points in increasing order), built once
// per run: the index's structure does not change between iterations.
void buildCameraRows(const Problem& pr, MotStrWork& w)
{
    if (w.camStart.empty())
        sba_crsm_column_view(pr.idx, w.camStart, w.camElement, w.camPoint);
}

// Builds U_j, ga_j (free cameras), V_i, gb_i and W_ij at p from the Jacobian
// and the residual e, constraints included.
template <int SA, int SB, int SX>
void buildNormalEquationsBlocks(const Problem& pr, MotStrWork& w, const double* p, const double* e,
                                std::vector<double>& g)
{
    const int sa = SA > 0 ? SA : pr.sa;
    const int sb = SB > 0 ? SB : pr.sb;
    const int sx = SX > 0 ? SX : pr.sx;
    const size_t stride = static_cast<size_t>(sx) * (sa + sb);
    const size_t ssa = static_cast<size_t>(sa) * sa, ssb = static_cast<size_t>(sb) * sb;
    const size_t sab = static_cast<size_t>(sa) * sb;
    double* ga = g.data();
    double* gb = ga + static_cast<size_t>(pr.m) * sa;

    std::fill(w.U.begin(), w.U.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);

    // Point pass: V_i, gb_i and every W_ij of point i. Camera pass: U_j and
    // ga_j of camera j, its points taken in increasing order as a single pass
    // over the points would. Each task writes only its own point's or
    // camera's blocks, so neither the pool nor its size shows in the sums.
    const SbaCrsm& idx = *pr.idx;
    const auto pointPass = [&](int i) {
        double* Vi = w.V.data() + i * ssb;
        double* gbi = gb + static_cast<size_t>(i) * sb;
        std::fill(Vi, Vi + ssb, 0.0);
        for (int el = idx.rowptr[i]; el < idx.rowptr[i + 1]; ++el) {
            const int j = idx.colidx[el];
            const size_t meas = static_cast<size_t>(idx.val[el]);
            const double* A = w.jac.data() + meas * stride;
            const double* B = A + static_cast<size_t>(sx) * sa;
            const double* eij = e + meas * sx;
            for (int r = 0; r < sb; ++r) {
                for (int c = r; c < sb; ++c) {
                    double v = 0.0;
                    for (int l = 0; l < sx; ++l)
                        v += B[l * sb + r] * B[l * sb + c];
                    Vi[r * sb + c] += v;
                }
                double gv = 0.0;
                for (int l = 0; l < sx; ++l)
                    gv += B[l * sb + r] * eij[l];
                gbi[r] += gv;
            }
            double* Wij = w.W.data() + meas * sab;
            if (j < pr.mf) {
                std::fill(Wij, Wij + sab, 0.0);
                continue;
            }
            for (int r = 0; r < sa; ++r)
                for (int c = 0; c < sb; ++c) {
                    double v = 0.0;
                    for (int l = 0; l < sx; ++l)
                        v += A[l * sa + r] * B[l * sb + c];
                    Wij[r * sb + c] = v;
                }
        }
        for (int r = 1; r < sb; ++r)
            for (int c = 0; c < r; ++c)
                Vi[r * sb + c] = Vi[c * sb + r];
    };
    // One camera pass task per row r of U_j and entry r of ga_j: each entry
    // takes camera j's terms in the same order either way.
    const auto cameraPass = [&](int t) {
        const int j = t / sa + pr.mf, r = t % sa;
        double* Ujr = w.U.data() + static_cast<size_t>(j) * ssa + static_cast<size_t>(r) * sa;
        double* gajr = ga + static_cast<size_t>(j) * sa + r;
        for (int s = w.camStart[static_cast<size_t>(j)]; s < w.camStart[static_cast<size_t>(j) + 1]; ++s) {
            const size_t meas = static_cast<size_t>(idx.val[w.camElement[static_cast<size_t>(s)]]);
            const double* A = w.jac.data() + meas * stride;
            const double* eij = e + meas * sx;
            for (int c = r; c < sa; ++c) {
                double v = 0.0;
                for (int l = 0; l < sx; ++l)
                    v += A[l * sa + r] * A[l * sa + c];
                Ujr[c] += v;
            }
            double gv = 0.0;
            for (int l = 0; l < sx; ++l)
                gv += A[l * sa + r] * eij[l];
            *gajr += gv;
        }
    };
    buildCameraRows(pr, w);
    if (reducedSystemOnPool(pr)) {
        hv::util::TaskPool::instance().parallelFor(pr.n, pointPass);
        hv::util::TaskPool::instance().parallelFor((pr.m - pr.mf) * sa, cameraPass);
    } else {
        for (int i = 0; i < pr.n; ++i)
            pointPass(i);
        for (int t = 0; t < (pr.m - pr.mf) * sa; ++t)
            cameraPass(t);
    }
    for (int j = pr.mf; j < pr.m; ++j) {
        double* Uj = w.U.data() + static_cast<size_t>(j) * ssa;
        for (int r = 1; r < sa; ++r)
            for (int c = 0; c < r; ++c)
                Uj[r * sa + c] = Uj[c * sa + r];
    }

    if (pr.useCam) {
        const double* pr0 = pr.reference >= 0 ? p + static_cast<size_t>(pr.reference) * sa : nullptr;
        for (int j = pr.mf; j < pr.m; ++j) {
            const CameraConstraintSet& c = pr.cams[j];
            const double* a = p + static_cast<size_t>(j) * sa;
            double* Uj = w.U.data() + static_cast<size_t>(j) * ssa;
            double* gaj = ga + static_cast<size_t>(j) * sa;
            for (int k = 0; k < sa; ++k) {
                if (!c.flags[k])
                    continue;
                const double rho = (k == 0 && pr0) ? 1.0 - a[0] / pr0[0] : c.values[k] - a[k];
                Uj[k * sa + k] += c.weights[k];
                gaj[k] += c.weights[k] * rho;
            }
        }
    }
    if (pr.usePt) {
        const double* points = p + static_cast<size_t>(pr.m) * sa;
        const int count = std::min(sb, 3);
        for (int i = 0; i < pr.n; ++i) {
            const PointConstraint& c = pr.pts[i];
            if (!c.active)
                continue;
            const double wt = pr.nvis * c.weight;
            double* Vi = w.V.data() + i * ssb;
            double* gbi = gb + static_cast<size_t>(i) * sb;
            const double* b = points + static_cast<size_t>(i) * sb;
            for (int k = 0; k < count; ++k) {
                Vi[k * sb + k] += wt;
                gbi[k] += wt * (c.target[k] - b[k]);
            }
        }
    }
}

void buildNormalEquations(const Problem& pr, MotStrWork& w, const double* p, const double* e, std::vector<double>& g)
{
    if (pr.sb == 3 && pr.sx == 2) {
        switch (pr.sa) {
        case 6:
            return buildNormalEquationsBlocks<6, 3, 2>(pr, w, p, e, g);
        case 7:
            return buildNormalEquationsBlocks<7, 3, 2>(pr, w, p, e, g);
        case 8:
            return buildNormalEquationsBlocks<8, 3, 2>(pr, w, p, e, g);
        case 9:
            return buildNormalEquationsBlocks<9, 3, 2>(pr, w, p, e, g);
        default:
            break;
        }
    }
    buildNormalEquationsBlocks<0, 0, 0>(pr, w, p, e, g);
}

// Reduced camera system S da = rhs over the free cameras, from U_j (already
// damped), the inverted point blocks (lower triangles of V) and W_ij. SA and
// SB fix the block sizes at compile time for the common cases (0: taken from
// the problem).
//
// The system is built one block row per free camera j: the row's blocks S_jk
// (k >= j) and rhs_j take the terms of j's points in increasing point order,
// exactly the order a single pass over the points would add them in, so the
// sums are the same whether the rows are built one after the other or on the
// pool, and whatever the thread count. Each row is written by its own task
// only; the lower block triangle is mirrored afterwards, row by row.
template <int SA, int SB> void buildReducedSystemBlocks(const Problem& pr, MotStrWork& w, const double* g)
{
    const int sa = SA > 0 ? SA : pr.sa;
    const int sb = SB > 0 ? SB : pr.sb;
    const int ns = (pr.m - pr.mf) * sa;
    const size_t ssb = static_cast<size_t>(sb) * sb;
    const size_t sab = static_cast<size_t>(sa) * sb;
    const double* ga = g;
    const double* gb = ga + static_cast<size_t>(pr.m) * sa;
    double* S = w.S.data();
    double* rhs = w.rhs.data();
    const SbaCrsm& idx = *pr.idx;
    buildCameraRows(pr, w);

    // One task per row of S: row r of camera j's block row. Every entry of
    // the row takes the same terms in the same order as when the whole block
    // row is built at once; cutting by rows rather than by block rows keeps
    // the pool busy when a few cameras hold most of the points.
    const auto buildRow = [&](int t) {
        const int jf = t / sa, r = t % sa;
        const int j = jf + pr.mf;
        double* row = S + (static_cast<size_t>(jf) * sa + r) * ns;
        std::fill(row, row + ns, 0.0);
        double rjr = ga[static_cast<size_t>(j) * sa + r];
        // Block sizes are small (sb <= 3 and sa <= 9 in every use); the
        // generic case allocates its scratch once per row.
        double fixedScratch[SB > 0 ? SB * SB + SB : 1];
        std::vector<double> scratch;
        double* vinv = fixedScratch;
        if (SB == 0) {
            scratch.resize(ssb + sb);
            vinv = scratch.data();
        }
        double* Yr = vinv + ssb;
        for (int s = w.camStart[static_cast<size_t>(j)]; s < w.camStart[static_cast<size_t>(j) + 1]; ++s) {
            const int i = w.camPoint[static_cast<size_t>(s)];
            const int e1 = w.camElement[static_cast<size_t>(s)];
            const int last = idx.rowptr[i + 1];
            const double* Vi = w.V.data() + i * ssb;
            for (int a = 0; a < sb; ++a)
                for (int c = 0; c < sb; ++c)
                    vinv[a * sb + c] = a >= c ? Vi[a * sb + c] : Vi[c * sb + a];
            const double* gbi = gb + static_cast<size_t>(i) * sb;
            const double* Wij = w.W.data() + static_cast<size_t>(idx.val[e1]) * sab;
            for (int c = 0; c < sb; ++c) {
                double v = 0.0;
                for (int k = 0; k < sb; ++k)
                    v += Wij[r * sb + k] * vinv[k * sb + c];
                Yr[c] = v;
            }
            {
                double v = 0.0;
                for (int k = 0; k < sb; ++k)
                    v += Yr[k] * gbi[k];
                rjr -= v;
            }
            for (int e2 = e1; e2 < last; ++e2) {
                const int k = idx.colidx[e2] - pr.mf;
                const double* Wik = w.W.data() + static_cast<size_t>(idx.val[e2]) * sab;
                double* Sjk = row + static_cast<size_t>(k) * sa;
                for (int c = 0; c < sa; ++c) {
                    const double* Wc = Wik + c * sb;
                    double v = 0.0;
                    for (int l = 0; l < sb; ++l)
                        v += Yr[l] * Wc[l];
                    Sjk[c] -= v;
                }
            }
        }
        rhs[static_cast<size_t>(jf) * sa + r] = rjr;
        const double* Uj = w.U.data() + static_cast<size_t>(j) * sa * sa;
        double* Sjj = row + static_cast<size_t>(jf) * sa;
        for (int c = 0; c < sa; ++c)
            Sjj[c] += Uj[r * sa + c];
    };
    // Mirror the upper block triangle into the lower one.
    const auto mirrorRow = [&](int r) {
        const int blockStart = (r / sa) * sa;
        for (int c = 0; c < blockStart; ++c)
            S[static_cast<size_t>(r) * ns + c] = S[static_cast<size_t>(c) * ns + r];
    };
    if (reducedSystemOnPool(pr)) {
        hv::util::TaskPool::instance().parallelFor(ns, buildRow);
        hv::util::TaskPool::instance().parallelFor(ns, mirrorRow);
    } else {
        for (int t = 0; t < ns; ++t)
            buildRow(t);
        for (int r = 0; r < ns; ++r)
            mirrorRow(r);
    }
}

void buildReducedSystem(const Problem& pr, MotStrWork& w, const double* g)
{
    if (pr.sb == 3) {
        switch (pr.sa) {
        case 6:
            return buildReducedSystemBlocks<6, 3>(pr, w, g);
        case 7:
            return buildReducedSystemBlocks<7, 3>(pr, w, g);
        case 8:
            return buildReducedSystemBlocks<8, 3>(pr, w, g);
        case 9:
            return buildReducedSystemBlocks<9, 3>(pr, w, g);
        default:
            break;
        }
    }
    buildReducedSystemBlocks<0, 0>(pr, w, g);
}

// Inverts every damped point block in place; returns 1, 0 (a block is not
// positive definite) or -1 (fatal). On the pool the blocks are inverted in
// chunks and the outcome is that of the lowest-numbered failing block, as one
// pass in point order would give; blocks after it may be inverted too, which
// is harmless since the next damping rewrites the diagonals and every block is
// inverted again from its upper triangle.
int invertPointBlocks(const Problem& pr, MotStrWork& w, bool reportSingular)
{
    const size_t ssb = static_cast<size_t>(pr.sb) * pr.sb;
    // Each chunk stops at its first failing block, so the lowest failing
    // point over all chunks is the first in point order.
    std::mutex failureLock;
    int failedPoint = INT_MAX;
    int failure = 1;
    forEachPointChunk(pr, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int r = sba_symat_invert_Chol(w.V.data() + i * ssb, pr.sb);
            if (r != 1) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (i < failedPoint) {
                    failedPoint = i;
                    failure = r;
                }
                return;
            }
        }
    });
    if (failure < 0)
        return -1;
    if (failure == 0 && reportSingular)
        std::fprintf(stderr, "SBA: singular matrix V*_i (i=%d) in sba_motstr_levmar_x(), increasing damping\n",
                     failedPoint);
    return failure;
}

void releaseCholeskyBuffers()
{
    sba_Axb_Chol(nullptr, nullptr, nullptr, 0, 0);
    sba_symat_invert_Chol(nullptr, 0);
}

// The state of one motion-and-structure run between its steps.
struct MotStrRun : SbaRun {
    Problem pr{};
    MotStrWork w;
    int ns = 0;
    std::size_t ssa = 0, ssb = 0, sab = 0;
};

int finishRun(MotStrRun& r, int result)
{
    sba_crsm_free(&r.idx);
    releaseCholeskyBuffers();
    return result;
}

// Working memory of the whole run; false when memory ran out.
bool allocateWork(MotStrRun& r, int maxRow, int maxColumn, bool differences)
{
    const Problem& pr = r.pr;
    MotStrWork& w = r.w;
    try {
        sbaAllocateRun(r, maxRow, maxColumn, differences);
        w.jac.resize(static_cast<size_t>(pr.nvis) * pr.sx * (pr.sa + pr.sb));
        w.W.resize(static_cast<size_t>(pr.nvis) * r.sab);
        w.U.resize(static_cast<size_t>(pr.m) * r.ssa);
        w.V.resize(static_cast<size_t>(pr.n) * r.ssb);
        w.diagU.resize(static_cast<size_t>(pr.m) * pr.sa);
        w.diagV.resize(static_cast<size_t>(pr.n) * pr.sb);
        w.S.resize(static_cast<size_t>(r.ns) * r.ns);
        w.rhs.resize(static_cast<size_t>(r.ns));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "SBA: memory allocation request for %u bytes failed in file %s, line %d, exiting\n",
                     static_cast<unsigned>(std::min<size_t>(
                         UINT_MAX, (r.ny * 4 + r.N * 3 + static_cast<size_t>(r.ns) * r.ns) * sizeof(double))),
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

double penaltiesOf(const Problem& pr, const double* q)
{
    double sum = 0.0;
    if (pr.useCam)
        sum += cameraPenalty(q, pr.m, pr.sa, pr.cams, pr.reference);
    if (pr.usePt)
        sum += pointPenalty(q + static_cast<size_t>(pr.m) * pr.sa, pr.n, pr.sb, pr.pts, pr.nvis);
    return sum;
}

// The damped (or, with value 0, the plain) diagonals of U and V.
void setDiagonals(MotStrRun& r, double value)
{
    const Problem& pr = r.pr;
    for (int j = pr.mf; j < pr.m; ++j) {
        double* Uj = r.w.U.data() + static_cast<size_t>(j) * r.ssa;
        for (int c = 0; c < pr.sa; ++c)
            Uj[c * pr.sa + c] = r.w.diagU[static_cast<size_t>(j) * pr.sa + c] + value;
    }
    for (int i = 0; i < pr.n; ++i) {
        double* Vi = r.w.V.data() + i * r.ssb;
        for (int c = 0; c < pr.sb; ++c)
            Vi[c * pr.sb + c] = r.w.diagV[static_cast<size_t>(i) * pr.sb + c] + value;
    }
}

// The Jacobian at p, weighted by the covariance factors when given.
void evaluateJacobian(MotStrRun& r)
{
    const Problem& pr = r.pr;
    r.jacobian(r.p, &r.idx, r.positions, r.others, r.w.jac.data(), r.jacobianData);
    ++r.njev;
    if (!r.covariances)
        return;
    const size_t stride = static_cast<size_t>(pr.sx) * (pr.sa + pr.sb);
    for (int q = 0; q < pr.nvis; ++q) {
        double* A = r.w.jac.data() + q * stride;
        const double* F = r.factors.data() + static_cast<size_t>(q) * pr.sx * pr.sx;
        sba_multiply_upper_factor(A, F, pr.sx, pr.sa);
        sba_multiply_upper_factor(A + static_cast<size_t>(pr.sx) * pr.sa, F, pr.sx, pr.sb);
    }
}

// Normal equations at p with the gradient's largest component, ||p||^2 and
// the undamped diagonals.
void linearise(MotStrRun& r, double* point_information)
{
    const Problem& pr = r.pr;
    MotStrWork& w = r.w;
    evaluateJacobian(r);
    buildNormalEquations(pr, w, r.p, r.e.data(), r.g);
    if (point_information)
        std::copy(w.V.begin(), w.V.end(), point_information);

    r.gInf = 0.0;
    for (size_t q = static_cast<size_t>(pr.mf) * pr.sa; q < r.N; ++q)
        r.gInf = std::max(r.gInf, std::fabs(r.g[q]));
    r.pL2 = 0.0;
    for (size_t q = 0; q < r.N; ++q)
        r.pL2 += r.p[q] * r.p[q];

    r.maxDiag = 0.0;
    for (int j = pr.mf; j < pr.m; ++j)
        for (int c = 0; c < pr.sa; ++c) {
            const double d = w.U[static_cast<size_t>(j) * r.ssa + c * pr.sa + c];
            w.diagU[static_cast<size_t>(j) * pr.sa + c] = d;
            r.maxDiag = std::max(r.maxDiag, d);
        }
    for (int i = 0; i < pr.n; ++i)
        for (int c = 0; c < pr.sb; ++c) {
            const double d = w.V[i * r.ssb + c * pr.sb + c];
            w.diagV[static_cast<size_t>(i) * pr.sb + c] = d;
            r.maxDiag = std::max(r.maxDiag, d);
        }
    r.maxDiag = std::max(r.maxDiag, DBL_MIN);
}

// Point steps from the camera steps: db_i = V_i^-1 (gb_i - sum_j W_ij^T da_j).
// Each point's step depends on its own blocks only, so the points run on the
// pool with the same result as in one pass.
void backSubstitutePoints(MotStrRun& r)
{
    const Problem& pr = r.pr;
    MotStrWork& w = r.w;
    const int sa = pr.sa, sb = pr.sb;
    const double* gb = r.g.data() + static_cast<size_t>(pr.m) * sa;
    const double* da = r.dp.data();
    double* db = r.dp.data() + static_cast<size_t>(pr.m) * sa;
    const auto pointStep = [&](int i, double* acc, double* vinv) {
        const double* gbi = gb + static_cast<size_t>(i) * sb;
        for (int c = 0; c < sb; ++c)
            acc[c] = gbi[c];
        for (int el = r.idx.rowptr[i]; el < r.idx.rowptr[i + 1]; ++el) {
            const int j = r.idx.colidx[el];
            if (j < pr.mf)
                continue;
            const double* Wij = w.W.data() + static_cast<size_t>(r.idx.val[el]) * r.sab;
            const double* daj = da + static_cast<size_t>(j) * sa;
            for (int c = 0; c < sb; ++c) {
                double v = 0.0;
                for (int q = 0; q < sa; ++q)
                    v += Wij[q * sb + c] * daj[q];
                acc[c] -= v;
            }
        }
        const double* Vi = w.V.data() + i * r.ssb;
        for (int rr = 0; rr < sb; ++rr)
            for (int c = 0; c < sb; ++c)
                vinv[rr * sb + c] = rr >= c ? Vi[rr * sb + c] : Vi[c * sb + rr];
        double* dbi = db + static_cast<size_t>(i) * sb;
        for (int rr = 0; rr < sb; ++rr) {
            double v = 0.0;
            for (int c = 0; c < sb; ++c)
                v += vinv[rr * sb + c] * acc[c];
            dbi[rr] = v;
        }
    };
    forEachPointChunk(pr, [&](int begin, int end) {
        std::vector<double> scratch(static_cast<size_t>(sb) + r.ssb);
        for (int i = begin; i < end; ++i)
            pointStep(i, scratch.data(), scratch.data() + sb);
    });
}

// The step dp of the system damped by mu: point blocks inverted, reduced
// camera system solved, point steps back-substituted. Rejected when a damped
// block is not positive definite.
SbaSolveResult solveDampedSystem(MotStrRun& r)
{
    setDiagonals(r, r.damping.mu);
    const int inverted = invertPointBlocks(r.pr, r.w, true);
    if (inverted < 0)
        return SbaSolveResult::Fatal;
    if (inverted == 0)
        return SbaSolveResult::Rejected;
    double* da = r.dp.data();
    buildReducedSystem(r.pr, r.w, r.g.data());
    if (r.ns > 0) {
        const int solved =
            sba_Axb_Chol(r.w.S.data(), r.w.rhs.data(), da + static_cast<size_t>(r.pr.mf) * r.pr.sa, r.ns, 1);
        ++r.nlss;
        if (solved < 0)
            return SbaSolveResult::Fatal;
        if (solved == 0)
            return SbaSolveResult::Rejected;
    }
    std::fill(da, da + static_cast<size_t>(r.pr.mf) * r.pr.sa, 0.0);
    backSubstitutePoints(r);
    return SbaSolveResult::Solved;
}

// The iterations; returns 0, or (with failed set) the run's result when it
// must end at once.
int iterate(MotStrRun& r, int max_iterations, const SbaOptions& opts, double* point_information, bool& failed)
{
    const double tau = std::fabs(opts[0]);
    const double eps1 = std::fabs(opts[1]);
    const double eps3sq = opts[3] * opts[3];
    const double eps4sq = opts[4] * opts[4];
    const double changeThreshold = opts[5];
    failed = false;
    while (!r.stop) {
        linearise(r, point_information);
        if (sbaGradientConverged(r, eps1, tau))
            break;

        const int result = sbaDampedSteps(
            r, [&r] { return solveDampedSystem(r); },
            [&](const SbaTrial& t) {
                // Largest relative change of a residual component; a
                // component small in magnitude in both vectors is left out.
                const double change =
                    sba_residual_change(r.e.data(), r.et.data(), static_cast<long>(r.ny), changeThreshold);
                std::fflush(stdout);
                if (sbaSmallRelativeReduction(eps4sq, r.E, t.Et))
                    r.stop = SBA_STOP_SMALL_RELATIVE_REDUCTION;
                // A step that changes no residual noticeably ends the run
                // without being taken.
                if (change < changeThreshold && r.k >= 4)
                    r.stop = SBA_STOP_SMALL_RESIDUAL_CHANGE;
                else
                    sbaTakeStep(r, t.Et);
            },
            failed);
        if (failed)
            return result;
        if (r.stop == SBA_STOP_INVALID_ERROR)
            break;
        if (r.E <= eps3sq)
            r.stop = SBA_STOP_SMALL_ERROR;
        ++r.k;
        if (r.k >= max_iterations)
            r.stop = SBA_STOP_ITERATION_LIMIT;
    }
    return 0;
}

// Information outputs at the final p from a fresh, undamped linearisation.
// Returns false on a fatal Cholesky failure.
bool writeInformation(MotStrRun& r, double* point_information, double* reduced_camera_matrix,
                      double* camera_information, double* coupling_matrix)
{
    const Problem& pr = r.pr;
    MotStrWork& w = r.w;
    const int sa = pr.sa, sb = pr.sb;
    evaluateJacobian(r);
    buildNormalEquations(pr, w, r.p, r.e.data(), r.g);
    if (camera_information)
        std::copy(w.U.begin(), w.U.end(), camera_information);
    if (point_information)
        std::copy(w.V.begin(), w.V.end(), point_information);
    for (int i = 0; i < pr.n; ++i) {
        double* Vi = w.V.data() + i * r.ssb;
        const int inverted = sba_symat_invert_Chol(Vi, sb);
        if (inverted < 0)
            return false;
        if (inverted == 0) {
            std::fprintf(stderr, "Singular matrix V*_i (i=%d) in sba_motstr_levmar_x()\n", i);
            for (int rr = 0; rr < sb; ++rr)
                for (int c = 0; c < sb; ++c)
                    Vi[rr * sb + c] = rr == c ? 100.0 : 0.0;
        }
    }
    if (coupling_matrix) {
        const size_t cols = static_cast<size_t>(pr.n) * sb;
        std::fill(coupling_matrix, coupling_matrix + static_cast<size_t>(pr.m) * sa * cols, 0.0);
        for (int i = 0; i < pr.n; ++i)
            for (int el = r.idx.rowptr[i]; el < r.idx.rowptr[i + 1]; ++el) {
                const int j = r.idx.colidx[el];
                const double* Wij = w.W.data() + static_cast<size_t>(r.idx.val[el]) * r.sab;
                for (int rr = 0; rr < sa; ++rr)
                    for (int c = 0; c < sb; ++c)
                        coupling_matrix[(static_cast<size_t>(j) * sa + rr) * cols + static_cast<size_t>(i) * sb + c] =
                            Wij[rr * sb + c];
            }
    }
    buildReducedSystem(pr, w, r.g.data());
    const size_t full = static_cast<size_t>(pr.m) * sa;
    std::fill(reduced_camera_matrix, reduced_camera_matrix + full * full, 0.0);
    const size_t offset = static_cast<size_t>(pr.mf) * sa;
    for (int rr = 0; rr < r.ns; ++rr)
        std::copy(w.S.data() + static_cast<size_t>(rr) * r.ns, w.S.data() + static_cast<size_t>(rr + 1) * r.ns,
                  reduced_camera_matrix + (offset + rr) * full + offset);
    return true;
}

} // namespace

int sba_motstr_levmar_x(int n, int m, int mf, const char* mask, double* p, int sa, int sb, double* x,
                        double* covariances, int sx, SbaProjectAll project_all, SbaJacobianAll jacobian_all,
                        void* user_data, int max_iterations, int verbose, const SbaOptions* options, SbaInfo* info,
                        int use_camera_constraints, CameraConstraintSet* camera_constraints, int use_point_constraints,
                        PointConstraint* point_constraints, double* point_information, double* reduced_camera_matrix,
                        double* camera_information, double* coupling_matrix)
{
    if (n < 0 || m < 0 || mf < 0 || mf > m || sa < 0 || sb < 0 || sx <= 0 || !p || !x || !mask || !project_all) {
        std::fprintf(stderr, "SBA: invalid problem description in sba_motstr_levmar_x()\n");
        return -1;
    }
    const SbaOptions defaults;
    const SbaOptions& opts = options ? *options : defaults;

    MotStrRun r;
    int nvis = 0, maxColumn = 0;
    if (!sbaCountObservations(n, m, mask, nvis, maxColumn)) {
        std::fprintf(stderr, "SBA: memory allocation request failed in sba_motstr_levmar_x()\n");
        return SBA_FATAL_ERROR;
    }
    const long long unknowns = static_cast<long long>(m) * sa + static_cast<long long>(n) * sb;
    if (static_cast<long long>(sx) * nvis < unknowns) {
        std::fprintf(stderr,
                     "SBA: sba_motstr_levmar_x() cannot solve a problem with fewer measurements [%d] than unknowns "
                     "[%d]\n",
                     sx * nvis, static_cast<int>(unknowns));
        return -1;
    }

    if (sba_crsm_alloc(&r.idx, n, m, nvis) != 0)
        return SBA_FATAL_ERROR;
    sba_crsm_fill(&r.idx, mask);
    int maxRow = 0;
    for (int i = 0; i < n; ++i)
        maxRow = std::max(maxRow, r.idx.rowptr[i + 1] - r.idx.rowptr[i]);

    r.pr = Problem{n,
                   m,
                   mf,
                   sa,
                   sb,
                   sx,
                   nvis,
                   &r.idx,
                   use_camera_constraints != 0 && camera_constraints != nullptr,
                   camera_constraints,
                   -1,
                   use_point_constraints != 0 && point_constraints != nullptr,
                   point_constraints};
    if (r.pr.useCam)
        for (int j = 0; j < m; ++j)
            if (camera_constraints[j].reference)
                r.pr.reference = j;
    r.n = n;
    r.m = m;
    r.mf = mf;
    r.sx = sx;
    r.nvis = nvis;
    r.N = static_cast<size_t>(unknowns);
    r.ny = static_cast<size_t>(nvis) * sx;
    r.p = p;
    r.x = x;
    r.covariances = covariances;
    r.project_all = project_all;
    r.user_data = user_data;
    r.verbose = verbose;
    r.solver = "sba_motstr_levmar_x";
    r.reportErrorSum = true;
    r.eps2 = std::fabs(opts[2]);
    const Problem* problem = &r.pr;
    r.penalties = [problem](const double* q) { return penaltiesOf(*problem, q); };
    r.ns = (m - mf) * sa;
    r.ssa = static_cast<size_t>(sa) * sa;
    r.ssb = static_cast<size_t>(sb) * sb;
    r.sab = static_cast<size_t>(sa) * sb;
    if (!allocateWork(r, maxRow, maxColumn, !jacobian_all)) {
        sba_crsm_free(&r.idx);
        return SBA_FATAL_ERROR;
    }
    const int prepared = sbaPrepareEvaluation(r, jacobian_all, sa, sb);
    if (prepared != 1)
        return finishRun(r, prepared);

    sbaStartError(r, "motstr-SBA");
    const double initialE = r.E;
    if (!std::isfinite(r.E))
        r.stop = SBA_STOP_INVALID_ERROR;
    else if (max_iterations == 0) {
        const int checked = sba_check_jacobian(project_all, r.jacobian, p, &r.idx, r.positions, r.others, mf, sa, sb,
                                               sx, user_data, r.jacobianData);
        return finishRun(r, checked < 0 ? SBA_FATAL_ERROR : 0);
    } else if (max_iterations < 1)
        r.stop = SBA_STOP_ITERATION_LIMIT;

    bool failed = false;
    const int result = iterate(r, max_iterations, opts, point_information, failed);
    if (failed)
        return finishRun(r, result);

    // Un-damped diagonals.
    if (!r.w.diagU.empty() || !r.w.diagV.empty())
        setDiagonals(r, 0.0);

    if (reduced_camera_matrix &&
        !writeInformation(r, point_information, reduced_camera_matrix, camera_information, coupling_matrix))
        return finishRun(r, SBA_FATAL_ERROR);

    sba_store_info(info, initialE, r.E, r.gInf, r.dpL2, r.damping.mu / r.maxDiag, r.k, r.stop, r.nfev, r.njev, r.nlss);
    return finishRun(r, r.stop == SBA_STOP_INVALID_ERROR ? -1 : r.k);
}

namespace
{

// Context of the simple interface's adapters: the caller's per-observation
// callbacks and a camera-major view of the visibility index, cut into runs of
// at most kObservationsPerRun observations of one camera. The runs are the
// tasks of the projection and difference passes: cutting by camera alone left
// most of the pool idle while the cameras with the most points finished.
struct MotStrWrapContext {
    SbaProjectOne project_one = nullptr;
    SbaJacobianOne jacobian_one = nullptr;
    int sa = 0;
    int sb = 0;
    int sx = 0;
    void* adata = nullptr;
    std::vector<int> columnStart; // m + 1
    std::vector<int> columnPoint; // point of each observation, camera by camera
    std::vector<int> columnMeas;  // measurement number of each observation
    std::vector<int> runStart;    // first observation of each run, then nvis
    std::vector<int> runCamera;   // camera of each run
    std::vector<double> y0;       // projections at the current parameters (nvis * sx)
    std::vector<double> yColumn;  // projections camera by camera, for parallel evaluation (nvis * sx)
    std::vector<double> scratch;  // per run: a camera block (sa), a projection (sx) and a point (sb)
};

constexpr int kObservationsPerRun = 32;

int runCount(const MotStrWrapContext& c)
{
    return static_cast<int>(c.runCamera.size());
}

// Whether a pass over the runs goes to the process's thread pool. Either way
// every value is computed by the same arithmetic.
bool passRunsOnPool(const MotStrWrapContext& c)
{
    return sba_pass_runs_on_pool(static_cast<int>(c.columnPoint.size()), runCount(c));
}

// Doubles between two runs' scratch areas.
std::size_t scratchStride(const MotStrWrapContext& c)
{
    return sba_scratch_stride(static_cast<std::size_t>(c.sa + c.sx + c.sb));
}

bool buildColumnView(MotStrWrapContext& c, int n, int m, const char* mask)
{
    try {
        const int nvis = sba_column_view(n, m, mask, c.columnStart, c.columnPoint, c.columnMeas);
        c.runStart.clear();
        c.runCamera.clear();
        for (int j = 0; j < m; ++j)
            for (int s = c.columnStart[j]; s < c.columnStart[j + 1]; s += kObservationsPerRun) {
                c.runStart.push_back(s);
                c.runCamera.push_back(j);
            }
        c.runStart.push_back(nvis);
        c.y0.resize(static_cast<std::size_t>(nvis) * c.sx);
        c.yColumn.resize(static_cast<std::size_t>(nvis) * c.sx);
        c.scratch.resize(static_cast<std::size_t>(std::max(runCount(c), 1)) * scratchStride(c));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Last observation (exclusive) of run r. Runs follow each other without gaps
// (a camera without observations has none), so it is the next run's start.
int runEnd(const MotStrWrapContext& c, int r)
{
    return c.runStart[static_cast<std::size_t>(r) + 1];
}

} // namespace

void sba_motstr_proj_wrap(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* hx, void* context)
{
    MotStrWrapContext* c = static_cast<MotStrWrapContext*>(context);
    const int m = index->nc;
    const int sx = c->sx;
    double* points = p + static_cast<std::size_t>(m) * c->sa;
    const bool pooled = passRunsOnPool(*c);
    // On the pool each run's projections go to its own stretch of a
    // camera-major buffer (no two tasks share a cache line but at the ends)
    // and are then put in measurement order.
    double* out = pooled ? c->yColumn.data() : hx;
    const auto projectRun = [&](int r) {
        const int j = c->runCamera[r];
        double* aj = p + static_cast<std::size_t>(j) * c->sa;
        for (int s = c->runStart[r], end = runEnd(*c, r); s < end; ++s) {
            const int i = c->columnPoint[s];
            const std::size_t slot = static_cast<std::size_t>(pooled ? s : c->columnMeas[s]);
            c->project_one(j, i, aj, points + static_cast<std::size_t>(i) * c->sb, out + slot * sx, c->adata);
        }
    };
    if (!pooled) {
        for (int r = 0; r < runCount(*c); ++r)
            projectRun(r);
        return;
    }
    hv::util::TaskPool::instance().parallelFor(runCount(*c), projectRun);
    // Put in measurement order on the pool too: each observation has its own
    // slot.
    const int nvis = static_cast<int>(c->columnPoint.size());
    constexpr int kCopyChunk = 2048;
    hv::util::TaskPool::instance().parallelFor((nvis + kCopyChunk - 1) / kCopyChunk, [&](int chunk) {
        for (int s = chunk * kCopyChunk, end = std::min(nvis, s + kCopyChunk); s < end; ++s)
            std::copy(out + static_cast<std::size_t>(s) * sx, out + static_cast<std::size_t>(s + 1) * sx,
                      hx + static_cast<std::size_t>(c->columnMeas[s]) * sx);
    });
}

void sba_motstr_jac_wrap(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* jac, void* context)
{
    MotStrWrapContext* c = static_cast<MotStrWrapContext*>(context);
    const int m = index->nc;
    const std::size_t stride = static_cast<std::size_t>(c->sx) * (c->sa + c->sb);
    double* points = p + static_cast<std::size_t>(m) * c->sa;
    for (int j = 0; j < m; ++j) {
        double* aj = p + static_cast<std::size_t>(j) * c->sa;
        for (int s = c->columnStart[j]; s < c->columnStart[j + 1]; ++s) {
            const int i = c->columnPoint[s];
            double* A = jac + static_cast<std::size_t>(c->columnMeas[s]) * stride;
            c->jacobian_one(j, i, aj, points + static_cast<std::size_t>(i) * c->sb, A,
                            A + static_cast<std::size_t>(c->sx) * c->sa, c->adata);
        }
    }
}

namespace
{

// Forward-difference columns of the observations of run r: the camera block
// perturbs a private copy of a_j, the point block a private copy of b_i, so
// runs share no mutable data. Every entry depends only on its own
// projections, whatever order or thread computes it.
void forwardDifferencesOfRun(MotStrWrapContext* c, const double* p, const double* points, int r, double* jac,
                             double* scratch)
{
    const int sa = c->sa, sb = c->sb, sx = c->sx;
    const std::size_t stride = static_cast<std::size_t>(sx) * (sa + sb);
    const int j = c->runCamera[r];
    const int first = c->runStart[r], last = runEnd(*c, r);
    double* aLocal = scratch;
    double* y1 = aLocal + sa;
    double* bLocal = y1 + sx;
    const double* aj = p + static_cast<std::size_t>(j) * sa;
    std::copy(aj, aj + sa, aLocal);
    // Projections at the current parameters, shared by every column of the
    // run's observations.
    for (int s = first; s < last; ++s) {
        const int i = c->columnPoint[s];
        c->project_one(j, i, aLocal, const_cast<double*>(points) + static_cast<std::size_t>(i) * sb,
                       c->y0.data() + static_cast<std::size_t>(c->columnMeas[s]) * sx, c->adata);
    }
    for (int k = 0; k < sa; ++k) {
        const double saved = aj[k];
        const double delta = std::max(std::fabs(saved) * 1e-4, 1e-6);
        const double inv = 1.0 / delta;
        aLocal[k] = saved + delta;
        for (int s = first; s < last; ++s) {
            const int i = c->columnPoint[s];
            const std::size_t meas = static_cast<std::size_t>(c->columnMeas[s]);
            c->project_one(j, i, aLocal, const_cast<double*>(points) + static_cast<std::size_t>(i) * sb, y1, c->adata);
            const double* y = c->y0.data() + meas * sx;
            double* A = jac + meas * stride;
            for (int row = 0; row < sx; ++row)
                A[row * sa + k] = (y1[row] - y[row]) * inv;
        }
        aLocal[k] = saved;
    }
    for (int s = first; s < last; ++s) {
        const int i = c->columnPoint[s];
        const std::size_t meas = static_cast<std::size_t>(c->columnMeas[s]);
        const double* bi = points + static_cast<std::size_t>(i) * sb;
        std::copy(bi, bi + sb, bLocal);
        const double* y = c->y0.data() + meas * sx;
        double* B = jac + meas * stride + static_cast<std::size_t>(sx) * sa;
        for (int k = 0; k < sb; ++k) {
            const double saved = bi[k];
            const double delta = std::max(std::fabs(saved) * 1e-4, 1e-6);
            const double inv = 1.0 / delta;
            bLocal[k] = saved + delta;
            c->project_one(j, i, aLocal, bLocal, y1, c->adata);
            for (int row = 0; row < sx; ++row)
                B[row * sb + k] = (y1[row] - y[row]) * inv;
            bLocal[k] = saved;
        }
    }
}

} // namespace

void sba_motstr_Qs_fdjac(double* p, SbaCrsm* index, int* /*positions*/, int* /*others*/, double* jac, void* context)
{
    MotStrWrapContext* c = static_cast<MotStrWrapContext*>(context);
    const int m = index->nc;
    const double* points = p + static_cast<std::size_t>(m) * c->sa;

    const auto differenceRun = [&](int r) {
        forwardDifferencesOfRun(c, p, points, r, jac,
                                c->scratch.data() + static_cast<std::size_t>(r) * scratchStride(*c));
    };
    if (passRunsOnPool(*c))
        hv::util::TaskPool::instance().parallelFor(runCount(*c), differenceRun);
    else
        for (int r = 0; r < runCount(*c); ++r)
            differenceRun(r);
}

int sba_motstr_levmar_simple(int n, int m, int mf, const char* mask, double* p, int sa, int sb, double* x,
                             double* covariances, int sx, SbaProjectOne project_one, SbaJacobianOne jacobian_one,
                             void* user_data, int max_iterations, int verbose, const SbaOptions* options, SbaInfo* info,
                             int use_camera_constraints, CameraConstraintSet* camera_constraints,
                             int use_point_constraints, PointConstraint* point_constraints, double* point_information,
                             double* reduced_camera_matrix, double* camera_information, double* coupling_matrix)
{
    if (n < 0 || m < 0 || sx <= 0 || !mask || !project_one) {
        std::fprintf(stderr, "SBA: invalid problem description in sba_motstr_levmar_x()\n");
        return -1;
    }
    MotStrWrapContext context;
    context.project_one = project_one;
    context.jacobian_one = jacobian_one;
    context.sa = sa;
    context.sb = sb;
    context.sx = sx;
    context.adata = user_data;
    if (!buildColumnView(context, n, m, mask)) {
        std::fprintf(stderr, "SBA: memory allocation request failed in sba_motstr_levmar_simple()\n");
        return SBA_FATAL_ERROR;
    }
    const int nvis = static_cast<int>(context.columnPoint.size());
    const int result = sba_motstr_levmar_x(
        n, m, mf, mask, p, sa, sb, x, covariances, sx, sba_motstr_proj_wrap,
        jacobian_one ? sba_motstr_jac_wrap : sba_motstr_Qs_fdjac, &context, max_iterations, verbose, options, info,
        use_camera_constraints, camera_constraints, use_point_constraints, point_constraints, point_information,
        reduced_camera_matrix, camera_information, coupling_matrix);
    if (info) {
        (*info)[7] *= nvis;
        (*info)[8] *= nvis;
    }
    return result;
}
