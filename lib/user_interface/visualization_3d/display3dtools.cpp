/*
 * Wires the project data's point sets, meshes and textures to VTK mappers, actors and renderers,
 * and keeps that wiring current as the data objects are replaced. The constructor builds empty
 * pipelines, setProjectData connects them to the data, and the two follow methods later repoint
 * the mappers whose object has changed. A flattening filter reports back through its thread's
 * finished signal, after which its mesh goes into the project data. Camera glyphs are built from
 * the calibration, kept in parallel lists indexed by camera, and added to or removed from six of
 * the renderers together. The view matrices of the renderers' cameras are also written back to the
 * project data here.
 */
#include "display3dtools.h"

#include "camerasource.h"
#include "common_libs/SharedData/projectdata.h"
#include "hvcamera/calibrationinfo.h"
#include "three-D-module/render-3d/flattenregionfilter.h"

#include <QImage>

#include <vtkActor.h>
#include <vtkAreaPicker.h>
#include <vtkArrowSource.h>
#include <vtkGlyph3D.h>
#include <vtkCamera.h>
#include <vtkCellData.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapper3D.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>
#include <vtkQImageToImageSource.h>
#include <vtkRenderer.h>
#include <vtkSliderRepresentation2D.h>
#include <vtkSliderWidget.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkTexture.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace hv
{

namespace
{

const char* const pointText = " Number of Points: ";
const char* const faceText = " Number of Faces: ";

// Takes a copy because nth_element reorders its input. With an even number of values it returns
// the upper of the two middle ones: 1, 2, 3, 4 gives index 2, so 3. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The least half-width of a camera glyph. The edge-length rule sizes a glyph
// by the scene the camera sees, which for small photographs taken close up
// gives glyphs of a pixel or two once the view frames the cameras. A glyph is
// kept at least a twenty-fifth of the typical distance of the cameras from
// their centre, yet below a third of the gap to the nearest camera, so that
// neighbouring glyphs stay apart.
double glyphFloor(const Calibration_Info& calibration, int count)
{
    if (count < 2)
        return 0.0;
    std::vector<cv::Vec3d> centres;
    cv::Vec3d mean(0.0, 0.0, 0.0);
    for (int i = 0; i < count; ++i) {
        double c[3];
        calibration.get_camera_center(i, c);
        // One non-finite centre would spoil the mean and, through it, every distance in spread, so
        // such cameras are left out of the estimate.
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
            continue;
        centres.emplace_back(c[0], c[1], c[2]);
        mean += centres.back();
    }
    // Checked again because the loop may have dropped centres; from here on every centre has at
    // least one other, so each nearest distance is finite.
    if (centres.size() < 2)
        return 0.0;
    mean *= 1.0 / static_cast<double>(centres.size());
    std::vector<double> spread;
    std::vector<double> gaps;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        spread.push_back(cv::norm(centres[i] - mean));
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < centres.size(); ++j)
            if (j != i)
                nearest = std::min(nearest, cv::norm(centres[i] - centres[j]));
        gaps.push_back(nearest);
    }
    // With a median distance of 10 and a median gap of 2 the candidates are 0.4 and 0.6, and 0.4
    // is returned; with a gap of 1 the second becomes 0.3 and wins. Medians keep a few stray
    // cameras from setting the size. If more than half of the centres coincide with another one,
    // the median gap and thus the floor are 0.
    return std::min(0.04 * median(spread), 0.3 * median(gaps));
}

} // namespace

