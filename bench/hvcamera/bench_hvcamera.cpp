// Hot operations of the camera layer: projection into the undistorted frame,
// voxel footprints, and carving a 100^3 grid with 8 silhouettes.

#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "testkit/spheresilhouettes.h"

#include <benchmark/benchmark.h>

namespace
{

// A camera ring ready for measuring, with silhouettes when the benchmark needs them. Members are
// built in declaration order, so sils and flags must stay above cal, whose constructor is handed
// both.
struct Scene {
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal{sils, flags};
    morvex::testkit::RingScene ring;

    explicit Scene(bool silhouettes)
    {
        ring.load(cal);
        if (silhouettes)
            morvex::testkit::SphereSilhouettes::build(cal, Eigen::Vector3d::Zero(), 0.5, 0.5f, sils, flags);
        float lo[3] = {-0.6f, -0.6f, -0.6f}, hi[3] = {0.6f, 0.6f, 0.6f};
        cal.set_hull_limits(lo, hi);
        // The limits span 0.6 - (-0.6) = 1.2 per axis, and 1.2 / 0.012 = 100 voxels. The % 100
        // indices and the item count of 1000000 below depend on this size.
        cal.generate_hull_sizes(0.012f); // 100 x 100 x 100
    }
};

void BM_projectPointU(benchmark::State& state)
{
    Scene s(false);
    size_t i = 0;
    Eigen::Vector2d u;
    for (auto _ : state) {
        const Eigen::Vector3d& X = s.ring.points[i % s.ring.points.size()];
        // i & 7 cycles the camera index through 0 to 7, so the ring must hold at least eight
        // cameras.
        benchmark::DoNotOptimize(s.cal.projectPointU(X, static_cast<int>(i & 7), u));
        benchmark::DoNotOptimize(u);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_projectPointU);

void BM_compute_voxel_foot_print(benchmark::State& state)
{
    Scene s(false);
    std::vector<cv::Point2f> fp;
    int i = 0;
    for (auto _ : state) {
        // 7, 13 and 29 share no factor with 100, so each index visits all its values. For example,
        // i = 10 gives camera 2 and voxel (70, 30, 90).
        s.cal.compute_voxel_foot_print(i & 7, (i * 7) % 100, (i * 13) % 100, (i * 29) % 100, fp);
        benchmark::DoNotOptimize(fp.data());
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_compute_voxel_foot_print);

void BM_carve_space_100cubed_8silhouettes(benchmark::State& state)
{
    Scene s(true);
    std::vector<cv::Point3f> pts;
    for (auto _ : state) {
        s.cal.carve_space(pts, 1.0f);
        benchmark::DoNotOptimize(pts.data());
    }
    state.counters["kept"] = static_cast<double>(pts.size());
    // One item is one voxel of the grid, so the reported rate is voxels per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
}
BENCHMARK(BM_carve_space_100cubed_8silhouettes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
