// The 3D window's editing: selection modes, the flattening of a selection
// with the real repair, and the visibility pass over a ring of cameras.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/view3d/display3dscene.h"
#include "testkit/waitlimit.h"
#include "three-D-module/render-3d/flattenregionfilter.h"
#include "three-D-module/render-3d/rubberbandselectinteractorstyle.h"
#include "three-D-module/render-3d/sceneinteractorstyle.h"
#include "three-D-module/render-3d/vtkmask3dselectioninteractorstyle.h"
#include "three-D-module/render-3d/vtkvolumetricselectioninteractorstyle.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <vtkAreaPicker.h>
#include <vtkBoxWidget2.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkIdFilter.h>
#include <vtkMapper.h>
#include <vtkWidgetRepresentation.h>
#include <vtkActor.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSelectVisiblePoints.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace
{

using Kind = hv::Display3DTools::Kind;

void fillSphere(vtkPolyData* target, double radius, int resolution = 32)
{
    // The triangle filter ensures that the target holds triangles only. A resolution n gives n x
    // (n - 2) + 2 points: 226 for 16, 962 for 32. A closed sphere has twice that number less two
    // as faces, so 448 and 1920.
    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetRadius(radius);
    sphere->SetThetaResolution(resolution);
    sphere->SetPhiResolution(resolution);
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(sphere->GetOutputPort());
    triangles->Update();
    target->DeepCopy(triangles->GetOutput());
    target->Modified();
}

// Adds the two connections from project data to window that the flattening tests depend on: a
// finished run hands its mesh to the project data, whose signal makes the window show it and
// refresh the counts.
struct EditingFixture : ::testing::Test, morvex::testkit::Display3DScene {
    EditingFixture()
    {
        // As the main window wires them: a new mesh is shown with its counts.
        QObject::connect(&data, &hv::ProjectData::has_new_data_visual_hull_surface, &window,
                         &Display3DWindow::render_visual_hull_mesh);
        QObject::connect(&data, &hv::ProjectData::has_new_data_optimized_surface, &window,
                         &Display3DWindow::render_optimized_mesh);
    }
    vtkRenderWindowInteractor* interactor() { return window.interactor(); }
    // Compares object identity and not class, so a second style of the same class would not pass.
    bool installed(vtkObject* style) { return interactor()->GetInteractorStyle() == style; }
    // Waits until the flattening run has come back to the window.
    bool waitForFlatten(QSignalSpy& finished)
    {
        // The signal may have arrived before this call, and wait only notices new ones, so the spy
        // is checked first. Waiting runs the event loop, which the thread's queued signals need in
        // order to be delivered.
        if (finished.isEmpty() && !finished.wait(morvex::testkit::waitLimit(60000)))
            return false;
        // The thread posts the slots of its finished() one by one: once it
        // has ended, all of them are in the queue.
        tools().hullMeshFilter()->wait();
        tools().refinedMeshFilter()->wait();
        QCoreApplication::processEvents();
        return true;
    }
};

// The mode number and the installed style are checked separately, since they can differ. With no
// mesh on display a selection request still changes the mode to 3 or 2, but the scene style stays
// installed and the tools are released.
TEST_F(EditingFixture, TheSelectionSlotsSwitchModesAndStyles)
{
    ASSERT_TRUE(exposed);
    QSignalSpy untoggle(&window, &Display3DWindow::untoggleSelectionToolsSignal);
    QSignalSpy offered(&window, &Display3DWindow::enableSelection);
    // Only the sparse points shown: the tools are released and the scene style stays.
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->InsertNextPoint(0, 0, 0);
    data.sparsePoints->SetPoints(points);
    window.render_sparse_points();
    // Displaying the points may itself have sent the signal. Clearing the spy lets the following
    // counts of 1, 2 and 3 stand for one request each.
    untoggle.clear();
    window.enableVolumetricSelectStyle(true);
    EXPECT_EQ(untoggle.count(), 1);
    EXPECT_EQ(window.interactionMode(), 3);
    EXPECT_TRUE(installed(window.sceneStyle()));
    window.enableSelectionMode(); // tries the volumetric style again
    EXPECT_EQ(untoggle.count(), 2);
    ASSERT_EQ(offered.count(), 1);
    EXPECT_TRUE(offered.at(0).at(0).toBool());
    window.enableSelectDataStyle(true);
    EXPECT_EQ(untoggle.count(), 3);
    EXPECT_EQ(window.interactionMode(), 2);
    EXPECT_TRUE(installed(window.sceneStyle()));

    fillSphere(data.visualHullSurface, 1.0);
    window.render_visual_hull_mesh();
    // One slot call with the state expected after it. Mode 0 is navigation, 2 the rubber band and
    // 3 the volumetric box.
    struct Step {
        void (Display3DWindow::*slot)(bool);
        bool on;
        int mode;
        vtkObject* style;
        bool box;
    };
    // The rows build on each other. The third switches straight from the box to the rubber band,
    // so turning on one tool has to put the other's box away. The style pointers are read once, so
    // the window must reuse its style objects and not create new ones.
    const Step steps[] = {
        {&Display3DWindow::enableSelectDataStyle, true, 2, window.rubberBandStyle(), false},
        {&Display3DWindow::enableVolumetricSelectStyle, true, 3, window.volumetricStyle(), true},
        {&Display3DWindow::enableSelectDataStyle, true, 2, window.rubberBandStyle(), false},
        {&Display3DWindow::enableSelectDataStyle, false, 0, window.sceneStyle(), false},
        {&Display3DWindow::enableVolumetricSelectStyle, true, 3, window.volumetricStyle(), true},
        {&Display3DWindow::enableVolumetricSelectStyle, false, 0, window.sceneStyle(), false},
    };
    int i = 0;
    for (const Step& s : steps) {
        (window.*s.slot)(s.on);
        EXPECT_EQ(window.interactionMode(), s.mode) << i;
        EXPECT_TRUE(installed(s.style)) << i;
        EXPECT_EQ(window.volumetricStyle()->boxWidget()->GetEnabled() != 0, s.box) << i;
        ++i;
    }
    window.enableSelectDataStyle(true);
    EXPECT_EQ(interactor()->GetPicker(), tools().areaPicker());
    EXPECT_EQ(window.rubberBandStyle()->selectionMesh(), data.visualHullSurface.Get());

    // The two disable slots go through the style signals.
    QSignalSpy rubberOff(&window, &Display3DWindow::enableRubberBandStyleSignal);
    window.disableSelectDataStyle();
    ASSERT_EQ(rubberOff.count(), 1);
    EXPECT_FALSE(rubberOff.at(0).at(0).toBool());
    EXPECT_EQ(window.interactionMode(), 0);
    window.enableVolumetricSelectStyle(true);
    QSignalSpy boxOff(&window, &Display3DWindow::enableVolumetricStyleSignal);
    window.disableVolumetricSelectStyle();
    ASSERT_EQ(boxOff.count(), 1);
    EXPECT_EQ(window.interactionMode(), 0);
    EXPECT_FALSE(window.volumetricStyle()->boxWidget()->GetEnabled());

    // The selection input follows the shown mesh.
    fillSphere(data.optimizedMesh, 1.0, 16);
    window.render_optimized_mesh();
    window.enableSelectDataStyle(true);
    window.render_visual_hull_mesh(); // a switch of mesh ends the selection
    EXPECT_EQ(window.interactionMode(), 0);
    window.enableVolumetricSelectStyle(true);
    window.render_optimized_mesh();
    window.enableSelectDataStyle(true);
    // selectedCells returns a reference to the style's own list, so a selection can be set here
    // without any mouse input.
    window.rubberBandStyle()->selectedCells() = {1, 2};
    window.render_visual_hull_mesh();
    EXPECT_TRUE(window.rubberBandStyle()->selectedCells().empty()) << "the selection reset empties the list";
    window.enableSelectDataStyle(true);
    // The input is deliberately put wrong, first to none and then, for the box, to the refined
    // mesh. The reset has to go by the mesh on display and bring back the hull in both cases.
    window.rubberBandStyle()->setInputMesh(nullptr);
    window.resetSelectInputData();
    EXPECT_EQ(window.rubberBandStyle()->selectionMesh(), data.visualHullSurface.Get());
    window.enableVolumetricSelectStyle(true);
    window.volumetricStyle()->setMesh(data.optimizedMesh);
    window.resetSelectInputData();
    EXPECT_EQ(window.volumetricStyle()->selectionMesh(), data.visualHullSurface.Get());
}

// Runs the filter twice on the same input, once directly and once through the window, and expects
// the same mesh from both. This depends on the filter giving identical results for identical
// input.
TEST_F(EditingFixture, ThreeRefinedFacesAreFlattenedAndTheMeshReplaced)
{
    ASSERT_TRUE(exposed);
    fillSphere(data.optimizedMesh, 1.0);
    window.render_optimized_mesh();
    window.enableSelectDataStyle(true);
    ASSERT_EQ(window.interactionMode(), 2);
    const std::vector<int> ids = {5, 6, 7};
    window.rubberBandStyle()->selectedCells() = ids;

    // The same flatten run directly: what the window must arrive at.
    FlattenRegionFilter reference;
    // The direct run has to come first, because the window's run replaces the refined mesh it
    // starts from.
    reference.setInputMesh(data.optimizedMesh);
    reference.setCellsToDelete(ids);
    reference.start();
    ASSERT_TRUE(reference.wait(morvex::testkit::waitLimit(60000)));
    auto expected = vtkSmartPointer<vtkPolyData>::New();
    reference.getOutputMesh(expected);
    // Makes sure the reference really contains a repair. Otherwise the comparison could succeed
    // with two runs that both did nothing.
    ASSERT_TRUE(reference.lastRunRepaired());

    QSignalSpy offered(&window, &Display3DWindow::enableSelection);
    QSignalSpy finished(&window, &Display3DWindow::postProcessFlattenFilterFinishSignal);
    // The value -1 means the signal has not come. The lambda stores the mode at the moment the
    // filter starts, and 0 proves that the selection had been left before then and not just by the
    // end.
    int modeAtStart = -1;
    QObject::connect(&window, &Display3DWindow::preProcessFlattenFilterStartSignal, &window,
                     [&]() { modeAtStart = window.interactionMode(); });
    vtkPolyData* before = data.optimizedMeshSnapshot();
    window.applyFlatteningFilter();
    EXPECT_TRUE(window.rubberBandStyle()->selectedCells().empty()) << "the refined selection is cleared";
    ASSERT_TRUE(waitForFlatten(finished));
    EXPECT_EQ(modeAtStart, 0);
    // The tools are withdrawn with false at the start and offered with true at the end. At least
    // two signals are required, so further ones in between are tolerated.
    ASSERT_GE(offered.count(), 2);
    EXPECT_FALSE(offered.first().at(0).toBool());
    EXPECT_TRUE(offered.last().at(0).toBool());

    vtkPolyData* after = data.optimizedMeshSnapshot();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetNumberOfPoints(), expected->GetNumberOfPoints());
    EXPECT_EQ(after->GetNumberOfCells(), expected->GetNumberOfCells());
    // The point counts are compared above with EXPECT, which does not stop the test, so the
    // smaller count bounds the loop. Coordinates are compared exactly, without a tolerance.
    for (vtkIdType i = 0; i < std::min(after->GetNumberOfPoints(), expected->GetNumberOfPoints()); ++i) {
        double a[3];
        double b[3];
        after->GetPoint(i, a);
        expected->GetPoint(i, b);
        ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << i;
    }
    EXPECT_EQ(window.getNumberOfFaces(), expected->GetNumberOfCells());
    EXPECT_EQ(tools().pointOverlayText(), QStringLiteral(" Number of Points: %1").arg(expected->GetNumberOfPoints()));
    // The counts could be right while the actor still draws the old mesh, so the mapper's input is
    // checked as well.
    EXPECT_EQ(tools().actor(Kind::Refined)->GetMapper()->GetInput(), after);
    // The filter's copy is released.
    auto rest = vtkSmartPointer<vtkPolyData>::New();
    tools().refinedMeshFilter()->getOutputMesh(rest);
    EXPECT_EQ(rest->GetNumberOfPoints(), 0);
}

