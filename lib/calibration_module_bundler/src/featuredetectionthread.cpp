#include "featuredetectionthread.h"

#include "calibrationstop.h"
#include "covariantdetectorsettings.h"
#include "legacyfeatures.h"

#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/taskpool.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDebug>

#include <algorithm>
#include <exception>
#include <iostream>
#include <mutex>

FeatureDetectionThread::FeatureDetectionThread(std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                                               std::vector<std::vector<float>>& descriptors,
                                               std::vector<std::string>& paths, QReadWriteLock& lock_,
                                               std::atomic<int>& counter)
    : QThread(nullptr), key_point_lists(keyPoints), descriptor_lists(descriptors), image_paths(paths),
      progress_counter(counter), lock(lock_), first_image(0), last_image(0), context_data(nullptr),
      project_info(nullptr), detection_mode(1)
{
}

FeatureDetectionThread::~FeatureDetectionThread() = default;

void FeatureDetectionThread::set_limit(int first, int last)
{
    first_image = first;
    last_image = last;
}

void FeatureDetectionThread::setContextData(ContextData* context)
{
    context_data = context;
}

void FeatureDetectionThread::setProjectInfo(hv::ProjectInfo* info)
{
    project_info = info;
}

int FeatureDetectionThread::rangeEnd() const
{
    return static_cast<int>(std::min<long long>(
        {static_cast<long long>(last_image), static_cast<long long>(image_paths.size()),
         static_cast<long long>(key_point_lists.size()), static_cast<long long>(descriptor_lists.size())}));
}

bool FeatureDetectionThread::storeImage(std::size_t slot, std::vector<cv::KeyPoint> keyPoints,
                                        std::vector<float> descriptors, const hv::util::Interruper& stop)
{
    key_point_lists[slot] = std::move(keyPoints);
    descriptor_lists[slot] = std::move(descriptors);
    reportImageDone();
    return !stop.isInterrupted();
}

void FeatureDetectionThread::reportImageDone()
{
    const int done = ++progress_counter;
    const float share = static_cast<float>(done) / static_cast<float>(image_paths.size());
    Q_EMIT percentageCompleted(static_cast<int>(25.0 * static_cast<double>(share)));
}

void FeatureDetectionThread::run()
{
    const hv::util::Interruper& stop = calibrationStopOf(context_data);
    if (stop.isInterrupted())
        return;
    if (detection_mode == 1)
        detectCovariantFeatures(stop);
    else
        detectDefaultFeatures(stop);
}

namespace
{

// Working memory all detections running at once may hold together.
constexpr std::int64_t kDetectionMemoryBudget = std::int64_t(3) << 30;

} // namespace

void FeatureDetectionThread::detectCovariantFeatures()
{
    detectCovariantFeatures(calibrationStopOf(context_data));
}

