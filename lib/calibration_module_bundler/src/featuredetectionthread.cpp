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
#include <functional>
#include <iostream>
#include <mutex>

FeatureDetectionThread::FeatureDetectionThread(std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                                               std::vector<std::vector<float>>& descriptors,
                                               std::vector<std::string>& paths, QReadWriteLock& lock_,
                                               std::atomic<int>& counter)
    : hv::util::WorkerThread(nullptr), key_point_lists(keyPoints), descriptor_lists(descriptors), image_paths(paths),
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

namespace
{

// The detector's settings for this run: the upsampled first octave unless
// the project asks for fast calibration.
CovariantDetectorSettings detectorSettings(bool fast)
{
    CovariantDetectorSettings settings;
    settings.first_octave = fast ? 0 : -1;
    return settings;
}

void reportDetectionFailure(const std::string& path, const std::exception& error)
{
    qDebug().noquote() << " feature detection failed for " << QString::fromStdString(path) << " : " << error.what();
}

// One image's outcome, kept until every earlier image of the range is done.
struct DetectedImage {
    bool done = false;
    bool detected = false;
    std::vector<cv::KeyPoint> keyPoints;
    std::vector<float> descriptors;
};

} // namespace

// Stores finished images strictly in image order, whatever order they finish
// in, and tests the stop flag after each stored image as a serial walk would:
// once it is raised, nothing more is stored. Thread-safe.
class FeatureDetectionThread::OrderedStore
{
public:
    using Store = std::function<bool(std::size_t slot, DetectedImage& image)>;

    OrderedStore(int first, int end, Store store)
        : first_(first), end_(end), next_(first), images_(static_cast<std::size_t>(end - first)),
          store_(std::move(store))
    {
    }

    bool stopped() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

    // Image i has finished: stores it and every finished image after it that
    // is now next in order. An image finished after the stop is dropped.
    void finish(int i, DetectedImage image)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        image.done = true;
        images_[static_cast<std::size_t>(i - first_)] = std::move(image);
        while (!stopped_ && next_ < end_ && images_[static_cast<std::size_t>(next_ - first_)].done) {
            DetectedImage& next = images_[static_cast<std::size_t>(next_ - first_)];
            const std::size_t slot = static_cast<std::size_t>(next_);
            ++next_;
            if (!store_(slot, next))
                stopped_ = true;
            next = DetectedImage(); // stored: keep no copy
            next.done = true;
        }
    }

private:
    const int first_;
    const int end_;
    int next_;
    std::vector<DetectedImage> images_;
    Store store_;
    bool stopped_ = false;
    mutable std::mutex mutex_;
};

void FeatureDetectionThread::detectCovariantFeatures(const hv::util::Interruper& stop)
{
    if (stop.isInterrupted())
        return;

    const bool fast = project_info && project_info->fastCalibration;
    const int first = std::max(0, first_image);
    const int end = rangeEnd();
    if (first >= end)
        return;

    // Several images are detected at once, as many as their working memory
    // allows within the budget; results are stored, counted and reported
    // strictly in image order (OrderedStore).
    const CovariantDetectorSettings plan = detectorSettings(fast);
    const int count = end - first;
    const std::int64_t largest = largestWorkingBytes(plan, first, end);
    const int fit =
        static_cast<int>(std::clamp<std::int64_t>(largest > 0 ? kDetectionMemoryBudget / largest : count, 1, count));

    OrderedStore store(first, end, [&](std::size_t slot, DetectedImage& image) {
        if (image.detected)
            std::cout << "num key points : " << image.keyPoints.size() << std::endl;
        return storeImage(slot, std::move(image.keyPoints), std::move(image.descriptors), stop);
    });
    // On a pool of one thread batches would only hold more memory.
    if (fit == 1 || hv::util::TaskPool::instance().threadCount() == 1)
        detectOneAtATime(first, end, fast, store);
    else
        detectInBatches(first, end, fit, fast, store);
}