// The counterpart to the refined case: on the hull the list of selected faces is still there after
// the call, whereas the refined model's list is emptied at once.
TEST_F(EditingFixture, OnTheHullTheSelectionStaysAndAnEmptyBoxOffersANewOne)
{
    ASSERT_TRUE(exposed);
    fillSphere(data.visualHullSurface, 1.0);
    window.render_visual_hull_mesh();
    window.enableSelectDataStyle(true);
    window.rubberBandStyle()->selectedCells() = {3, 4, 5};
    QSignalSpy finished(&window, &Display3DWindow::postProcessFlattenFilterFinishSignal);
    vtkPolyData* before = data.visualHullSurfaceSnapshot();
    window.applyFlatteningFilter();
    EXPECT_EQ(window.rubberBandStyle()->selectedCells(), (std::vector<int>{3, 4, 5}));
    ASSERT_TRUE(waitForFlatten(finished));
    vtkPolyData* after = data.visualHullSurfaceSnapshot();
    EXPECT_NE(after, before);
    EXPECT_GT(after->GetNumberOfCells(), 0);
    EXPECT_EQ(window.getNumberOfFaces(), after->GetNumberOfCells());
    EXPECT_EQ(tools().actor(Kind::HullMesh)->GetMapper()->GetInput(), after);

    // A box that holds nothing: no filter, the tools come back, a new box is shown.
    window.enableVolumetricSelectStyle(true);
    vtkBoxWidget2* box = window.volumetricStyle()->boxWidget();
    // The spies are created after the box has been shown, so they record only what the flattening
    // request sends: one false and one true.
    QSignalSpy offered(&window, &Display3DWindow::enableSelection);
    QSignalSpy started(&window, &Display3DWindow::preProcessFlattenFilterStartSignal);
    window.applyFlatteningFilter();
    // Leaves time for a filter started by mistake to show itself, as an immediate check could pass
    // too early.
    QTest::qWait(50);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(tools().hullMeshFilter()->isRunning());
    ASSERT_EQ(offered.count(), 2);
    EXPECT_TRUE(offered.last().at(0).toBool());
    EXPECT_EQ(window.interactionMode(), 3);
    EXPECT_TRUE(box->GetEnabled());
    EXPECT_TRUE(installed(window.volumetricStyle()));
}

