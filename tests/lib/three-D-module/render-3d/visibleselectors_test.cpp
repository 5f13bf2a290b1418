// The visible point and cell selectors against VTK's own visible-point
// selection, on a scene with hidden parts, in a widget on the test display.
#include "selectionscene.h"

#include "three-D-module/render-3d/visiblepointselector.h"
#include "three-D-module/render-3d/vtkvisiblecellselector.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vtkCellArray.h>
#include <vtkCell.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSelectVisiblePoints.h>

#include <set>
#include <vector>

namespace
{

using morvex::tests::SceneWidget;

// Ids (array "ids") of the points VTK's selection keeps.
std::set<int> vtkVisibleIds(vtkPolyData* mesh, vtkRenderer* renderer, const int* rectangle, bool invisible)
{
    // The filter renumbers the points it keeps, so the ids array is what leads back to the input.
    // rectangle is xmin, xmax, ymin, ymax in display pixels; null leaves the selection window off.
    auto reference = vtkSmartPointer<vtkSelectVisiblePoints>::New();
    reference->SetInputData(mesh);
    reference->SetRenderer(renderer);
    if (rectangle) {
        reference->SetSelection(rectangle[0], rectangle[1], rectangle[2], rectangle[3]);
        reference->SelectionWindowOn();
    }
    reference->SetSelectInvisible(invisible);
    reference->Update();
    std::set<int> ids;
    vtkDataArray* a = reference->GetOutput()->GetPointData()->GetArray("ids");
    // If the output has no ids array, the loop is skipped and the set stays empty.
    for (vtkIdType i = 0; a && i < a->GetNumberOfTuples(); ++i)
        ids.insert(static_cast<int>(a->GetTuple1(i)));
    return ids;
}

// Turns per-point flags into a set of ids, the form in which VTK's selection is collected above.
std::set<int> flagged(const std::vector<bool>& flags)
{
    std::set<int> ids;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            ids.insert(static_cast<int>(i));
    return ids;
}

struct SelectorFixture : ::testing::Test {
    SelectorFixture() : scene(morvex::tests::sphereAndWall()) {}

    // Uses a new selector each time, so no setting or result passes from one call to the next. The
    // depth comes from the last rendering, so the scene must have been rendered. The returned
    // vector has one flag per input point; output and readOnce are filled only if given.
    std::vector<bool> run(vtkPolyData* input, const int* rectangle = nullptr, bool invisible = false,
                          vtkPolyData* output = nullptr, bool* readOnce = nullptr)
    {
        auto selector = vtkSmartPointer<VisiblePointsSelector>::New();
        selector->SetInputData(input);
        selector->SetRenderer(scene.renderer);
        if (rectangle) {
            selector->SetSelection(rectangle[0], rectangle[1], rectangle[2], rectangle[3]);
            selector->SelectionWindowOn();
        }
        selector->SetSelectInvisible(invisible);
        selector->Update();
        if (output)
            output->DeepCopy(selector->GetOutput());
        if (readOnce)
            *readOnce = selector->lastRunReadDepthOnce();
        std::vector<bool> flags;
        selector->getVisibility(flags);
        return flags;
    }

    // The whole comparison with VTK's selection for the current view.
    void expectSameAsVtk()
    {
        // Both selectors judge points by the depth buffer, which has to hold the current view and
        // size before either runs.
        scene.render();
        const std::vector<bool> flags = run(scene.mesh);
        ASSERT_EQ(flags.size(), static_cast<std::size_t>(scene.mesh->GetNumberOfPoints()));
        const std::set<int> ours = flagged(flags);
        EXPECT_EQ(ours, vtkVisibleIds(scene.mesh, scene.renderer, nullptr, false));
        // Hidden parts exist and so do visible ones: the scene tests something.
        EXPECT_GT(ours.size(), 100u);
        EXPECT_LT(ours.size(), flags.size() - 100);
    }

