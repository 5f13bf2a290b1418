#ifndef HV_TEXTUREGENERATORTHREAD_H
#define HV_TEXTUREGENERATORTHREAD_H

#include "hvtexture_export.h"
#include "common_libs/util/workerthread.h"

#include <QString>
#include <vtkSmartPointer.h>

#include <atomic>
#include <memory>

class Calibration_Info;
class ContextData;
class vtkPolyData;

namespace hv
{

class MultiBandTextureMapper;
class ProjectData;
class ProjectInfo;

// Textures the mesh the 3D view shows (mesh type 0: the visual-hull surface,
// 1: the refined surface) in two steps on its own thread:
// - atlas: hvmeshkit's atlas generator parameterises a copy of the mesh into a
//   2048 x 2048 atlas and bakes a normal map; the parameterised mesh (normals
//   flipped outward) and the normal map go to the project data;
// - mapping: two MeshCameraVisibility containers give the per-vertex visible
//   cameras and the per-vertex texturing camera, and the owned multi-band
//   mapper paints the texture, which the project data announces.
//
// Progress 0, 30, 30 + 35 k / m after camera k of m, 65 upward while holes
// are filled, 100; status (9, 0) at the start and (9, 1) at the end. A stop
// (the texturing flag of ContextData) or a failure ends the run with progress
// 0, without completed() and (9, 1); a failure also logs a warning.
// lastRunSucceeded() tells the two apart from a finished run. A failed or
// stopped atlas stores nothing; a finished atlas step replaces the
// parameterised mesh and normal map and clears that mesh's texture-present
// flag, which the mapping step sets again.
//
// Threading: the setters run on the GUI thread before start(); the run writes
// the project data through its hand-over (new objects swapped in), so the 3D
// view never draws an object being written. Signals reach the GUI queued.
class HVTEXTURE_EXPORT TextureGeneratorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    // Seconds spent in the steps of the last run.
    struct Timings {
        double atlas = 0.0;
        double visibility = 0.0;
        double cameras = 0.0;
        double holeFilling = 0.0;
        double total = 0.0;
    };

    TextureGeneratorThread();
    ~TextureGeneratorThread() override;

    void setCalibration(Calibration_Info* calibration);
    void setProjectData(ProjectData* data);
    void setProjectInfo(ProjectInfo* info);
    void setContextData(ContextData* context);
    void setMeshType(int type);
    // Kept for the main window; no step of the run reads them.
    void setWorkingDirectory(QString directory);
    void setProjectName(QString name);

    // True once a run has ended with completed().
    bool lastRunSucceeded() const { return succeeded_.load(); }
    Timings lastTimings() const { return timings_; }

Q_SIGNALS:
    void started();
    void percentageCompleted(int percent);
    void completed();
    void visualHullParameterizationCompleted();
    void optimizedMeshParameterizationCompleted();
    void displayProcessInfoSignal(int process, int step);

protected:
    void run() override;

private:
    enum class StepResult { Done, Stopped, Failed };

    bool stopRequested() const;
    StepResult runAtlasStep();
    StepResult runMappingStep();
    void endEarly(StepResult result);

    std::unique_ptr<MultiBandTextureMapper> mapper_;
    Calibration_Info* calibration_;
    vtkSmartPointer<vtkPolyData> workingMesh_;
    ProjectData* projectData_;
    ProjectInfo* projectInfo_;
    ContextData* context_;
    bool parameterized_;
    // One run performs one step (the atlas, or the mapping once an atlas
    // exists); nothing in the program sets it, the workflow runs both.
    bool stagedMode_;
    int meshType_;
    int processNumber_;
    QString workingDirectory_;
    QString projectName_;
    std::atomic<bool> succeeded_;
    Timings timings_;
};

} // namespace hv

#endif
