// The covariant detector layer: settings, frames in image coordinates,
// normalised descriptors, the feature limit and determinism.
#include <gtest/gtest.h>

#include "hvfeatures/hvfeatures.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/datasets.h"

namespace
{

using hvfeatures::CovariantDetector;

struct DetectorDeleter {
    void operator()(CovariantDetector* d) const { vl_covdet_delete(d); }
};
using DetectorPtr = std::unique_ptr<CovariantDetector, DetectorDeleter>;

// The settings the calibration front end passes, with the first octave chosen.
DetectorPtr makeDetector(const cv::Mat& img, int firstOctave)
{
    return DetectorPtr(
        hvfeatures::vl_covdet_new_ellipse_detector(img.cols, img.rows, 1, 5, firstOctave, 3, 41, 41, 1, 1));
}

struct Result {
    std::vector<float> frames;
    std::vector<float> descriptors;
};

Result detect(const cv::Mat& img, int firstOctave, int32_t limit)
{
    DetectorPtr det = makeDetector(img, firstOctave);
    EXPECT_NE(det, nullptr);
    if (!det)
        return {};
    det->maxFeatures = limit;
    EXPECT_EQ(hvfeatures::vl_covdet_detect_parallel(det.get(), img.ptr<float>()), 0);
    const size_t n = static_cast<size_t>(det->numFeatures);
    Result r;
    r.frames.assign(det->frames, det->frames + 6 * n);
    r.descriptors.assign(det->descriptors, det->descriptors + 128 * n);
    return r;
}

cv::Mat loadGreyFloat(const std::string& path)
{
    const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    cv::Mat f;
    if (!grey.empty())
        grey.convertTo(f, CV_32F); // 0..255, unscaled, as the caller hands it over
    return f;
}

TEST(HvfeaturesCovariantDetector, FindsSyntheticBlobAtItsColumnAndRow)
{
    // One bright blob at column 170, row 60 of a 256 x 192 image: a transposed
    // or shifted result lands far from it.
    cv::Mat img(192, 256, CV_32F, cv::Scalar(20.0f));
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const double d2 = (x - 170.0) * (x - 170.0) + (y - 60.0) * (y - 60.0);
            img.at<float>(y, x) += static_cast<float>(200.0 * std::exp(-d2 / (2.0 * 6.0 * 6.0)));
        }
    for (int firstOctave : {-1, 0}) {
        const Result r = detect(img, firstOctave, 6000);
        ASSERT_GE(r.frames.size(), 6u) << "first octave " << firstOctave;
        // Features come strongest first: the first is the blob.
        EXPECT_NEAR(r.frames[0], 170.0f, 1.5f) << "first octave " << firstOctave;
        EXPECT_NEAR(r.frames[1], 60.0f, 1.5f) << "first octave " << firstOctave;
        // The frame matrix spans the blob's scale (sigma 6 -> radius about 8.5).
        const double radius = std::sqrt(std::fabs(r.frames[2] * r.frames[5] - r.frames[3] * r.frames[4]));
        EXPECT_GT(radius, 4.0);
        EXPECT_LT(radius, 16.0);
    }
}

TEST(HvfeaturesCovariantDetector, RealPhotographGivesBoundedFramesAndUnitDescriptors)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/templeSR0001.png");
    const cv::Mat img = loadGreyFloat(path);
    ASSERT_FALSE(img.empty());

    const Result r = detect(img, -1, 6000);
    const size_t n = r.frames.size() / 6;
    EXPECT_GT(n, 1000u);
    EXPECT_LE(n, 6000u);
    ASSERT_EQ(r.descriptors.size(), 128 * n);
    for (size_t k = 0; k < n; ++k) {
        const float* f = &r.frames[6 * k];
        ASSERT_GE(f[0], -1.0f);
        ASSERT_LE(f[0], img.cols);
        ASSERT_GE(f[1], -1.0f);
        ASSERT_LE(f[1], img.rows);
        ASSERT_GT(std::fabs(f[2] * f[5] - f[3] * f[4]), 0.0f) << "degenerate frame " << k;
        double norm2 = 0.0;
        for (int i = 0; i < 128; ++i) {
            const float v = r.descriptors[128 * k + i];
            ASSERT_GE(v, 0.0f);
            norm2 += v * v;
        }
        ASSERT_NEAR(std::sqrt(norm2), 1.0, 1e-3) << "descriptor " << k;
    }

    // Same image, same result, bit for bit.
    const Result again = detect(img, -1, 6000);
    EXPECT_EQ(r.frames, again.frames);
    EXPECT_EQ(r.descriptors, again.descriptors);

    // Starting at full size finds fewer, coarser features than the upsampled start.
    const Result fast = detect(img, 0, 6000);
    EXPECT_GT(fast.frames.size(), 0u);
    EXPECT_LT(fast.frames.size(), r.frames.size());
}