void FeatureDetectionThread::detectCovariantFeatures(const hv::util::Interruper& stop)
{
    if (stop.isInterrupted())
        return;

    const bool fast = project_info && project_info->fastCalibration;
    const int first = std::max(0, first_image);
    const int end = rangeEnd();
    if (first >= end)
        return;

    // Several images are detected at once, as many as the pool has threads and
    // their working memory fits into the budget; each detection gets an equal
    // share of both. Results are stored, counted and reported strictly in image
    // order, and the stop flag is tested after each stored image as a serial
    // walk would: an image finished after the stop is dropped unstored.
    CovariantDetectorSettings plan;
    plan.first_octave = fast ? 0 : -1;
    const int count = end - first;
    const int threads = std::max(1, hv::util::TaskPool::instance().threadCount());
    const std::int64_t largest = largestWorkingBytes(plan, first, end);
    const int inFlight = static_cast<int>(std::clamp<std::int64_t>(
        largest > 0 ? kDetectionMemoryBudget / largest : threads, 1, std::min(threads, count)));
    CovariantDetectorSettings::Share share;
    share.threads = std::max(1, threads / inFlight);
    share.memoryBytes = kDetectionMemoryBudget / inFlight;

    struct Result {
        bool done = false;
        bool detected = false;
        std::vector<cv::KeyPoint> keyPoints;
        std::vector<float> descriptors;
    };
    std::vector<Result> results(static_cast<std::size_t>(count));
    std::mutex publishing;
    int nextToStore = first;
    bool stopped = false;

    // When the images are detected one at a time (large photographs), the
    // next one is read and decoded while the current one is detected, so that
    // its decoding does not leave the processors idle.
    const bool readAhead = inFlight == 1;
    std::mutex readAheadLock;
    int readAheadIndex = -1;
    cv::Mat readAheadPixels;

    hv::util::TaskPool::instance().parallelFor(
        count,
        [&](int k) {
            {
                std::lock_guard<std::mutex> lock(publishing);
                if (stopped)
                    return;
            }
            const int i = first + k;
            cv::Mat pixels;
            bool read = false; // an image that could not be read is not tried twice
            {
                std::lock_guard<std::mutex> lock(readAheadLock);
                if (readAheadIndex == i) {
                    pixels = std::move(readAheadPixels);
                    read = true;
                }
                readAheadIndex = -1;
                readAheadPixels = cv::Mat();
            }
            if (!read)
                pixels = readPixels(i);
            Result result;
            if (!readAhead || i + 1 >= end) {
                result.detected = detectImage(i, pixels, fast, share, result.keyPoints, result.descriptors);
            } else {
                hv::util::TaskPool::instance().parallelFor(2, [&](int part) {
                    if (part == 0) {
                        result.detected = detectImage(i, pixels, fast, share, result.keyPoints, result.descriptors);
                        return;
                    }
                    cv::Mat next = readPixels(i + 1);
                    std::lock_guard<std::mutex> lock(readAheadLock);
                    readAheadIndex = i + 1;
                    readAheadPixels = std::move(next);
                });
            }
            result.done = true;

            std::lock_guard<std::mutex> lock(publishing);
            if (stopped)
                return;
            results[static_cast<std::size_t>(k)] = std::move(result);
            while (!stopped && nextToStore < end && results[static_cast<std::size_t>(nextToStore - first)].done) {
                Result& next = results[static_cast<std::size_t>(nextToStore - first)];
                const std::size_t slot = static_cast<std::size_t>(nextToStore);
                if (next.detected)
                    std::cout << "num key points : " << next.keyPoints.size() << std::endl;
                ++nextToStore;
                if (!storeImage(slot, std::move(next.keyPoints), std::move(next.descriptors), stop))
                    stopped = true;
            }
        },
        inFlight);
}

std::int64_t FeatureDetectionThread::largestWorkingBytes(const CovariantDetectorSettings& settings, int first,
                                                         int end) const
{
    // A reduced decode gives the size to within 8 pixels, at a small part of
    // the cost of the full one.
    std::vector<std::int64_t> bytes(static_cast<std::size_t>(end - first), 0);
    hv::util::TaskPool::instance().parallelFor(end - first, [&](int k) {
        cv::Mat small;
        try {
            small = cv::imread(image_paths[static_cast<std::size_t>(first + k)],
                               cv::IMREAD_REDUCED_GRAYSCALE_8 | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const std::exception&) {
            return; // the detection itself reports the image
        }
        if (!small.empty())
            bytes[static_cast<std::size_t>(k)] = settings.workingBytes(small.cols * 8, small.rows * 8);
    });
    return *std::max_element(bytes.begin(), bytes.end());
}

cv::Mat FeatureDetectionThread::readPixels(int i) const
{
    const std::string& path = image_paths[static_cast<std::size_t>(i)];
    try {
        const cv::Mat grey = readGreyPhoto(path);
        if (grey.empty()) {
            qDebug().noquote() << " cannot read image " << QString::fromStdString(path) << " : no features for it ";
            return cv::Mat();
        }
        cv::Mat pixels;
        grey.convertTo(pixels, CV_32F);
        return pixels;
    } catch (const std::exception& error) {
        qDebug().noquote() << " cannot read image " << QString::fromStdString(path) << " : " << error.what();
        return cv::Mat();
    }
}

bool FeatureDetectionThread::detectImage(int i, const cv::Mat& pixels, bool fast,
                                         const CovariantDetectorSettings::Share& share,
                                         std::vector<cv::KeyPoint>& keyPoints, std::vector<float>& descriptors) const
{
    if (pixels.empty())
        return false; // readPixels has said why
    try {
        CovariantDetectorSettings settings;
        settings.first_octave = fast ? 0 : -1;
        return settings.detectWithin(pixels, keyPoints, descriptors, share);
    } catch (const std::exception& error) {
        qDebug().noquote() << " feature detection failed for "
                           << QString::fromStdString(image_paths[static_cast<std::size_t>(i)]) << " : " << error.what();
        keyPoints.clear();
        descriptors.clear();
        return false;
    }
}
