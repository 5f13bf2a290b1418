#ifndef DISPLAY3DWINDOW_H
#define DISPLAY3DWINDOW_H

#include <QVTKOpenGLNativeWidget.h>

#include <memory>

class Calibration_Info;
class ContextData;
class FlattenRegionFilter;
class InteractorStyle;
class RubberBandSelectInteractorStyle;
class SceneInteractorStyle;
class vtkCamera;
class vtkMask3DSelectionInteractorStyle;
class vtkVolumetricSelectionInteractorStyle;
class vtkActor;
class vtkDataSet;
class vtkPolyData;
class vtkRenderer;

namespace hv
{
class Display3DTools;
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// The 3D workspace of the main window: shows one kind of 3D data of the
// project data at a time (sparse points, dense points, visual-hull points,
// the visual-hull mesh with or without texture, the refined mesh with or
// without texture) over a background picture, with the point and face counts
// as overlays and, on request, the camera glyphs. Each kind keeps its own
// renderer and camera, so each keeps its viewpoint between switches.
// The 3D editing selects faces of the shown mesh (rubber band or box) and
// flattens them in a filter thread of the tools; the mesh comes back into
// the project data when the thread ends. A visibility pass records which
// cameras see each point of a mesh.
//
// World units are those of the camera model. The setters must run before any
// data slot. GUI thread only; the VTK objects live behind a private part.
class Display3DWindow : public QVTKOpenGLNativeWidget
{
    Q_OBJECT
public:
    explicit Display3DWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Display3DWindow() override;

    // While a hold lives, the view's renders are folded into one, made when
    // the last hold ends: a command that changes the scene in several steps
    // on the GUI thread draws it once (the steps in between are never seen).
    class RenderHold
    {
    public:
        explicit RenderHold(Display3DWindow* view);
        ~RenderHold();
        RenderHold(const RenderHold&) = delete;
        RenderHold& operator=(const RenderHold&) = delete;

    private:
        Display3DWindow* view_;
    };

    void setCalibration(Calibration_Info* calibration);
    void setProjectInfo(hv::ProjectInfo* info);
    void setProjectData(hv::ProjectData* data);
    void setSharedData2D(hv::SharedData2D* data);
    void setContextData(ContextData* context);

    // True while the refined mesh is small enough for the interactive 3D tools.
    bool isOptimizedMeshEditable() const;
    // The face count last written into the face overlay.
    int getNumberOfFaces() const;
    // Moves the overlays for a panel of the given width in pixels.
    void resizeOverlays(int width);

    hv::Display3DTools* tools() const;
    // 0 scene navigation, 1 box editing. A new view is in mode 0 with the box
    // style installed; the scene style comes with the first switch that ends a
    // selection (or EnableSceneStyleRendering()).
    int interactionMode() const;
    // The 3D box: its actor, its points (24 corners of 6 faces) and its
    // editing style; the reference actor's placement is the box points' frame.
    vtkActor* hullActor() const;
    vtkPolyData* hullPoints() const;
    InteractorStyle* hullStyle() const;
    vtkActor* referenceActor() const;
    // The picture display_with_texture() shows: <folder>/<baseName>.jpg.
    void setTexturePicture(const QString& folder, const QString& baseName);
    // The window's own pipelines: the point set with and without normals and the textured picture.
    vtkPolyData* ownPointSet() const;
    vtkRenderer* ownPointRenderer(bool withNormals) const;
    vtkRenderer* texturedRenderer() const;
    bool hasDataWithNormals() const;
    // True while the box is in the data renderers.
    bool isHullShown() const;
    // The data renderer whose camera the presets move.
    vtkRenderer* currentRenderer() const;

    // 3D editing: the styles of the interaction modes (2 rubber-band
    // selection, 3 volumetric selection), the mask style (never installed)
    // and the camera the visibility pass moves.
    SceneInteractorStyle* sceneStyle() const;
    RubberBandSelectInteractorStyle* rubberBandStyle() const;
    vtkVolumetricSelectionInteractorStyle* volumetricStyle() const;
    vtkMask3DSelectionInteractorStyle* maskStyle() const;
    vtkCamera* visibilityCamera() const;

Q_SIGNALS:
    void ready_to_receive_sparse();
    void ready_to_receive_dense();
    void updateTexturedMeshMatrixSignal();
    void updateMeshMatrixSignal();
    void untoggleSelectionToolsSignal();
    void enableSelection(bool on);
    void resetCamerasSignal();
    void postProcessHullSignal();
    // The box could not be applied (its edges are too short to span a frame).
    void hullRefused(const QString& reason);

