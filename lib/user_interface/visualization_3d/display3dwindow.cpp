/*
 * Shows one kind of reconstruction data at a time in a VTK widget. A render call takes the data
 * renderers out of the window, adds the one it needs, notes it as current and writes the point and
 * face counts; the renderers and actors come mostly from Display3DTools. The box follows its own
 * path: add_hull places it, the box style moves it, and save_hull_points turns it into a new
 * coordinate frame for the calibration and the project data. Drawing goes through renderNow, so
 * that a RenderHold can merge requests. The project data must be set before data is rendered.
 */
#include "display3dwindow.h"

#include "boxframe.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "display3dtools.h"
#include "display3dwindowediting_p.h"
#include "hvcamera/calibrationinfo.h"
#include "three-D-module/render-3d/interactorstyle.h"
#include "three-D-module/render-3d/sceneinteractorstyle.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkDataSet.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkJPEGReader.h>
#include <vtkPlaneSource.h>
#include <vtkTexture.h>
#include <vtkTransform.h>
#include <vtkMapper.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <cmath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <iostream>
#include <utility>

using Kind = hv::Display3DTools::Kind;

// The raw pointers of the setters are borrowed and not deleted here, whereas the smart pointers
// keep the window's own VTK objects alive.
struct Display3DWindow::Private {
    Calibration_Info* calibration = nullptr;
    hv::ProjectInfo* projectInfo = nullptr;
    hv::ProjectData* projectData = nullptr;
    hv::SharedData2D* sharedData = nullptr;
    ContextData* context = nullptr;

    vtkSmartPointer<vtkGenericOpenGLRenderWindow> renderWindow;
    // Holds the frame of the box coordinates until the first data kind is shown.
    vtkSmartPointer<vtkRenderer> referenceRenderer;
    vtkSmartPointer<vtkActor> referenceActor;
    bool referenceShown = false;
    // The window's own unit-cube pipeline: the current renderer until the first switch, never shown.
    vtkSmartPointer<vtkRenderer> cubeRenderer;

    // Borrowed from the tools or from the smart pointers of this struct. In a mesh view current is
    // the plain mesh renderer and alternate the textured one, even while the textured one is on
    // screen; the tests for "which mesh" rely on this.
    vtkRenderer* current = nullptr;
    vtkRenderer* alternate = nullptr;
    // Both actors stay null until showMesh runs for the first time, so setRepresentation and
    // renderTexturedSurface test them before use.
    vtkActor* meshActor = nullptr;
    vtkActor* texturedActor = nullptr;
    // Becomes 0 when the scene style is installed and 1 when EnableHullStyleRendering installs the
    // box style. EnablePicking also installs the box style but leaves this value as it is, and
    // callers can write it through modeSlot.
    int mode = 0;
    vtkSmartPointer<SceneInteractorStyle> sceneStyle;
    vtkSmartPointer<InteractorStyle> boxStyle;
    vtkSmartPointer<vtkPolyData> boxPoints;
    vtkSmartPointer<vtkPolyDataMapper> boxMapper;
    vtkSmartPointer<vtkActor> boxActor;
    bool boxShown = false;
    // The first placement of the box in a project, shown again until the box is applied.
    bool placementKept = false;
    // Minimum and maximum per axis in turn: axis a has its minimum at 2a and its maximum at 2a +
    // 1, the order vtkCubeSource expects.
    double placementBounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

    // The window's own pipelines, reached by no connection of the program.
    vtkSmartPointer<vtkPolyData> ownPoints;
    vtkSmartPointer<vtkRenderer> ownPointRenderer;
    vtkSmartPointer<vtkRenderer> ownNormalsRenderer;
    vtkSmartPointer<vtkPolyDataMapper> ownPointMapper;
    bool dataWithNormals = false;
    QString pictureFolder;
    QString pictureBase;
    vtkSmartPointer<vtkRenderer> texturedRenderer;
    vtkSmartPointer<vtkTexture> texture;
    hv::Display3DTools* tools = nullptr;
    // Render holds alive, and whether a render was asked for under them.
    int renderHolds = 0;
    // Set by renderNow under a hold and cleared by the last hold to go, which then draws once for
    // all the requests.
    bool renderPending = false;
    // An updateDisplay render waits for the end of the event-loop turn.
    bool renderScheduled = false;
};

