/*
 * Builds a surface mesh on a worker thread from one of two inputs, chosen by whichever point
 * setter was called last. Hull points go through an occupancy grid, marching cubes and decimation,
 * then Poisson reconstruction, repair and remeshing, and the result is handed to the project.
 * Oriented points go straight to Poisson reconstruction and smoothing and stay in this object.
 * hullMesh_ is input, working buffer and result in turn, so each step relies on the one before
 * having left its mesh there. The points must be set again before another run.
 */
#include "reconstructedmodel.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/stagetimer.h"
#include "common_libs/utility-2d/cubemesh.h"
#include "hvcamera/calibrationinfo.h"
#include "hvmeshkit/graphitemeshrepair.h"
#include "hvmeshkit/graphitesurfaceremesher.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/surface.h"
#include "reconstruction_module/poisson/poissonmesher.h"

#include <QDebug>

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkDataArray.h>
#include <vtkDecimatePro.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace hv
{

namespace
{

using Vec3 = std::array<double, 3>;

// Occupied cells of the grid; a point outside the grid's lower faces (or not
// a number) has no cell, one beyond its far faces lies in the last cell.
bool cellOf(const double p[3], const double origin[3], const double side[3], const int size[3], int cell[3])
{
    for (int a = 0; a < 3; ++a) {
        const double g = (p[a] - origin[a]) / side[a];
        // The sign is tested before the cast because truncation would turn -0.3 into 0 and place
        // an outside point in the first cell. The finite test also catches a NaN.
        if (!std::isfinite(g) || g < 0.0)
            return false;
        // Compared as a double first, so a huge value never reaches the int cast. With size 100, g
        // = 42.7 gives cell 42 and g = 250 gives cell 99.
        cell[a] = g >= static_cast<double>(size[a] - 1) ? size[a] - 1 : static_cast<int>(g);
    }
    return true;
}

// Splitting stays off: split points would open the surface along its sharp
// edges and break the match between points and mesh vertices.
void orientedNormals(vtkPolyData* mesh, bool cellNormals, bool consistent)
{
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SplittingOff();
    normals->SetInputData(mesh);
    normals->SetComputeCellNormals(cellNormals);
    normals->ComputePointNormalsOn();
    normals->AutoOrientNormalsOn();
    normals->SetConsistency(consistent);
    normals->Update();
    // The filter's output replaces the mesh's contents, so array pointers fetched from the mesh
    // earlier must be fetched again.
    mesh->DeepCopy(normals->GetOutput());
}

// Poisson reconstruction of oriented points into target; false when the
// result has no cell (a failed or out-of-memory run arrives that way).
bool poissonSurface(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, vtkPolyData* target)
{
    PoissonMesher mesher;
    mesher.setPointsAndNormals(points, normals);
    mesher.computeMesh();
    auto result = vtkSmartPointer<vtkPolyData>::New();
    mesher.getMesh(result);
    // target is overwritten even when the result is empty. It may be the mesh the points came
    // from, because they were copied into the vectors beforehand.
    target->DeepCopy(result);
    return target->GetNumberOfCells() > 0 && target->GetNumberOfPoints() > 0;
}

} // namespace

ReconstructedModel::ReconstructedModel(QObject* parent)
    : hv::util::WorkerThread(parent), hullMesh_(vtkSmartPointer<vtkPolyData>::New()),
      orientedPoints_(vtkSmartPointer<vtkPolyData>::New())
{
}

ReconstructedModel::~ReconstructedModel()
{
    // The thread works on this object's members, so it has to finish before they are destroyed.
    wait();
}

vtkPolyData* ReconstructedModel::hullMesh() const
{
    // The model keeps its reference, and both setVisualHullPoints and a run can put a new object
    // in hullMesh_. A caller that holds the pointer across those calls needs its own reference.
    return hullMesh_;
}

void ReconstructedModel::setProjectData(ProjectData* data)
{
    projectData_ = data;
}

void ReconstructedModel::setVoxelGridDimensions(int x, int y, int z)
{
    gridSize_[0] = x;
    gridSize_[1] = y;
    gridSize_[2] = z;
}

void ReconstructedModel::setVoxelSideLengths(float x, float y, float z)
{
    voxelSide_[0] = x;
    voxelSide_[1] = y;
    voxelSide_[2] = z;
}

void ReconstructedModel::setVisualHullPoints(vtkSmartPointer<vtkPolyData> points)
{
    // A new object rather than an overwrite, so anyone holding a reference to the previous mesh
    // keeps it unchanged. Null points leave an empty mesh, which makes the next run produce the
    // box cube.
    hullMesh_ = vtkSmartPointer<vtkPolyData>::New();
    if (points)
        hullMesh_->DeepCopy(points);
    orientedMode_ = false;
}

void ReconstructedModel::setUpdatePending()
{
    updatePending_ = true;
}

void ReconstructedModel::setOrientedPoints(vtkSmartPointer<vtkPolyData> points,
                                           const std::vector<std::array<float, 3>>& normals)
{
    orientedPoints_ = vtkSmartPointer<vtkPolyData>::New();
    if (points)
        orientedPoints_->DeepCopy(points);
    orientedNormals_ = normals;
    // Stays in force for later runs until setVisualHullPoints switches back.
    orientedMode_ = true;
}

void ReconstructedModel::run()
{
    std::cout << "inside update " << std::endl;
    // Cleared first, so a result left by the previous run cannot be taken for this one's while the
    // work is going on.
    succeeded_ = false;
    stageSeconds_ = StageSeconds();
    // Oriented points need no voxel grid, so hullMesh_ is left alone here and the marching cubes
    // time stays 0.
    if (!orientedMode_) {
        util::StageTimer timer(stageSeconds_.marchingCubes);
        computeVoxelMesh();
    }
    succeeded_ = computeHullSurface();
    // The window saves and re-enables its tools on this signal, so it comes
    // after a failed run too; lastRunSucceeded() tells the two apart.
    Q_EMIT meshGenerationCompleted();
}

void ReconstructedModel::gridOrigin(double origin[3]) const
{
    origin[0] = origin[1] = origin[2] = 0.0;
    const Calibration_Info* calibration = projectData_ ? projectData_->calibration : nullptr;
    // An x size of 0 or less is taken to mean that there is no box, and the origin stays at zero.
    if (!calibration || calibration->get_hull_size()[0] <= 0)
        return;
    float lo[3], hi[3];
    calibration->get_hull_limits(lo, hi);
    for (int a = 0; a < 3; ++a)
        origin[a] = lo[a];
}

void ReconstructedModel::computeVoxelMesh()
{
    // On entry hullMesh_ holds the hull points, on return the first surface in model units. A
    // rerun without fresh points would therefore treat the surface's vertices as hull points.
    double origin[3];
    gridOrigin(origin);
    if (hullMesh_->GetNumberOfPoints() == 0) {
        // Tells computeHullSurface to hand over the cube as it is, without the Poisson and
        // remeshing steps.
        noHullPoints_ = true;
        const double width = projectData_ && projectData_->projectInfo
                                 ? static_cast<double>(projectData_->projectInfo->boxWidths[0])
                                 : 0.0;
        std::cout << " box x width " << width << std::endl;
        hullMesh_ = vtkSmartPointer<vtkPolyData>::New();
        buildCubePolyData(origin, width, hullMesh_);
        return;
    }
    noHullPoints_ = false;
    std::cout << voxelSide_[0] << " " << voxelSide_[1] << " " << voxelSide_[2] << std::endl;
    std::cout << gridSize_[0] << " " << gridSize_[1] << " " << gridSize_[2] << std::endl;

    const double side[3] = {voxelSide_[0], voxelSide_[1], voxelSide_[2]};
    const int* size = gridSize_;
    for (int a = 0; a < 3; ++a) {
        // Written as !(side > 0) so that a NaN is refused too. The side lengths start at 0, so a
        // run before setVoxelSideLengths ends here.
        if (size[a] <= 0 || !(side[a] > 0.0) || !std::isfinite(side[a])) {
            qWarning() << " no hull mesh: the voxel grid is not set " << size[a] << side[a];
            // The points are dropped so that computeHullSurface finds no cells and reports
            // failure.
            hullMesh_ = vtkSmartPointer<vtkPolyData>::New();
            return;
        }
    }

    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(size[0], size[1], size[2]);
    image->SetOrigin(0.0, 0.0, 0.0);
    // The volume lives in index units, one per cell. Side lengths and origin are applied to the
    // finished vertices at the end.
    image->SetSpacing(1.0, 1.0, 1.0);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    {
        const std::size_t nx = static_cast<std::size_t>(size[0]), ny = static_cast<std::size_t>(size[1]);
        std::vector<unsigned char> occupied(nx * ny * static_cast<std::size_t>(size[2]), 0);
        const vtkIdType n = hullMesh_->GetNumberOfPoints();
        vtkIdType skipped = 0;
        for (vtkIdType k = 0; k < n; ++k) {
            double p[3];
            hullMesh_->GetPoint(k, p);
            int c[3];
            if (!cellOf(p, origin, side, size, c)) {
                ++skipped;
                continue;
            }
            // x runs fastest, the order in which vtkImageData stores its samples. In a 100 x 100 x
            // 100 grid, cell (3, 2, 1) has index 3 + 100 * (2 + 100 * 1) = 10203. Several points
            // in one cell simply set it again.
            occupied[static_cast<std::size_t>(c[0]) +
                     nx * (static_cast<std::size_t>(c[1]) + ny * static_cast<std::size_t>(c[2]))] = 1;
        }
        if (skipped > 0)
            qWarning() << " hull points outside the grid skipped: " << skipped;
        auto* scalars = static_cast<unsigned char*>(image->GetScalarPointer());
        for (std::size_t i = 0; i < occupied.size(); ++i)
            scalars[i] = occupied[i] ? 100 : 0;
    }

    std::cout << "running marching cubes " << std::endl;
    auto cubes = vtkSmartPointer<vtkMarchingCubes>::New();
    cubes->SetInputData(image);
    // The level equals the occupied value, so on an edge from 0 to 100 the interpolation gives
    // (100 - 0) / (100 - 0) = 1 and the vertex sits on the occupied sample, not halfway to the
    // empty one.
    cubes->SetValue(0, 100.0);
    cubes->ComputeNormalsOn();
    cubes->Update();
    std::cout << " marching cubes completed " << std::endl;

    hullMesh_->SetVerts(nullptr);
    hullMesh_->SetLines(nullptr);
    hullMesh_->SetPolys(nullptr);
    hullMesh_->SetStrips(nullptr);
    auto decimate = vtkSmartPointer<vtkDecimatePro>::New();
    decimate->SetInputConnection(cubes->GetOutputPort());
    // Asks for the greatest possible reduction. Preserving the topology is what limits it, as the
    // filter then refuses removals that would split the mesh or close holes.
    decimate->SetTargetReduction(1.0);
    decimate->PreserveTopologyOn();
    decimate->SplittingOn();
    decimate->Update();
    hullMesh_->DeepCopy(decimate->GetOutput());

    // Back to model units. Image sample i holds cell i, whose points lie
    // around the cell's centre (i + 0.5) sides from the origin: mapping the
    // sample to the cell's start would move the whole surface half a voxel
    // towards the grid's lower corner (3-4 pixels on the temple ring).
    vtkPoints* points = hullMesh_->GetPoints();
    // An empty result can come without a points object. The cell count test in computeHullSurface
    // then reports it.
    if (!points)
        return;
    for (vtkIdType k = 0; k < points->GetNumberOfPoints(); ++k) {
        double p[3];
        points->GetPoint(k, p);
        // For example, sample 4 with side 0.5 and origin 10 maps to (4 + 0.5) * 0.5 + 10 = 12.25,
        // the centre of the cell spanning 12.0 to 12.5.
        for (int a = 0; a < 3; ++a)
            p[a] = (p[a] + 0.5) * side[a] + origin[a];
        points->SetPoint(k, p);
    }
    // SetPoint does not update the modification time, so VTK would otherwise keep using cached
    // bounds.
    points->Modified();
    hullMesh_->SetPoints(points);
}

bool ReconstructedModel::computeHullSurface()
{
    // Past this check the hull paths use projectData_ without testing it again. The oriented path
    // does not touch it.
    if (!projectData_ && !orientedMode_) {
        qWarning() << " no hull mesh: no project data ";
        return false;
    }
    // noHullPoints_ can be left over from an earlier hull run, since an oriented run skips the
    // code that sets it; hence the second condition.
    if (noHullPoints_ && !orientedMode_) {
        std::cout << " update visual hull from defualt mask " << hullMesh_->GetNumberOfPoints() << " "
                  << hullMesh_->GetNumberOfCells() << std::endl;
        projectData_->setVisualHullSurface(hullMesh_);
        return true;
    }
    if (orientedMode_)
        return meshOrientedPoints();
    if (hullMesh_->GetNumberOfCells() == 0 || hullMesh_->GetNumberOfPoints() == 0) {
        qWarning() << " no hull mesh: marching cubes gave no surface ";
        return false;
    }
    return closeAndRemesh();
}

bool ReconstructedModel::closeAndRemesh()
{
    // Poisson reconstruction needs normals that agree on which side is outside, so they are made
    // consistent first. The array and the point count are read afterwards, from the replaced mesh.
    orientedNormals(hullMesh_, true, true);
    vtkDataArray* normalArray = hullMesh_->GetPointData()->GetNormals();
    const vtkIdType n = hullMesh_->GetNumberOfPoints();
    // The vectors start at zero, so without a normal array zero normals are passed on. They also
    // hold the copy that lets hullMesh_ be both source and target below.
    std::vector<Vec3> points(static_cast<std::size_t>(n)), normals(static_cast<std::size_t>(n));
    for (vtkIdType i = 0; i < n; ++i) {
        hullMesh_->GetPoint(i, points[static_cast<std::size_t>(i)].data());
        if (normalArray)
            normalArray->GetTuple(i, normals[static_cast<std::size_t>(i)].data());
    }
    bool closed = false;
    {
        util::StageTimer timer(stageSeconds_.poisson);
        closed = poissonSurface(points, normals, hullMesh_);
    }
    // hullMesh_ has already been overwritten at this point, but the project keeps its earlier
    // surface because the handover comes last.
    if (!closed) {
        qWarning() << " hull mesh not updated: the Poisson reconstruction gave no surface ";
        return false;
    }

    if (!repairAndRemesh())
        return false;
    // Remeshing replaces the vertices, so the earlier normals no longer fit and are computed anew,
    // this time for points only.
    orientedNormals(hullMesh_, false, true);
    projectData_->setVisualHullSurface(hullMesh_);
    return true;
}

bool ReconstructedModel::repairAndRemesh()
{
    {
        // The inner scope ends this timer before the remeshing timer starts, which keeps the two
        // stages' times apart.
        util::StageTimer timer(stageSeconds_.repair);
        GraphiteMeshRepair repair;
        repair.set_input_mesh(hullMesh_);
        if (!repair.repair()) {
            qWarning() << " hull mesh not updated: repair failed " << QString::fromStdString(repair.report());
            return false;
        }
        // The repaired mesh goes back into hullMesh_, from which the conversion below reads.
        repair.get_output_mesh(hullMesh_);
    }
    util::StageTimer timer(stageSeconds_.remesh);
    // Declared before the remesher, which is given its address, so that it is destroyed after it.
    // Remeshing changes this surface in place, and it is then converted back.
    OGF::Surface surface;
    GraphiteSurfaceRemesher remesher;
    if (!GraphiteVTKConversion::polydata_to_map(hullMesh_, surface)) {
        qWarning() << " hull mesh not updated: conversion failed ";
        return false;
    }
    remesher.load_mesh(&surface);
    if (!remesher.remesh()) {
        qWarning() << " hull mesh not updated: remeshing failed " << QString::fromStdString(remesher.report());
        return false;
    }
    if (!GraphiteVTKConversion::map_to_polydata(surface, hullMesh_, false)) {
        qWarning() << " hull mesh not updated: conversion failed ";
        return false;
    }
    return true;
}

bool ReconstructedModel::meshOrientedPoints()
{
    const vtkIdType n = orientedPoints_->GetNumberOfPoints();
    std::cout << " creating mesh " << n << std::endl;
    // Surplus normals are ignored, but too few would make the loop below read past the end.
    if (static_cast<vtkIdType>(orientedNormals_.size()) < n) {
        qWarning() << " no mesh: " << orientedNormals_.size() << " normals for " << n << " oriented points ";
        return false;
    }
    std::vector<Vec3> points(static_cast<std::size_t>(n)), normals(static_cast<std::size_t>(n));
    for (vtkIdType i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        orientedPoints_->GetPoint(i, points[k].data());
        for (std::size_t a = 0; a < 3; ++a)
            normals[k][a] = static_cast<double>(orientedNormals_[k][a]);
    }
    // The surface replaces the input points in orientedPoints_, so a further oriented run needs
    // setOrientedPoints again. The vectors above already hold the copies being meshed.
    if (!poissonSurface(points, normals, orientedPoints_)) {
        qWarning() << " no mesh: the Poisson reconstruction gave no surface ";
        return false;
    }
    auto smooth = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
    smooth->SetInputData(orientedPoints_);
    smooth->SetNumberOfIterations(5);
    smooth->SetFeatureAngle(60.0);
    // Few iterations with a small factor: each moves a vertex just 5 percent of the way towards
    // the average of its neighbours, which softens noise with little shrinkage.
    smooth->SetRelaxationFactor(0.05);
    smooth->FeatureEdgeSmoothingOff();
    auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
    clean->SetInputConnection(smooth->GetOutputPort());
    // With tolerance 0 only points at exactly the same position are merged.
    clean->SetTolerance(0.0);
    clean->PointMergingOn();
    // Updating the last filter also runs the smoothing it is connected to.
    clean->Update();
    // The result stays in hullMesh_ for the caller to fetch; on this path it is not passed to the
    // project.
    hullMesh_->DeepCopy(clean->GetOutput());
    return true;
}

} // namespace hv
