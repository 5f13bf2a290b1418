/*
 * Drives a SilhoutteQt through one computation on a worker thread. Outlines and marker points are
 * kept here and handed over when compute() runs, while the image path and the rectangle go
 * straight to the SilhoutteQt. The SilhoutteQt must therefore be set before those two, or they are
 * dropped.
 */
#include "silhouttecreatorthread.h"

#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/silhoutte/silhoutteqt.h"

#include <exception>
#include <iostream>

SilhoutteCreatorThread::SilhoutteCreatorThread() : mode(-1), worker_(nullptr) {}

SilhoutteCreatorThread::~SilhoutteCreatorThread()
{
    // run() uses the marks stored in this object, so they must not be destroyed before it ends.
    wait();
}

void SilhoutteCreatorThread::setSilhoutteQt(SilhoutteQt* worker)
{
    worker_ = worker;
}

void SilhoutteCreatorThread::setWatershedMarkers(const std::vector<std::vector<cv::Point2f>>& outlines)
{
    outlines_ = outlines;
}

void SilhoutteCreatorThread::setGrabCutMarkers(const std::vector<cv::Point2f>& foreground,
                                               const std::vector<cv::Point2f>& background)
{
    foreground_ = foreground;
    background_ = background;
}

void SilhoutteCreatorThread::setImagePath(std::string path)
{
    if (worker_)
        worker_->setImagePath(std::move(path));
}

void SilhoutteCreatorThread::setBoundingBox(const cv::Rect& rect)
{
    if (worker_)
        worker_->setBoundingBox(rect);
}

hv::Silhoutte SilhoutteCreatorThread::silhoutte() const
{
    // Without a SilhoutteQt the caller gets a default-constructed silhouette.
    return worker_ ? worker_->silhoutte() : hv::Silhoutte();
}

void SilhoutteCreatorThread::run()
{
    Q_EMIT started();
    try {
        compute();
    } catch (const std::exception& e) {
        // A failed computation must not leave half a mask behind.
        if (worker_)
            worker_->clearSilhoutte();
        std::cerr << " silhoutte not computed: " << e.what() << std::endl;
    }
    Q_EMIT completed();
}

void SilhoutteCreatorThread::compute()
{
    if (!worker_)
        return;
    // The mode is read once, so a change during the run cannot mix the two branches. A value other
    // than 0 or 1 does nothing and leaves the existing silhouette as it was.
    const int m = mode.load();
    if (m == 0) {
        worker_->setMode(0);
        worker_->clearSilhoutte();
        worker_->setWatershedMarkers(outlines_);
        worker_->compute();
    } else if (m == 1) {
        worker_->setMode(1);
        worker_->clearSilhoutte();
        worker_->setGrabCutMarkers(foreground_, background_);
        std::cout << " computing silhoutte " << std::endl;
        worker_->compute();
        std::cout << " silhoutte computed. " << std::endl;
    }
}
