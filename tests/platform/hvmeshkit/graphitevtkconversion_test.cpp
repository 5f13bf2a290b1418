// Conversions between vtkPolyData and the Map: numbering, winding, cell kinds, bad cells.

#include "meshfixtures.h"

#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/map.h"
#include "hvmeshkit/ogf/surface.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using hv::GraphiteVTKConversion;
using meshfixtures::Soup;
using OGF::Map;

// Runs a closed sphere and a torus with a hole, so maps with and without a border both go through.
// Nothing may be welded, renumbered or reordered on the way: the soup read back must equal the one
// sent in.
TEST(GraphiteVTKConversion, RoundTripIsIdentityWithUnusedPoints)
{
    for (const Soup& base :
         {meshfixtures::icosphere(3), meshfixtures::removeCap(meshfixtures::torus(1, 0.35, 32, 16), {1, 0, 0}, 20)}) {
        Soup s = base;
        s.points.push_back({7, 8, 9}); // unused point keeps its number
        auto pd = meshfixtures::toPolyData(s);
        // The time stamp is taken before the conversion because VTK raises it whenever a setter
        // marks the object as modified.
        const vtkMTimeType before = pd->GetMTime();
        OGF::Surface m;
        ASSERT_TRUE(GraphiteVTKConversion::polydata_to_map(pd, m));
        EXPECT_EQ(pd->GetMTime(), before); // reading leaves the caller's object alone
        ASSERT_TRUE(m.is_valid());
        ASSERT_EQ(m.nb_vertices(), static_cast<int>(s.points.size()));
        auto out = vtkSmartPointer<vtkPolyData>::New();
        ASSERT_TRUE(GraphiteVTKConversion::map_to_polydata(m, out));
        const Soup back = meshfixtures::fromPolyData(out);
        // Exact comparison of doubles works because toPolyData stores double points; single
        // precision would round them. Triangles are compared corner by corner, so the starting
        // corner counts as well as the winding.
        EXPECT_EQ(back.points, s.points);
        EXPECT_EQ(back.triangles, s.triangles);
        EXPECT_EQ(out->GetPoints()->GetDataType(), VTK_DOUBLE);
        EXPECT_EQ(out->GetPointData()->GetNumberOfArrays(), 0);
    }
}

// Mixes all four cell kinds over ten points and checks which facets appear and in what order:
// polygons first, then strips. Vertex 9 is used by no polygon or strip, yet must still exist in
// the map.
TEST(GraphiteVTKConversion, FansStripsAndIgnoredCells)
{
    auto pd = vtkSmartPointer<vtkPolyData>::New();
    auto pts = vtkSmartPointer<vtkPoints>::New();
    for (int i = 0; i < 10; ++i)
        pts->InsertNextPoint(i, (i * 7) % 5, (i * 3) % 4);
    pd->SetPoints(pts);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType quad[4] = {0, 1, 2, 3};
    // Id 42 lies beyond the ten points, so the cell must vanish as a whole without stopping the
    // conversion.
    const vtkIdType bad[3] = {0, 1, 42};
    polys->InsertNextCell(4, quad);
    polys->InsertNextCell(3, bad);
    pd->SetPolys(polys);
    auto strips = vtkSmartPointer<vtkCellArray>::New();
    // A strip of five ids yields three triangles. The middle one has its first two ids swapped, 6
    // 5 7 instead of 5 6 7, to keep the winding of its neighbours.
    const vtkIdType strip[5] = {4, 5, 6, 7, 8};
    strips->InsertNextCell(5, strip);
    pd->SetStrips(strips);
    auto verts = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType v[1] = {9};
    verts->InsertNextCell(1, v);
    pd->SetVerts(verts);
    auto lines = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType l[2] = {0, 9};
    lines->InsertNextCell(2, l);
    pd->SetLines(lines);

    OGF::Surface m;
    ASSERT_TRUE(GraphiteVTKConversion::polydata_to_map(pd, m));
    ASSERT_TRUE(m.is_valid());
    EXPECT_EQ(m.nb_vertices(), 10);
    // The quad fans out from its first id into 0 1 2 and 0 2 3, and the strip adds three more, so
    // five facets in total.
    const std::vector<std::array<int, 3>> want = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {6, 5, 7}, {6, 7, 8}};
    ASSERT_EQ(m.nb_facets(), static_cast<int>(want.size()));
    // The walk begins at the facet's own half-edge, so a rotated facet such as 1 2 0 fails even
    // though its winding is right.
    for (Map::Facet f : m.facets()) {
        Map::Halfedge h = m.halfedge(f);
        for (int k = 0; k < 3; ++k, h = m.next(h))
            EXPECT_EQ(m.vertex(h).index(), want[f.index()][k]) << "facet " << f.index();
    }

    // Verts and lines only: isolated vertices, no facet.
    auto onlyLines = vtkSmartPointer<vtkPolyData>::New();
    onlyLines->SetPoints(pts);
    onlyLines->SetVerts(verts);
    onlyLines->SetLines(lines);
    // The map still holds five facets from the first conversion; zero facets afterwards shows that
    // old content is replaced.
    ASSERT_TRUE(GraphiteVTKConversion::polydata_to_map(onlyLines, m));
    EXPECT_EQ(m.nb_vertices(), 10);
    EXPECT_EQ(m.nb_facets(), 0);
    EXPECT_TRUE(m.is_valid());
}

