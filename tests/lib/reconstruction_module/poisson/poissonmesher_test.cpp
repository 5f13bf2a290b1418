// The mesher against analytic surfaces: oriented samples of a sphere and a
// torus must give a closed, edge-manifold, outward surface within a finest
// cell of the truth; bad input never crashes.

#include "reconstruction_module/poisson/poissonmesher.h"

#include "testkit/plyfile.h"
#include "testkit/surfacesamples.h"

#include "meshertestsupport.h"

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

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace poissontest;

// One finest cell at depth 6 is about 0.039 for the sphere and 1.25 * 2.7 / 64 = 0.053 for the
// torus, which is 2.7 across.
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

// The torus is 2.7 across, so the allowed error here is about 1.25 * 2.7 / 256 = 0.013.
TEST(PoissonMesher, TorusAtDepthEight)
{
    const OrientedSamples s = kShapes[1].samples(100000, 11);
    expectGoodSurface(kShapes[1], reconstruct(s, depth(8)), finestCell(s, 8), 1.0);
}

// The tolerance is doubled because the positional noise alone is about half a cell.
TEST(PoissonMesher, NoisySamplesStayClosedAndNear)
{
    for (const ShapeCase& shape : kShapes) {
        OrientedSamples s = shape.samples(5000, 13);
        // Measured before the noise is added, since outliers would widen the extent and loosen the
        // tolerance. Multiplying by 64 / 1.25 below undoes finestCell and gives the extent back,
        // so the noise is 0.01 * 64 / 1.25 = 0.512 cells for either shape.
        const double cell = finestCell(s, 6);
        // 1 % of the object's size.
        morvex::testkit::perturb(s, 10.0, 0.01 * cell * 64 / 1.25, 17);
        const Output out = reconstruct(s, depth(6));
        expectGoodSurface(shape, out, cell, 2.0);
    }
}

