// Mesh repair: one table of damaged fixtures against the expected topology, plus the
// exact-identity, order, hole-patch, failure and in-place cases.

#include "meshchecks.h"
#include "meshfixtures.h"

#include "hvmeshkit/graphitemeshrepair.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/surface.h"

#include <vtkPLYReader.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using meshfixtures::Soup;

namespace
{

// Sends a soup through repair and back. The same pd serves as input and output, so when repair()
// fails the result is the input again. Both pointers are optional: ok receives the return value,
// and without params the defaults apply.
Soup repaired(const Soup& in, bool* ok = nullptr, hv::MeshRepairParameters* params = nullptr)
{
    auto pd = meshfixtures::toPolyData(in);
    hv::GraphiteMeshRepair repair;
    if (params)
        repair.setParams(*params);
    repair.set_input_mesh(pd);
    const bool result = repair.repair();
    if (ok)
        *ok = result;
    repair.get_output_mesh(pd);
    return meshfixtures::fromPolyData(pd);
}

// Distance from the origin, which is 1 for points of the unit sphere the fixtures are built from.
double radius(const std::array<double, 3>& p)
{
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

Soup withNaN()
{
    Soup s = meshfixtures::icosphere(3);
    // One bad coordinate spoils each face around this point. The table expects a closed sphere
    // with finite points, so those faces must go and the gap must be filled.
    s.points[17][0] = std::numeric_limits<double>::quiet_NaN();
    return s;
}

Soup withDegenerates()
{
    Soup s = meshfixtures::icosphere(3);
    // A sliver of three collinear points hanging on an edge, and a repeated-id face.
    const auto t = s.triangles[5];
    const auto& a = s.points[t[0]];
    const auto& b = s.points[t[1]];
    s.points.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
    // Two equal ids give a face without area whatever the positions are.
    s.triangles.push_back({t[0], t[1], t[1]});
    return s;
}

// A sphere with three openings of very different size. Since the table expects it closed with an
// Euler number of 2, each opening has to be filled, from a single triangle up to a 30 degree cap.
Soup holedSphere()
{
    Soup s = meshfixtures::icosphere(4);
    // Erased before the caps are cut, so index 100 refers to the untouched sphere's face order.
    s.triangles.erase(s.triangles.begin() + 100); // one-triangle hole
    s = meshfixtures::removeCap(s, {1, 0, 0}, 12);
    s = meshfixtures::removeCap(s, {-1, 0.2, 0}, 30);
    return s;
}

} // namespace

TEST(GraphiteMeshRepair, FixturesBecomeClosedOutwardManifolds)
{
    struct Case {
        const char* name;
        Soup soup;
        int components;
        // Vertices minus edges plus faces of the whole result. Each closed sphere-like part adds 2
        // and a torus adds 0, so two separate parts give 4.
        int euler;
    };
    const Soup sphere = meshfixtures::icosphere(3);
    // Fixtures that touch along an edge or at a vertex must be split into separate parts, hence
    // two components each. The far tetrahedra, scaled by 0.01, must instead be dropped next to the
    // spheres, which is why that case expects 2 components and not 4.
    const Case cases[] = {
        {"clean sphere", sphere, 1, 2},
        {"inward sphere", meshfixtures::reverseEvery(sphere, 1), 1, 2},
        {"mixed winding", meshfixtures::reverseEvery(sphere, 3), 1, 2},
        {"holed sphere", holedSphere(), 1, 2},
        {"7.115 cap removed, points kept", meshfixtures::removeCap(sphere, {0, 0, 1}, 40), 1, 2},
        {"unwelded soup", meshfixtures::unwelded(sphere), 1, 2},
        {"torus", meshfixtures::torus(1, 0.35, 32, 16), 1, 0},
        {"two spheres, tiny far tetrahedron",
         meshfixtures::append(meshfixtures::append(sphere, meshfixtures::translated(sphere, 5, 0, 0)),
                              meshfixtures::translated(meshfixtures::twoTetrahedraOnEdge(), 40, 40, 40, 0.01)),
         2, 4},
        {"NaN point", withNaN(), 1, 2},
        {"degenerate faces", withDegenerates(), 1, 2},
        {"two tetrahedra on an edge", meshfixtures::twoTetrahedraOnEdge(), 2, 4},
        {"two cubes on a vertex", meshfixtures::twoCubesOnVertex(), 2, 4},
        {"sphere with a fin", meshfixtures::sphereWithFin(), 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as false, so a helper that failed to set it could not pass.
        bool ok = false;
        const Soup out = repaired(c.soup, &ok);
        ASSERT_TRUE(ok);
        const auto topo = meshfixtures::analyze(out);
        EXPECT_TRUE(topo.manifoldEdges);
        EXPECT_TRUE(topo.manifoldVertices);
        EXPECT_TRUE(topo.closed);
        EXPECT_EQ(topo.degenerateFaces, 0);
        EXPECT_EQ(topo.inwardComponents, 0);
        EXPECT_EQ(topo.components, c.components);
        EXPECT_EQ(topo.euler, c.euler);
        // Mainly for the NaN case: the topology checks look at connectivity, so positions need a
        // check of their own.
        for (const auto& p : out.points)
            EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    }
}

TEST(GraphiteMeshRepair, CleanMeshIsBitExactAndOrderIsKept)
{
    const Soup sphere = meshfixtures::icosphere(4);
    // Exact equality on both arrays: a clean mesh may be neither moved, renumbered nor reordered.
    EXPECT_EQ(repaired(sphere).points, sphere.points);
    EXPECT_EQ(repaired(sphere).triangles, sphere.triangles);

    // The flattening case: a cap of faces removed, its points left unused.
    const Soup cut = meshfixtures::removeCap(sphere, {0, 1, 0}, 21.5);
    const int removedFaces = static_cast<int>(sphere.triangles.size() - cut.triangles.size());
    // Makes sure that the cut is large enough for its patch to be a real test of the fairing.
    ASSERT_GT(removedFaces, 150);
    const Soup out = repaired(cut);
    // The cut keeps all points, including those no face uses any longer. Marking the used ones
    // gives the list that should survive, in input order.
    std::vector<char> usedInput(cut.points.size(), 0);
    for (const auto& t : cut.triangles)
        for (long long id : t)
            usedInput[id] = 1;
    std::vector<std::array<double, 3>> kept;
    for (std::size_t i = 0; i < cut.points.size(); ++i)
        if (usedInput[i])
            kept.push_back(cut.points[i]);
    // Needed before std::equal, which reads kept.size() points from the output without checking
    // its length.
    ASSERT_GE(out.points.size(), kept.size());
    // Surviving points first, in input order, bit-exact; then the patch.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), out.points.begin()));
    // Surviving triangles first, in order, by position.
    for (std::size_t t = 0; t < cut.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(out.points[out.triangles[t][k]], cut.points[cut.triangles[t][k]]);
    // The patch follows the sphere it was cut from (tangent-continuous fairing).
    for (std::size_t i = kept.size(); i < out.points.size(); ++i)
        EXPECT_NEAR(radius(out.points[i]), 1.0, 0.05);

    // Welding an unwelded soup gives V = F / 2 + 2.
    const Soup welded = repaired(meshfixtures::unwelded(meshfixtures::icosphere(2)));
    // A closed triangle mesh has 3F / 2 edges, and V - E + F = 2 for a sphere then gives this
    // formula: 320 faces need 162 points. A vertex left unwelded would raise the count.
    EXPECT_EQ(welded.points.size(), welded.triangles.size() / 2 + 2);
}

TEST(GraphiteMeshRepair, ParametersAndFailures)
{
    hv::GraphiteMeshRepair repair;
    // A fresh object's parameters, which pin the defaults that the other tests depend on.
    const hv::MeshRepairParameters d = repair.getParams();
    EXPECT_TRUE(d.merge_coincident_points && d.remove_degenerate_faces && d.fill_holes && d.orient_outward);
    EXPECT_EQ(d.min_component_fraction, 0.01);
    EXPECT_EQ(d.max_hole_edges, 0);
    EXPECT_EQ(d.fairing_continuity, 1);
    // Out-of-range values are clamped to the nearest limit when set, not rejected: 7 becomes 1.0,
    // 9 becomes 2 and -4 becomes 0.
    hv::MeshRepairParameters wild = d;
    wild.min_component_fraction = 7;
    wild.fairing_continuity = 9;
    wild.max_hole_edges = -4;
    repair.setParams(wild);
    EXPECT_EQ(repair.getParams().min_component_fraction, 1.0);
    EXPECT_EQ(repair.getParams().fairing_continuity, 2);
    EXPECT_EQ(repair.getParams().max_hole_edges, 0);

    // Empty input and repair failures hand back the input unchanged.
    for (const Soup& bad : {Soup{}, Soup{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}}}) {
        auto pd = meshfixtures::toPolyData(bad);
        hv::GraphiteMeshRepair r;
        r.set_input_mesh(pd);
        EXPECT_FALSE(r.repair());
        // Filled with an unrelated sphere first, to show that the output is overwritten with the
        // input even after a failure.
        auto out = meshfixtures::toPolyData(meshfixtures::icosphere(1));
        r.get_output_mesh(out);
        EXPECT_EQ(meshfixtures::fromPolyData(out).points, bad.points);
        EXPECT_EQ(meshfixtures::fromPolyData(out).triangles, bad.triangles);
    }
    EXPECT_FALSE(hv::GraphiteMeshRepair().repair());

    // Holes above the limit stay open.
    hv::MeshRepairParameters limited;
    limited.max_hole_edges = 5;
    bool ok = false;
    // The rim of this cap has more than five edges. Leaving it open is not an error, so ok is true
    // while the result is not closed.
    const Soup open = repaired(meshfixtures::removeCap(meshfixtures::icosphere(3), {0, 0, 1}, 30), &ok, &limited);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(meshfixtures::analyze(open).closed);
}

TEST(GraphiteMeshRepair, InPlaceMatchesPolydataMode)
{
    // Holed and turned inside out, so that both filling and orientation have to work in the two
    // modes.
    const Soup cut = meshfixtures::reverseEvery(meshfixtures::removeCap(meshfixtures::icosphere(3), {0, 0, 1}, 25), 1);
    const Soup viaPolydata = repaired(cut);
    OGF::Surface s;
    ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(cut), s));
    // Constructed on a surface, the object repairs that surface directly, without set_input_mesh
    // or get_output_mesh. The surface must outlive it.
    hv::GraphiteMeshRepair inPlace(s);
    ASSERT_TRUE(inPlace.repair());
    EXPECT_TRUE(s.is_valid());
    EXPECT_TRUE(s.is_closed());
    auto pd = vtkSmartPointer<vtkPolyData>::New();
    ASSERT_TRUE(hv::GraphiteVTKConversion::map_to_polydata(s, pd));
    const Soup viaSurface = meshfixtures::fromPolyData(pd);
    // Exact equality, so both modes have to run the same steps in the same order and convert
    // without rounding.
    EXPECT_EQ(viaSurface.points, viaPolydata.points);
    EXPECT_EQ(viaSurface.triangles, viaPolydata.triangles);

