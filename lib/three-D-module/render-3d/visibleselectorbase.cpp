/*
 * Selects the points of a data set by comparing their projected depth with the renderer's depth
 * buffer. RequestData drives a run: startRun resets the subclass, initialize fixes rectangle,
 * matrix and depth source, then isVisible judges the points one by one and pointSelected reports
 * those chosen. finishRun lets the subclass complete the output. The buffer is read as it stands,
 * so the caller must have rendered the wanted view beforehand.
 */
#include "visibleselectorbase.h"

#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <algorithm>

VisibleSelectorBase::VisibleSelectorBase()
    : Renderer(nullptr), CompositePerspectiveTransform(vtkMatrix4x4::New()),
      SelectionWindow(0), Selection{0, 1600, 0, 1600}, InternalSelection{0, 1600, 0, 1600}, SelectInvisible(0),
      Tolerance(0.01), depth_(nullptr), depthReadOnce_(false)
{
}

VisibleSelectorBase::~VisibleSelectorBase()
{
    CompositePerspectiveTransform->Delete();
    if (depth_)
        depth_->Delete();
}

void VisibleSelectorBase::SetRenderer(vtkRenderer* renderer)
{
    // Modified() is called only on a real change, so setting the same renderer again does not
    // cause a new run.
    if (Renderer == renderer)
        return;
    Renderer = renderer;
    Modified();
}

void VisibleSelectorBase::SetSelection(int xmin, int xmax, int ymin, int ymax)
{
    if (Selection[0] == xmin && Selection[1] == xmax && Selection[2] == ymin && Selection[3] == ymax)
        return;
    Selection[0] = xmin;
    Selection[1] = xmax;
    Selection[2] = ymin;
    Selection[3] = ymax;
    Modified();
}

void VisibleSelectorBase::SetSelection(int rectangle[4])
{
    SetSelection(rectangle[0], rectangle[1], rectangle[2], rectangle[3]);
}

void VisibleSelectorBase::GetSelection(int rectangle[4]) const
{
    std::copy(Selection, Selection + 4, rectangle);
}

int VisibleSelectorBase::FillInputPortInformation(int, vtkInformation* info)
{
    info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
    return 1;
}

void VisibleSelectorBase::initialize(vtkIdType n)
{
    const int* size = Renderer->GetRenderWindow()->GetSize();
    // Clipping works on this copy, so the caller's rectangle survives a change of window size.
    if (SelectionWindow)
        std::copy(Selection, Selection + 4, InternalSelection);
    else {
        InternalSelection[0] = 0;
        // Both ends are inclusive: a window 800 pixels wide gives 0 to 799.
        InternalSelection[1] = size[0] - 1;
        InternalSelection[2] = 0;
        InternalSelection[3] = size[1] - 1;
    }
    // Depths outside the framebuffer do not exist: a larger rectangle is cut.
    InternalSelection[0] = std::max(InternalSelection[0], 0);
    // In that window 700 to 900 becomes 700 to 799, while 900 to 950 becomes 900 to 799, which
    // counts as empty.
    InternalSelection[1] = std::min(InternalSelection[1], size[0] - 1);
    InternalSelection[2] = std::max(InternalSelection[2], 0);
    InternalSelection[3] = std::min(InternalSelection[3], size[1] - 1);

    // The range 0 to 1 puts projected depths on the scale of the depth buffer.
    CompositePerspectiveTransform->DeepCopy(
        Renderer->GetActiveCamera()->GetCompositeProjectionTransformMatrix(Renderer->GetTiledAspectRatio(), 0, 1));

    depthReadOnce_ = false;
    // An empty rectangle needs no depths, since isVisible rejects every point before looking one
    // up.
    const bool emptyRectangle =
        InternalSelection[1] < InternalSelection[0] || InternalSelection[3] < InternalSelection[2];
    if (n > perPointQueryLimit && !emptyRectangle) {
        // One read of the rectangle instead of one framebuffer query per point.
        if (!depth_)
            depth_ = vtkFloatArray::New();
        Renderer->GetRenderWindow()->GetZbufferData(InternalSelection[0], InternalSelection[2], InternalSelection[1],
                                                    InternalSelection[3], depth_);
        depthReadOnce_ = true;
    }
}