    SceneWidget scene;
};

TEST_F(SelectorFixture, VisiblePointsMatchVtkPointByPointAlsoAfterAResize)
{
    ASSERT_TRUE(scene.exposed);
    expectSameAsVtk();
    // The sphere's far side and the wall behind it are hidden, its front is seen.
    const std::vector<bool> flags = run(scene.mesh);
    // The poles of the sphere. The front one lies on the camera's axis, x = 0, and the occluder
    // begins at x = 0.6 - 0.4 = 0.2, so it does not cover that pole.
    double front[3] = {0, 0, 1};
    double back[3] = {0, 0, -1};
    vtkIdType frontId = scene.mesh->FindPoint(front);
    vtkIdType backId = scene.mesh->FindPoint(back);
    EXPECT_TRUE(flags[frontId]);
    EXPECT_FALSE(flags[backId]);

    scene.widget.resize(520, 260);
    // Lets the resize reach the widget before the next rendering, so that the comparison runs at
    // the new size and shape.
    QCoreApplication::processEvents();
    expectSameAsVtk();
}

TEST_F(SelectorFixture, PerPointAndOneReadPathsAgreeAndTheOutputCarriesThePointData)
{
    ASSERT_TRUE(scene.exposed);
    const std::vector<bool> all = run(scene.mesh);
    // Subsets spread over the sphere and the wall, mixed visibility.
    for (int size : {25, 26}) {
        auto subset = vtkSmartPointer<vtkPolyData>::New();
        auto points = vtkSmartPointer<vtkPoints>::New();
        std::vector<vtkIdType> picked;
        const vtkIdType n = scene.mesh->GetNumberOfPoints();
        for (int k = 0; k < size; ++k) {
            // Ids 0, 97, 194 up to 2425, all different. The sphere comes first in the mesh with 24
            // * 22 + 2 = 530 points, so k from 0 to 5 falls on it and the rest on the wall.
            const vtkIdType id = (k * 97) % n;
            picked.push_back(id);
            points->InsertNextPoint(scene.mesh->GetPoint(id));
        }
        subset->SetPoints(points);
        bool readOnce = true;
        auto output = vtkSmartPointer<vtkPolyData>::New();
        const std::vector<bool> flags = run(subset, nullptr, false, output, &readOnce);
        // With 25 points the depth is still read point by point; the 26th makes the selector read
        // it in one go. The flags must equal those of the full mesh on either path.
        EXPECT_EQ(readOnce, size > 25) << size;
        int shown = 0;
        for (int k = 0; k < size; ++k) {
            EXPECT_EQ(flags[k], all[picked[k]]) << size << " " << k;
            shown += flags[k];
        }
        EXPECT_GT(shown, 0);
        EXPECT_LT(shown, size);
        EXPECT_EQ(output->GetNumberOfPoints(), shown);
        EXPECT_EQ(output->GetNumberOfVerts(), shown);
    }
    auto output = vtkSmartPointer<vtkPolyData>::New();
    run(scene.mesh, nullptr, false, output);
    vtkDataArray* ids = output->GetPointData()->GetArray("ids");
    ASSERT_NE(ids, nullptr);
    // ids still holds the input numbers although the output points are renumbered, so it tells
    // which input points were kept.
    for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
        EXPECT_TRUE(all[static_cast<vtkIdType>(ids->GetTuple1(i))]);
}

TEST_F(SelectorFixture, TheSelectionWindowAndSelectInvisibleSplitThePointsAsVtkDoes)
{
    ASSERT_TRUE(scene.exposed);
    const int rectangle[4] = {10, 20, 30, 40};
    const std::vector<bool> all = run(scene.mesh);
    const std::vector<bool> inside = run(scene.mesh, rectangle);
    EXPECT_EQ(flagged(inside), vtkVisibleIds(scene.mesh, scene.renderer, rectangle, false));
    int count = 0;
    for (vtkIdType i = 0; i < scene.mesh->GetNumberOfPoints(); ++i) {
        const auto d = scene.display(scene.mesh->GetPoint(i));
        // Inclusive on all four sides; rectangle holds both x limits first, then both y limits, in
        // pixels from the lower left.
        const bool within = d[0] >= 10 && d[0] <= 20 && d[1] >= 30 && d[1] <= 40;
        EXPECT_EQ(inside[i], all[i] && within) << i;
        count += inside[i];
    }
    // Wall points are 0.1 apart. In a view 300 pixels high, with VTK's default view angle of 30
    // degrees and the wall 10 away from the camera, that is about 5.6 pixels, so a rectangle 10
    // pixels wide and high holds a few.
    EXPECT_GT(count, 0) << "the wall reaches into the rectangle";

    const std::vector<bool> invisible = run(scene.mesh, nullptr, true);
    EXPECT_EQ(flagged(invisible), vtkVisibleIds(scene.mesh, scene.renderer, nullptr, true));
    // Each point belongs to exactly one of the two results, including the wall points that lie
    // outside the view.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_NE(invisible[i], all[i]) << i;
}

TEST_F(SelectorFixture, PointsBehindTheCameraAreNeverVisible)
{
    ASSERT_TRUE(scene.exposed);
    for (int size : {1, 30}) {
        // With the extra point added below these are 2 and 31 points, one on either side of the 25
        // at which the way of reading the depth changes.
        auto behind = vtkSmartPointer<vtkPolyData>::New();
        auto points = vtkSmartPointer<vtkPoints>::New();
        for (int k = 0; k < size; ++k)
            points->InsertNextPoint(0.01 * k, 0.0, 9.0 + 0.1 * k); // camera at z = 8 looking down -z
        // Here the perspective division would be by zero. The points behind divide by a negative
        // number and can land inside the window, so the screen position alone does not rule them
        // out.
        points->InsertNextPoint(0.0, 0.0, 8.0);                    // in the camera's plane
        behind->SetPoints(points);
        EXPECT_EQ(flagged(run(behind)).size(), 0u) << size;
    }
}

TEST_F(SelectorFixture, CellsAreSelectedOnlyWithAllTheirPointsAndWrittenWithTheirOwnSize)
{
    ASSERT_TRUE(scene.exposed);
    const std::vector<bool> visible = run(scene.mesh);
    auto cells = vtkSmartPointer<vtkVisibleCellSelector>::New();
    cells->SetInputData(scene.mesh);
    cells->SetRenderer(scene.renderer);
    cells->Update();
    std::vector<int> ids;
    cells->getSelectedCells(ids);

    std::vector<int> expected;
    // Counts triangles on the border between seen and hidden. Without them, selecting by one
    // visible corner and selecting by all corners would give the same ids, and the test could not
    // tell the two apart.
    int mixed = 0;
    auto points = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType c = 0; c < scene.mesh->GetNumberOfCells(); ++c) {
        scene.mesh->GetCellPoints(c, points);
        int seen = 0;
        for (vtkIdType k = 0; k < points->GetNumberOfIds(); ++k)
            seen += visible[points->GetId(k)];
        if (seen == points->GetNumberOfIds())
            expected.push_back(static_cast<int>(c));
        else if (seen > 0)
            ++mixed;
    }
    EXPECT_EQ(ids, expected);
    EXPECT_GT(mixed, 0) << "some triangles have hidden and visible corners";
    EXPECT_EQ(cells->GetOutput()->GetNumberOfPolys(), static_cast<vtkIdType>(expected.size()));