    // 3D editing and the visibility pass.
    void visibilityComputedSignal();
    void optimizedParameterizedMeshVisibilityComputedSignal();
    void enableVolumetricStyleSignal(bool on);
    void enableRubberBandStyleSignal(bool on);
    void preProcessFlattenFilterStartSignal();
    void postProcessFlattenFilterFinishSignal();
    // A flatten could not repair its mesh; the model was left as it was.
    void flattenFailedSignal(const QString& reason);

public Q_SLOTS:
    void render_new_data_sparse();
    void EnableSceneStyleRendering();
    void hide_cameras();
    void resetDisplay();
    void updateDisplay();
    void resetCamera();
    // Fits the camera of each data view on screen to what it shows, once: the
    // main window calls it when a stage has put its new result on screen, and
    // nothing moves the camera again until the user or the next result does.
    void frameShownData();
    void render_sparse_points();
    void render_dense_points();
    void render_visual_hull_points();
    void render_visual_hull_mesh();
    void render_visual_hull_mesh_with_texture();
    void render_optimized_mesh();
    void render_optimized_mesh_with_texture();
    void enableFrontView();
    void enableTopView();
    void enableSideView();
    void updateTexturedMeshMatrix();
    void updateMeshMatrix();
    void renderPointClouds();
    void renderWireFrame();
    void renderSurface();
    void renderTexturedSurface();
    void renderCameras(bool on);
    void clearCameras();
    void resetCameras();

    // The 3D box. add_hull() places and shows it; save_hull_points() makes it
    // the frame of the project (false when the box was refused); removeHull()
    // takes it off screen.
    void add_hull();
    void EnableHullStyleRendering(bool on);
    void EnableHullStyleRendering();
    void compute_hull_coordinates();
    bool save_hull_points();
    void removeHull();
    void render_new_data_dense();
    // Shows the picture set by setTexturePicture(); false when it cannot be read.
    bool display_with_texture();
    void displayNormals(bool on);
    void enableDataWithNormals();
    void disableDataWithNormals();
    // Cell picking of the box style; the interaction mode is left as it is.
    void EnablePicking();
    void DisablePicking();

    // 3D editing: selecting faces of the shown mesh and flattening them.
    void enableSelectDataStyle(bool on);
    void enableVolumetricSelectStyle(bool on);
    void disableSelectDataStyle();
    void disableVolumetricSelectStyle();
    void applyFlatteningFilter();
    void resetSelectInputData();
    void enableSelectionMode();
    void disableSelectionMode();
    // The visibility pass: which cameras see each point of the displayed
    // mesh (or, for the second, of the current visibility mesh).
    void computeMeshVisiblity();
    void computeOptimizedParameterizedMeshVisibility();

private:
    struct Private;
    void clearingStep();
    void selectionReset();
    // Puts a data kind on screen unless it is shown already; true when it switched.
    bool showKind(int kind);
    void writeOverlaysFrom(vtkDataSet* data, bool withFaces);
    void showMesh(int meshKind, int texturedKind, bool resetSelectionAlways, bool fromOtherMesh);
    void setRepresentation(int representation);
    // Marks the mesh shown or its textured variant, after a switch between them.
    void markTexturedShown(bool textured);
    // Exchanges position coordinate first, then second, with target where it is greater.
    void movePosition(int first, int second, int target);
    void renderNow();
    // Puts the cube into the box points and the box into the data renderers.
    void showHull(double bounds[6]);
    // The first placement of the box in a project, into the kept placement,
    // and the camera's focal point on its centre.
    void placeBoxAroundSparsePoints();

    struct Editing;
    void setUpEditing();
    // The state the editing slots share with the rest of the window.
    int& modeSlot();
    hv::ProjectData* projectDataSlot() const;
    Calibration_Info* calibrationSlot() const;
    // Hands the style the shown mesh; false when no mesh is shown.
    bool handRubberBandShownMesh();
    // Flattens the selection of the current mode on mesh with filter (the
    // refined mesh's or the hull's).
    void flattenSelection(FlattenRegionFilter* filter, vtkPolyData* mesh, bool refined);
    void visibilityPass(bool verbose);

    std::unique_ptr<Private> d;
    std::unique_ptr<Editing> e;
};

#endif