// Creates every VTK object up front, so the accessors return valid pointers even before
// setProjectData is called. The data mappers have no input until then.
Display3DTools::Display3DTools()
    : QObject(nullptr), hullFilter(std::make_unique<FlattenRegionFilter>()),
      refinedFilter(std::make_unique<FlattenRegionFilter>()), projectData(nullptr), faces(0), camerasCreated(false),
      camerasShown(false)
{
    for (int k = 0; k < KindCount; ++k) {
        renderers[k] = vtkSmartPointer<vtkRenderer>::New();
        mappers[k] = vtkSmartPointer<vtkPolyDataMapper>::New();
        actors[k] = vtkSmartPointer<vtkActor>::New();
        actors[k]->SetMapper(mappers[k]);
        // The data renderers draw over the background; the visibility pass keeps layer 0.
        if (k != Visibility) {
            renderers[k]->SetLayer(1);
            // Draw over the picture of layer 0 instead of clearing it.
            renderers[k]->PreserveColorBufferOn();
        }
        shown[k] = false;
    }
    hullNormalsMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    hullNormalsActor = vtkSmartPointer<vtkActor>::New();
    hullNormalsActor->SetMapper(hullNormalsMapper);
    refinedNormalsMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    refinedNormalsActor = vtkSmartPointer<vtkActor>::New();
    refinedNormalsActor->SetMapper(refinedNormalsMapper);
    viewMatrix = vtkSmartPointer<vtkMatrix4x4>::New();
    // GetActiveCamera creates a camera when the renderer has none, so this records the view as it
    // is before any data is loaded. updateTexturedMeshTransformation multiplies by it later.
    viewMatrix->DeepCopy(renderers[RefinedTexture]->GetActiveCamera()->GetViewTransformMatrix());

    QImage picture(QStringLiteral(":/background3d.jpg"));
    auto converter = vtkSmartPointer<vtkQImageToImageSource>::New();
    // The converter keeps a pointer to the local picture, which therefore has to live until Update
    // has run. The deep copy below then makes the background independent of both.
    converter->SetQImage(&picture);
    converter->Update();
    background = vtkSmartPointer<vtkImageData>::New();
    background->DeepCopy(converter->GetOutput());
    pointOverlay = vtkSmartPointer<vtkTextActor>::New();
    faceOverlay = vtkSmartPointer<vtkTextActor>::New();
    sliderRepresentation = vtkSmartPointer<vtkSliderRepresentation2D>::New();
    slider = vtkSmartPointer<vtkSliderWidget>::New();
    backgroundLayer = vtkSmartPointer<vtkRenderer>::New();
    backgroundActor = vtkSmartPointer<vtkImageActor>::New();
    backgroundActor->GetMapper()->SetInputData(background);
    // The picture is a JPEG: its alpha channel (from the conversion) is all
    // opaque. Drawn as translucent it would send every frame through the
    // order-independent transparency pass.
    backgroundActor->ForceOpaqueOn();
    backgroundLayer->SetLayer(0);
    // Keeps mouse interaction from being directed at the picture's renderer instead of the data
    // renderer above it.
    backgroundLayer->InteractiveOff();
    backgroundLayer->AddActor(backgroundActor);
    picker = vtkSmartPointer<vtkAreaPicker>::New();
}

Display3DTools::~Display3DTools()
{
    // A filter still running works on its own copy; let it end before it goes.
    hullFilter->wait();
    refinedFilter->wait();
}

vtkAreaPicker* Display3DTools::areaPicker() const
{
    return picker;
}

// Shared end of both flattening runs. The filter's output is emptied on either path, so a result
// is taken at most once. The member is passed as an int because the header only forward-declares
// ProjectData and cannot name its nested enum.
bool Display3DTools::takeFlattened(FlattenRegionFilter* filter, int member)
{
    if (!filter->lastRunRepaired()) {
        filter->resetOutput();
        Q_EMIT flattenFailed(tr("The region could not be flattened: the mesh could not be repaired. "
                                "The model was left as it was."));
        return false;
    }
    // A fresh object for each run: the mesh is handed over as a replacement, not written into the
    // one the mapper currently shows.
    auto flattened = vtkSmartPointer<vtkPolyData>::New();
    filter->getOutputMesh(flattened);
    projectData->replaceMesh(static_cast<ProjectData::MeshMember>(member), flattened);
    filter->resetOutput();
    return true;
}

// Runs when the hull filter's thread has finished. After a failed repair it returns early, so the
// visibility flag keeps its value and no new data is announced.
void Display3DTools::updateVisualHullFromFlattenedFilter()
{
    if (!takeFlattened(hullFilter.get(), static_cast<int>(ProjectData::MeshMember::VisualHullSurface)))
        return;
    // The flag belongs to the old mesh. It is cleared before the signal so that directly connected
    // receivers already see the visibility as not computed.
    projectData->visualHullVisibilityDone = false;
    Q_EMIT projectData->has_new_data_visual_hull_surface();
}

// Counterpart for the refined mesh, with the same order: take the mesh, clear its visibility flag,
// then announce the change.
void Display3DTools::updateOptimizedMeshFromFlattenedFilter()
{
    if (!takeFlattened(refinedFilter.get(), static_cast<int>(ProjectData::MeshMember::OptimizedMesh)))
        return;
    projectData->optimizedVisibilityDone = false;
    projectData->optimizedMeshModified();
}

