#include "projectdata.h"

#include "calibrationinfo.h"
#include "carvepolyhedron.h"
#include "epvh.h"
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

#include <iostream>

namespace hv {

namespace {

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
    const unsigned char rgb[3] = {static_cast<unsigned char>(third & 0xFF), static_cast<unsigned char>(second & 0xFF),
                                  static_cast<unsigned char>(first & 0xFF)};
    colours->InsertNextTypedTuple(rgb);
}

// Colour of point i from a flat list of three ints per point; a list that is
// too short gives black rather than reading past its end.
inline void appendListColour(vtkUnsignedCharArray* colours, const std::vector<int>& list, size_t i)
{
    if (3 * i + 2 < list.size())
        appendColour(colours, list[3 * i], list[3 * i + 1], list[3 * i + 2]);
    else
        appendColour(colours, 0, 0, 0);
}

enum class Layout { SingleCell, PerPoint };

// A point cloud under construction: points, vertex cells and colours, reserved
// for their final size.
struct CloudBuilder {
    explicit CloudBuilder(vtkIdType count, Layout layout)
        : count(count),
          layout(layout),
          points(vtkSmartPointer<vtkPoints>::New()),
          cells(vtkSmartPointer<vtkCellArray>::New()),
          colours(vtkSmartPointer<vtkUnsignedCharArray>::New())
    {
        points->Allocate(count, kExtend);
        if (layout == Layout::SingleCell) {
            cells->AllocateExact(1, count);
            if (count > 0)
                cells->InsertNextCell(static_cast<int>(count));
        } else {
            cells->AllocateExact(count, count);
        }
        colours->SetName("colors");
        colours->SetNumberOfComponents(3);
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
        target->SetPoints(points);
        target->SetVerts(cells);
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

void deepCopyInto(vtkPolyData* target, vtkPolyData* source)
{
    if (source)
        target->DeepCopy(source);
    else
        resetPolyData(target);
    target->Modified();
}

template <typename T>
void release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

} // namespace

ProjectData::ProjectData()
    : QObject(nullptr),
      reservedPolyDataA(newPolyData()),
      densePointsView(newPolyData()),
      carvedPointsView(newPolyData()),
      reservedPolyDataB(newPolyData()),
      reservedPolyDataC(newPolyData()),
      rendererReady(true),
      voxelGridSize{100, 100, 100},
      voxelSideLength{0.0f, 0.0f, 0.0f},
      densePointsFloatValid(false),
      reservedFlagA(false),
      sharedData2D(nullptr),
      projectInfo(nullptr),
      boxReady(false),
      calibrated(false),
      calibration(nullptr),
      boxPlanes(vtkSmartPointer<vtkPlanes>::New()),
      reservedFlagB(false),
      segmentationInitialized(false),
      superpixelsReady(false),
      foregroundRectsReady(false),
      propagationPending(false),
      propagationStopRequested(false),
      activeMesh(0),
      reservedFlagH(false),
      densePointsValid(false),
      denseClustered(false),
      reservedFlagC(false),
      densePointsView2(newPolyData()),
      densePointCloud(newPolyData()),
      reservedValue(0),
      sparsePoints(newPolyData()),
      reservedFlagD(false),
      visualHullPointsValid(false),
      reservedFlagE(false),
      visualHullSurfaceValid(false),
      visualHullTextureLoaded(false),
      visualHullParameterizedValid(false),
      visualHullTextureValid(false),
      reservedFlagF(false),
      visualHullPointsNew(false),
      visualHullSurfaceNew(false),
      visualHullTextureNew{false, false},
      silhouetteSelectionChanged(false),
      polyhedralHull(std::make_unique<EPVH>()),
      polyhedralHull2(std::make_unique<EPVH>()),
      visualHullPoints(newPolyData()),
      visualHullSurface(newPolyData()),
      visualHullSurfaceNormals(newPolyData()),
      visualHullParameterized(newPolyData()),
      reservedPolyDataD(newPolyData()),
      carvePolyhedron(std::make_unique<CarvePolyhedron>()),
      boxSelection(newPolyData()),
      visualHullTexture(vtkSmartPointer<vtkTexture>::New()),
      visualHullTextureData(vtkSmartPointer<vtkImageData>::New()),
      visualHullTransform(vtkSmartPointer<vtkMatrix4x4>::New()),
      visualHullTransform2(vtkSmartPointer<vtkMatrix4x4>::New()),
      visualHullVisibilityDone(false),
      reservedPolyDataE(newPolyData()),
      reservedPolyDataF(newPolyData()),
      reservedFlagI(false),
      optimizedMeshValid(false),
      reservedFlagJ(false),
      reservedFlagK(false),
      optimizedTextureValid(false),
      reservedFlagG(false),
      optimizedTextureNew{false, false},
      optimizedFlag(false),
      reservedPolyDataG(newPolyData()),
      reservedPolyDataH(newPolyData()),
      optimizedMesh(newPolyData()),
      optimizedParameterized(newPolyData()),
      optimizedMeshNormals(newPolyData()),
      reservedTexture(vtkSmartPointer<vtkTexture>::New()),
      optimizedTexture(vtkSmartPointer<vtkTexture>::New()),
      optimizedTextureData(vtkSmartPointer<vtkImageData>::New()),
      optimizedVisibilityDone(false),
      optimizedTransform(vtkSmartPointer<vtkMatrix4x4>::New()),
      optimizedTransform2(vtkSmartPointer<vtkMatrix4x4>::New()),
      visibilityMesh(newPolyData()),
      reservedPolyDataI(newPolyData()),
      workflowStage(0)
{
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

std::vector<std::vector<int>>& ProjectData::setVisibleCameraLists(std::vector<std::vector<int>>& lists)
{
    visiblePointCameras = lists;
    return visiblePointCameras;
}

bool ProjectData::isOptimizedMeshBelowPointLimit() const
{
    return optimizedMesh->GetNumberOfPoints() <= optimizedMeshPointLimit;
}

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

void ProjectData::setVisualHullSurface(vtkSmartPointer<vtkPolyData> mesh)
{
    visualHullVisibilityDone = false;
    deepCopyInto(visualHullSurface, mesh);
    visualHullSurfaceValid = true;
    visualHullSurfaceNew = true;
    visualHullTextureValid = false;
    Q_EMIT has_new_data_visual_hull_surface();
}

void ProjectData::setVisualHullParameterizedMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    visualHullVisibilityDone = false;
    deepCopyInto(visualHullParameterized, mesh);
    visualHullParameterizedValid = true;
}

void ProjectData::updateVisualHullTexture()
{
    visualHullTexture->SetInputData(visualHullTextureData);
    visualHullTexture->Update();
    visualHullTexture->Modified();
    visualHullTextureValid = true;
}

void ProjectData::setOptimizedParameterizedMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    optimizedVisibilityDone = false;
    deepCopyInto(optimizedParameterized, mesh);
}

void ProjectData::updateOptimizedTexture()
{
    optimizedTexture->SetInputData(optimizedTextureData);
    optimizedTexture->Update();
    optimizedTexture->Modified();
    optimizedTextureValid = true;
    Q_EMIT has_new_data_optimized_surface_texture();
}

void ProjectData::setOptimizedMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    std::cout << " optimized mesh modified with new data called " << std::endl;
    optimizedVisibilityDone = false;
    deepCopyInto(optimizedMesh, mesh);
    optimizedMeshValid = true;
    optimizedTextureValid = false;
    Q_EMIT has_new_data_optimized_surface();
}

