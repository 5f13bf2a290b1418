// The rubber-band, volumetric and mask selection styles driven as the user
// drives them: real mouse events on the widget, the box widget's interaction
// event.
#include "selectionscene.h"

#include "common_libs/SharedData/projectdata.h"
#include "three-D-module/render-3d/rubberbandselectinteractorstyle.h"
#include "three-D-module/render-3d/vtkmask3dselectioninteractorstyle.h"
#include "three-D-module/render-3d/vtkvolumetricselectioninteractorstyle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <vtkBoxRepresentation.h>
#include <vtkBoxWidget2.h>
#include <vtkWidgetRepresentation.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <vector>

namespace
{

using morvex::tests::SceneWidget;

// A flat triangulated square [-2, 2]^2 at z = 0, facing the camera.
vtkSmartPointer<vtkPolyData> grid()
{
    // Twenty by twenty quads of side 0.2, split into 800 triangles. The single flat layer hides
    // none of its own faces, so screen position alone decides which of them a rectangle should
    // select.
    auto plane = vtkSmartPointer<vtkPlaneSource>::New();
    plane->SetOrigin(-2, -2, 0);
    plane->SetPoint1(2, -2, 0);
    plane->SetPoint2(-2, 2, 0);
    plane->SetResolution(20, 20);
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(plane->GetOutputPort());
    triangles->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(triangles->GetOutput());
    return mesh;
}

// Delivers one mouse event straight to the widget. sendEvent returns after the handlers have run,
// so a check may follow at once. button is the one that changed, held the buttons down after the
// event: a release carries LeftButton but holds none, a move carries NoButton with LeftButton
// held.
void send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

// Press, five evenly spaced moves, release. The move with i = 5 lands exactly on to; from (140,
// 90) to (250, 200) the first one is at (162, 112).
void drag(QWidget& w, QPoint from, QPoint to)
{
    send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        send(w, QEvent::MouseMove, from + (to - from) * i / 5, Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

TEST(RubberBandSelection, BothDragDirectionsSelectTheFacesInsideTheRectangle)
{
    SceneWidget scene(grid(), false);
    ASSERT_TRUE(scene.exposed);
    auto style = vtkSmartPointer<RubberBandSelectInteractorStyle>::New();
    style->setInputMesh(scene.mesh);
    style->setRenderer(scene.renderer);
    scene.widget.interactor()->SetInteractorStyle(style);
    scene.render();

    // Opposite corners in widget coordinates, y downwards. The second drag swaps them, so x and y
    // both decrease, which a rectangle built from start and end without sorting would get wrong.
    const QPoint a(140, 90);
    const QPoint b(250, 200);
    drag(scene.widget, a, b);
    const std::vector<int> forward = style->selectedCells();
    drag(scene.widget, b, a);
    const std::vector<int> backward = style->selectedCells();
    EXPECT_EQ(forward, backward);

    // Truth: the faces whose corners all project inside the rectangle.
    const double ratio = scene.widget.devicePixelRatioF();
    const int height = scene.window->GetSize()[1];
    // The rectangle in display coordinates, where y runs upwards, so b, the lower corner on the
    // widget, gives the smaller y. With a ratio of 1 and a height of 300 it is x 140 to 250 and y
    // 99 to 209.
    const double x0 = a.x() * ratio, x1 = b.x() * ratio;
    const double y0 = height - 1 - b.y() * ratio, y1 = height - 1 - a.y() * ratio;
    std::vector<int> expected;
    std::vector<int> borderline;
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType c = 0; c < scene.mesh->GetNumberOfCells(); ++c) {
        scene.mesh->GetCellPoints(c, ids);
        // Corner counts per triangle: in for the exact rectangle, near for one grown by 2 pixels
        // on each side. Faces that pass only the second may go either way, as rounding to pixels
        // can shift an edge.
        int in = 0;
        int near = 0;
        for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) {
            const auto d = scene.display(scene.mesh->GetPoint(ids->GetId(k)));
            in += d[0] >= x0 && d[0] <= x1 && d[1] >= y0 && d[1] <= y1;
            near += d[0] >= x0 - 2 && d[0] <= x1 + 2 && d[1] >= y0 - 2 && d[1] <= y1 + 2;
        }
        if (in == 3)
            expected.push_back(static_cast<int>(c));
        else if (near == 3)
            borderline.push_back(static_cast<int>(c));
    }
    // Without this the loop over expected would pass on an empty list.
    ASSERT_GT(expected.size(), 20u);
    // Every face well inside is selected, none well outside.
    for (int c : expected)
        EXPECT_TRUE(std::count(forward.begin(), forward.end(), c)) << c;
    for (int c : forward)
        EXPECT_TRUE(std::count(expected.begin(), expected.end(), c) ||
                    std::count(borderline.begin(), borderline.end(), c))
            << c;
    EXPECT_EQ(style->selectionResult()->GetNumberOfCells(), static_cast<vtkIdType>(forward.size()));
    EXPECT_TRUE(scene.renderer->HasViewProp(style->selectionActor()));

    style->clearSelection();
    EXPECT_TRUE(style->selectedCells().empty());
    EXPECT_EQ(style->selectionResult()->GetNumberOfCells(), 0);
}

// Two triangles and, when asked, three vertex cells before them.
vtkSmartPointer<vtkPolyData> twoTriangles(bool withVertices)
{
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    auto p = vtkSmartPointer<vtkPoints>::New();
    const double xyz[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {3, 2, 0}, {2, 3, 0}};
    for (const auto& x : xyz)
        p->InsertNextPoint(x);
    mesh->SetPoints(p);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType t0[3] = {0, 1, 2};
    const vtkIdType t1[3] = {3, 4, 5};
    polys->InsertNextCell(3, t0);
    polys->InsertNextCell(3, t1);
    mesh->SetPolys(polys);
    if (withVertices) {
        auto verts = vtkSmartPointer<vtkCellArray>::New();
        for (vtkIdType v : {0, 3, 4})
            verts->InsertNextCell(1, &v);
        // vtkPolyData numbers vertex cells before polygons whatever the order of the Set calls, so
        // the vertices become cells 0 to 2 and the triangles cells 3 and 4.
        mesh->SetVerts(verts);
    }
    return mesh;
}

struct BoxFixture : ::testing::Test {
    BoxFixture() : scene(twoTriangles(false), false) {}
    void install(vtkSmartPointer<vtkPolyData> mesh)
    {
        // The actor is moved: the box is in the world, the mesh in the actor's frame.
        scene.meshActor->SetPosition(10, 0, 0);
        // The actor has just left the view set up by SceneWidget, so the camera is aimed again at
        // the moved bounds.
        scene.renderer->ResetCamera();
        style->setSurroundedActor(scene.meshActor);
        style->setMesh(mesh);
        scene.widget.interactor()->SetInteractorStyle(style);
        // Last, because the box is placed on the actor and works on the mesh handed over above.
        style->enableBox();
    }
    // Puts the box on world bounds and fires the widget's interaction event.
    void moveBox(const double bounds[6])
    {
        auto* representation = vtkBoxRepresentation::SafeDownCast(style->boxWidget()->GetRepresentation());
        // PlaceWidget scales the bounds about their centre by this factor; at 1.0 the box ends up
        // exactly on them.
        representation->SetPlaceFactor(1.0);
        double b[6];
        std::copy(bounds, bounds + 6, b);
        representation->PlaceWidget(b);
        // Placing the box from code raises no interaction event, so the one a mouse drag would
        // cause is fired by hand to run the callback.
        style->boxWidget()->InvokeEvent(vtkCommand::InteractionEvent);
    }
    std::vector<int> selected()
    {
        std::vector<int> ids;
        style->getSelectedCells(ids);
        return ids;
    }

