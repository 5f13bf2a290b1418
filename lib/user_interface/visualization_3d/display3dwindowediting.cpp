// The 3D window's editing slots: face selection by rubber band or box, the
// flattening of the selection, and the visibility pass.
#include "display3dwindow.h"

#include "common_libs/SharedData/projectdata.h"
#include "display3dtools.h"
#include "display3dwindowediting_p.h"
#include "hvcamera/calibrationinfo.h"
#include "three-D-module/render-3d/flattenregionfilter.h"
#include "three-D-module/render-3d/sceneinteractorstyle.h"
#include "three-D-module/render-3d/visiblepointselector.h"

#include <opencv2/core.hpp>

#include <vtkActor.h>
#include <vtkAreaPicker.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <cmath>
#include <iostream>
#include <vector>

using Kind = hv::Display3DTools::Kind;

// The tools must exist before this runs, because the filters come from them. QThread emits started
// and finished from the filter's own thread, so Qt queues these connections: the slots run on the
// GUI thread, after control is back in its event loop, not inside filter->start().
void Display3DWindow::setUpEditing()
{
    e = std::make_unique<Editing>();
    e->rubberBandStyle = vtkSmartPointer<RubberBandSelectInteractorStyle>::New();
    e->volumetricStyle = vtkSmartPointer<vtkVolumetricSelectionInteractorStyle>::New();
    e->maskStyle = vtkSmartPointer<vtkMask3DSelectionInteractorStyle>::New();
    e->spareCamera = vtkSmartPointer<vtkCamera>::New();

    hv::Display3DTools* t = tools();
    // Slots of one signal run in the order of connection. Selection is therefore off before
    // preProcessFlattenFilterStartSignal goes out, and enableSelectionMode() has run before
    // postProcessFlattenFilterFinishSignal. Swapping these loops would change what listeners find.
    for (FlattenRegionFilter* filter : {t->refinedMeshFilter(), t->hullMeshFilter()})
        connect(filter, &QThread::started, this, &Display3DWindow::disableSelectionMode);
    for (FlattenRegionFilter* filter : {t->refinedMeshFilter(), t->hullMeshFilter()})
        connect(filter, &QThread::finished, this, &Display3DWindow::enableSelectionMode);
    for (FlattenRegionFilter* filter : {t->refinedMeshFilter(), t->hullMeshFilter()})
        connect(filter, &QThread::started, this, &Display3DWindow::preProcessFlattenFilterStartSignal);
    for (FlattenRegionFilter* filter : {t->refinedMeshFilter(), t->hullMeshFilter()})
        connect(filter, &QThread::finished, this, &Display3DWindow::postProcessFlattenFilterFinishSignal);
    // The window listens to its own two signals, so one emit both switches the style and tells
    // outside listeners.
    connect(this, &Display3DWindow::enableVolumetricStyleSignal, this, &Display3DWindow::enableVolumetricSelectStyle);
    connect(this, &Display3DWindow::enableRubberBandStyleSignal, this, &Display3DWindow::enableSelectDataStyle);
    connect(t, &hv::Display3DTools::flattenFailed, this, &Display3DWindow::flattenFailedSignal);
}

RubberBandSelectInteractorStyle* Display3DWindow::rubberBandStyle() const
{
    return e->rubberBandStyle;
}

vtkVolumetricSelectionInteractorStyle* Display3DWindow::volumetricStyle() const
{
    return e->volumetricStyle;
}

vtkMask3DSelectionInteractorStyle* Display3DWindow::maskStyle() const
{
    return e->maskStyle;
}

vtkCamera* Display3DWindow::visibilityCamera() const
{
    return e->spareCamera;
}

// Sets mesh and renderer as a pair, so the style selects on the mesh of the view it works in. The
// refined mesh is asked for first. On false the style keeps its earlier input.
bool Display3DWindow::handRubberBandShownMesh()
{
    hv::Display3DTools* t = tools();
    hv::ProjectData* data = projectDataSlot();
    if (t->isShown(Kind::Refined)) {
        e->rubberBandStyle->setInputMesh(data->optimizedMeshSnapshot());
        e->rubberBandStyle->setRenderer(t->renderer(Kind::Refined));
        return true;
    }
    if (t->isShown(Kind::HullMesh)) {
        e->rubberBandStyle->setInputMesh(data->visualHullSurfaceSnapshot());
        e->rubberBandStyle->setRenderer(t->renderer(Kind::HullMesh));
        return true;
    }
    return false;
}

