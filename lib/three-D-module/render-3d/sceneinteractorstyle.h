#ifndef SCENEINTERACTORSTYLE_H
#define SCENEINTERACTORSTYLE_H

#include <QMap>

#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkSmartPointer.h>

#include <vector>

class vtkActor;
class vtkCellPicker;
class VisiblePointsSelector;

namespace hv
{
class SharedData2D;
}

// Navigation of the 3D workspace (trackball camera) with camera picking: a
// double click of the left button on a camera glyph shows that camera's image
// (hv::SharedData2D::displayCamera). Two presses count as a double click when
// they lie at most doubleClickDistance pixels apart (display pixels); the
// platform's double click (which VTK reports as a double-click event rather
// than a second press) counts as the second press.
//
// A click on empty space or on a prop that is not a camera glyph does
// nothing. GUI thread only; the camera map and the shared data are borrowed.
class SceneInteractorStyle : public vtkInteractorStyleTrackballCamera
{
public:
    static SceneInteractorStyle* New();
    vtkTypeMacro(SceneInteractorStyle, vtkInteractorStyleTrackballCamera);

    static constexpr int doubleClickDistance = 5;

    void setCameraActorMap(QMap<vtkActor*, int>* map);
    void setSharedData2D(hv::SharedData2D* data);

    // Visibility queries: the selector (its input and renderer set by the
    // caller) is run after refreshView(), so the depth buffer holds the
    // current view. computeVisiblePoints assigns one flag per input point
    // (empty without a selector). refreshView counts as a left press at the
    // interactor's last event position and dollies the camera by a factor
    // of 1.1^0.01, which renders.
    void setVisiblePointsSelector(vtkSmartPointer<VisiblePointsSelector> selector);
    void refreshView();
    void computeVisiblePoints(std::vector<bool>& flags);

    void OnLeftButtonDown() override;
    void SetInteractor(vtkRenderWindowInteractor* interactor) override;

protected:
    SceneInteractorStyle();
    ~SceneInteractorStyle() override;

private:
    // Counts one press at the event position; picks on the second of a pair.
    void countPress();
    void onDoubleClick();

    int pressCount;
    int lastPosition[2];
    unsigned long doubleClickObserver;
    vtkSmartPointer<vtkCellPicker> picker;
    QMap<vtkActor*, int>* cameraActors;
    hv::SharedData2D* sharedData;
    vtkSmartPointer<VisiblePointsSelector> visiblePoints;
};

#endif
