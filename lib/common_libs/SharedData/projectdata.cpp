/*
 * Holds the state of one project: meshes, textures, point clouds, silhouette flags and dense
 * clusters. Meshes and textures that the 3D view may be drawing are prepared aside and swapped in
 * under meshLock; the replaced objects wait in retired lists until a queued slot on this object's
 * thread, or clear(), lets them go. Confirmed silhouettes turn into foreground flags on points,
 * and those flags vote for the next camera to propagate to. Dense points are kept per cluster and
 * also as flat lists, which are rebuilt in cluster order.
 */
#include "projectdata.h"

#include "hvcamera/calibrationinfo.h"
#include "carvepolyhedron.h"
#include "common_libs/polyhedralhull/epvh.h"
#include "projectinfo.h"
#include "shareddata2d.h"

#include <QUndoStack>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPlanes.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTexture.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace hv
{

namespace
{

const vtkIdType kExtend = 1000;

vtkSmartPointer<vtkPolyData> newPolyData()
{
    return vtkSmartPointer<vtkPolyData>::New();
}

// Empties a polydata without touching the point, cell and attribute objects it
// may share with another polydata: the old ones are released, fresh empty ones
// take their place.
void resetPolyData(vtkPolyData* data)
{
    data->Initialize();
    data->SetPoints(vtkSmartPointer<vtkPoints>::New());
    data->SetVerts(vtkSmartPointer<vtkCellArray>::New());
    data->SetLines(vtkSmartPointer<vtkCellArray>::New());
    data->SetPolys(vtkSmartPointer<vtkCellArray>::New());
    data->SetStrips(vtkSmartPointer<vtkCellArray>::New());
}

// The one place where colours change order: blue first in, red first out.
inline void appendColour(vtkUnsignedCharArray* colours, int first, int second, int third)
{
    // Input is blue, green, red and storage is red, green, blue: (10, 20, 30) is stored as 30, 20,
    // 10. The mask keeps the low byte, so 256 becomes 0 and is not limited to 255.
    const unsigned char rgb[3] = {static_cast<unsigned char>(third & 0xFF), static_cast<unsigned char>(second & 0xFF),
                                  static_cast<unsigned char>(first & 0xFF)};
    colours->InsertNextTypedTuple(rgb);
}

// Colour of point i from a flat list of three ints per point; a list that is
// too short gives black rather than reading past its end.
inline void appendListColour(vtkUnsignedCharArray* colours, const std::vector<int>& list, size_t i)
{
    // Point i needs indices 3i to 3i + 2: with six values, point 1 reads 3 to 5 and point 2 is
    // black.
    if (3 * i + 2 < list.size())
        appendColour(colours, list[3 * i], list[3 * i + 1], list[3 * i + 2]);
    else
        appendColour(colours, 0, 0, 0);
}

// SingleCell puts all points into one vertex cell and colours the points; PerPoint gives each
// point a cell of its own and colours the cells.
enum class Layout { SingleCell, PerPoint };

// A point cloud under construction: points, vertex cells and colours, reserved
// for their final size.
struct CloudBuilder {
    explicit CloudBuilder(vtkIdType count, Layout layout)
        : count(count), layout(layout), points(vtkSmartPointer<vtkPoints>::New()),
          cells(vtkSmartPointer<vtkCellArray>::New()), colours(vtkSmartPointer<vtkUnsignedCharArray>::New())
    {
        points->Allocate(count, kExtend);
        // A single cell declares its size before its points are added, so exactly count calls of
        // addPoint must follow. An empty cloud opens no cell.
        if (layout == Layout::SingleCell) {
            cells->AllocateExact(1, count);
            if (count > 0)
                cells->InsertNextCell(static_cast<int>(count));
        } else {
            cells->AllocateExact(count, count);
        }
        colours->SetName("colors");
        colours->SetNumberOfComponents(3);
        // The size is counted in values, not in colours, hence three per point.
        colours->Allocate(3 * count, kExtend);
    }

    void addPoint(double x, double y, double z)
    {
        const vtkIdType id = points->InsertNextPoint(x, y, z);
        if (layout == Layout::SingleCell) {
            cells->InsertCellPoint(id);
        } else {
            cells->InsertNextCell(1, &id);
        }
    }

    // Sets points, cells and colours on target (which must have been reset).
    void attachTo(vtkPolyData* target) const
    {
        // The target takes references, not copies. Two targets filled from one builder therefore
        // share the same arrays, which is why resetPolyData gives a polydata new arrays and does
        // not empty the old ones.
        target->SetPoints(points);
        target->SetVerts(cells);
        // The colours must sit where their count fits: a single cell has one cell but many points,
        // while PerPoint has as many cells as points.
        if (layout == Layout::SingleCell)
            target->GetPointData()->SetScalars(colours);
        else
            target->GetCellData()->SetScalars(colours);
    }

    vtkIdType count;
    Layout layout;
    vtkSmartPointer<vtkPoints> points;
    vtkSmartPointer<vtkCellArray> cells;
    vtkSmartPointer<vtkUnsignedCharArray> colours;
};

template <typename T> void release(std::vector<T>& v)
{
    // Swapping with a temporary gives the memory back at once; clear() would keep the capacity.
    std::vector<T>().swap(v);
}

} // namespace

// The polydata, texture and matrix members get an empty object from the start, so the methods use
// them without null checks. The calibration, the 2D data and the project info start as null and
// are set later, so methods have to allow for their absence.
ProjectData::ProjectData()
    : QObject(nullptr), reservedPolyDataA(newPolyData()), densePointsView(newPolyData()),
      carvedPointsView(newPolyData()), reservedPolyDataB(newPolyData()), reservedPolyDataC(newPolyData()),
      rendererReady(true), voxelGridSize{100, 100, 100}, voxelSideLength{0.0f, 0.0f, 0.0f},
      densePointsFloatValid(false), hullSet(false), sharedData2D(nullptr), projectInfo(nullptr), boxReady(false),
      calibrated(false), calibration(nullptr), boxPlanes(vtkSmartPointer<vtkPlanes>::New()), clusterComputed(false),
      segmentationInitialized(false), superpixelsReady(false), foregroundRectsReady(false), propagationPending(0),
      grabCutPropagationStop(0), activeMesh(0), reservedFlagH(false), densePointsValid(false), denseClustered(false),
      reservedFlagC(false), densePointsView2(newPolyData()), densePointCloud(newPolyData()), reservedValue(0),
      sparsePoints(newPolyData()), reservedFlagD(false), visualHullPointsValid(false), reservedFlagE(false),
      visualHullSurfaceValid(false), visualHullTextureLoaded(false), visualHullParameterizedValid(false),
      visualHullTextureValid(false), reservedFlagF(false), visualHullPointsNew(false),
      visualHullSurfaceNew(false), visualHullTextureNew{false, false}, silhouetteSelectionChanged(false),
      polyhedralHull(std::make_unique<EPVH>()), polyhedralHull2(std::make_unique<EPVH>()),
      visualHullPoints(newPolyData()), visualHullSurface(newPolyData()), visualHullSurfaceNormals(newPolyData()),
      visualHullParameterized(newPolyData()), reservedPolyDataD(newPolyData()),
      carvePolyhedron(std::make_unique<CarvePolyhedron>()), boxSelection(newPolyData()),
      visualHullTexture(vtkSmartPointer<vtkTexture>::New()),
      visualHullTextureData(vtkSmartPointer<vtkImageData>::New()),
      visualHullTransform(vtkSmartPointer<vtkMatrix4x4>::New()),
      visualHullTransform2(vtkSmartPointer<vtkMatrix4x4>::New()), visualHullVisibilityDone(false),
      reservedPolyDataE(newPolyData()), reservedPolyDataF(newPolyData()), reservedFlagI(false),
      optimizedMeshValid(false), reservedFlagJ(false), reservedFlagK(false), optimizedTextureValid(false),
      reservedFlagG(false), optimizedTextureNew{false, false}, optimizedFlag(false), reservedPolyDataG(newPolyData()),
      reservedPolyDataH(newPolyData()), optimizedMesh(newPolyData()), optimizedParameterized(newPolyData()),
      optimizedMeshNormals(newPolyData()), reservedTexture(vtkSmartPointer<vtkTexture>::New()),
      optimizedTexture(vtkSmartPointer<vtkTexture>::New()), optimizedTextureData(vtkSmartPointer<vtkImageData>::New()),
      optimizedVisibilityDone(false), optimizedTransform(vtkSmartPointer<vtkMatrix4x4>::New()),
      optimizedTransform2(vtkSmartPointer<vtkMatrix4x4>::New()), visibilityMesh(newPolyData()),
      reservedPolyDataI(newPolyData()), workflowStage(0)
{
    // Queued to this object's thread, whichever thread handed the mesh over.
    for (auto signal : {&ProjectData::has_new_data_visual_hull_surface, &ProjectData::has_new_data_optimized_surface,
                        &ProjectData::has_new_data_to_render_sparse, &ProjectData::has_new_data_to_render_dense})
        connect(
            this, signal, this, [this] { releaseRetiredMeshes(); }, Qt::QueuedConnection);
    // The texture signals also follow the hand-over of a parameterised mesh.
    for (auto signal :
         {&ProjectData::has_new_data_visual_hull_surface_texture, &ProjectData::has_new_data_optimized_surface_texture})
        connect(
            this, signal, this,
            [this] {
                releaseRetiredMeshes();
                releaseRetiredTextures();
            },
            Qt::QueuedConnection);
}

// Members are released in reverse order of declaration; the silhouette records
// are destroyed with their list.
ProjectData::~ProjectData() = default;

void ProjectData::setVoxelGridDimensions(int x, int y, int z)
{
    voxelGridSize[0] = x;
    voxelGridSize[1] = y;
    voxelGridSize[2] = z;
}

void ProjectData::setVoxelSideLengths(float x, float y, float z)
{
    voxelSideLength[0] = x;
    voxelSideLength[1] = y;
    voxelSideLength[2] = z;
}

// Only the pointer is kept. The calibration is not deleted with this object, so it must stay alive
// for as long as it is set here.
void ProjectData::setCalibrationInfo(Calibration_Info* info)
{
    calibration = info;
}

void ProjectData::setSharedData2D(SharedData2D* data)
{
    sharedData2D = data;
}

std::vector<std::vector<int>>& ProjectData::visualHullVertexCameras()
{
    return visualHullVertexCameraLists;
}

std::vector<std::vector<int>>& ProjectData::optimizedMeshVertexCameras()
{
    return optimizedVertexCameraLists;
}

// Stores a copy and returns a reference to that copy, so changes made through the result do not
// reach the caller's lists.
std::vector<std::vector<int>>& ProjectData::setVisibleCameraLists(std::vector<std::vector<int>>& lists)
{
    visiblePointCameras = lists;
    return visiblePointCameras;
}

bool ProjectData::isOptimizedMeshBelowPointLimit() const
{
    // The snapshot keeps the mesh alive while its points are counted, even if another thread swaps
    // in a new one. A mesh exactly at the limit still passes.
    return optimizedMeshSnapshot()->GetNumberOfPoints() <= optimizedMeshPointLimit;
}

// Takes over only the points and polygons, and shares them with the given mesh: later changes to
// those arrays show here too. A null mesh, or one lacking either part, leaves that part empty.
void ProjectData::setVisibilityMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    resetPolyData(visibilityMesh);
    if (mesh) {
        if (mesh->GetPoints())
            visibilityMesh->SetPoints(mesh->GetPoints());
        if (mesh->GetPolys())
            visibilityMesh->SetPolys(mesh->GetPolys());
    }
    visibilityMesh->Modified();
}

