/*
 * Dense linear algebra on row-major double arrays that the caller allocates: plain loops for
 * products and norms, LAPACK for factorisations and solvers, a hand-written SVD, and cminpack for
 * nonlinear least squares. The LAPACK wrappers work on column-major copies, so their input
 * matrices stay unchanged. Result codes differ: most wrappers return 1 for success and 0 for
 * failure, the eigenvalue driver returns a count, the hand-written SVD returns 0 for success, and
 * the least-squares drivers pass on the cminpack code. Size mismatches in products and sums are
 * printed and leave the output untouched.
 */
#include "matrix.h"

#include <cminpack.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// Reference LAPACK through the Fortran interface (hidden CHARACTER lengths
// last).
extern "C" {
// Fortran takes its arguments by address, so the wrappers hold even constants such as job letters
// in local variables. The hidden lengths go by value, 1 for each letter.
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* wr, double* wi,
            double* vl, const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info,
            std::size_t jobvl_len, std::size_t jobvr_len);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t jobu_len, std::size_t jobvt_len);
void dgerqf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
             int* jpvt, const double* rcond, int* rank, double* work, const int* lwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
}

namespace
{

// Column-major copy of a row-major m x n matrix.
void toColumnMajor(int m, int n, const double* A, double* out)
{
    // The 2 x 3 matrix 1 2 3 / 4 5 6, stored as 1 2 3 4 5 6, becomes 1 4 2 5 3 6.
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++)
            out[j * m + i] = A[i * n + j];
}

void fromColumnMajor(int m, int n, const double* in, double* A)
{
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++)
            A[i * n + j] = in[j * m + i];
}

} // namespace

v3_t v3_mean(int n, const v3_t* v)
{
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int i = 0; i < n; i++) {
        sx += v[i].p[0];
        sy += v[i].p[1];
        sz += v[i].p[2];
    }
    // n must be at least 1: for an empty set this is infinity, and infinity times the zero sums
    // makes the mean NaN.
    const double inv = 1.0 / n;
    return v3_new(sx * inv, sy * inv, sz * inv);
}

void matrix_identity(int n, double* I)
{
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            I[i * n + j] = (i == j) ? 1.0 : 0.0;
}

void matrix_transpose(int m, int n, const double* A, double* AT)
{
    // Elements are written while others are still to be read, so AT needs its own buffer, also for
    // a square matrix.
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++)
            AT[j * m + i] = A[i * n + j];
}

void matrix_product(int m, int n, int p, int q, const double* A, const double* B, double* D)
{
    if (n != p) {
        std::printf("[matrix_product] Error: the number of columns of A and the number of rows of B must be equal\n");
        return;
    }
    // D receives entries while A and B are still being read, so it must not overlap either of
    // them. The same holds for the two transposed products below.
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < q; j++) {
            double s = 0.0;
            for (int k = 0; k < n; k++)
                s += A[i * n + k] * B[k * q + j];
            D[i * q + j] = s;
        }
    }
}

void matrix_product_at_b(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D)
{
    if (ra != rb) {
        std::printf("Error: the number of rows of A and the number of rows of B must be equal\n");
        return;
    }
    for (int i = 0; i < ca; i++) {
        for (int j = 0; j < cb; j++) {
            double s = 0.0;
            // Both factors are walked down their columns, which gives the ca x cb product with the
            // transpose of A without forming that transpose.
            for (int k = 0; k < ra; k++)
                s += A[k * ca + i] * B[k * cb + j];
            D[i * cb + j] = s;
        }
    }
}

void matrix_product_a_bt(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D)
{
    if (ca != cb) {
        std::printf("Error: the number of columns of A and the number of columns of B must be equal\n");
        return;
    }
    for (int i = 0; i < ra; i++) {
        for (int j = 0; j < rb; j++) {
            double s = 0.0;
            // Row i of A meets row j of B, which is column j of the transposed B, so the result is
            // ra x rb.
            for (int k = 0; k < ca; k++)
                s += A[i * ca + k] * B[j * cb + k];
            D[i * rb + j] = s;
        }
    }
}