void Display3DWindow::enableSelectDataStyle(bool on)
{
    if (!on) {
        std::cout << " disabling rubberband selection mode " << std::endl;
        e->rubberBandStyle->clearSelection();
        EnableSceneStyleRendering();
        return;
    }
    // The box goes first, then the scene style serves as a common starting point, so box and
    // rubber band are not active together.
    e->volumetricStyle->disableBox();
    EnableSceneStyleRendering();
    if (handRubberBandShownMesh()) {
        // Picker and style go in only once a mesh has been handed over, and the mode is written
        // last, after EnableSceneStyleRendering() has run.
        interactor()->SetPicker(tools()->areaPicker());
        interactor()->SetInteractorStyle(e->rubberBandStyle);
        renderNow();
        modeSlot() = 2;
        return;
    }
    // With no mesh on screen the rubber-band style is not installed, and the tool buttons are told
    // to untoggle.
    Q_EMIT untoggleSelectionToolsSignal();
    modeSlot() = 2;
}

// Switching on first ends any rubber-band selection, then gives the style its actor and mesh.
// Switching off removes the box and returns to the scene style.
void Display3DWindow::enableVolumetricSelectStyle(bool on)
{
    if (!on) {
        e->volumetricStyle->disableBox();
        EnableSceneStyleRendering();
        return;
    }
    renderNow();
    enableSelectDataStyle(false);
    hv::Display3DTools* t = tools();
    hv::ProjectData* data = projectDataSlot();
    const bool refined = t->isShown(Kind::Refined);
    if (refined || t->isShown(Kind::HullMesh)) {
        // Actor and mesh must belong to the same kind, so both follow the one refined flag. The
        // style has both and is installed before the box is enabled.
        e->volumetricStyle->setSurroundedActor(t->actor(refined ? Kind::Refined : Kind::HullMesh));
        e->volumetricStyle->setMesh(refined ? data->optimizedMeshSnapshot() : data->visualHullSurfaceSnapshot());
        interactor()->SetInteractorStyle(e->volumetricStyle);
        renderNow();
        e->volumetricStyle->enableBox();
        renderNow();
    } else {
        Q_EMIT untoggleSelectionToolsSignal();
    }
    std::cout << " set style to volumetric select " << std::endl;
    modeSlot() = 3;
}

void Display3DWindow::disableSelectDataStyle()
{
    Q_EMIT enableRubberBandStyleSignal(false);
}

void Display3DWindow::disableVolumetricSelectStyle()
{
    Q_EMIT enableVolumetricStyleSignal(false);
}

// Runs when a filter thread ends. Re-entering the mode takes a new snapshot from the project data.
// The final signal gives back the tools that applyFlatteningFilter() switched off, whatever the
// mode.
void Display3DWindow::enableSelectionMode()
{
    if (modeSlot() == 2)
        enableSelectDataStyle(true);
    else if (modeSlot() == 3)
        enableVolumetricSelectStyle(true);
    Q_EMIT enableSelection(true);
}

// Runs when a filter thread starts. Modes other than 2, navigation included, take the box branch.
void Display3DWindow::disableSelectionMode()
{
    if (modeSlot() == 2) {
        std::cout << " disabling rubberband selection mode " << std::endl;
        e->rubberBandStyle->clearSelection();
    } else {
        e->volumetricStyle->disableBox();
    }
    EnableSceneStyleRendering();
}