// Records the state and reports it; putting the renderer into a window or taking it out is left to
// the caller. Setting the same state again emits nothing, so receivers can call back without
// looping.
void Display3DTools::setShown(Kind kind, bool on)
{
    if (shown[kind] == on)
        return;
    shown[kind] = on;
    Q_EMIT shownChanged();
}

// Needs a non-null pointer and is meant to be called once per object: the two connections at the
// end add up with each call, and a slot connected twice runs twice for one finished filter.
void Display3DTools::setProjectData(ProjectData* data)
{
    projectData = data;
    // The same two overlay actors go into every renderer that asks for them, so one write of a
    // count shows in all of those views.
    const auto feed = [this](Kind kind, vtkPolyData* input, bool overlays) {
        mappers[kind]->SetInputData(input);
        renderers[kind]->AddActor(actors[kind]);
        if (overlays) {
            renderers[kind]->AddActor2D(pointOverlay);
            renderers[kind]->AddActor2D(faceOverlay);
        }
    };
    feed(Sparse, data->sparsePoints, true);
    // The dense kind starts on the view points; followDenseCloud switches it to the built cloud
    // later.
    feed(Dense, data->densePointsView, true);
    feed(HullPoints, data->visualHullPoints, false);
    feed(HullMesh, data->visualHullSurface, true);
    // Only the mapper is fed here. The normals actor is not added to a renderer in this class;
    // whoever shows the arrows gets it from hullNormals().
    hullNormalsMapper->SetInputData(data->visualHullSurfaceNormals);
    feed(HullTexture, data->visualHullParameterized, true);
    actors[HullTexture]->SetTexture(data->visualHullTexture);
    feed(Refined, data->optimizedMesh, true);
    refinedNormalsMapper->SetInputData(data->optimizedMeshNormals);
    feed(RefinedTexture, data->optimizedParameterized, true);
    actors[RefinedTexture]->SetTexture(data->optimizedTexture);

    for (vtkTextActor* overlay : {pointOverlay.Get(), faceOverlay.Get()}) {
        overlay->GetTextProperty()->SetFontSize(12);
        // An orange that reads on the dark backdrop.
        overlay->GetTextProperty()->SetColor(190 / 255.0, 90 / 255.0, 4 / 255.0);
    }
    // Starting positions, replaced by moveOverlays once the width is known. The triangle label
    // below is likewise replaced by the face label at the first writeFaceOverlay.
    pointOverlay->SetPosition(325, 35);
    pointOverlay->SetInput(pointText);
    faceOverlay->SetPosition(325, 50);
    faceOverlay->SetInput(" Number of Triangles: ");

    // Built but never shown: the widget gets no interactor.
    sliderRepresentation->SetMinimumValue(3);
    sliderRepresentation->SetMaximumValue(20);
    sliderRepresentation->SetValue(2);
    sliderRepresentation->SetTitleText("Model Resolution");
    sliderRepresentation->GetSliderProperty()->SetColor(1, 0, 0);
    sliderRepresentation->GetTitleProperty()->SetColor(1, 0, 0);
    sliderRepresentation->GetLabelProperty()->SetColor(1, 0, 0);
    sliderRepresentation->GetSelectedProperty()->SetColor(0, 1, 0);
    sliderRepresentation->GetTubeProperty()->SetColor(1, 1, 0);
    sliderRepresentation->GetCapProperty()->SetColor(1, 1, 0);
    sliderRepresentation->GetPoint1Coordinate()->SetCoordinateSystemToDisplay();
    sliderRepresentation->GetPoint1Coordinate()->SetValue(710, 900, 0);
    sliderRepresentation->GetPoint2Coordinate()->SetCoordinateSystemToDisplay();
    sliderRepresentation->GetPoint2Coordinate()->SetValue(780, 900, 0);
    slider->SetRepresentation(sliderRepresentation);

    // The visibility pass reads the depth of the visibility mesh: it must be drawn.
    mappers[Visibility]->SetInputData(data->visibilityMesh);
    renderers[Visibility]->AddActor(actors[Visibility]);

    // The finished signal is emitted from the filter's own thread, while this object lives in the
    // thread that created it. The default connection type therefore queues the slot, and the
    // project data and pipelines are changed in this object's thread, once its event loop runs.
    connect(refinedFilter.get(), &QThread::finished, this, &Display3DTools::updateOptimizedMeshFromFlattenedFilter);
    connect(hullFilter.get(), &QThread::finished, this, &Display3DTools::updateVisualHullFromFlattenedFilter);
}