Display3DWindow::Display3DWindow(QWidget* parent, Qt::WindowFlags flags)
    : QVTKOpenGLNativeWidget(parent, flags), d(std::make_unique<Private>())
{
    d->renderWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    // Multisampling moves depths at silhouettes and slows the software renderer.
    d->renderWindow->SetMultiSamples(0);
    setRenderWindow(d->renderWindow);

    d->sceneStyle = vtkSmartPointer<SceneInteractorStyle>::New();
    d->boxStyle = vtkSmartPointer<InteractorStyle>::New();
    d->boxPoints = vtkSmartPointer<vtkPolyData>::New();
    d->boxMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    d->boxMapper->SetInputData(d->boxPoints);
    d->boxActor = vtkSmartPointer<vtkActor>::New();
    d->boxActor->SetMapper(d->boxMapper);
    // A new view edits the (not yet shown) box, in navigation mode 0: the
    // data switches that end a selection, a project load and Box Mode off
    // install the scene style.
    interactor()->SetInteractorStyle(d->boxStyle);

    d->referenceRenderer = vtkSmartPointer<vtkRenderer>::New();
    // Renderers on layer 1 are drawn over those on layer 0, which is why the window is given two
    // layers further down.
    d->referenceRenderer->SetLayer(1);
    d->renderWindow->AddRenderer(d->referenceRenderer);
    d->referenceShown = true;
    auto referenceMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    // The empty data gives the mapper a valid input while nothing is drawn: the actor is needed
    // for its matrix, which defines the frame the box coordinates are expressed in.
    referenceMapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
    d->referenceActor = vtkSmartPointer<vtkActor>::New();
    d->referenceActor->SetMapper(referenceMapper);
    d->referenceRenderer->AddActor(d->referenceActor);
    d->boxStyle->setReferenceRenderer(d->referenceRenderer);
    d->boxStyle->setTargetActor(d->boxActor);
    d->boxStyle->setReferenceActor(d->referenceActor);

    auto cube = vtkSmartPointer<vtkCubeSource>::New();
    auto cubeMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    cubeMapper->SetInputConnection(cube->GetOutputPort());
    auto cubeActor = vtkSmartPointer<vtkActor>::New();
    cubeActor->SetMapper(cubeMapper);
    d->cubeRenderer = vtkSmartPointer<vtkRenderer>::New();
    d->cubeRenderer->AddActor(cubeActor);
    // Gives current a valid target from the start, so that resetCamera and the view presets can
    // use its camera before any data has been shown.
    d->current = d->cubeRenderer;

    d->ownPoints = vtkSmartPointer<vtkPolyData>::New();
    d->ownPointMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    auto ownPointActor = vtkSmartPointer<vtkActor>::New();
    ownPointActor->SetMapper(d->ownPointMapper);
    d->ownPointRenderer = vtkSmartPointer<vtkRenderer>::New();
    d->ownPointRenderer->SetLayer(1);
    d->ownPointRenderer->AddActor(ownPointActor);
    auto normalsMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    // Bound once here, while ownPointMapper gets the same point set only when
    // render_new_data_dense shows it.
    normalsMapper->SetInputData(d->ownPoints);
    auto normalsActor = vtkSmartPointer<vtkActor>::New();
    normalsActor->SetMapper(normalsMapper);
    d->ownNormalsRenderer = vtkSmartPointer<vtkRenderer>::New();
    d->ownNormalsRenderer->SetLayer(1);
    d->ownNormalsRenderer->AddActor(normalsActor);
    d->texturedRenderer = vtkSmartPointer<vtkRenderer>::New();
    d->texturedRenderer->SetLayer(1);
    d->texture = vtkSmartPointer<vtkTexture>::New();

    d->tools = new hv::Display3DTools;
    // As a child object the tools are deleted by Qt together with the window, so the raw pointer
    // needs no delete.
    d->tools->setParent(this);
    connect(this, &Display3DWindow::updateMeshMatrixSignal, this, &Display3DWindow::updateMeshMatrix);
    // The cameras moved into the box frame: the glyphs are rebuilt from them.
    connect(this, &Display3DWindow::resetCamerasSignal, this, &Display3DWindow::resetCameras);

    d->renderWindow->SetNumberOfLayers(2);
    vtkRenderer* back = d->tools->backgroundRenderer();
    d->renderWindow->AddRenderer(back);
    // The background camera frames the picture exactly.
    vtkImageData* picture = d->tools->backgroundPicture();
    double origin[3];
    double spacing[3];
    int extent[6];
    picture->GetOrigin(origin);
    picture->GetSpacing(spacing);
    picture->GetExtent(extent);
    // Pixel centres lie on the extent indices, so the height counts one pixel more than their
    // difference. With origin 0, spacing 1 and an extent of 0..639 by 0..479, the centre is
    // (319.5, 239.5) and h is 480.
    const double x = origin[0] + 0.5 * (extent[0] + extent[1]) * spacing[0];
    const double y = origin[1] + 0.5 * (extent[2] + extent[3]) * spacing[1];
    const double h = (extent[3] - extent[2] + 1) * spacing[1];
    vtkCamera* camera = back->GetActiveCamera();
    camera->ParallelProjectionOn();
    // Read before the focal point moves, because the distance is derived from position and focal
    // point and would change with them. The parallel scale is half the visible height, 240 for a
    // height of 480.
    const double distance = camera->GetDistance();
    camera->SetParallelScale(0.5 * h);
    camera->SetFocalPoint(x, y, 0.0);
    camera->SetPosition(x, y, distance);

    d->sceneStyle->setCameraActorMap(d->tools->cameraMap());
    setUpEditing();
    d->mode = 0;
}

// Defined here, where Private is a complete type, because the unique_ptr needs the full definition
// to delete it.
Display3DWindow::~Display3DWindow() = default;

void Display3DWindow::setCalibration(Calibration_Info* calibration)
{
    d->calibration = calibration;
}

void Display3DWindow::setProjectInfo(hv::ProjectInfo* info)
{
    d->projectInfo = info;
}

// Hands the same pointer to the tools and the mask style, so that all three work on one project.
// The render functions use it without a null test, so it has to be set before the first of them
// runs.
void Display3DWindow::setProjectData(hv::ProjectData* data)
{
    d->projectData = data;
    d->tools->setProjectData(data);
    e->maskStyle->setProjectData(data);
}

// The highlight signals go straight to the tools without passing through the window. Connections
// add up, so call this once per object: a second call with the same one would run each slot twice
// per signal.
void Display3DWindow::setSharedData2D(hv::SharedData2D* data)
{
    d->sharedData = data;
    d->sceneStyle->setSharedData2D(data);
    connect(data, &hv::SharedData2D::highlightCamera3DSignal, d->tools, &hv::Display3DTools::setCameraToSelected);
    connect(data, &hv::SharedData2D::unhighlightCamera3DSignal, d->tools, &hv::Display3DTools::setCameraToUnSelected);
}

void Display3DWindow::setContextData(ContextData* context)
{
    d->context = context;
}

// Without project data the answer is false, so this can be asked before a project is loaded.
bool Display3DWindow::isOptimizedMeshEditable() const
{
    return d->projectData && d->projectData->isOptimizedMeshBelowPointLimit();
}

int Display3DWindow::getNumberOfFaces() const
{
    return d->tools->faceCount();
}

void Display3DWindow::resizeOverlays(int width)
{
    d->tools->moveOverlays(width);
}

hv::Display3DTools* Display3DWindow::tools() const
{
    return d->tools;
}

int Display3DWindow::interactionMode() const
{
    return d->mode;
}

// Returns a reference, so a caller can change the mode without installing another interactor
// style; keeping the two in step is then up to the caller.
int& Display3DWindow::modeSlot()
{
    return d->mode;
}

hv::ProjectData* Display3DWindow::projectDataSlot() const
{
    return d->projectData;
}

Calibration_Info* Display3DWindow::calibrationSlot() const
{
    return d->calibration;
}

SceneInteractorStyle* Display3DWindow::sceneStyle() const
{
    return d->sceneStyle;
}

