/*
 * Limits trackball-actor editing to one prop and adds a cell-picking mode that replaces it. The
 * press handlers choose the motion: pressOnTarget finds the renderer and prop under the cursor,
 * and only a hit on the target starts a state, which the base class then carries through mouse
 * moves and ends on release. While picking is on, the left press goes to pickCell and the other
 * handlers return at once. A pick reads the reference renderer but draws its highlight in the
 * window's first renderer.
 */
#include "interactorstyle.h"

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCellPicker.h>
#include <vtkDataSet.h>
#include <vtkDataSetMapper.h>
#include <vtkExtractSelection.h>
#include <vtkIdTypeArray.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSelection.h>
#include <vtkSelectionNode.h>
#include <vtkUnstructuredGrid.h>

#include <iostream>

vtkStandardNewMacro(InteractorStyle);

// picked starts at -1, the id the cell picker gives when it hits no cell, so -1 means nothing has
// been picked yet.
InteractorStyle::InteractorStyle()
    : target(nullptr), reference(nullptr), cellPicker(vtkSmartPointer<vtkCellPicker>::New()), pickData(nullptr),
      highlightMapper(vtkSmartPointer<vtkDataSetMapper>::New()), highlight(vtkSmartPointer<vtkActor>::New()),
      referenceRenderer(nullptr), picking(false), picked(-1)
{
}

InteractorStyle::~InteractorStyle() = default;

void InteractorStyle::setTargetActor(vtkActor* actor)
{
    target = actor;
}

void InteractorStyle::setReferenceActor(vtkActor* actor)
{
    reference = actor;
}

vtkActor* InteractorStyle::referenceActor() const
{
    return reference;
}

void InteractorStyle::setReferenceRenderer(vtkRenderer* renderer)
{
    referenceRenderer = renderer;
}

void InteractorStyle::setPickDataSet(vtkDataSet* data)
{
    pickData = data;
}

void InteractorStyle::enablePicking()
{
    picking = true;
}

void InteractorStyle::disablePicking()
{
    // The picked id is kept. Nothing is rendered here, so the highlight leaves the screen with the
    // next render.
    picking = false;
    if (vtkRenderer* first = firstRenderer())
        first->RemoveActor(highlight);
}

bool InteractorStyle::isPicking() const
{
    return picking;
}

int InteractorStyle::pickedCellId() const
{
    return picked;
}

vtkActor* InteractorStyle::highlightActor() const
{
    return highlight;
}

vtkRenderer* InteractorStyle::firstRenderer() const
{
    // Null without an interactor or a window, and also when the window has no renderer, so callers
    // test the result.
    if (!Interactor || !Interactor->GetRenderWindow())
        return nullptr;
    return Interactor->GetRenderWindow()->GetRenderers()->GetFirstRenderer();
}

bool InteractorStyle::pressOnTarget()
{
    const int* p = Interactor->GetEventPosition();
    FindPokedRenderer(p[0], p[1]);
    if (!CurrentRenderer)
        return false;
    FindPickedActor(p[0], p[1]);
    // A press on empty space leaves InteractionProp null. Without the first test it would equal an
    // unset target and start a drag on nothing.
    return target && InteractionProp == target;
}

void InteractorStyle::OnLeftButtonDown()
{
    if (picking) {
        pickCell();
        return;
    }
    if (!pressOnTarget())
        return;
    // Routes the mouse events to this style until the base class's release handler gives the focus
    // back.
    GrabFocus(EventCallbackCommand);
    // Shift only takes the focus: the base class would start a pan here.
    if (Interactor->GetShiftKey())
        return;
    if (Interactor->GetControlKey())
        StartSpin();
    else
        StartRotate();
}

void InteractorStyle::OnLeftButtonUp()
{
    // A press in picking mode took no focus and started no motion, so there is nothing to end.
    if (picking)
        return;
    vtkInteractorStyleTrackballActor::OnLeftButtonUp();
}

void InteractorStyle::OnMiddleButtonDown()
{
    if (picking || !pressOnTarget())
        return;
    GrabFocus(EventCallbackCommand);
    if (Interactor->GetControlKey())
        StartDolly();
    else
        StartPan();
}

void InteractorStyle::OnMiddleButtonUp()
{
    if (picking)
        return;
    vtkInteractorStyleTrackballActor::OnMiddleButtonUp();
}

void InteractorStyle::OnRightButtonDown()
{
    if (picking || !pressOnTarget())
        return;
    GrabFocus(EventCallbackCommand);
    StartUniformScale();
}

void InteractorStyle::OnRightButtonUp()
{
    if (picking)
        return;
    vtkInteractorStyleTrackballActor::OnRightButtonUp();
}

void InteractorStyle::pickCell()
{
    if (!referenceRenderer)
        return;
    const int* p = Interactor->GetEventPosition();
    FindPokedRenderer(p[0], p[1]);
    // The tolerance is a fraction of the window's diagonal: in a 1600 by 1200 window, 2000 pixels
    // across, it comes to 1 pixel.
    cellPicker->SetTolerance(0.0005);
    std::cout << "setting renderer in picker " << std::endl;
    if (CurrentRenderer == referenceRenderer)
        std::cout << "correct renderer picked " << std::endl;
    // The pick goes to the reference renderer whichever renderer lies under the cursor; the
    // comparison above only decides what is printed.
    cellPicker->Pick(p[0], p[1], 0, referenceRenderer);
    const vtkIdType id = cellPicker->GetCellId();
    // A miss keeps the previous id and highlight.
    if (id == -1)
        return;
    picked = static_cast<int>(id);
    // No data set to extract from: the id is all a pick gives.
    if (!pickData)
        return;

    auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
    ids->SetNumberOfComponents(1);
    // The id was counted in the mesh the picker hit but is looked up in pickData, so both must
    // number their cells alike.
    ids->InsertNextValue(id);
    auto node = vtkSmartPointer<vtkSelectionNode>::New();
    node->SetFieldType(vtkSelectionNode::CELL);
    node->SetContentType(vtkSelectionNode::INDICES);
    node->SetSelectionList(ids);
    auto selection = vtkSmartPointer<vtkSelection>::New();
    selection->AddNode(node);
    auto extract = vtkSmartPointer<vtkExtractSelection>::New();
    extract->SetInputData(0, pickData);
    extract->SetInputData(1, selection);
    extract->Update();
    auto cell = vtkSmartPointer<vtkUnstructuredGrid>::New();
    cell->ShallowCopy(extract->GetOutput());

    highlightMapper->SetInputData(cell);
    highlight->SetMapper(highlightMapper);
    highlight->GetProperty()->EdgeVisibilityOn();
    highlight->GetProperty()->SetEdgeColor(0, 1, 0);
    highlight->GetProperty()->SetLineWidth(3);
    // A copy of the matrix, so the highlight stays where the target was at the pick and does not
    // follow later moves. Without a target it remains the identity.
    auto placement = vtkSmartPointer<vtkMatrix4x4>::New();
    if (target)
        placement->DeepCopy(target->GetMatrix());
    highlight->SetUserMatrix(placement);
    // One actor serves all picks: a new cell replaces the old one, and adding an actor the
    // renderer already holds changes nothing.
    if (vtkRenderer* first = firstRenderer())
        first->AddActor(highlight);
    Interactor->Render();
}
