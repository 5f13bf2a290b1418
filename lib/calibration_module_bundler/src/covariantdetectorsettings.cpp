/*
 * Runs the feature layer's covariant detector on one image and copies its results into key points
 * and one flat descriptor array. detect() goes through detectWithin(), which chains
 * beginDetection() and finishDetection(); a PendingDetection carries the pixels and the detector
 * from one step to the other. Its begun flag, set only when the first step succeeds, decides
 * whether the second may run. Finishing uses the pending detection up, so another result needs a
 * new first step.
 */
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
    // The default share passes 0 threads and 0 bytes, which leaves both limits to the layer.
    const bool ok = detectWithin(image, keyPoints, descriptors, Share());
    if (ok)
        std::cout << "num key points : " << keyPoints.size() << std::endl;
    return ok;
}

std::int64_t CovariantDetectorSettings::workingBytes(int width, int height) const
{
    return hvfeatures::vl_covdet_working_bytes(width, height, first_octave);
}

struct CovariantDetectorSettings::PendingDetection::Impl {
    cv::Mat pixels; // the detector reads them until the second step returns
    hvfeatures::CovariantDetector* detector = nullptr;
    bool begun = false; // the first step succeeded

    ~Impl() { hvfeatures::vl_covdet_delete(detector); }
};

// Defaulted here and not in the header because unique_ptr can destroy an Impl only where that type
// is complete.
CovariantDetectorSettings::PendingDetection::PendingDetection() = default;
CovariantDetectorSettings::PendingDetection::~PendingDetection() = default;
CovariantDetectorSettings::PendingDetection::PendingDetection(PendingDetection&&) noexcept = default;
CovariantDetectorSettings::PendingDetection&
CovariantDetectorSettings::PendingDetection::operator=(PendingDetection&&) noexcept = default;

std::int64_t CovariantDetectorSettings::PendingDetection::work() const
{
    return impl_ && impl_->begun ? hvfeatures::vl_covdet_pending_work(impl_->detector) : 0;
}

bool CovariantDetectorSettings::detectWithin(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints,
                                             std::vector<float>& descriptors, const Share& share) const
{
    PendingDetection pending;
    // The result can be ignored: after a failed first step begun is still false, so
    // finishDetection() empties both lists and returns false itself.
    beginDetection(image, share, pending);
    return finishDetection(pending, keyPoints, descriptors);
}

// A continuous image is held as a cv::Mat that shares the caller's pixel buffer, so the caller
// must not change those pixels before finishDetection() returns; an image with gaps between its
// rows is cloned.
bool CovariantDetectorSettings::beginDetection(const cv::Mat& image, const Share& share,
                                               PendingDetection& pending) const
{
    // A fresh Impl replaces whatever an earlier call left here and frees its detector.
    pending.impl_ = std::make_unique<PendingDetection::Impl>();
    PendingDetection::Impl& p = *pending.impl_;
    if (image.empty() || image.type() != CV_32FC1) {
        qDebug() << " feature detection: no single-channel float image ";
        return false;
    }
    // The detector reads the rows one after the other without gaps.
    p.pixels = image.isContinuous() ? image : image.clone();

    p.detector = hvfeatures::vl_covdet_new_ellipse_detector(p.pixels.cols, p.pixels.rows, 1, octave_count, first_octave,
                                                            octave_resolution, adaptation_patch_size,
                                                            descriptor_patch_size, 1, 1);
    if (!p.detector) {
        qDebug() << " feature detection: the detector refused an image of " << p.pixels.cols << " x " << p.pixels.rows;
        return false;
    }
    p.detector->maxFeatures = max_features;
    p.detector->maxThreads = share.threads;
    p.detector->memoryBudget = share.memoryBytes;
    if (hvfeatures::vl_covdet_find_candidates(p.detector, p.pixels.ptr<float>()) != 0) {
        qDebug() << " feature detection failed ";
        return false;
    }
    p.begun = true;
    return true;
}

bool CovariantDetectorSettings::finishDetection(PendingDetection& pending, std::vector<cv::KeyPoint>& keyPoints,
                                                std::vector<float>& descriptors)
{
    keyPoints.clear();
    descriptors.clear();
    if (!pending.impl_ || !pending.impl_->begun)
        return false; // beginDetection has said why, or was not called
    PendingDetection::Impl& p = *pending.impl_;
    p.begun = false;
    hvfeatures::CovariantDetector* detector = p.detector;
    const int status = hvfeatures::vl_covdet_describe_candidates(detector);
    const std::int64_t count = detector->numFeatures;
    // Up to 16777215 features pass (2147483647 / 128), so n and the indexes 6 * k below fit an
    // int; without features the two arrays may be null.
    const bool consistent = status == 0 && count >= 0 && count <= std::numeric_limits<int>::max() / descriptorLength &&
                            (count == 0 || (detector->frames && detector->descriptors));
    if (!consistent) {
        qDebug() << " feature detection failed ";
        pending = PendingDetection();
        return false;
    }

    const int n = static_cast<int>(count);
    keyPoints.resize(static_cast<std::size_t>(n));
    descriptors.assign(detector->descriptors, detector->descriptors + static_cast<std::size_t>(n) * descriptorLength);
    // Each frame takes six floats, of which only the first two, x and y, are used: feature 2 reads
    // frames[12] and frames[13]. The key point size is left at 0.
    for (int k = 0; k < n; ++k)
        keyPoints[static_cast<std::size_t>(k)] =
            cv::KeyPoint(detector->frames[6 * k], detector->frames[6 * k + 1], 0.0f);
    pending = PendingDetection(); // the detector and its results are released
    return true;
}