// In a textured mesh view this is the renderer of the plain mesh, not the one on screen.
vtkRenderer* Display3DWindow::currentRenderer() const
{
    return d->current;
}

vtkActor* Display3DWindow::hullActor() const
{
    return d->boxActor;
}

vtkPolyData* Display3DWindow::hullPoints() const
{
    return d->boxPoints;
}

InteractorStyle* Display3DWindow::hullStyle() const
{
    return d->boxStyle;
}

vtkActor* Display3DWindow::referenceActor() const
{
    return d->referenceActor;
}

bool Display3DWindow::isHullShown() const
{
    return d->boxShown;
}

// Draws at once unless a RenderHold is alive; then the request is only noted, and further requests
// add nothing to it.
void Display3DWindow::renderNow()
{
    if (d->renderHolds > 0) {
        d->renderPending = true;
        return;
    }
    d->renderWindow->Render();
}

// Holds are counted, so they may be nested: a function holding renders can call another that does
// the same.
Display3DWindow::RenderHold::RenderHold(Display3DWindow* view) : view_(view)
{
    ++view_->d->renderHolds;
}

// Only the last hold draws, and only if something asked for it. In add_hull both selectionReset
// and showHull ask for a render, yet one frame is drawn, when the function returns. The flag is
// cleared first so that the next hold starts without a stale request.
Display3DWindow::RenderHold::~RenderHold()
{
    if (--view_->d->renderHolds > 0 || !view_->d->renderPending)
        return;
    view_->d->renderPending = false;
    view_->renderNow();
}

// Leaves the background renderer in place and does not touch current, which goes on pointing at
// the last renderer used. The window's own renderers are removed untested, since removing an
// absent one has no effect. The reference renderer goes on the first call and is not added again;
// its actor lives on for its matrix.
void Display3DWindow::clearingStep()
{
    for (vtkRenderer* own : {d->ownPointRenderer.Get(), d->ownNormalsRenderer.Get(), d->texturedRenderer.Get()})
        d->renderWindow->RemoveRenderer(own);
    if (d->referenceShown) {
        d->renderWindow->RemoveRenderer(d->referenceRenderer);
        d->referenceShown = false;
    }
    // The shown flags decide what is removed, so a renderer added without setting its flag would
    // stay in the window under the next data.
    for (int k = 0; k < Kind::KindCount; ++k) {
        const auto kind = static_cast<Kind>(k);
        if (!d->tools->isShown(kind))
            continue;
        d->renderWindow->RemoveRenderer(d->tools->renderer(kind));
        d->tools->setShown(kind, false);
    }
}

// Ends the box and rubber-band selections, so that no selected cells are carried over to other
// data. It also installs the scene style and sets the mode to 0, so box editing has to be enabled
// again afterwards. The signal comes last, when the selection is already empty.
void Display3DWindow::selectionReset()
{
    e->volumetricStyle->disableBox();
    EnableSceneStyleRendering();
    std::cout << " disabling rubberband selection mode " << std::endl;
    e->rubberBandStyle->clearSelection();
    e->rubberBandStyle->selectedCells().clear();
    Q_EMIT untoggleSelectionToolsSignal();
}

// Returns true only if the window really switched. For a kind already shown it does nothing, which
// lets callers reset the selection or frame the data on a switch and leave the user's view alone
// on a refresh.
bool Display3DWindow::showKind(int k)
{
    const auto kind = static_cast<Kind>(k);
    if (d->tools->isShown(kind))
        return false;
    clearingStep();
    d->renderWindow->AddRenderer(d->tools->renderer(kind));
    d->tools->setShown(kind, true);
    d->current = d->tools->renderer(kind);
    return true;
}

// Point clouds pass false, because the cells a cloud may carry are not faces and would be counted
// as such.
void Display3DWindow::writeOverlaysFrom(vtkDataSet* data, bool withFaces)
{
    const vtkIdType cells = withFaces ? data->GetNumberOfCells() : 0;
    d->tools->writePointOverlay(data->GetNumberOfPoints());
    d->tools->writeFaceOverlay(cells);
}

// Used while points keep arriving: unlike render_sparse_points it leaves the selection tools
// alone, and it frames the cloud when the view switches to it.
void Display3DWindow::render_new_data_sparse()
{
    const bool switched = showKind(Kind::Sparse);
    d->tools->followMeshes();
    writeOverlaysFrom(d->projectData->sparsePointsSnapshot(), false);
    // The first batch of a run is framed, so the cloud is seen growing; the
    // later batches leave the camera to the user until the run ends.
    if (switched)
        frameShownData();
    renderNow();
}

// The selection is reset only when coming from another kind of data, so a refresh of the shown
// cloud does not interrupt the user's selection.
void Display3DWindow::render_sparse_points()
{
    if (!d->tools->isShown(Kind::Sparse)) {
        selectionReset();
        showKind(Kind::Sparse);
    }
    d->tools->followMeshes();
    writeOverlaysFrom(d->projectData->sparsePointsSnapshot(), false);
    renderNow();
}

// The tools take up the current dense cloud first, because the bounds used for framing and the
// counts are read from its actor. The camera is framed on a switch only, so a repeated call keeps
// the user's view.
void Display3DWindow::render_dense_points()
{
    d->tools->followDenseCloud();
    if (!d->tools->isShown(Kind::Dense)) {
        selectionReset();
        showKind(Kind::Dense);
        vtkRenderer* r = d->tools->renderer(Kind::Dense);
        r->ResetCamera(d->tools->actor(Kind::Dense)->GetBounds());
    }
    writeOverlaysFrom(d->tools->actor(Kind::Dense)->GetMapper()->GetInput(), false);
    renderNow();
}

// Writes no counts, so the overlays keep the numbers of the data shown before.
void Display3DWindow::render_visual_hull_points()
{
    d->projectData->activeMesh = 0;
    showKind(Kind::HullPoints);
    renderNow();
}

