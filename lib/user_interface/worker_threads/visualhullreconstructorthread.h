#ifndef VISUALHULLRECONSTRUCTORTHREAD_H
#define VISUALHULLRECONSTRUCTORTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

class Calibration_Info;

namespace hv
{
class ProjectData;
class ProjectInfo;
class VisualHullReconstructor;
} // namespace hv

// Runs the voxel visual hull (hv::VisualHullReconstructor) and shows its
// carved voxel centres as the project's dense point cloud, all white.
//
// Threading: run() in its own thread; the object itself stays in the thread
// that made it, so the setters are plain calls made before start() and the
// object may be deleted from there once the run has finished. The
// reconstructor's signals are relayed (queued to receivers elsewhere).
//
// Bad input: without a reconstructor, project data or project information
// nothing is published; no exception leaves run().
class HVWORKERS_EXPORT VisualHullReconstructorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    VisualHullReconstructorThread();
    // Deletes the reconstructor.
    ~VisualHullReconstructorThread() override;

    // Takes ownership and relays its signals.
    void setReconstructor(hv::VisualHullReconstructor* reconstructor);
    void setCalibrationInfo(Calibration_Info* calibration);
    void setProjectData(hv::ProjectData* data);
    // The silhouette scales and file paths; handed to the reconstructor.
    void setProjectInfo(hv::ProjectInfo* info);

Q_SIGNALS:
    // Declared for the main window's wiring; never emitted.
    void updateSilhouttes();
    // Declared for the main window's wiring; never emitted.
    void silhouttesComputed();
    void reconstructionCompleted();
    void percentageCompleted(int);
    void recentSilhoutte(int);

protected:
    void run() override;

private:
    hv::VisualHullReconstructor* reconstructor_;
    Calibration_Info* calibration_;
    hv::ProjectData* projectData_;
    hv::ProjectInfo* projectInfo_;
};

#endif
