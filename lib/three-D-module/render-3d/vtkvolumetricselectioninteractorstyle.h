#ifndef VTKVOLUMETRICSELECTIONINTERACTORSTYLE_H
#define VTKVOLUMETRICSELECTIONINTERACTORSTYLE_H

#include <vtkCommand.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkSmartPointer.h>

#include <vector>

class vtkActor;
class vtkBoxWidget2;
class vtkPlanes;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkUnsignedCharArray;

// Observer of an adjustable box (a vtkBoxWidget2): on each interaction event
// it colours the faces of the mesh that reach into the box (at least one
// point inside or on the box; with the inside flag false, outside or on it)
// in the selection colour (255, 0, 0) and every other face white, as cell
// scalars of the mesh. The box is in world coordinates; the surrounded
// actor's matrix maps the mesh's points into the world.
//
// Cells are coloured by cell id: faces (triangles, quads, polygons, strips)
// take part, other cells stay white. Without a mesh or colour buffer an
// event colours nothing. GUI thread only.
class vtkVolumetricSelectionCallback : public vtkCommand
{
public:
    static vtkVolumetricSelectionCallback* New();
    vtkTypeMacro(vtkVolumetricSelectionCallback, vtkCommand);

    // The mesh, its colours array and the buffer the array uses (3 bytes
    // per cell of the mesh); all three are owned by the style.
    void setData(vtkSmartPointer<vtkUnsignedCharArray> colours, vtkSmartPointer<vtkPolyData> mesh,
                 unsigned char* buffer);
    void setSurroundedActor(vtkSmartPointer<vtkActor> actor);
    void setInside(bool inside) { inside_ = inside; }
    void setPartial(bool partial) { partial_ = partial; }
    // The faces that reached the box at the last event: wholly inside (or
    // partly, with the partial flag).
    long long lastCount() const { return lastCount_; }

    void Execute(vtkObject* caller, unsigned long eventId, void* callData) override;

protected:
    vtkVolumetricSelectionCallback();
    ~vtkVolumetricSelectionCallback() override;

    // The colouring pass for the box of caller; also colours vertex cells
    // when asked. Returns false when there was nothing to colour.
    bool paint(vtkObject* caller, bool withVertices);

    vtkSmartPointer<vtkUnsignedCharArray> colours;
    vtkSmartPointer<vtkPolyData> mesh;
    vtkSmartPointer<vtkPlanes> planes;
    vtkSmartPointer<vtkActor> surroundedActor;
    unsigned char* buffer;
    unsigned char selectionColour[3];
    bool inside_;
    bool partial_;
    long long lastCount_;
    long long lastColoured_;
};

// Box-shaped face selection in the 3D workspace: an adjustable box around
// the surrounded actor; every change of the box recolours the mesh's faces
// (see vtkVolumetricSelectionCallback) and getSelectedCells lists the faces
// in the selection colour. Camera navigation as the trackball camera.
//
// Call order: setSurroundedActor, setMesh, enableBox; disableBox returns the
// style to idle and takes the colours off the mesh. disableBox and
// getSelectedCells do nothing before a mesh is given. GUI thread only.
class vtkVolumetricSelectionInteractorStyle : public vtkInteractorStyleTrackballCamera
{
public:
    static vtkVolumetricSelectionInteractorStyle* New();
    vtkTypeMacro(vtkVolumetricSelectionInteractorStyle, vtkInteractorStyleTrackballCamera);

    void setSurroundedActor(vtkSmartPointer<vtkActor> actor);
    void setMesh(vtkSmartPointer<vtkPolyData> mesh);
    void enableBox();
    void disableBox();
    // Appends the ids of the cells in the selection colour.
    void getSelectedCells(std::vector<int>& ids);

    vtkBoxWidget2* boxWidget() const;
    vtkVolumetricSelectionCallback* callback() const;
    bool hasData() const { return hasData_; }
    vtkPolyData* selectionMesh() const;

protected:
    vtkVolumetricSelectionInteractorStyle();
    ~vtkVolumetricSelectionInteractorStyle() override;

private:
    vtkVolumetricSelectionInteractorStyle(const vtkVolumetricSelectionInteractorStyle&) = delete;
    void operator=(const vtkVolumetricSelectionInteractorStyle&) = delete;

    vtkSmartPointer<vtkBoxWidget2> box;
    vtkSmartPointer<vtkVolumetricSelectionCallback> boxCallback;
    vtkSmartPointer<vtkActor> surroundedActor;
    vtkSmartPointer<vtkPolyData> mesh;
    vtkSmartPointer<vtkUnsignedCharArray> colours;
    std::vector<unsigned char> colourBuffer;
    bool hasData_;
    // Built with the style and kept for its lifetime; the selection does not use them.
    vtkSmartPointer<vtkActor> ownActor;
    vtkSmartPointer<vtkPolyDataMapper> ownMapper;
    vtkSmartPointer<vtkPlanes> ownPlanes;
};

#endif