// The flag resetSelectionAlways also chooses what goes on screen: true adds the textured renderer,
// false the plain one. The pointers are set the same way in both cases, with the mesh as current
// and its texture as alternate, so the later switches between plain and textured know both sides
// of the pair.
void Display3DWindow::showMesh(int meshKind, int texturedKind, bool resetSelectionAlways, bool fromOtherMesh)
{
    if (resetSelectionAlways || fromOtherMesh)
        selectionReset();
    clearingStep();
    const int added = resetSelectionAlways ? texturedKind : meshKind;
    d->renderWindow->AddRenderer(d->tools->renderer(static_cast<Kind>(added)));
    d->tools->setShown(static_cast<Kind>(added), true);
    d->current = d->tools->renderer(static_cast<Kind>(meshKind));
    d->alternate = d->tools->renderer(static_cast<Kind>(texturedKind));
    d->meshActor = d->tools->actor(static_cast<Kind>(meshKind));
    d->texturedActor = d->tools->actor(static_cast<Kind>(texturedKind));
}

void Display3DWindow::render_visual_hull_mesh()
{
    d->tools->followMeshes();
    d->projectData->activeMesh = 0;
    if (!d->tools->isShown(Kind::HullMesh)) {
        // Has to be read before showMesh replaces current. As current names the plain mesh in a
        // textured view too, going from the textured hull to the plain hull keeps the selection,
        // while coming from the refined mesh in either form ends it.
        const bool fromRefined = d->current == d->tools->renderer(Kind::Refined);
        std::cout << " rendering visual hull mesh " << std::endl;
        showMesh(Kind::HullMesh, Kind::HullTexture, false, fromRefined);
    }
    writeOverlaysFrom(d->tools->actor(Kind::HullMesh)->GetMapper()->GetInput(), true);
    renderNow();
}

void Display3DWindow::render_visual_hull_mesh_with_texture()
{
    d->tools->followMeshes();
    d->projectData->activeMesh = 0;
    if (!d->tools->isShown(Kind::HullTexture)) {
        showMesh(Kind::HullMesh, Kind::HullTexture, true, false);
        // The textured renderer is already in the window; with a valid texture this call sets the
        // surface representation and the flags. Without one it returns early and the renderer
        // added by showMesh stays.
        renderTexturedSurface();
        d->alternate->ResetCamera(d->texturedActor->GetBounds());
    }
    writeOverlaysFrom(d->tools->actor(Kind::HullTexture)->GetMapper()->GetInput(), true);
    renderNow();
}

// Mirrors render_visual_hull_mesh for the refined mesh: here it is the hull mesh, plain or
// textured, whose selection is ended, and the active mesh becomes 1 instead of 0.
void Display3DWindow::render_optimized_mesh()
{
    d->tools->followMeshes();
    if (!d->tools->isShown(Kind::Refined)) {
        const bool fromHull = d->current == d->tools->renderer(Kind::HullMesh);
        showMesh(Kind::Refined, Kind::RefinedTexture, false, fromHull);
    }
    writeOverlaysFrom(d->tools->actor(Kind::Refined)->GetMapper()->GetInput(), true);
    renderNow();
    d->projectData->activeMesh = 1;
}

void Display3DWindow::render_optimized_mesh_with_texture()
{
    d->tools->followMeshes();
    d->projectData->activeMesh = 1;
    if (!d->tools->isShown(Kind::RefinedTexture)) {
        showMesh(Kind::Refined, Kind::RefinedTexture, true, false);
        renderTexturedSurface();
        // Framing happens inside the branch, so calling this again for a mesh already shown leaves
        // the camera where the user put it.
        d->alternate->ResetCamera(d->texturedActor->GetBounds());
    }
    writeOverlaysFrom(d->tools->actor(Kind::RefinedTexture)->GetMapper()->GetInput(), true);
    renderNow();
}

// Applies to the two meshes only; with a cloud or a picture as current it returns without a
// change. From a textured view it also switches back to the plain mesh, since the representation
// is set on the plain actor.
void Display3DWindow::setRepresentation(int representation)
{
    const bool meshShown =
        d->current == d->tools->renderer(Kind::HullMesh) || d->current == d->tools->renderer(Kind::Refined);
    if (!d->meshActor || !meshShown)
        return;
    d->renderWindow->RemoveRenderer(d->alternate);
    // The test keeps the renderer from being added twice when the plain mesh is already on screen.
    if (!d->renderWindow->HasRenderer(d->current))
        d->renderWindow->AddRenderer(d->current);
    d->meshActor->GetProperty()->SetRepresentation(representation);
    renderNow();
    markTexturedShown(false);
}

// Finds the pair by its textured renderer and sets the two flags to opposite values. After
// renderWireFrame on the hull, HullMesh is shown and HullTexture is not. clearingStep removes
// renderers by these flags, so each swap of a pair has to end here.
void Display3DWindow::markTexturedShown(bool textured)
{
    for (const auto& [mesh, texture] :
         {std::pair{Kind::HullMesh, Kind::HullTexture}, std::pair{Kind::Refined, Kind::RefinedTexture}}) {
        if (d->alternate != d->tools->renderer(texture))
            continue;
        d->tools->setShown(texture, textured);
        d->tools->setShown(mesh, !textured);
    }
}

void Display3DWindow::renderPointClouds()
{
    setRepresentation(VTK_POINTS);
}

void Display3DWindow::renderWireFrame()
{
    setRepresentation(VTK_WIREFRAME);
}

void Display3DWindow::renderSurface()
{
    setRepresentation(VTK_SURFACE);
}

// Swaps the plain mesh for its textured twin, provided the texture of that very mesh is valid: a
// valid hull texture does not help while the refined mesh is current.
void Display3DWindow::renderTexturedSurface()
{
    if (!d->texturedActor)
        return;
    const bool hull = d->current == d->tools->renderer(Kind::HullMesh) && d->projectData->visualHullTextureValid;
    const bool refined = d->current == d->tools->renderer(Kind::Refined) && d->projectData->optimizedTextureValid;
    if (!hull && !refined)
        return;
    d->texturedActor->GetProperty()->SetRepresentation(VTK_SURFACE);
    d->renderWindow->RemoveRenderer(d->current);
    if (!d->renderWindow->HasRenderer(d->alternate))
        d->renderWindow->AddRenderer(d->alternate);
    renderNow();
    markTexturedShown(true);
}

