#include "three-D-module/model/reconstructedmodel.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/polydatamesh.h"
#include "testkit/surfacesamples.h"
#include "testkit/waitlimit.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using morvex::testkit::inspect;
using morvex::testkit::meshToSurface;
using morvex::testkit::sampleSphere;
using morvex::testkit::sphereDistance;
using morvex::testkit::surfaceToMesh;
using morvex::testkit::triangleMeshOf;
using morvex::testkit::Vec3;

vtkSmartPointer<vtkPolyData> pointSet(const std::vector<Vec3>& points)
{
    auto pts = vtkSmartPointer<vtkPoints>::New();
    for (const auto& p : points)
        pts->InsertNextPoint(p[0], p[1], p[2]);
    auto set = vtkSmartPointer<vtkPolyData>::New();
    set->SetPoints(pts);
    return set;
}

// Voxel centres of a sphere in a grid of n cells of the given side starting
// at origin.
std::vector<Vec3> sphereVoxels(int n, double side, const Vec3& origin, const Vec3& centre, double r)
{
    std::vector<Vec3> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const Vec3 p{origin[0] + (i + 0.5) * side, origin[1] + (j + 0.5) * side, origin[2] + (k + 0.5) * side};
                if (std::hypot(p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]) <= r)
                    out.push_back(p);
            }
    return out;
}

// The builder wired to a project model as the main window wires it.
class HullBuilder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data.projectInfo = &info;
        model.setProjectData(&data);
        QObject::connect(
            &model, &hv::ReconstructedModel::meshGenerationCompleted, &model, [this] { ++completed; },
            Qt::DirectConnection);
        QObject::connect(
            &data, &hv::ProjectData::has_new_data_visual_hull_surface, &data, [this] { ++surfaces; },
            Qt::DirectConnection);
    }

    void grid(int n, float side)
    {
        model.setVoxelGridDimensions(n, n, n);
        model.setVoxelSideLengths(side, side, side);
    }

    void runWith(const std::vector<Vec3>& points)
    {
        model.setVisualHullPoints(pointSet(points));
        model.setUpdatePending();
        model.start();
        ASSERT_TRUE(model.wait(morvex::testkit::waitLimit(120000)));
    }

    void expectSphere(const Vec3& centre, double r, double tolerance)
    {
        auto mesh = triangleMeshOf(data.visualHullSurfaceSnapshot());
        ASSERT_GT(mesh.triangles.size(), 100u);
        const auto report = inspect(mesh);
        EXPECT_TRUE(report.closed);
        EXPECT_TRUE(report.edgeManifold);
        EXPECT_TRUE(report.oriented);
        EXPECT_EQ(report.components, 1);
        EXPECT_GT(report.signedVolume, 0.0);
        EXPECT_LT(meshToSurface(mesh, [&](const Vec3& p) { return sphereDistance(p, r, centre); }), tolerance);
        EXPECT_LT(surfaceToMesh(mesh, sampleSphere(2000, r, centre, 7).points), tolerance);
    }

    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::ReconstructedModel model;
    std::atomic<int> completed{0};
    std::atomic<int> surfaces{0};
};

TEST_F(HullBuilder, NoPointGivesTheBoxCube)
{
    info.boxWidths[0] = 2.5f;
    grid(100, 0.025f);
    runWith({});
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(surfaces.load(), 1);
    EXPECT_TRUE(model.lastRunSucceeded());
    auto surface = data.visualHullSurfaceSnapshot();
    ASSERT_EQ(surface->GetNumberOfPoints(), 8);
    ASSERT_EQ(surface->GetNumberOfPolys(), 12);
    double bounds[6];
    surface->GetBounds(bounds);
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(bounds[2 * a], 0.0);
        EXPECT_DOUBLE_EQ(bounds[2 * a + 1], 2.5);
    }
    EXPECT_TRUE(inspect(triangleMeshOf(surface)).closed);
}

