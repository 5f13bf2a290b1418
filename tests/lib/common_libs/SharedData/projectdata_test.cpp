/*
 * Exercises hv::ProjectData, the model that holds a project's point clouds, meshes, textures and
 * state flags and announces new data through Qt signals. The tests that feed data in build small
 * inputs with the helpers below, call a setter or builder, then check the VTK objects, the flags
 * and, through Spies, which signals fired. Clouds come in two layouts, checked by expectSingleCell
 * and expectPerPoint. Further tests cover who owns or shares a mesh, how a transformation spreads
 * over the data, and what clear() resets or leaves attached.
 */
#include "common_libs/SharedData/projectdata.h"

#include "common_libs/polyhedralhull/epvh.h"
#include "common_libs/SharedData/carvepolyhedron.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "smallcalibration.h"

#include <QPointer>
#include <QSignalSpy>
#include <QUndoStack>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTexture.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{

// The seven new-data signals, each watched by its own spy.
struct Spies {
    // A QSignalSpy records just the emissions after its construction, so a Spies object must be
    // created before the calls under test.
    explicit Spies(hv::ProjectData* d)
        : sparse(d, &hv::ProjectData::has_new_data_to_render_sparse),
          dense(d, &hv::ProjectData::has_new_data_to_render_dense),
          hullPoints(d, &hv::ProjectData::hasNewDataVisualHullPoints),
          hullSurface(d, &hv::ProjectData::has_new_data_visual_hull_surface),
          hullTexture(d, &hv::ProjectData::has_new_data_visual_hull_surface_texture),
          optimized(d, &hv::ProjectData::has_new_data_optimized_surface),
          optimizedTexture(d, &hv::ProjectData::has_new_data_optimized_surface_texture)
    {
    }
    // Counts in signal order.
    std::vector<int> counts() const
    {
        // Comparing the whole list, as in {1, 0, 0, 0, 0, 0, 0}, also catches a signal that should
        // not have fired. The position here is the one the meta-object test fixes for each signal.
        return {sparse.count(),      dense.count(),     hullPoints.count(),      hullSurface.count(),
                hullTexture.count(), optimized.count(), optimizedTexture.count()};
    }
    QSignalSpy sparse, dense, hullPoints, hullSurface, hullTexture, optimized, optimizedTexture;
};

// Point i is (0.5i, -i, 2 + i), so point 4 is (2, -4, 6). Halves and small whole numbers are exact
// in float, which lets tests compare them exactly after widening to double.
std::vector<cv::Point3f> somePoints(int n)
{
    std::vector<cv::Point3f> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(0.5f * i, -1.0f * i, 2.0f + i);
    return p;
}

// A flat list with three values per point: value k of point i is at index 3 * i + k. The builders
// read a, b, c as blue, green, red.
std::vector<int> colourList(int n, int a, int b, int c)
{
    std::vector<int> list;
    for (int i = 0; i < n; ++i)
        list.insert(list.end(), {a, b, c});
    return list;
}

// GetTuple hands out doubles whatever type the array stores; colour values are whole numbers from
// 0 to 255, so the cast back to int loses nothing.
std::array<int, 3> colourOf(vtkDataArray* colours, vtkIdType i)
{
    double t[3];
    colours->GetTuple(i, t);
    return {int(t[0]), int(t[1]), int(t[2])};
}

// A closed mesh: a tetrahedron with 4 points and 4 triangles.
vtkSmartPointer<vtkPolyData> tetrahedron(double offset = 0.0)
{
    // The offset moves the mesh along x. Without it, point 0 is the origin and point 1 is (1, 0,
    // 0), which the transformation test counts on.
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->InsertNextPoint(offset + 0, 0, 0);
    points->InsertNextPoint(offset + 1, 0, 0);
    points->InsertNextPoint(offset + 0, 1, 0);
    points->InsertNextPoint(offset + 0, 0, 1);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    // The corners run counter-clockwise seen from outside, so the face normals point outwards: {0,
    // 2, 1} lies in the plane z = 0 and faces -z. Neighbouring faces run along their shared edge
    // in opposite directions.
    const vtkIdType faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces)
        polys->InsertNextCell(3, f);
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    return mesh;
}

vtkSmartPointer<vtkPolyData> pointsOnly(vtkIdType n)
{
    // Points at x = 0 to n - 1 and no cells at all, for tests where just the point count matters
    // or where a mesh without cells is treated differently.
    auto points = vtkSmartPointer<vtkPoints>::New();
    for (vtkIdType i = 0; i < n; ++i)
        points->InsertNextPoint(double(i), 0, 0);
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    return mesh;
}