// Refreshes the shown data after a change without switching renderers or moving a camera. The
// counts are written at once, while the drawing is put off to the event loop.
void Display3DWindow::updateDisplay()
{
    d->tools->followMeshes();
    const auto input = [this](Kind kind) { return d->tools->actor(kind)->GetMapper()->GetInput(); };
    const std::pair<Kind, vtkDataSet*> kinds[] = {{Kind::Refined, input(Kind::Refined)},
                                                  {Kind::RefinedTexture, input(Kind::RefinedTexture)},
                                                  {Kind::Sparse, input(Kind::Sparse)},
                                                  {Kind::HullMesh, input(Kind::HullMesh)},
                                                  {Kind::HullTexture, input(Kind::HullTexture)}};
    for (const auto& [kind, data] : kinds) {
        if (!d->tools->isShown(kind))
            continue;
        const vtkIdType cells = data->GetNumberOfCells();
        // Data without cells counts as 0 points even if it holds some. A sparse cloud of 5000
        // points with 5000 vertex cells is reported as 5000 points and 0 faces.
        d->tools->writePointOverlay(cells > 0 ? data->GetNumberOfPoints() : 0);
        d->tools->writeFaceOverlay(kind == Kind::Sparse ? 0 : cells);
    }
    // Images shown in a burst (the masks of a propagation arrive queued, one
    // per image) draw the scene once, after the last of them; a hidden view
    // is drawn when it is shown again.
    if (d->renderScheduled)
        return;
    d->renderScheduled = true;
    // With the window as context object, Qt drops the call if the window is destroyed before the
    // timer fires.
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so that a call to updateDisplay made during the render schedules
        // a new one and is not lost.
        d->renderScheduled = false;
        if (isVisible())
            renderNow();
    });
}

// Leaves only the renderers clearingStep does not remove, such as the background; current remains
// set, so the camera functions still work on an empty view.
void Display3DWindow::resetDisplay()
{
    clearingStep();
    renderNow();
}

// Frames the hidden kinds as well, so that a later switch finds them in view. HullPoints and the
// window's own renderers are reached only when one of them is current; a kind that is also current
// is framed twice, with the same result.
void Display3DWindow::resetCamera()
{
    std::vector<vtkRenderer*> renderers = {d->current};
    for (Kind k : {Kind::Sparse, Kind::Dense, Kind::HullMesh, Kind::HullTexture, Kind::Refined, Kind::RefinedTexture})
        renderers.push_back(d->tools->renderer(k));
    for (vtkRenderer* r : renderers)
        r->ResetCamera();
    for (vtkRenderer* r : renderers)
        r->ResetCameraClippingRange();
    renderNow();
}

// Narrower than resetCamera: only renderers in the window are framed, and the cameras of hidden
// kinds keep their views.
void Display3DWindow::frameShownData()
{
    for (Kind k : {Kind::Sparse, Kind::Dense, Kind::HullPoints, Kind::HullMesh, Kind::HullTexture, Kind::Refined,
                   Kind::RefinedTexture}) {
        vtkRenderer* r = d->tools->renderer(k);
        if (!d->renderWindow->HasRenderer(r))
            continue;
        r->ResetCamera();
        r->ResetCameraClippingRange();
    }
    renderNow();
}

namespace
{

// Exchanges two coordinates when the first is strictly greater.
void exchangeIfGreater(double& a, double& b)
{
    if (a > b)
        std::swap(a, b);
}

} // namespace

// Two exchanges bring the largest of the three coordinates to the target axis. For the front view,
// (5, 2, 1) becomes (1, 2, 5) in the first exchange, and the second changes nothing since 2 is not
// above 5. Signs count, so -8 is smaller than 1. The values are only reordered: the distance from
// the origin stays the same, and focal point and view-up are not touched.
void Display3DWindow::movePosition(int first, int second, int target)
{
    vtkCamera* camera = d->current->GetActiveCamera();
    double p[3];
    camera->GetPosition(p);
    exchangeIfGreater(p[first], p[target]);
    exchangeIfGreater(p[second], p[target]);
    camera->SetPosition(p);
    d->current->SetActiveCamera(camera);
    renderNow();
}

// Each preset moves the largest coordinate of the position onto its axis.
void Display3DWindow::enableFrontView()
{
    movePosition(0, 1, 2);
}

void Display3DWindow::enableSideView()
{
    movePosition(0, 2, 1);
}

void Display3DWindow::enableTopView()
{
    movePosition(1, 2, 0);
}

void Display3DWindow::updateTexturedMeshMatrix()
{
    d->tools->updateTexturedMeshTransformation();
}

void Display3DWindow::updateMeshMatrix()
{
    d->tools->updateMeshTransformation();
}

// The glyphs are built on first use, so before a first call there is nothing to add or remove.
void Display3DWindow::renderCameras(bool on)
{
    if (!d->tools->camerasAreCreated())
        d->tools->createCameras();
    if (on)
        d->tools->addCameras();
    else
        d->tools->removeCameras();
    renderNow();
}

void Display3DWindow::clearCameras()
{
    d->tools->clearCameras();
}

// Rebuilds the glyphs from the present camera data. Whether they were shown is read before they
// are cleared, so hidden cameras stay hidden after the rebuild.
void Display3DWindow::resetCameras()
{
    const bool wereShown = d->tools->camerasAreShown();
    d->tools->clearCameras();
    d->tools->createCameras();
    if (wereShown)
        d->tools->addCameras();
    renderNow();
}

void Display3DWindow::EnableSceneStyleRendering()
{
    interactor()->SetInteractorStyle(d->sceneStyle);
    renderNow();
    d->mode = 0;
}

void Display3DWindow::hide_cameras()
{
    // Kept for the signal wiring: the glyphs are hidden through renderCameras(false).
}

