#include "covariantdetectorsettings.h"

#include "hvfeatures/hvfeatures.h"

#include <opencv2/core.hpp>

#include <QDebug>

#include <cstdlib>
#include <iostream>
#include <limits>

CovariantDetectorSettings::CovariantDetectorSettings()
    : octave_count(5), first_octave(0), octave_resolution(3), adaptation_patch_size(41), descriptor_patch_size(41),
      max_features(6000)
{
    hvfeatures::vl_set_alloc_func(std::malloc, std::realloc, std::calloc, std::free);
}

bool CovariantDetectorSettings::detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints,
                                       std::vector<float>& descriptors) const
{
    const bool ok = detectWithin(image, keyPoints, descriptors, Share());
    if (ok)
        std::cout << "num key points : " << keyPoints.size() << std::endl;
    return ok;
}

std::int64_t CovariantDetectorSettings::workingBytes(int width, int height) const
{
    return hvfeatures::vl_covdet_working_bytes(width, height, first_octave);
}

bool CovariantDetectorSettings::detectWithin(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints,
                                             std::vector<float>& descriptors, const Share& share) const
{
    keyPoints.clear();
    descriptors.clear();

    if (image.empty() || image.type() != CV_32FC1) {
        qDebug() << " feature detection: no single-channel float image ";
        return false;
    }
    // The detector reads the rows one after the other without gaps.
    const cv::Mat pixels = image.isContinuous() ? image : image.clone();

    hvfeatures::CovariantDetector* detector = hvfeatures::vl_covdet_new_ellipse_detector(
        pixels.cols, pixels.rows, 1, octave_count, first_octave, octave_resolution, adaptation_patch_size,
        descriptor_patch_size, 1, 1);
    if (!detector) {
        qDebug() << " feature detection: the detector refused an image of " << pixels.cols << " x " << pixels.rows;
        return false;
    }

    detector->maxFeatures = max_features;
    detector->maxThreads = share.threads;
    detector->memoryBudget = share.memoryBytes;
    const int status = hvfeatures::vl_covdet_detect_parallel(detector, pixels.ptr<float>());
    const std::int64_t count = detector->numFeatures;
    const bool consistent = status == 0 && count >= 0 && count <= std::numeric_limits<int>::max() / descriptorLength &&
                            (count == 0 || (detector->frames && detector->descriptors));
    if (!consistent) {
        qDebug() << " feature detection failed ";
        hvfeatures::vl_covdet_delete(detector);
        return false;
    }

    const int n = static_cast<int>(count);
    keyPoints.resize(static_cast<std::size_t>(n));
    descriptors.assign(detector->descriptors, detector->descriptors + static_cast<std::size_t>(n) * descriptorLength);
    for (int k = 0; k < n; ++k)
        keyPoints[static_cast<std::size_t>(k)] =
            cv::KeyPoint(detector->frames[6 * k], detector->frames[6 * k + 1], 0.0f);
    hvfeatures::vl_covdet_delete(detector);
    return true;
}