// Checks the single-cell layout: one vertex cell holding every point in
// order, colours on the point data.
void expectSingleCell(vtkPolyData* cloud, vtkIdType n)
{
    // A failed ASSERT leaves this helper but not the test that called it, so a caller that goes on
    // to use the colours has to check them for null itself.
    ASSERT_EQ(cloud->GetNumberOfPoints(), n);
    // An empty cloud must have no vertex cell, not one cell without points.
    ASSERT_EQ(cloud->GetNumberOfVerts(), n > 0 ? 1 : 0);
    if (n > 0) {
        auto ids = vtkSmartPointer<vtkIdList>::New();
        cloud->GetVerts()->GetCellAtId(0, ids);
        ASSERT_EQ(ids->GetNumberOfIds(), n);
        for (vtkIdType i = 0; i < n; ++i)
            EXPECT_EQ(ids->GetId(i), i);
    }
    // The array is expected even for an empty cloud, then with zero tuples.
    vtkDataArray* colours = cloud->GetPointData()->GetScalars();
    ASSERT_NE(colours, nullptr);
    EXPECT_STREQ(colours->GetName(), "colors");
    EXPECT_EQ(colours->GetNumberOfComponents(), 3);
    EXPECT_EQ(colours->GetNumberOfTuples(), n);
    // The colours may sit in one place only; this layout leaves the cell data without scalars.
    EXPECT_EQ(cloud->GetCellData()->GetScalars(), nullptr);
}

// Checks the per-point layout: each point its own vertex cell, colours on the
// cell data.
void expectPerPoint(vtkPolyData* cloud, vtkIdType n)
{
    ASSERT_EQ(cloud->GetNumberOfPoints(), n);
    ASSERT_EQ(cloud->GetNumberOfVerts(), n);
    // One list serves the whole loop, since GetCellAtId replaces its content.
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType i = 0; i < n; ++i) {
        cloud->GetVerts()->GetCellAtId(i, ids);
        ASSERT_EQ(ids->GetNumberOfIds(), 1);
        EXPECT_EQ(ids->GetId(0), i);
    }
    // With one cell for each point and both in the same order, tuple i of the cell data is the
    // colour of point i.
    vtkDataArray* colours = cloud->GetCellData()->GetScalars();
    ASSERT_NE(colours, nullptr);
    EXPECT_STREQ(colours->GetName(), "colors");
    EXPECT_EQ(colours->GetNumberOfComponents(), 3);
    EXPECT_EQ(colours->GetNumberOfTuples(), n);
    EXPECT_EQ(cloud->GetPointData()->GetScalars(), nullptr);
}

TEST(ProjectData, FreshObjectHasTheDefaults)
{
    hv::ProjectData data;
    EXPECT_EQ(data.voxelGridSize[0], 100);
    EXPECT_EQ(data.voxelGridSize[1], 100);
    EXPECT_EQ(data.voxelGridSize[2], 100);
    // Starts out true, unlike the flags in the list below.
    EXPECT_TRUE(data.rendererReady);
    EXPECT_EQ(data.workflowStage, 0);
    EXPECT_EQ(data.activeMesh, 0);
    // load() turns the atomic flags into plain bool; a braced list in a range-for needs a single
    // type, so mixing both kinds would not compile.
    for (bool flag :
         {data.densePointsFloatValid, data.boxReady, data.calibrated, data.densePointsValid.load(),
          data.visualHullPointsValid, data.visualHullSurfaceValid.load(), data.visualHullTextureLoaded,
          data.visualHullParameterizedValid, data.visualHullTextureValid.load(), data.optimizedMeshValid.load(),
          data.optimizedTextureValid.load(), data.segmentationInitialized, data.superpixelsReady})
        EXPECT_FALSE(flag);
    EXPECT_EQ(data.calibration, nullptr);
    EXPECT_EQ(data.sharedData2D, nullptr);
    EXPECT_EQ(data.projectInfo, nullptr);
    // The VTK objects exist from the start and are empty rather than null. The ASSERT ends the
    // test before a null one would be dereferenced.
    for (vtkPolyData* pd : {data.sparsePoints.Get(), data.densePointCloud.Get(), data.visualHullPoints.Get(),
                            data.visualHullSurface.Get(), data.optimizedMesh.Get(), data.visibilityMesh.Get()}) {
        ASSERT_NE(pd, nullptr);
        EXPECT_EQ(pd->GetNumberOfPoints(), 0);
    }
    ASSERT_NE(data.visualHullTexture, nullptr);
    ASSERT_NE(data.optimizedTexture, nullptr);
    ASSERT_NE(data.visualHullTextureData, nullptr);
    ASSERT_NE(data.boxPlanes, nullptr);
    ASSERT_NE(data.visualHullTransform, nullptr);
    EXPECT_TRUE(data.visualHullTransform->IsIdentity());
    EXPECT_TRUE(data.optimizedTransform2->IsIdentity());
    EXPECT_NE(data.polyhedralHull, nullptr);
    EXPECT_NE(data.polyhedralHull2, nullptr);
    EXPECT_NE(data.carvePolyhedron, nullptr);
    EXPECT_TRUE(data.visualHullTextureImage.isNull());
    // The fresh mesh has 0 points, so it counts as below the limit.
    EXPECT_TRUE(data.isOptimizedMeshBelowPointLimit());
}