namespace
{

// The kinds that carry the box. Adding and removing go through this one list, so that no renderer
// keeps the box after it has been taken away; HullPoints does not show it.
const Kind boxKinds[] = {Kind::Sparse,      Kind::Dense,   Kind::HullMesh,
                         Kind::HullTexture, Kind::Refined, Kind::RefinedTexture};

// Gives the actor exactly the placement `matrix`.
void placeActor(vtkActor* actor, vtkMatrix4x4* matrix)
{
    // VTK combines these values with the user matrix, so they are set to neutral first; otherwise
    // a drag done with the box style would be applied on top of the new placement.
    actor->SetOrigin(0, 0, 0);
    actor->SetPosition(0, 0, 0);
    actor->SetOrientation(0, 0, 0);
    actor->SetScale(1, 1, 1);
    // The actor keeps a reference to its user matrix. The argument can be the live matrix of the
    // reference actor, so without a copy the two placements would be tied together.
    auto placement = vtkSmartPointer<vtkMatrix4x4>::New();
    placement->DeepCopy(matrix);
    actor->SetUserMatrix(placement);
}

// Moves the renderer's camera as the change of frame m (rows first, a
// similarity up to its homogeneous factor) moves the scene, so that it sees
// what it saw.
void followFrameChange(vtkRenderer* renderer, const double m[16])
{
    // A factor of zero cannot be divided out, so the camera then stays where it is.
    if (!(m[15] != 0.0))
        return;
    double affine[16];
    // Scales the matrix so that its last element is 1: a diagonal of (4, 4, 4, 2) becomes (2, 2,
    // 2, 1), a doubling of size.
    for (int i = 0; i < 16; ++i)
        affine[i] = m[i] / m[15];
    auto change = vtkSmartPointer<vtkTransform>::New();
    change->SetMatrix(affine);
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->ApplyTransform(change);
    // For a similarity the determinant is the cube of the scale, so 8 gives 2. The transform moves
    // position, focal point and view-up but not the parallel scale, which is therefore multiplied
    // here; a mirroring change, with a negative determinant, leaves it alone.
    const double scale = std::cbrt(change->GetMatrix()->Determinant());
    if (scale > 0.0)
        camera->SetParallelScale(camera->GetParallelScale() * scale);
    renderer->ResetCameraClippingRange();
}

} // namespace

void Display3DWindow::EnableHullStyleRendering(bool on)
{
    if (!on) {
        EnableSceneStyleRendering();
        return;
    }
    EnableHullStyleRendering();
}

// Turns on editing of the box, whereas add_hull only shows it and leaves the scene style
// installed.
void Display3DWindow::EnableHullStyleRendering()
{
    interactor()->SetInteractorStyle(d->boxStyle);
    renderNow();
    d->mode = 1;
}

// Shows the box to be edited and switches selection off until save_hull_points succeeds. A box
// already applied is drawn from its stored widths; otherwise the box is placed around the sparse
// points.
void Display3DWindow::add_hull()
{
    const RenderHold hold(this);
    selectionReset();
    Q_EMIT enableSelection(false);
    if (d->context && d->context->currentProcess)
        *d->context->currentProcess = 1;

    double bounds[6];
    if (d->projectInfo && d->projectInfo->boxDefined) {
        const float* w = d->projectInfo->boxWidths;
        std::cout << w[0] << " " << w[1] << " " << w[2] << std::endl;
        // An applied box has a corner at the origin of its own frame, so each axis runs from 0 to
        // its width: widths 2, 1, 3 give the bounds 0, 2, 0, 1, 0, 3.
        const double fromStore[6] = {0.0, w[0], 0.0, w[1], 0.0, w[2]};
        std::copy(fromStore, fromStore + 6, bounds);
    } else {
        // A second placement before the box was applied shows the first again.
        if (!d->projectData->clusterComputed || !d->placementKept) {
            // Runs unless both the project and this window remember a placement, so a project with
            // its flag not yet set gets a new one even if the window still holds old bounds.
            placeBoxAroundSparsePoints();
            d->projectData->clusterComputed = true;
            d->placementKept = true;
        }
        std::copy(d->placementBounds, d->placementBounds + 6, bounds);
    }
    showHull(bounds);
}

// Fills placementBounds by one of two ways and aims the current camera at the centre of the box.
// Without a calibration the point list is empty.
void Display3DWindow::placeBoxAroundSparsePoints()
{
    const std::vector<double> points = d->calibration ? d->calibration->get_all_object_points() : std::vector<double>();
    if (hv::robustPointBounds(points, d->placementBounds)) {
        double c[3];
        // The middle of each axis: bounds of -1 and 3 give 1.
        for (int a = 0; a < 3; ++a)
            c[a] = 0.5 * (d->placementBounds[2 * a] + d->placementBounds[2 * a + 1]);
        d->current->GetActiveCamera()->SetFocalPoint(c);
        return;
    }
    // Too few points to tell the object from stray matches: a cube on the
    // densest cluster, as large as its distance from the cameras allows.
    double length = 1.0;
    double cameraCentre[3] = {0.0, 0.0, 0.0};
    d->projectData->computeCameraClusterCentre(length, cameraCentre);
    double sparseBounds[6];
    d->projectData->computeSparsePointBounds(sparseBounds);
    double rough[9];
    d->projectData->computeRoughClusterCoordinates(sparseBounds, rough);
    double c[3];
    double radius = 0.0;
    double centres[27][3];
    d->projectData->findDominantPointCluster(sparseBounds, rough, c, radius, centres);
    const double distance = std::sqrt(vtkMath::Distance2BetweenPoints(c, cameraCentre));
    d->current->GetActiveCamera()->SetFocalPoint(c);
    // Half the edge is 0.475 of the distance between cluster and cameras, so a distance of 10
    // gives an edge of 9.5. The corners then lie about 0.82 of the distance from the centre, which
    // keeps the camera centre outside the box in whatever direction it lies.
    const double h = 0.5 * 0.95 * distance;
    for (int a = 0; a < 3; ++a) {
        d->placementBounds[2 * a] = c[a] - h;
        d->placementBounds[2 * a + 1] = c[a] + h;
    }
}

