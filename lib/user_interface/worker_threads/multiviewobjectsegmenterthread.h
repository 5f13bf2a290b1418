#ifndef MULTIVIEWOBJECTSEGMENTERTHREAD_H
#define MULTIVIEWOBJECTSEGMENTERTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <opencv2/core/types.hpp>

#include <QString>

#include <memory>
#include <vector>

class Calibration_Info;
class SuperPixelGeneratorThread;

namespace hv
{
class AutoSpObjectSegmenter;
class GlobalLocks;
class ProjectData;
class ProjectInfo;
class SuperPixelMVObjectSegmenter;
} // namespace hv

namespace hv
{

// Runs one of the two multi-view segmenters over all aligned images: the
// automatic one (selector 0) or the superpixel one (selector 1, the
// default). It prepares the project's silhouette bookkeeping, has the
// superpixels generated whenever the project has none, and calls the
// segmenter's compute; the segmenters write the masks themselves under the
// lock set.
//
// Threading: run() works on this thread and blocks on the superpixel
// generator. A failed run (no working folder, no superpixel, a colour model
// without samples) is logged; the silhouettes keep what they held and lastError() tells why once finished()
// has been emitted (empty after a run that succeeded).
class HVWORKERS_EXPORT MultiViewObjectSegmenterThread : public hv::util::WorkerThread
{
    Q_OBJECT

public:
    MultiViewObjectSegmenterThread();
    ~MultiViewObjectSegmenterThread() override;

    void loadCalibration(Calibration_Info* calibration);
    void setLocks(GlobalLocks* locks);
    void setSharedData(ProjectData* data);
    void setProjectInfo(ProjectInfo* info);
    void setProjectData(ProjectData* data);
    void setSuperPixelGenerator(SuperPixelGeneratorThread* generator) { generator_ = generator; }
    void setMarkers(int camera, const std::vector<cv::Point2f>& objectPoints,
                    const std::vector<cv::Point2f>& backgroundPoints);
    // 0 automatic segmenter, 1 superpixel segmenter; other values run none.
    void setSelector(int selector) { selector_ = selector; }

    QString lastError() const { return lastError_; }

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    void run() override;

private:
    void generateSuperPixels();

    Calibration_Info* calibration_ = nullptr;
    std::unique_ptr<AutoSpObjectSegmenter> autoSegmenter_;
    std::unique_ptr<SuperPixelMVObjectSegmenter> superPixelSegmenter_;
    SuperPixelGeneratorThread* generator_ = nullptr;
    GlobalLocks* locks_ = nullptr;
    ProjectData* projectData_ = nullptr;
    ProjectInfo* projectInfo_ = nullptr;
    int selector_ = 1;
    QString lastError_;
};

} // namespace hv

#endif