TEST(GraphiteVTKConversion, TargetReplacedNormalsAndNullArguments)
{
    OGF::Surface m;
    ASSERT_TRUE(GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(meshfixtures::icosphere(3)), m));
    // A target full of old content: cells and arrays are all replaced.
    auto out = meshfixtures::toPolyData(meshfixtures::cube(3));
    auto old = vtkSmartPointer<vtkFloatArray>::New();
    old->SetName("Old");
    // The values stay unset, since only the presence of the array is checked later.
    old->SetNumberOfTuples(out->GetNumberOfPoints());
    out->GetPointData()->AddArray(old);
    auto lines = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType l[2] = {0, 1};
    lines->InsertNextCell(2, l);
    out->SetLines(lines);
    // The last argument asks for normals; the round trip above leaves it out and gets no point
    // arrays.
    ASSERT_TRUE(GraphiteVTKConversion::map_to_polydata(m, out, true));
    EXPECT_EQ(out->GetNumberOfPoints(), m.nb_vertices());
    EXPECT_EQ(out->GetNumberOfLines(), 0);
    EXPECT_EQ(out->GetNumberOfPolys(), m.nb_facets());
    EXPECT_EQ(out->GetPointData()->GetArray("Old"), nullptr);
    vtkDataArray* n = out->GetPointData()->GetNormals();
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->GetName(), "Normals");
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
        double p[3], nn[3];
        out->GetPoint(i, p);
        n->GetTuple(i, nn);
        // The sphere is centred on the origin, so a point divided by its length is the outward
        // direction there. With a unit normal, c is the cosine of the angle between the two, which
        // must stay under one degree.
        const double c =
            (p[0] * nn[0] + p[1] * nn[1] + p[2] * nn[2]) / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        EXPECT_GT(c, std::cos(M_PI / 180.0));
    }

    // Null targets and non-manifold input.
    EXPECT_FALSE(GraphiteVTKConversion::polydata_to_map(nullptr, m));
    EXPECT_FALSE(GraphiteVTKConversion::map_to_polydata(m, nullptr));
    const Soup nm = meshfixtures::twoTetrahedraOnEdge();
    ASSERT_TRUE(GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(nm), m));
    EXPECT_TRUE(m.is_valid());
    // Four triangles meet on edge 0-1, which a half-edge pair can't hold, so vertices are
    // duplicated and the count exceeds the six input points.
    EXPECT_GT(m.nb_vertices(), static_cast<int>(nm.points.size()));

    // Non-finite coordinates are copied as they are.
    Soup nan = meshfixtures::icosphere(1);
    nan.points[3][1] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(nan), m));
    EXPECT_TRUE(std::isnan(m.point(Map::Vertex(3)).y));
    EXPECT_EQ(m.nb_facets(), static_cast<int>(nan.triangles.size()));
}