TEST(ProjectData, SignalsAndSlotKeepTheirMetaObjectOrder)
{
    // methodOffset() skips the methods inherited from QObject, which leaves the seven signals and
    // the slot. The meta-object lists signals before slots, in order of declaration, so
    // reordering, renaming or adding one in the class fails here.
    const QMetaObject& mo = hv::ProjectData::staticMetaObject;
    EXPECT_STREQ(mo.className(), "hv::ProjectData");
    const char* expected[] = {"has_new_data_to_render_sparse()",
                              "has_new_data_to_render_dense()",
                              "hasNewDataVisualHullPoints()",
                              "has_new_data_visual_hull_surface()",
                              "has_new_data_visual_hull_surface_texture()",
                              "has_new_data_optimized_surface()",
                              "has_new_data_optimized_surface_texture()",
                              "set_renderer_ready()"};
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(mo.method(mo.methodOffset() + i).methodSignature().toStdString(), expected[i]);
}

TEST(ProjectData, SparsePointsNeedMoreThanFourPoints)
{
    hv::ProjectData data;
    Spies spies(&data);
    // Five is the smallest number of points that is accepted.
    data.setSparsePoints(somePoints(5), colourList(5, 1, 2, 3));
    EXPECT_EQ(spies.counts(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0}));
    expectPerPoint(data.sparsePoints, 5);
    double p[3];
    data.sparsePoints->GetPoint(4, p);
    EXPECT_DOUBLE_EQ(p[0], 2.0);
    EXPECT_DOUBLE_EQ(p[1], -4.0);
    EXPECT_DOUBLE_EQ(p[2], 6.0);

    // Four points change nothing and announce nothing.
    data.setSparsePoints(somePoints(4), colourList(4, 9, 9, 9));
    EXPECT_EQ(spies.sparse.count(), 1);
    expectPerPoint(data.sparsePoints, 5);
    // The first call's 1, 2, 3 went in blue first and reads back as 3, 2, 1. A 9 here would mean
    // that the rejected call had still overwritten the colours.
    EXPECT_EQ(colourOf(data.sparsePoints->GetCellData()->GetScalars(), 0), (std::array<int, 3>{3, 2, 1}));

    // An empty list is ignored as well, so this setter cannot be used to clear the cloud;
    // setVisualHullPoints, by contrast, accepts one.
    data.setSparsePoints({}, {});
    EXPECT_EQ(spies.sparse.count(), 1);
    EXPECT_EQ(data.sparsePoints->GetNumberOfPoints(), 5);
}

