/*
 * Computes superpixels for the project's images in parallel and publishes them in image order.
 * Each task fills its own slot in a local result list through computeImage(), then takes a mutex,
 * marks the slot done and calls publishReady(), which moves finished slots into the project data.
 * Project lists are sized before the tasks start, so publishing only replaces elements. With label
 * reuse on, images whose labels were computed earlier are skipped.
 */
#include "superpixelgeneratorthread.h"

#include "segmentationinputs.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/taskpool.h"
#include "common_libs/volumetric_graph_cuts/superpixelizer.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"

#include <iostream>
#include <mutex>
#include <vector>

namespace
{

// One image's result slot. Only the image's own task writes it until done is set under the publish
// mutex; after that, whichever task publishes it may move its lists out.
struct ImageSuperPixels {
    bool done = false;
    bool skipped = false;
    bool computed = false;
    bool labelsWritten = false;
    std::vector<cv::Point3f> colours;
    std::vector<cv::Point2f> centres;
    std::vector<std::vector<float>> neighbours;
};

void computeImage(const hv::ProjectInfo& info, int i, ImageSuperPixels& out)
{
    const QString path = info.calibratedImagePath(i);
    std::cout << " undistorted image path : " << path.toStdString() << std::endl;
    const cv::Mat image = readScaledImage(path, info.silhouetteScale(i));
    if (image.empty()) {
        std::cout << " superpixels skipped, the image cannot be read : " << path.toStdString() << std::endl;
        // The slot keeps its defaults here, and these give the image empty lists and a clear flag
        // when published.
        return;
    }
    hv::SuperPixelizer superpixelizer;
    superpixelizer.setImage(image);
    superpixelizer.compute();
    out.computed = true;
    out.colours = superpixelizer.meanColours();
    out.centres = superpixelizer.centres();
    out.neighbours = hv::neighbourListsToStored(superpixelizer.neighbours());
    out.labelsWritten = writeSuperPixelLabels(info.labelImagePath(i), superpixelizer.labels());
}

} // namespace

SuperPixelGeneratorThread::SuperPixelGeneratorThread()
    : projectInfo_(nullptr), projectData_(nullptr), startPercentage_(0), endPercentage_(100)
{
}

SuperPixelGeneratorThread::~SuperPixelGeneratorThread() = default;

void SuperPixelGeneratorThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo_ = info;
}

void SuperPixelGeneratorThread::setProjectData(hv::ProjectData* data)
{
    projectData_ = data;
}

void SuperPixelGeneratorThread::setPercentageLimits(int start, int end)
{
    startPercentage_ = start;
    endPercentage_ = end;
}

void SuperPixelGeneratorThread::run()
{
    if (!projectInfo_ || !projectData_) {
        std::cout << " superpixel generator has no project " << std::endl;
        return;
    }
    hv::ProjectInfo& info = *projectInfo_;
    hv::ProjectData& data = *projectData_;
    const int n = info.imageCount();
    // Resizing keeps existing entries, which skipped images depend on.
    data.superpixelCentres.resize(static_cast<size_t>(n));
    data.superpixelValues.resize(static_cast<size_t>(n));
    data.superpixelFeatures.resize(static_cast<size_t>(n));
    info.resizeLabelFlags();

    std::vector<ImageSuperPixels> results(static_cast<size_t>(n));
    std::mutex publishMutex;
    int nextToPublish = 0;
    int p = startPercentage_;
    // Images finish in any order; whoever completes the next image in order
    // publishes it and every finished one after it.
    auto publishReady = [&]() {
        // If images 1 and 2 finish before image 0, nothing is published until 0 is done; its task
        // then publishes 0, 1 and 2.
        while (nextToPublish < n && results[static_cast<size_t>(nextToPublish)].done) {
            const size_t i = static_cast<size_t>(nextToPublish++);
            ImageSuperPixels& r = results[i];
            // A skipped image keeps its stored lists and label flag and adds no progress step.
            if (r.skipped)
                continue;
            // An unreadable image gets empty lists and a clear label flag.
            data.superpixelValues[i] = std::move(r.colours);
            data.superpixelCentres[i] = std::move(r.centres);
            data.superpixelFeatures[i] = std::move(r.neighbours);
            if (i < info.labelImageComputed.size())
                info.labelImageComputed[i] = r.computed && r.labelsWritten ? 1 : 0;
            // Each step is truncated before the next is added: for 3 images in the window 0 to 100
            // the values are 33, 66 and 99.
            p = static_cast<int>(static_cast<float>(endPercentage_ - startPercentage_) / static_cast<float>(n) +
                                 static_cast<float>(p));
            Q_EMIT percentageCompleted(p);
        }
    };
    const bool reuse = info.reuseComputedLabels;
    // A copy is needed because publishing rewrites the flags while other tasks are still deciding
    // whether to skip.
    const std::vector<unsigned char> computedBefore = info.labelImageComputed;
    hv::util::TaskPool::instance().parallelFor(n, [&](int i) {
        ImageSuperPixels& r = results[static_cast<size_t>(i)];
        r.skipped = reuse && i < static_cast<int>(computedBefore.size()) && computedBefore[static_cast<size_t>(i)];
        if (!r.skipped)
            computeImage(info, i, r);
        // Setting done and publishing under one lock keeps the order intact and makes a finished
        // slot visible to the task that publishes it.
        std::lock_guard<std::mutex> lock(publishMutex);
        r.done = true;
        publishReady();
    });
    // Truncation and skipped images can leave the progress short of the window's end, so the end
    // is reported explicitly.
    Q_EMIT percentageCompleted(endPercentage_);
    info.superPixelsGenerated = true;
}