    SceneWidget scene;
    vtkSmartPointer<vtkVolumetricSelectionInteractorStyle> style =
        vtkSmartPointer<vtkVolumetricSelectionInteractorStyle>::New();
};

TEST_F(BoxFixture, ABoxHoldingTwoCornersOfATriangleSelectsIt)
{
    ASSERT_TRUE(scene.exposed);
    install(scene.mesh);
    EXPECT_TRUE(style->boxWidget()->GetEnabled());
    // The box is placed on the surrounded actor.
    const double* placed = style->boxWidget()->GetRepresentation()->GetBounds();
    const double* actor = scene.meshActor->GetBounds();
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(placed[k], actor[k], 1e-9) << k;
    // Corners 0 and 1 of triangle 0 (x in 0..1 at y = 0), not corner 2, in the world.
    const double box[6] = {9.5, 11.5, -0.5, 0.5, -0.5, 0.5};
    // In the mesh's frame x is 10 less, so the box spans -0.5 to 1.5 there. Corners (0, 0) and (1,
    // 0) are inside, (0, 1) lies above y = 0.5, and triangle 1 starts at x = 2. Testing the points
    // without the actor's shift would select nothing.
    moveBox(box);
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    vtkDataArray* colours = scene.mesh->GetCellData()->GetScalars();
    ASSERT_NE(colours, nullptr);
    // Triangle 0 has lost its green component, while triangle 1 keeps 255 there and so was not
    // marked.
    EXPECT_EQ(colours->GetComponent(0, 0), 255);
    EXPECT_EQ(colours->GetComponent(0, 1), 0);
    EXPECT_EQ(colours->GetComponent(1, 1), 255);
    EXPECT_EQ(style->callback()->lastCount(), 0) << "no triangle is wholly inside";

    // Inside false: a face is taken when a corner lies outside (or on) the box.
    style->callback()->setInside(false);
    // The same box now takes both: triangle 0 for its corner 2, triangle 1 with every corner
    // outside. Raising the upper y to 1.5 next puts all of triangle 0 strictly inside and leaves
    // only triangle 1.
    moveBox(box);
    EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
    const double aroundFirst[6] = {9.5, 11.5, -0.5, 1.5, -0.5, 0.5};
    moveBox(aroundFirst);
    EXPECT_EQ(selected(), (std::vector<int>{1}));
    style->callback()->setInside(true);

    style->disableBox();
    EXPECT_FALSE(style->boxWidget()->GetEnabled());
    EXPECT_EQ(scene.mesh->GetCellData()->GetScalars(), nullptr);
    EXPECT_TRUE(selected().empty()) << "idle again: nothing to collect";
}

TEST_F(BoxFixture, DisableBeforeAnyMeshChangesNothingAndVertexCellsKeepTheFaceIds)
{
    ASSERT_TRUE(scene.exposed);
    // The modification time rises with every change reported to VTK, so an equal value shows that
    // disableBox left the mesh alone.
    const vtkMTimeType before = scene.mesh->GetMTime();
    style->disableBox();
    EXPECT_EQ(scene.mesh->GetMTime(), before);
    EXPECT_FALSE(style->hasData());
    EXPECT_TRUE(selected().empty());

    // Three vertex cells come first: triangle 0 is cell 3.
    auto withVertices = twoTriangles(true);
    install(withVertices);
    const double box[6] = {9.5, 11.5, -0.5, 0.5, -0.5, 0.5};
    moveBox(box);
    // Vertex cell 0 sits on a corner inside the box and is still not reported; the triangle keeps
    // its number in the whole mesh.
    EXPECT_EQ(selected(), (std::vector<int>{3}));
}

TEST(MaskSelection, TheCallbackWritesTheBoxIntoTheProjectDataWithOrWithoutAMesh)
{
    SceneWidget scene(twoTriangles(true), false);
    ASSERT_TRUE(scene.exposed);
    hv::ProjectData data;
    // Left-overs that the box must replace.
    auto junk = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType j = 0;
    junk->InsertNextCell(1, &j);
    // With this vertex in place, the zero vertex count further down proves that the callback
    // replaced the old cells.
    data.boxSelection->SetVerts(junk);

    auto style = vtkSmartPointer<vtkMask3DSelectionInteractorStyle>::New();
    style->setProjectData(&data);
    scene.widget.interactor()->SetInteractorStyle(style);
    vtkBoxWidget2* box = style->boxWidget();
    box->SetInteractor(scene.widget.interactor());
    box->CreateDefaultRepresentation();
    auto* representation = vtkBoxRepresentation::SafeDownCast(box->GetRepresentation());
    representation->SetPlaceFactor(1.0);
    double bounds[6] = {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
    representation->PlaceWidget(bounds);
    // The observer must be in place before the event is fired, or nothing would be written.
    box->AddObserver(vtkCommand::InteractionEvent, style->callback());
    box->EnabledOn();
    box->InvokeEvent(vtkCommand::InteractionEvent);

    EXPECT_EQ(data.boxSelection->GetNumberOfVerts(), 0);
    EXPECT_EQ(data.boxSelection->GetNumberOfPolys(), 6);
    double written[6];
    data.boxSelection->GetBounds(written);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(written[k], bounds[k], 1e-9) << k;
    EXPECT_EQ(scene.mesh->GetCellData()->GetScalars(), nullptr) << "no mesh: nothing coloured";

    // Given a mesh, the vertex cells (a point cloud) are coloured too.
    auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours->SetNumberOfComponents(3);
    std::vector<unsigned char> buffer(3 * scene.mesh->GetNumberOfCells(), 255);
    // The last argument, 1, leaves the memory with the vector. The array and the raw pointer share
    // the same 15 bytes, three for each of five cells, so the test can read the colours from
    // buffer.
    colours->SetArray(buffer.data(), static_cast<vtkIdType>(buffer.size()), 1);
    style->callback()->setData(colours, scene.mesh, buffer.data());
    box->InvokeEvent(vtkCommand::InteractionEvent);
    std::vector<int> red;
    for (std::size_t c = 0; c < buffer.size() / 3; ++c)
        if (buffer[3 * c + 1] == 0)
            red.push_back(static_cast<int>(c));
    // Triangle 0 has just one corner in the box, as (1, 0) and (0, 1) lie beyond 0.5. Vertex cells
    // 1 and 2 sit on points 3 and 4, far outside.
    EXPECT_EQ(red, (std::vector<int>{0, 3})) << "the vertex at the origin and triangle 0";
    // The callback was given a pointer into buffer, which ends with this test, so no later event
    // may reach it.
    box->RemoveAllObservers();
}

} // namespace
