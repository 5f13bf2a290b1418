#include "display3dwindow.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "display3dtools.h"
#include "three-D-module/render-3d/sceneinteractorstyle.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCubeSource.h>
#include <vtkDataSet.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <iostream>
#include <utility>

using Kind = hv::Display3DTools::Kind;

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

    vtkRenderer* current = nullptr;
    vtkRenderer* alternate = nullptr;
    vtkActor* meshActor = nullptr;
    vtkActor* texturedActor = nullptr;
    int mode = 0;
    vtkSmartPointer<SceneInteractorStyle> sceneStyle;
    hv::Display3DTools* tools = nullptr;
};

Display3DWindow::Display3DWindow(QWidget* parent, Qt::WindowFlags flags)
    : QVTKOpenGLNativeWidget(parent, flags), d(std::make_unique<Private>())
{
    d->renderWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    // Multisampling moves depths at silhouettes and slows the software renderer.
    d->renderWindow->SetMultiSamples(0);
    setRenderWindow(d->renderWindow);

    d->sceneStyle = vtkSmartPointer<SceneInteractorStyle>::New();
    interactor()->SetInteractorStyle(d->sceneStyle);

    d->referenceRenderer = vtkSmartPointer<vtkRenderer>::New();
    d->referenceRenderer->SetLayer(1);
    d->renderWindow->AddRenderer(d->referenceRenderer);
    d->referenceShown = true;
    auto referenceMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    referenceMapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
    d->referenceActor = vtkSmartPointer<vtkActor>::New();
    d->referenceActor->SetMapper(referenceMapper);
    d->referenceRenderer->AddActor(d->referenceActor);

    auto cube = vtkSmartPointer<vtkCubeSource>::New();
    auto cubeMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    cubeMapper->SetInputConnection(cube->GetOutputPort());
    auto cubeActor = vtkSmartPointer<vtkActor>::New();
    cubeActor->SetMapper(cubeMapper);
    d->cubeRenderer = vtkSmartPointer<vtkRenderer>::New();
    d->cubeRenderer->AddActor(cubeActor);
    d->current = d->cubeRenderer;

    d->tools = new hv::Display3DTools;
    d->tools->setParent(this);
    connect(this, &Display3DWindow::updateMeshMatrixSignal, this, &Display3DWindow::updateMeshMatrix);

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
    const double x = origin[0] + 0.5 * (extent[0] + extent[1]) * spacing[0];
    const double y = origin[1] + 0.5 * (extent[2] + extent[3]) * spacing[1];
    const double h = (extent[3] - extent[2] + 1) * spacing[1];
    vtkCamera* camera = back->GetActiveCamera();
    camera->ParallelProjectionOn();
    const double distance = camera->GetDistance();
    camera->SetParallelScale(0.5 * h);
    camera->SetFocalPoint(x, y, 0.0);
    camera->SetPosition(x, y, distance);

    d->sceneStyle->setCameraActorMap(d->tools->cameraMap());
    d->mode = 0;
}

Display3DWindow::~Display3DWindow() = default;

void Display3DWindow::setCalibration(Calibration_Info* calibration)
{
    d->calibration = calibration;
}

void Display3DWindow::setProjectInfo(hv::ProjectInfo* info)
{
    d->projectInfo = info;
}

void Display3DWindow::setProjectData(hv::ProjectData* data)
{
    d->projectData = data;
    d->tools->setProjectData(data);
}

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

vtkRenderer* Display3DWindow::currentRenderer() const
{
    return d->current;
}

void Display3DWindow::renderNow()
{
    d->renderWindow->Render();
}

void Display3DWindow::clearingStep()
{
    if (d->referenceShown) {
        d->renderWindow->RemoveRenderer(d->referenceRenderer);
        d->referenceShown = false;
    }
    for (int k = 0; k < Kind::KindCount; ++k) {
        const auto kind = static_cast<Kind>(k);
        if (!d->tools->isShown(kind))
            continue;
        d->renderWindow->RemoveRenderer(d->tools->renderer(kind));
        d->tools->setShown(kind, false);
    }
}

void Display3DWindow::selectionReset()
{
    EnableSceneStyleRendering();
    std::cout << " disabling rubberband selection mode " << std::endl;
    Q_EMIT untoggleSelectionToolsSignal();
}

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

void Display3DWindow::writeOverlaysFrom(vtkDataSet* data, bool withFaces)
{
    const vtkIdType cells = withFaces ? data->GetNumberOfCells() : 0;
    d->tools->writePointOverlay(data->GetNumberOfPoints());
    d->tools->writeFaceOverlay(cells);
}

void Display3DWindow::render_new_data_sparse()
{
    showKind(Kind::Sparse);
    d->tools->followMeshes();
    writeOverlaysFrom(d->projectData->sparsePointsSnapshot(), false);
    renderNow();
}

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

void Display3DWindow::render_dense_points()
{
    if (!d->tools->isShown(Kind::Dense)) {
        selectionReset();
        showKind(Kind::Dense);
        vtkRenderer* r = d->tools->renderer(Kind::Dense);
        r->ResetCamera(d->tools->actor(Kind::Dense)->GetBounds());
    }
    writeOverlaysFrom(d->projectData->densePointsView, false);
    renderNow();
}

void Display3DWindow::render_visual_hull_points()
{
    d->projectData->activeMesh = 0;
    showKind(Kind::HullPoints);
    renderNow();
}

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
        renderTexturedSurface();
        d->alternate->ResetCamera(d->texturedActor->GetBounds());
    }
    writeOverlaysFrom(d->tools->actor(Kind::HullTexture)->GetMapper()->GetInput(), true);
    renderNow();
}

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
        d->alternate->ResetCamera(d->texturedActor->GetBounds());
    }
    writeOverlaysFrom(d->tools->actor(Kind::RefinedTexture)->GetMapper()->GetInput(), true);
    renderNow();
}

void Display3DWindow::setRepresentation(int representation)
{
    const bool meshShown =
        d->current == d->tools->renderer(Kind::HullMesh) || d->current == d->tools->renderer(Kind::Refined);
    if (!d->meshActor || !meshShown)
        return;
    d->renderWindow->RemoveRenderer(d->alternate);
    if (!d->renderWindow->HasRenderer(d->current))
        d->renderWindow->AddRenderer(d->current);
    d->meshActor->GetProperty()->SetRepresentation(representation);
    renderNow();
    markTexturedShown(false);
}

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
        d->tools->writePointOverlay(cells > 0 ? data->GetNumberOfPoints() : 0);
        d->tools->writeFaceOverlay(kind == Kind::Sparse ? 0 : cells);
    }
    renderNow();
}

void Display3DWindow::resetDisplay()
{
    clearingStep();
    renderNow();
}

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

namespace
{

// Exchanges two coordinates when the first is strictly greater.
void exchangeIfGreater(double& a, double& b)
{
    if (a > b)
        std::swap(a, b);
}

} // namespace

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