    // A failed in-place repair leaves the surface as it was.
    OGF::Surface empty;
    hv::GraphiteMeshRepair none(empty);
    EXPECT_FALSE(none.repair());
    EXPECT_EQ(empty.nb_vertices(), 0);
}

TEST(GraphiteMeshRepair, RepairedMeshWrittenAsPlyReadsBack)
{
    const Soup sphere = meshfixtures::geodesicSphere(6);
    // Six subdivisions per edge give 20 * 36 = 720 triangles and 10 * 36 + 2 = 362 points. With
    // 1,080 edges that is 362 - 1080 + 720 = 2, a closed sphere.
    ASSERT_EQ(sphere.triangles.size(), 20u * 36u);
    ASSERT_EQ(sphere.points.size(), 10u * 36u + 2u);
    bool ok = false;
    const Soup out = repaired(sphere, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.triangles, sphere.triangles); // already clean and outward
    // Removes the directory and the file when the test ends, also after a failed ASSERT.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("repaired.ply");
    QString error;
    ASSERT_TRUE(meshfixtures::writePly(path, out, &error)) << error.toStdString();
    auto reader = vtkSmartPointer<vtkPLYReader>::New();
    reader->SetFileName(path.toUtf8().constData());
    reader->Update();
    const Soup back = meshfixtures::fromPolyData(reader->GetOutput());
    EXPECT_EQ(back.triangles, out.triangles);
    // Stops the test on a count mismatch, since the loop indexes both arrays with one counter.
    ASSERT_EQ(back.points.size(), out.points.size());
    for (std::size_t i = 0; i < out.points.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(back.points[i][a], out.points[i][a], 1e-6); // the reader keeps floats
}
