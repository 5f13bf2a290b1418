#ifndef HV_PROJECTDATA_H
#define HV_PROJECTDATA_H

#include "hvmodelglobal.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>

#include <opencv2/core/types.hpp>
#include <vtkSmartPointer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Calibration_Info;
class vtkImageData;
class vtkMatrix4x4;
class vtkObject;
class vtkPlanes;
class vtkPolyData;
class vtkTexture;

namespace hv
{

class CarvePolyhedron;
class EPVH;
class ProjectInfo;
class SharedData2D;

// The geometric model of the open project: sparse and dense points, the
// visual-hull points and surface, the refined surface, their parameterised
// copies and textures, per-vertex camera lists, the silhouettes, the
// segmentation bookkeeping and the render-ready polydata that the 3D workspace
// shows after the matching new-data signal.
//
// The calibration library works on the program's instance through this same
// definition, so the member order is fixed.
//
// Point clouds carry their colours as a 3-component unsigned char array named
// "colors", set as the active scalars: of the point data when all points form
// one vertex cell, of the cell data when each point is its own vertex cell.
// Every builder takes colours blue first (as the camera layer and the
// feature keys hold them) and stores them red first.
//
// No lock: the workflow keeps writers apart in time.
class HVMODEL_EXPORT ProjectData : public QObject
{
    Q_OBJECT
public:
    ProjectData();
    ~ProjectData() override;

    void setVoxelGridDimensions(int x, int y, int z);
    void setVoxelSideLengths(float x, float y, float z);
    void setCalibrationInfo(Calibration_Info* info);
    void setSharedData2D(SharedData2D* data);
    std::vector<std::vector<int>>& visualHullVertexCameras();
    std::vector<std::vector<int>>& optimizedMeshVertexCameras();
    std::vector<std::vector<int>>& setVisibleCameraLists(std::vector<std::vector<int>>& lists);
    // The interactive 3D tools work on refined surfaces of at most this many points.
    static constexpr vtkIdType optimizedMeshPointLimit = 75000;
    bool isOptimizedMeshBelowPointLimit() const;
    // Shares the points and polygons of mesh (no copy).
    void setVisibilityMesh(vtkSmartPointer<vtkPolyData> mesh);
    // Replaces the per-image undo stacks of the shared 2D data by n new ones.
    void resetUndoStacks(int n);

    // Meshes and textures. A mesh is deep-copied into a new object that then
    // replaces the member under meshLock, so a reader that took the previous
    // object (through a snapshot) keeps a mesh that nobody writes any more.
    // A worker's hand-over changes no reference count of an object a reader
    // may hold: the replaced object is retired and released later on this
    // object's thread (VTK's reference counting of data objects must not run
    // on two threads for one object).
    void setVisualHullSurface(vtkSmartPointer<vtkPolyData> mesh);
    void setVisualHullParameterizedMesh(vtkSmartPointer<vtkPolyData> mesh);
    void updateVisualHullTexture();
    void setOptimizedParameterizedMesh(vtkSmartPointer<vtkPolyData> mesh);
    void updateOptimizedTexture();
    void setOptimizedMesh(vtkSmartPointer<vtkPolyData> mesh);
    void optimizedMeshModified();
    // The current mesh objects, taken under meshLock. Take and release them
    // on this object's thread (the GUI thread) while workers hand over.
    vtkSmartPointer<vtkPolyData> visualHullSurfaceSnapshot() const;
    vtkSmartPointer<vtkPolyData> optimizedMeshSnapshot() const;
    // Deep copies of the current meshes into target, made under meshLock:
    // for workers, which take no reference to the shared objects.
    void copyVisualHullSurface(vtkPolyData* target) const;
    void copyOptimizedMesh(vtkPolyData* target) const;
    // For a reader that fills the members from a file on its own thread: a
    // copy of mesh replaces the member the way the setters above do it,
    // without their flags and signals (the reader sets and announces them).
    // A null mesh gives an empty one.
    enum class MeshMember { VisualHullSurface, VisualHullParameterized, OptimizedMesh, OptimizedParameterized };
    void replaceMesh(MeshMember member, vtkPolyData* mesh);