bool VisibleSelectorBase::isVisible(const double x[3])
{
    double view[4] = {x[0], x[1], x[2], 1.0};
    CompositePerspectiveTransform->MultiplyPoint(view, view);
    // Behind the camera (or in its plane) the division would mirror the point.
    if (view[3] <= 0.0)
        return false;
    Renderer->SetViewPoint(view[0] / view[3], view[1] / view[3], view[2] / view[3]);
    Renderer->ViewToDisplay();
    double display[3];
    Renderer->GetDisplayPoint(display);
    const int* r = InternalSelection;
    // Written as a negated "inside" test so that NaN coordinates fail it too and never reach the
    // integer casts below.
    if (!(display[0] >= r[0] && display[0] <= r[1] && display[1] >= r[2] && display[1] <= r[3]))
        return false;
    const int column = static_cast<int>(display[0]);
    const int row = static_cast<int>(display[1]);
    double z;
    // The array holds the rectangle row by row from its lower left corner. For columns 100 to 299
    // and rows from 50, pixel (120, 52) is at 2 * 200 + 20 = 420.
    if (depthReadOnce_)
        z = depth_->GetValue(static_cast<vtkIdType>(row - r[2]) * (r[1] - r[0] + 1) + (column - r[0]));
    else
        z = Renderer->GetZ(column, row);
    // A point on the visible surface has nearly the depth stored there; the tolerance keeps
    // rounding from hiding it. With 0.01 and a stored 0.495, a depth of 0.500 passes and 0.520
    // does not.
    return display[2] < z + Tolerance;
}

int VisibleSelectorBase::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                     vtkInformationVector* outputVector)
{
    vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
    vtkPolyData* output = vtkPolyData::GetData(outputVector);
    const vtkIdType n = input ? input->GetNumberOfPoints() : 0;
    // Comes before the checks, so a run that stops early leaves the subclass with reset results,
    // not those of the last run. finishRun is not called in those cases.
    startRun(std::max<vtkIdType>(n, 0), output);
    if (n <= 0)
        return 1;
    if (!Renderer) {
        vtkErrorMacro(<< "Renderer must be set");
        return 0;
    }
    vtkRenderWindow* window = Renderer->GetRenderWindow();
    if (!window) {
        vtkErrorMacro(<< "No render window -- can't get window size to query z buffer.");
        return 0;
    }
    // Before the first render there are no depths to compare with, and asking for the active
    // camera would create one. The output stays empty, without an error.
    if (window->GetNeverRendered() || !Renderer->IsActiveCameraCreated())
        return 1;

    auto points = vtkSmartPointer<vtkPoints>::New();
    points->Allocate(n / 2 + 1);
    vtkPointData* inPD = input->GetPointData();
    vtkPointData* outPD = output->GetPointData();
    outPD->CopyAllocate(inPD);

    initialize(n);
    // Gives about 20 progress reports: 1000 points make a step of 51. The added 1 keeps the step
    // from being 0 below 20 points.
    const vtkIdType progressStep = n / 20 + 1;
    bool abort = false;
    for (vtkIdType id = 0; id < n && !abort; ++id) {
        if (id % progressStep == 0) {
            UpdateProgress(static_cast<double>(id) / n);
            // An abort only ends the loop; the points selected so far are still delivered.
            abort = GetAbortExecute() != 0;
            if (abort)
                break;
        }
        double x[3];
        input->GetPoint(id, x);
        const bool visible = isVisible(x);
        // Skips visible points when the invisible ones are wanted, and hidden points otherwise.
        if (visible == (SelectInvisible != 0))
            continue;
        // Output numbers run from 0 without gaps, and the point data is copied under the same
        // number to stay aligned.
        const vtkIdType newId = points->InsertNextPoint(x);
        outPD->CopyData(inPD, id, newId);
        pointSelected(id, newId);
    }
    finishRun(input, output);
    output->SetPoints(points);
    output->Squeeze();
    // Frees the depth values but keeps the array object for the next run.
    if (depth_)
        depth_->Initialize();
    return 1;
}

void VisibleSelectorBase::PrintSelf(ostream& os, vtkIndent indent)
{
    Superclass::PrintSelf(os, indent);
    os << indent << "Renderer: " << Renderer << "\n";
    os << indent << "Selection Window: " << (SelectionWindow ? "On\n" : "Off\n");
    os << indent << "Selection: \n";
    os << indent << "  Xmin,Xmax: (" << Selection[0] << ", " << Selection[1] << ")\n";
    os << indent << "  Ymin,Ymax: (" << Selection[2] << ", " << Selection[3] << ")\n";
    os << indent << "Tolerance: " << Tolerance << "\n";
    os << indent << "Select Invisible: " << (SelectInvisible ? "On\n" : "Off\n");
}