// Compares object identity, not content: a mapper or texture is reset only when the project data
// now holds another object. In-place changes need no rewiring, since the pipeline sees them
// through VTK's modification times.
void Display3DTools::followMeshes()
{
    vtkSmartPointer<vtkPolyData> hullTexture;
    vtkSmartPointer<vtkPolyData> refinedTexture;
    vtkSmartPointer<vtkTexture> hullPicture;
    vtkSmartPointer<vtkTexture> refinedPicture;
    {
        // The lock covers just the copying of four smart pointers. The copies keep the objects
        // alive if they are replaced right afterwards, and the scope ends before the snapshot
        // calls below, so none of them is made with this non-recursive mutex held.
        std::lock_guard<std::mutex> lock(projectData->meshLock);
        hullTexture = projectData->visualHullParameterized;
        refinedTexture = projectData->optimizedParameterized;
        hullPicture = projectData->visualHullTexture;
        refinedPicture = projectData->optimizedTexture;
    }
    // Textures are handed over as new objects too; the textured actors take
    // the current ones, never the first ones they were given.
    if (actors[HullTexture]->GetTexture() != hullPicture)
        actors[HullTexture]->SetTexture(hullPicture);
    if (actors[RefinedTexture]->GetTexture() != refinedPicture)
        actors[RefinedTexture]->SetTexture(refinedPicture);
    const std::pair<Kind, vtkSmartPointer<vtkPolyData>> meshes[] = {
        {Sparse, projectData->sparsePointsSnapshot()},
        {HullMesh, projectData->visualHullSurfaceSnapshot()},
        {HullTexture, hullTexture},
        {Refined, projectData->optimizedMeshSnapshot()},
        {RefinedTexture, refinedTexture}};
    for (const auto& [kind, mesh] : meshes)
        if (mappers[kind]->GetInput() != mesh)
            mappers[kind]->SetInputData(mesh);
}

void Display3DTools::followDenseCloud()
{
    const vtkSmartPointer<vtkPolyData> cloud = projectData->densePointCloudSnapshot();
    // A missing or an empty cloud falls back to the view points. The raw pointer stays valid
    // because the local snapshot holds a reference until the mapper has taken its own.
    vtkPolyData* shown = cloud && cloud->GetNumberOfPoints() > 0 ? cloud.Get() : projectData->densePointsView.Get();
    if (mappers[Dense]->GetInput() != shown)
        mappers[Dense]->SetInputData(shown);
}

vtkRenderer* Display3DTools::renderer(Kind kind) const
{
    return renderers[kind];
}

vtkActor* Display3DTools::actor(Kind kind) const
{
    return actors[kind];
}

vtkRenderer* Display3DTools::backgroundRenderer() const
{
    return backgroundLayer;
}

vtkImageData* Display3DTools::backgroundPicture() const
{
    return background;
}

void Display3DTools::writePointOverlay(long long count)
{
    // The temporary Latin-1 buffer lives until the end of this statement, long enough because
    // SetInput copies the text. A count of 1200 reads " Number of Points: 1200".
    pointOverlay->SetInput((QString::fromLatin1(pointText) + QString::number(count)).toLatin1().constData());
    pointOverlay->Modified();
}

void Display3DTools::writeFaceOverlay(long long count)
{
    faceOverlay->SetInput((QString::fromLatin1(faceText) + QString::number(count)).toLatin1().constData());
    // Kept as a number so that faceCount() need not parse the overlay text.
    faces = static_cast<int>(count);
    faceOverlay->Modified();
}

// Anchors both texts 80 pixels left of the right edge: a width of 1000 puts them at x = 920, with
// the face count 15 pixels below the point count. To be called again whenever the view's width
// changes.
void Display3DTools::moveOverlays(int width)
{
    pointOverlay->SetPosition(width - 80, 35);
    faceOverlay->SetPosition(width - 80, 20);
}

// Reads back what the actor holds, so the label is part of the result.
QString Display3DTools::pointOverlayText() const
{
    return QString::fromLatin1(pointOverlay->GetInput());
}

QString Display3DTools::faceOverlayText() const
{
    return QString::fromLatin1(faceOverlay->GetInput());
}

std::array<double, 2> Display3DTools::pointOverlayPosition() const
{
    // GetPosition returns a pointer into the actor, so the two values are copied out for the
    // caller.
    const double* p = pointOverlay->GetPosition();
    return {p[0], p[1]};
}

std::array<double, 2> Display3DTools::faceOverlayPosition() const
{
    const double* p = faceOverlay->GetPosition();
    return {p[0], p[1]};
}