// Deletes the present stacks and creates n empty ones, so a pointer to an earlier stack is no
// longer valid after this call. With n = 0 the list ends up empty.
void ProjectData::resetUndoStacks(int n)
{
    if (!sharedData2D)
        return;
    for (QUndoStack* stack : sharedData2D->undoStacks)
        delete stack;
    sharedData2D->undoStacks.clear();
    for (int i = 0; i < n; ++i)
        sharedData2D->undoStacks.push_back(new QUndoStack(nullptr));
}

// Vertex visibility and texture were worked out for the previous surface, so both count as missing
// from here on. The signal comes last, when mesh and flags already agree.
void ProjectData::setVisualHullSurface(vtkSmartPointer<vtkPolyData> mesh)
{
    visualHullVisibilityDone = false;
    handOverMesh(visualHullSurface, mesh);
    visualHullSurfaceValid = true;
    visualHullSurfaceNew = true;
    visualHullTextureValid = false;
    Q_EMIT has_new_data_visual_hull_surface();
}

// Emits nothing, so the replaced mesh stays in the retired list until a later signal connected to
// the release, or clear(), frees it.
void ProjectData::setVisualHullParameterizedMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    visualHullVisibilityDone = false;
    handOverMesh(visualHullParameterized, mesh);
    visualHullParameterizedValid = true;
}

// After storeTexture the texture already shows the current image, so renewTexture returns early
// and the call only sets the valid flag. Unlike updateOptimizedTexture, it emits no signal.
void ProjectData::updateVisualHullTexture()
{
    renewTexture(visualHullTextureData, visualHullTexture);
    visualHullTextureValid = true;
}

void ProjectData::setOptimizedParameterizedMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    optimizedVisibilityDone = false;
    handOverMesh(optimizedParameterized, mesh);
}

void ProjectData::updateOptimizedTexture()
{
    renewTexture(optimizedTextureData, optimizedTexture);
    optimizedTextureValid = true;
    Q_EMIT has_new_data_optimized_surface_texture();
}

// Works like setVisualHullSurface: visibility and texture of the old mesh no longer count, and the
// signal follows once the new mesh is in its slot.
void ProjectData::setOptimizedMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    std::cout << " optimized mesh modified with new data called " << std::endl;
    optimizedVisibilityDone = false;
    handOverMesh(optimizedMesh, mesh);
    optimizedMeshValid = true;
    optimizedTextureValid = false;
    Q_EMIT has_new_data_optimized_surface();
}

void ProjectData::handOverMesh(vtkSmartPointer<vtkPolyData>& slot, vtkPolyData* mesh)
{
    // The copy is made outside the lock: the 3D view may be drawing the
    // current object meanwhile, and is never made to wait for a deep copy.
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    // A null mesh hands over an empty polydata, so the slot never becomes null.
    if (mesh)
        copy->DeepCopy(mesh);
    std::lock_guard<std::mutex> lock(meshLock);
    // Moved, not released: a reader may still hold the replaced object.
    retiredMeshes_.push_back(std::move(slot));
    slot = copy;
    // Nobody can have taken the new object yet.
    copy = nullptr;
}

