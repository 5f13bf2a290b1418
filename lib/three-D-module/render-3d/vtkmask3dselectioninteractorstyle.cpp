/*
 * Ties an adjustable box to a project: on a box event the callback recolours the mesh through the
 * inherited paint, then copies the box's geometry into the project data and renders. The style
 * owns the box, the callback and a colour array, and passes the project data pointer on to the
 * callback. It does not join box and callback itself; a caller can do so through boxWidget and
 * callback.
 */
#include "vtkmask3dselectioninteractorstyle.h"

#include "common_libs/SharedData/projectdata.h"

#include <vtkBoxRepresentation.h>
#include <vtkBoxWidget2.h>
#include <vtkCellData.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>

vtkStandardNewMacro(vtkMask3DSelectionCallback);
vtkStandardNewMacro(vtkMask3DSelectionInteractorStyle);

vtkMask3DSelectionCallback::vtkMask3DSelectionCallback() : projectData(nullptr) {}

vtkMask3DSelectionCallback::~vtkMask3DSelectionCallback() = default;

void vtkMask3DSelectionCallback::Execute(vtkObject* caller, unsigned long, void*)
{
    auto* widget = vtkBoxWidget2::SafeDownCast(caller);
    if (!widget)
        return;
    // Painting comes first because paint creates the box's default representation when there is
    // none, and the geometry copy below reads it. A true result also means that mesh and colours
    // are set.
    if (paint(caller, true)) {
        mesh->GetCellData()->SetScalars(colours);
        mesh->Modified();
    }
    auto* representation = vtkBoxRepresentation::SafeDownCast(widget->GetRepresentation());
    if (projectData && projectData->boxSelection && representation) {
        projectData->boxSelection->Reset();
        representation->GetPolyData(projectData->boxSelection);
        projectData->boxSelection->Modified();
    }
    if (widget->GetInteractor())
        widget->GetInteractor()->Render();
}

vtkMask3DSelectionInteractorStyle::vtkMask3DSelectionInteractorStyle()
    : box(vtkSmartPointer<vtkBoxWidget2>::New()), boxCallback(vtkSmartPointer<vtkMask3DSelectionCallback>::New()),
      colours(vtkSmartPointer<vtkUnsignedCharArray>::New()), projectData(nullptr)
{
    colours->SetName("Colors");
    colours->SetNumberOfComponents(3);
}

vtkMask3DSelectionInteractorStyle::~vtkMask3DSelectionInteractorStyle()
{
    // Observers and interactor are dropped explicitly, since a caller that took a reference
    // through boxWidget can keep the widget alive longer than the style.
    box->RemoveAllObservers();
    box->SetInteractor(nullptr);
}

void vtkMask3DSelectionInteractorStyle::setProjectData(hv::ProjectData* data)
{
    projectData = data;
    boxCallback->setProjectData(data);
}

vtkBoxWidget2* vtkMask3DSelectionInteractorStyle::boxWidget() const
{
    return box;
}

vtkMask3DSelectionCallback* vtkMask3DSelectionInteractorStyle::callback() const
{
    return boxCallback;
}

void vtkMask3DSelectionInteractorStyle::whitenColours()
{
    // Leaving here also skips the render, so a button release without a colour buffer asks for no
    // extra frame.
    if (colourBuffer.empty())
        return;
    std::fill(colourBuffer.begin(), colourBuffer.end(), static_cast<unsigned char>(255));
    if (GetInteractor())
        GetInteractor()->Render();
}

void vtkMask3DSelectionInteractorStyle::OnLeftButtonUp()
{
    whitenColours();
    vtkInteractorStyleTrackballCamera::OnLeftButtonUp();
}

void vtkMask3DSelectionInteractorStyle::OnMiddleButtonUp()
{
    whitenColours();
    vtkInteractorStyleTrackballCamera::OnMiddleButtonUp();
}

void vtkMask3DSelectionInteractorStyle::OnRightButtonUp()
{
    whitenColours();
    vtkInteractorStyleTrackballCamera::OnRightButtonUp();
}
