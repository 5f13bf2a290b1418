#ifndef HV_DISPLAY3DTOOLS_H
#define HV_DISPLAY3DTOOLS_H

#include <QMap>
#include <QObject>
#include <QString>

#include <vtkSmartPointer.h>

#include <array>
#include <memory>
#include <vector>

class FlattenRegionFilter;
class vtkActor;
class vtkAreaPicker;
class vtkImageActor;
class vtkImageData;
class vtkMatrix4x4;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkRenderer;
class vtkSliderRepresentation2D;
class vtkSliderWidget;
class vtkTextActor;

namespace hv
{

class ProjectData;

// The pipelines of the 3D workspace: for each kind of data of the project
// data a renderer (layer 1) with its mapper and actor wired to that data, the
// two count overlays, the background picture (layer 0) and the camera glyphs.
// The display window decides which renderer is in its render window; this
// object builds and feeds them. The pipelines follow every in-place change of
// the project data's point sets and meshes.
//
// Glyph sizes are in world units: 0.003 x the camera's average edge length x
// its longer image side. GUI thread only; the project data is borrowed and
// must be set before any pipeline or glyph is used.
class Display3DTools : public QObject
{
    Q_OBJECT
public:
    enum Kind { Sparse, Dense, HullPoints, HullMesh, HullTexture, Refined, RefinedTexture, Visibility, KindCount };

    Display3DTools();
    ~Display3DTools() override;

    void setProjectData(ProjectData* data);
    // The project data replaces a mesh by a new object when one is handed
    // over: points the sparse-cloud and the four mesh pipelines at the
    // current objects.
    void followMeshes();
    // The dense kind shows the refiner's dense cloud, taken under the project
    // data's lock, once one has been built; until then the dense view points.
    void followDenseCloud();

    vtkRenderer* renderer(Kind kind) const;
    // The data actor of a kind (the untextured mesh actor for the mesh kinds).
    vtkActor* actor(Kind kind) const;
    bool isShown(Kind kind) const { return shown[kind]; }
    // Emits shownChanged() when the kind's state changes.
    void setShown(Kind kind, bool on);
    vtkRenderer* backgroundRenderer() const;
    vtkImageData* backgroundPicture() const;

    void writePointOverlay(long long count);
    void writeFaceOverlay(long long count);
    void moveOverlays(int width);
    int faceCount() const { return faces; }
    QString pointOverlayText() const;
    QString faceOverlayText() const;
    // Overlay position in viewport coordinates from the lower-left corner.
    std::array<double, 2> pointOverlayPosition() const;
    std::array<double, 2> faceOverlayPosition() const;

    QMap<vtkActor*, int>* cameraMap() { return &cameraIndices; }
    int cameraCount() const { return static_cast<int>(cameraActors.size()); }
    vtkActor* cameraActor(int i) const;
    vtkPolyData* cameraGlyph(int i) const;
    bool camerasAreCreated() const { return camerasCreated; }
    bool camerasAreShown() const { return camerasShown; }

    // The normal-glyph actors of the hull mesh and the refined mesh.
    vtkActor* hullNormals() const;
    vtkActor* refinedNormals() const;
    // The flattening filters of the hull mesh and the refined mesh, and the
    // picker the rubber-band selection hands the interactor.
    FlattenRegionFilter* hullMeshFilter() const { return hullFilter.get(); }
    FlattenRegionFilter* refinedMeshFilter() const { return refinedFilter.get(); }
    vtkAreaPicker* areaPicker() const;
    // The "Model Resolution" slider: configured, never given an interactor.
    vtkSliderRepresentation2D* resolutionSlider() const;
    vtkSliderWidget* resolutionSliderWidget() const;

Q_SIGNALS:
    // A kind was put on screen or taken off.
    void shownChanged();

public Q_SLOTS:
    // Arrows along the point normals of the hull and refined meshes, into the
    // project data's normal-glyph sets.
    void generateNormals();
    void updateTexturedMeshTransformation();
    void updateMeshTransformation();
    void createCameras();
    void addCameras();
    void removeCameras();
    void clearCameras();
    void setCameraToSelected(int n);
    void setCameraToUnSelected(int n);
    // Take a finished filter's mesh into the project data (unless its repair
    // failed) and empty the filter.
    void updateVisualHullFromFlattenedFilter();
    void updateOptimizedMeshFromFlattenedFilter();

private:
    // The six renderers that show camera glyphs.
    std::vector<vtkRenderer*> glyphRenderers() const;
    void colourCamera(int n, bool selected);
    // Moves a repaired filter output into the project data's mesh member
    // (a ProjectData::MeshMember); false, with flattenFailed, when the
    // repair failed.
    bool takeFlattened(FlattenRegionFilter* filter, int member);

    // First members: created before the pipelines, as the window expects.
    std::unique_ptr<FlattenRegionFilter> hullFilter;
    std::unique_ptr<FlattenRegionFilter> refinedFilter;
    ProjectData* projectData;
    int faces;
    bool camerasCreated;
    bool camerasShown;
    std::vector<vtkSmartPointer<vtkPolyData>> cameraGlyphs;
    std::vector<vtkSmartPointer<vtkActor>> cameraActors;
    std::vector<vtkSmartPointer<vtkPolyDataMapper>> cameraMappers;
    QMap<vtkActor*, int> cameraIndices;

    std::array<vtkSmartPointer<vtkRenderer>, KindCount> renderers;
    std::array<vtkSmartPointer<vtkPolyDataMapper>, KindCount> mappers;
    std::array<vtkSmartPointer<vtkActor>, KindCount> actors;
    std::array<bool, KindCount> shown;
    vtkSmartPointer<vtkPolyDataMapper> hullNormalsMapper;
    vtkSmartPointer<vtkActor> hullNormalsActor;
    vtkSmartPointer<vtkPolyDataMapper> refinedNormalsMapper;
    vtkSmartPointer<vtkActor> refinedNormalsActor;
    vtkSmartPointer<vtkMatrix4x4> viewMatrix;

    vtkSmartPointer<vtkImageData> background;
    vtkSmartPointer<vtkRenderer> backgroundLayer;
    vtkSmartPointer<vtkImageActor> backgroundActor;
    vtkSmartPointer<vtkTextActor> pointOverlay;
    vtkSmartPointer<vtkTextActor> faceOverlay;
    vtkSmartPointer<vtkSliderRepresentation2D> sliderRepresentation;
    vtkSmartPointer<vtkSliderWidget> slider;
    vtkSmartPointer<vtkAreaPicker> picker;

Q_SIGNALS:
    // A flattening filter could not repair its mesh; the project's mesh was
    // left as it was.
    void flattenFailed(const QString& reason);
};

} // namespace hv

#endif