// Swaps the mesh and nothing else: no valid flag changes and no signal is emitted, so both are
// left to the caller.
void ProjectData::replaceMesh(MeshMember member, vtkPolyData* mesh)
{
    switch (member) {
    case MeshMember::VisualHullSurface:
        handOverMesh(visualHullSurface, mesh);
        break;
    case MeshMember::VisualHullParameterized:
        handOverMesh(visualHullParameterized, mesh);
        break;
    case MeshMember::OptimizedMesh:
        handOverMesh(optimizedMesh, mesh);
        break;
    case MeshMember::OptimizedParameterized:
        handOverMesh(optimizedParameterized, mesh);
        break;
    }
}

void ProjectData::releaseRetiredMeshes()
{
    // The list is emptied under the lock, but the objects are released when this local goes out of
    // scope, after the lock is gone. Freeing large meshes thus holds up no other thread, and an
    // object that a reader still references outlives the list.
    std::vector<vtkSmartPointer<vtkPolyData>> retired;
    {
        std::lock_guard<std::mutex> lock(meshLock);
        retired.swap(retiredMeshes_);
    }
}

// The returned pointer holds a reference, so the mesh stays alive after a hand-over has replaced
// it. It is the shared object and not a copy, so callers should only read it.
vtkSmartPointer<vtkPolyData> ProjectData::visualHullSurfaceSnapshot() const
{
    std::lock_guard<std::mutex> lock(meshLock);
    return visualHullSurface;
}

vtkSmartPointer<vtkPolyData> ProjectData::optimizedMeshSnapshot() const
{
    std::lock_guard<std::mutex> lock(meshLock);
    return optimizedMesh;
}

// Gives the caller data of its own, which it may change freely. The lock is held for the whole
// deep copy, so a hand-over on another thread waits until the copy is done.
void ProjectData::copyVisualHullSurface(vtkPolyData* target) const
{
    std::lock_guard<std::mutex> lock(meshLock);
    target->DeepCopy(visualHullSurface);
}

void ProjectData::copyOptimizedMesh(vtkPolyData* target) const
{
    std::lock_guard<std::mutex> lock(meshLock);
    target->DeepCopy(optimizedMesh);
}

ProjectData::TexturedMesh ProjectData::texturedMesh(int meshType) const
{
    // One lock covers all four parts, so no hand-over can fall between reading the mesh and
    // reading its texture. Type 0 is the visual hull and 1 the optimized mesh; other values give
    // null pointers and a null picture.
    std::lock_guard<std::mutex> lock(meshLock);
    if (meshType == 0)
        return {visualHullParameterized, visualHullTextureData, visualHullTexture, visualHullTextureImage};
    if (meshType == 1)
        return {optimizedParameterized, optimizedTextureData, optimizedTexture, optimizedTextureImage};
    return {};
}

// Replaces image, texture and picture of one mesh in a single step. The valid flag is not set and
// no signal is sent; updateVisualHullTexture or updateOptimizedTexture does the rest. A null image
// is stored as an empty one, and an unknown mesh type changes nothing.
void ProjectData::storeTexture(int meshType, vtkSmartPointer<vtkImageData> image, const QImage& picture)
{
    if (meshType != 0 && meshType != 1)
        return;
    if (!image)
        image = vtkSmartPointer<vtkImageData>::New();
    image->Modified();
    // The texture over the image is made before either is shared, so that no
    // reference count of a shared object changes on the caller's thread.
    auto texture = vtkSmartPointer<vtkTexture>::New();
    texture->SetInputData(image);
    texture->Update();
    texture->Modified();
    std::lock_guard<std::mutex> lock(meshLock);
    // Retired, not released: a reader may still hold the replaced objects.
    vtkSmartPointer<vtkImageData>& imageSlot = meshType == 0 ? visualHullTextureData : optimizedTextureData;
    vtkSmartPointer<vtkTexture>& textureSlot = meshType == 0 ? visualHullTexture : optimizedTexture;
    retiredTextures_.push_back(std::move(imageSlot));
    retiredTextures_.push_back(std::move(textureSlot));
    imageSlot = std::move(image);
    textureSlot = std::move(texture);
    if (meshType == 0) {
        visualHullTextureImage = picture;
        visualHullTextureNew[0] = visualHullTextureNew[1] = true;
    } else {
        optimizedTextureImage = picture;
        optimizedTextureNew[0] = optimizedTextureNew[1] = true;
    }
}

// The target is left as it was when the type is neither 0 nor 1.
void ProjectData::copyParameterizedMesh(int meshType, vtkPolyData* target) const
{
    std::lock_guard<std::mutex> lock(meshLock);
    if (meshType == 0)
        target->DeepCopy(visualHullParameterized);
    else if (meshType == 1)
        target->DeepCopy(optimizedParameterized);
}

QImage ProjectData::texturePicture(int meshType) const
{
    std::lock_guard<std::mutex> lock(meshLock);
    if (meshType == 0)
        return visualHullTextureImage;
    if (meshType == 1)
        return optimizedTextureImage;
    return QImage();
}

// A new texture, swapped in for the texture the view draws, which is never
// changed; nothing to do when the texture already shows the current image
// (storeTexture made both). The texture is made over a copy of the image, so
// that no reference to an object a reader may hold is taken on the caller's
// thread; a texture stored meanwhile wins.
void ProjectData::renewTexture(vtkSmartPointer<vtkImageData>& imageSlot, vtkSmartPointer<vtkTexture>& textureSlot)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    const vtkImageData* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(meshLock);
        // The texture was made over the very image in the slot, so there is nothing to renew.
        if (textureSlot && textureSlot->GetInput() == imageSlot.Get())
            return;
        // Remembers which image was copied. The address is only compared afterwards, never read
        // through, because the image may be replaced while the lock is released.
        source = imageSlot.Get();
        if (imageSlot)
            image->DeepCopy(imageSlot);
    }
    auto texture = vtkSmartPointer<vtkTexture>::New();
    texture->SetInputData(image);
    texture->Update();
    texture->Modified();
    std::lock_guard<std::mutex> lock(meshLock);
    if (imageSlot.Get() != source)
        return;
    // The copied image goes in together with the texture made over it. Texture input and image
    // slot are then the same object again, which is what the early return above tests on the next
    // call.
    retiredTextures_.push_back(std::move(imageSlot));
    retiredTextures_.push_back(std::move(textureSlot));
    imageSlot = std::move(image);
    textureSlot = std::move(texture);
}

void ProjectData::releaseRetiredTextures()
{
    std::vector<vtkSmartPointer<vtkObject>> retired;
    {
        std::lock_guard<std::mutex> lock(meshLock);
        retired.swap(retiredTextures_);
    }
}

void ProjectData::setNormalMap(const QImage& image)
{
    std::lock_guard<std::mutex> lock(meshLock);
    normalMapImage = image;
}

QImage ProjectData::normalMap() const
{
    std::lock_guard<std::mutex> lock(meshLock);
    return normalMapImage;
}

// For changes made to the current mesh in place: it marks the mesh valid and announces it, but
// leaves the texture and visibility flags alone, unlike setOptimizedMesh.
void ProjectData::optimizedMeshModified()
{
    std::cout << " optimized mesh modified called " << std::endl;
    optimizedMeshValid = true;
    Q_EMIT has_new_data_optimized_surface();
}

