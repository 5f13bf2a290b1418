#include "vtkvisiblecellselector.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

#include <algorithm>

vtkStandardNewMacro(vtkVisibleCellSelector);

vtkVisibleCellSelector::vtkVisibleCellSelector() = default;
vtkVisibleCellSelector::~vtkVisibleCellSelector() = default;

void vtkVisibleCellSelector::getSelectedCells(std::vector<int>& ids) const
{
    ids = selectedCells_;
}

void vtkVisibleCellSelector::startRun(vtkIdType n, vtkPolyData* output)
{
    pointMap_.assign(static_cast<std::size_t>(n), -1);
    selectedCells_.clear();
    output->AllocateEstimate(0, 1);
}

void vtkVisibleCellSelector::pointSelected(vtkIdType inputId, vtkIdType outputId)
{
    pointMap_[static_cast<std::size_t>(inputId)] = outputId;
}

namespace
{

// The polydata cell type a cell is written as: the surface and point types
// keep theirs, any other cell becomes a polygon over its points.
int outputType(int type)
{
    switch (type) {
    case VTK_VERTEX:
    case VTK_POLY_VERTEX:
    case VTK_LINE:
    case VTK_POLY_LINE:
    case VTK_TRIANGLE:
    case VTK_QUAD:
    case VTK_POLYGON:
    case VTK_TRIANGLE_STRIP:
        return type;
    default:
        return VTK_POLYGON;
    }
}

} // namespace

void vtkVisibleCellSelector::finishRun(vtkDataSet* input, vtkPolyData* output)
{
    const vtkIdType cells = input->GetNumberOfCells();
    if (pointMap_.empty() || cells == 0) {
        pointMap_.clear();
        return;
    }
    auto ids = vtkSmartPointer<vtkIdList>::New();
    std::vector<vtkIdType> mapped;
    for (vtkIdType c = 0; c < cells; ++c) {
        input->GetCellPoints(c, ids);
        const vtkIdType count = ids->GetNumberOfIds();
        if (count == 0)
            continue;
        mapped.resize(static_cast<std::size_t>(count));
        bool all = true;
        for (vtkIdType k = 0; k < count && all; ++k) {
            const vtkIdType p = ids->GetId(k);
            all = p >= 0 && p < static_cast<vtkIdType>(pointMap_.size()) && pointMap_[p] >= 0;
            if (all)
                mapped[k] = pointMap_[p];
        }
        if (!all)
            continue;
        output->InsertNextCell(outputType(input->GetCellType(c)), count, mapped.data());
        selectedCells_.push_back(static_cast<int>(c));
    }
    pointMap_.clear();
}
