#pragma once

#include "hvstereo_export.h"
#include "iterativemeshrefiner.h"
#include "mvstereomeshrefiner.h"
#include "common_libs/util/workerthread.h"

#include <atomic>

class Calibration_Info;
class ContextData;

namespace hv
{

class ProjectData;
class ProjectInfo;

// The "Surface Refinement" worker: runs the stereo refiner once per start and
// relays its progress, status, save requests and the moment its starting
// surface is ready as its own signals. Pausing is the refinement stop flag of
// the context; resuming is starting the thread again without
// resetIterations().
//
// Threading: the setters and resetIterations() are called from the owning
// thread while the thread is not running. The relays are connected for the
// duration of one run only, so a resumed run never relays a signal twice.
//
// A run ends with the end percentage and status (8, 2); a stopped or failed
// run then also emits 0 and (8, 2). lastRunSucceeded() tells a finished
// refinement from a stopped or failed one (read after finished()).
class HVSTEREO_EXPORT MeshRefinerThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    MeshRefinerThread();
    ~MeshRefinerThread() override;

    void setCalibration(Calibration_Info* calibration);
    void resetIterations();
    void setSharedData(ProjectData* data);
    void setProjectInfo(ProjectInfo* info);
    void setProjectData(ProjectData* data);
    void setContextData(ContextData* context);

    bool lastRunSucceeded() const { return succeeded_.load(); }
    reconstruction::MVStereoMeshRefiner& stereoRefiner() { return stereoRefiner_; }
    const IterativeMeshRefiner& iterativeRefiner() const { return iterativeRefiner_; }

Q_SIGNALS:
    void recomputeVisibility();
    void displayRefinedMesh();
    void percentageCompleted(int);
    void meshInitializedSignal();
    void threadStopped();
    void displayProcessInfoSignal(int, int);
    void hasNewDataToSaveSignal();

protected:
    void run() override;

private:
    IterativeMeshRefiner iterativeRefiner_;
    reconstruction::MVStereoMeshRefiner stereoRefiner_;
    Calibration_Info* calibration_ = nullptr;
    ProjectInfo* projectInfo_ = nullptr;
    ProjectData* projectData_ = nullptr;
    ContextData* context_ = nullptr;
    const int startPercentage_ = 0;
    const int endPercentage_ = 100;
    const int processNumber_ = 8;
    std::atomic<bool> succeeded_{false};
};

} // namespace hv