void ProjectData::updateSparsePoints()
{
    // Without a calibration the count is 0 and an empty cloud replaces the current one.
    const int count = calibration ? calibration->get_point_count() : 0;
    auto built = newPolyData();
    resetPolyData(built);
    CloudBuilder cloud(count, Layout::PerPoint);
    for (int i = 0; i < count; ++i) {
        double xyz[3] = {0.0, 0.0, 0.0};
        calibration->get_object_point(i, xyz);
        cv::Vec3b bgr;
        calibration->get_point_color(i, bgr);
        cloud.addPoint(xyz[0], xyz[1], xyz[2]);
        appendColour(cloud.colours, bgr[0], bgr[1], bgr[2]);
    }
    // The cloud is complete before it is swapped in, so a reader sees either the old points or all
    // of the new ones. No signal follows, unlike in setSparsePoints.
    cloud.attachTo(built);
    built->Modified();
    std::lock_guard<std::mutex> lock(meshLock);
    // Moved, not released: the 3D view may still hold the replaced cloud.
    retiredMeshes_.push_back(std::move(sparsePoints));
    sparsePoints = std::move(built);
}

vtkSmartPointer<vtkPolyData> ProjectData::sparsePointsSnapshot() const
{
    std::lock_guard<std::mutex> lock(meshLock);
    return sparsePoints;
}

void ProjectData::setSparsePoints(std::vector<cv::Point3f> points, std::vector<int> colours)
{
    // Fewer than five points are not taken as a cloud: with four, the present one stays and no
    // signal is sent.
    if (points.size() > 4) {
        // Called from the alignment's worker while the 3D view draws the
        // current cloud: build a new one and swap it in, as updateSparsePoints
        // does.
        auto built = newPolyData();
        resetPolyData(built);
        CloudBuilder cloud(static_cast<vtkIdType>(points.size()), Layout::PerPoint);
        for (size_t i = 0; i < points.size(); ++i) {
            cloud.addPoint(points[i].x, points[i].y, points[i].z);
            appendListColour(cloud.colours, colours, i);
        }
        cloud.attachTo(built);
        built->Modified();
        {
            std::lock_guard<std::mutex> lock(meshLock);
            retiredMeshes_.push_back(std::move(sparsePoints));
            sparsePoints = std::move(built);
        }
        Q_EMIT has_new_data_to_render_sparse();
    }
    release(points);
    release(colours);
}

void ProjectData::setVisualHullPoints(std::vector<cv::Point3f>& points)
{
    // The polydata object itself stays and only its arrays are replaced, so whoever holds a
    // pointer to it sees the new points.
    resetPolyData(visualHullPoints);
    CloudBuilder cloud(static_cast<vtkIdType>(points.size()), Layout::SingleCell);
    for (const cv::Point3f& p : points) {
        cloud.addPoint(p.x, p.y, p.z);
        appendColour(cloud.colours, 255, 255, 255);
    }
    cloud.attachTo(visualHullPoints);
    visualHullPoints->Modified();
    visualHullPointsValid = true;
    visualHullPointsNew = true;
    std::cout << " has new data " << std::endl;
    Q_EMIT hasNewDataVisualHullPoints();
}

void ProjectData::setCarvedDensePoints(std::vector<cv::Point3f>& points, std::vector<int>& colours)
{
    resetPolyData(carvedPointsView);
    resetPolyData(densePointsView2);
    CloudBuilder cloud(static_cast<vtkIdType>(points.size()), Layout::SingleCell);
    for (size_t i = 0; i < points.size(); ++i) {
        cloud.addPoint(points[i].x, points[i].y, points[i].z);
        appendListColour(cloud.colours, colours, i);
    }
    // Both views are given the same points, cells and colours; the data exists once.
    cloud.attachTo(carvedPointsView);
    cloud.attachTo(densePointsView2);
    carvedPointsView->Modified();
    densePointsView2->Modified();
    Q_EMIT has_new_data_to_render_dense();
}

void ProjectData::setVoxelColouringPoints(std::vector<double> points, std::vector<int> colours)
{
    resetPolyData(carvedPointsView);
    // Three values make a point, and a remainder is ignored: seven values give two points.
    const size_t count = points.size() / 3;
    CloudBuilder cloud(static_cast<vtkIdType>(count), Layout::SingleCell);
    for (size_t i = 0; i < count; ++i) {
        cloud.addPoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
        appendListColour(cloud.colours, colours, i);
    }
    cloud.attachTo(carvedPointsView);
    carvedPointsView->Modified();
    release(points);
    release(colours);
    Q_EMIT has_new_data_to_render_dense();
}

// Fills the two views and a flat float copy of the coordinates. replaceClusterPoints passes the
// members densePoints and denseColours themselves as arguments, so this method must not clear or
// resize those lists.
void ProjectData::setDensePoints(std::vector<cv::Point3d>& points, std::vector<int>& colours,
                                 std::vector<cv::Point3d>& normals)
{
    (void)normals; // the normals stay with the caller's lists
    resetPolyData(densePointsView);
    resetPolyData(densePointsView2);
    CloudBuilder cloud(static_cast<vtkIdType>(points.size()), Layout::SingleCell);
    densePointsFloat.clear();
    densePointsFloat.reserve(3 * points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point3d& p = points[i];
        cloud.addPoint(p.x, p.y, p.z);
        appendListColour(cloud.colours, colours, i);
        // The float list is laid out x, y, z per point and loses precision against the double
        // input; the input itself is not changed.
        densePointsFloat.push_back(static_cast<float>(p.x));
        densePointsFloat.push_back(static_cast<float>(p.y));
        densePointsFloat.push_back(static_cast<float>(p.z));
    }
    densePointsFloatValid = true;
    cloud.attachTo(densePointsView);
    cloud.attachTo(densePointsView2);
    densePointsView->Modified();
    densePointsView2->Modified();
    Q_EMIT has_new_data_to_render_dense();
}

void ProjectData::rebuildDensePointCloud()
{
    // Built aside and swapped in under meshLock like a mesh hand-over: the
    // refiner rebuilds on its own thread while the 3D view may be drawing the
    // current cloud.
    auto built = newPolyData();
    resetPolyData(built);
    CloudBuilder cloud(static_cast<vtkIdType>(densePoints.size()), Layout::SingleCell);
    for (size_t i = 0; i < densePoints.size(); ++i) {
        const cv::Point3d& p = densePoints[i];
        cloud.addPoint(p.x, p.y, p.z);
        appendListColour(cloud.colours, denseColours, i);
    }
    cloud.attachTo(built);
    built->Modified();
    {
        std::lock_guard<std::mutex> lock(meshLock);
        retiredMeshes_.push_back(std::move(densePointCloud));
        densePointCloud = std::move(built);
    }
    // Emitted after the lock is released: a slot called directly may take a snapshot, which locks
    // meshLock again, and std::mutex must not be locked twice by one thread.
    Q_EMIT has_new_data_to_render_dense();
}

vtkSmartPointer<vtkPolyData> ProjectData::densePointCloudSnapshot() const
{
    std::lock_guard<std::mutex> lock(meshLock);
    return densePointCloud;
}

// Swaps the flat lists and the cluster lists as one set, so a reader that takes denseLock finds
// lists that match. Swapping avoids copying the points; computed is left with the former lists.
// The drawn cloud is not renewed here, that is the work of rebuildDensePointCloud.
void ProjectData::adoptDenseCloud(ProjectData& computed)
{
    std::lock_guard<std::mutex> lock(denseLock);
    densePoints.swap(computed.densePoints);
    denseNormals.swap(computed.denseNormals);
    denseColours.swap(computed.denseColours);
    densePointCameras.swap(computed.densePointCameras);
    densePointLabels.swap(computed.densePointLabels);
    clusterPoints.swap(computed.clusterPoints);
    clusterNormals.swap(computed.clusterNormals);
    clusterColours.swap(computed.clusterColours);
    clusterPointCameras.swap(computed.clusterPointCameras);
    clusterPointLabels.swap(computed.clusterPointLabels);
    denseClustered = computed.denseClustered;
}

