/*
 * Runs one segmenter per start, chosen by selector_, on inputs that the setters collect
 * beforehand. Most setters pass their pointer straight on to the segmenter that needs it and keep
 * a copy only where run() reads it too. run() checks those copies, prepares locks, silhouette
 * bookkeeping and superpixels in that order, and only then calls compute. A std::exception thrown
 * during the segmentation ends up as text in lastError_.
 */
#include "multiviewobjectsegmenterthread.h"

#include "superpixelgeneratorthread.h"
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/volumetric_graph_cuts/autospobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixelmvobjectsegmenter.h"

#include <exception>
#include <stdexcept>
#include <iostream>

namespace hv
{

MultiViewObjectSegmenterThread::MultiViewObjectSegmenterThread()
    : hv::util::WorkerThread(nullptr), autoSegmenter_(std::make_unique<AutoSpObjectSegmenter>()),
      superPixelSegmenter_(std::make_unique<SuperPixelMVObjectSegmenter>())
{
    // Both segmenters report through the same signal; their values do not mix, since a run
    // computes with one of them at most.
    connect(autoSegmenter_.get(), &AutoSpObjectSegmenter::percentageCompleted, this,
            &MultiViewObjectSegmenterThread::percentageCompleted);
    connect(superPixelSegmenter_.get(), &SuperPixelMVObjectSegmenter::percentageCompleted, this,
            &MultiViewObjectSegmenterThread::percentageCompleted);
}

MultiViewObjectSegmenterThread::~MultiViewObjectSegmenterThread()
{
    // The segmenters are destroyed after this body, so run() must have returned by then or it
    // would work on freed objects.
    wait();
}

void MultiViewObjectSegmenterThread::loadCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
    // The superpixel segmenter is not served here; it takes its calibration from the project data
    // in setProjectData().
    autoSegmenter_->loadCalibration(calibration);
}

void MultiViewObjectSegmenterThread::setLocks(GlobalLocks* locks)
{
    locks_ = locks;
    autoSegmenter_->setLocks(locks);
    superPixelSegmenter_->setLocks(locks);
}

void MultiViewObjectSegmenterThread::setSharedData(ProjectData* data)
{
    // Passed on without being kept: run() works with the pointer from setProjectData(), so the
    // automatic segmenter needs both calls.
    autoSegmenter_->setSharedData(data);
}

void MultiViewObjectSegmenterThread::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
    superPixelSegmenter_->setProjectInfo(info);
}

void MultiViewObjectSegmenterThread::setProjectData(ProjectData* data)
{
    projectData_ = data;
    superPixelSegmenter_->setProjectData(data);
    // The calibration is read at this moment, so it must already be attached to the project data;
    // null data hands on a null calibration.
    superPixelSegmenter_->loadCalibration(data ? data->calibration : nullptr);
}

void MultiViewObjectSegmenterThread::setMarkers(int camera, const std::vector<cv::Point2f>& objectPoints,
                                                const std::vector<cv::Point2f>& backgroundPoints)
{
    std::cout << " camera id : " << camera << std::endl;
    autoSegmenter_->setMarkers(camera, objectPoints, backgroundPoints);
}

// The project's superpixels are (re)generated whenever the project data says
// it has none, so that a newly loaded project is never cut over stale ones.
void MultiViewObjectSegmenterThread::generateSuperPixels()
{
    if (generator_ != nullptr) {
        generator_->setPercentageLimits(0, 40);
        generator_->start(QThread::InheritPriority);
        // Blocks until the generator has finished, so the ready flag below is not raised while
        // labels are still being made.
        generator_->wait();
    }
    projectData_->superpixelsReady = true;
}

void MultiViewObjectSegmenterThread::run()
{
    // Cleared first, so that an error of an earlier run is not taken for one of this run.
    lastError_.clear();
    // The order matters: projectData_ is tested for null before its calibration is read.
    if (projectData_ == nullptr || projectInfo_ == nullptr || locks_ == nullptr ||
        projectData_->calibration == nullptr) {
        lastError_ = QStringLiteral("the thread was not given its project");
        std::cout << " multi-view segmentation : " << lastError_.toStdString() << std::endl;
        return;
    }
    locks_->createImageLocks(projectData_->calibration);
    // Names, scales and order are set up only once; a project that already lists its silhouettes
    // keeps them.
    if (projectInfo_->silhouettesListed) {
        std::cout << " silhouettes have been computed " << std::endl;
    } else {
        std::cout << " initiate silhouette masks " << std::endl;
        projectInfo_->createSilhouetteFileNames();
        projectInfo_->computeSilhouetteScales();
        projectInfo_->createLabelImageFileNames();
        projectInfo_->resetSegmentationOrder();
    }
    int start = 0;
    if (!projectData_->superpixelsReady) {
        generateSuperPixels();
        start = 40;
    }
    // With superpixels at hand the segmenter reports 0 to 100; after a generation, which used 0 to
    // 40, it continues from 40.
    superPixelSegmenter_->setPercentageLimits(start, 100);
    try {
        if (selector_ == 0) {
            // Thrown inside the try block, so it reaches lastError_ by the same path as a failure
            // in compute().
            if (projectInfo_->workingDirectory.isEmpty())
                throw std::runtime_error("the project has no working folder for the superpixel label files");
            // Handed over at run time rather than in the setters, so the cut uses the folder,
            // scales and strokes the project holds now.
            autoSegmenter_->setWorkingDirectory(projectInfo_->workingDirectory);
            autoSegmenter_->setSilhouetteScales(projectInfo_->silhouetteScales);
            autoSegmenter_->setMarkers(projectData_->markerStrokes, projectData_->markerStrokeKinds,
                                       projectData_->markerStrokeActive, projectData_->markerStrokeWidths);
            autoSegmenter_->compute();
        } else if (selector_ == 1) {
            superPixelSegmenter_->compute();
        }
    } catch (const std::exception& e) {
        // An exception leaving run() would end the whole program, so it is turned into text here.
        lastError_ = QString::fromStdString(e.what());
        std::cout << " multi-view segmentation failed : " << e.what() << std::endl;
    }
}

} // namespace hv
