// The mesher against analytic surfaces: oriented samples of a sphere and a
// torus must give a closed, edge-manifold, outward surface within a finest
// cell of the truth; bad input never crashes.

#include "reconstruction_module/poisson/poissonmesher.h"

#include "testkit/plyfile.h"
#include "testkit/surfacesamples.h"

#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPLYReader.h>
#include <vtkPointData.h>
#include <vtkDataArray.h>
#include <vtkPolyData.h>

#include <cmath>
#include <limits>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using morvex::testkit::OrientedSamples;
using morvex::testkit::TriangleMesh;
using morvex::testkit::Vec3;

namespace
{

struct Output {
    TriangleMesh mesh;
    int polygons = 0;
    int nonTriangles = 0;
};

Output toMesh(vtkPolyData* poly)
{
    Output out;
    if (poly->GetPoints())
        for (vtkIdType i = 0; i < poly->GetNumberOfPoints(); ++i) {
            double p[3];
            poly->GetPoint(i, p);
            out.mesh.vertices.push_back({p[0], p[1], p[2]});
        }
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
        poly->GetCellPoints(c, ids);
        ++out.polygons;
        if (ids->GetNumberOfIds() != 3 || poly->GetCellType(c) != VTK_TRIANGLE) {
            ++out.nonTriangles;
            continue;
        }
        out.mesh.triangles.push_back({int(ids->GetId(0)), int(ids->GetId(1)), int(ids->GetId(2))});
    }
    return out;
}

Output reconstruct(const OrientedSamples& s, const hv::PoissonMesher::Parameters& parameters)
{
    hv::PoissonMesher mesher(parameters);
    mesher.setPointsAndNormals(s.points, s.normals);
    mesher.computeMesh();
    vtkNew<vtkPolyData> poly;
    mesher.getMesh(poly);
    return toMesh(poly);
}

hv::PoissonMesher::Parameters depth(int d)
{
    hv::PoissonMesher::Parameters p;
    p.maxDepth = d;
    return p;
}

// Finest cell of a run: the bounding cube's edge over 2^depth.
double finestCell(const OrientedSamples& s, int d)
{
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = s.points[0][a];
    for (const Vec3& p : s.points)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    double extent = 0;
    for (int a = 0; a < 3; ++a)
        extent = std::max(extent, hi[a] - lo[a]);
    return 1.25 * extent / (1 << d);
}

struct ShapeCase {
    const char* name;
    OrientedSamples (*samples)(int count, unsigned seed);
    double (*distance)(const Vec3&);
    int euler;
};

OrientedSamples sphere(int n, unsigned seed)
{
    return morvex::testkit::sampleSphere(n, 1.0, {0.3, -0.2, 5.0}, seed);
}
double sphereDistance(const Vec3& p)
{
    return morvex::testkit::sphereDistance(p, 1.0, {0.3, -0.2, 5.0});
}
OrientedSamples torus(int n, unsigned seed)
{
    return morvex::testkit::sampleTorus(n, 1.0, 0.35, seed);
}
double torusDistance(const Vec3& p)
{
    return morvex::testkit::torusDistance(p, 1.0, 0.35);
}

const ShapeCase kShapes[] = {{"sphere", sphere, sphereDistance, 2}, {"torus", torus, torusDistance, 0}};

void expectGoodSurface(const ShapeCase& shape, const Output& out, double cell, double cells)
{
    SCOPED_TRACE(shape.name);
    const morvex::testkit::MeshReport rep = morvex::testkit::inspect(out.mesh);
    EXPECT_EQ(out.nonTriangles, 0);
    EXPECT_TRUE(rep.closed);
    EXPECT_TRUE(rep.edgeManifold);
    EXPECT_TRUE(rep.oriented);
    EXPECT_EQ(rep.components, 1);
    EXPECT_EQ(rep.eulerCharacteristic, shape.euler);
    EXPECT_GT(rep.signedVolume, 0) << "outward";
    const double there = morvex::testkit::meshToSurface(out.mesh, shape.distance);
    const OrientedSamples dense = shape.samples(20000, 99);
    const double back = morvex::testkit::surfaceToMesh(out.mesh, dense.points);
    EXPECT_LT(there, cells * cell) << "mesh to surface " << there / cell << " cells";
    EXPECT_LT(back, cells * cell) << "surface to mesh " << back / cell << " cells";
}

} // namespace