TEST(HvfeaturesCovariantDetector, OneThreadAndEightGiveTheSameFeatures)
{
    // The band workers run on the shared pool; its size changes how the bands
    // are cut into jobs, never what they find.
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/templeSR0002.png");
    const cv::Mat img = loadGreyFloat(path);
    ASSERT_FALSE(img.empty());
    for (const int firstOctave : {-1, 0}) {
        SCOPED_TRACE(firstOctave);
        hv::util::TaskPool::setThreadCount(1);
        const Result one = detect(img, firstOctave, 0);
        hv::util::TaskPool::setThreadCount(8);
        const Result eight = detect(img, firstOctave, 0);
        hv::util::TaskPool::setThreadCount(0);
        ASSERT_GT(one.frames.size(), 0u);
        EXPECT_EQ(one.frames, eight.frames);
        EXPECT_EQ(one.descriptors, eight.descriptors);
    }
}

TEST(HvfeaturesCovariantDetector, LimitKeepsTheStrongestFeatures)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/templeSR0004.png");
    const cv::Mat img = loadGreyFloat(path);
    ASSERT_FALSE(img.empty());
    const Result all = detect(img, 0, 0);
    const size_t n = all.frames.size() / 6;
    ASSERT_GT(n, 300u);
    // Both bands of the image contribute to the head of the list, and only the
    // strongest candidates of the whole image are described: a limit of one,
    // a few, about half and all but one feature.
    for (const size_t limit : {size_t(1), size_t(200), n / 2, n - 1}) {
        const Result top = detect(img, 0, static_cast<int32_t>(limit));
        ASSERT_EQ(top.frames.size(), 6 * limit) << "limit " << limit;
        // The limited run is exactly the head of the full, strongest-first list.
        EXPECT_TRUE(std::equal(top.frames.begin(), top.frames.end(), all.frames.begin())) << "limit " << limit;
        EXPECT_TRUE(std::equal(top.descriptors.begin(), top.descriptors.end(), all.descriptors.begin()))
            << "limit " << limit;
    }
    bool upperHalf = false, lowerHalf = false;
    for (size_t k = 0; k < n / 2; ++k)
        (all.frames[6 * k + 1] < img.rows / 2 ? upperHalf : lowerHalf) = true;
    EXPECT_TRUE(upperHalf && lowerHalf);
}

// Nearest and second-nearest squared distances of a descriptor in a list.
int nearest(const float* d, const std::vector<float>& list, double& ratio)
{
    double best = 1e30, second = 1e30;
    int bestIndex = -1;
    for (size_t k = 0; k < list.size() / 128; ++k) {
        double s = 0.0;
        for (int i = 0; i < 128; ++i) {
            const double e = d[i] - list[128 * k + i];
            s += e * e;
        }
        if (s < best) {
            second = best;
            best = s;
            bestIndex = static_cast<int>(k);
        } else if (s < second) {
            second = s;
        }
    }
    ratio = std::sqrt(best / second);
    return bestIndex;
}

TEST(HvfeaturesCovariantDetector, DescriptorsMatchAcrossARotatedCopy)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/templeSR0008.png");
    const cv::Mat img = loadGreyFloat(path);
    ASSERT_FALSE(img.empty());
    cv::Mat turned;
    cv::rotate(img, turned, cv::ROTATE_90_CLOCKWISE); // (x, y) -> (rows - 1 - y, x)

    const Result a = detect(img, 0, 800);
    const Result b = detect(turned, 0, 800);
    const size_t probes = std::min<size_t>(200, a.frames.size() / 6);
    ASSERT_GT(probes, 100u);
    int accepted = 0, correct = 0;
    for (size_t k = 0; k < probes; ++k) {
        double ratio = 1.0;
        const int j = nearest(&a.descriptors[128 * k], b.descriptors, ratio);
        if (j < 0 || ratio > 0.8)
            continue;
        ++accepted;
        const double ex = img.rows - 1 - a.frames[6 * k + 1];
        const double ey = a.frames[6 * k];
        if (std::hypot(b.frames[6 * j] - ex, b.frames[6 * j + 1] - ey) < 3.0)
            ++correct;
    }
    EXPECT_GT(accepted, static_cast<int>(probes) / 3);
    EXPECT_GT(correct, accepted * 9 / 10);
}