// Builds the box anew from the bounds, discarding geometry an earlier edit left behind, and adds
// it to the renderers that can carry it.
void Display3DWindow::showHull(double bounds[6])
{
    auto cube = vtkSmartPointer<vtkCubeSource>::New();
    cube->SetBounds(bounds);
    cube->Update();
    // Geometry only: normals would no longer fit once a placement is baked in.
    auto points = vtkSmartPointer<vtkPoints>::New();
    // Copied because compute_hull_coordinates later overwrites the points in place. The faces keep
    // their order, and save_hull_points reads the first two of them.
    points->DeepCopy(cube->GetOutput()->GetPoints());
    auto faces = vtkSmartPointer<vtkCellArray>::New();
    faces->DeepCopy(cube->GetOutput()->GetPolys());
    d->boxPoints->Initialize();
    d->boxPoints->SetPoints(points);
    d->boxPoints->SetPolys(faces);
    d->boxPoints->Modified();
    d->boxMapper->SetInputData(d->boxPoints);
    d->boxMapper->Update();
    // The points are in the reference frame; a box moved and not applied starts over.
    placeActor(d->boxActor, d->referenceActor->GetMatrix());
    d->boxActor->SetMapper(d->boxMapper);
    d->boxActor->GetProperty()->SetColor(1, 0, 0);
    d->boxActor->GetProperty()->SetRepresentationToWireframe();
    d->boxActor->GetProperty()->SetLineWidth(4);
    // Unlit, so the box reads as the same red from every side.
    d->boxActor->GetProperty()->LightingOff();
    // One actor is shared by these renderers, so the box stays in view when the user switches
    // data. Adding it again to a renderer that has it does nothing, so showing the box twice
    // leaves no duplicate.
    for (Kind k : boxKinds)
        d->tools->renderer(k)->AddActor(d->boxActor);
    d->boxShown = true;
    renderNow();
}

// Hides the box only: its points, its placement and the remembered bounds remain.
void Display3DWindow::removeHull()
{
    for (Kind k : boxKinds)
        d->tools->renderer(k)->RemoveActor(d->boxActor);
    d->boxShown = false;
    renderNow();
}

// Moves the placement of the box actor into its points, expressed in the reference frame. With an
// identity reference and a box dragged by 2 along x, the point (1, 0, 0) becomes (3, 0, 0) and the
// placement returns to identity. A second call without a move in between works with the identity
// matrix and changes nothing.
void Display3DWindow::compute_hull_coordinates()
{
    vtkMatrix4x4* Mb = d->boxActor->GetMatrix();
    auto inverseMs = vtkSmartPointer<vtkMatrix4x4>::New();
    vtkMatrix4x4::Invert(d->referenceActor->GetMatrix(), inverseMs);
    auto M = vtkSmartPointer<vtkMatrix4x4>::New();
    vtkMatrix4x4::Multiply4x4(inverseMs, Mb, M);

    // Null as long as no box has been shown.
    vtkPoints* points = d->boxPoints->GetPoints();
    if (points) {
        for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) {
            double p[4];
            points->GetPoint(i, p);
            p[3] = 1.0;
            double q[4];
            M->MultiplyPoint(p, q);
            // The division brings the homogeneous result back to ordinary coordinates when the
            // fourth component is not 1.
            points->SetPoint(i, q[0] / q[3], q[1] / q[3], q[2] / q[3]);
        }
        // Writing single points does not mark them as changed; without these calls the pipeline
        // could go on drawing the old positions.
        points->Modified();
        d->boxPoints->Modified();
    }
    // Mb x inverse(M) is the reference placement Ms: the box stays where it was
    // on screen. Ms is taken directly, so a collapsed (singular) placement needs no inverse.
    placeActor(d->boxActor, d->referenceActor->GetMatrix());
    renderNow();
}

// Applies the box: the calibration, the project data and the view move into its frame. Each check
// that can fail comes before the first change to calibration or project data, so on false only the
// coordinates of the box have been rewritten and it stays up for editing. Calibration and project
// data must be set; the project info is optional.
bool Display3DWindow::save_hull_points()
{
    const RenderHold hold(this);
    compute_hull_coordinates();
    // With no box shown yet there are no faces to read.
    if (d->boxPoints->GetNumberOfCells() < 2)
        return false;
    double faces[2][4][3];
    for (int f = 0; f < 2; ++f) {
        vtkCell* cell = d->boxPoints->GetCell(f);
        if (cell->GetNumberOfPoints() != 4)
            return false;
        for (int i = 0; i < 4; ++i)
            d->boxPoints->GetPoint(cell->GetPointId(i), faces[f][i]);
    }
    // Edges this short against the sparse cloud give no sound frame.
    double sparseBounds[6];
    d->projectData->computeSparsePointBounds(sparseBounds);
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
        // An axis with a reversed or non-finite range is left out; bounds of 1 and -1, for
        // instance, give -2 and add nothing.
        const double e = sparseBounds[2 * a + 1] - sparseBounds[2 * a];
        if (std::isfinite(e) && e > 0.0)
            extent += e * e;
    }
    // The limit is a millionth of the cloud's diagonal: extents of 3, 4 and 0 give a diagonal of 5
    // and a limit of 5e-6. If no axis counted, the limit is 0.
    const hv::BoxFrame frame = hv::computeBoxFrame(faces[0], faces[1], 1e-6 * std::sqrt(extent));
    if (!frame.valid) {
        Q_EMIT hullRefused(tr("The 3D box is too small to enclose the object. Enlarge it around the object and "
                              "confirm again."));
        return false;
    }

    double m[16];
    std::copy(frame.m, frame.m + 16, m);
    // The calibration takes frame.m and the project data frame.M. The cameras further down follow
    // the same split, with m for the sparse cloud and M for the meshes.
    d->calibration->transform_coordinate_frame(m);
    auto M = vtkSmartPointer<vtkMatrix4x4>::New();
    M->DeepCopy(frame.M);
    d->projectData->synchronizeTransformation(M);
    // Sent after the calibration has changed, because resetCameras builds the glyphs anew; its
    // render request is absorbed by the hold above.
    Q_EMIT resetCamerasSignal();

    // The hull volume starts at the origin of the new frame and extends by the widths, the same
    // convention add_hull uses to redraw a stored box.
    float minimum[3] = {0.f, 0.f, 0.f};
    float maximum[3] = {frame.widths[0], frame.widths[1], frame.widths[2]};
    d->calibration->set_hull_limits(minimum, maximum);
    std::cout << " voxel side length : " << frame.voxelSide << " " << frame.k << std::endl;
    d->calibration->generate_hull_sizes(frame.voxelSide);
    d->projectData->hullSet = true;
    if (d->projectInfo) {
        // Stored so that the next add_hull shows this box again and does not search for a new
        // placement.
        for (int a = 0; a < 3; ++a) {
            d->projectInfo->boxDivisions[a] = frame.divisions[a];
            d->projectInfo->boxWidths[a] = frame.widths[a];
        }
        d->projectInfo->boxDefined = true;
    }
    d->projectData->updateSparsePoints();
    // The remembered bounds belong to the frame just left, so they must not be shown again.
    d->placementKept = false;
    // The cloud and the meshes now stand in the box frame. The cameras of
    // the view move with them and the moved cloud is drawn at once: shown
    // later, at the next redraw, it would leave the user's view.
    followFrameChange(d->tools->renderer(Kind::Sparse), m);
    for (Kind k : {Kind::HullMesh, Kind::HullTexture, Kind::Refined, Kind::RefinedTexture})
        followFrameChange(d->tools->renderer(k), frame.M);
    d->tools->followMeshes();

    for (Kind k : boxKinds)
        d->tools->renderer(k)->RemoveActor(d->boxActor);
    d->boxShown = false;
    interactor()->SetInteractorStyle(d->sceneStyle);
    renderNow();
    d->mode = 0;
    // Listeners run with the box gone, the scene style installed and the mode at 0. Selection,
    // switched off by add_hull, comes back only on this successful path.
    Q_EMIT postProcessHullSignal();
    renderNow();
    Q_EMIT enableSelection(true);
    return true;
}