TEST_F(EditingFixture, LargeRefinedMeshesAndFailedRepairsLeaveTheMesh)
{
    ASSERT_TRUE(exposed);
    // Over the point limit: never flattened, the tools only come back.
    fillSphere(data.optimizedMesh, 1.0, 280);
    ASSERT_GT(data.optimizedMesh->GetNumberOfPoints(), hv::ProjectData::optimizedMeshPointLimit);
    window.render_optimized_mesh();
    window.enableSelectDataStyle(true);
    window.rubberBandStyle()->selectedCells() = {1, 2, 3};
    QSignalSpy offered(&window, &Display3DWindow::enableSelection);
    QSignalSpy started(&window, &Display3DWindow::preProcessFlattenFilterStartSignal);
    window.applyFlatteningFilter();
    QTest::qWait(50);
    EXPECT_EQ(started.count(), 0);
    ASSERT_EQ(offered.count(), 2);
    EXPECT_TRUE(offered.last().at(0).toBool());

    // Every face listed: nothing is left to repair, the model stays.
    fillSphere(data.optimizedMesh, 1.0, 16);
    window.render_optimized_mesh();
    window.enableSelectDataStyle(true);
    // At resolution 16 the list holds the 448 faces 0 to 447, so deleting them leaves no surface
    // around the hole to mend.
    std::vector<int> all(static_cast<std::size_t>(data.optimizedMesh->GetNumberOfCells()));
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    window.rubberBandStyle()->selectedCells() = all;
    QSignalSpy failed(&window, &Display3DWindow::flattenFailedSignal);
    QSignalSpy finished(&window, &Display3DWindow::postProcessFlattenFilterFinishSignal);
    vtkPolyData* before = data.optimizedMeshSnapshot();
    const vtkIdType cells = before->GetNumberOfCells();
    window.applyFlatteningFilter();
    // The finish signal comes after a failed run too, so the same wait serves. Failure is reported
    // by its own signal, and the mesh must be the same object with the same number of cells.
    ASSERT_TRUE(waitForFlatten(finished));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(data.optimizedMeshSnapshot().Get(), before);
    EXPECT_EQ(before->GetNumberOfCells(), cells);
}

