// Suppression of nearby weaker scale-space peaks: the same peaks survive as
// with VLFeat's own pairwise suppression, on real photographs, and the rule's
// edges hold on hand-made peaks.
#include <gtest/gtest.h>

#include "hvfeatures/peaksuppression.h"

extern "C" {
#include <vl/covdet.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/datasets.h"

namespace
{

using hvfeatures::ScalePeak;
using hvfeatures::suppressNearbyWeakerPeaks;

struct Frame {
    float x, y, sigma, score;
    bool operator==(const Frame& o) const { return x == o.x && y == o.y && sigma == o.sigma && score == o.score; }
};

// The peaks VLFeat's difference-of-Gaussians detector reports on `image`
// (grey 0..1) with its own suppression at the given threshold (0: none), in
// its order.
std::vector<Frame> vlfeatPeaks(const cv::Mat& image, double suppression)
{
    VlCovDet* det = vl_covdet_new(VL_COVDET_METHOD_DOG);
    vl_covdet_set_first_octave(det, -1);
    vl_covdet_set_num_octaves(det, 5);
    vl_covdet_set_octave_resolution(det, 3);
    vl_covdet_set_peak_threshold(det, 0.001);
    vl_covdet_set_non_extrema_suppression_threshold(det, suppression);
    std::vector<Frame> out;
    if (vl_covdet_put_image(det, image.ptr<float>(), image.cols, image.rows) == VL_ERR_OK) {
        vl_covdet_detect(det);
        const auto* f = static_cast<const VlCovDetFeature*>(vl_covdet_get_features(det));
        for (vl_size i = 0; i < vl_covdet_get_num_features(det); ++i)
            out.push_back(Frame{f[i].frame.x, f[i].frame.y, f[i].frame.a11, f[i].peakScore});
    }
    vl_covdet_delete(det);
    return out;
}

TEST(HvfeaturesPeakSuppression, KeepsExactlyThePeaksVlfeatKeeps)
{
    struct Case {
        const char* set;
        const char* file;
        int rowFrom, rowTo;
    };
    // A whole small photograph and a band of a 6-megapixel one.
    const Case cases[] = {{"templeSparseRing", "images/templeSR0001.png", 0, -1},
                          {"sceauxCastle", "images/100_7105.JPG", 1000, 1300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MORVEX_REQUIRE_DATASET_FILE(path, c.set, std::string(c.file));
        const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        ASSERT_FALSE(grey.empty());
        cv::Mat image;
        grey.rowRange(c.rowFrom, c.rowTo < 0 ? grey.rows : c.rowTo).convertTo(image, CV_32F, 1.0 / 255.0);

        const std::vector<Frame> all = vlfeatPeaks(image, 0.0);
        const std::vector<Frame> expected = vlfeatPeaks(image, 0.5);
        ASSERT_GT(all.size(), 1000u);
        ASSERT_GT(all.size(), expected.size() + 20) << "too few suppressed peaks to tell anything";

        std::vector<ScalePeak> peaks;
        for (const Frame& f : all)
            peaks.push_back(ScalePeak{f.x, f.y, f.sigma, f.score});
        const std::vector<bool> suppressed = suppressNearbyWeakerPeaks(peaks, 0.5);
        ASSERT_EQ(suppressed.size(), all.size());
        std::vector<Frame> kept;
        for (size_t k = 0; k < all.size(); ++k)
            if (!suppressed[k])
                kept.push_back(all[k]);
        EXPECT_EQ(kept.size(), expected.size());
        EXPECT_TRUE(kept == expected);
    }
}

TEST(HvfeaturesPeakSuppression, RuleEdgesOnHandMadePeaks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first peak is the stronger one, the second is examined.
    struct Case {
        const char* what;
        ScalePeak strong, weak;
        bool suppressed;
    };
    const Case cases[] = {
        {"close, same sign", {10, 10, 2, 0.5}, {10.5, 10.2, 2.2, 0.4}, true},
        {"close minima", {10, 10, 2, -0.5}, {10.5, 10.2, 2.2, -0.4}, true},
        {"opposite sign", {10, 10, 2, 0.5}, {10.5, 10.2, 2.2, -0.4}, false},
        {"equal strength", {10, 10, 2, 0.5}, {10.5, 10.2, 2.2, 0.5}, false},
        {"x just inside half the stronger scale", {10, 10, 4, 0.5}, {11.99, 10, 4, 0.4}, true},
        {"x at half the stronger scale", {10, 10, 4, 0.5}, {12, 10, 4, 0.4}, false},
        {"y beyond, measured by the stronger scale", {10, 10, 2, 0.5}, {10, 11.2, 2.8, 0.4}, false},
        {"scale 1.49 times larger", {10, 10, 2.98, 0.5}, {10, 10, 2, 0.4}, true},
        {"scale 1.5 times larger", {10, 10, 3, 0.5}, {10, 10, 2, 0.4}, false},
        {"scale 1.49 times smaller", {10, 10, 2, 0.5}, {10, 10, 2.98, 0.4}, true},
        {"scale 1.51 times smaller", {10, 10, 2, 0.5}, {10, 10, 3.02, 0.4}, false},
        {"far apart", {10, 10, 2, 0.5}, {40, 10, 2, 0.4}, false},
        {"non-finite suppressor", {nan, 10, 2, 0.5}, {10, 10, 2, 0.4}, false},
        {"non-positive scale", {10, 10, 0, 0.5}, {10, 10, 0, 0.4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Either order of the two in the list gives the same verdict.
        const std::vector<bool> a = suppressNearbyWeakerPeaks({c.strong, c.weak}, 0.5);
        EXPECT_FALSE(a[0]);
        EXPECT_EQ(a[1], c.suppressed);
        const std::vector<bool> b = suppressNearbyWeakerPeaks({c.weak, c.strong}, 0.5);
        EXPECT_EQ(b[0], c.suppressed);
        EXPECT_FALSE(b[1]);
    }
}

TEST(HvfeaturesPeakSuppression, APeakSuppressedEarlierNoLongerSuppresses)
{
    // a > b > c in strength; a is near b, b is near c, a is far from c.
    const ScalePeak a{10, 10, 2, 0.9}, b{10.9, 10, 2, 0.6}, c{11.8, 10, 2, 0.3};
    // Visited a, b, c: b falls to a, so c has no standing neighbour left.
    EXPECT_EQ(suppressNearbyWeakerPeaks({a, b, c}, 0.5), (std::vector<bool>{false, true, false}));
    // Visited c, b, a: when c is examined, b still stands.
    EXPECT_EQ(suppressNearbyWeakerPeaks({c, b, a}, 0.5), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(suppressNearbyWeakerPeaks({}, 0.5).empty());

    // Many peaks over many scales: the grid finds what the plain pairwise walk finds.
    std::vector<ScalePeak> many;
    for (int k = 0; k < 3000; ++k) {
        const double t = k * 0.61803398875;
        many.push_back(ScalePeak{std::fmod(t * 37.0, 200.0), std::fmod(t * 53.0, 150.0),
                                 std::pow(2.0, std::fmod(t * 3.0, 6.0)), std::sin(t * 11.0)});
    }
    std::vector<bool> brute(many.size(), false);
    for (size_t i = 0; i < many.size(); ++i)
        for (size_t j = 0; j < many.size() && !brute[i]; ++j) {
            const ScalePeak &p = many[i], &q = many[j];
            brute[i] = j != i && !brute[j] && (p.score > 0) == (q.score > 0) &&
                       std::fabs(q.score) > std::fabs(p.score) && std::fabs(q.x - p.x) < 0.5 * q.sigma &&
                       std::fabs(q.y - p.y) < 0.5 * q.sigma &&
                       std::fabs(q.sigma - p.sigma) < 0.5 * std::min(p.sigma, q.sigma);
        }
    const std::vector<bool> grid = suppressNearbyWeakerPeaks(many, 0.5);
    EXPECT_EQ(grid, brute);
    EXPECT_GT(std::count(brute.begin(), brute.end(), true), 50);
}

} // namespace
