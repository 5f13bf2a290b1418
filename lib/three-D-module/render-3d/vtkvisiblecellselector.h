#ifndef VTKVISIBLECELLSELECTOR_H
#define VTKVISIBLECELLSELECTOR_H

#include "visibleselectorbase.h"

#include <vector>

// The cells of the input whose points are all visible in the renderer's
// current view (or all invisible, with select invisible on), each written
// with its own points and cell type, and the ids of those input cells in
// input order. The rubber-band selection picks the faces under its rectangle
// with it. See VisibleSelectorBase for frames, threading and bad input.
class vtkVisibleCellSelector : public VisibleSelectorBase
{
public:
    static vtkVisibleCellSelector* New();
    vtkTypeMacro(vtkVisibleCellSelector, VisibleSelectorBase);

    // Ids (in the input) of the cells of the last run's output, in order.
    void getSelectedCells(std::vector<int>& ids) const;

protected:
    vtkVisibleCellSelector();
    ~vtkVisibleCellSelector() override;

    void startRun(vtkIdType n, vtkPolyData* output) override;
    void pointSelected(vtkIdType inputId, vtkIdType outputId) override;
    void finishRun(vtkDataSet* input, vtkPolyData* output) override;

private:
    vtkVisibleCellSelector(const vtkVisibleCellSelector&) = delete;
    void operator=(const vtkVisibleCellSelector&) = delete;

    std::vector<vtkIdType> pointMap_;
    std::vector<int> selectedCells_;
};

#endif
