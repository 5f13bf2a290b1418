#ifndef HV_RECONSTRUCTEDMODEL_H
#define HV_RECONSTRUCTEDMODEL_H

#include "hvhullmodel_export.h"
#include "common_libs/util/workerthread.h"

#include <vtkSmartPointer.h>

#include <array>
#include <atomic>
#include <vector>

class vtkPolyData;

namespace hv
{

class ProjectData;

// Turns the visual-hull points (the carved voxel centres of the 3D box) into
// the project's visual-hull surface: the points fill an occupancy volume,
// marching cubes and decimation give a first surface, Poisson reconstruction
// closes it, and the mesh layer repairs and remeshes it. The finished surface
// goes to ProjectData::setVisualHullSurface.
//
// Frame and units: model units. Voxel (i, j, k) spans [i, i + 1) voxel sides
// from the grid origin along each axis; the grid origin is the lower corner
// of the calibration's 3D box when the project data has a calibration with a
// box, and (0, 0, 0) otherwise. The surface is returned in the same frame as
// the points.
//
// Threading: the setters are called from the owning thread while no run is in
// progress; run() works on the thread's own thread. lastRunSucceeded() is read
// after finished().
//
// Bad input: no point gives a cube the size of the box (edge = the box's x
// width); points with a negative or non-finite grid coordinate are skipped,
// points beyond the far faces fall into the last cell. A run whose Poisson,
// repair or remeshing step fails keeps the project's previous surface, warns
// and reports lastRunSucceeded() false; meshGenerationCompleted() is emitted
// in every case.
class HVHULLMODEL_EXPORT ReconstructedModel : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    explicit ReconstructedModel(QObject* parent = nullptr);
    ~ReconstructedModel() override;

    void setProjectData(ProjectData* data);
    void setVoxelGridDimensions(int x, int y, int z);
    void setVoxelSideLengths(float x, float y, float z);
    // Deep copy; the next run meshes these points from scratch.
    void setVisualHullPoints(vtkSmartPointer<vtkPolyData> points);
    void setUpdatePending();
    // Oriented points (one normal per point, at least as many normals as
    // points): the next run builds the surface from them by Poisson
    // reconstruction and smoothing, and hands nothing to the project.
    void setOrientedPoints(vtkSmartPointer<vtkPolyData> points, const std::vector<std::array<float, 3>>& normals);

    bool lastRunSucceeded() const { return succeeded_.load(); }

    // Wall time of the last run's stages, in seconds (for the benchmarks).
    struct StageSeconds {
        double marchingCubes = 0.0; // volume, marching cubes and decimation
        double poisson = 0.0;
        double repair = 0.0;
        double remesh = 0.0;
    };
    const StageSeconds& lastStageSeconds() const { return stageSeconds_; }
    bool updatePending() const { return updatePending_; }
    // The run's result (the input points before a run).
    vtkPolyData* hullMesh() const;

Q_SIGNALS:
    void meshGenerationStarted();
    void meshGenerationCompleted();
    void textureParameterizationStarted();
    void textureParameterizationCompleted();
    void textureGenerationStarted();
    void textureGenerationCompleted();

protected:
    void run() override;

private:
    void computeVoxelMesh();
    // False when a step failed and nothing was handed over.
    bool computeHullSurface();
    bool closeAndRemesh();
    bool repairAndRemesh();
    bool meshOrientedPoints();
    void gridOrigin(double origin[3]) const;

    vtkSmartPointer<vtkPolyData> hullMesh_;
    vtkSmartPointer<vtkPolyData> orientedPoints_;
    int gridSize_[3] = {100, 100, 100};
    float voxelSide_[3] = {0.f, 0.f, 0.f};
    bool updatePending_ = false;
    bool orientedMode_ = false;
    std::vector<std::array<float, 3>> orientedNormals_;
    ProjectData* projectData_ = nullptr;
    bool noHullPoints_ = false;
    std::atomic<bool> succeeded_{false};
    StageSeconds stageSeconds_;
};

} // namespace hv

#endif
