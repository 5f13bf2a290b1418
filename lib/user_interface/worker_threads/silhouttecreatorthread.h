#ifndef SILHOUTTECREATORTHREAD_H
#define SILHOUTTECREATORTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <opencv2/core/types.hpp>

#include <atomic>
#include <string>
#include <vector>

class SilhoutteQt;

namespace hv
{
class Silhoutte;
}

// Computes one image's silhouette in a SilhoutteQt from the user's marks:
// mode 0 a watershed over the outlines, mode 1 GrabCut from the rectangle and
// the marker points. Every run starts from a cleared silhouette.
//
// Frame: outlines, markers and rectangle in image pixels.
// Threading: the setters and mode are written before start(); run() works on
// the SilhoutteQt without a lock, so readers copy silhoutte() after
// completed(). started() and completed() bracket every run.
// Bad input: no exception leaves run(). An unreadable image or a failed
// computation leaves the silhouette cleared (invalid); both signals still
// come. The mode starts at -1 (unset): nothing runs.
class HVWORKERS_EXPORT SilhoutteCreatorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    SilhoutteCreatorThread();
    ~SilhoutteCreatorThread() override;

    void setSilhoutteQt(SilhoutteQt* worker);
    void setWatershedMarkers(const std::vector<std::vector<cv::Point2f>>& outlines);
    void setGrabCutMarkers(const std::vector<cv::Point2f>& foreground, const std::vector<cv::Point2f>& background);
    void setImagePath(std::string path);
    void setBoundingBox(const cv::Rect& rect);
    hv::Silhoutte silhoutte() const;

    // 0 watershed, 1 GrabCut; written by the starter before each start().
    std::atomic<int> mode;

Q_SIGNALS:
    void started();
    void completed();

protected:
    void run() override;

private:
    void compute();

    SilhoutteQt* worker_;
    std::vector<std::vector<cv::Point2f>> outlines_;
    std::vector<cv::Point2f> foreground_;
    std::vector<cv::Point2f> background_;
};

#endif