// Every builder takes colours blue first and stores them red first, each value
// cut to its low 8 bits; the sparse points of the alignment included.
TEST(ProjectData, EveryBuilderStoresColoursRedFirst)
{
    // One builder under test: build feeds it the colours, target fetches the cloud it fills, and
    // perPoint selects the layout to expect. target is called after build, so a builder that
    // replaces its object is checked on the new one.
    struct Case {
        const char* name;
        std::function<void(hv::ProjectData&, const std::vector<int>&)> build;
        std::function<vtkPolyData*(hv::ProjectData&)> target;
        bool perPoint;
    };
    // A const int with a constant initialiser can be read inside the lambdas without being
    // captured.
    const int n = 6;
    const std::vector<Case> cases = {
        {"setSparsePoints", [](hv::ProjectData& d, const std::vector<int>& c) { d.setSparsePoints(somePoints(n), c); },
         [](hv::ProjectData& d) { return d.sparsePoints.Get(); }, true},
        {"setCarvedDensePoints",
         [](hv::ProjectData& d, const std::vector<int>& c) {
             // The colours arrive as const, so the builder gets a modifiable copy of its own.
             auto p = somePoints(n);
             auto cc = c;
             d.setCarvedDensePoints(p, cc);
         },
         [](hv::ProjectData& d) { return d.carvedPointsView.Get(); }, false},
        {"setVoxelColouringPoints",
         [](hv::ProjectData& d, const std::vector<int>& c) {
             // This builder takes flat coordinates, x, y, z for each point, so 18 values for the 6
             // points.
             std::vector<double> flat;
             for (const auto& p : somePoints(n))
                 flat.insert(flat.end(), {p.x, p.y, p.z});
             d.setVoxelColouringPoints(flat, c);
         },
         [](hv::ProjectData& d) { return d.carvedPointsView.Get(); }, false},
        {"setDensePoints",
         [](hv::ProjectData& d, const std::vector<int>& c) {
             std::vector<cv::Point3d> p, nrm(n, cv::Point3d(0, 0, 1));
             for (const auto& q : somePoints(n))
                 p.emplace_back(q.x, q.y, q.z);
             auto cc = c;
             d.setDensePoints(p, cc, nrm);
         },
         [](hv::ProjectData& d) { return d.densePointsView.Get(); }, false},
        {"rebuildDensePointCloud",
         [](hv::ProjectData& d, const std::vector<int>& c) {
             // This builder has no parameters and works from densePoints and denseColours, so both
             // must be filled before the call.
             d.densePoints.clear();
             for (const auto& q : somePoints(n))
                 d.densePoints.emplace_back(q.x, q.y, q.z);
             d.denseColours = c;
             d.rebuildDensePointCloud();
         },
         [](hv::ProjectData& d) { return d.densePointCloud.Get(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case: two builders fill carvedPointsView, and a cloud left by the
        // first could hide a failure of the second.
        hv::ProjectData data;
        std::vector<int> colours = colourList(n, 10, 20, 30);
        // Point 5 owns the indices 15 to 17. Its blue 300 is 256 + 44 and keeps 44, its red 263
        // keeps 7, and green stays 20, so red first it reads back as (7, 20, 44).
        colours[3 * 5 + 0] = 300; // low byte 44
        colours[3 * 5 + 2] = 256 + 7;
        c.build(data, colours);
        vtkPolyData* cloud = c.target(data);
        if (c.perPoint)
            expectPerPoint(cloud, n);
        else
            expectSingleCell(cloud, n);
        vtkDataArray* stored = c.perPoint ? cloud->GetCellData()->GetScalars() : cloud->GetPointData()->GetScalars();
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(colourOf(stored, 0), (std::array<int, 3>{30, 20, 10}));
        EXPECT_EQ(colourOf(stored, 5), (std::array<int, 3>{7, 20, 44}));
    }
}

TEST(ProjectData, DenseBuildersShareOneCloudBetweenTheirViews)
{
    hv::ProjectData data;
    Spies spies(&data);

    std::vector<cv::Point3d> points = {{1, 2, 3}, {4, 5, 6}, {-1, 0.5, 2.25}};
    std::vector<int> colours = colourList(3, 0, 128, 255);
    std::vector<cv::Point3d> normals(3, cv::Point3d(1, 0, 0));
    data.setDensePoints(points, colours, normals);
    EXPECT_EQ(spies.counts(), (std::vector<int>{0, 1, 0, 0, 0, 0, 0}));
    expectSingleCell(data.densePointsView, 3);
    expectSingleCell(data.densePointsView2, 3);
    // Comparing pointers, not contents: the views must refer to the same points, cells and colours
    // rather than hold equal copies.
    EXPECT_EQ(data.densePointsView->GetPoints(), data.densePointsView2->GetPoints());
    EXPECT_EQ(data.densePointsView->GetVerts(), data.densePointsView2->GetVerts());
    EXPECT_EQ(data.densePointsView->GetPointData()->GetScalars(), data.densePointsView2->GetPointData()->GetScalars());
    EXPECT_TRUE(data.densePointsFloatValid);
    // The same points flattened to x, y, z as floats. The values are exact in binary, so plain
    // equality works.
    EXPECT_EQ(data.densePointsFloat, (std::vector<float>{1, 2, 3, 4, 5, 6, -1, 0.5f, 2.25f}));
    EXPECT_TRUE(data.denseNormals.empty()); // normals are not kept by this operation

    // The carved points replace the second view only; the first keeps its cloud.
    std::vector<cv::Point3f> carved = somePoints(7);
    std::vector<int> carvedColours = colourList(7, 1, 1, 1);
    data.setCarvedDensePoints(carved, carvedColours);
    // The carved points are announced through the dense signal too; they have none of their own.
    EXPECT_EQ(spies.dense.count(), 2);
    expectSingleCell(data.carvedPointsView, 7);
    expectSingleCell(data.densePointsView2, 7);
    expectSingleCell(data.densePointsView, 3);
    EXPECT_EQ(data.carvedPointsView->GetPoints(), data.densePointsView2->GetPoints());
    // Point 2 of the carved set has z = 4. Finding 2.25 shows that the new points were not written
    // into the array the two views had shared.
    double p[3];
    data.densePointsView->GetPoint(2, p);
    EXPECT_DOUBLE_EQ(p[2], 2.25);
}

TEST(ProjectData, VisualHullPointsAreWhiteAndAnnouncedEvenWhenEmpty)
{
    hv::ProjectData data;
    Spies spies(&data);
    // The caller passes no colours for these points; the builder supplies white.
    std::vector<cv::Point3f> points = somePoints(4);
    data.setVisualHullPoints(points);
    expectSingleCell(data.visualHullPoints, 4);
    EXPECT_EQ(colourOf(data.visualHullPoints->GetPointData()->GetScalars(), 3), (std::array<int, 3>{255, 255, 255}));
    EXPECT_TRUE(data.visualHullPointsValid);
    EXPECT_TRUE(data.visualHullPointsNew);

    // An empty list is a valid result here: it empties the cloud, leaves no vertex cell behind and
    // still sends a second signal.
    std::vector<cv::Point3f> none;
    data.setVisualHullPoints(none);
    EXPECT_EQ(spies.counts(), (std::vector<int>{0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(data.visualHullPoints->GetNumberOfPoints(), 0);
    EXPECT_EQ(data.visualHullPoints->GetNumberOfCells(), 0);
}

TEST(ProjectData, MeshSettersCopyTheMeshAndSetTheirFlags)
{
    hv::ProjectData data;
    Spies spies(&data);

    auto mesh = tetrahedron();
    // Both are set by hand so that the setter has something to reset: visibility and texture
    // worked out for the old surface do not fit a new one.
    data.visualHullVisibilityDone = true;
    data.visualHullTextureValid = true;
    data.setVisualHullSurface(mesh);
    mesh->GetPoints()->SetPoint(0, 9, 9, 9); // the caller keeps its own copy
    double p[3];
    data.visualHullSurface->GetPoint(0, p);
    EXPECT_DOUBLE_EQ(p[0], 0.0);
    EXPECT_EQ(data.visualHullSurface->GetNumberOfPolys(), 4);
    EXPECT_TRUE(data.visualHullSurfaceValid);
    EXPECT_TRUE(data.visualHullSurfaceNew);
    EXPECT_FALSE(data.visualHullTextureValid);
    EXPECT_FALSE(data.visualHullVisibilityDone);

    // Neither the parameterized mesh nor the texture update sends a signal for the hull; the
    // counts below still show just the one from the surface.
    data.setVisualHullParameterizedMesh(tetrahedron());
    EXPECT_TRUE(data.visualHullParameterizedValid);
    EXPECT_EQ(data.visualHullParameterized->GetNumberOfPolys(), 4);
    data.updateVisualHullTexture();
    EXPECT_TRUE(data.visualHullTextureValid);
    // The texture must read from the model's own image data object.
    EXPECT_EQ(data.visualHullTexture->GetInput(), data.visualHullTextureData.Get());
    EXPECT_EQ(spies.counts(), (std::vector<int>{0, 0, 0, 1, 0, 0, 0}));

    data.updateOptimizedTexture();
    EXPECT_TRUE(data.optimizedTextureValid);
    // A new refined surface makes the texture of the previous one stale.
    data.optimizedVisibilityDone = true;
    data.setOptimizedMesh(tetrahedron());
    EXPECT_TRUE(data.optimizedMeshValid);
    EXPECT_FALSE(data.optimizedTextureValid);
    EXPECT_FALSE(data.optimizedVisibilityDone);
    // Cleared by hand to show that optimizedMeshModified() sets the flag again without being given
    // a new mesh.
    data.optimizedMeshValid = false;
    data.optimizedMeshModified();
    EXPECT_TRUE(data.optimizedMeshValid);
    data.setOptimizedParameterizedMesh(tetrahedron());
    EXPECT_EQ(data.optimizedParameterized->GetNumberOfPolys(), 4);
    // The hull counts stand still, while the calls for the refined mesh add two surface signals
    // and one texture signal.
    EXPECT_EQ(spies.counts(), (std::vector<int>{0, 0, 0, 1, 0, 2, 1}));
}

// A worker hands a mesh over while the 3D view draws the previous one: the
// view's object is replaced, never written, so a snapshot taken before stays
// as it was.
TEST(ProjectData, MeshHandOverNeverWritesTheObjectAReaderHolds)
{
    hv::ProjectData data;
    data.setOptimizedMesh(tetrahedron());
    data.setVisualHullSurface(tetrahedron());
    // The smart pointers hold a reference, so the old objects stay alive after the model has moved
    // on to new ones.
    const vtkSmartPointer<vtkPolyData> optimized = data.optimizedMeshSnapshot();
    const vtkSmartPointer<vtkPolyData> hull = data.visualHullSurfaceSnapshot();
    ASSERT_EQ(optimized->GetNumberOfPolys(), 4);

    // The replacements have no polygons and other point counts, so writing into the old objects
    // would show up in the snapshots.
    data.setOptimizedMesh(pointsOnly(3));
    data.setVisualHullSurface(pointsOnly(5));
    EXPECT_EQ(optimized->GetNumberOfPolys(), 4);
    EXPECT_EQ(optimized->GetNumberOfPoints(), 4);
    EXPECT_EQ(hull->GetNumberOfPolys(), 4);
    EXPECT_NE(data.optimizedMeshSnapshot().Get(), optimized.Get());
    EXPECT_EQ(data.optimizedMeshSnapshot().Get(), data.optimizedMesh.Get());
    EXPECT_EQ(data.optimizedMeshSnapshot()->GetNumberOfPoints(), 3);
    EXPECT_EQ(data.visualHullSurfaceSnapshot()->GetNumberOfPoints(), 5);

    // A worker's copy is its own object.
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    // Here the caller provides the target object and the model copies into it, whereas a snapshot
    // hands out the model's current object.
    data.copyVisualHullSurface(copy);
    EXPECT_EQ(copy->GetNumberOfPoints(), 5);
    EXPECT_NE(copy.Get(), data.visualHullSurface.Get());
    // The same target is used again, and its old content is replaced: 3 points, not 5 or 8.
    data.copyOptimizedMesh(copy);
    EXPECT_EQ(copy->GetNumberOfPoints(), 3);
}

TEST(ProjectData, OptimizedMeshPointLimitIs75000)
{
    hv::ProjectData data;
    // The limit is inclusive in spite of the name: exactly 75000 points still pass, one more does
    // not.
    data.setOptimizedMesh(pointsOnly(75000));
    EXPECT_TRUE(data.isOptimizedMeshBelowPointLimit());
    data.setOptimizedMesh(pointsOnly(75001));
    EXPECT_FALSE(data.isOptimizedMeshBelowPointLimit());
}

TEST(ProjectData, VisibilityMeshSharesPointsAndPolygons)
{
    hv::ProjectData data;
    auto mesh = tetrahedron();
    data.setVisibilityMesh(mesh);
    // Equal addresses: unlike the setters for the hull and the refined surface, this one does not
    // copy, so a later change to the caller's points shows in the visibility mesh as well.
    EXPECT_EQ(data.visibilityMesh->GetPoints(), mesh->GetPoints());
    EXPECT_EQ(data.visibilityMesh->GetPolys(), mesh->GetPolys());

    std::vector<std::vector<int>> lists = {{0, 1}, {2}};
    // The returned reference is the member itself, so writing through it changes the model. The
    // caller's lists keep their content, as the comparison below shows.
    std::vector<std::vector<int>>& stored = data.setVisibleCameraLists(lists);
    EXPECT_EQ(&stored, &data.visiblePointCameras);
    EXPECT_EQ(stored, lists);
    EXPECT_EQ(&data.visualHullVertexCameras(), &data.visualHullVertexCameraLists);
    EXPECT_EQ(&data.optimizedMeshVertexCameras(), &data.optimizedVertexCameraLists);
}

TEST(ProjectData, ResetUndoStacksReplacesTheStacksOfTheSharedData)
{
    hv::ProjectData data;
    data.resetUndoStacks(3); // without shared 2D data: nothing to do
    hv::SharedData2D shared;
    data.setSharedData2D(&shared);
    EXPECT_EQ(data.sharedData2D, &shared);
    data.resetUndoStacks(2);
    ASSERT_EQ(shared.undoStacks.size(), 2u);
    // A QPointer becomes null when its object is destroyed, so it tells a deleted stack from one
    // that was merely dropped from the vector.
    QPointer<QUndoStack> old = shared.undoStacks[0];
    data.resetUndoStacks(4);
    EXPECT_TRUE(old.isNull());
    ASSERT_EQ(shared.undoStacks.size(), 4u);
    for (QUndoStack* s : shared.undoStacks) {
        ASSERT_NE(s, nullptr);
        // Without a QObject parent, no parent will delete the stacks; they have to be deleted
        // explicitly, as the replacement above does.
        EXPECT_EQ(s->parent(), nullptr);
    }
    // A count of zero removes the stacks and creates no new ones.
    data.resetUndoStacks(0);
    EXPECT_TRUE(shared.undoStacks.empty());
}

TEST(ProjectData, SynchronizeTransformationMovesMeshesWithCellsAndValidDensePoints)
{
    hv::ProjectData data;
    data.setVisualHullSurface(tetrahedron());
    data.setOptimizedMesh(pointsOnly(3)); // no cells: left alone
    data.densePoints = {{1, 0, 0}, {0, 2, 0}};
    data.denseNormals = {{1, 0, 0}, {0, 0, 1}};

    // Rotation by 90 degrees about z, then translation (10, 20, 30).
    auto m = vtkSmartPointer<vtkMatrix4x4>::New();
    // Stored row by row, so the matrix maps (x, y, z) to (10 - y, 20 + x, 30 + z).
    const double e[16] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    m->DeepCopy(e);

    // The flag decides whether the dense points take part: although the vectors are filled, this
    // first call must leave them alone.
    data.densePointsValid = false;
    data.synchronizeTransformation(m);
    double p[3];
    data.visualHullSurface->GetPoint(1, p); // (1, 0, 0) -> (10, 21, 30)
    EXPECT_NEAR(p[0], 10.0, 1e-6);
    EXPECT_NEAR(p[1], 21.0, 1e-6);
    EXPECT_NEAR(p[2], 30.0, 1e-6);
    EXPECT_EQ(data.visualHullSurface->GetNumberOfPolys(), 4);
    // Still at (2, 0, 0); had the mesh been transformed, this point would be at (10, 22, 30).
    data.optimizedMesh->GetPoint(2, p);
    EXPECT_DOUBLE_EQ(p[0], 2.0);
    EXPECT_DOUBLE_EQ(p[1], 0.0);
    EXPECT_EQ(data.densePoints[0], cv::Point3d(1, 0, 0));

    // From here the dense points follow, so they are transformed once while the surface is
    // transformed twice.
    data.densePointsValid = true;
    data.synchronizeTransformation(m);
    // The surface moved a second time.
    data.visualHullSurface->GetPoint(1, p); // (10, 21, 30) -> (-11, 30, 60)
    EXPECT_NEAR(p[0], -11.0, 1e-6);
    EXPECT_NEAR(p[1], 30.0, 1e-6);
    EXPECT_NEAR(p[2], 60.0, 1e-6);
    ASSERT_EQ(data.densePoints.size(), 2u);
    // The dense points are kept as doubles, hence a tighter tolerance than for the mesh, whose
    // vtkPoints store floats by default.
    EXPECT_NEAR(data.densePoints[0].x, 10.0, 1e-9);
    EXPECT_NEAR(data.densePoints[0].y, 21.0, 1e-9);
    EXPECT_NEAR(data.densePoints[0].z, 30.0, 1e-9);
    // (0, 2, 0) goes to (10 - 2, 20 + 0, 30), which is (8, 20, 30).
    EXPECT_NEAR(data.densePoints[1].x, 8.0, 1e-9);
    EXPECT_NEAR(data.densePoints[1].y, 20.0, 1e-9);
    // Normals turn with the rotation and ignore the translation.
    EXPECT_NEAR(data.denseNormals[0].x, 0.0, 1e-9);
    // The normal (1, 0, 0) turns to (0, 1, 0). Had the translation been applied too, y would be
    // 21.
    EXPECT_NEAR(data.denseNormals[0].y, 1.0, 1e-9);
    EXPECT_NEAR(data.denseNormals[0].z, 0.0, 1e-9);
    // A normal along the axis of rotation keeps its direction.
    EXPECT_NEAR(data.denseNormals[1].z, 1.0, 1e-9);
}

TEST(ProjectData, SparsePointsFromTheCameraLayer)
{
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    const std::vector<cv::Point3d> points = {{0, 0, 0}, {0.5, 0.2, 0.1}, {-0.3, 0.4, -0.2}, {0.1, -0.5, 0.3}};
    const std::vector<cv::Vec3b> bgr = {{10, 20, 30}, {0, 0, 255}, {255, 0, 0}, {1, 2, 3}};
    ASSERT_TRUE(morvex::test::loadSmallCalibration(calibration, 2, points, bgr));
    ASSERT_EQ(calibration.get_point_count(), 4);

    hv::ProjectData data;
    Spies spies(&data);
    data.updateSparsePoints(); // no calibration yet: an empty cloud
    EXPECT_EQ(data.sparsePoints->GetNumberOfPoints(), 0);

    data.setCalibrationInfo(&calibration);
    data.updateSparsePoints();
    // Four points are enough here: the minimum of five that setSparsePoints demands does not apply
    // to points taken from the calibration.
    expectPerPoint(data.sparsePoints, 4);
    vtkDataArray* colours = data.sparsePoints->GetCellData()->GetScalars();
    for (vtkIdType i = 0; i < 4; ++i) {
        double p[3];
        data.sparsePoints->GetPoint(i, p);
        EXPECT_NEAR(p[0], points[size_t(i)].x, 1e-6);
        EXPECT_NEAR(p[1], points[size_t(i)].y, 1e-6);
        EXPECT_NEAR(p[2], points[size_t(i)].z, 1e-6);
        const cv::Vec3b& c = bgr[size_t(i)];
        // The calibration was given blue, green, red, so the order is reversed for the comparison.
        EXPECT_EQ(colourOf(colours, i), (std::array<int, 3>{c[2], c[1], c[0]}));
    }
    // Neither update sent a signal, unlike setSparsePoints, which announces the points it accepts.
    EXPECT_EQ(spies.counts(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST(ProjectData, ClearLeavesNothingOfThePreviousProject)
{
    hv::ProjectData data;
    // Built on the model's own vectors, which clear() must empty as well.
    Calibration_Info calibration(data.silhouettes, data.imageSilhouetteFlags);
    data.silhouettes.resize(2);
    data.imageSilhouetteFlags = {1, 1};
    ASSERT_TRUE(morvex::test::loadSmallCalibration(calibration, 2, {{0, 0, 0}, {1, 0, 0}}, {{1, 2, 3}, {4, 5, 6}}));
    data.setCalibrationInfo(&calibration);
    hv::SharedData2D shared;
    hv::ProjectInfo info;
    data.setSharedData2D(&shared);
    data.projectInfo = &info;

    // The state is moved away from its defaults before clear(). A field that still had its default
    // would pass the checks below even if clear() left it out.
    data.updateSparsePoints();
    std::vector<cv::Point3f> hull = somePoints(10);
    data.setVisualHullPoints(hull);
    data.setVisualHullSurface(tetrahedron());
    data.setOptimizedMesh(tetrahedron());
    data.updateOptimizedTexture();
    std::vector<cv::Point3d> dense = {{1, 2, 3}};
    std::vector<int> denseColours = {1, 2, 3};
    std::vector<cv::Point3d> normals = {{0, 0, 1}};
    data.setDensePoints(dense, denseColours, normals);
    data.densePoints = dense;
    data.densePointsValid = true;
    data.visualHullTextureImage = QImage(4, 4, QImage::Format_RGB32);
    // Row 0, column 3 is the translation along x, enough to make the matrix differ from the
    // identity.
    data.visualHullTransform->SetElement(0, 3, 5.0);
    data.workflowStage = 3;
    data.activeMesh = 1;
    data.useForSilhouette = {1, 0};
    data.useForReconstruction = {1, 1};
    data.silhouetteFixed = {1, 0};
    data.hullOccupancy = {1, 1, 1};
    data.segmentationInitialized = true;
    data.propagationPending.store(1);
    data.setVoxelGridDimensions(50, 60, 70);
    data.setVoxelSideLengths(0.1f, 0.2f, 0.3f);

    data.clear();

    // clear() reaches into the attached calibration and empties it, although the pointer itself
    // stays set, as checked further down.
    EXPECT_EQ(calibration.get_cam_count(), 0);
    EXPECT_EQ(calibration.get_point_count(), 0);
    for (vtkPolyData* pd :
         {data.sparsePoints.Get(), data.visualHullPoints.Get(), data.visualHullSurface.Get(), data.optimizedMesh.Get(),
          data.visualHullParameterized.Get(), data.optimizedParameterized.Get(), data.densePointCloud.Get(),
          data.densePointsView.Get(), data.densePointsView2.Get(), data.carvedPointsView.Get()}) {
        // Points and cells are checked separately, since cells left behind would refer to points
        // that are gone.
        EXPECT_EQ(pd->GetNumberOfPoints(), 0);
        EXPECT_EQ(pd->GetNumberOfCells(), 0);
    }
    // The pending marker is not a bool, so it is compared with 0 to fit into the list.
    for (bool flag : {data.visualHullPointsValid, data.visualHullPointsNew, data.visualHullSurfaceValid.load(),
                      data.visualHullSurfaceNew, data.optimizedMeshValid.load(), data.optimizedTextureValid.load(),
                      data.densePointsValid.load(), data.densePointsFloatValid, data.segmentationInitialized,
                      data.propagationPending.load() != 0})
        EXPECT_FALSE(flag);
    EXPECT_TRUE(data.silhouettes.empty());
    EXPECT_TRUE(data.imageSilhouetteFlags.empty());
    EXPECT_TRUE(data.densePoints.empty());
    EXPECT_TRUE(data.useForSilhouette.empty());
    EXPECT_TRUE(data.useForReconstruction.empty());
    EXPECT_TRUE(data.silhouetteFixed.empty());
    EXPECT_TRUE(data.hullOccupancy.empty());
    EXPECT_TRUE(data.visualHullTextureImage.isNull());
    EXPECT_TRUE(data.visualHullTransform->IsIdentity());
    EXPECT_EQ(data.workflowStage, 0);
    EXPECT_EQ(data.activeMesh, 0);
    // The grid goes back to the default of 100, not to zero, while the side lengths do return to
    // zero.
    EXPECT_EQ(data.voxelGridSize[0], 100);
    EXPECT_FLOAT_EQ(data.voxelSideLength[2], 0.0f);

    // What belongs to the program rather than the project stays.
    EXPECT_TRUE(data.rendererReady);
    EXPECT_EQ(data.calibration, &calibration);
    EXPECT_EQ(data.sharedData2D, &shared);
    EXPECT_EQ(data.projectInfo, &info);
    EXPECT_NE(data.polyhedralHull, nullptr);

    // The next project fills the model afresh.
    std::vector<cv::Point3f> next = somePoints(3);
    // clear() must leave objects that can be filled again: the cloud shows the 3 new points and
    // nothing of the earlier 10.
    data.setVisualHullPoints(next);
    expectSingleCell(data.visualHullPoints, 3);
}

TEST(ProjectData, RendererReadySlot)
{
    hv::ProjectData data;
    // The flag is true by default, so it has to be lowered first for the slot to have a visible
    // effect.
    data.rendererReady = false;
    // The slot is found by its name at run time, so renaming it breaks this call without a compile
    // error. A direct connection runs it before invokeMethod returns, which is why the flag can be
    // checked at once.
    QMetaObject::invokeMethod(&data, "set_renderer_ready", Qt::DirectConnection);
    EXPECT_TRUE(data.rendererReady);
}

} // namespace
