// LAPACK, cminpack, GSL, METIS and libsodium are installed and callable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <cminpack.h>
#include <gsl/gsl_multimin.h>
#include <metis.h>
#include <sodium.h>

// Fortran takes its arguments by pointer. The two trailing sizes are the hidden lengths of the
// character arguments jobu and jobvt.
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                        const int* lwork, int* info, std::size_t, std::size_t);

TEST(NumericSmoke, LapackSvdOfKnownMatrix)
{
    // Column-major 3x2 matrix with singular values 3 and 1 (orthogonal columns).
    const double c = 1.0 / std::sqrt(2.0);
    // The columns are (3c, 3c, 0) and (0, 0, 1), of lengths 3 and 1; being orthogonal, their
    // lengths are the singular values.
    std::vector<double> a = {3 * c, 3 * c, 0, 0, 0, 1};
    const int m = 3, n = 2, lda = 3, ldu = 1, ldvt = 1;
    double s[2], u = 0, vt = 0;
    int info = -1, lwork = -1;
    double wsize = 0;
    // With lwork = -1 the routine only writes the best workspace size to wsize. Job "N" computes
    // no vectors, so single dummies serve for u and vt, but their leading dimensions must still be
    // at least 1.
    dgesvd_("N", "N", &m, &n, a.data(), &lda, s, &u, &ldu, &vt, &ldvt, &wsize, &lwork, &info, 1, 1);
    ASSERT_EQ(info, 0);
    lwork = static_cast<int>(wsize);
    std::vector<double> work(lwork);
    dgesvd_("N", "N", &m, &n, a.data(), &lda, s, &u, &ldu, &vt, &ldvt, work.data(), &lwork, &info, 1, 1);
    ASSERT_EQ(info, 0);
    EXPECT_NEAR(s[0], 3.0, 1e-12);
    EXPECT_NEAR(s[1], 1.0, 1e-12);
}

namespace
{
const double kXs[] = {0, 0.5, 1, 1.5, 2, 2.5, 3};
double expModel(double a, double b, double x)
{
    return a * std::exp(b * x);
}

// Residuals against samples of the same model at (2, -0.7), so they all vanish there. A negative
// return value would tell the solver to stop.
int expResiduals(void*, int m, int, const double* p, double* fvec, int)
{
    for (int i = 0; i < m; ++i)
        fvec[i] = expModel(p[0], p[1], kXs[i]) - expModel(2.0, -0.7, kXs[i]);
    return 0;
}

// Curved valley whose minimum value 0 lies at (1, 1).
double rosenbrock(const gsl_vector* v, void*)
{
    const double x = gsl_vector_get(v, 0), y = gsl_vector_get(v, 1);
    return (1 - x) * (1 - x) + 100 * (y - x * x) * (y - x * x);
}
} // namespace

TEST(NumericSmoke, CminpackLmdif1FitsExponential)
{
    const int m = 7, n = 2;
    double p[2] = {1.0, 0.0};
    double fvec[7];
    int iwa[2];
    // lmdif1 needs at least m*n + 5*n + m doubles of workspace, here 14 + 10 + 7 = 31.
    double wa[7 * 2 + 5 * 2 + 7];
    const int info = lmdif1(expResiduals, nullptr, m, n, p, fvec, 1e-12, iwa, wa, sizeof(wa) / sizeof(double));
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 4); // 4: residual orthogonal to the Jacobian (exact fit)
    EXPECT_NEAR(p[0], 2.0, 1e-8);
    EXPECT_NEAR(p[1], -0.7, 1e-8);
}

TEST(NumericSmoke, GslNelderMeadFindsRosenbrockMinimum)
{
    gsl_multimin_function f{&rosenbrock, 2, nullptr};
    gsl_vector* x = gsl_vector_alloc(2);
    gsl_vector* step = gsl_vector_alloc(2);
    // The function value at this start is 4.84 + 19.36 = 24.2, well away from the minimum.
    gsl_vector_set(x, 0, -1.2);
    gsl_vector_set(x, 1, 1.0);
    gsl_vector_set_all(step, 0.5);
    gsl_multimin_fminimizer* s = gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, 2);
    gsl_multimin_fminimizer_set(s, &f, x, step);
    int status = GSL_CONTINUE;
    for (int it = 0; it < 5000 && status == GSL_CONTINUE; ++it) {
        // A failed iteration leaves status at GSL_CONTINUE, so the success check below fails as
        // well.
        if (gsl_multimin_fminimizer_iterate(s))
            break;
        status = gsl_multimin_test_size(gsl_multimin_fminimizer_size(s), 1e-9);
    }
    EXPECT_EQ(status, GSL_SUCCESS);
    EXPECT_NEAR(gsl_vector_get(s->x, 0), 1.0, 1e-4);
    EXPECT_NEAR(gsl_vector_get(s->x, 1), 1.0, 1e-4);
    // The result s->x belongs to the minimizer, so it is read before this call.
    gsl_multimin_fminimizer_free(s);
    gsl_vector_free(step);
    gsl_vector_free(x);
}

TEST(NumericSmoke, MetisSeparatesTwoCliques)
{
    // Two 4-cliques {0..3} and {4..7} joined by the single edge 3-4.
    std::vector<std::vector<idx_t>> adj(8);
    auto link = [&](idx_t a, idx_t b) {
        // METIS expects every undirected edge in the lists of both its ends.
        adj[a].push_back(b);
        adj[b].push_back(a);
    };
    for (idx_t base : {0, 4})
        for (idx_t i = 0; i < 4; ++i)
            for (idx_t j = i + 1; j < 4; ++j)
                link(base + i, base + j);
    link(3, 4);
    // Compressed adjacency: the neighbours of vertex a are adjncy[xadj[a]] up to, but not
    // including, adjncy[xadj[a + 1]]. The 13 edges give 26 entries, and xadj starts 0, 3, 6, 9, 13
    // because vertex 3 has the extra link.
    std::vector<idx_t> xadj{0}, adjncy;
    for (const auto& a : adj) {
        adjncy.insert(adjncy.end(), a.begin(), a.end());
        xadj.push_back(static_cast<idx_t>(adjncy.size()));
    }
    idx_t nv = 8, ncon = 1, nparts = 2, objval = 0;
    std::vector<idx_t> part(8, -1);
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_SEED] = 7;
    const int rc = METIS_PartGraphRecursive(&nv, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr, nullptr, &nparts,
                                            nullptr, nullptr, options, &objval, part.data());
    ASSERT_EQ(rc, METIS_OK);
    // Cutting only the joining edge gives the smallest balanced cut. Which clique gets which part
    // number is not fixed, so the checks below compare parts with each other.
    EXPECT_EQ(objval, 1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(part[i], part[0]);
        EXPECT_EQ(part[4 + i], part[4]);
    }
    EXPECT_NE(part[0], part[4]);
}

TEST(NumericSmoke, SodiumSignatureVerifiesAndRejectsTampering)
{
    // Must run before the other sodium calls; it returns 0 on first use, 1 if already initialised
    // and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char msg[] = "update archive";
    unsigned char sig[crypto_sign_BYTES];
    // sizeof includes the terminating zero byte, so verification has to use the same length.
    crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
    EXPECT_EQ(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
    // Flipping a single bit of the message is enough to make the signature invalid.
    msg[0] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
}
