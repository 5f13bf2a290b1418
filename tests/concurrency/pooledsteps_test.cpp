// Steps that run their loops on the task pool: on many pool threads they give
// exactly what one thread gives (run under ThreadSanitizer in its own build).
// The superpixel links' search is compared the same way in the multi-view
// segmentation tests.
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"
#include "hvmeshkit/graphitesurfaceremesher.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/surface.h"
#include "platform/hvmeshkit/meshfixtures.h"
#include "testkit/spheremultiviewproject.h"
#include "testkit/spheresilhouettes.h"
#include "user_interface/worker_threads/segmentationinputs.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using hv::util::TaskPool;

namespace
{

constexpr int kManyThreads = 8;

// Restores the pool's default size however a test ends.
struct PoolSize {
    ~PoolSize() { TaskPool::setThreadCount(0); }
};

struct Carving {
    std::vector<unsigned char> occupancy;
    std::vector<long long> kept, tested;
};

// Eight ring cameras around a sphere of radius 0.5, its exact silhouettes, and
// a box of 1.1 in 40 divisions carved image after image, as the propagation
// threads carve it.
TEST(PooledSteps, CarvingOnManyThreadsEqualsOneThread)
{
    PoolSize restore;
    morvex::testkit::SphereMultiViewProject project;
    ASSERT_TRUE(project.open(8, 40));
    const Calibration_Info& calibration = *project.calibration;
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    morvex::testkit::SphereSilhouettes::build(calibration, Eigen::Vector3d::Zero(), 0.5, 1.f, silhouettes, flags);
    const std::array<int, 3> size = calibration.get_hull_size();
    const int grid[3] = {size[0], size[1], size[2]};
    ASSERT_EQ(grid[0], 40);

    auto carve = [&](int threads) {
        TaskPool::setThreadCount(threads);
        Carving c;
        c.occupancy.assign(static_cast<size_t>(grid[0] * grid[1] * grid[2]), 1);
        for (int n = 0; n < calibration.get_cam_count(); ++n) {
            long long tested = 0;
            c.kept.push_back(
                carveOccupancy(calibration, silhouettes[static_cast<size_t>(n)], n, grid, c.occupancy, &tested));
            c.tested.push_back(tested);
        }
        return c;
    };
    const Carving one = carve(1);
    const Carving many = carve(kManyThreads);
    EXPECT_EQ(many.kept, one.kept);
    EXPECT_EQ(many.tested, one.tested);
    EXPECT_TRUE(many.occupancy == one.occupancy);

    // And the carving itself is right: the box's corners go, every voxel
    // well inside the sphere stays.
    EXPECT_LT(one.kept.back(), one.tested.front());
    const float side = calibration.get_voxel_side_length();
    for (int i = 0; i < grid[0]; ++i)
        for (int j = 0; j < grid[1]; ++j)
            for (int k = 0; k < grid[2]; ++k) {
                Eigen::Vector3d centre;
                calibration.get_voxel_coordinates(i, j, k, centre);
                if (centre.norm() < 0.5 - 2 * side)
                    ASSERT_EQ(one.occupancy[static_cast<size_t>((i * grid[1] + j) * grid[2] + k)], 1)
                        << i << " " << j << " " << k;
            }
}

meshfixtures::Soup remeshedOnPool(const meshfixtures::Soup& input, int poolThreads)
{
    TaskPool::setThreadCount(poolThreads);
    OGF::Surface surface;
    EXPECT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(input), surface));
    hv::GraphiteSurfaceRemesher remesher;
    hv::RemeshingParameters p = remesher.get_params();
    p.target_edge_length = 0.05;
    p.max_threads = 4; // four slabs, whatever the pool's size
    remesher.set_params(p);
    remesher.load_mesh(&surface);
    EXPECT_TRUE(remesher.remesh());
    EXPECT_NE(remesher.report().find("slabs"), std::string::npos) << remesher.report();
    auto pd = vtkSmartPointer<vtkPolyData>::New();
    hv::GraphiteVTKConversion::map_to_polydata(surface, pd);
    return meshfixtures::fromPolyData(pd);
}

// A surface above the slab size (327,680 faces) is remeshed in four slabs; the
// slabs run at once on a large pool and one after another on a pool of one.
TEST(PooledSteps, SlabRemeshingOnManyThreadsEqualsOneThread)
{
    PoolSize restore;
    const meshfixtures::Soup sphere = meshfixtures::icosphere(7);
    const meshfixtures::Soup one = remeshedOnPool(sphere, 1);
    const meshfixtures::Soup many = remeshedOnPool(sphere, kManyThreads);
    ASSERT_GT(one.triangles.size(), 1000u);
    EXPECT_EQ(many.triangles, one.triangles);
    EXPECT_EQ(many.points, one.points);
    for (const auto& p : one.points)
        ASSERT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.01);
}

} // namespace
