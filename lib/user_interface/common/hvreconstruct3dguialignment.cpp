// The image alignment stage: the compressor step, the calibrator run, the
// recorded result and the undistorted copies of the aligned photographs.
#include "hvreconstruct3dgui.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/utility-2d/imagecompressor.h"
#include "hvcamera/calibrationinfo.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"

#include <QAction>
#include <QDebug>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

using hv::gui::Stage;
using hv::gui::Tool;

namespace
{
// Fewer cameras place nothing relative to each other.
constexpr int minimumAlignedCameras = 2;
} // namespace

void HvReconstruct3DGui::connectAlignment()
{
    using W = HvReconstruct3DGui;
    connect(alignButton, &QPushButton::clicked, this, &W::compressImagesAndInitiateCalibration);
    connect(alignImagesAction, &QAction::triggered, this, &W::compressImagesAndInitiateCalibration);
    connect(imageCompressor, &hv::ImageCompressor::completed, this, &W::startCalibration);
    connect(this, &W::startCalibration, this, &W::runCalibration);

    connect(alignment.get(), &hv::gui::WorkerPort::started, this, &W::showProgressBar);
    connect(alignment.get(), &hv::gui::WorkerPort::started, this, &W::preProcessCalibrationStarted);
    connect(alignment.get(), &hv::gui::WorkerPort::displayProcessInfoSignal, this, &W::displayProcessInfo);
    for (hv::gui::AlignmentPort* port : {alignment.get(), planeAlignment.get()}) {
        connect(port, &hv::gui::WorkerPort::percentageCompleted, progressBar, &QProgressBar::setValue);
        connect(port, &hv::gui::WorkerPort::finished, this, [this, port] { alignmentFinished(port); });
    }

    connect(undistortedImageCreator, &QThread::finished, this, &W::undistortionFinished);
    connect(undistortedImageCreator, &UndistortedImageCreatorThread::percentageCompleted, progressBar,
            &QProgressBar::setValue);
}

void HvReconstruct3DGui::alignmentFinished(hv::gui::AlignmentPort* port)
{
    runningAlignment = port;
    // A stopped run (unload, close) leaves the views alone: the project it
    // worked on is gone, and the next steps only clear its traces.
    if (port == alignment.get() && !contextData->calibrationStop.isInterrupted())
        setSparsePointsDisplayActChecked();
    updateStateToCalibration();
    createUndistortedImages();
    if (port == alignment.get())
        saveProjectData();
}

void HvReconstruct3DGui::compressImagesAndInitiateCalibration()
{
    alignmentRequested = true;
    toolState.pair(Stage::Alignment, false);
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<std::size_t>(compressionInputList.size()));
    for (const QString& path : compressionInputList)
        inputs.push_back(path.toLocal8Bit().toStdString());
    imageCompressor->setFilePrefix(projectName);
    imageCompressor->setRootFolder(workingFolder);
    imageCompressor->setInputImages(inputs);
    imageCompressor->setSubFolder(imageFolderName);
    imageCompressor->start(QThread::InheritPriority);
}

void HvReconstruct3DGui::runCalibration()
{
    if (contextData->calibrationStop.isInterrupted()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    if (projectInfo->patternImageChosen && projectInfo->patternCalibration) {
        runningAlignment = planeAlignment.get();
        planeAlignment->start();
        return;
    }
    if (imageCreator->hasBigImages())
        qDebug() << " images are big ";
    contextData->calibrationStop.reset();
    runningAlignment = alignment.get();
    alignment->start();
}

void HvReconstruct3DGui::preProcessCalibrationStarted()
{
    toolState.enable(Tool::AddImagesAction, false);
    toolState.enable(Tool::AddImagesToolAction, false);
}

void HvReconstruct3DGui::updateStateToCalibration()
{
    const bool stopped = contextData->calibrationStop.isInterrupted();
    // A run that was not stopped counts only when the calibrator handed over
    // cameras that can be placed relative to each other.
    const bool failed = !stopped && ((runningAlignment && runningAlignment->calibratorFailed()) ||
                                     calibrationInfo->get_cam_count() < minimumAlignedCameras);
    if (stopped || failed) {
        projectData->boxReady = false;
        projectInfo->calibrated = false;
        projectData->calibrated = false;
        contextData->calibrationStop.reset();
        calibrationInfo->clear();
        Q_EMIT percentageCompleted(0);
        if (failed) {
            hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                                  tr("The images could not be aligned: fewer than two cameras were found. Add "
                                     "more overlapping photographs or retake them, then align again."),
                                  QMessageBox::Ok, QMessageBox::Ok);
            toolState.pair(Stage::Alignment, true);
            toolState.enable(Tool::AddImagesAction, true);
            toolState.enable(Tool::AddImagesToolAction, true);
        }
        return;
    }
    projectInfo->calibrated = true;
    projectData->boxReady = true;
    projectData->calibrated = true;
    const int aligned = static_cast<int>(projectInfo->calibratedImageIds.size());
    setCounter(0, aligned);
    projectData->imageSilhouetteFlags.resize(static_cast<std::size_t>(aligned), 0);
    projectInfo->createLabelImageFileNames();
    projectInfo->createSilhouetteFileNames();
    projectInfo->resetSegmentationOrder();
    projectInfo->computeSilhouetteScales();
    Q_EMIT saveProjectDataSignal();
    Q_EMIT createUndistortedImagesSignal();
}

void HvReconstruct3DGui::createUndistortedImages()
{
    if (contextData->calibrationStop.isInterrupted()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    if (!projectData->boxReady || calibrationInfo->get_cam_count() < 1)
        return;
    // The names follow the ids of this run, whichever calibrator produced them.
    projectInfo->buildCalibratedImagePaths();
    const int n = static_cast<int>(projectInfo->calibratedImageFileNames.size());
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        paths.push_back(projectInfo->calibratedImagePath(i).toStdString());
    calibrationInfo->setUndistortedImagePaths(paths);
    projectData->resetUndoStacks(n);
    undistortedImageCreator->start(QThread::InheritPriority);
}

void HvReconstruct3DGui::undistortionFinished()
{
    // After an unload the project is gone: nothing of this run is saved.
    if (contextData->calibrationStop.isInterrupted()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    const std::vector<QString> problems = undistortedImageCreator->problems();
    if (!problems.empty()) {
        QStringList lines;
        for (const QString& p : problems)
            lines << p;
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("Some aligned images could not be prepared:\n%1").arg(lines.join(QLatin1Char('\n'))),
                              QMessageBox::Ok, QMessageBox::Ok);
    }
    saveProjectInfo();
}

void HvReconstruct3DGui::setSparsePointsDisplayActChecked()
{
    sparsePointsAction->setChecked(true);
    viewAllImagesAction->setChecked(false);
    viewAlignedImagesAction->setChecked(true);
    Q_EMIT switchToCalibratedImagesSignal();
}

void HvReconstruct3DGui::waitForAlignmentThreads()
{
    imageCompressor->wait();
    undistortedImageCreator->wait();
}