// An index outside the current glyph list gives a null pointer. The pointer is borrowed and is
// valid while the glyph list keeps the actor.
vtkActor* Display3DTools::cameraActor(int i) const
{
    return i >= 0 && i < cameraCount() ? cameraActors[static_cast<std::size_t>(i)].Get() : nullptr;
}

vtkPolyData* Display3DTools::cameraGlyph(int i) const
{
    return i >= 0 && i < cameraCount() ? cameraGlyphs[static_cast<std::size_t>(i)].Get() : nullptr;
}

// Stores the current view matrix of the textured refined mesh times the view matrix recorded at
// construction. updateMeshTransformation writes the same target with an inverted view matrix, so
// the later of the two calls decides its content.
void Display3DTools::updateTexturedMeshTransformation()
{
    vtkMatrix4x4* matrix = projectData->optimizedTransform2;
    matrix->DeepCopy(renderers[RefinedTexture]->GetActiveCamera()->GetViewTransformMatrix());
    // The target may also be an operand: VTK computes the product in a temporary before writing
    // it.
    vtkMatrix4x4::Multiply4x4(matrix, viewMatrix, matrix);
}

vtkActor* Display3DTools::hullNormals() const
{
    return hullNormalsActor;
}

vtkActor* Display3DTools::refinedNormals() const
{
    return refinedNormalsActor;
}

vtkSliderRepresentation2D* Display3DTools::resolutionSlider() const
{
    return sliderRepresentation;
}

vtkSliderWidget* Display3DTools::resolutionSliderWidget() const
{
    return slider;
}

namespace
{

// Arrows of the given radii along the point normals of mesh, into target.
void buildNormalGlyphs(vtkPolyData* mesh, double shaftRadius, double tipRadius, double scale, vtkPolyData* target)
{
    auto arrow = vtkSmartPointer<vtkArrowSource>::New();
    arrow->SetShaftRadius(shaftRadius);
    arrow->SetTipRadius(tipRadius);
    auto glyphs = vtkSmartPointer<vtkGlyph3D>::New();
    glyphs->SetSourceConnection(arrow->GetOutputPort());
    glyphs->SetInputData(mesh);
    // The arrows take their direction from the point normals rather than from a vector array.
    glyphs->SetVectorModeToUseNormal();
    glyphs->OrientOn();
    // The factor applies to the whole unit-length arrow, radii included. On a mesh without point
    // scalars, a shaft radius of 0.005 at scale 0.01 becomes 0.00005 world units.
    glyphs->SetScaleFactor(scale);
    glyphs->Update();
    // Copies into the existing object, which the normals mapper has held since setProjectData; a
    // new object would not reach the screen.
    target->DeepCopy(glyphs->GetOutput());
    target->Modified();
}

} // namespace

// The arrows are a copy made from the meshes of this moment. They do not follow later mesh
// changes, so this has to be called again after one.
void Display3DTools::generateNormals()
{
    buildNormalGlyphs(projectData->visualHullSurfaceSnapshot(), 0.00005, 0.0001, 0.05,
                      projectData->visualHullSurfaceNormals);
    buildNormalGlyphs(projectData->optimizedMeshSnapshot(), 0.005, 0.01, 0.01, projectData->optimizedMeshNormals);
}

void Display3DTools::updateMeshTransformation()
{
    // The inverse of a view matrix leads from camera coordinates back to world coordinates. For a
    // pure shift of -5 along z, the stored matrix shifts by +5.
    const auto store = [](vtkRenderer* from, vtkMatrix4x4* to) {
        to->DeepCopy(from->GetActiveCamera()->GetViewTransformMatrix());
        to->Invert();
    };
    // Mesh 0 is the hull and mesh 1 the refined one, each with an untextured and a textured view.
    // For any other value all four matrices stay as they are.
    if (projectData->activeMesh == 0) {
        store(renderers[HullMesh], projectData->visualHullTransform);
        store(renderers[HullTexture], projectData->visualHullTransform2);
    } else if (projectData->activeMesh == 1) {
        store(renderers[Refined], projectData->optimizedTransform);
        store(renderers[RefinedTexture], projectData->optimizedTransform2);
    }
}

// The hull point cloud and the visibility pass are left out; glyphs drawn in the latter would add
// to the depth it is there to provide.
std::vector<vtkRenderer*> Display3DTools::glyphRenderers() const
{
    return {renderers[Sparse],      renderers[Dense],   renderers[HullMesh],
            renderers[HullTexture], renderers[Refined], renderers[RefinedTexture]};
}