// Starts the filter only for a non-empty selection. Each path that starts nothing must emit
// enableSelection(true) itself, since no finished signal will follow to do it.
void Display3DWindow::flattenSelection(FlattenRegionFilter* filter, vtkPolyData* mesh, bool refined)
{
    const int mode = modeSlot();
    if (mode == 2) {
        // This refers to the style's own list, so the ids have to reach the filter before
        // clearSelection() empties it.
        std::vector<int>& selected = e->rubberBandStyle->selectedCells();
        if (selected.empty()) {
            Q_EMIT enableSelection(true);
            // Through the window's own connection this also calls enableSelectDataStyle(false), so
            // an empty request leaves rubber-band selection.
            Q_EMIT enableRubberBandStyleSignal(false);
            return;
        }
        filter->setInputMesh(mesh);
        filter->setCellsToDelete(selected);
        filter->start();
        // The hull's selection stays until the filter's start ends the mode.
        if (refined)
            e->rubberBandStyle->clearSelection();
    } else if (mode == 3) {
        filter->setInputMesh(mesh);
        std::vector<int> ids;
        // The cells inside the box are read before the hull branch below disables it.
        e->volumetricStyle->getSelectedCells(ids);
        if (!refined) {
            e->volumetricStyle->disableBox();
            EnableSceneStyleRendering();
        }
        // Nothing lay inside the box. Entering the mode again brings back the box and its style,
        // which the hull branch has just removed, so the user can place it anew.
        if (ids.empty()) {
            Q_EMIT enableSelection(true);
            enableVolumetricSelectStyle(true);
            return;
        }
        filter->setCellsToDelete(ids);
        filter->start();
    } else {
        Q_EMIT enableSelection(true);
    }
}

// Switches the selection tools off before deciding anything. They return either at once, when no
// filter starts, or through enableSelectionMode() when the thread ends.
void Display3DWindow::applyFlatteningFilter()
{
    std::cout << " apply flattening filter " << std::endl;
    Q_EMIT enableSelection(false);
    hv::Display3DTools* t = tools();
    hv::ProjectData* data = projectDataSlot();
    FlattenRegionFilter* refinedFilter = t->refinedMeshFilter();
    FlattenRegionFilter* hullFilter = t->hullMeshFilter();
    // A filter reads its input while it runs: a second request waits for
    // the tools to come back when the first ends.
    if (refinedFilter->isRunning() || hullFilter->isRunning()) {
        std::cout << " a flattening filter is running " << std::endl;
        return;
    }
    // A refined mesh over the point limit does not enter this branch; unless the hull mesh is
    // shown, the request ends by giving the tools back.
    if (t->isShown(Kind::Refined) && data->isOptimizedMeshBelowPointLimit()) {
        flattenSelection(refinedFilter, data->optimizedMeshSnapshot(), true);
        renderNow();
    } else if (t->isShown(Kind::HullMesh)) {
        flattenSelection(hullFilter, data->visualHullSurfaceSnapshot(), false);
    } else {
        Q_EMIT enableSelection(true);
    }
}

// Hands the active style the current snapshot of the shown mesh without leaving the mode. In modes
// other than 2 and 3 nothing happens.
void Display3DWindow::resetSelectInputData()
{
    hv::Display3DTools* t = tools();
    hv::ProjectData* data = projectDataSlot();
    if (modeSlot() == 2) {
        // Selected ids count cells of the previous mesh, so they are dropped before another mesh
        // comes in.
        e->rubberBandStyle->clearSelection();
        if (t->isShown(Kind::Refined))
            e->rubberBandStyle->setInputMesh(data->optimizedMeshSnapshot());
        else if (t->isShown(Kind::HullMesh))
            e->rubberBandStyle->setInputMesh(data->visualHullSurfaceSnapshot());
    } else if (modeSlot() == 3) {
        if (t->isShown(Kind::Refined))
            e->volumetricStyle->setMesh(data->optimizedMeshSnapshot());
        else if (t->isShown(Kind::HullMesh))
            e->volumetricStyle->setMesh(data->visualHullSurfaceSnapshot());
    }
}

// Takes the hull for activeMesh 0 and the refined mesh for 1; with another value the visibility
// mesh already set is used.
void Display3DWindow::computeMeshVisiblity()
{
    hv::ProjectData* data = projectDataSlot();
    if (data->activeMesh == 0)
        data->setVisibilityMesh(data->visualHullSurfaceSnapshot());
    else if (data->activeMesh == 1)
        data->setVisibilityMesh(data->optimizedMeshSnapshot());
    visibilityPass(true);
    Q_EMIT visibilityComputedSignal();
}

