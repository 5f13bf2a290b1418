/*
 * Adds two things to trackball navigation: opening a camera's image by double click, and asking
 * which points are visible. Plain presses and double-click events both end in countPress, which
 * pairs them by distance and picks on the second. Visibility queries first force a render through
 * refreshView, then run the selector on the resulting depth buffer.
 */
#include "sceneinteractorstyle.h"

#include "common_libs/SharedData/shareddata2d.h"
#include "visiblepointselector.h"

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCellPicker.h>
#include <vtkCommand.h>
#include <vtkObjectFactory.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <cmath>

vtkStandardNewMacro(SceneInteractorStyle);

SceneInteractorStyle::SceneInteractorStyle()
    : pressCount(0), lastPosition{0, 0}, doubleClickObserver(0), picker(vtkSmartPointer<vtkCellPicker>::New()),
      cameraActors(nullptr), sharedData(nullptr)
{
    picker->SetTolerance(0.001);
}

SceneInteractorStyle::~SceneInteractorStyle() = default;

void SceneInteractorStyle::setCameraActorMap(QMap<vtkActor*, int>* map)
{
    cameraActors = map;
}

void SceneInteractorStyle::setSharedData2D(hv::SharedData2D* data)
{
    sharedData = data;
}

void SceneInteractorStyle::countPress()
{
    vtkRenderWindowInteractor* interactor = GetInteractor();
    if (!interactor)
        return;
    ++pressCount;
    const int* position = interactor->GetEventPosition();
    const double dx = position[0] - lastPosition[0];
    const double dy = position[1] - lastPosition[1];
    // Cut to whole pixels: a move of (4, 4) is 5.66 pixels long, counts as 5 and still makes a
    // pair.
    const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
    lastPosition[0] = position[0];
    lastPosition[1] = position[1];
    // A press too far away is not discarded but becomes the first of a new pair.
    if (distance > doubleClickDistance)
        pressCount = 1;
    if (pressCount != 2)
        return;
    // Reset before the pick, so that a third press starts a new pair whether or not a camera was
    // hit.
    pressCount = 0;
    FindPokedRenderer(position[0], position[1]);
    if (!CurrentRenderer || !cameraActors)
        return;
    picker->Pick(position[0], position[1], 0, CurrentRenderer);
    vtkActor* actor = vtkActor::SafeDownCast(picker->GetViewProp());
    // The map's value() gives 0 for an unknown actor, which would pass for camera 0, hence the
    // contains() test.
    if (actor && cameraActors->contains(actor) && sharedData)
        sharedData->displayCamera(cameraActors->value(actor));
}

void SceneInteractorStyle::OnLeftButtonDown()
{
    countPress();
    vtkInteractorStyleTrackballCamera::OnLeftButtonDown();
}

void SceneInteractorStyle::SetInteractor(vtkRenderWindowInteractor* interactor)
{
    // The tag belongs to the old interactor, so the observer is removed before the base class
    // switches to the new one.
    if (GetInteractor() && doubleClickObserver)
        GetInteractor()->RemoveObserver(doubleClickObserver);
    doubleClickObserver = 0;
    vtkInteractorStyleTrackballCamera::SetInteractor(interactor);
    // Qt reports the second press of a double click as a double-click event
    // alone, which the base style does not forward.
    if (interactor)
        doubleClickObserver =
            interactor->AddObserver(vtkCommand::LeftButtonDoubleClickEvent, this, &SceneInteractorStyle::onDoubleClick);
}

void SceneInteractorStyle::onDoubleClick()
{
    countPress();
}

void SceneInteractorStyle::setVisiblePointsSelector(vtkSmartPointer<VisiblePointsSelector> selector)
{
    visiblePoints = selector;
}

void SceneInteractorStyle::refreshView()
{
    vtkRenderWindowInteractor* interactor = GetInteractor();
    if (!interactor)
        return;
    OnLeftButtonDown();
    OnLeftButtonUp();
    const int* position = interactor->GetEventPosition();
    FindPokedRenderer(position[0], position[1]);
    if (!CurrentRenderer)
        return;
    // A dolly too small to see makes the interactor render the current view.
    GrabFocus(EventCallbackCommand);
    StartDolly();
    // With VTK's default factors of 10 and 1 the exponent is 0.01 and the dolly about 1.00095. It
    // is not undone, so repeated calls add up.
    Dolly(std::pow(1.1, MotionFactor * 0.001 * MouseWheelMotionFactor));
    EndDolly();
    ReleaseFocus();
}

void SceneInteractorStyle::computeVisiblePoints(std::vector<bool>& flags)
{
    flags.clear();
    if (!visiblePoints)
        return;
    refreshView();
    // A new view changes the depth buffer but none of the selector's inputs, so without this
    // Update() could skip the run.
    visiblePoints->Modified();
    visiblePoints->Update();
    visiblePoints->getVisibility(flags);
}
