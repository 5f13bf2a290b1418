#ifndef MATCHINGTESTKIT_H
#define MATCHINGTESTKIT_H

#include "common_libs/SharedData/contextdata.h"

#include <opencv2/core.hpp>

#include <QObject>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace matchingtest
{

// A QCoreApplication for queued signal delivery (created once per process).
void ensureCoreApplication();
// Delivers the queued signals posted so far to objects of this thread.
void deliverQueuedSignals();

// A grey 8-bit image of dark Gaussian blobs of several sizes on a light
// background, drawn from a seeded generator: detectable and distinctive.
cv::Mat blobImage(int width, int height, std::uint64_t seed, int blobCount = 40);

// Writes `count` blob images (different seeds) as PNG files into `folder` and
// returns their paths.
std::vector<std::string> writeBlobImages(const std::string& folder, int count, int width, int height);

// Runs a worker thread to its end. Every progress value it reports is
// appended to progress; once stopAfter values have come, the calibration stop
// of context is raised (-1: never).
template <typename Thread>
void runRecordingProgress(Thread& thread, ContextData& context, std::vector<int>& progress, int stopAfter)
{
    std::mutex guard;
    QObject::connect(
        &thread, &Thread::percentageCompleted, &thread,
        [&](int value) {
            std::lock_guard<std::mutex> lock(guard);
            progress.push_back(value);
            if (static_cast<int>(progress.size()) == stopAfter)
                context.calibrationStop.interrupt();
        },
        Qt::DirectConnection);
    thread.start();
    thread.wait();
}

} // namespace matchingtest

#endif