void FeatureDetectionThread::detectOneAtATime(int first, int end, bool fast, OrderedStore& store) const
{
    // Each image has the whole pool and budget. The next image is read and
    // decoded while the current one is detected, so that its decoding does not
    // leave the processors idle; an image that could not be read is not tried
    // twice.
    CovariantDetectorSettings::Share share;
    share.threads = std::max(1, hv::util::TaskPool::instance().threadCount());
    share.memoryBytes = kDetectionMemoryBudget;
    cv::Mat pixels = readPixels(first);
    for (int i = first; i < end && !store.stopped(); ++i) {
        DetectedImage result;
        cv::Mat next;
        hv::util::TaskPool::instance().parallelFor(i + 1 < end ? 2 : 1, [&](int part) {
            if (part == 0)
                result.detected = detectImage(i, pixels, fast, share, result.keyPoints, result.descriptors);
            else
                next = readPixels(i + 1);
        });
        store.finish(i, std::move(result));
        pixels = std::move(next);
    }
}

void FeatureDetectionThread::detectInBatches(int first, int end, int batch, bool fast, OrderedStore& store) const
{
    // A batch is as many images as fit into the budget together. All of a
    // batch's images find their candidates first (equal work for equal sizes),
    // keeping their scale spaces; then their descriptions, which take most of
    // the time and grow with the candidates found, run largest first, so that
    // the processors finish close together instead of a few of them working
    // through the last large images alone.
    const int threads = std::max(1, hv::util::TaskPool::instance().threadCount());
    for (int batchFirst = first; batchFirst < end && !store.stopped(); batchFirst += batch) {
        const int n = std::min(batch, end - batchFirst);
        const int inFlight = std::min(threads, n);
        CovariantDetectorSettings::Share share;
        share.threads = std::max(1, threads / inFlight);
        share.memoryBytes = kDetectionMemoryBudget / n;

        std::vector<CovariantDetectorSettings::PendingDetection> pending(static_cast<std::size_t>(n));
        hv::util::TaskPool::instance().parallelFor(
            n,
            [&](int k) {
                if (store.stopped())
                    return;
                const int i = batchFirst + k;
                beginImage(i, readPixels(i), fast, share, pending[static_cast<std::size_t>(k)]);
            },
            inFlight);

        std::vector<int> order(static_cast<std::size_t>(n));
        std::vector<std::int64_t> work(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            order[static_cast<std::size_t>(k)] = k;
            work[static_cast<std::size_t>(k)] = pending[static_cast<std::size_t>(k)].work();
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return work[static_cast<std::size_t>(a)] > work[static_cast<std::size_t>(b)];
        });
        hv::util::TaskPool::instance().parallelFor(
            n,
            [&](int j) {
                const int k = order[static_cast<std::size_t>(j)];
                CovariantDetectorSettings::PendingDetection& image = pending[static_cast<std::size_t>(k)];
                if (store.stopped()) {
                    image = CovariantDetectorSettings::PendingDetection();
                    return;
                }
                DetectedImage result;
                result.detected = finishImage(batchFirst + k, image, result.keyPoints, result.descriptors);
                store.finish(batchFirst + k, std::move(result));
            },
            inFlight);
    }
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
        return detectorSettings(fast).detectWithin(pixels, keyPoints, descriptors, share);
    } catch (const std::exception& error) {
        reportDetectionFailure(image_paths[static_cast<std::size_t>(i)], error);
        keyPoints.clear();
        descriptors.clear();
        return false;
    }
}

void FeatureDetectionThread::beginImage(int i, const cv::Mat& pixels, bool fast,
                                        const CovariantDetectorSettings::Share& share,
                                        CovariantDetectorSettings::PendingDetection& pending) const
{
    if (pixels.empty())
        return; // readPixels has said why; finishImage then gives empty lists
    try {
        detectorSettings(fast).beginDetection(pixels, share, pending);
    } catch (const std::exception& error) {
        reportDetectionFailure(image_paths[static_cast<std::size_t>(i)], error);
        pending = CovariantDetectorSettings::PendingDetection();
    }
}

bool FeatureDetectionThread::finishImage(int i, CovariantDetectorSettings::PendingDetection& pending,
                                         std::vector<cv::KeyPoint>& keyPoints, std::vector<float>& descriptors) const
{
    try {
        return CovariantDetectorSettings::finishDetection(pending, keyPoints, descriptors);
    } catch (const std::exception& error) {
        reportDetectionFailure(image_paths[static_cast<std::size_t>(i)], error);
        pending = CovariantDetectorSettings::PendingDetection();
        keyPoints.clear();
        descriptors.clear();
        return false;
    }
}
