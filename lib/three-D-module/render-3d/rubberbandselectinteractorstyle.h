#ifndef RUBBERBANDSELECTINTERACTORSTYLE_H
#define RUBBERBANDSELECTINTERACTORSTYLE_H

#include <vtkInteractorStyleRubberBand3D.h>
#include <vtkSmartPointer.h>

#include <vector>

class vtkActor;
class vtkDataSetMapper;
class vtkPolyData;
class vtkRenderer;
class vtkVisibleCellSelector;

// Rubber-band face selection in the 3D workspace: a left drag draws a
// rectangle; on release the faces of the input mesh whose points are all
// visible inside it are selected, shown in red over the mesh, and their ids
// (cell ids of the input mesh) kept. Each rectangle replaces the previous
// selection. Right drag rotates, middle drag pans, the wheel zooms (the
// VTK base bindings).
//
// Rectangles are in the render window's display pixels. GUI thread only.
// Without a mesh or renderer a rectangle selects nothing.
class RubberBandSelectInteractorStyle : public vtkInteractorStyleRubberBand3D
{
public:
    static RubberBandSelectInteractorStyle* New();
    vtkTypeMacro(RubberBandSelectInteractorStyle, vtkInteractorStyleRubberBand3D);

    void setInputMesh(vtkSmartPointer<vtkPolyData> mesh);
    vtkPolyData* selectionMesh() const;
    void setRenderer(vtkSmartPointer<vtkRenderer> renderer);
    // Empties the selected ids and the shown selection.
    void clearSelection();
    // Ids of the selected cells; the 3D window reads and empties them.
    std::vector<int>& selectedCells() { return selected_; }
    vtkPolyData* selectionResult() const;
    vtkActor* selectionActor() const;

    void OnLeftButtonUp() override;

protected:
    RubberBandSelectInteractorStyle();
    ~RubberBandSelectInteractorStyle() override;

private:
    RubberBandSelectInteractorStyle(const RubberBandSelectInteractorStyle&) = delete;
    void operator=(const RubberBandSelectInteractorStyle&) = delete;

    void selectInRectangle();

    vtkSmartPointer<vtkPolyData> inputMesh;
    vtkSmartPointer<vtkActor> selectedActor;
    vtkSmartPointer<vtkDataSetMapper> selectedMapper;
    vtkSmartPointer<vtkVisibleCellSelector> cellSelector;
    vtkSmartPointer<vtkRenderer> renderer;
    vtkSmartPointer<vtkPolyData> selection;
    std::vector<int> selected_;
};

#endif