// Applies the matrix to the stored meshes and dense points themselves, on top of their present
// position: calling it twice with the same matrix moves them twice.
void ProjectData::synchronizeTransformation(vtkSmartPointer<vtkMatrix4x4> matrix)
{
    std::cout << " synchronize transformation " << std::endl;
    if (!matrix)
        return;
    vtkSmartPointer<vtkTransform> transform = vtkSmartPointer<vtkTransform>::New();
    transform->SetMatrix(matrix);

    for (vtkPolyData* mesh :
         {visualHullSurface.Get(), visualHullParameterized.Get(), optimizedMesh.Get(), optimizedParameterized.Get()}) {
        // A mesh without cells is passed over and not run through the filter.
        if (mesh->GetNumberOfCells() < 1)
            continue;
        vtkSmartPointer<vtkTransformPolyDataFilter> filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
        filter->SetInputData(mesh);
        filter->SetTransform(transform);
        filter->Update();
        // The result goes back into the same object, so pointers to the mesh stay valid and see it
        // moved.
        mesh->DeepCopy(filter->GetOutput());
        mesh->Modified();
    }

    if (!densePointsValid)
        return;
    const vtkIdType count = static_cast<vtkIdType>(densePoints.size());
    // Normals take part only when there is exactly one per point; otherwise the stored normals
    // stay as they are.
    const bool withNormals = denseNormals.size() == densePoints.size();
    vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
    // vtkPoints holds floats by default, which would round the double coordinates on their way
    // through the filter. The output precision is set to double further down for the same reason.
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(count);
    vtkSmartPointer<vtkCellArray> cells = vtkSmartPointer<vtkCellArray>::New();
    cells->AllocateExact(count, count);
    vtkSmartPointer<vtkDoubleArray> normals = vtkSmartPointer<vtkDoubleArray>::New();
    normals->SetNumberOfComponents(3);
    if (withNormals)
        normals->SetNumberOfTuples(count);
    for (vtkIdType i = 0; i < count; ++i) {
        const cv::Point3d& p = densePoints[static_cast<size_t>(i)];
        points->SetPoint(i, p.x, p.y, p.z);
        cells->InsertNextCell(1, &i);
        if (withNormals) {
            const cv::Point3d& n = denseNormals[static_cast<size_t>(i)];
            normals->SetTuple3(i, n.x, n.y, n.z);
        }
    }
    vtkSmartPointer<vtkPolyData> cloud = vtkSmartPointer<vtkPolyData>::New();
    cloud->SetPoints(points);
    cloud->SetVerts(cells);
    // As the normals attribute they are treated by the filter as directions: they turn with the
    // matrix but are not shifted by its translation.
    if (withNormals)
        cloud->GetPointData()->SetNormals(normals);

    vtkSmartPointer<vtkTransformPolyDataFilter> filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
    filter->SetInputData(cloud);
    filter->SetTransform(transform);
    filter->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
    filter->Update();
    vtkPolyData* out = filter->GetOutput();
    vtkPoints* outPoints = out->GetPoints();
    vtkDataArray* outNormals = out->GetPointData()->GetNormals();
    // The results are written back by index, so a different number of output points would assign
    // them to the wrong entries; the lists then stay unmoved.
    if (!outPoints || outPoints->GetNumberOfPoints() != count)
        return;
    for (vtkIdType i = 0; i < count; ++i) {
        double p[3];
        outPoints->GetPoint(i, p);
        densePoints[static_cast<size_t>(i)] = cv::Point3d(p[0], p[1], p[2]);
        if (withNormals && outNormals) {
            double n[3];
            outNormals->GetTuple(i, n);
            denseNormals[static_cast<size_t>(i)] = cv::Point3d(n[0], n[1], n[2]);
        }
    }
}

void ProjectData::set_renderer_ready()
{
    rendererReady = true;
}

void ProjectData::clear()
{
    // The two release calls, and setNormalMap further down, lock meshLock themselves, so clear()
    // must not be called while the lock is held.
    releaseRetiredMeshes();
    releaseRetiredTextures();
    // The mesh objects are kept and given fresh empty arrays, so the member pointers stay valid
    // and non-null. All six are emptied before the first one is marked as modified.
    for (vtkPolyData* data : {visualHullSurface.Get(), optimizedMesh.Get(), visualHullParameterized.Get(),
                              optimizedParameterized.Get(), densePointCloud.Get(), sparsePoints.Get()})
        resetPolyData(data);
    for (vtkPolyData* data : {visualHullSurface.Get(), optimizedMesh.Get(), visualHullParameterized.Get(),
                              optimizedParameterized.Get(), densePointCloud.Get(), sparsePoints.Get()})
        data->Modified();

    // Only the contents go: the pointer stays set, as do those to the 2D data and the project
    // info, and can serve the next project.
    if (calibration)
        calibration->clear();

    superpixelCentres.clear();
    superpixelValues.clear();
    superpixelFeatures.clear();
    superpixelStates.clear();
    reservedTextList.clear();
    silhouettes.clear();
    markerStrokes.clear();
    markerStrokeKinds.clear();
    markerStrokeWidths.clear();
    densePoints.clear();
    denseNormals.clear();
    clusterPoints.clear();
    clusterNormals.clear();
    clusterColours.clear();
    clusterPointCameras.clear();
    clusterPointLabels.clear();

    superpixelsReady = false;
    silhouetteSelectionChanged = false;
    foregroundRectsReady = false;
    // Lets initializeSegmentationState run again for the next project; while the flag is set, that
    // method returns at once.
    segmentationInitialized = false;
    optimizedFlag = false;
    visualHullTextureValid = false;
    visualHullSurfaceValid = false;
    optimizedMeshValid = false;
    optimizedTextureValid = false;
    densePointsValid = false;
    propagationPending.store(0);
    clusterComputed = false;

    // The rest of the project's state goes as well, so that nothing of the
    // previous project (its hull points above all) outlives the unload.
    for (vtkPolyData* data :
         {densePointsView.Get(), carvedPointsView.Get(), densePointsView2.Get(), visualHullPoints.Get(),
          visualHullSurfaceNormals.Get(), boxSelection.Get(), optimizedMeshNormals.Get(), visibilityMesh.Get()}) {
        resetPolyData(data);
        data->Modified();
    }
    // The same values as in the constructor, so the next project starts from the same grid.
    voxelGridSize[0] = voxelGridSize[1] = voxelGridSize[2] = 100;
    voxelSideLength[0] = voxelSideLength[1] = voxelSideLength[2] = 0.0f;
    densePointsFloat.clear();
    densePointsFloatValid = false;
    visiblePointCameras.clear();
    boxReady = false;
    calibrated = false;
    reservedBits.clear();
    imageSilhouetteFlags.clear();
    hullOccupancy.clear();
    markerStrokeActive.clear();
    foregroundRects.clear();
    segmentationPoints.clear();
    segmentationPointData.clear();
    segmentationPointCameras.clear();
    sparsePointForeground.clear();
    segmentationPointForeground.clear();
    silhouetteFixed.clear();
    useForSilhouette.clear();
    useForReconstruction.clear();
    grabCutPropagationStop.store(0);
    activeMesh = 0;
    densePointCameras.clear();
    densePointLabels.clear();
    denseColours.clear();
    visualHullPointsValid = false;
    visualHullTextureLoaded = false;
    // The normal map belongs to the project's texture and goes with it.
    setNormalMap(QImage());
    visualHullParameterizedValid = false;
    visualHullPointsNew = false;
    visualHullSurfaceNew = false;
    visualHullTextureNew[0] = visualHullTextureNew[1] = false;
    // Empties the image in place and keeps the object, so the slot still holds a valid image.
    visualHullTextureData->Initialize();
    visualHullTextureData->Modified();
    visualHullTextureImage = QImage();
    visualHullTextureImage2 = QImage();
    visualHullVertexCameraLists.clear();
    visualHullTransform->Identity();
    visualHullTransform2->Identity();
    visualHullTextureCoords.clear();
    visualHullVisibilityDone = false;
    optimizedTextureNew[0] = optimizedTextureNew[1] = false;
    optimizedTextureData->Initialize();
    optimizedTextureData->Modified();
    optimizedTextureImage = QImage();
    optimizedTextureImage2 = QImage();
    optimizedTextureCoords.clear();
    optimizedVisibilityDone = false;
    optimizedVertexCameraLists.clear();
    optimizedTransform->Identity();
    optimizedTransform2->Identity();
    workflowStage = 0;
}

