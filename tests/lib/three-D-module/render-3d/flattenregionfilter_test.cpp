// The flatten-region filter with the real mesh repair: a hole cut into a
// sphere comes back closed and outward, bad ids are dropped, a failed repair
// keeps the mesh.
#include "testkit/polydatamesh.h"
#include "testkit/waitlimit.h"
#include "three-D-module/render-3d/flattenregionfilter.h"

#include <gtest/gtest.h>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkExtractEdges.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <string>
#include <vector>

namespace
{

using morvex::testkit::openEdgeCount;

vtkSmartPointer<vtkPolyData> sphere()
{
    auto source = vtkSmartPointer<vtkSphereSource>::New();
    source->SetRadius(1.0);
    source->SetThetaResolution(32);
    source->SetPhiResolution(32);
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(source->GetOutputPort());
    triangles->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // The deep copy gives the mesh its own arrays, so clearing the point data below does not touch
    // the output of the VTK filter.
    mesh->DeepCopy(triangles->GetOutput());
    // Only geometry: the normals must come from the filter.
    mesh->GetPointData()->Initialize();
    return mesh;
}

// The cells whose centres lie above height z.
std::vector<int> capAbove(vtkPolyData* mesh, double z)
{
    // The centre is the mean height of the corners, so a triangle with heights 0.7, 0.8 and 0.96
    // has its centre at 0.82 and is taken for z = 0.8 although one corner lies below.
    std::vector<int> ids;
    auto points = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
        mesh->GetCellPoints(c, points);
        double centre = 0;
        for (vtkIdType k = 0; k < points->GetNumberOfIds(); ++k)
            centre += mesh->GetPoint(points->GetId(k))[2] / points->GetNumberOfIds();
        if (centre > z)
            ids.push_back(static_cast<int>(c));
    }
    return ids;
}

// Runs the filter once on its own thread and waits before fetching the result. The caller passes
// the filter in, so it can ask for the outcome afterwards and use the same object for further
// runs.
vtkSmartPointer<vtkPolyData> flatten(vtkPolyData* input, const std::vector<int>& ids, FlattenRegionFilter& filter)
{
    filter.setInputMesh(input);
    filter.setCellsToDelete(ids);
    filter.start();
    EXPECT_TRUE(filter.wait(morvex::testkit::waitLimit(60000)));
    auto out = vtkSmartPointer<vtkPolyData>::New();
    filter.getOutputMesh(out);
    return out;
}

// Points minus edges plus faces, with each shared edge counted once. The sphere above has 962
// points, 2880 edges and 1920 triangles, which gives 2. An open cap lowers the value to 1, a
// handle on a closed surface gives 0, and a point left without a cell raises it by one.
vtkIdType eulerCharacteristic(vtkPolyData* mesh)
{
    auto edges = vtkSmartPointer<vtkExtractEdges>::New();
    edges->SetInputData(mesh);
    edges->Update();
    return mesh->GetNumberOfPoints() - edges->GetOutput()->GetNumberOfLines() + mesh->GetNumberOfPolys();
}