void ProjectData::optimizedMeshModified()
{
    std::cout << " optimized mesh modified called " << std::endl;
    optimizedMeshValid = true;
    Q_EMIT has_new_data_optimized_surface();
}

void ProjectData::updateSparsePoints()
{
    const int count = calibration ? calibration->get_point_count() : 0;
    resetPolyData(sparsePoints);
    CloudBuilder cloud(count, Layout::PerPoint);
    for (int i = 0; i < count; ++i) {
        double xyz[3] = {0.0, 0.0, 0.0};
        calibration->get_object_point(i, xyz);
        cv::Vec3b bgr;
        calibration->get_point_color(i, bgr);
        cloud.addPoint(xyz[0], xyz[1], xyz[2]);
        appendColour(cloud.colours, bgr[0], bgr[1], bgr[2]);
    }
    cloud.attachTo(sparsePoints);
    sparsePoints->Modified();
}

void ProjectData::setSparsePoints(std::vector<cv::Point3f> points, std::vector<int> colours)
{
    if (points.size() > 4) {
        resetPolyData(sparsePoints);
        CloudBuilder cloud(static_cast<vtkIdType>(points.size()), Layout::PerPoint);
        for (size_t i = 0; i < points.size(); ++i) {
            cloud.addPoint(points[i].x, points[i].y, points[i].z);
            appendListColour(cloud.colours, colours, i);
        }
        cloud.attachTo(sparsePoints);
        sparsePoints->Modified();
        Q_EMIT has_new_data_to_render_sparse();
    }
    release(points);
    release(colours);
}

