#ifndef TPCALIBRATIONTHREAD_H
#define TPCALIBRATIONTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

namespace hv
{
class ProjectData;
class ProjectInfo;
class TexturedPlaneCalibrator;
} // namespace hv

// Aligns a project photographed over a textured calibration pattern: runs the
// textured-plane calibrator on every project image against the pattern image
// of the settings, fills the project's camera model and replaces the
// project's calibrated-image ids by those the calibrator returns (possibly
// none). Progress comes from the calibrator's own signal.
//
// The run cannot be stopped; the window waits for it. Between start() and
// finished() the run writes the calibration and the calibrated-image ids
// without a lock; the GUI thread reads them after finished(). A missing
// calibrator, project or camera model makes the run do nothing.
class HVWORKERS_EXPORT TPCalibrationThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    TPCalibrationThread();
    ~TPCalibrationThread() override;

    void setCalibrator(hv::TexturedPlaneCalibrator* calibrator);
    void setProjectInfo(hv::ProjectInfo* info);
    void setProjectData(hv::ProjectData* data);

protected:
    void run() override;

private:
    hv::TexturedPlaneCalibrator* calibrator;
    hv::ProjectInfo* projectInfo;
    hv::ProjectData* projectData;
};

#endif