// ---- segmentation bookkeeping ---------------------------------------------

namespace
{

// Counts a missing calibration as zero cameras. Loops and range checks built on this then never
// reach a call through the null pointer.
int cameraCount(const Calibration_Info* calibration)
{
    return calibration ? calibration->get_cam_count() : 0;
}

// An index outside the list reads as not set, so lists that have not yet grown to the camera count
// can be asked without a check.
template <typename T> bool flagSet(const std::vector<T>& list, int i)
{
    return i >= 0 && static_cast<size_t>(i) < list.size() && list[static_cast<size_t>(i)] != 0;
}

// Voxels of the 3D box; 0 when the divisions are not usable.
size_t voxelCount(const ProjectInfo& info)
{
    // The divisions come from the project file; a grid beyond this is refused.
    const long long limit = 1LL << 30;
    long long total = 1;
    for (int a = 0; a < 3; ++a) {
        if (info.boxDivisions[a] <= 0)
            return 0;
        // Testing after each factor keeps the product small: it is at most 2^30 before the next
        // multiplication, which fits in long long for any 32-bit division. 1024 x 1024 x 1024 is
        // exactly the limit and passes; 2000 x 2000 x 2000 reaches 8,000,000,000 and gives 0.
        total *= info.boxDivisions[a];
        if (total > limit)
            return 0;
    }
    return static_cast<size_t>(total);
}

bool silhouetteContains(const std::vector<Silhoutte>& sils, int c, const Eigen::Vector2d& u)
{
    // A camera without a silhouette contains no point.
    return c >= 0 && static_cast<size_t>(c) < sils.size() && sils[static_cast<size_t>(c)].is_inside_projection(u);
}

} // namespace

void ProjectData::initializeSegmentationState(ProjectInfo* info)
{
    // Runs once per project: the flag set below blocks later calls, so confirmed silhouettes are
    // not wiped by a second call.
    if (segmentationInitialized || !info)
        return;
    // A project without a camera list gets one entry per calibrated image, 0, 1, 2 and so on. The
    // list is filled before the file names and scales are made.
    if (info->silhouetteCameraIds.empty()) {
        const int n = static_cast<int>(info->calibratedImageIds.size());
        for (int i = 0; i < n; ++i)
            info->silhouetteCameraIds.push_back(i);
        info->createSilhouetteFileNames();
        info->computeSilhouetteScales();
    }
    const int cams = cameraCount(calibration);
    silhouetteFixed.assign(static_cast<size_t>(cams), 0);

    if (foregroundRects.size() != static_cast<size_t>(cams))
        foregroundRects.resize(static_cast<size_t>(cams));
    for (int i = 0; i < cams; ++i) {
        const int w = calibration->get_image_width(i);
        const int h = calibration->get_image_height(i);
        // The start rectangle covers 95 percent of each side, centred. An image of 1000 x 800
        // gives 950 x 760 at (25, 20), which leaves a margin of 25 and 20 pixels on either side.
        const int rw = static_cast<int>(w * 0.95);
        const int rh = static_cast<int>(h * 0.95);
        foregroundRects[static_cast<size_t>(i)] = cv::Rect(w / 2 - rw / 2, h / 2 - rh / 2, rw, rh);
    }
    foregroundRectsReady = true;

    useForReconstruction.assign(static_cast<size_t>(cams), 1);
    useForSilhouette.assign(static_cast<size_t>(cams), 1);
    // One entry per voxel of the whole box (X * Y * Z).
    hullOccupancy.assign(voxelCount(*info), 1);
    segmentationInitialized = true;
    // Points start as foreground, so they can already vote in findNextPropagationCamera before any
    // silhouette is confirmed.
    sparsePointForeground.assign(static_cast<size_t>(calibration ? calibration->get_point_count() : 0), 1);
    segmentationPointForeground.assign(segmentationPoints.size(), 1);
}

// Only ever sets flags to 1. A point outside this camera's silhouette keeps the value it had, so
// the marks of several cameras add up; starting afresh is the job of updateForegroundSparsePoints.
void ProjectData::markForegroundSparsePoints(int camera)
{
    if (camera < 0 || camera >= cameraCount(calibration))
        return;
    std::vector<int> ids;
    calibration->get_visible_points_with_ids(camera, ids);
    for (int id : ids) {
        // The flag list has the size of the point count when it was last assigned, so an id from a
        // calibration that has grown since is skipped.
        if (id < 0 || static_cast<size_t>(id) >= sparsePointForeground.size())
            continue;
        Eigen::Vector3d X;
        calibration->getObjectPoint(id, X);
        Eigen::Vector2d u;
        calibration->projectPointU(X, camera, u);
        if (silhouetteContains(silhouettes, camera, u))
            sparsePointForeground[static_cast<size_t>(id)] = 1;
    }
}

// Unlike the sparse version, this writes 0 as well as 1: for a point seen by several cameras, the
// camera marked last decides. Points that the camera does not see keep their value. Nothing
// happens until the camera's entry in imageSilhouetteFlags is set.
void ProjectData::markForegroundSegmentationPoints(int camera)
{
    if (camera < 0 || camera >= cameraCount(calibration) || !flagSet(imageSilhouetteFlags, camera))
        return;
    // The three lists are read side by side, so the shortest one sets the limit.
    const size_t n =
        std::min({segmentationPoints.size(), segmentationPointCameras.size(), segmentationPointForeground.size()});
    for (size_t i = 0; i < n; ++i) {
        const std::vector<int>& cams = segmentationPointCameras[i];
        if (std::find(cams.begin(), cams.end(), camera) == cams.end())
            continue;
        const cv::Point3d& p = segmentationPoints[i];
        Eigen::Vector2d u;
        calibration->projectPointU(Eigen::Vector3d(p.x, p.y, p.z), camera, u);
        segmentationPointForeground[i] = silhouetteContains(silhouettes, camera, u) ? 1 : 0;
    }
}

void ProjectData::updateForegroundSparsePoints()
{
    // Drops the earlier marks and the initial all-foreground state, then collects from the fixed
    // cameras: a point ends at 1 when at least one fixed silhouette that sees it contains it.
    sparsePointForeground.assign(static_cast<size_t>(calibration ? calibration->get_point_count() : 0), 0);
    for (size_t c = 0; c < silhouetteFixed.size(); ++c)
        if (silhouetteFixed[c])
            markForegroundSparsePoints(static_cast<int>(c));
}