TEST(PoissonMesher, AnalyticSurfacesAtDepthSix)
{
    for (const ShapeCase& shape : kShapes) {
        const OrientedSamples s = shape.samples(5000, 7);
        const Output out = reconstruct(s, depth(6));
        expectGoodSurface(shape, out, finestCell(s, 6), 1.0);
    }
}

// 100k samples at depth 8, one shape per test to keep each run short.
TEST(PoissonMesher, SphereAtDepthEight)
{
    const OrientedSamples s = kShapes[0].samples(100000, 11);
    expectGoodSurface(kShapes[0], reconstruct(s, depth(8)), finestCell(s, 8), 1.0);
}

TEST(PoissonMesher, TorusAtDepthEight)
{
    const OrientedSamples s = kShapes[1].samples(100000, 11);
    expectGoodSurface(kShapes[1], reconstruct(s, depth(8)), finestCell(s, 8), 1.0);
}

TEST(PoissonMesher, NoisySamplesStayClosedAndNear)
{
    for (const ShapeCase& shape : kShapes) {
        OrientedSamples s = shape.samples(5000, 13);
        const double cell = finestCell(s, 6);
        // 1 % of the object's size.
        morvex::testkit::perturb(s, 10.0, 0.01 * cell * 64 / 1.25, 17);
        const Output out = reconstruct(s, depth(6));
        expectGoodSurface(shape, out, cell, 2.0);
    }
}

TEST(PoissonMesher, BlockedSolveAndExtractionAndWholeTreeExtraction)
{
    struct Variant {
        const char* name;
        int solverBlockDepth;
        int isoBlockDepth;
    } variants[] = {{"solve in blocks", 4, 8}, {"extract in blocks", 8, 3}, {"whole tree", 8, 0}};
    const OrientedSamples s = sphere(5000, 31);
    const double cell = finestCell(s, 6);
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        hv::PoissonMesher::Parameters p = depth(6);
        p.solverBlockDepth = v.solverBlockDepth;
        p.isoBlockDepth = v.isoBlockDepth;
        expectGoodSurface(kShapes[0], reconstruct(s, p), cell, 1.0);
    }
}

TEST(PoissonMesher, KeptPolygonsAreInsertedAsPolygons)
{
    hv::PoissonMesher::Parameters p = depth(5);
    p.keepPolygons = 1;
    const Output out = reconstruct(torus(3000, 5), p);
    EXPECT_GT(out.nonTriangles, 0);
    EXPECT_GT(out.mesh.triangles.size(), 0u);
    hv::PoissonMesher mesher(p);
    const OrientedSamples s = torus(3000, 5);
    mesher.setPointsAndNormals(s.points, s.normals);
    mesher.computeMesh();
    vtkNew<vtkPolyData> poly;
    mesher.getMesh(poly);
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
        poly->GetCellPoints(c, ids);
        EXPECT_EQ(poly->GetCellType(c), ids->GetNumberOfIds() == 3 ? VTK_TRIANGLE : VTK_POLYGON);
    }
}

