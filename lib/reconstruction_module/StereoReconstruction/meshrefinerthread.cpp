/*
 * Runs the stereo refiner on a worker thread and turns its outcome into progress and status
 * signals. The setters hand the same pointers to both refiners where both take them, but run()
 * starts only the stereo refiner. For the length of one run its signals are relayed through this
 * object, and the stop flag and the success flag then decide whether the bar falls back to zero.
 */
#include "meshrefinerthread.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/util/interruper.h"

namespace hv
{

using reconstruction::MVStereoMeshRefiner;

MeshRefinerThread::MeshRefinerThread() = default;

MeshRefinerThread::~MeshRefinerThread()
{
    // Joins the thread first, since run() works on members that are destroyed after this body.
    wait();
}

void MeshRefinerThread::setCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
    iterativeRefiner_.setCalibration(calibration);
}

void MeshRefinerThread::resetIterations()
{
    stereoRefiner_.resetIterations();
}

void MeshRefinerThread::setSharedData(ProjectData* data)
{
    iterativeRefiner_.setSharedData(data);
    // The stereo refiner has one project pointer, so a later setProjectData() replaces this one.
    stereoRefiner_.setProjectData(data);
}

void MeshRefinerThread::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
    iterativeRefiner_.setProjectInfo(info);
    stereoRefiner_.setProjectInfo(info);
}

void MeshRefinerThread::setProjectData(ProjectData* data)
{
    projectData_ = data;
    iterativeRefiner_.setProjectData(data);
    stereoRefiner_.setProjectData(data);
}

void MeshRefinerThread::setContextData(ContextData* context)
{
    context_ = context;
    stereoRefiner_.setContextData(context);
}

void MeshRefinerThread::run()
{
    // Cleared first and set last, so lastRunSucceeded() reads false while a run is in progress.
    succeeded_ = false;
    if (context_ && context_->currentProcess)
        *context_->currentProcess = 3;
    Q_EMIT percentageCompleted(startPercentage_);

    // Signal to signal: what the refiner emits on this thread leaves as this
    // object's own signal, queued to the receivers in the GUI thread.
    const QMetaObject::Connection progress = connect(&stereoRefiner_, &MVStereoMeshRefiner::percentageCompleted, this,
                                                     &MeshRefinerThread::percentageCompleted);
    const QMetaObject::Connection status = connect(&stereoRefiner_, &MVStereoMeshRefiner::displayProcessInfoSignal,
                                                   this, &MeshRefinerThread::displayProcessInfoSignal);
    const QMetaObject::Connection save = connect(&stereoRefiner_, &MVStereoMeshRefiner::hasNewDataToSaveSignal, this,
                                                 &MeshRefinerThread::hasNewDataToSaveSignal);
    const QMetaObject::Connection initialized = connect(&stereoRefiner_, &MVStereoMeshRefiner::meshInitializedSignal,
                                                        this, &MeshRefinerThread::meshInitializedSignal);

    stereoRefiner_.refineSurface();
    const bool succeeded = stereoRefiner_.lastRunSucceeded();

    Q_EMIT percentageCompleted(endPercentage_);
    Q_EMIT displayProcessInfoSignal(processNumber_, 2);
    // The flag is read after the refiner returns, so a stop raised at the very end still resets
    // the bar even though the run succeeded.
    const bool stopped = context_ && context_->refinementStop.isInterrupted();
    // A failed run ends like a stopped one, so the bar does not stay at 100 %.
    if (stopped || !succeeded) {
        Q_EMIT percentageCompleted(0);
        Q_EMIT displayProcessInfoSignal(processNumber_, 2);
    }

    disconnect(status);
    disconnect(progress);
    disconnect(save);
    disconnect(initialized);
    succeeded_ = succeeded;
}

} // namespace hv
