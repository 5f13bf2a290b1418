// Cost of one full sparse bundle adjustment (cameras with focal length and two
// radial terms, points free) of scenes of 20, 50 and 100 cameras with about 300
// points per camera and 4 views per point, from perturbed cameras and points,
// through the simple interface with forward-difference Jacobians as the
// engine's drivers run it. Reported per run: the total time (the benchmark
// time), the iterations, the time per iteration and the mean reprojection
// error before and after.

#include "calibration_module_bundler/sba/sbamotstr.h"
#include "lib/calibration_module_bundler/sba/sbatestscenes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <vector>

namespace
{

const sbatest::PinholeScene& scene(int cameras)
{
    static std::map<int, sbatest::PinholeScene> scenes;
    auto it = scenes.find(cameras);
    if (it == scenes.end())
        it = scenes.emplace(cameras, sbatest::makeRingScene(cameras, 300, 4, 0.5, 100 + cameras)).first;
    return it->second;
}

void BM_FullAdjustment(benchmark::State& state)
{
    const sbatest::PinholeScene& s = scene(static_cast<int>(state.range(0)));
    const std::vector<double> start = sbatest::perturbedStart(s, 7, 0.05, 0.02);
    std::vector<double> observations = s.observations;
    SbaOptions options;
    SbaInfo info;
    double iterations = 0.0, seconds = 0.0;
    std::vector<double> p;
    for (auto _ : state) {
        state.PauseTiming();
        p = start;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int r =
            sba_motstr_levmar_simple(s.n, s.m, 0, s.mask.data(), p.data(), 9, 3, observations.data(), nullptr, 2,
                                     sbatest::projectPinhole, nullptr, const_cast<sbatest::PinholeScene*>(&s), 150, 0,
                                     &options, &info, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(r);
        iterations += info[5];
    }
    state.counters["cameras"] = static_cast<double>(s.m);
    state.counters["points"] = static_cast<double>(s.n);
    state.counters["observations"] = static_cast<double>(s.nvis);
    state.counters["iterations"] = iterations / static_cast<double>(state.iterations());
    state.counters["ms_per_iteration"] = iterations > 0 ? 1e3 * seconds / iterations : 0.0;
    state.counters["start_error_px"] = sbatest::meanReprojectionError(s, start);
    state.counters["final_error_px"] = sbatest::meanReprojectionError(s, p);
}

} // namespace

BENCHMARK(BM_FullAdjustment)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
