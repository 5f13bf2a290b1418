/*
 * Hands a borrowed calibrator the project's camera model, pattern path and image paths, runs it
 * once and stores the ids it returns. The setters only keep pointers, so they must be called
 * before start(), and what they point to must outlive the run.
 */
#include "tpcalibrationthread.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/texturedplanecalibrator.h"

#include <string>
#include <vector>

TPCalibrationThread::TPCalibrationThread()
    : hv::util::WorkerThread(nullptr), calibrator(nullptr), projectInfo(nullptr), projectData(nullptr)
{
}

TPCalibrationThread::~TPCalibrationThread()
{
    // Destroying a QThread that is still running aborts the program, so the destructor blocks
    // until run() has returned.
    wait();
}

void TPCalibrationThread::setCalibrator(hv::TexturedPlaneCalibrator* c)
{
    calibrator = c;
}

void TPCalibrationThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void TPCalibrationThread::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void TPCalibrationThread::run()
{
    if (!calibrator || !projectInfo || !projectData || !projectData->calibration)
        return;
    calibrator->setCalibrationObject(projectData->calibration);
    const int n = static_cast<int>(projectInfo->imageFileNames.size());
    std::vector<std::string> paths(static_cast<std::size_t>(n));
    calibrator->setBaseImagePath(projectInfo->patternImagePath.toLocal8Bit().toStdString());
    // Entry i is the path of project image i, converted to the local 8-bit encoding like the
    // pattern path above.
    for (int i = 0; i < n; ++i)
        paths[static_cast<std::size_t>(i)] = projectInfo->imagePath(i).toLocal8Bit().toStdString();
    calibrator->setCandidateImagePaths(paths);
    calibrator->calibrate();
    projectInfo->calibratedImageIds = calibrator->getCalibratedImageIds();
}