    // A quad and a vertex keep their sizes; a quad with a hidden corner goes.
    auto mixedMesh = vtkSmartPointer<vtkPolyData>::New();
    auto p = vtkSmartPointer<vtkPoints>::New();
    p->InsertNextPoint(-0.2, -0.2, 1.5); // in front of the sphere, left of the occluder
    p->InsertNextPoint(-0.1, -0.2, 1.5);
    p->InsertNextPoint(-0.1, -0.1, 1.5);
    p->InsertNextPoint(-0.2, -0.1, 1.5);
    // Seen from z = 8, the line to this point crosses z = 2 at x = 0.6 * 6 / 7, about 0.51, well
    // inside the occluder's 0.2 to 1.0.
    p->InsertNextPoint(0.6, 0.0, 1.0); // behind the occluder
    mixedMesh->SetPoints(p);
    auto verts = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType vertex = 0;
    verts->InsertNextCell(1, &vertex);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType quad[4] = {0, 1, 2, 3};
    const vtkIdType hidden[4] = {0, 1, 4, 3};
    polys->InsertNextCell(4, quad);
    polys->InsertNextCell(4, hidden);
    mixedMesh->SetVerts(verts);
    mixedMesh->SetPolys(polys);
    // This mesh is not drawn; its points are judged against the depth of the scene. The selector
    // is used a second time, and ids must hold the new result alone.
    cells->SetInputData(mixedMesh);
    cells->Update();
    cells->getSelectedCells(ids);
    // Cell 0 is the vertex and cell 1 the visible quad; cell 2 is dropped because of point 4.
    EXPECT_EQ(ids, (std::vector<int>{0, 1}));
    vtkPolyData* out = cells->GetOutput();
    EXPECT_EQ(out->GetNumberOfVerts(), 1);
    ASSERT_EQ(out->GetNumberOfPolys(), 1);
    // Output cell 1 is the quad, numbered after the vertex; its four points show that it was not
    // split into triangles.
    EXPECT_EQ(out->GetCell(1)->GetNumberOfPoints(), 4);
}

TEST(SelectorSettings, ToleranceIsClampedAndTheRectangleKeptAsGiven)
{
    auto selector = vtkSmartPointer<VisiblePointsSelector>::New();
    EXPECT_DOUBLE_EQ(selector->GetTolerance(), 0.01);
    selector->SetTolerance(-1);
    EXPECT_EQ(selector->GetTolerance(), 0.0);
    int r[4];
    selector->GetSelection(r);
    EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{0, 1600, 0, 1600}));
    const vtkMTimeType before = selector->GetMTime();
    selector->SetSelection(0, 1600, 0, 1600);
    // Setting equal values must not raise the modification time, since a newer one makes the
    // pipeline run the filter again.
    EXPECT_EQ(selector->GetMTime(), before);
    selector->SetSelection(1, 2, 3, 4);
    EXPECT_GT(selector->GetMTime(), before);
    EXPECT_STREQ(selector->GetClassName(), "VisiblePointsSelector");
    auto cells = vtkSmartPointer<vtkVisibleCellSelector>::New();
    EXPECT_STREQ(cells->GetClassName(), "vtkVisibleCellSelector");
    // Without a renderer a non-empty input fails through VTK's error mechanism.
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->InsertNextPoint(0, 0, 0);
    auto input = vtkSmartPointer<vtkPolyData>::New();
    input->SetPoints(points);
    cells->SetInputData(input);
    // Silences the expected error message. The switch is global to VTK, so it has to be turned on
    // again for whatever runs next.
    vtkObject::GlobalWarningDisplayOff();
    // The executive is asked directly because its Update returns a status, while the algorithm's
    // own returns nothing.
    EXPECT_EQ(cells->GetExecutive()->Update(), 0);
    vtkObject::GlobalWarningDisplayOn();
}

} // namespace