// The block depths may change how the work is split but not the quality: each variant has to meet
// the tolerance of the default run.
TEST(PoissonMesher, BlockedSolveAndExtractionAndWholeTreeExtraction)
{
    struct Variant {
        const char* name;
        int solverBlockDepth;
        // At a tree depth of 6, the values 4 and 3 lie inside the tree and 8 lies beyond it, so
        // each of the first two variants splits just one of the two stages.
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

// With keepPolygons set the output mixes triangles and larger polygons, so both counts must be
// positive.
TEST(PoissonMesher, KeptPolygonsAreInsertedAsPolygons)
{
    hv::PoissonMesher::Parameters p = depth(5);
    p.keepPolygons = 1;
    const Output out = reconstruct(torus(3000, 5), p);
    EXPECT_GT(out.nonTriangles, 0);
    EXPECT_GT(out.mesh.triangles.size(), 0u);
    // Meshes the same samples again, because the plain arrays of the first run no longer hold the
    // cell types.
    hv::PoissonMesher mesher(p);
    const OrientedSamples s = torus(3000, 5);
    mesher.setPointsAndNormals(s.points, s.normals);
    mesher.computeMesh();
    vtkNew<vtkPolyData> poly;
    mesher.getMesh(poly);
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
        poly->GetCellPoints(c, ids);
        // A three-cornered cell has to be typed as a triangle even in this mode; readers that
        // select by cell type would otherwise miss it.
        EXPECT_EQ(poly->GetCellType(c), ids->GetNumberOfIds() == 3 ? VTK_TRIANGLE : VTK_POLYGON);
    }
}

// Each case spoils a fresh sphere of 3000 samples and names the outcome it allows: nothing at all,
// a surface as good as that of the unspoilt sphere, or, where the shape is degenerate, either
// nothing or a closed surface.
TEST(PoissonMesher, BadInputNeverCrashes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    enum Expect { Empty, GoodSphere, ClosedOrEmpty };
    struct Case {
        const char* name;
        // Changes the samples in place. An edit that adds points adds as many normals, since
        // unequal lengths would take the refusal path instead of the one under test.
        std::function<void(OrientedSamples&)> edit;
        Expect expect;
    };
    const Case cases[] = {
        {"empty input", [](OrientedSamples& s) { s = OrientedSamples(); }, Empty},
        {"NaN and infinite positions are dropped",
         [&](OrientedSamples& s) {
             // Adds 600 unusable points, one in six of the total, with a different axis spoilt in
             // each of the three kinds.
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
             // The largest 32-bit float is about 3.4e38. The first two points exceed it outright;
             // the coordinates of the third fit, but they lie 6e38 apart, so an extent that
             // included them would overflow.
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
             // Even doubles near 1e30 are about 1.4e14 apart, so the addition rounds every
             // coordinate to the same value and the mesher receives a single repeated point.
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
             // Every seventh normal is spoilt, alternating by index: 0 gets NaN, 7 a zero vector,
             // 14 NaN again. The six good ones between them must be enough for the full surface.
             for (std::size_t i = 0; i < s.points.size(); i += 7)
                 s.normals[i] = (i % 2) ? Vec3{0, 0, 0} : Vec3{nan, 0, 1};
         },
         GoodSphere},
        {"coplanar points",
         [](OrientedSamples& s) {
             // Flattens the sphere onto the plane through its centre but keeps the normals, which
             // then no longer match the points.
             for (auto& p : s.points)
                 p[2] = 5.0;
         },
         ClosedOrEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrientedSamples s = sphere(3000, 41);
        // Taken before the edit, as infinite or huge points would make the tolerance meaningless.
        const double cell = finestCell(s, 6);
        c.edit(s);
        const Output out = reconstruct(s, depth(6));
        const morvex::testkit::MeshReport rep = morvex::testkit::inspect(out.mesh);
        switch (c.expect) {
        case Empty:
            // Vertices count too: leftover points without polygons are not an empty result.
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

// Out of memory while the tree grows: the run is dropped with a warning and an
// empty output, and the caller goes on (it used to end the process with
// status 0, as if all had gone well).
namespace
{

// Runs in the death test's child process and reports through the exit code: 3 for an empty result,
// 4 for any geometry. Reaching the exit at all shows that the failed allocation did not end the
// process.
[[noreturn]] void runWithLittleMemory(const OrientedSamples& s)
{
    hv::util::TaskPool::setThreadCount(1);
    hv::PoissonMesher mesher(depth(9));
    // Handed over before the limit is set, so that memory runs out in computeMesh and not while
    // the samples are stored.
    mesher.setPointsAndNormals(s.points, s.normals);
    // Room for the program as it stands plus a little: far less than a
    // depth-9 tree needs.
    long pages = 0;
    // The first number in statm is the process's total virtual size in pages, the quantity that
    // RLIMIT_AS restricts.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    // Twelve MiB above the present size: 50000 pages of 4096 bytes, for example, give 204.8
    // million plus about 12.6 million bytes.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(12) << 20);
    rlimit r;
    // Lowering the hard limit as well cannot be undone by an ordinary process, one reason why this
    // needs a process of its own.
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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so no address-space "
                    "limit can leave the run short of memory";
#endif
    // This style starts the test binary anew for the child instead of only forking, so it does not
    // inherit the state of worker threads from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OrientedSamples s = sphere(20000, 61);
    // Code 3 differs from 0 and 1, so an ordinary exit elsewhere cannot pass for the expected one;
    // the warning must also appear on stderr.
    EXPECT_EXIT(runWithLittleMemory(s), ::testing::ExitedWithCode(3), "reconstruction was dropped");
}

// The comparison's PLY files (written through QSaveFile) read back with VTK's reader.
TEST(PoissonMesher, PlyFilesReadBack)
{
    const OrientedSamples s = sphere(3000, 71);
    const Output out = reconstruct(s, depth(5));
    // Makes sure that the comparisons below have something to compare.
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
    // Order and indices must survive, not only the shape.
    ASSERT_EQ(read.mesh.triangles, out.mesh.triangles);
    // The file stores 32-bit floats, so each expected value is rounded the same way and then
    // compared exactly.
    for (std::size_t i = 0; i < read.mesh.vertices.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(read.mesh.vertices[i][a], double(float(out.mesh.vertices[i][a])));

    vtkNew<vtkPLYReader> points;
    points->SetFileName(pointsPath.c_str());
    points->Update();
    vtkPolyData* pts = points->GetOutput();
    ASSERT_EQ(pts->GetNumberOfPoints(), vtkIdType(s.points.size()));
    // Checked before use, because the reader attaches normals only if the file has them.
    ASSERT_NE(pts->GetPointData()->GetNormals(), nullptr);
    double n[3];
    // Sample 17 stands for the rest; a shifted or reordered normal array would show here.
    pts->GetPointData()->GetNormals()->GetTuple(17, n);
    EXPECT_NEAR(n[0], s.normals[17][0], 1e-6);
}
