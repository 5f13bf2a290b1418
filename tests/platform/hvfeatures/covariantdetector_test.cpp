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

// A temple photograph (detected whole) and a castle photograph reduced to
// 1700 x 1280 (eight tiles), as grey floats.
void loadSmallAndTiledPhotographs(const char* templeImage, const char* castleImage, cv::Mat& small, cv::Mat& large)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", templeImage);
    MORVEX_REQUIRE_DATASET_FILE(largePath, "sceauxCastle", castleImage);
    small = loadGreyFloat(path);
    ASSERT_FALSE(small.empty());
    large = loadGreyFloat(largePath);
    ASSERT_FALSE(large.empty());
    cv::resize(large, large, {1700, 1280}, 0, 0, cv::INTER_AREA);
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
    // The tile workers run on the shared pool; its size changes how the tiles
    // and their descriptions are cut into jobs, never what they find. The
    // small photograph is one tile (described on copies of its scale space),
    // the reduced castle photograph eight.
    cv::Mat img;
    cv::Mat large;
    loadSmallAndTiledPhotographs("images/templeSR0002.png", "images/100_7104.JPG", img, large);
    if (HasFatalFailure() || IsSkipped())
        return;
    struct Case {
        const cv::Mat* image;
        int firstOctave;
    };
    for (const Case& c : {Case{&img, -1}, Case{&img, 0}, Case{&large, 0}}) {
        SCOPED_TRACE(c.image->cols);
        SCOPED_TRACE(c.firstOctave);
        const cv::Mat& img = *c.image;
        const int firstOctave = c.firstOctave;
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

// The two-step detection a caller uses to balance several images: the
// candidates, then their descriptions, give exactly one call's features, also
// when the scale spaces do not fit into the budget and are built again for the
// second step (the tiled photograph with a small budget), and the pending work
// counts the candidates up to the limit.
TEST(HvfeaturesCovariantDetector, TwoStepsGiveTheFeaturesOfOneCall)
{
    cv::Mat img;
    cv::Mat large;
    loadSmallAndTiledPhotographs("images/templeSR0003.png", "images/100_7101.JPG", img, large);
    if (HasFatalFailure() || IsSkipped())
        return;
    struct Case {
        const cv::Mat* image;
        int firstOctave;
        int32_t limit;
        int64_t budget;
    };
    for (const Case& c : {Case{&img, -1, 6000, 0}, Case{&img, 0, 300, 0}, Case{&large, 0, 2000, 100 << 20}}) {
        SCOPED_TRACE(c.image->cols);
        SCOPED_TRACE(c.limit);
        const Result once = detect(*c.image, c.firstOctave, c.limit);
        ASSERT_GT(once.frames.size(), 0u);

        DetectorPtr det = makeDetector(*c.image, c.firstOctave);
        ASSERT_NE(det, nullptr);
        det->maxFeatures = c.limit;
        det->memoryBudget = c.budget;
        EXPECT_EQ(hvfeatures::vl_covdet_pending_work(det.get()), 0);
        ASSERT_EQ(hvfeatures::vl_covdet_find_candidates(det.get(), c.image->ptr<float>()), 0);
        const int64_t work = hvfeatures::vl_covdet_pending_work(det.get());
        EXPECT_GT(work, 0);
        EXPECT_LE(work, c.limit);
        EXPECT_EQ(det->numFeatures, 0);
        ASSERT_EQ(hvfeatures::vl_covdet_describe_candidates(det.get()), 0);
        EXPECT_EQ(hvfeatures::vl_covdet_pending_work(det.get()), 0);
        const size_t n = static_cast<size_t>(det->numFeatures);
        EXPECT_EQ(std::vector<float>(det->frames, det->frames + 6 * n), once.frames);
        EXPECT_EQ(std::vector<float>(det->descriptors, det->descriptors + 128 * n), once.descriptors);

        // A second step without a first finds nothing; a first step left
        // pending is released with the detector.
        ASSERT_EQ(hvfeatures::vl_covdet_describe_candidates(det.get()), 0);
        EXPECT_EQ(det->numFeatures, 0);
        ASSERT_EQ(hvfeatures::vl_covdet_find_candidates(det.get(), c.image->ptr<float>()), 0);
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
    // Both halves of the image contribute to the head of the list, and only the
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

Result detectWhole(const cv::Mat& img, int firstOctave, int32_t limit, bool wholeImage)
{
    DetectorPtr det = makeDetector(img, firstOctave);
    EXPECT_NE(det, nullptr);
    if (!det)
        return {};
    det->maxFeatures = limit;
    det->config.wholeImage = wholeImage;
    EXPECT_EQ(hvfeatures::vl_covdet_detect_parallel(det.get(), img.ptr<float>()), 0);
    const size_t n = static_cast<size_t>(det->numFeatures);
    Result r;
    r.frames.assign(det->frames, det->frames + 6 * n);
    r.descriptors.assign(det->descriptors, det->descriptors + 128 * n);
    return r;
}

// Share of the features of `a` that `b` has too: centre within 0.5 px, frame
// matrix within 10 % of its largest entry, descriptor within 0.05 (L2, of a
// unit-length descriptor).
double sharedShare(const Result& a, const Result& b)
{
    const size_t na = a.frames.size() / 6, nb = b.frames.size() / 6;
    if (na == 0)
        return 0.0;
    size_t shared = 0;
    for (size_t i = 0; i < na; ++i) {
        const float* f = &a.frames[6 * i];
        double largest = 0.0;
        for (int q = 2; q < 6; ++q)
            largest = std::max(largest, double(std::fabs(f[q])));
        for (size_t j = 0; j < nb; ++j) {
            const float* g = &b.frames[6 * j];
            if (std::fabs(f[0] - g[0]) > 0.5f || std::fabs(f[1] - g[1]) > 0.5f)
                continue;
            bool sameFrame = true;
            for (int q = 2; q < 6; ++q)
                sameFrame = sameFrame && std::fabs(f[q] - g[q]) <= 0.1 * largest;
            double d2 = 0.0;
            for (int q = 0; q < 128; ++q) {
                const double e = a.descriptors[128 * i + q] - b.descriptors[128 * j + q];
                d2 += e * e;
            }
            if (sameFrame && d2 < 0.05 * 0.05) {
                ++shared;
                break;
            }
        }
    }
    return static_cast<double>(shared) / static_cast<double>(na);
}

TEST(HvfeaturesCovariantDetector, TiledPhotographGivesTheFeaturesOfTheWholeImage)
{
    // A photograph of 2.2 megapixels is detected in tiles; the features are
    // those a detector over the whole image finds, up to the few whose
    // surroundings reach beyond a tile's margin.
    MORVEX_REQUIRE_DATASET_FILE(path, "sceauxCastle", "images/100_7100.JPG");
    const cv::Mat full = loadGreyFloat(path);
    ASSERT_FALSE(full.empty());
    cv::Mat img;
    cv::resize(full, img, {1700, 1280}, 0, 0, cv::INTER_AREA);

    const Result tiled = detectWhole(img, -1, 6000, false);
    const Result whole = detectWhole(img, -1, 6000, true);
    ASSERT_GT(whole.frames.size() / 6, 3000u);
    EXPECT_NEAR(double(tiled.frames.size()), double(whole.frames.size()), 0.01 * whole.frames.size());
    EXPECT_GT(sharedShare(whole, tiled), 0.98);
    EXPECT_GT(sharedShare(tiled, whole), 0.98);
}

TEST(HvfeaturesCovariantDetector, TiledSyntheticBlobsAreFoundWhereTheyAre)
{
    // Blobs of four sizes on a 2048 x 1100 image, many of them on or next to
    // the tiles' inner borders (the grid is 2 x 4, borders at x = 512, 1024,
    // 1536 and y = 550). Each blob has a smaller companion on one side, turned
    // from blob to blob, so that its orientation is well defined.
    cv::Mat img(1100, 2048, CV_32F, cv::Scalar(40.0f));
    auto addBlob = [&](cv::Point2d c, double sigma, double height) {
        const int r = static_cast<int>(4 * sigma);
        for (int y = std::max(0, int(c.y) - r); y <= std::min(img.rows - 1, int(c.y) + r); ++y)
            for (int x = std::max(0, int(c.x) - r); x <= std::min(img.cols - 1, int(c.x) + r); ++x) {
                const double d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                img.at<float>(y, x) += static_cast<float>(height * std::exp(-d2 / (2.0 * sigma * sigma)));
            }
    };
    std::vector<cv::Point2d> centres;
    std::vector<double> reach; // how far the detected centre may lie
    const double sigmas[] = {3.0, 4.5, 6.0, 9.0};
    int k = 0;
    for (double y = 60.0; y < 1060.0; y += 70.0)
        for (double x = 60.0; x < 2000.0; x += 73.0, ++k) {
            const double sigma = sigmas[k % 4];
            const cv::Point2d c(x + (k % 3), y + (k % 5) * 0.5);
            const double turn = 0.7 * k;
            centres.push_back(c);
            reach.push_back(0.3 * sigma); // the companion pulls the peak towards it
            addBlob(c, sigma, 150.0);
            addBlob(c + 1.5 * sigma * cv::Point2d(std::cos(turn), std::sin(turn)), 0.5 * sigma, 60.0);
        }

    const Result tiled = detectWhole(img, 0, 0, false);
    const Result whole = detectWhole(img, 0, 0, true);
    // Every blob is found at its place by both.
    for (const Result* r : {&tiled, &whole}) {
        size_t found = 0;
        for (size_t b = 0; b < centres.size(); ++b)
            for (size_t i = 0; i < r->frames.size() / 6; ++i)
                if (std::hypot(r->frames[6 * i] - centres[b].x, r->frames[6 * i + 1] - centres[b].y) < reach[b]) {
                    ++found;
                    break;
                }
        EXPECT_EQ(found, centres.size()) << (r == &tiled ? "tiled" : "whole");
    }
    // Both find the same regions (centre and scale). A blob's orientations
    // can tie, so which of them survive may differ in the last bits; the
    // descriptors are compared on the photograph above.
    auto sameRegions = [](const Result& a, const Result& b, double fromScale, double toScale) {
        size_t shared = 0;
        size_t na = 0;
        for (size_t i = 0; i < a.frames.size() / 6; ++i) {
            const float* f = &a.frames[6 * i];
            const double scale = std::sqrt(std::fabs(f[2] * f[5] - f[3] * f[4]));
            if (scale < fromScale || scale >= toScale)
                continue;
            ++na;
            for (size_t j = 0; j < b.frames.size() / 6; ++j) {
                const float* g = &b.frames[6 * j];
                if (std::hypot(f[0] - g[0], f[1] - g[1]) < 0.5 &&
                    std::fabs(std::sqrt(std::fabs(g[2] * g[5] - g[3] * g[4])) / scale - 1.0) < 0.05) {
                    ++shared;
                    break;
                }
            }
        }
        return na ? static_cast<double>(shared) / static_cast<double>(na) : 0.0;
    };
    // Regions up to a radius of 32 pixels (a description patch of 240) are
    // seen whole within a tile and its margin.
    EXPECT_GT(sameRegions(whole, tiled, 0.0, 32.0), 0.99);
    EXPECT_GT(sameRegions(tiled, whole, 0.0, 32.0), 0.99);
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