// Rebuilds the glyph lists from the calibration. The new actors are in no renderer until
// addCameras puts them there. Without project data or a calibration the lists end up empty.
void Display3DTools::createCameras()
{
    cameraGlyphs.clear();
    cameraActors.clear();
    cameraMappers.clear();
    // The map's keys are raw actor pointers, so it is emptied together with the list that keeps
    // those actors alive.
    cameraIndices.clear();
    Calibration_Info* calibration = projectData ? projectData->calibration : nullptr;
    const int n = calibration ? calibration->get_cam_count() : 0;
    // Depends on all camera centres together, hence computed once before the loop.
    const double floor = calibration ? glyphFloor(*calibration, n) : 0.0;
    for (int i = 0; i < n; ++i) {
        auto glyph = vtkSmartPointer<vtkPolyData>::New();
        cv::Mat R;
        cv::Mat T;
        calibration->get_rotation(i, R);
        calibration->get_translation(i, T);
        const int side = std::max(calibration->get_image_width(i), calibration->get_image_height(i));
        // An average edge length of 0.01 and a longer side of 4000 give 0.003 x 0.01 x 4000 =
        // 0.12. A floor of 0.4 would raise that to 0.4, while a floor of 0.05 would leave it.
        const double size = std::max(0.003 * calibration->getAverageEdgeLength(i) * side, floor);
        {
            CameraSource source;
            source.setCamera(R, T, size);
            source.update();
            source.getOutput(glyph);
        }
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        auto actor = vtkSmartPointer<vtkActor>::New();
        // Lets a picked actor be traced back to its camera index.
        cameraIndices.insert(actor.Get(), i);
        mapper->SetInputData(glyph);
        actor->SetMapper(mapper);
        // The three lists grow in step, so position i is camera i in each; the accessors and
        // colourCamera rely on this.
        cameraGlyphs.push_back(glyph);
        cameraMappers.push_back(mapper);
        cameraActors.push_back(actor);
    }
    if (n > 0)
        camerasCreated = true;
}

void Display3DTools::addCameras()
{
    Calibration_Info* calibration = projectData ? projectData->calibration : nullptr;
    // Only a differing count triggers a rebuild. When the poses change but the number of cameras
    // does not, createCameras has to be called explicitly to refresh the glyphs.
    if (calibration && cameraCount() != calibration->get_cam_count())
        createCameras();
    for (vtkRenderer* r : glyphRenderers())
        for (const auto& actor : cameraActors)
            r->AddActor(actor);
    camerasShown = true;
}

// Takes the glyphs off screen but keeps the lists, so addCameras can show them again without a
// rebuild.
void Display3DTools::removeCameras()
{
    for (vtkRenderer* r : glyphRenderers())
        for (const auto& actor : cameraActors)
            r->RemoveActor(actor);
    camerasShown = false;
}

void Display3DTools::clearCameras()
{
    // The actors have to leave the renderers before the lists are emptied. The renderers hold
    // their own references, and after the clear this class could no longer name the actors to
    // remove.
    for (vtkRenderer* r : glyphRenderers())
        for (const auto& actor : cameraActors)
            r->RemoveActor(actor);
    cameraGlyphs.clear();
    cameraActors.clear();
    cameraMappers.clear();
    cameraIndices.clear();
}

void Display3DTools::colourCamera(int n, bool selected)
{
    if (n < 0 || n >= cameraCount())
        return;
    vtkPolyData* glyph = cameraGlyphs[static_cast<std::size_t>(n)];
    // The array is found by the name CameraSource gives it, so the two spellings must match.
    auto* colours = vtkUnsignedCharArray::SafeDownCast(glyph->GetCellData()->GetArray("colors"));
    if (!colours)
        return;
    // The sides turn green when selected, yellow otherwise; the base stays white.
    for (vtkIdType c = 1; c <= 4 && c < colours->GetNumberOfTuples(); ++c)
        colours->SetTuple3(c, selected ? 0 : 255, 255, 0);
    glyph->GetCellData()->SetScalars(colours);
    // Writing tuples does not mark the data as changed. Without this call the mapper could go on
    // drawing the old colours.
    glyph->Modified();
}

// Affects camera n alone: one selected earlier stays green until setCameraToUnSelected is called
// for it.
void Display3DTools::setCameraToSelected(int n)
{
    colourCamera(n, true);
}

void Display3DTools::setCameraToUnSelected(int n)
{
    colourCamera(n, false);
}

} // namespace hv
