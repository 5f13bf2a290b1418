#include "featuredetectionthread.h"

#include "calibrationstop.h"
#include "covariantdetectorsettings.h"
#include "legacyfeatures.h"

#include "common_libs/SharedData/projectinfo.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDebug>

#include <algorithm>
#include <exception>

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

void FeatureDetectionThread::detectCovariantFeatures()
{
    detectCovariantFeatures(calibrationStopOf(context_data));
}

void FeatureDetectionThread::detectCovariantFeatures(const hv::util::Interruper& stop)
{
    if (stop.isInterrupted())
        return;

    const bool fast = project_info && project_info->fastCalibration;
    const int end = rangeEnd();
    for (int i = std::max(0, first_image); i < end; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        std::vector<cv::KeyPoint> keyPoints;
        std::vector<float> descriptors;

        const cv::Mat grey = readGreyPhoto(image_paths[slot]);
        if (grey.empty()) {
            qDebug().noquote() << " cannot read image " << QString::fromStdString(image_paths[slot])
                               << " : no features for it ";
        } else {
            try {
                cv::Mat pixels;
                grey.convertTo(pixels, CV_32F);
                CovariantDetectorSettings settings;
                settings.first_octave = fast ? 0 : -1;
                settings.detect(pixels, keyPoints, descriptors);
            } catch (const std::exception& error) {
                qDebug().noquote() << " feature detection failed for " << QString::fromStdString(image_paths[slot])
                                   << " : " << error.what();
                keyPoints.clear();
                descriptors.clear();
            }
        }

        if (!storeImage(slot, std::move(keyPoints), std::move(descriptors), stop))
            break;
    }
}
