/*
 * Runs an owned reconstructor on this thread and publishes the resulting points in the project
 * data. Calibration and project information are kept here as well as passed on, so the setters may
 * be called in any order before start(). The project data stays with this class, since run()
 * itself does the publishing.
 */
#include "visualhullreconstructorthread.h"

#include "common_libs/SharedData/projectdata.h"
#include "reconstruction_module/visual_hull/visualhullreconstructor.h"

#include <opencv2/core/types.hpp>

#include <exception>
#include <iostream>
#include <vector>

VisualHullReconstructorThread::VisualHullReconstructorThread()
    : reconstructor_(nullptr), calibration_(nullptr), projectData_(nullptr), projectInfo_(nullptr)
{
}

VisualHullReconstructorThread::~VisualHullReconstructorThread()
{
    // The wait must come first: run() uses the reconstructor until it returns.
    wait();
    delete reconstructor_;
}

void VisualHullReconstructorThread::setReconstructor(hv::VisualHullReconstructor* reconstructor)
{
    // Setting the same object again must not reach the delete below, which would destroy the very
    // object being kept.
    if (reconstructor_ == reconstructor)
        return;
    // Deleting the previous reconstructor also drops its signal connections, so only the current
    // one is relayed.
    delete reconstructor_;
    reconstructor_ = reconstructor;
    if (!reconstructor_)
        return;
    // Hands over what was set before the reconstructor arrived; pointers not set yet are null here
    // and follow through their own setters.
    reconstructor_->setCalibrationInfo(calibration_);
    reconstructor_->setProjectInfo(projectInfo_);
    connect(reconstructor_, &hv::VisualHullReconstructor::percentageCompleted, this,
            &VisualHullReconstructorThread::percentageCompleted);
    connect(reconstructor_, &hv::VisualHullReconstructor::recentSilhoutte, this,
            &VisualHullReconstructorThread::recentSilhoutte);
    connect(reconstructor_, &hv::VisualHullReconstructor::reconstructionCompleted, this,
            &VisualHullReconstructorThread::reconstructionCompleted);
}

void VisualHullReconstructorThread::setCalibrationInfo(Calibration_Info* calibration)
{
    calibration_ = calibration;
    if (reconstructor_)
        reconstructor_->setCalibrationInfo(calibration);
}

void VisualHullReconstructorThread::setProjectData(hv::ProjectData* data)
{
    projectData_ = data;
}

void VisualHullReconstructorThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo_ = info;
    if (reconstructor_)
        reconstructor_->setProjectInfo(info);
}

void VisualHullReconstructorThread::run()
{
    if (!reconstructor_ || !projectData_) {
        std::cerr << " visual hull: no reconstructor or project data " << std::endl;
        return;
    }
    try {
        // A reconstruction that reports failure leaves the dense points already in the project as
        // they were.
        if (!reconstructor_->reconstruct())
            return;
        std::vector<cv::Point3f> points;
        reconstructor_->hullPoints(points);
        // Three channel values per point, all 255: 1000 points give 3000 entries.
        std::vector<int> colours(points.size() * 3, 255);
        projectData_->setCarvedDensePoints(points, colours);
    } catch (const std::exception& e) {
        std::cerr << " visual hull: " << e.what() << std::endl;
    }
}
