#ifndef INTERACTORSTYLE_H
#define INTERACTORSTYLE_H

#include <vtkInteractorStyleTrackballActor.h>
#include <vtkSmartPointer.h>

class vtkActor;
class vtkCellPicker;
class vtkDataSet;
class vtkDataSetMapper;
class vtkRenderer;

// Box editing in the 3D workspace: moves, turns and scales one target actor
// (the 3D box) and nothing else. Left drag rotates, Ctrl+left spins, middle
// pans, Ctrl+middle dollies, right scales uniformly; Shift+left starts
// nothing. A press that does not land on the target starts nothing.
//
// With picking on, a left press picks a cell in the reference renderer
// instead: its id is kept and, when a pick data set was given, the cell is
// shown with green edges at the target's current placement. Without a data
// set the id is kept and nothing is highlighted. Middle and right presses
// are ignored while picking.
//
// World units are those of the scene. GUI thread only; the target and
// reference actors, the renderer and the data set are borrowed.
class InteractorStyle : public vtkInteractorStyleTrackballActor
{
public:
    static InteractorStyle* New();
    vtkTypeMacro(InteractorStyle, vtkInteractorStyleTrackballActor);

    void setTargetActor(vtkActor* actor);
    void setReferenceActor(vtkActor* actor);
    vtkActor* referenceActor() const;
    void setReferenceRenderer(vtkRenderer* renderer);
    // The data set a picked cell is extracted from.
    void setPickDataSet(vtkDataSet* data);

    void enablePicking();
    // Leaves picking and takes the highlight off the first renderer.
    void disablePicking();
    bool isPicking() const;
    int pickedCellId() const;
    vtkActor* highlightActor() const;

    void OnLeftButtonDown() override;
    void OnLeftButtonUp() override;
    void OnMiddleButtonDown() override;
    void OnMiddleButtonUp() override;
    void OnRightButtonDown() override;
    void OnRightButtonUp() override;

protected:
    InteractorStyle();
    ~InteractorStyle() override;

private:
    // Finds the prop under the event position; true when it is the target.
    bool pressOnTarget();
    void pickCell();
    vtkRenderer* firstRenderer() const;

    vtkActor* target;
    vtkActor* reference;
    vtkSmartPointer<vtkCellPicker> cellPicker;
    vtkDataSet* pickData;
    vtkSmartPointer<vtkDataSetMapper> highlightMapper;
    vtkSmartPointer<vtkActor> highlight;
    vtkRenderer* referenceRenderer;
    bool picking;
    int picked;
};

#endif