// Picks the camera that sees the most foreground points among those still without a fixed
// silhouette. Sparse and segmentation points vote alike, one vote for each camera that sees them.
// Returns -1 when no eligible camera has a vote.
int ProjectData::findNextPropagationCamera()
{
    const int cams = cameraCount(calibration);
    std::vector<int> votes(static_cast<size_t>(cams), 0);
    auto vote = [&](int c) {
        // Camera numbers outside the range are ignored here, so the tally is never indexed past
        // its end.
        if (c >= 0 && c < cams && !flagSet(silhouetteFixed, c))
            ++votes[static_cast<size_t>(c)];
    };
    const int points = calibration ? calibration->get_point_count() : 0;
    for (int i = 0; i < points && static_cast<size_t>(i) < sparsePointForeground.size(); ++i) {
        if (sparsePointForeground[static_cast<size_t>(i)] != 1)
            continue;
        for (int c : calibration->get_visible_cameras(i))
            vote(c);
    }
    const size_t n = std::min(segmentationPointForeground.size(), segmentationPointCameras.size());
    for (size_t k = 0; k < n; ++k) {
        if (segmentationPointForeground[k] != 1)
            continue;
        for (int c : segmentationPointCameras[k])
            vote(c);
    }
    // Starting from 0 with a strict comparison rules out cameras without votes and gives a tie to
    // the lower index: votes 3, 7, 7 choose camera 1. If camera 1 is switched off or ignored,
    // camera 2 is chosen.
    int best = -1;
    int bestVotes = 0;
    for (int c = 0; c < cams; ++c) {
        const bool ignored = projectInfo && flagSet(projectInfo->silhouetteIgnored, c);
        if (!flagSet(useForSilhouette, c) || ignored || flagSet(silhouetteFixed, c))
            continue;
        if (votes[static_cast<size_t>(c)] > bestVotes) {
            best = c;
            bestVotes = votes[static_cast<size_t>(c)];
        }
    }
    return best;
}

// Sets the ignore flag of cameras that have too few of the sparse points inside the hull within
// their image. Flags are only set, never taken back, so a camera ignored earlier stays ignored.
void ProjectData::markCamerasNotSeeingHull()
{
    if (!calibration || !projectInfo)
        return;
    std::vector<Eigen::Vector3d> inside;
    for (int i = 0; i < calibration->get_point_count(); ++i) {
        Eigen::Vector3d X;
        calibration->getObjectPoint(i, X);
        if (calibration->isInsideHull(X))
            inside.push_back(X);
    }
    // Too few points inside give no meaningful share, so no camera is judged.
    if (inside.size() < 20)
        return;
    const int cams = calibration->get_cam_count();
    // Grows the list if it is short and keeps the flags that are already there.
    if (projectInfo->silhouetteIgnored.size() < static_cast<size_t>(cams))
        projectInfo->silhouetteIgnored.resize(static_cast<size_t>(cams), 0);
    for (int j = 0; j < cams; ++j) {
        size_t seen = 0;
        for (const Eigen::Vector3d& X : inside) {
            Eigen::Vector2d u;
            calibration->projectPointU(X, j, u);
            if (calibration->isInsideImage(j, u))
                ++seen;
        }
        // With 20 points inside, a camera that sees 17 reaches 0.85 and is kept; one that sees 16
        // has 0.8 and is ignored.
        if (static_cast<double>(seen) / static_cast<double>(inside.size()) < 0.85)
            projectInfo->silhouetteIgnored[static_cast<size_t>(j)] = 1;
    }
}

// ---- initial 3D box ---------------------------------------------------------

void ProjectData::computeSparsePointBounds(double bounds[6])
{
    // The result is ordered minimum x, maximum x, then y and z in the same way. Without a
    // calibration or without points, all six values stay 0.
    const std::vector<double> xyz = calibration ? calibration->get_all_object_points() : std::vector<double>();
    for (int a = 0; a < 6; ++a)
        bounds[a] = 0.0;
    // The box starts at the first point, so that it fits scenes away from
    // the origin.
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        for (int a = 0; a < 3; ++a) {
            const double v = xyz[i + static_cast<size_t>(a)];
            if (i == 0 || v < bounds[2 * a])
                bounds[2 * a] = v;
            if (i == 0 || v > bounds[2 * a + 1])
                bounds[2 * a + 1] = v;
        }
    }
    std::cout << "sparse point bound x1,x2::y1,y2::z1z2 " << bounds[0] << ", " << bounds[1] << "::" << bounds[2] << ", "
              << bounds[3] << "::" << bounds[4] << ", " << bounds[5] << std::endl;
}

void ProjectData::computeRoughClusterCoordinates(const double bounds[6], double rough[9])
{
    for (int a = 0; a < 3; ++a) {
        const double lo = bounds[2 * a];
        const double span = bounds[2 * a + 1] - lo;
        // Takes the middles of three equal parts of each side: a side from 0 to 12 gives 2, 6 and
        // 10. The three values of axis a are stored from index 3a on.
        rough[3 * a] = lo + span / 6.0;
        rough[3 * a + 1] = lo + span * 0.5;
        rough[3 * a + 2] = lo + span * 5.0 / 6.0;
    }
    std::cout << "rough cluster x1,x2,x3 y1,y2,y3 z1,z2,z3 :: " << rough[0] << ", " << rough[1] << ", " << rough[2]
              << "::" << rough[3] << ", " << rough[4] << ", " << rough[5] << "::" << rough[6] << ", " << rough[7]
              << ", " << rough[8] << std::endl;
}

void ProjectData::findDominantPointCluster(const double bounds[6], const double rough[9], double centre[3],
                                           double& radius, double centres[27][3])
{
    (void)bounds;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l) {
                // x changes slowest and z fastest, so i = j = l = 1 gives index 13, the middle of
                // the box.
                double* c = centres[9 * i + 3 * j + l];
                c[0] = rough[i];
                c[1] = rough[3 + j];
                c[2] = rough[6 + l];
            }
    std::cout << "initial rc[13]:: " << centres[13][0] << "\n" << centres[13][1] << "\n" << centres[13][2] << std::endl;

    int counts[27] = {};
    double radii[27] = {};
    const std::vector<double> xyz = calibration ? calibration->get_all_object_points() : std::vector<double>();
    // Each point joins its nearest centre (the lower index on a tie), which
    // moves halfway towards it; the radius follows the distance it came from.
    for (size_t n = xyz.size() / 3; n-- > 0;) {
        // Points are taken from last to first. As centres move with every point, the outcome
        // depends on this order, and a change of order may choose another cluster.
        const double* p = &xyz[3 * n];
        int best = 0;
        double bestDistance = 0.0;
        for (int m = 0; m < 27; ++m) {
            const double dx = p[0] - centres[m][0];
            const double dy = p[1] - centres[m][1];
            const double dz = p[2] - centres[m][2];
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (m == 0 || d < bestDistance) {
                best = m;
                bestDistance = d;
            }
        }
        ++counts[best];
        // A centre at 10 that takes a point at 14 moves to 12, and a radius of 0 becomes 2. Each
        // new point weighs as much as all before it together, so centre and radius follow the
        // latest points; they are neither a mean nor an outer limit.
        for (int a = 0; a < 3; ++a)
            centres[best][a] = (centres[best][a] + p[a]) * 0.5;
        radii[best] = (radii[best] + bestDistance) * 0.5;
    }
    // The cluster with the most points wins, the lower index on a tie. Without any points that is
    // cluster 0, at its starting place and with radius 0.
    int dominant = 0;
    for (int m = 1; m < 27; ++m)
        if (counts[m] > counts[dominant])
            dominant = m;
    for (int a = 0; a < 3; ++a)
        centre[a] = centres[dominant][a];
    radius = radii[dominant];
    std::cout << "final rc[13]:: " << centres[13][0] << "\n" << centres[13][1] << "\n" << centres[13][2] << std::endl;
}

