#include "sbacholesky.h"

#include "sbadensecholesky.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
void dpotf2_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
}

namespace
{

// Work buffers of the two routines, kept between calls of one solver run and
// released by a call with a null matrix. One per thread: a solver run never
// shares them with another thread.
thread_local std::vector<double> g_axb_buffer;
thread_local std::vector<double> g_invert_buffer;

bool growBuffer(std::vector<double>& buffer, std::size_t count)
{
    if (buffer.size() >= count)
        return true;
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void releaseBuffer(std::vector<double>& buffer)
{
    std::vector<double>().swap(buffer);
}

} // namespace

int sba_Axb_Chol(double* A, double* B, double* x, int size, int in_place)
{
    if (!A) {
        releaseBuffer(g_axb_buffer);
        return 1;
    }
    // LAPACK's reference error handler ends the process on an illegal
    // argument, so arguments it would refuse are refused here first.
    if (size < 0 || !B || !x) {
        std::fprintf(stderr, "LAPACK error: illegal value for argument %d of dpotf2/dpotrf in sba_Axb_Chol()\n",
                     size < 0 ? 2 : 4);
        return -1;
    }
    double* a = A;
    double* b = B;
    if (!in_place) {
        const std::size_t n = static_cast<std::size_t>(size);
        if (!growBuffer(g_axb_buffer, n * n + n)) {
            std::fprintf(stderr, "memory allocation in sba_Axb_Chol() failed!\n");
            return -1;
        }
        a = g_axb_buffer.data();
        b = a + n * n;
        std::memcpy(a, A, n * n * sizeof(double));
        std::memcpy(b, B, n * sizeof(double));
    }

    // The blocked factorisation on the pool: the reduced camera system is the
    // largest dense matrix of an adjustment, and its factorisation the
    // largest serial step when done column by column.
    const int failed = sbaCholeskyFactor(a, size);
    if (failed != 0) {
        std::fprintf(stderr,
                     "LAPACK error: the leading minor of order %d is not positive definite,\nthe factorization could "
                     "not be completed for dpotf2/dpotrf in sba_Axb_Chol()\n",
                     failed);
        return 0;
    }
    sbaCholeskySolve(a, b, size);
    if (x != b)
        std::memcpy(x, b, static_cast<std::size_t>(size) * sizeof(double));
    return 1;
}

int sba_symat_invert_Chol(double* A, int size)
{
    if (!A) {
        releaseBuffer(g_invert_buffer);
        return 1;
    }
    if (size < 0) {
        std::fprintf(stderr, "LAPACK error: illegal value for argument %d of dpotrf in sba_symat_invert_Chol()\n", 2);
        return -1;
    }
    const std::size_t n = static_cast<std::size_t>(size);
    if (!growBuffer(g_invert_buffer, n * n)) {
        std::fprintf(stderr, "memory allocation in sba_symat_invert_Chol() failed!\n");
        return -1;
    }
    double* a = g_invert_buffer.data();
    std::memcpy(a, A, n * n * sizeof(double));

    int info = 0;
    dpotf2_("L", &size, a, &size, &info, 1);
    if (info != 0) {
        if (info < 0) {
            std::fprintf(stderr, "LAPACK error: illegal value for argument %d of dpotrf in sba_symat_invert_Chol()\n",
                         -info);
            return -1;
        }
        std::fprintf(stderr,
                     "LAPACK error: the leading minor of order %d is not positive definite,\nthe factorization could "
                     "not be completed for dpotrf in sba_symat_invert_Chol()\n",
                     info);
        return 0;
    }
    dpotri_("L", &size, a, &size, &info, 1);
    if (info != 0) {
        if (info < 0) {
            std::fprintf(stderr, "argument %d of dpotri illegal in sba_symat_invert_Chol()\n", -info);
            return -1;
        }
        std::fprintf(stderr,
                     "the (%d, %d) element of the factor U or L is zero, singular matrix A for dpotri in "
                     "sba_symat_invert_Chol()\n",
                     info, info);
        return 0;
    }
    // LAPACK's lower triangle (column-major) is the row-major upper triangle of
    // the buffer; element (i, j), j <= i, of the inverse sits at a[j * n + i].
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            A[i * n + j] = a[j * n + i];
    return 1;
}

int sba_mat_cholinv(const double* covariance, double* factor, int size)
{
    if (!covariance)
        return 1;
    if (size < 0 || !factor) {
        std::fprintf(stderr, "argument %d of dpotf2 illegal in sba_mat_cholinv()\n", size < 0 ? 2 : 4);
        return -1;
    }
    const std::size_t n = static_cast<std::size_t>(size);
    std::memcpy(factor, covariance, n * n * sizeof(double));

    static const char* const kNotCompleted =
        "and the Cholesky factorization could not be completed in sba_mat_cholinv()";
    int info = 0;
    dpotf2_("U", &size, factor, &size, &info, 1);
    if (info != 0) {
        if (info < 0) {
            std::fprintf(stderr, "argument %d of dpotf2 illegal in sba_mat_cholinv()\n", -info);
            return -1;
        }
        std::fprintf(stderr, "LAPACK error: the leading minor of order %d is not positive definite,\n%s\n", info,
                     kNotCompleted);
        return 0;
    }
    dpotri_("U", &size, factor, &size, &info, 1);
    if (info != 0) {
        if (info < 0) {
            std::fprintf(stderr, "argument %d of dpotri illegal in sba_mat_cholinv()\n", -info);
            return -1;
        }
        std::fprintf(stderr,
                     "the (%d, %d) element of the factor U or L is zero, singular matrix A for dpotri in "
                     "sba_mat_cholinv()\n",
                     info, info);
        return 0;
    }
    dpotf2_("U", &size, factor, &size, &info, 1);
    if (info != 0) {
        if (info < 0) {
            std::fprintf(stderr, "LAPACK error: illegal value for argument %d of dpotf2 in sba_mat_cholinv()\n", -info);
            return -1;
        }
        std::fprintf(stderr, "LAPACK error: the leading minor of order %d is not positive definite,\n%s\n", info,
                     kNotCompleted);
        return 0;
    }
    // The factor U (U^T U = covariance^-1) is LAPACK's upper triangle; move it
    // into LAPACK's lower triangle and clear the upper one, so that read
    // row-major the array holds U itself.
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t r = 0; r < c; ++r) {
            factor[r * n + c] = factor[c * n + r];
            factor[c * n + r] = 0.0;
        }
    return 1;
}