void matrix_power(int n, const double* A, int k, double* P)
{
    // The product cannot be written over its own factor, so each step goes through this buffer. P
    // is overwritten with the identity before A is read and must therefore be a different array.
    // The loop costs k full products, and k of 0 or less leaves the identity.
    std::vector<double> tmp(static_cast<std::size_t>(n) * n);
    matrix_identity(n, P);
    for (int i = 0; i < k; i++) {
        matrix_product(n, n, n, n, P, A, tmp.data());
        std::copy(tmp.begin(), tmp.end(), P);
    }
}

void matrix_sum(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D)
{
    if (ra != rb || ca != cb) {
        std::printf("[matrix_sum] Error: mismatched dimensions\n");
        return;
    }
    const int total = ra * ca;
    // An entry depends on just the same position in A and B, so D may be one of the inputs here,
    // unlike in the products.
    for (int i = 0; i < total; i++)
        D[i] = A[i] + B[i];
}

void matrix_difference(int ra, int ca, int rb, int cb, const double* A, const double* B, double* D)
{
    if (ra != rb || ca != cb) {
        std::printf("[matrix_sum] Error: mismatched dimensions\n");
        return;
    }
    const int total = ra * ca;
    for (int i = 0; i < total; i++)
        D[i] = A[i] - B[i];
}

void matrix_scale(int m, int n, const double* A, double s, double* R)
{
    const int total = m * n;
    for (int i = 0; i < total; i++)
        R[i] = s * A[i];
}

double matrix_frobenius_norm(int m, int n, const double* A)
{
    const int total = m * n;
    // The matrix is treated as one long vector: the 1 x 2 matrix (3, 4) gives sqrt(9 + 16) = 5.
    double s = 0.0;
    for (int i = 0; i < total; i++)
        s += A[i] * A[i];
    return std::sqrt(s);
}

int matrix_invert(int n, const double* A, double* Ainv)
{
    if (n <= 0)
        return 0;
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    std::vector<int> ipiv(n);
    // LU factorisation overwrites its argument, hence the copy. Ainv is written only after both
    // LAPACK calls succeed, so it keeps its content on failure and may be the same array as A.
    toColumnMajor(n, n, A, a.data());
    int info = 0;
    dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
    if (info != 0) {
        // A singular factor would make the inverse meaningless: refuse.
        std::printf("[matrix_invert] Error[dgetrf]: %d\n", info);
        return 0;
    }
    double wquery = 0.0;
    // A work length of -1 is LAPACK's size query: the call computes nothing but the best work
    // size, returned in wquery. The maximum with n keeps the legal minimum for this routine.
    int lwork = -1;
    dgetri_(&n, a.data(), &n, ipiv.data(), &wquery, &lwork, &info);
    lwork = std::max(n, static_cast<int>(wquery));
    std::vector<double> work(lwork);
    dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
    if (info != 0) {
        std::printf("[matrix_invert] Error[dgetri]: %d\n", info);
        return 0;
    }
    fromColumnMajor(n, n, a.data(), Ainv);
    return 1;
}

void matrix_print_rows(int m, int n, const double* A)
{
    for (int i = 0; i < m; i++) {
        std::printf("  ");
        for (int j = 0; j < n; j++)
            std::printf(" %0.6e ", A[i * n + j]);
        std::printf("\n");
    }
}

void matrix_product_3x3(const double* A, const double* B, double* D)
{
    // Unrolled over the inner index for speed of use with fixed sizes; D is written entry by
    // entry, so it must not share memory with A or B.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            D[i * 3 + j] = A[i * 3 + 0] * B[0 * 3 + j] + A[i * 3 + 1] * B[1 * 3 + j] + A[i * 3 + 2] * B[2 * 3 + j];
}

void matrix_product_3x3_vec(const double* A, const double* b, double* c)
{
    // Reading b completely before the first write lets c be the same array as b.
    const double b0 = b[0], b1 = b[1], b2 = b[2];
    c[0] = A[0] * b0 + A[1] * b1 + A[2] * b2;
    c[1] = A[3] * b0 + A[4] * b1 + A[5] * b2;
    c[2] = A[6] * b0 + A[7] * b1 + A[8] * b2;
}

