/*
 * Turns the marks on the current image into its object mask. run() checks the project pointers,
 * fixes the image index and scale, and passes them to one of two methods, which both read the
 * marks through imageMarkers() and write into the same silhouette record. Each method returns true
 * only when the mask was written, and that result alone decides whether the image's flag is set.
 * The project, data and calibration must be set before start().
 */
#include "singleviewobjectsegmenterthread.h"

#include "segmentationinputs.h"
#include "superpixelgeneratorthread.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/core.hpp>

#include <exception>
#include <iostream>

// The generator may stay null as long as the project already has its superpixels; the other three
// pointers are required by run().
SingleViewObjectSegmenterThread::SingleViewObjectSegmenterThread()
    : projectInfo_(nullptr), projectData_(nullptr), calibration_(nullptr), processNumber_(7), method_(1), image_(-1),
      superPixelGenerator_(nullptr)
{
}

SingleViewObjectSegmenterThread::~SingleViewObjectSegmenterThread() = default;

void SingleViewObjectSegmenterThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo_ = info;
}

void SingleViewObjectSegmenterThread::setProjectData(hv::ProjectData* data)
{
    projectData_ = data;
}

void SingleViewObjectSegmenterThread::setCalibrationInfo(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void SingleViewObjectSegmenterThread::setSuperPixelGenerator(SuperPixelGeneratorThread* generator)
{
    superPixelGenerator_ = generator;
}

void SingleViewObjectSegmenterThread::selectGrabCut()
{
    // run() reads the method twice, to choose the path and to decide on the last status, so select
    // it before start() and not during a run.
    method_ = 0;
}

void SingleViewObjectSegmenterThread::selectSuperPixelGraphCut()
{
    method_ = 1;
}

void SingleViewObjectSegmenterThread::run()
{
    if (!projectInfo_ || !projectData_ || !calibration_ || !projectData_->sharedData2D) {
        std::cout << " single view segmentation has no project " << std::endl;
        return;
    }
    // The index is copied once, so the whole run works on the same image even if the user moves to
    // another camera meanwhile.
    image_ = projectData_->sharedData2D->currentCamera;
    // Both methods index the silhouettes with image_ unchecked and rely on this test.
    if (image_ < 0 || static_cast<size_t>(image_) >= projectData_->silhouettes.size()) {
        std::cout << " single view segmentation: no image " << image_ << std::endl;
        return;
    }
    const float scale = projectInfo_->silhouetteScale(image_);
    bool written = false;
    try {
        written = method_ == 0 ? runGrabCut(scale) : runSuperPixelGraphCut(scale);
    } catch (const cv::Exception& e) {
        std::cout << " mask of image " << image_ << " not computed : " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cout << " mask of image " << image_ << " not computed : " << e.what() << std::endl;
    }
    // The flag is only ever raised here; after a failure it keeps its value, because the earlier
    // mask may still be valid.
    if (written)
        setImageFlag(projectData_->imageSilhouetteFlags, image_, true);
    if (written && method_ != 0)
        Q_EMIT displayProcessInfoSignal(10, 9);
}

bool SingleViewObjectSegmenterThread::runGrabCut(float scale)
{
    const cv::Mat image = readScaledImage(projectInfo_->calibratedImagePath(image_), scale);
    if (image.empty()) {
        std::cout << " GrabCut: the image cannot be read : " << projectInfo_->calibratedImagePath(image_).toStdString()
                  << std::endl;
        return false;
    }
    grabCutSegmenter_.setImage(image);
    const ImageMarkers m = imageMarkers(*projectData_, image_);
    // The marks go in together with the scale and the calibrated image size, because the image
    // being segmented has already been scaled.
    grabCutSegmenter_.setMaskFromMarkers(scale, calibration_->get_image_width(image_),
                                         calibration_->get_image_height(image_), m.box, m.strokes, m.kinds, m.active,
                                         m.widths);
    if (!grabCutSegmenter_.segment()) {
        std::cout << " GrabCut needs object and background pixels " << std::endl;
        return false;
    }
    hv::Silhoutte& silhouette = projectData_->silhouettes[static_cast<size_t>(image_)];
    // The record is first touched here, after segmentation has succeeded, so the early returns
    // above leave the old mask with its old scale.
    silhouette.set_scale(scale);
    return grabCutSegmenter_.writeSilhouette(silhouette);
}

bool SingleViewObjectSegmenterThread::runSuperPixelGraphCut(float scale)
{
    // The lambda turns the generator's progress steps into this thread's signal. When the
    // superpixels are ready it is not called, and the first status is the (7, 5) below.
    if (!ensureSuperPixels(*projectData_, superPixelGenerator_,
                           [this](int process, int step) { Q_EMIT displayProcessInfoSignal(process, step); }))
        return false;
    Q_EMIT displayProcessInfoSignal(processNumber_, 5);
    // The superpixels have to be loaded before the marks can be turned into seeds on them.
    if (!loadImageSuperPixels(superPixelSegmenter_, *projectInfo_, *projectData_, image_))
        return false;
    const ImageMarkers m = imageMarkers(*projectData_, image_);
    superPixelSegmenter_.setSeedsFromMarkers(scale, calibration_->get_image_width(image_),
                                             calibration_->get_image_height(image_), m.box, m.strokes, m.kinds,
                                             m.active, m.widths);
    // Declining to cut still leaves a mask: every superpixel not fixed as
    // background shows as object, for the user to mark again.
    superPixelSegmenter_.segment();
    hv::Silhoutte& silhouette = projectData_->silhouettes[static_cast<size_t>(image_)];
    silhouette.set_scale(scale);
    return superPixelSegmenter_.writeSilhouette(silhouette);
}
