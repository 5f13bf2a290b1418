/*
 * Rebuilds as poly data those input cells whose points were all selected by the base class's run.
 * The hooks share one map from input point id to output point id: startRun fills it with -1,
 * pointSelected enters the new ids, and finishRun translates the cells through it and notes the
 * ids of those it keeps. That list stays readable until the next run starts.
 */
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
    // Every list present, so that a run that selects nothing gives a valid empty mesh.
    output->SetVerts(vtkSmartPointer<vtkCellArray>::New());
    output->SetLines(vtkSmartPointer<vtkCellArray>::New());
    output->SetPolys(vtkSmartPointer<vtkCellArray>::New());
    output->SetStrips(vtkSmartPointer<vtkCellArray>::New());
}

void vtkVisibleCellSelector::pointSelected(vtkIdType inputId, vtkIdType outputId)
{
    pointMap_[static_cast<std::size_t>(inputId)] = outputId;
}

namespace
{

// The list of the output a cell is written to: points, lines and strips
// keep their kind, every other cell becomes a polygon over its points.
vtkCellArray* outputList(vtkPolyData* output, int type)
{
    // The lists returned are the ones startRun installed, so inserting into them changes the
    // output directly.
    switch (type) {
    case VTK_VERTEX:
    case VTK_POLY_VERTEX:
        return output->GetVerts();
    case VTK_LINE:
    case VTK_POLY_LINE:
        return output->GetLines();
    case VTK_TRIANGLE_STRIP:
        return output->GetStrips();
    default:
        return output->GetPolys();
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
        // A cell without points would pass the test below without a single check, so it is left
        // out here.
        if (count == 0)
            continue;
        mapped.resize(static_cast<std::size_t>(count));
        bool all = true;
        // The search ends at the first point that was not selected. With a map of {0, -1, 1}, cell
        // (0, 2) is written as (0, 1), while cell (0, 1, 2) stops at its second point and is
        // dropped.
        for (vtkIdType k = 0; k < count && all; ++k) {
            const vtkIdType p = ids->GetId(k);
            all = p >= 0 && p < static_cast<vtkIdType>(pointMap_.size()) && pointMap_[p] >= 0;
            if (all)
                mapped[k] = pointMap_[p];
        }
        if (!all)
            continue;
        outputList(output, input->GetCellType(c))->InsertNextCell(count, mapped.data());
        selectedCells_.push_back(static_cast<int>(c));
    }
    pointMap_.clear();
}