void ProjectData::setVisualHullPoints(std::vector<cv::Point3f>& points)
{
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
    cloud.attachTo(carvedPointsView);
    cloud.attachTo(densePointsView2);
    carvedPointsView->Modified();
    densePointsView2->Modified();
    Q_EMIT has_new_data_to_render_dense();
}

void ProjectData::setVoxelColouringPoints(std::vector<double> points, std::vector<int> colours)
{
    resetPolyData(carvedPointsView);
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
    resetPolyData(densePointCloud);
    CloudBuilder cloud(static_cast<vtkIdType>(densePoints.size()), Layout::SingleCell);
    for (size_t i = 0; i < densePoints.size(); ++i) {
        const cv::Point3d& p = densePoints[i];
        cloud.addPoint(p.x, p.y, p.z);
        appendListColour(cloud.colours, denseColours, i);
    }
    cloud.attachTo(densePointCloud);
    densePointCloud->Modified();
    Q_EMIT has_new_data_to_render_dense();
}

void ProjectData::synchronizeTransformation(vtkSmartPointer<vtkMatrix4x4> matrix)
{
    std::cout << " synchronize transformation " << std::endl;
    if (!matrix)
        return;
    vtkSmartPointer<vtkTransform> transform = vtkSmartPointer<vtkTransform>::New();
    transform->SetMatrix(matrix);

    for (vtkPolyData* mesh : {visualHullSurface.Get(), visualHullParameterized.Get(), optimizedMesh.Get(),
                              optimizedParameterized.Get()}) {
        if (mesh->GetNumberOfCells() < 1)
            continue;
        vtkSmartPointer<vtkTransformPolyDataFilter> filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
        filter->SetInputData(mesh);
        filter->SetTransform(transform);
        filter->Update();
        mesh->DeepCopy(filter->GetOutput());
        mesh->Modified();
    }

    if (!densePointsValid)
        return;
    const vtkIdType count = static_cast<vtkIdType>(densePoints.size());
    const bool withNormals = denseNormals.size() == densePoints.size();
    vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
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
    for (vtkPolyData* data : {visualHullSurface.Get(), optimizedMesh.Get(), visualHullParameterized.Get(),
                              optimizedParameterized.Get(), densePointCloud.Get(), sparsePoints.Get()})
        resetPolyData(data);
    for (vtkPolyData* data : {visualHullSurface.Get(), optimizedMesh.Get(), visualHullParameterized.Get(),
                              optimizedParameterized.Get(), densePointCloud.Get(), sparsePoints.Get()})
        data->Modified();

    if (calibration)
        calibration->clear();

    superpixelCentres.clear();
    superpixelValues.clear();
    superpixelFeatures.clear();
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
    segmentationInitialized = false;
    optimizedFlag = false;
    visualHullTextureValid = false;
    visualHullSurfaceValid = false;
    optimizedMeshValid = false;
    optimizedTextureValid = false;
    densePointsValid = false;
    propagationPending = false;
    reservedFlagB = false;

    // The rest of the project's state goes as well, so that nothing of the
    // previous project (its hull points above all) outlives the unload.
    for (vtkPolyData* data :
         {densePointsView.Get(), carvedPointsView.Get(), densePointsView2.Get(), visualHullPoints.Get(),
          visualHullSurfaceNormals.Get(), boxSelection.Get(), optimizedMeshNormals.Get(), visibilityMesh.Get()}) {
        resetPolyData(data);
        data->Modified();
    }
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
    propagationStopRequested = false;
    activeMesh = 0;
    densePointCameras.clear();
    densePointLabels.clear();
    denseColours.clear();
    visualHullPointsValid = false;
    visualHullTextureLoaded = false;
    visualHullParameterizedValid = false;
    visualHullPointsNew = false;
    visualHullSurfaceNew = false;
    visualHullTextureNew[0] = visualHullTextureNew[1] = false;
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

} // namespace hv
