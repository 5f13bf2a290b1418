/*
 * Colours mesh cells by their position relative to a movable box and reads the selection back from
 * those colours. The style owns one byte buffer with three bytes per cell; the colour array and
 * the callback both point into it. On an interaction event the callback's paint rewrites the
 * buffer and Execute hands the array to the mesh as cell scalars. getSelectedCells later scans the
 * same buffer, so the colours are the only record of what is selected. setMesh has to come before
 * both, as it sizes the buffer and binds it.
 */
#include "vtkvolumetricselectioninteractorstyle.h"

#include <vtkActor.h>
#include <vtkBoxRepresentation.h>
#include <vtkBoxWidget2.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPlanes.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkTransform.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <iostream>

vtkStandardNewMacro(vtkVolumetricSelectionCallback);
vtkStandardNewMacro(vtkVolumetricSelectionInteractorStyle);

namespace
{

bool isFace(int type)
{
    return type == VTK_TRIANGLE || type == VTK_QUAD || type == VTK_POLYGON || type == VTK_TRIANGLE_STRIP;
}

bool isVertex(int type)
{
    return type == VTK_VERTEX || type == VTK_POLY_VERTEX;
}

} // namespace

vtkVolumetricSelectionCallback::vtkVolumetricSelectionCallback()
    : buffer(nullptr), selectionColour{255, 0, 0}, inside_(true), partial_(false), lastCount_(0), lastColoured_(0)
{
}

vtkVolumetricSelectionCallback::~vtkVolumetricSelectionCallback() = default;

// The buffer is kept as a bare pointer, so this must be called again whenever the owner resizes or
// replaces the storage behind it.
void vtkVolumetricSelectionCallback::setData(vtkSmartPointer<vtkUnsignedCharArray> c, vtkSmartPointer<vtkPolyData> m,
                                             unsigned char* b)
{
    colours = c;
    mesh = m;
    buffer = b;
}

void vtkVolumetricSelectionCallback::setSurroundedActor(vtkSmartPointer<vtkActor> actor)
{
    surroundedActor = actor;
}

bool vtkVolumetricSelectionCallback::paint(vtkObject* caller, bool withVertices)
{
    auto* widget = vtkBoxWidget2::SafeDownCast(caller);
    if (!widget)
        return false;
    planes = vtkSmartPointer<vtkPlanes>::New();
    if (!widget->GetRepresentation())
        widget->CreateDefaultRepresentation();
    auto* representation = vtkBoxRepresentation::SafeDownCast(widget->GetRepresentation());
    if (!representation)
        return false;
    representation->GetPlanes(planes);
    if (surroundedActor) {
        // An implicit function applies its transform to the point before evaluating it. With an
        // actor shifted by 10 along x, a mesh point at x = 1 is therefore tested at x = 11, in the
        // box's world frame.
        auto transform = vtkSmartPointer<vtkTransform>::New();
        transform->SetMatrix(surroundedActor->GetMatrix());
        planes->SetTransform(transform);
    }

    // Both counts are reset before the exits below, so lastCount gives 0 rather than an old value
    // when there is no mesh to colour.
    lastCount_ = 0;
    lastColoured_ = 0;
    if (!mesh || !buffer || !colours)
        return false;
    const vtkIdType cells = mesh->GetNumberOfCells();
    // The writes below are indexed by cell id, so an array that no longer matches the mesh's cell
    // count must not be painted.
    if (colours->GetNumberOfTuples() != cells)
        return false;
    std::fill(buffer, buffer + 3 * cells, static_cast<unsigned char>(255));

    const vtkIdType n = mesh->GetNumberOfPoints();
    std::vector<float> v(static_cast<std::size_t>(n));
    // The planes' value is negative inside the box and positive outside. The sign lets one test, v
    // <= 0, serve both modes: a point with value 2 counts as reached only when inside_ is false,
    // and a point exactly on the box counts in both.
    const float sign = inside_ ? 1.f : -1.f;
    for (vtkIdType p = 0; p < n; ++p) {
        double x[3];
        mesh->GetPoint(p, x);
        v[p] = sign * static_cast<float>(planes->FunctionValue(x));
    }

    // Cells are walked by id so that vertex, line and strip cells before the
    // polygons do not shift the colours of the faces.
    for (vtkIdType c = 0; c < cells; ++c) {
        const int type = mesh->GetCellType(c);
        if (!isFace(type) && !(withVertices && isVertex(type)))
            continue;
        vtkIdType count = 0;
        const vtkIdType* ids = nullptr;
        mesh->GetCellPoints(c, count, ids);
        vtkIdType reached = 0;
        // A triangle with values -1, 0 and 3 has two points reached: it is coloured, but enters
        // lastCount_ only with partial_ set. Vertex cells can be coloured, yet are never part of
        // lastCount_.
        for (vtkIdType k = 0; k < count; ++k)
            if (ids[k] >= 0 && ids[k] < n && v[ids[k]] <= 0.f)
                ++reached;
        if (reached == 0)
            continue;
        std::copy(selectionColour, selectionColour + 3, buffer + 3 * c);
        ++lastColoured_;
        if (isFace(type) && (partial_ || reached == count))
            ++lastCount_;
    }
    return true;
}

