// Factorisation of the reduced camera system's size (9 unknowns per camera:
// 16, 48 and 96 cameras) by the adjustment's blocked Cholesky, on one thread
// and on the whole pool, against reference LAPACK's dpotrf on the same
// matrix. The matrix is M M^T + n I from a seeded M; each iteration copies it
// back before factoring (the copy is timed too, the same for both).

#include "calibration_module_bundler/sba/sbadensecholesky.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "common_libs/util/taskpool.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <vector>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uplo_len);
}

namespace
{

const std::vector<double>& spdMatrix(int n)
{
    static std::map<int, std::vector<double>> matrices;
    auto it = matrices.find(n);
    if (it != matrices.end())
        return it->second;
    SfmRandom random(7);
    std::vector<double> m(static_cast<std::size_t>(n) * n), a(m.size());
    for (double& v : m)
        v = 2.0 * random.uniformReal() - 1.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k)
                v += m[static_cast<std::size_t>(i) * n + k] * m[static_cast<std::size_t>(j) * n + k];
            a[static_cast<std::size_t>(i) * n + j] = v;
        }
    return matrices.emplace(n, std::move(a)).first->second;
}

// Arguments: order, pool threads (0: the default size).
void BM_BlockedCholesky(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    hv::util::TaskPool::setThreadCount(static_cast<int>(state.range(1)));
    const std::vector<double>& input = spdMatrix(n);
    std::vector<double> a(input.size());
    for (auto _ : state) {
        a = input;
        benchmark::DoNotOptimize(sbaCholeskyFactor(a.data(), n));
    }
    state.counters["threads"] = hv::util::TaskPool::instance().threadCount();
    hv::util::TaskPool::setThreadCount(0);
}

void BM_ReferenceLapack(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    const std::vector<double>& input = spdMatrix(n);
    std::vector<double> a(input.size());
    for (auto _ : state) {
        a = input;
        int info = 0;
        dpotrf_("U", &n, a.data(), &n, &info, 1);
        benchmark::DoNotOptimize(info);
    }
}

} // namespace

BENCHMARK(BM_BlockedCholesky)->ArgsProduct({{135, 423, 855}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceLapack)->Arg(135)->Arg(423)->Arg(855)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
