/*
 * Records what the base class's pass over the points selects, both as vertex cells for the output
 * and as flags for the caller.
 */
#include "visiblepointselector.h"

#include <vtkCellArray.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(VisiblePointsSelector);

VisiblePointsSelector::VisiblePointsSelector() = default;
VisiblePointsSelector::~VisiblePointsSelector() = default;

void VisiblePointsSelector::getVisibility(std::vector<bool>& flags) const
{
    flags = visibility_;
}

void VisiblePointsSelector::startRun(vtkIdType n, vtkPolyData*)
{
    visibility_.assign(static_cast<std::size_t>(n), false);
    vertices_ = vtkSmartPointer<vtkCellArray>::New();
}

void VisiblePointsSelector::pointSelected(vtkIdType inputId, vtkIdType outputId)
{
    // The cell takes the output number, the flag the input number: if input point 7 is selected
    // third, the cell holds 2 and flag 7 is set.
    vertices_->InsertNextCell(1, &outputId);
    visibility_[static_cast<std::size_t>(inputId)] = true;
}

void VisiblePointsSelector::finishRun(vtkDataSet*, vtkPolyData* output)
{
    output->SetVerts(vertices_);
}
