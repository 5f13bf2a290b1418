/*
 * Turns a finished rubber band into a set of selected cells. The base class tracks the drag; on
 * release the rectangle goes to the cell selector, which compares the mesh with the depth buffer
 * of a fresh render. Its output is copied into one lasting poly data that the red actor draws, and
 * its ids into selected_.
 */
#include "rubberbandselectinteractorstyle.h"

#include "vtkvisiblecellselector.h"

#include <vtkActor.h>
#include <vtkDataSetMapper.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <algorithm>

vtkStandardNewMacro(RubberBandSelectInteractorStyle);

RubberBandSelectInteractorStyle::RubberBandSelectInteractorStyle()
    : selectedActor(vtkSmartPointer<vtkActor>::New()), selectedMapper(vtkSmartPointer<vtkDataSetMapper>::New()),
      cellSelector(vtkSmartPointer<vtkVisibleCellSelector>::New()), selection(vtkSmartPointer<vtkPolyData>::New())
{
    // The mapper is tied to this object once, so later code refills selection in place and must
    // not replace it.
    selectedMapper->SetInputData(selection);
    // Scalars copied along with the mesh would otherwise override the red.
    selectedMapper->ScalarVisibilityOff();
    selectedActor->SetMapper(selectedMapper);
    selectedActor->GetProperty()->SetColor(1, 0, 0);
}

RubberBandSelectInteractorStyle::~RubberBandSelectInteractorStyle() = default;

void RubberBandSelectInteractorStyle::setInputMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    inputMesh = mesh;
}

vtkPolyData* RubberBandSelectInteractorStyle::selectionMesh() const
{
    return inputMesh;
}

void RubberBandSelectInteractorStyle::setRenderer(vtkSmartPointer<vtkRenderer> r)
{
    // Keeps the highlight from staying behind in the renderer being left.
    if (renderer && renderer != r)
        renderer->RemoveActor(selectedActor);
    renderer = r;
}

vtkPolyData* RubberBandSelectInteractorStyle::selectionResult() const
{
    return selection;
}

vtkActor* RubberBandSelectInteractorStyle::selectionActor() const
{
    return selectedActor;
}

void RubberBandSelectInteractorStyle::clearSelection()
{
    selected_.clear();
    selection->Initialize();
    // Makes the mapper drop the old cells at the next render; none is started here.
    selection->Modified();
}

void RubberBandSelectInteractorStyle::OnLeftButtonUp()
{
    // Read first, because the base class resets Interaction on release.
    const bool wasSelecting = Interaction == SELECTING;
    vtkInteractorStyleRubberBand3D::OnLeftButtonUp();
    if (wasSelecting)
        selectInRectangle();
}

void RubberBandSelectInteractorStyle::selectInRectangle()
{
    // The previous selection stays when this returns early.
    if (!renderer || !inputMesh || !GetInteractor())
        return;
    // The depth buffer must hold the mesh as it is seen now, without the
    // previous selection or the band: render just before the selector reads it.
    renderer->RemoveActor(selectedActor);
    GetInteractor()->Render();

    if (cellSelector->GetRenderer() != renderer.Get())
        cellSelector->SetRenderer(renderer);
    cellSelector->SetInputData(inputMesh);
    // A drag can run in any direction, but the selector takes minimum before maximum: from (300,
    // 200) to (100, 250) gives 100, 300, 200, 250.
    cellSelector->SetSelection(std::min(StartPosition[0], EndPosition[0]), std::max(StartPosition[0], EndPosition[0]),
                               std::min(StartPosition[1], EndPosition[1]), std::max(StartPosition[1], EndPosition[1]));
    cellSelector->SelectionWindowOn();
    // The mesh may have changed in place since the last rectangle.
    cellSelector->Modified();
    cellSelector->Update();

    selection->DeepCopy(cellSelector->GetOutput());
    selection->Modified();
    cellSelector->getSelectedCells(selected_);
    renderer->AddActor(selectedActor);
    GetInteractor()->Render();
}
