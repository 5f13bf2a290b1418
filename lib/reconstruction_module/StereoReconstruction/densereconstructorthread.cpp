/*
 * Runs PMVSWrapper on a thread of its own; the project goes to the wrapper at once, the
 * calibration waits until run().
 */
#include "densereconstructorthread.h"

#include "pmvswrapper.h"

DenseReconstructorThread::DenseReconstructorThread()
    : hv::util::WorkerThread(nullptr), wrapper(std::make_unique<PMVSWrapper>())
{
}

DenseReconstructorThread::~DenseReconstructorThread()
{
    // The thread must end before the members that run() uses are destroyed.
    wait();
}

void DenseReconstructorThread::setProjectData(hv::ProjectData* value)
{
    projectData = value;
    wrapper->setProjectData(value);
}

void DenseReconstructorThread::setCalibration(Calibration_Info* value)
{
    calibration = value;
}

void DenseReconstructorThread::run()
{
    wrapper->setCalibration(calibration);
    wrapper->computeDensePoints();
}
