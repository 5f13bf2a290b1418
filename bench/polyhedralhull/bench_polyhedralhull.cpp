// The exact polyhedral hull of a sphere seen by the eight cameras of the
// test ring at 640 x 480: time of one compute, with its vertex count and
// whether every hull edge closed.

#include "common_libs/polyhedralhull/epvh.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/spheresilhouettes.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_epvhSphere8(benchmark::State& state)
{
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal(sils, flags);
    morvex::testkit::RingScene ring(8);
    ring.load(cal);
    morvex::testkit::SphereSilhouettes::build(cal, Eigen::Vector3d::Zero(), 0.5, 1.0f, sils, flags);
    hv::EPVH hull;
    hull.setCameraModel(&cal);
    hull.setCameras({0, 1, 2, 3, 4, 5, 6, 7});
    bool closed = false;
    for (auto _ : state)
        closed = hull.compute();
    state.counters["vertices"] = double(hull.vertices().size());
    state.counters["closed"] = closed ? 1.0 : 0.0;
}
BENCHMARK(BM_epvhSphere8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
