// Growth of the reconstruction time with the number of cameras:
//   bench_ring_growth [cameras...]        (default 16 48 96)
// For each count, a synthetic ring of that many cameras around an object
// (50 points per camera, a fifth of the matches wrong) goes through the
// engine's whole incremental reconstruction: pairwise verification, the
// initial pair and every growth step with its bundle adjustments. The engine's
// own report goes to standard output; one figure line per ring goes to
// standard error: cameras, registered cameras, pairwise verification seconds
// (measured on its own on a copy of the scene) and the whole run's seconds.

#include "calibration_module_bundler/src/incrementalreconstruction.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "lib/calibration_module_bundler/sfm_incremental/sfmringscene.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

sfmtest::RingOptions ringOf(int cameras)
{
    sfmtest::RingOptions o;
    o.num_cameras = cameras;
    o.num_points = 50 * cameras;
    o.seed = 100u + static_cast<unsigned>(cameras);
    return o;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int a = 1; a < argc; ++a)
        counts.push_back(std::atoi(argv[a]));
    if (counts.empty())
        counts = {16, 48, 96};

    for (int cameras : counts) {
        if (cameras < 3) {
            std::fprintf(stderr, "a ring needs three cameras or more\n");
            return 2;
        }
        double verification = 0.0;
        {
            sfmtest::RingEngine engine;
            sfmtest::UseCalibratorOptions(engine);
            SfmRandom::engine().reset();
            sfmtest::BuildRingScene(engine, ringOf(cameras));
            const Clock::time_point start = Clock::now();
            engine.PruneDoubleMatches();
            engine.matches_pruned = true;
            engine.ComputeGeometricConstraints(0, 0);
            verification = secondsSince(start);
        }

        sfmtest::RingEngine engine;
        sfmtest::UseCalibratorOptions(engine);
        SfmRandom::engine().reset();
        sfmtest::BuildRingScene(engine, ringOf(cameras));
        IncrementalReconstruction reconstruction(engine);
        const Clock::time_point start = Clock::now();
        const auto outcome = reconstruction.run(nullptr, [](int) {});
        const double whole = secondsSince(start);
        std::fprintf(stderr, "ring cameras %d registered %d outcome %d verification_s %.3f reconstruction_s %.3f\n",
                     cameras, reconstruction.num_cameras, static_cast<int>(outcome), verification, whole);
    }
    return 0;
}