// The sphere of radius 0.4 in the unit box, 100 cells a side, with points that
// lie outside the grid's lower faces or are not numbers: those are skipped.
TEST_F(HullBuilder, SphereVoxelsGiveAClosedOutwardSphere)
{
    grid(100, 0.01f);
    auto points = sphereVoxels(100, 0.01, {0, 0, 0}, {0.5, 0.5, 0.5}, 0.4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    points.push_back({-0.3, 0.5, 0.5});
    points.push_back({0.5, -1e9, 0.5});
    points.push_back({nan, 0.5, 0.5});
    points.push_back({0.5, 0.5, std::numeric_limits<double>::infinity()});
    runWith(points);
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(surfaces.load(), 1);
    EXPECT_TRUE(model.lastRunSucceeded());
    // Two and a half voxels: the Poisson step's finest cell is about one and a
    // half voxels here.
    expectSphere({0.5, 0.5, 0.5}, 0.4, 0.025);
    // The voxel centres lie symmetrically about the sphere's centre, and so
    // does the surface (built at the cells' starts it was half a voxel off).
    double bounds[6];
    data.visualHullSurfaceSnapshot()->GetBounds(bounds);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(0.5 * (bounds[2 * a] + bounds[2 * a + 1]), 0.5, 0.001) << "axis " << a;
}

// Cells x 14..19 of a 20-cell grid, the last layer given once by its cell
// centres and once by points exactly on the grid's far face: both fill the
// same cells, so both runs give the same surface; without that layer the
// surface differs.
TEST_F(HullBuilder, PointsOnTheFarFaceFallIntoTheLastCell)
{
    const double side = 0.05;
    grid(20, static_cast<float>(side));
    auto block = [&](double lastX, bool withLast) {
        std::vector<Vec3> points;
        for (int i = 14; i < (withLast ? 20 : 19); ++i)
            for (int j = 4; j < 16; ++j)
                for (int k = 4; k < 16; ++k)
                    points.push_back({i == 19 ? lastX : (i + 0.5) * side, (j + 0.5) * side, (k + 0.5) * side});
        return points;
    };
    auto surfaceOf = [&](const std::vector<Vec3>& points) {
        runWith(points);
        EXPECT_TRUE(model.lastRunSucceeded());
        return triangleMeshOf(data.visualHullSurfaceSnapshot());
    };
    const auto centres = surfaceOf(block(19.5 * side, true));
    const auto farFace = surfaceOf(block(20 * side, true));
    const auto without = surfaceOf(block(0, false));
    ASSERT_FALSE(centres.triangles.empty());
    EXPECT_EQ(farFace.vertices, centres.vertices);
    EXPECT_EQ(farFace.triangles, centres.triangles);
    EXPECT_NE(without.vertices, centres.vertices);
}

// A re-run with new points (here in a box whose lower corner is not the
// origin, given by the calibration) replaces the surface: nothing of the
// first sphere survives.
TEST_F(HullBuilder, ARerunReplacesTheSurface)
{
    grid(100, 0.01f);
    runWith(sphereVoxels(100, 0.01, {0, 0, 0}, {0.5, 0.5, 0.5}, 0.4));
    ASSERT_TRUE(model.lastRunSucceeded());

    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(sils, flags);
    float lo[3] = {-0.6f, -0.6f, -0.6f}, hi[3] = {0.6f, 0.6f, 0.6f};
    calibration.set_hull_limits(lo, hi);
    calibration.generate_hull_sizes(0.012f);
    data.calibration = &calibration;
    grid(100, 0.012f);
    runWith(sphereVoxels(100, 0.012, {-0.6, -0.6, -0.6}, {0, 0, 0}, 0.3));
    data.calibration = nullptr;
    EXPECT_EQ(completed.load(), 2);
    EXPECT_EQ(surfaces.load(), 2);
    EXPECT_TRUE(model.lastRunSucceeded());
    expectSphere({0, 0, 0}, 0.3, 0.03);
}

// A lone voxel: marching cubes at the voxel value leaves only a point-sized
// surface, and Poisson reconstruction has nothing to close.
TEST_F(HullBuilder, AFailedSurfaceStepKeepsThePreviousSurfaceAndSaysSo)
{
    info.boxWidths[0] = 1.0f;
    grid(10, 0.1f);
    runWith({});
    ASSERT_TRUE(model.lastRunSucceeded());
    auto before = data.visualHullSurfaceSnapshot();

    runWith({{0.55, 0.55, 0.55}});
    EXPECT_EQ(completed.load(), 2);
    EXPECT_EQ(surfaces.load(), 1);
    EXPECT_FALSE(model.lastRunSucceeded());
    EXPECT_EQ(data.visualHullSurfaceSnapshot().Get(), before.Get());
    EXPECT_EQ(before->GetNumberOfPoints(), 8);
}

TEST_F(HullBuilder, OrientedPointsBuildASurfaceWithoutHandingItOver)
{
    const auto samples = sampleSphere(4000, 0.5, {0, 0, 0}, 3);
    std::vector<std::array<float, 3>> normals;
    for (const auto& n : samples.normals)
        normals.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
    model.setOrientedPoints(pointSet(samples.points), normals);
    model.start();
    ASSERT_TRUE(model.wait(morvex::testkit::waitLimit(120000)));
    EXPECT_TRUE(model.lastRunSucceeded());
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(surfaces.load(), 0);
    auto mesh = triangleMeshOf(model.hullMesh());
    ASSERT_GT(mesh.triangles.size(), 100u);
    EXPECT_TRUE(inspect(mesh).closed);
    EXPECT_LT(meshToSurface(mesh, [](const Vec3& p) { return sphereDistance(p, 0.5, {0, 0, 0}); }), 0.05);

    normals.pop_back();
    model.setOrientedPoints(pointSet(samples.points), normals);
    model.start();
    ASSERT_TRUE(model.wait(morvex::testkit::waitLimit(120000)));
    EXPECT_FALSE(model.lastRunSucceeded());
    EXPECT_EQ(completed.load(), 2);
}

} // namespace
