// Cost of the two RANSAC estimators the engine runs per image pair: the
// five-point relative pose of the initial pair and the fundamental matrix of
// pairwise verification, each with 2048 rounds over 1000 correspondences
// (30 % outliers, so no round count is cut short by the stop ratio).

#include "calibration_module_bundler/src/5point.h"
#include "calibration_module_bundler/src/fmatrix.h"
#include "calibration_module_bundler/src/keyindexpair.h"
#include "calibration_module_bundler/src/keypoint.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "lib/calibration_module_bundler/sfm_geometry/twoviewscene.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

constexpr int kCorrespondences = 1000;
constexpr int kRounds = 2048;

struct PairInput {
    sfmtest::TwoViewScene scene;
    std::vector<Keypoint> k1, k2;
    std::vector<KeyIndexPair> matches;
};

const PairInput& pairInput()
{
    static const PairInput input = [] {
        PairInput in;
        in.scene = sfmtest::makeTwoViewScene(kCorrespondences, 0.3, 0.5, 1234);
        for (int i = 0; i < kCorrespondences; i++) {
            in.k1.emplace_back(static_cast<float>(in.scene.x1[i].p[0]), static_cast<float>(in.scene.x1[i].p[1]));
            in.k2.emplace_back(static_cast<float>(in.scene.x2[i].p[0]), static_cast<float>(in.scene.x2[i].p[1]));
            in.matches.emplace_back(i, i);
        }
        return in;
    }();
    return input;
}

void BM_FivePointRansac(benchmark::State& state)
{
    const PairInput& in = pairInput();
    SfmRandom::engine().reset();
    int inliers = 0;
    for (auto _ : state) {
        double R[9], t[3];
        inliers =
            estimate_pose_5point_matches(in.k1, in.k2, in.matches, kRounds, 9.0 / 4.0, in.scene.K1, in.scene.K2, R, t);
        benchmark::DoNotOptimize(R);
    }
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_FivePointRansac)->Unit(benchmark::kMillisecond);

void BM_FmatrixRansac(benchmark::State& state)
{
    const PairInput& in = pairInput();
    SfmRandom::engine().reset();
    std::size_t inliers = 0;
    for (auto _ : state) {
        double F[9];
        const std::vector<int> list = estimate_fmatrix_inliers(in.k1, in.k2, in.matches, kRounds, 9.0, F, false);
        inliers = list.size();
        benchmark::DoNotOptimize(F);
    }
    state.counters["inliers"] = static_cast<double>(inliers);
}
BENCHMARK(BM_FmatrixRansac)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