// Checks the pass in two ways for each of the eight cameras: against plain geometry, which holds
// for a sphere, and against VTK's own visible point filter, which must agree on every point.
TEST_F(EditingFixture, TheVisibilityPassMatchesVtkForEachCameraOfTheRing)
{
    ASSERT_TRUE(exposed);
    morvex::testkit::RingScene ring(8);
    ASSERT_TRUE(ring.load(calibration));
    fillSphere(data.visualHullSurface, ring.sphereRadius, 24);
    window.render_visual_hull_mesh();
    window.EnableSceneStyleRendering();
    QSignalSpy computed(&window, &Display3DWindow::visibilityComputedSignal);
    window.computeMeshVisiblity();
    // The count is 1 directly after the call, with no event loop in between, so the pass must
    // finish and report before it returns.
    EXPECT_EQ(computed.count(), 1);
    EXPECT_TRUE(tools().isShown(Kind::Visibility));
    EXPECT_FALSE(tools().isShown(Kind::HullMesh));
    vtkRenderer* visibility = tools().renderer(Kind::Visibility);
    EXPECT_TRUE(window.renderWindow()->HasRenderer(visibility));

    vtkPolyData* mesh = data.visibilityMesh;
    const vtkIdType m = mesh->GetNumberOfPoints();
    ASSERT_EQ(m, data.visualHullSurface->GetNumberOfPoints());
    // The result has one entry per mesh point, each a list of the cameras that see the point. A
    // point seen by none still has its entry, an empty list.
    ASSERT_EQ(data.visiblePointCameras.size(), static_cast<std::size_t>(m));

    // The visible point filter outputs only the points it keeps and numbers them afresh. Carrying
    // the original index along as a data array makes it possible to compare its result with the
    // pass.
    auto withIds = vtkSmartPointer<vtkIdFilter>::New();
    withIds->SetInputData(mesh);
    withIds->PointIdsOn();
    withIds->SetPointIdsArrayName("ids");
    withIds->Update();
    for (int c = 0; c < calibration.get_cam_count(); ++c) {
        // The view of camera c as the pass sets it.
        double centre[3];
        calibration.get_camera_center(c, centre);
        cv::Mat R;
        calibration.get_rotation(c, R);
        vtkCamera* camera = window.visibilityCamera();
        // Row 1 of the rotation is used as the downward direction of the picture, so its negative
        // is the view's up vector. It is scaled to unit length first.
        const cv::Mat up = R.row(1) / cv::norm(R.row(1));
        camera->SetViewUp(-up.at<double>(0), -up.at<double>(1), -up.at<double>(2));
        // The view stands half a unit behind the camera centre and looks along row 2 of the
        // rotation. For a centre of (0, 0, 5) and a row 2 of (0, 0, -1) it stands at (0, 0, 5.5),
        // looks at the centre and on towards the origin.
        camera->SetPosition(centre[0] - 0.5 * R.at<double>(2, 0), centre[1] - 0.5 * R.at<double>(2, 1),
                            centre[2] - 0.5 * R.at<double>(2, 2));
        camera->SetFocalPoint(centre);
        visibility->ResetCameraClippingRange();
        // VTK's filter decides by the depth buffer, so this view has to be drawn before the filter
        // runs. Otherwise it would judge the points by the previous camera's depths.
        window.renderWindow()->Render();
        window.sceneStyle()->refreshView();
        auto reference = vtkSmartPointer<vtkSelectVisiblePoints>::New();
        reference->SetInputConnection(withIds->GetOutputPort());
        reference->SetRenderer(visibility);
        reference->Update();
        std::set<int> vtkSees;
        vtkDataArray* ids = reference->GetOutput()->GetPointData()->GetArray("ids");
        // The array can be missing when no point is visible; the null test then leaves the set
        // empty instead of dereferencing it.
        for (vtkIdType i = 0; ids && i < ids->GetNumberOfTuples(); ++i)
            vtkSees.insert(static_cast<int>(ids->GetTuple1(i)));
        std::set<int> passSees;
        int facing = 0;
        int away = 0;
        for (vtkIdType p = 0; p < m; ++p) {
            const auto& list = data.visiblePointCameras[p];
            const bool seen = std::count(list.begin(), list.end(), c) > 0;
            if (seen)
                passSees.insert(static_cast<int>(p));
            // Truth: points clearly facing the camera are seen, points clearly
            // facing away are not.
            double x[3];
            mesh->GetPoint(p, x);
            const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            double toCamera[3] = {centre[0] - x[0], centre[1] - x[1], centre[2] - x[2]};
            const double d =
                std::sqrt(toCamera[0] * toCamera[0] + toCamera[1] * toCamera[1] + toCamera[2] * toCamera[2]);
            // The sphere is centred at the origin, so a point's position is also its outward
            // direction, and the cosine is that of the angle to the camera. On a unit sphere with
            // a camera at (3, 0, 0), point (1, 0, 0) gives 2 / (1 x 2) = 1 and point (-1, 0, 0)
            // gives -4 / (1 x 4) = -1.
            const double cosine = (x[0] * toCamera[0] + x[1] * toCamera[1] + x[2] * toCamera[2]) / (r * d);
            // A cosine of 0.3 is an angle of about 73 degrees and -0.35 about 110 degrees. Points
            // between the two are near the rim and are left to the comparison with VTK.
            if (cosine > 0.3) {
                EXPECT_TRUE(seen) << c << " " << p;
                ++facing;
            } else if (cosine < -0.35) {
                // Nearer the rim the depth tolerance lets the back show through.
                EXPECT_FALSE(seen) << c << " " << p;
                ++away;
            }
        }
        // Guards against an empty proof: with a wrong camera or mesh scale few points might fall
        // into either group, and the checks above would hardly run.
        EXPECT_GT(facing, 20);
        EXPECT_GT(away, 20);
        EXPECT_EQ(passSees, vtkSees) << "camera " << c;
    }

    // The parameterised pass keeps the visibility mesh as it is.
    auto other = vtkSmartPointer<vtkPolyData>::New();
    // This sphere has 12 x 10 + 2 = 122 points against 530 in the first pass. A pass that rebuilt
    // its mesh from the hull would show up in both sizes below.
    fillSphere(other, ring.sphereRadius, 12);
    data.setVisibilityMesh(other);
    // Cleared beforehand so that finding it true afterwards is the work of this pass. The count of
    // the first signal stays at 1, as the two passes report separately.
    data.optimizedVisibilityDone = false;
    QSignalSpy parameterised(&window, &Display3DWindow::optimizedParameterizedMeshVisibilityComputedSignal);
    window.computeOptimizedParameterizedMeshVisibility();
    EXPECT_EQ(parameterised.count(), 1);
    EXPECT_EQ(computed.count(), 1);
    EXPECT_TRUE(data.optimizedVisibilityDone);
    EXPECT_EQ(data.visibilityMesh->GetNumberOfPoints(), other->GetNumberOfPoints());
    EXPECT_EQ(data.visiblePointCameras.size(), static_cast<std::size_t>(other->GetNumberOfPoints()));
}