TEST(PoissonMesher, BadInputNeverCrashes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    enum Expect { Empty, GoodSphere, ClosedOrEmpty };
    struct Case {
        const char* name;
        std::function<void(OrientedSamples&)> edit;
        Expect expect;
    };
    const Case cases[] = {
        {"empty input", [](OrientedSamples& s) { s = OrientedSamples(); }, Empty},
        {"NaN and infinite positions are dropped",
         [&](OrientedSamples& s) {
             for (int i = 0; i < 200; ++i) {
                 s.points.push_back({nan, 0, 0});
                 s.normals.push_back({1, 0, 0});
                 s.points.push_back({0, inf, 0});
                 s.normals.push_back({0, 1, 0});
                 s.points.push_back({0, 0, -inf});
                 s.normals.push_back({0, 0, 1});
             }
         },
         GoodSphere},
        {"coordinates whose mapping would overflow are dropped",
         [](OrientedSamples& s) {
             s.points.push_back({1e39, 0, 0});
             s.normals.push_back({1, 0, 0});
             s.points.push_back({0, -1e300, 0});
             s.normals.push_back({0, 1, 0});
             s.points.push_back({3e38, -3e38, 0});
             s.normals.push_back({0, 1, 0});
         },
         GoodSphere},
        {"a sphere at 1e30 collapses in 32-bit reals",
         [](OrientedSamples& s) {
             for (auto& p : s.points)
                 for (double& x : p)
                     x += 1e30;
         },
         Empty},
        {"all points equal",
         [](OrientedSamples& s) {
             for (auto& p : s.points)
                 p = {1, 2, 3};
         },
         Empty},
        {"a single point",
         [](OrientedSamples& s) {
             s.points.resize(1);
             s.normals.resize(1);
         },
         Empty},
        {"unequal lengths are refused", [](OrientedSamples& s) { s.normals.pop_back(); }, Empty},
        {"zero-length and NaN normals are skipped",
         [&](OrientedSamples& s) {
             for (std::size_t i = 0; i < s.points.size(); i += 7)
                 s.normals[i] = (i % 2) ? Vec3{0, 0, 0} : Vec3{nan, 0, 1};
         },
         GoodSphere},
        {"coplanar points",
         [](OrientedSamples& s) {
             for (auto& p : s.points)
                 p[2] = 5.0;
         },
         ClosedOrEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrientedSamples s = sphere(3000, 41);
        const double cell = finestCell(s, 6);
        c.edit(s);
        const Output out = reconstruct(s, depth(6));
        const morvex::testkit::MeshReport rep = morvex::testkit::inspect(out.mesh);
        switch (c.expect) {
        case Empty:
            EXPECT_EQ(out.mesh.vertices.size(), 0u);
            EXPECT_EQ(out.polygons, 0);
            break;
        case GoodSphere:
            expectGoodSurface(kShapes[0], out, cell, 1.0);
            break;
        case ClosedOrEmpty:
            EXPECT_TRUE(out.polygons == 0 || (rep.closed && rep.edgeManifold));
            break;
        }
    }
    // getMesh before any computeMesh gives an empty mesh.
    hv::PoissonMesher mesher;
    vtkNew<vtkPolyData> poly;
    mesher.getMesh(poly);
    EXPECT_EQ(poly->GetNumberOfPoints(), 0);
    EXPECT_EQ(poly->GetNumberOfCells(), 0);
}

namespace
{

bool sameMesh(vtkPolyData* a, vtkPolyData* b)
{
    if (a->GetNumberOfPoints() != b->GetNumberOfPoints() || a->GetNumberOfCells() != b->GetNumberOfCells())
        return false;
    for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i) {
        double p[3], q[3];
        a->GetPoint(i, p);
        b->GetPoint(i, q);
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
            return false;
    }
    vtkNew<vtkIdList> ia, ib;
    for (vtkIdType c = 0; c < a->GetNumberOfCells(); ++c) {
        a->GetCellPoints(c, ia);
        b->GetCellPoints(c, ib);
        if (ia->GetNumberOfIds() != ib->GetNumberOfIds())
            return false;
        for (vtkIdType k = 0; k < ia->GetNumberOfIds(); ++k)
            if (ia->GetId(k) != ib->GetId(k))
                return false;
    }
    return true;
}

} // namespace