TEST(HvfeaturesCovariantDetector, RejectsOutOfRangeSettings)
{
    struct Case {
        int64_t v[10];
    };
    const Case bad[] = {
        {{-1, 100, 1, 5, 0, 3, 41, 41, 1, 1}},                                                  // negative width
        {{100, -1, 1, 5, 0, 3, 41, 41, 1, 1}},                                                  // negative height
        {{1 << 15, 1 << 14, 1, 5, 0, 3, 41, 41, 1, 1}},                                         // more than 2^28 pixels
        {{100, 100, 0, 5, 0, 3, 41, 41, 1, 1}},                                                 // no such method
        {{100, 100, 7, 5, 0, 3, 41, 41, 1, 1}},         {{100, 100, 1, 0, 0, 3, 41, 41, 1, 1}}, // no octave
        {{100, 100, 1, 5, -2, 3, 41, 41, 1, 1}},                                                // first octave below -1
        {{100, 100, 1, 5, 0, 0, 41, 41, 1, 1}},                                                 // no level per octave
        {{100, 100, 1, 5, 0, 3, 31, 41, 1, 1}}, // adaptation window VLFeat cannot use
        {{100, 100, 1, 5, 0, 3, 41, 40, 1, 1}}, // even descriptor patch
        {{100, 100, 1, 5, 0, 3, 41, 41, 2, 1}}, // switches are 0 or 1
        {{100, 100, 1, 5, 0, 3, 41, 41, 1, -1}},
    };
    for (const Case& c : bad) {
        CovariantDetector* d = hvfeatures::vl_covdet_new_ellipse_detector(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4],
                                                                          c.v[5], c.v[6], c.v[7], c.v[8], c.v[9]);
        EXPECT_EQ(d, nullptr) << c.v[0] << "x" << c.v[1] << " method " << c.v[2];
        vl_covdet_delete(d);
    }
}

TEST(HvfeaturesCovariantDetector, EmptyTinyAndMissingImagesGiveNoFeatures)
{
    // An unreadable photograph reaches the detector as 0 x 0.
    DetectorPtr empty(hvfeatures::vl_covdet_new_ellipse_detector(0, 0, 1, 5, -1, 3, 41, 41, 1, 1));
    ASSERT_NE(empty, nullptr);
    empty->maxFeatures = 6000;
    EXPECT_EQ(hvfeatures::vl_covdet_detect_parallel(empty.get(), nullptr), 0);
    EXPECT_EQ(empty->numFeatures, 0);
    EXPECT_EQ(empty->frames, nullptr);
    EXPECT_EQ(empty->descriptors, nullptr);

    for (int side : {1, 5, 12, 20}) {
        cv::Mat tiny(side, side + 3, CV_32F, cv::Scalar(0));
        cv::randu(tiny, 0, 255);
        DetectorPtr det = makeDetector(tiny, -1);
        ASSERT_NE(det, nullptr);
        EXPECT_EQ(hvfeatures::vl_covdet_detect_parallel(det.get(), tiny.ptr<float>()), 0);
        EXPECT_GE(det->numFeatures, 0);
    }

    DetectorPtr noData(hvfeatures::vl_covdet_new_ellipse_detector(64, 64, 1, 5, 0, 3, 41, 41, 1, 1));
    ASSERT_NE(noData, nullptr);
    EXPECT_LT(hvfeatures::vl_covdet_detect_parallel(noData.get(), nullptr), 0);
    EXPECT_EQ(noData->numFeatures, 0);
    EXPECT_LT(hvfeatures::vl_covdet_detect_parallel(nullptr, nullptr), 0);
}

std::atomic<long> liveBlocks{0};
void* countingMalloc(size_t n)
{
    void* p = std::malloc(n);
    if (p)
        ++liveBlocks;
    return p;
}
void* countingRealloc(void* p, size_t n)
{
    if (!p)
        return countingMalloc(n);
    return std::realloc(p, n);
}
void* countingCalloc(size_t n, size_t s)
{
    void* p = std::calloc(n, s);
    if (p)
        ++liveBlocks;
    return p;
}
void countingFree(void* p)
{
    if (p)
        --liveBlocks;
    std::free(p);
}

TEST(HvfeaturesCovariantDetector, AllocatesWithTheRegisteredFunctions)
{
    cv::Mat img(160, 200, CV_32F, cv::Scalar(0));
    cv::circle(img, {60, 50}, 12, cv::Scalar(255), -1);
    cv::rectangle(img, {120, 90}, {170, 140}, cv::Scalar(180), -1);
    cv::GaussianBlur(img, img, {0, 0}, 1.5);

    hvfeatures::vl_set_alloc_func(countingMalloc, countingRealloc, countingCalloc, countingFree);
    const long before = liveBlocks.load();
    CovariantDetector* det = hvfeatures::vl_covdet_new_ellipse_detector(img.cols, img.rows, 1, 5, 0, 3, 41, 41, 1, 1);
    ASSERT_NE(det, nullptr);
    det->maxFeatures = 6000;
    EXPECT_EQ(hvfeatures::vl_covdet_detect_parallel(det, img.ptr<float>()), 0);
    EXPECT_GT(det->numFeatures, 0);
    EXPECT_EQ(liveBlocks.load() - before, 2) << "frames and descriptors come from the registered malloc";
    vl_covdet_delete(det);
    EXPECT_EQ(liveBlocks.load(), before) << "everything allocated through the functions is returned";

    hvfeatures::vl_set_alloc_func(std::malloc, std::realloc, std::calloc, std::free);
}

} // namespace