// The mode is left as it was, so it does not tell whether picking is on.
void Display3DWindow::EnablePicking()
{
    d->boxStyle->enablePicking();
    interactor()->SetInteractorStyle(d->boxStyle);
    renderNow();
}

// The box style stays installed; only its picking ends.
void Display3DWindow::DisablePicking()
{
    d->boxStyle->disablePicking();
    renderNow();
}

// Only stores the two texts; the file is looked up when display_with_texture is called.
void Display3DWindow::setTexturePicture(const QString& folder, const QString& baseName)
{
    d->pictureFolder = folder;
    d->pictureBase = baseName;
}

vtkPolyData* Display3DWindow::ownPointSet() const
{
    return d->ownPoints;
}

vtkRenderer* Display3DWindow::ownPointRenderer(bool withNormals) const
{
    return withNormals ? d->ownNormalsRenderer : d->ownPointRenderer;
}

vtkRenderer* Display3DWindow::texturedRenderer() const
{
    return d->texturedRenderer;
}

bool Display3DWindow::hasDataWithNormals() const
{
    return d->dataWithNormals;
}

void Display3DWindow::enableDataWithNormals()
{
    d->dataWithNormals = true;
}

void Display3DWindow::disableDataWithNormals()
{
    d->dataWithNormals = false;
}

// Draws the window's own point set through its own renderers, apart from the Dense kind of the
// tools. The normals flag is read at each call, so a change of it takes effect with the next one.
void Display3DWindow::render_new_data_dense()
{
    clearingStep();
    if (d->dataWithNormals) {
        d->renderWindow->AddRenderer(d->ownNormalsRenderer);
        d->current = d->ownNormalsRenderer;
    } else {
        d->ownPointMapper->SetInputData(d->ownPoints);
        d->ownPointMapper->Update();
        d->renderWindow->AddRenderer(d->ownPointRenderer);
        d->current = d->ownPointRenderer;
    }
    writeOverlaysFrom(d->projectData->densePointsView, false);
    renderNow();
}

// Loads the picture and checks it before the window is touched, so on false the previous display
// stays. A folder "scans" and a base name "front" lead to scans/front.jpg.
bool Display3DWindow::display_with_texture()
{
    // The two texts come from the caller: only a readable JPEG file is taken.
    const QString path = QDir(d->pictureFolder).filePath(d->pictureBase + QStringLiteral(".jpg"));
    auto reader = vtkSmartPointer<vtkJPEGReader>::New();
    const QByteArray file = QFile::encodeName(path);
    if (d->pictureBase.isEmpty() || !QFileInfo(path).isFile() || !reader->CanReadFile(file.constData()))
        return false;
    reader->SetFileName(file.constData());
    reader->Update();
    int extent[6];
    reader->GetOutput()->GetExtent(extent);
    // A maximum below the minimum means that the reader delivered no pixels.
    if (extent[1] < extent[0] || extent[3] < extent[2])
        return false;
    // The connection keeps the reader alive after this function returns, since the texture holds
    // on to its source.
    d->texture->SetInputConnection(reader->GetOutputPort());
    d->texture->InterpolateOn();
    auto plane = vtkSmartPointer<vtkPlaneSource>::New();
    plane->SetOrigin(0, 0, 0);
    // One unit per pixel, so the picture keeps its proportions: an extent of 0..639 by 0..479
    // gives a plane of 640 by 480.
    plane->SetPoint1(extent[1] - extent[0] + 1, 0, 0);
    plane->SetPoint2(0, extent[3] - extent[2] + 1, 0);
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputConnection(plane->GetOutputPort());
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    actor->SetTexture(d->texture);
    actor->GetProperty()->LightingOff();
    // Drops the plane of an earlier picture, which would otherwise lie in the same place as the
    // new one.
    d->texturedRenderer->RemoveAllViewProps();
    d->texturedRenderer->AddActor(actor);
    clearingStep();
    d->renderWindow->AddRenderer(d->texturedRenderer);
    d->texturedRenderer->ResetCamera();
    d->current = d->texturedRenderer;
    renderNow();
    return true;
}

// Works on the plain mesh renderers only, so the normals do not appear in the textured views. They
// are generated each time they are switched on, before their actors are fetched, and both meshes
// are handled whichever is on screen.
void Display3DWindow::displayNormals(bool on)
{
    vtkRenderer* hull = d->tools->renderer(Kind::HullMesh);
    vtkRenderer* refined = d->tools->renderer(Kind::Refined);
    if (on) {
        d->tools->generateNormals();
        hull->AddActor(d->tools->hullNormals());
        refined->AddActor(d->tools->refinedNormals());
    } else {
        hull->RemoveActor(d->tools->hullNormals());
        refined->RemoveActor(d->tools->refinedNormals());
    }
    renderNow();
}
