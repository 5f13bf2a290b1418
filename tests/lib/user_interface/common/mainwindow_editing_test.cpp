// The main window's 3D editing: the model-editor actions drive the 3D view,
// a flatten withdraws the editing tools and the stages that read the mesh
// until it ends, and the flattened mesh is saved.
#include "common_libs/SharedData/projectdata.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/waitlimit.h"
#include "three-D-module/render-3d/flattenregionfilter.h"
#include "three-D-module/render-3d/rubberbandselectinteractorstyle.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/toolstate.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/workers/workerport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <vector>

using hv::gui::Tool;
using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;

namespace
{

// The fixture gives each test a whole main window over the production workers, with a scripted
// desktop to answer its message boxes. A triangulated sphere goes into the project data as the
// hull, so a test body starts with a mesh on screen. Tests then act through the window's actions
// and read the outcome from the tool states, the project data and the view. A flatten runs on a
// thread of its own, so its results may be checked only after waitForFlatten has returned true.
struct EditingWindowFixture : ::testing::Test {
    EditingWindowFixture() : scope(ui), window(workers)
    {
        auto sphere = vtkSmartPointer<vtkSphereSource>::New();
        sphere->SetThetaResolution(24);
        sphere->SetPhiResolution(24);
        auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
        triangles->SetInputConnection(sphere->GetOutputPort());
        triangles->Update();
        data().setVisualHullSurface(triangles->GetOutput()); // shown through the window's wiring
        // Handles whatever the wiring has queued so far, so that a test does not read a
        // half-updated view.
        QCoreApplication::processEvents();
    }
    hv::ProjectData& data() { return *window.projectDataObject(); }
    // The view is a child found by its object name, so the window must keep the name display3D for
    // it.
    Display3DWindow& view() { return *window.findChild<Display3DWindow*>(QStringLiteral("display3D")); }
    bool enabled(Tool t) { return window.tools().isEnabled(t); }
    // Runs one flatten of three hull faces from the tool bar; true when it came back.
    bool flattenThreeFaces(QSignalSpy& finished)
    {
        // Checking the action has to bring the view to interaction mode 2. If it does not, nothing
        // is triggered and the caller's assertion fails at once instead of after the time limit.
        window.rubberBandSelectAction->setChecked(true);
        if (view().interactionMode() != 2)
            return false;
        // The cell ids go straight into the style's selection in place of a mouse drag, and they
        // must be there before the action is triggered.
        view().rubberBandStyle()->selectedCells() = {3, 4, 5};
        window.executeFilterAction->trigger();
        return waitForFlatten(finished);
    }
    // The thread posts the slots of its finished() one by one: once it has
    // ended, all of them are in the queue.
    bool waitForFlatten(QSignalSpy& finished)
    {
        // QSignalSpy::wait() returns true only for a signal that arrives during the call. One that
        // has already come must be looked for first, or the wait would run to its limit and fail.
        if (finished.isEmpty() && !finished.wait(morvex::testkit::waitLimit(60000)))
            return false;
        // Joining comes before the event processing: in the other order, a slot posted late would
        // still be queued when this returns true.
        view().tools()->hullMeshFilter()->wait();
        QCoreApplication::processEvents();
        return true;
    }

    // Members are built in this order and destroyed in reverse: the scope takes ui and the window
    // takes workers, so each must be declared after what it uses and goes away before it.
    ScriptedUi ui;
    ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(EditingWindowFixture, AFlattenFromTheToolBarWithdrawsTheToolsAndSavesTheNewMesh)
{
    ASSERT_TRUE(view().tools()->isShown(hv::Display3DTools::HullMesh));
    window.enable3dEditting();
    // Enabled by hand, so that finding these tools disabled during the flatten can only come from
    // the flatten.
    for (Tool t : {Tool::RefineButton, Tool::RefineSurfaceAction, Tool::Mask2DButton, Tool::Mask2DAction})
        window.tools().enable(t, true);
    window.tools().enable(Tool::TextureButton, false);

    // Kept only as an address to compare with; it is never dereferenced.
    vtkPolyData* before = data().visualHullSurfaceSnapshot();
    std::vector<bool> newMeshAtSave;
    // The comparison is made while the signal is being emitted, so it records the state at the
    // save and not the final one. The vector's length also counts the saves.
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectDataSignal, &window,
                     [&]() { newMeshAtSave.push_back(data().visualHullSurfaceSnapshot().Get() != before); });
    std::vector<std::vector<bool>> whileRunning;
    QObject::connect(&view(), &Display3DWindow::preProcessFlattenFilterStartSignal, &window, [&]() {
        whileRunning.push_back({enabled(Tool::RefineButton), enabled(Tool::RefineSurfaceAction),
                                enabled(Tool::Mask2DButton), enabled(Tool::Mask2DAction),
                                enabled(Tool::RubberBandSelectAction), enabled(Tool::BoundingCubeSelectAction),
                                enabled(Tool::ExecuteFilterAction)});
    });
    // The spy has to exist before the flatten starts, or an early finish would go unseen.
    QSignalSpy finished(&view(), &Display3DWindow::postProcessFlattenFilterFinishSignal);
    ASSERT_TRUE(flattenThreeFaces(finished));
    // The filter took the selection before the untoggling cleared it.
    EXPECT_FALSE(window.rubberBandSelectAction->isChecked());