void matrix_product_3x4_vec(const double* P, const double* X, double* x)
{
    // Here no copy is taken: x is written while X is still needed for the later rows, so the two
    // must be separate. X has four entries, x three.
    for (int i = 0; i < 3; i++)
        x[i] = P[i * 4 + 0] * X[0] + P[i * 4 + 1] * X[1] + P[i * 4 + 2] * X[2] + P[i * 4 + 3] * X[3];
}

double matrix_determinant_3x3(const double* A)
{
    // Expansion along the first row; the diagonal matrix 2, 3, 4 gives 2 * (3 * 4 - 0) = 24.
    return A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) + A[2] * (A[3] * A[7] - A[4] * A[6]);
}

void vector_cross_product(const double* a, const double* b, double* c)
{
    // The three results are held back until all inputs are read, so c may be a or b. For (1, 0, 0)
    // and (0, 1, 0) they are 0, 0, 1.
    const double c0 = a[1] * b[2] - a[2] * b[1];
    const double c1 = a[2] * b[0] - a[0] * b[2];
    const double c2 = a[0] * b[1] - a[1] * b[0];
    c[0] = c0;
    c[1] = c1;
    c[2] = c2;
}

// Computes eigenvalues and right eigenvectors and keeps the real ones, packed at the front:
// evals[k] belongs to row k of evec. The return value is their number, and output past it is not
// written. A result of 0 means either a NaN in the input or a matrix without real eigenvalues, so
// it is not by itself an error code.
int dgeev_driver(int n, const double* A, double* evec, double* evals)
{
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    for (std::size_t i = 0; i < nn; i++) {
        if (std::isnan(A[i])) {
            std::printf("[dgeev_driver] Error: nan encountered\n");
            return 0;
        }
    }
    std::vector<double> a(nn), vr(nn), wr(n), wi(n);
    toColumnMajor(n, n, A, a.data());
    // Left eigenvectors are not requested, so a single double with leading dimension 1 stands in
    // for their array.
    const char jobvl = 'N', jobvr = 'V';
    int ldvl = 1, info = 0, lwork = -1;
    double vl = 0.0, wquery = 0.0;
    dgeev_(&jobvl, &jobvr, &n, a.data(), &n, wr.data(), wi.data(), &vl, &ldvl, vr.data(), &n, &wquery, &lwork, &info, 1,
           1);
    // LAPACK requires at least 4 * n when eigenvectors are wanted, which is the floor used here in
    // case the query reports less.
    lwork = std::max(4 * n, static_cast<int>(wquery));
    std::vector<double> work(lwork);
    dgeev_(&jobvl, &jobvr, &n, a.data(), &n, wr.data(), wi.data(), &vl, &ldvl, vr.data(), &n, work.data(), &lwork,
           &info, 1, 1);
    if (info < 0)
        std::printf("Error in call to dgeev (argument %d was invalid\n", -info);
    else if (info > 0)
        std::printf("Error: not all eigenvalues have converged\n");

    int count = 0;
    for (int i = 0; i < n; i++) {
        // LAPACK stores a complex eigenvalue as a conjugate pair with non-zero imaginary parts,
        // and these are skipped. The matrix 0 -1 / 1 0 has the eigenvalues i and -i and gives a
        // count of 0.
        if (wi[i] == 0.0) {
            evals[count] = wr[i];
            for (int j = 0; j < n; j++)
                evec[count * n + j] = vr[i * n + j]; // column i of VR
            count++;
        }
    }
    return count;
}

