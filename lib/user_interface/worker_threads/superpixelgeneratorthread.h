#ifndef SUPERPIXELGENERATORTHREAD_H
#define SUPERPIXELGENERATORTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

namespace hv
{
class ProjectData;
class ProjectInfo;
} // namespace hv

// Computes the superpixels of every aligned image of the project: each image
// scaled by its silhouette scale, SLIC with 4000 superpixels, the mean
// colours, centres and neighbour lists stored per image in the project data,
// the labels written to the image's label file, its label flag set.
//
// Images are computed on the project's task pool; the lists, the label flags
// and the progress (percentageCompleted, within the window of
// setPercentageLimits) are published in image order, so the result does not
// depend on the thread count. Started by the segmentation threads, which wait
// for it; takes no lock and reads no stop flag.
//
// Bad input: an image that cannot be read, or whose label file cannot be
// written, is logged and keeps its label flag clear (an unreadable image also
// gets empty lists).
class HVWORKERS_EXPORT SuperPixelGeneratorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    SuperPixelGeneratorThread();
    ~SuperPixelGeneratorThread() override;

    void setProjectInfo(hv::ProjectInfo* info);
    void setProjectData(hv::ProjectData* data);
    void setPercentageLimits(int start, int end);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    void run() override;

private:
    hv::ProjectInfo* projectInfo_;
    hv::ProjectData* projectData_;
    int startPercentage_;
    int endPercentage_;
};

#endif