TEST(FlattenRegionFilter, ASphereWithoutItsCapComesBackClosedAndOutward)
{
    auto input = sphere();
    const std::vector<int> cap = capAbove(input, 0.8);
    // Makes sure the hole is a real one, spanning many triangles.
    ASSERT_GT(cap.size(), 20u);
    FlattenRegionFilter filter;
    testing::internal::CaptureStdout();
    auto out = flatten(input, cap, filter);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(" number of cells to delete : " + std::to_string(cap.size())), std::string::npos);
    ASSERT_TRUE(filter.lastRunRepaired());
    // No open edge means the hole is closed. Together with the value 2 below, this rules out an
    // added handle or a second closed piece.
    EXPECT_EQ(openEdgeCount(out), 0);
    EXPECT_EQ(eulerCharacteristic(out), 2);
    // A different triangle count shows that the result is not just the input handed back.
    EXPECT_NE(out->GetNumberOfPolys(), input->GetNumberOfPolys());

    // Normals on points and cells, pointing away from the centre.
    vtkDataArray* pointNormals = out->GetPointData()->GetNormals();
    vtkDataArray* cellNormals = out->GetCellData()->GetNormals();
    ASSERT_NE(pointNormals, nullptr);
    ASSERT_NE(cellNormals, nullptr);
    EXPECT_EQ(pointNormals->GetNumberOfTuples(), out->GetNumberOfPoints());
    // The sphere is centred on the origin, so a point's position is also its outward direction,
    // and a positive dot product means the normal points outwards.
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
        const double* p = out->GetPoint(i);
        const double* n = pointNormals->GetTuple3(i);
        EXPECT_GT(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 0.0) << i;
    }
    // The input of the caller is untouched.
    EXPECT_EQ(openEdgeCount(input), 0);
    EXPECT_EQ(capAbove(input, 0.8).size(), cap.size());

    // After a reset the filter must hand out an empty mesh instead of the last result.
    filter.resetOutput();
    auto empty = vtkSmartPointer<vtkPolyData>::New();
    filter.getOutputMesh(empty);
    EXPECT_EQ(empty->GetNumberOfPoints(), 0);
}

TEST(FlattenRegionFilter, AnEmptyListStillRepairsAndIdsOutsideTheMeshAreDropped)
{
    auto input = sphere();
    FlattenRegionFilter filter;
    testing::internal::CaptureStdout();
    auto untouched = flatten(input, {}, filter);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" number of cells to delete : 0\n"), std::string::npos);
    EXPECT_TRUE(filter.lastRunRepaired());
    EXPECT_EQ(untouched->GetNumberOfPolys(), input->GetNumberOfPolys());
    EXPECT_NE(untouched->GetPointData()->GetNormals(), nullptr);

    const std::vector<int> cap = capAbove(input, 0.8);
    // The run with valid ids alone is the reference for the run with bad ids mixed in.
    auto clean = flatten(input, cap, filter);
    std::vector<int> withBad = cap;
    const int cells = static_cast<int>(input->GetNumberOfCells());
    // Valid ids run from 0 to cells - 1, here 0 to 1919. The three added ones are -1, 1920 and
    // 1927, so they cover both sides of the range and the first id past the end. The message must
    // count exactly these three.
    withBad.insert(withBad.begin(), -1);
    withBad.push_back(cells);
    withBad.push_back(cells + 7);
    testing::internal::CaptureStderr();
    auto guarded = flatten(input, withBad, filter);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("3 cell ids outside the mesh"), std::string::npos);
    ASSERT_TRUE(filter.lastRunRepaired());
    EXPECT_EQ(guarded->GetNumberOfPoints(), clean->GetNumberOfPoints());
    EXPECT_EQ(guarded->GetNumberOfPolys(), clean->GetNumberOfPolys());
    EXPECT_EQ(openEdgeCount(guarded), 0);
}

TEST(FlattenRegionFilter, AFailedRepairKeepsTheMeshAsItCame)
{
    auto input = sphere();
    // Every cell is listed for deletion, so no surface is left for the repair to work on.
    std::vector<int> all(static_cast<std::size_t>(input->GetNumberOfCells()));
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    FlattenRegionFilter filter;
    testing::internal::CaptureStderr();
    auto out = flatten(input, all, filter);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not be repaired"), std::string::npos);
    EXPECT_FALSE(filter.lastRunRepaired());
    // The counts equal those of the full input, so the caller gets the mesh from before the
    // deletion and not an empty one.
    EXPECT_EQ(out->GetNumberOfPoints(), input->GetNumberOfPoints());
    EXPECT_EQ(out->GetNumberOfPolys(), input->GetNumberOfPolys());

    // The filter runs again after a failure.
    flatten(input, capAbove(input, 0.8), filter);
    // The outcome belongs to the latest run, so the earlier failure must not linger.
    EXPECT_TRUE(filter.lastRunRepaired());
}

} // namespace
