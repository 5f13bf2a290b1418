#ifndef VISIBLESELECTORBASE_H
#define VISIBLESELECTORBASE_H

#include <vtkPolyDataAlgorithm.h>

#include <vector>

class vtkFloatArray;
class vtkMatrix4x4;
class vtkPointData;
class vtkPoints;
class vtkRenderer;

// What the visible-point and visible-cell selectors share: a point of the
// input is visible in a renderer's current view when it projects inside the
// selection rectangle and its depth lies in front of the depth buffer's value
// there plus a tolerance. Run the filter right after the renderer has rendered
// the view to test: the depth buffer is read, not re-rendered.
//
// Rectangles are in display pixels of the render window (origin lower left,
// the framebuffer's pixels, so a scaled display has more pixels than the
// widget). A rectangle reaching outside the window is cut to the window.
// Points behind the camera are never visible.
//
// Bad input: without a renderer or render window the run fails through VTK's
// error mechanism; an empty input, a window that never rendered or a renderer
// without a camera give an empty output. GUI thread only (it reads the
// OpenGL framebuffer); the renderer is borrowed, not reference-counted.
class VisibleSelectorBase : public vtkPolyDataAlgorithm
{
public:
    vtkTypeMacro(VisibleSelectorBase, vtkPolyDataAlgorithm);
    void PrintSelf(ostream& os, vtkIndent indent) override;

    void SetRenderer(vtkRenderer* renderer);
    vtkRenderer* GetRenderer() { return Renderer; }

    vtkSetMacro(SelectionWindow, int);
    vtkGetMacro(SelectionWindow, int);
    vtkBooleanMacro(SelectionWindow, int);

    // xmin, xmax, ymin, ymax.
    void SetSelection(int xmin, int xmax, int ymin, int ymax);
    void SetSelection(int rectangle[4]);
    void GetSelection(int rectangle[4]) const;

    vtkSetMacro(SelectInvisible, int);
    vtkGetMacro(SelectInvisible, int);
    vtkBooleanMacro(SelectInvisible, int);

    vtkSetClampMacro(Tolerance, double, 0.0, 1e299);
    vtkGetMacro(Tolerance, double);

    // Up to this many points the depth is asked per point; above, the
    // rectangle's depths are read once.
    static constexpr vtkIdType perPointQueryLimit = 25;
    // Whether the last run read the depth rectangle once.
    bool lastRunReadDepthOnce() const { return depthReadOnce_; }

protected:
    VisibleSelectorBase();
    ~VisibleSelectorBase() override;

    int FillInputPortInformation(int port, vtkInformation* info) override;
    int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                    vtkInformationVector* outputVector) override;

    // Hooks of one run, in this order: the run starts over n input points;
    // each selected point is reported with its new id in the output; then
    // the output (whose points are set afterwards) is completed.
    virtual void startRun(vtkIdType n, vtkPolyData* output) = 0;
    virtual void pointSelected(vtkIdType inputId, vtkIdType outputId) = 0;
    virtual void finishRun(vtkDataSet* input, vtkPolyData* output) = 0;

    vtkRenderer* Renderer;
    vtkMatrix4x4* CompositePerspectiveTransform;
    int SelectionWindow;
    int Selection[4];
    int InternalSelection[4];
    int SelectInvisible;
    double Tolerance;

private:
    VisibleSelectorBase(const VisibleSelectorBase&) = delete;
    void operator=(const VisibleSelectorBase&) = delete;

    // Captures the view and, for more than perPointQueryLimit points, the depths.
    void initialize(vtkIdType n);
    bool isVisible(const double x[3]);

    vtkFloatArray* depth_;
    bool depthReadOnce_;
};

#endif