    // Texturing results go the same way: the texture image, its picture and
    // the VTK texture over it are new objects swapped in under meshLock
    // (updateVisualHullTexture and updateOptimizedTexture build a new texture,
    // over a copy of the image, when the texture does not show the image); the
    // replaced ones are retired and released on this object's thread once
    // the texture signal arrives. texturedMesh() gives a reader on this
    // object's thread a consistent set; a worker copies the parameterised
    // mesh with copyParameterizedMesh. meshType: 0 visual-hull surface, 1
    // refined surface; other types are ignored.
    struct TexturedMesh {
        vtkSmartPointer<vtkPolyData> mesh;
        vtkSmartPointer<vtkImageData> image;
        vtkSmartPointer<vtkTexture> texture;
        QImage picture;
    };
    TexturedMesh texturedMesh(int meshType) const;
    // The texture image (3 unsigned-char components) and its picture; the
    // texture-present flag is set by the update above.
    void storeTexture(int meshType, vtkSmartPointer<vtkImageData> image, const QImage& picture);
    void setNormalMap(const QImage& image);
    QImage normalMap() const;
    void copyParameterizedMesh(int meshType, vtkPolyData* target) const;
    // The current texture picture of meshType, taken under meshLock (a null
    // image for other types): for a worker that saves it.
    QImage texturePicture(int meshType) const;

    // Point clouds; colours are three ints (or bytes) per point, blue first.
    // updateSparsePoints builds the cloud of the calibration's points as a new
    // object on the calling thread (the project loader's) and swaps it in
    // under meshLock like a mesh hand-over; the replaced cloud is retired and
    // released on this object's thread. The 3D view takes the current cloud
    // with sparsePointsSnapshot.
    void updateSparsePoints();
    vtkSmartPointer<vtkPolyData> sparsePointsSnapshot() const;
    // Ignores lists of 4 points or fewer.
    void setSparsePoints(std::vector<cv::Point3f> points, std::vector<int> colours);
    void setVisualHullPoints(std::vector<cv::Point3f>& points);
    void setCarvedDensePoints(std::vector<cv::Point3f>& points, std::vector<int>& colours);
    void setVoxelColouringPoints(std::vector<double> points, std::vector<int> colours);
    void setDensePoints(std::vector<cv::Point3d>& points, std::vector<int>& colours, std::vector<cv::Point3d>& normals);
    // Builds the cloud of the dense lists as a new object on the calling
    // thread and swaps it in under meshLock; the 3D view takes the current
    // one with densePointCloudSnapshot.
    void rebuildDensePointCloud();
    vtkSmartPointer<vtkPolyData> densePointCloudSnapshot() const;
    // Takes over the dense and cluster lists of computed, which receives the
    // replaced ones, under denseLock: a save that reads the lists on its own
    // thread meanwhile writes the previous cloud or this one, whole. For a
    // worker that computed a cloud aside (the refiner).
    void adoptDenseCloud(ProjectData& computed);

    // Applies a user transform to the stored meshes and dense points.
    void synchronizeTransformation(vtkSmartPointer<vtkMatrix4x4> matrix);

    // Empties every per-project member for the next project.
    void clear();

    // Segmentation bookkeeping of the mask propagation. Cameras are those of
    // the calibration; out-of-range cameras are ignored.
    // One-time set-up of the per-camera lists for the project.
    void initializeSegmentationState(ProjectInfo* info);
    void markForegroundSparsePoints(int camera);
    void markForegroundSegmentationPoints(int camera);
    void updateForegroundSparsePoints();
    // The camera to segment next, or -1.
    int findNextPropagationCamera();
    void markCamerasNotSeeingHull();

    // Placement of the initial 3D box. bounds: x min, x max, y min, y max,
    // z min, z max; rough: x1, x2, x3, y1, y2, y3, z1, z2, z3.
    void computeSparsePointBounds(double bounds[6]);
    void computeRoughClusterCoordinates(const double bounds[6], double rough[9]);
    void findDominantPointCluster(const double bounds[6], const double rough[9], double centre[3], double& radius,
                                  double centres[27][3]);
    void computeCameraClusterCentre(double& length, double centre[3]);