void vtkVolumetricSelectionCallback::Execute(vtkObject* caller, unsigned long, void*)
{
    const bool painted = paint(caller, false);
    if (!painted)
        return;
    std::cout << " num cells : " << lastCount_ << " " << lastColoured_ << " " << mesh->GetNumberOfPoints() << std::endl;
    mesh->GetCellData()->SetScalars(colours);
    // The colours were written through the bare buffer, which raises no modification time, so the
    // mesh is marked as changed before rendering.
    mesh->Modified();
    if (auto* widget = vtkBoxWidget2::SafeDownCast(caller))
        if (widget->GetInteractor())
            widget->GetInteractor()->Render();
}

vtkVolumetricSelectionInteractorStyle::vtkVolumetricSelectionInteractorStyle()
    : box(vtkSmartPointer<vtkBoxWidget2>::New()), boxCallback(vtkSmartPointer<vtkVolumetricSelectionCallback>::New()),
      colours(vtkSmartPointer<vtkUnsignedCharArray>::New()), hasData_(false),
      ownActor(vtkSmartPointer<vtkActor>::New()), ownMapper(vtkSmartPointer<vtkPolyDataMapper>::New()),
      ownPlanes(vtkSmartPointer<vtkPlanes>::New())
{
    colours->SetName("Colors");
    colours->SetNumberOfComponents(3);
    ownActor->SetMapper(ownMapper);
}

vtkVolumetricSelectionInteractorStyle::~vtkVolumetricSelectionInteractorStyle()
{
    // The callback points into the style's colour buffer. Removing the observers keeps a widget
    // that is still referenced elsewhere from calling it after the buffer is gone.
    box->RemoveAllObservers();
    box->SetInteractor(nullptr);
}

void vtkVolumetricSelectionInteractorStyle::setSurroundedActor(vtkSmartPointer<vtkActor> actor)
{
    surroundedActor = actor;
    boxCallback->setSurroundedActor(actor);
}

void vtkVolumetricSelectionInteractorStyle::setMesh(vtkSmartPointer<vtkPolyData> m)
{
    mesh = m;
    if (!colourBuffer.empty()) {
        std::cout << " color data deleted " << std::endl;
        colourBuffer.clear();
    }
    const vtkIdType cells = mesh ? mesh->GetNumberOfCells() : 0;
    // Assigning may move the storage, so the array and the callback are bound again afterwards.
    // Two cells give 6 bytes, all white; a null mesh gives an empty buffer, and hasData_ still
    // becomes true.
    colourBuffer.assign(static_cast<std::size_t>(3 * cells), 255);
    // The array reads the style's buffer; it must not free it (save = 1).
    colours->SetNumberOfComponents(3);
    colours->SetArray(colourBuffer.data(), 3 * cells, 1);
    boxCallback->setData(colours, mesh, colourBuffer.data());
    hasData_ = true;
}

void vtkVolumetricSelectionInteractorStyle::enableBox()
{
    std::cout << " enabling box " << std::endl;
    vtkRenderWindowInteractor* interactor = GetInteractor();
    if (!interactor)
        return;
    box->SetInteractor(interactor);
    box->CreateDefaultRepresentation();
    // Removing the callback before adding it keeps a repeated enableBox from running the colouring
    // twice for one event.
    box->RemoveObservers(vtkCommand::InteractionEvent, boxCallback);
    box->AddObserver(vtkCommand::InteractionEvent, boxCallback);
    // The widget draws in the renderer under the cursor; make sure there is one.
    box->SetCurrentRenderer(nullptr);
    box->EnabledOn();
    // The box is fitted to the actor's world bounds on each call, so earlier adjustments are lost.
    // Without an actor its placement is left as it is.
    if (surroundedActor) {
        double bounds[6];
        surroundedActor->GetBounds(bounds);
        // Exactly on the bounds (the representation's default would shrink the box).
        box->GetRepresentation()->SetPlaceFactor(1.0);
        box->GetRepresentation()->PlaceWidget(bounds);
        box->GetRepresentation()->BuildRepresentation();
    }
    interactor->Render();
}

void vtkVolumetricSelectionInteractorStyle::disableBox()
{
    if (!hasData_)
        return;
    std::cout << " disabling box " << std::endl;
    std::fill(colourBuffer.begin(), colourBuffer.end(), static_cast<unsigned char>(255));
    box->RemoveAllObservers();
    box->EnabledOff();
    if (mesh) {
        // RemoveArray goes by name, so the pointer is compared first: when other scalars have
        // become active on the mesh, nothing is taken off.
        if (mesh->GetCellData()->GetScalars() == colours.Get())
            mesh->GetCellData()->RemoveArray(colours->GetName());
        mesh->Modified();
    }
    // From here getSelectedCells adds nothing until setMesh is called again, so read the selection
    // before disabling the box.
    hasData_ = false;
}

void vtkVolumetricSelectionInteractorStyle::getSelectedCells(std::vector<int>& ids)
{
    if (!hasData_)
        return;
    const std::size_t cells = colourBuffer.size() / 3;
    std::size_t count = 0;
    for (std::size_t i = 0; i < cells; ++i)
        if (colourBuffer[3 * i + 1] == 0) {
            ids.push_back(static_cast<int>(i));
            ++count;
        }
    std::cout << " num selected cells : " << count << std::endl;
}

vtkBoxWidget2* vtkVolumetricSelectionInteractorStyle::boxWidget() const
{
    return box;
}

vtkVolumetricSelectionCallback* vtkVolumetricSelectionInteractorStyle::callback() const
{
    return boxCallback;
}

vtkPolyData* vtkVolumetricSelectionInteractorStyle::selectionMesh() const
{
    return mesh;
}