void Display3DWindow::computeOptimizedParameterizedMeshVisibility()
{
    visibilityPass(false);
    // Set before the emit, so a directly connected listener already finds the flag true.
    projectDataSlot()->optimizedVisibilityDone = true;
    Q_EMIT optimizedParameterizedMeshVisibilityComputedSignal();
}

// Renders the visibility mesh once from each calibrated camera and asks the scene style which
// points show. The visibility mesh must be set, as it is dereferenced unchecked. The visibility
// renderer is still on screen when the pass returns.
void Display3DWindow::visibilityPass(bool verbose)
{
    hv::Display3DTools* t = tools();
    hv::ProjectData* data = projectDataSlot();
    Calibration_Info* cameras = calibrationSlot();
    vtkRenderer* visibility = t->renderer(Kind::Visibility);
    if (!t->isShown(Kind::Visibility)) {
        clearingStep();
        renderWindow()->AddRenderer(visibility);
        t->setShown(Kind::Visibility, true);
    }
    if (verbose)
        std::cout << "computing the visibility" << std::endl;

    // The scene style keeps this selector for computeVisiblePoints(), so it must be set before the
    // camera loop.
    auto selector = vtkSmartPointer<VisiblePointsSelector>::New();
    selector->SetInputData(data->visibilityMesh);
    selector->SetRenderer(visibility);
    sceneStyle()->setVisiblePointsSelector(selector);

    const vtkIdType m = data->visibilityMesh->GetNumberOfPoints();
    std::vector<bool> marked(static_cast<std::size_t>(m), false);
    std::vector<std::vector<int>> lists(static_cast<std::size_t>(m));
    if (verbose)
        std::cout << "number of display points : " << m << std::endl;

    // Without a calibration the loop is skipped and every point gets an empty list.
    const int count = cameras ? cameras->get_cam_count() : 0;
    for (int i = 0; i < count; ++i) {
        // Marks of the previous camera must go, or its points would be credited to this one too.
        std::fill(marked.begin(), marked.end(), false);
        double c[3];
        cameras->get_camera_center(i, c);
        cv::Mat R;
        cameras->get_rotation(i, R);
        // Row 1 of R is the camera's y axis in world coordinates. It points down in the picture,
        // so the view-up is its negative. The matrix must hold doubles. A zero row leaves the
        // previous view-up.
        const double up[3] = {R.at<double>(1, 0), R.at<double>(1, 1), R.at<double>(1, 2)};
        const double length = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
        if (length > 0.0)
            e->spareCamera->SetViewUp(-up[0] / length, -up[1] / length, -up[2] / length);
        // Row 2 is the viewing direction. The eye sits half a world unit behind the centre and
        // looks through it. With R the identity and the centre at the origin, the position is (0,
        // 0, -0.5), the view runs along +z and view-up is (0, -1, 0).
        e->spareCamera->SetPosition(c[0] - 0.5 * R.at<double>(2, 0), c[1] - 0.5 * R.at<double>(2, 1),
                                    c[2] - 0.5 * R.at<double>(2, 2));
        e->spareCamera->SetFocalPoint(c);
        visibility->SetActiveCamera(e->spareCamera);
        // The whole mesh between the clipping planes, whatever the scale.
        visibility->ResetCameraClippingRange();
        // The picture must be drawn from this pose before the points are tested, otherwise the
        // test would see the previous camera's view.
        renderNow();
        sceneStyle()->computeVisiblePoints(marked);
        // The style may hand back another length. The camera then counts as seeing nothing, and
        // the loop below stays within the vector.
        if (marked.size() != static_cast<std::size_t>(m))
            marked.assign(static_cast<std::size_t>(m), false);
        long long seen = 0;
        for (vtkIdType p = 0; p < m; ++p)
            if (marked[p]) {
                // Cameras come in rising order, so each list is sorted: a point seen by cameras 0
                // and 3 gets {0, 3}.
                lists[p].push_back(i);
                ++seen;
            }
        if (verbose)
            std::cout << " number of visible points : " << seen << " " << selector->GetOutput()->GetNumberOfPoints()
                      << std::endl;
    }
    data->setVisibleCameraLists(lists);
}
