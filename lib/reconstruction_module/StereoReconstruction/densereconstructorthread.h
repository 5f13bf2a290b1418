#pragma once

#include "hvstereo_export.h"
#include "common_libs/util/workerthread.h"

#include <memory>

class Calibration_Info;
class PMVSWrapper;

namespace hv
{
class ProjectData;
}

// A worker thread whose run() computes the dense points of the project with
// its own PMVSWrapper (default settings). The main window builds and wires
// one but dense stereo runs inside the mesh refiner and the segmenter.
//
// Threading: configure before start(); the wrapper's failure report is
// available after the thread has finished.
class HVSTEREO_EXPORT DenseReconstructorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    DenseReconstructorThread();
    ~DenseReconstructorThread() override;

    void setProjectData(hv::ProjectData* projectData);
    void setCalibration(Calibration_Info* calibration);

    const PMVSWrapper& denseWrapper() const { return *wrapper; }

protected:
    void run() override;

private:
    std::unique_ptr<PMVSWrapper> wrapper;
    Calibration_Info* calibration = nullptr;
    hv::ProjectData* projectData = nullptr;
};