namespace
{

// Shared body of the two SVD drivers. With 'A' the full m x m U is computed, with 'N' none; VT is
// the full n x n matrix in both cases. S needs room for min(m, n) values, which LAPACK delivers in
// descending order.
int svdCall(char jobu, int m, int n, const double* A, double* U, double* S, double* VT)
{
    const int mn = std::min(m, n);
    std::vector<double> a(static_cast<std::size_t>(m) * n);
    // Without U a buffer of one element is enough, but the leading dimension passed along must
    // still be at least 1.
    std::vector<double> u(jobu == 'A' ? static_cast<std::size_t>(m) * m : 1);
    std::vector<double> vt(static_cast<std::size_t>(n) * n);
    toColumnMajor(m, n, A, a.data());
    const char jobvt = 'A';
    // The inner maximum is the minimum work size LAPACK demands, and ten times that makes a size
    // query unnecessary. A 3 x 3 matrix gets 10 * max(12, 15) = 150.
    int lwork = 10 * std::max(3 * mn + std::max(m, n), 5 * mn);
    std::vector<double> work(lwork);
    int ldu = (jobu == 'A') ? m : 1;
    int info = 0;
    dgesvd_(&jobu, &jobvt, &m, &n, a.data(), &m, S, u.data(), &ldu, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
    // The outputs are copied before info is examined, so they are overwritten even when the
    // function returns 0 and are meaningful only after a return of 1.
    if (U && jobu == 'A')
        fromColumnMajor(m, m, u.data(), U);
    fromColumnMajor(n, n, vt.data(), VT);
    if (info != 0) {
        std::printf("[dgesvd_driver] An error occurred\n");
        return 0;
    }
    return 1;
}

} // namespace

int dgesvd_driver(int m, int n, const double* A, double* U, double* S, double* VT)
{
    return svdCall('A', m, n, A, U, S, VT);
}

int dgesvd_driver_vt(int m, int n, const double* A, double* S, double* VT)
{
    return svdCall('N', m, n, A, nullptr, S, VT);
}

// Factors a square matrix as A = R * Q, with R upper triangular on the left and Q orthogonal on
// the right; despite the name this is an RQ and not a QR factorisation. Other shapes return 0. R
// and Q are not touched on failure.
int dgeqrf_driver(int m, int n, const double* A, double* R, double* Q)
{
    if (m != n || n <= 0)
        return 0;
    std::vector<double> a(static_cast<std::size_t>(n) * n), tau(n);
    toColumnMajor(n, n, A, a.data());
    int lwork = 64 * n, info = 0;
    std::vector<double> work(lwork);
    dgerqf_(&m, &n, a.data(), &m, tau.data(), work.data(), &lwork, &info);
    if (info < 0) {
        std::printf("[dgeqrf_driver] An error occurred.\n");
        return 0;
    }
    std::vector<double> f(static_cast<std::size_t>(n) * n);
    fromColumnMajor(n, n, a.data(), f.data());

    // The factored matrix holds R on and above the diagonal and the reflector vectors below it, so
    // the lower part must be replaced by zeros.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            R[i * n + j] = (j >= i) ? f[i * n + j] : 0.0;

    // Q = H(0) H(1) ... H(n-1), H(i) = I - tau_i v_i v_i^T with v_i from row
    // i of the factored matrix, 1 at position i and 0 after it.
    std::vector<double> H(static_cast<std::size_t>(n) * n), tmp(static_cast<std::size_t>(n) * n), v(n);
    for (int i = 0; i < n; i++) {
        // For n = 3 and i = 2 the vector is (f[6], f[7], 1); for i = 0 it is (1, 0, 0).
        for (int j = 0; j < n; j++)
            v[j] = (j < i) ? f[i * n + j] : (j == i ? 1.0 : 0.0);
        for (int r = 0; r < n; r++)
            for (int c = 0; c < n; c++)
                H[r * n + c] = (r == c ? 1.0 : 0.0) - tau[i] * v[r] * v[c];
        // Q has no content yet at the first reflector, so that one is copied; later ones are
        // multiplied on from the right, which keeps the order of the product. The buffer is needed
        // because Q is also a factor.
        if (i == 0) {
            std::copy(H.begin(), H.end(), Q);
        } else {
            matrix_product(n, n, n, n, Q, H.data(), tmp.data());
            std::copy(tmp.begin(), tmp.end(), Q);
        }
    }
    return 1;
}

int dgelsy_driver(const double* A, const double* b, double* x, int m, int n, int nrhs)
{
    // Solves A x = b in the least-squares sense for nrhs right-hand sides. The shape test also
    // guarantees that bb, with m rows, has room for the n-row solution that LAPACK writes over it.
    if (m < n) {
        std::printf("Error: driver now only works when m >= n\n");
        return 0;
    }
    std::vector<double> a(static_cast<std::size_t>(m) * n), bb(static_cast<std::size_t>(m) * nrhs);
    toColumnMajor(m, n, A, a.data());
    toColumnMajor(m, nrhs, b, bb.data());
    // Zeros leave all columns free for pivoting. LAPACK overwrites the array with the permutation
    // it chose.
    std::vector<int> jpvt(n, 0);
    const double rcond = -1.0;
    int rank = 0, info = 0, lwork = -1;
    double wquery = 0.0;
    dgelsy_(&m, &n, &nrhs, a.data(), &m, bb.data(), &m, jpvt.data(), &rcond, &rank, &wquery, &lwork, &info);
    lwork = std::max(1, static_cast<int>(wquery));
    std::vector<double> work(lwork);
    dgelsy_(&m, &n, &nrhs, a.data(), &m, bb.data(), &m, jpvt.data(), &rcond, &rank, work.data(), &lwork, &info);
    // The solution occupies the first n rows of the column-major b.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < nrhs; j++)
            x[i * nrhs + j] = bb[static_cast<std::size_t>(j) * m + i];
    // x has been filled by now, so its content counts only when 1 is returned.
    if (info != 0) {
        std::printf("Error [%d] in call to dgelsy\n", info);
        return 0;
    }
    return 1;
}

int dgesv_driver(int n, const double* A, const double* b, double* x)
{
    // Both inputs are copied because LAPACK replaces the matrix by its LU factors and the
    // right-hand side by the solution. As b is read in full first, x may be the same array.
    std::vector<double> a(static_cast<std::size_t>(n) * n), bb(b, b + n);
    std::vector<int> ipiv(n);
    toColumnMajor(n, n, A, a.data());
    const int nrhs = 1;
    int info = 0;
    dgesv_(&n, &nrhs, a.data(), &n, ipiv.data(), bb.data(), &n, &info);
    std::copy(bb.begin(), bb.end(), x);
    // A positive info reports an exactly zero pivot. No solution is computed in that case, and x
    // holds just a copy of b.
    if (info != 0) {
        std::printf("Error [%d] in call to dgesv\n", info);
        return 0;
    }
    return 1;
}

// Finds the unit vector v that makes the length of A v smallest, the usual answer to a homogeneous
// system A v = 0. It is the row of VT that belongs to the smallest singular value.
int smallest_right_singular_vector(int m, int n, const double* A, double* v)
{
    const int mn = std::min(m, n);
    std::vector<double> S(std::max(mn, 1)), VT(static_cast<std::size_t>(n) * n);
    if (!dgesvd_driver_vt(m, n, A, S.data(), VT.data()))
        return 0;
    // Singular values past min(m, n) are zero.
    int best = 0;
    double bestValue = (mn > 0) ? S[0] : 0.0;
    // The loop runs to n, not to min(m, n), so that a wide matrix yields a null-space vector: for
    // 2 x 3 with singular values 5 and 1, index 2 counts as 0 and wins. On a tie the lower index
    // stays.
    for (int i = 1; i < n; i++) {
        const double s = (i < mn) ? S[i] : 0.0;
        if (s < bestValue) {
            bestValue = s;
            best = i;
        }
    }
    for (int j = 0; j < n; j++)
        v[j] = VT[best * n + j];
    return 1;
}

// Decomposes the 3 x 3 sum of p * p^T over all points, so the SVD cost does not grow with n. The
// points are not centred here; a caller who wants the spread about the mean must subtract it
// beforehand. For (1, 0, 0) and (0, 2, 0) the sum is diagonal with 1, 4, 0, and S becomes 4, 1, 0.
int point_scatter_svd(int n, const double* points, double* U, double* S, double* VT)
{
    double M[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        const double* p = points + 3 * i;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                M[r * 3 + c] += p[r] * p[c];
    }
    return dgesvd_driver(3, 3, M, U, S, VT);
}

// Golub-Reinsch SVD: Householder reflections reduce A to bidiagonal form, with the diagonal in q
// and the superdiagonal in e, and shifted QR sweeps then drive e to zero. It needs m >= n. U is m
// x n and serves as workspace, so it is required even when withu is 0, while V is touched only
// when withv is set. The singular values in q are not sorted. The result is 0 on success and
// non-zero when the sweeps do not converge.
int svd_golub_reinsch(int m, int n, int withu, int withv, double eps, double tol, const double* A, double* q, double* U,
                      double* V, double* VT)
{
    std::vector<double> e(n, 0.0);
    auto u = [&](int i, int j) -> double& { return U[i * n + j]; };
    auto v = [&](int i, int j) -> double& { return V[i * n + j]; };
    std::copy(A, A + static_cast<std::size_t>(m) * n, U);

    double g = 0.0, x = 0.0, f, h, s, y, z, c;
    int l = 0;
    int failed = 0;

    // Householder reduction to bidiagonal form.
    for (int i = 0; i < n; i++) {
        // Stores the superdiagonal entry left by the previous column's row reflection. As g starts
        // at 0, e[0] is 0, which later ends the splitting search at index 0 before it could read
        // q[-1].
        e[i] = g;
        s = 0.0;
        l = i + 1;
        for (int j = i; j < m; j++)
            s += u(j, i) * u(j, i);
        // s is a squared length, so tol is compared with squares. The second test prevents a
        // division by zero when tol is 0. A g of 0 tells the accumulation steps that there is no
        // reflector for this index.
        if (s < tol || s <= 0.0) {
            g = 0.0;
        } else {
            f = u(i, i);
            // The sign is opposite to f, so f - g adds magnitudes and loses no digits. For a
            // column (3, 4): s = 25, g = -5, h = -40, and the stored vector is (8, 4). Applying it
            // to (3, 4) gives (-5, 0).
            g = (f < 0.0) ? std::sqrt(s) : -std::sqrt(s);
            h = f * g - s;
            u(i, i) = f - g;
            for (int j = l; j < n; j++) {
                s = 0.0;
                for (int k = i; k < m; k++)
                    s += u(k, i) * u(k, j);
                f = s / h;
                for (int k = i; k < m; k++)
                    u(k, j) += f * u(k, i);
            }
        }
        q[i] = g;
        s = 0.0;
        for (int j = l; j < n; j++)
            s += u(i, j) * u(i, j);
        // In the last column the sum above is empty, so this branch is taken and u(i, i + 1),
        // which would lie outside the row, is not read.
        if (s < tol || s <= 0.0) {
            g = 0.0;
        } else {
            f = u(i, i + 1);
            g = (f < 0.0) ? std::sqrt(s) : -std::sqrt(s);
            h = f * g - s;
            u(i, i + 1) = f - g;
            // The tail of e is scratch space here; its entries get their final values as later
            // columns are reached.
            for (int j = l; j < n; j++)
                e[j] = u(i, j) / h;
            for (int j = l; j < m; j++) {
                s = 0.0;
                for (int k = l; k < n; k++)
                    s += u(j, k) * u(i, k);
                for (int k = l; k < n; k++)
                    u(j, k) += s * e[k];
            }
        }
        // x becomes the largest |q| + |e| of a column and scales eps, so that negligible is judged
        // relative to the size of the matrix.
        y = std::fabs(q[i]) + std::fabs(e[i]);
        if (y > x)
            x = y;
    }

    // Accumulation of the right-hand transformations.
    if (withv) {
        // Must run before the left-hand accumulation, because the row reflectors are still stored
        // in U above the diagonal and that step overwrites them. g and l carry over from the
        // reduction: g is 0 at first, so the last column just becomes a unit vector, and
        // afterwards g is the e value of the row being handled.
        for (int i = n - 1; i >= 0; i--) {
            if (g != 0.0) {
                // The stored entry is f - g, and (f - g) * g = f * g - s because g * g = s, so
                // this recovers the h of the reduction without having saved it.
                h = u(i, i + 1) * g;
                for (int j = l; j < n; j++)
                    v(j, i) = u(i, j) / h;
                for (int j = l; j < n; j++) {
                    s = 0.0;
                    for (int k = l; k < n; k++)
                        s += u(i, k) * v(k, j);
                    for (int k = l; k < n; k++)
                        v(k, j) += s * v(k, i);
                }
            }
            for (int j = l; j < n; j++) {
                v(i, j) = 0.0;
                v(j, i) = 0.0;
            }
            v(i, i) = 1.0;
            g = e[i];
            l = i;
        }
    }

    // Accumulation of the left-hand transformations.
    if (withu) {
        // Going backwards means a reflector touches only the trailing block already built. The
        // columns of U change in place from reflector vectors to orthonormal columns.
        for (int i = n - 1; i >= 0; i--) {
            l = i + 1;
            g = q[i];
            for (int j = l; j < n; j++)
                u(i, j) = 0.0;
            if (g != 0.0) {
                h = u(i, i) * g;
                for (int j = l; j < n; j++) {
                    s = 0.0;
                    for (int k = l; k < m; k++)
                        s += u(k, i) * u(k, j);
                    f = s / h;
                    for (int k = i; k < m; k++)
                        u(k, j) += f * u(k, i);
                }
                // Continuing the column (8, 4) with g = -5: the division gives (-1.6, -0.8), and
                // adding 1 on the diagonal gives (-0.6, -0.8). Times q = -5 this is the original
                // (3, 4).
                for (int j = i; j < m; j++)
                    u(j, i) /= g;
            } else {
                for (int j = i; j < m; j++)
                    u(j, i) = 0.0;
            }
            u(i, i) += 1.0;
        }
    }

    // Diagonalisation of the bidiagonal form.
    eps *= x;
    // Singular values are settled from the last index down, and a settled one is not visited
    // again.
    for (int k = n - 1; k >= 0 && !failed; k--) {
        int sweeps = 0;
        for (;;) {
            // Splitting test.
            bool cancel = false;
            // Searches upwards for the start l of the block that ends at k. A negligible e[l]
            // separates the block by itself; a negligible q[l - 1] also allows a split, but e[l]
            // must first be rotated away.
            for (l = k; l >= 0; l--) {
                if (std::fabs(e[l]) <= eps)
                    break;
                if (std::fabs(q[l - 1]) <= eps) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                // Cancellation of e[l] (l > 0).
                c = 0.0;
                s = 1.0;
                // The rotations combine column l - 1 of U with columns l to k in turn, pushing the
                // unwanted entry along the block until it is negligible or runs out at k.
                const int l1 = l - 1;
                for (int i = l; i <= k; i++) {
                    f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= eps)
                        break;
                    g = q[i];
                    h = std::sqrt(f * f + g * g);
                    q[i] = h;
                    c = g / h;
                    s = -f / h;
                    if (withu) {
                        for (int j = 0; j < m; j++) {
                            y = u(j, l1);
                            z = u(j, i);
                            u(j, l1) = y * c + z * s;
                            u(j, i) = -y * s + z * c;
                        }
                    }
                }
            }
            // Convergence test.
            z = q[k];
            // A block of length one means that e[k] is gone and q[k] is final. Singular values are
            // non-negative, so a negative one is negated together with its column of V, which
            // leaves the product U * diag(q) * V^T the same.
            if (l == k) {
                if (z < 0.0) {
                    q[k] = -z;
                    if (withv)
                        for (int j = 0; j < n; j++)
                            v(j, k) = -v(j, k);
                }
                break;
            }
            // Up to 30 sweeps are allowed per singular value. After a failure the values above
            // index k are final, the rest are not, and the outer loop ends.
            if (++sweeps > 30) {
                failed = k;
                // Index 0 is also a failure; keep it distinguishable.
                if (failed == 0)
                    failed = -1;
                break;
            }
            // Shift from the bottom 2 x 2 minor.
            x = q[l];
            // The block has at least two entries here, so k - 1 is a valid index. The divisors
            // below, e[k], q[k - 1] and q[l], each exceeded eps in the splitting test that led to
            // this block.
            y = q[k - 1];
            g = e[k - 1];
            h = e[k];
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            // In the next line this root is added with the sign of f, so the two terms do not
            // cancel.
            g = std::sqrt(f * f + 1.0);
            f = ((x - z) * (x + z) + h * (y / ((f < 0.0) ? f - g : f + g) - h)) / x;
            // QR transformation.
            c = 1.0;
            s = 1.0;
            // Each turn applies two rotations, one to columns i - 1 and i of V and one to the same
            // columns of U. The first creates an entry outside the bidiagonal form, the second
            // moves it on, and it disappears at k.
            for (int i = l + 1; i <= k; i++) {
                g = e[i];
                y = q[i];
                h = s * g;
                g = c * g;
                z = std::sqrt(f * f + h * h);
                e[i - 1] = z;
                // An exactly vanishing pair leaves the rotation free: keep it
                // the identity instead of forming 0/0.
                c = (z != 0.0) ? f / z : 1.0;
                s = (z != 0.0) ? h / z : 0.0;
                f = x * c + g * s;
                g = -x * s + g * c;
                h = y * s;
                y = y * c;
                if (withv) {
                    // This loop borrows x and z as scratch but must leave y alone, because the
                    // second rotation still needs it.
                    for (int j = 0; j < n; j++) {
                        x = v(j, i - 1);
                        z = v(j, i);
                        v(j, i - 1) = x * c + z * s;
                        v(j, i) = -x * s + z * c;
                    }
                }
                z = std::sqrt(f * f + h * h);
                q[i - 1] = z;
                c = (z != 0.0) ? f / z : 1.0;
                s = (z != 0.0) ? h / z : 0.0;
                f = c * g + s * y;
                x = -s * g + c * y;
                if (withu) {
                    // Here y and z are the scratch variables; x has to survive, as the next turn
                    // and the final q[k] use it.
                    for (int j = 0; j < m; j++) {
                        y = u(j, i - 1);
                        z = u(j, i);
                        u(j, i - 1) = y * c + z * s;
                        u(j, i) = -y * s + z * c;
                    }
                }
            }
            // The first turn wrote its z into e[l], which is outside the block and has to be zero
            // again.
            e[l] = 0.0;
            e[k] = f;
            q[k] = x;
        }
    }