    // Dense points delivered view cluster by view cluster.
    int addDenseCluster();
    void replaceClusterPoints(int cluster, std::vector<cv::Point3d>& points, std::vector<int>& colours,
                              std::vector<cv::Point3d>& normals);
    void setClusterDensePoints(int cluster, std::vector<cv::Point3d>& points, std::vector<int>& colours,
                               std::vector<cv::Point3d>& normals, std::vector<int>& labels,
                               std::vector<std::vector<int>>& cameras);
    void clearDensePoints();

Q_SIGNALS:
    void has_new_data_to_render_sparse();
    void has_new_data_to_render_dense();
    void hasNewDataVisualHullPoints();
    void has_new_data_visual_hull_surface();
    void has_new_data_visual_hull_surface_texture();
    void has_new_data_optimized_surface();
    void has_new_data_optimized_surface_texture();

public Q_SLOTS:
    void set_renderer_ready();

public:
    vtkSmartPointer<vtkPolyData> reservedPolyDataA;
    vtkSmartPointer<vtkPolyData> densePointsView;
    vtkSmartPointer<vtkPolyData> carvedPointsView;
    vtkSmartPointer<vtkPolyData> reservedPolyDataB;
    vtkSmartPointer<vtkPolyData> reservedPolyDataC;
    bool rendererReady;
    int voxelGridSize[3];
    float voxelSideLength[3];
    std::vector<float> densePointsFloat;
    bool densePointsFloatValid;
    bool hullSet; // set when the 3D box has been applied to the project
    std::vector<std::vector<int>> visiblePointCameras;
    SharedData2D* sharedData2D;
    ProjectInfo* projectInfo;
    bool boxReady;
    bool calibrated;
    Calibration_Info* calibration;
    vtkSmartPointer<vtkPlanes> boxPlanes;
    bool clusterComputed; // set by the first placement of the 3D box
    std::vector<bool> reservedBits;
    std::vector<unsigned char> imageSilhouetteFlags;
    std::vector<Silhoutte> silhouettes;
    bool segmentationInitialized;
    std::vector<unsigned char> hullOccupancy;
    bool superpixelsReady;
    std::vector<QString> reservedTextList;
    std::vector<std::vector<cv::Point3f>> superpixelValues;
    std::vector<std::vector<cv::Point2f>> superpixelCentres;
    std::vector<std::vector<std::vector<float>>> superpixelFeatures;
    // Per image, per superpixel: 0 background, 1 object, 3 fixed background,
    // 4 fixed object (written by the multi-view segmenter).
    std::vector<std::vector<unsigned char>> superpixelStates;
    std::vector<std::vector<int>> reservedListsA;
    std::vector<int> reservedListB;
    bool foregroundRectsReady;
    std::vector<std::vector<std::vector<QPointF>>> markerStrokes;
    std::vector<std::vector<unsigned char>> markerStrokeKinds;
    std::vector<std::vector<unsigned char>> markerStrokeActive;
    std::vector<std::vector<int>> markerStrokeWidths;
    std::vector<cv::Rect> foregroundRects;
    std::vector<int> reservedListC;
    std::vector<cv::Point3d> segmentationPoints;
    std::vector<double> segmentationPointData;
    std::vector<std::vector<int>> segmentationPointCameras;
    std::vector<unsigned char> sparsePointForeground;
    std::vector<unsigned char> segmentationPointForeground;
    std::vector<unsigned char> silhouetteFixed;
    std::vector<unsigned char> useForSilhouette;
    // Set by the GUI thread when a mask is confirmed, read and cleared by the
    // mask propagation: a byte shared across threads, like the stop flags.
    std::atomic<std::uint8_t> propagationPending;
    // The GrabCut propagation's stop flag: set by the GUI thread's stop
    // action, cleared by its enable action and by the propagation when it
    // stops on it.
    std::atomic<std::uint8_t> grabCutPropagationStop;
    int activeMesh; // 0 visual-hull surface, 1 refined surface
    bool reservedFlagH;
    // Atomic, as the other flags the project writer reads: a worker sets it
    // while a save may be running.
    std::atomic<bool> densePointsValid;
    bool denseClustered;
    bool reservedFlagC;
    vtkSmartPointer<vtkPolyData> densePointsView2;
    vtkSmartPointer<vtkPolyData> densePointCloud;
    std::vector<cv::Point3d> densePoints;
    std::vector<cv::Point3d> denseNormals;
    std::vector<std::vector<int>> densePointCameras;
    std::vector<int> densePointLabels;
    std::vector<std::vector<cv::Point3d>> clusterPoints;
    std::vector<std::vector<cv::Point3d>> clusterNormals;
    std::vector<std::vector<std::vector<int>>> clusterPointCameras;
    std::vector<std::vector<int>> clusterPointLabels;
    std::vector<int> denseColours;
    std::vector<std::vector<int>> clusterColours;
    std::vector<unsigned char> useForReconstruction;
    std::uint64_t reservedValue;
    vtkSmartPointer<vtkPolyData> sparsePoints;
    vtkSmartPointer<vtkObject> reservedHandle;
    bool reservedFlagD;
    bool visualHullPointsValid;
    bool reservedFlagE;
    std::atomic<bool> visualHullSurfaceValid; // as densePointsValid
    bool visualHullTextureLoaded;
    bool visualHullParameterizedValid;
    std::atomic<bool> visualHullTextureValid; // as densePointsValid
    bool reservedFlagF;
    bool visualHullPointsNew;
    bool visualHullSurfaceNew;
    bool visualHullTextureNew[2];
    bool silhouetteSelectionChanged;
    std::unique_ptr<EPVH> polyhedralHull;
    std::unique_ptr<EPVH> polyhedralHull2;
    vtkSmartPointer<vtkPolyData> visualHullPoints;
    vtkSmartPointer<vtkPolyData> visualHullSurface;
    vtkSmartPointer<vtkPolyData> visualHullSurfaceNormals;
    vtkSmartPointer<vtkPolyData> visualHullParameterized;
    vtkSmartPointer<vtkPolyData> reservedPolyDataD;
    std::unique_ptr<CarvePolyhedron> carvePolyhedron;
    vtkSmartPointer<vtkPolyData> boxSelection;
    vtkSmartPointer<vtkTexture> visualHullTexture;
    vtkSmartPointer<vtkImageData> visualHullTextureData;
    QImage visualHullTextureImage;
    QImage visualHullTextureImage2;
    std::vector<std::vector<int>> visualHullVertexCameraLists;
    vtkSmartPointer<vtkMatrix4x4> visualHullTransform;
    vtkSmartPointer<vtkMatrix4x4> visualHullTransform2;
    std::vector<float> visualHullTextureCoords;
    bool visualHullVisibilityDone;
    vtkSmartPointer<vtkPolyData> reservedPolyDataE;
    vtkSmartPointer<vtkPolyData> reservedPolyDataF;
    std::string reservedPathA;
    bool reservedFlagI;
    // Atomic: the project writer's thread reads it while a stage on the GUI
    // thread hands over a new surface (the surface itself is under meshLock).
    std::atomic<bool> optimizedMeshValid;
    bool reservedFlagJ;
    bool reservedFlagK;
    std::atomic<bool> optimizedTextureValid; // as optimizedMeshValid
    bool reservedFlagG;
    bool optimizedTextureNew[2];
    bool optimizedFlag;
    vtkSmartPointer<vtkPolyData> reservedPolyDataG;
    vtkSmartPointer<vtkPolyData> reservedPolyDataH;
    vtkSmartPointer<vtkPolyData> optimizedMesh;
    vtkSmartPointer<vtkPolyData> optimizedParameterized;
    vtkSmartPointer<vtkPolyData> optimizedMeshNormals;
    std::string reservedPathB;
    vtkSmartPointer<vtkTexture> reservedTexture;
    vtkSmartPointer<vtkTexture> optimizedTexture;
    vtkSmartPointer<vtkImageData> optimizedTextureData;
    QImage optimizedTextureImage;
    QImage optimizedTextureImage2;
    std::vector<float> optimizedTextureCoords;
    bool optimizedVisibilityDone;
    std::vector<std::vector<int>> optimizedVertexCameraLists;
    vtkSmartPointer<vtkMatrix4x4> optimizedTransform;
    vtkSmartPointer<vtkMatrix4x4> optimizedTransform2;
    vtkSmartPointer<vtkPolyData> visibilityMesh;
    vtkSmartPointer<vtkPolyData> reservedPolyDataI;
    int workflowStage; // 1 3D mask, 2 image masks, 3 refinement, 4 texture
    // The atlas's normal map (ARGB32) and, per point of each parameterised
    // mesh, the camera its texture is taken from (-1: none).
    QImage normalMapImage;
    std::vector<int> visualHullChosenCameras;
    std::vector<int> optimizedChosenCameras;
    // Guards the replacement of the mesh members by the setters above.
    mutable std::mutex meshLock;
    // Held by adoptDenseCloud while it swaps the dense and cluster lists, and
    // by the project writer while it reads them.
    mutable std::mutex denseLock;

private:
    void handOverMesh(vtkSmartPointer<vtkPolyData>& slot, vtkPolyData* mesh);
    void releaseRetiredMeshes();
    void renewTexture(vtkSmartPointer<vtkImageData>& imageSlot, vtkSmartPointer<vtkTexture>& textureSlot);
    void releaseRetiredTextures();

    std::vector<vtkSmartPointer<vtkPolyData>> retiredMeshes_;
    std::vector<vtkSmartPointer<vtkObject>> retiredTextures_;
};

} // namespace hv

#endif
