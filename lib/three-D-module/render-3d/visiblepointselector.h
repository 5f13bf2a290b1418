#ifndef VISIBLEPOINTSELECTOR_H
#define VISIBLEPOINTSELECTOR_H

#include "visibleselectorbase.h"

#include <vector>

// The points of the input visible in the renderer's current view (or, with
// select invisible on, those not visible), as one vertex per point with the
// input's point data, and a flag per input point that marks the selected
// ones. The 3D workspace asks it which mesh points a camera sees.
// See VisibleSelectorBase for frames, threading and bad input.
class VisiblePointsSelector : public VisibleSelectorBase
{
public:
    static VisiblePointsSelector* New();
    vtkTypeMacro(VisiblePointsSelector, VisibleSelectorBase);

    // One flag per input point of the last run, true for every selected point.
    void getVisibility(std::vector<bool>& flags) const;

protected:
    VisiblePointsSelector();
    ~VisiblePointsSelector() override;

    void startRun(vtkIdType n, vtkPolyData* output) override;
    void pointSelected(vtkIdType inputId, vtkIdType outputId) override;
    void finishRun(vtkDataSet* input, vtkPolyData* output) override;

private:
    VisiblePointsSelector(const VisiblePointsSelector&) = delete;
    void operator=(const VisiblePointsSelector&) = delete;

    std::vector<bool> visibility_;
    vtkSmartPointer<vtkCellArray> vertices_;
};

#endif