    // VT is optional and is formed only together with V; it is written even when the iteration
    // failed.
    if (withv && VT)
        matrix_transpose(n, n, V, VT);
    return failed;
}

// Minimises the sum of squares of m residuals over n parameters with a numerical Jacobian. x holds
// the starting point and receives the result. The return value is the cminpack code, or -1 without
// any call when m < n.
int lmdif1_driver(LmResidualFn fcn, void* user, int m, int n, double* x, double tol)
{
    if (m < n) {
        std::printf("Error: lmdif called with n > m\n");
        return -1;
    }
    // The minimum workspace lmdif1 accepts; for m = 4 and n = 2 it is 8 + 10 + 4 = 22.
    const int lwa = m * n + 5 * n + m;
    std::vector<double> fvec(m), wa(lwa);
    std::vector<int> iwa(n);
    return lmdif1(fcn, user, m, n, x, fvec.data(), tol, iwa.data(), wa.data(), lwa);
}

// Same problem through the full interface. Unlike with lmdif1, the print interval of 1 makes
// cminpack also call fcn with iflag 0 as the iteration proceeds, and such a call is for reporting
// and must not change the residuals.
int lmdif_full_driver(LmResidualFn fcn, void* user, int m, int n, double* x, double tol)
{
    if (m < n) {
        std::printf("Error: lmdif called with n > m\n");
        return -1;
    }
    std::vector<double> fvec(m), diag(n), fjac(static_cast<std::size_t>(m) * n), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m);
    std::vector<int> ipvt(n);
    int nfev = 0;
    // Six parameters allow 200 * 7 = 1400 residual evaluations.
    const int maxfev = 200 * (n + 1);
    // tol serves as both the residual and the step tolerance, and the gradient test is given 0.
    // Mode 1 lets cminpack fill diag itself, so it needs no starting values. A zero epsfcn bases
    // the difference step on machine precision.
    return lmdif(fcn, user, m, n, x, fvec.data(), tol, tol, 0.0, maxfev, 0.0, diag.data(), 1, 100.0, 1, &nfev,
                 fjac.data(), m, ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
}