    ASSERT_EQ(whileRunning.size(), 1u);
    // One false for each of the seven tools sampled above. Vectors of different length are
    // unequal, so a tool added to the sample needs the count raised too.
    EXPECT_EQ(whileRunning[0], std::vector<bool>(7, false));
    for (Tool t : {Tool::RefineButton, Tool::RefineSurfaceAction, Tool::Mask2DButton, Tool::Mask2DAction,
                   Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction})
        EXPECT_TRUE(enabled(t)) << window.tools().name(t).toStdString();
    EXPECT_FALSE(enabled(Tool::TextureButton)) << "only what was withdrawn comes back";
    EXPECT_NE(data().visualHullSurfaceSnapshot().Get(), before);
    EXPECT_EQ(view().getNumberOfFaces(), data().visualHullSurfaceSnapshot()->GetNumberOfCells());
    ASSERT_EQ(newMeshAtSave.size(), 1u);
    EXPECT_TRUE(newMeshAtSave[0]) << "the save is asked for after the mesh was taken over";
}

TEST_F(EditingWindowFixture, ToolsDisabledBeforeASelectionStayDisabledAndAFailedRepairWarns)
{
    window.enable3dEditting();
    // Switching the selection off and on must give back only the tools it took away. This one was
    // disabled beforehand and stays so, while the rubber band tool returns.
    window.tools().enable(Tool::ExecuteFilterAction, false);
    view().enableSelection(false);
    view().enableSelection(true);
    EXPECT_FALSE(enabled(Tool::ExecuteFilterAction));
    EXPECT_TRUE(enabled(Tool::RubberBandSelectAction));

    // Every face listed: nothing is left to repair.
    window.tools().enable(Tool::ExecuteFilterAction, true);
    window.rubberBandSelectAction->setChecked(true);
    // The selection becomes the ids from 0 to the cell count less one, which is the whole mesh.
    std::vector<int> all(static_cast<std::size_t>(data().visualHullSurfaceSnapshot()->GetNumberOfCells()));
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    view().rubberBandStyle()->selectedCells() = all;
    vtkPolyData* before = data().visualHullSurfaceSnapshot();
    QSignalSpy saves(&window, &HvReconstruct3DGui::saveProjectDataSignal);
    QSignalSpy finished(&view(), &Display3DWindow::postProcessFlattenFilterFinishSignal);
    // Scripted before the trigger, because the warning appears while waitForFlatten is processing
    // events.
    ui.expectWarning(QStringLiteral("could not be flattened"));
    window.executeFilterAction->trigger();
    // The finish signal is awaited for a failed repair as well, and the tools are given back on
    // that path too.
    ASSERT_TRUE(waitForFlatten(finished));
    ui.verify();
    EXPECT_EQ(data().visualHullSurfaceSnapshot().Get(), before);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(enabled(Tool::ExecuteFilterAction));
}

TEST_F(EditingWindowFixture, ASelectionToolWithNoMeshShownIsReleased)
{
    window.enable3dEditting();
    // Showing the points takes the hull mesh off the screen. No events are processed after each
    // setChecked(true), so the action must be released before that call returns.
    view().render_sparse_points();
    window.boundingCubeSelectAction->setChecked(true);
    EXPECT_FALSE(window.boundingCubeSelectAction->isChecked());
    window.rubberBandSelectAction->setChecked(true);
    EXPECT_FALSE(window.rubberBandSelectAction->isChecked());
}

} // namespace