TEST(PoissonMesher, SameOutputForEveryThreadCountAndConcurrentCallersWait)
{
    const OrientedSamples s = torus(8000, 51);
    hv::PoissonMesher::Parameters p = depth(6);
    auto run = [&](vtkPolyData* out) {
        hv::PoissonMesher mesher(p);
        mesher.setPointsAndNormals(s.points, s.normals);
        mesher.computeMesh();
        mesher.getMesh(out);
    };
    vtkNew<vtkPolyData> one, eight, again, first, second;
    hv::util::TaskPool::setThreadCount(1);
    run(one);
    hv::util::TaskPool::setThreadCount(8);
    run(eight);
    run(again);
    ASSERT_GT(one->GetNumberOfCells(), 1000);
    EXPECT_TRUE(sameMesh(eight, again)) << "run to run with 8 threads";
    EXPECT_TRUE(sameMesh(one, eight)) << "1 and 8 threads";
    // Two callers at once: the second waits for the first.
    std::thread a([&] { run(first); });
    std::thread b([&] { run(second); });
    a.join();
    b.join();
    hv::util::TaskPool::setThreadCount(0);
    EXPECT_TRUE(sameMesh(first, eight));
    EXPECT_TRUE(sameMesh(second, eight));
}

// Out of memory while the tree grows: the run is dropped with a warning and an
// empty output, and the caller goes on (it used to end the process with
// status 0, as if all had gone well).
namespace
{

[[noreturn]] void runWithLittleMemory(const OrientedSamples& s)
{
    hv::util::TaskPool::setThreadCount(1);
    hv::PoissonMesher mesher(depth(9));
    mesher.setPointsAndNormals(s.points, s.normals);
    // Room for the program as it stands plus a little: far less than a
    // depth-9 tree needs.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(12) << 20);
    rlimit r;
    r.rlim_cur = r.rlim_max = limit;
    setrlimit(RLIMIT_AS, &r);
    mesher.computeMesh();
    vtkNew<vtkPolyData> poly;
    mesher.getMesh(poly);
    std::exit(poly->GetNumberOfPoints() == 0 && poly->GetNumberOfCells() == 0 ? 3 : 4);
}

} // namespace

TEST(PoissonMesherDeathTest, OutOfMemoryDropsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OrientedSamples s = sphere(20000, 61);
    EXPECT_EXIT(runWithLittleMemory(s), ::testing::ExitedWithCode(3), "reconstruction was dropped");
}

// The comparison's PLY files (written through QSaveFile) read back with VTK's reader.
TEST(PoissonMesher, PlyFilesReadBack)
{
    const OrientedSamples s = sphere(3000, 71);
    const Output out = reconstruct(s, depth(5));
    ASSERT_GT(out.mesh.triangles.size(), 100u);
    const std::string dir = ::testing::TempDir();
    const std::string meshPath = dir + "/poisson_mesh.ply", pointsPath = dir + "/poisson_points.ply";
    std::string error;
    ASSERT_TRUE(morvex::testkit::writeMeshPly(meshPath, out.mesh, &error)) << error;
    ASSERT_TRUE(morvex::testkit::writeOrientedPointsPly(pointsPath, s, &error)) << error;

    vtkNew<vtkPLYReader> reader;
    reader->SetFileName(meshPath.c_str());
    reader->Update();
    vtkPolyData* back = reader->GetOutput();
    const Output read = toMesh(back);
    ASSERT_EQ(read.mesh.vertices.size(), out.mesh.vertices.size());
    ASSERT_EQ(read.mesh.triangles, out.mesh.triangles);
    for (std::size_t i = 0; i < read.mesh.vertices.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(read.mesh.vertices[i][a], double(float(out.mesh.vertices[i][a])));

    vtkNew<vtkPLYReader> points;
    points->SetFileName(pointsPath.c_str());
    points->Update();
    vtkPolyData* pts = points->GetOutput();
    ASSERT_EQ(pts->GetNumberOfPoints(), vtkIdType(s.points.size()));
    ASSERT_NE(pts->GetPointData()->GetNormals(), nullptr);
    double n[3];
    pts->GetPointData()->GetNormals()->GetTuple(17, n);
    EXPECT_NEAR(n[0], s.normals[17][0], 1e-6);
}