TEST_F(EditingFixture, TheMaskStyleGetsTheProjectDataAndIsNeverInstalled)
{
    ASSERT_TRUE(exposed);
    fillSphere(data.visualHullSurface, 1.0);
    window.render_visual_hull_mesh();
    // Both selection slots are switched on and then off, and after each round the mask style must
    // not be the interactor's style.
    for (bool on : {true, false}) {
        window.enableSelectDataStyle(on);
        window.enableVolumetricSelectStyle(on);
        EXPECT_FALSE(installed(window.maskStyle()));
    }
    // The window handed it the project data: its callback writes the box there.
    vtkBoxWidget2* box = window.maskStyle()->boxWidget();
    // The style is not installed, so the test connects the box itself. The representation has to
    // exist before it can be placed, and the event is raised by hand in place of a drag with the
    // mouse.
    box->SetInteractor(interactor());
    box->CreateDefaultRepresentation();
    double bounds[6] = {-1, 1, -1, 1, -1, 1};
    box->GetRepresentation()->PlaceWidget(bounds);
    box->AddObserver(vtkCommand::InteractionEvent, window.maskStyle()->callback());
    box->InvokeEvent(vtkCommand::InteractionEvent);
    // A box has six faces, so six polygons show that the callback wrote the box's surface into the
    // project data.
    EXPECT_EQ(data.boxSelection->GetNumberOfPolys(), 6);
    // Takes the callback off again, so that no later event from the box writes into the project
    // data while the fixture is being torn down.
    box->RemoveAllObservers();
}

} // namespace