void ProjectData::computeCameraClusterCentre(double& length, double centre[3])
{
    const int n = cameraCount(calibration);
    length = 0.0;
    centre[0] = centre[1] = centre[2] = 0.0;
    // Without cameras, length and centre stay 0.
    if (n < 1)
        return;
    std::vector<Eigen::Vector3d> C(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        calibration->get_camera_center(i, C[static_cast<size_t>(i)]);
    if (n < 2) {
        // A single camera is its own cluster.
        for (int a = 0; a < 3; ++a)
            centre[a] = C[0][a];
        return;
    }
    std::vector<double> D(static_cast<size_t>(n) * static_cast<size_t>(n));
    std::vector<double> S(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Squared distances are used throughout, so a far camera weighs heavily in the sums.
            // The table is kept because the row of the chosen camera is needed again below.
            const double d = (C[static_cast<size_t>(i)] - C[static_cast<size_t>(j)]).squaredNorm();
            D[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)] = d;
            S[static_cast<size_t>(i)] += d;
        }
    int b = 0;
    double held = 0.0;
    for (int i = 0; i < n; ++i) {
        // Looks for the camera with the smallest sum of squared distances to the others, the most
        // central one. The test for 0 lets the first camera in.
        if (held == 0.0 || S[static_cast<size_t>(i)] < held) {
            b = i;
            held = S[static_cast<size_t>(i)];
        }
    }
    // The threshold is the mean squared distance to the other n - 1 cameras. For cameras on a line
    // at 0, 1, 2 and 10, the sums are 105, 83, 69 and 245, so the one at 2 is central and the
    // threshold is 23. Those at 0 and 1 (squares 4 and 1) are averaged, the one at 10 (64) is left
    // out: centre 0.5, length 1.5.
    const double t = S[static_cast<size_t>(b)] / (n - 1);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int count = 0;
    for (int j = 0; j < n; ++j) {
        const double d = D[static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(j)];
        // The first condition leaves out the central camera itself, along with any other at the
        // same place.
        if (d > 0.0 && d <= t) {
            sum += C[static_cast<size_t>(j)];
            ++count;
        }
    }
    // With every camera at one place the cluster is that place.
    const Eigen::Vector3d mean = count > 0 ? Eigen::Vector3d(sum / count) : C[static_cast<size_t>(b)];
    for (int a = 0; a < 3; ++a)
        centre[a] = mean[a];
    // The distance from the central camera to the mean of its near neighbours; it is not the
    // extent of the cluster.
    length = (mean - C[static_cast<size_t>(b)]).norm();
}

// ---- dense clusters -------------------------------------------------------

int ProjectData::addDenseCluster()
{
    // The five lists run in parallel, so each gets an entry and one index fits them all. The first
    // cluster has index 0.
    clusterPoints.emplace_back();
    clusterNormals.emplace_back();
    clusterColours.emplace_back();
    clusterPointCameras.emplace_back();
    clusterPointLabels.emplace_back();
    return static_cast<int>(clusterPoints.size()) - 1;
}

void ProjectData::replaceClusterPoints(int cluster, std::vector<cv::Point3d>& points, std::vector<int>& colours,
                                       std::vector<cv::Point3d>& normals)
{
    // An index that addDenseCluster has not handed out changes nothing and sends no signal.
    if (cluster < 0 || static_cast<size_t>(cluster) >= clusterPoints.size() ||
        static_cast<size_t>(cluster) >= clusterColours.size() || static_cast<size_t>(cluster) >= clusterNormals.size())
        return;
    const size_t k = static_cast<size_t>(cluster);
    clusterPoints[k] = points;
    clusterColours[k] = colours;
    clusterNormals[k] = normals;

    // The flat lists are rebuilt from all clusters, in cluster order, because a cluster of a new
    // size shifts every point behind it.
    size_t total = 0;
    for (const auto& list : clusterPoints)
        total += list.size();
    // Filling with defaults first means that a cluster with too few normals or colours leaves zero
    // normals and black points, and does not shift the entries of later clusters.
    densePoints.assign(total, cv::Point3d());
    denseNormals.assign(total, cv::Point3d());
    denseColours.assign(3 * total, 0);
    size_t at = 0;
    for (size_t c = 0; c < clusterPoints.size(); ++c) {
        const size_t count = clusterPoints[c].size();
        for (size_t i = 0; i < count; ++i) {
            densePoints[at + i] = clusterPoints[c][i];
            if (c < clusterNormals.size() && i < clusterNormals[c].size())
                denseNormals[at + i] = clusterNormals[c][i];
            // With clusters of 2 and 3 points, the first point of the second cluster lands at flat
            // index 2, and its colour at 6 to 8.
            for (size_t a = 0; a < 3; ++a)
                if (c < clusterColours.size() && 3 * i + a < clusterColours[c].size())
                    denseColours[3 * (at + i) + a] = clusterColours[c][3 * i + a];
        }
        at += count;
    }
    // Hands the rebuilt lists to the views and emits the signal. The flat camera and label lists
    // are not part of this; setClusterDensePoints renews them.
    setDensePoints(densePoints, denseColours, denseNormals);
}

void ProjectData::setClusterDensePoints(int cluster, std::vector<cv::Point3d>& points, std::vector<int>& colours,
                                        std::vector<cv::Point3d>& normals, std::vector<int>& labels,
                                        std::vector<std::vector<int>>& cameras)
{
    // Checked here as well because replaceClusterPoints returns without a word on a bad index, and
    // the two assignments after it would then index past the end.
    if (cluster < 0 || static_cast<size_t>(cluster) >= clusterPointCameras.size() ||
        static_cast<size_t>(cluster) >= clusterPointLabels.size())
        return;
    replaceClusterPoints(cluster, points, colours, normals);
    clusterPointCameras[static_cast<size_t>(cluster)] = cameras;
    clusterPointLabels[static_cast<size_t>(cluster)] = labels;

    size_t total = 0;
    for (const auto& list : clusterPoints)
        total += list.size();
    // Uses the same cluster order as replaceClusterPoints, so one flat index means the same point
    // in the position, camera and label lists. Missing entries become an empty camera list and
    // label 0.
    densePointCameras.assign(total, std::vector<int>());
    densePointLabels.assign(total, 0);
    size_t at = 0;
    for (size_t c = 0; c < clusterPoints.size(); ++c) {
        const size_t count = clusterPoints[c].size();
        for (size_t i = 0; i < count; ++i) {
            if (c < clusterPointCameras.size() && i < clusterPointCameras[c].size())
                densePointCameras[at + i] = clusterPointCameras[c][i];
            if (c < clusterPointLabels.size() && i < clusterPointLabels[c].size())
                densePointLabels[at + i] = clusterPointLabels[c][i];
        }
        at += count;
    }
}

void ProjectData::clearDensePoints()
{
    {
        // An empty cloud is swapped in and the current one is left untouched, since a snapshot
        // taken earlier may still be in use. No signal is sent here.
        auto empty = newPolyData();
        std::lock_guard<std::mutex> lock(meshLock);
        retiredMeshes_.push_back(std::move(densePointCloud));
        densePointCloud = std::move(empty);
    }
    densePoints.clear();
    denseNormals.clear();
    clusterPoints.clear();
    clusterNormals.clear();
    clusterColours.clear();
    clusterPointCameras.clear();
    clusterPointLabels.clear();
}

} // namespace hv
