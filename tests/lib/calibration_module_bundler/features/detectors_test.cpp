// The library's own detectors on synthetic images of known geometry.

#include "featuretestkit.h"

#include "calibration_module_bundler/src/fasthessiandetector.h"
#include "calibration_module_bundler/src/hessiandetector.h"
#include "calibration_module_bundler/src/starkeypointdetector.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <string>

using featuretest::gaussianBlob;
using featuretest::nearestKey;

namespace
{

// Gives the detectors one call form. The blob's sigma is passed along for a detector that has to
// be told its scale.
struct Detector {
    std::string name;
    std::function<void(const cv::Mat&, std::vector<cv::KeyPoint>&, double sigma)> detect;
};

std::vector<Detector> blobDetectors()
{
    // The first two entries ignore sigma and must find the scale themselves. The last one works at
    // a single scale, so its scale check shows that the key size is reported correctly, not that
    // the scale was searched for.
    return {
        {"SURF-type", [](const cv::Mat& image, std::vector<cv::KeyPoint>& keys,
                         double) { FastHessianDetector().detect(image, keys); }},
        {"Star", [](const cv::Mat& image, std::vector<cv::KeyPoint>& keys,
                    double) { StarKeyPointDetector(128, 20, 30, 20, 1).detect(image, keys); }},
        {"single-scale Hessian at the blob's sigma",
         [](const cv::Mat& image, std::vector<cv::KeyPoint>& keys, double sigma) {
             HessianDetectorParams params;
             params.sigma = static_cast<float>(sigma);
             params.detectKeyPoints(image, keys);
         }},
    };
}

} // namespace

TEST(BlobDetectorsTest, GaussianBlobsAreFoundAtTheirCentreAndScale)
{
    for (const Detector& detector : blobDetectors()) {
        for (const double sigma : {2.0, 4.0, 8.0}) {
            // Off the pixel grid, so that a detector reporting pixel centres only is seen.
            const cv::Point2d centre(150.4, 139.7);
            const cv::Mat image = gaussianBlob(cv::Size(300, 280), centre, sigma, 40.0, 180.0);
            std::vector<cv::KeyPoint> keys;
            detector.detect(image, keys, sigma);
            const std::string what = detector.name + ", sigma " + std::to_string(sigma);
            ASSERT_FALSE(keys.empty()) << what;
            // The strongest key point is the blob.
            std::size_t strongest = 0;
            // The strict comparison keeps the first of several equally strong key points.
            for (std::size_t k = 1; k < keys.size(); ++k)
                if (keys[k].response > keys[strongest].response)
                    strongest = k;
            const cv::KeyPoint& key = keys[strongest];
            // The allowed offset grows with the blob, from 1.2 pixels at sigma 2 to 1.8 at sigma
            // 8.
            EXPECT_LE(cv::norm(key.pt - cv::Point2f(centre)), 1.0 + 0.1 * sigma) << what;
            // Turns the key size into a sigma by the SURF convention, where a 9 x 9 filter stands
            // for sigma 1.2. A size of 30 gives 4.
            const double found = key.size * 1.2 / 9.0;
            EXPECT_NEAR(found, sigma, 0.3 * sigma) << what;
            std::cout << what << ": position error " << cv::norm(key.pt - cv::Point2f(centre)) << ", scale " << found
                      << std::endl;
        }
    }
}

// Along a straight edge the image does not change, so a key point there would have no definite
// position. The slanted edge adds pixel steps that could pass for small blobs.
TEST(BlobDetectorsTest, StarFindsNothingAlongAStraightEdge)
{
    for (const double degrees : {0.0, 30.0}) {
        // A dark and a bright half-plane meeting on a line through the centre.
        cv::Mat image(300, 320, CV_8U);
        const double c = std::cos(degrees * M_PI / 180.0), s = std::sin(degrees * M_PI / 180.0);
        for (int r = 0; r < image.rows; ++r)
            for (int x = 0; x < image.cols; ++x) {
                // Signed distance of the pixel from the edge, whose normal is (c, s).
                const double d = (x - 160.0) * c + (r - 150.0) * s;
                // Grey values run smoothly from 40 to 200, with 120 on the edge itself, where d is
                // 0.
                image.at<unsigned char>(r, x) = cv::saturate_cast<unsigned char>(120.0 + 80.0 * std::tanh(d / 1.5));
            }
        for (const StarKeyPointDetector& star :
             {StarKeyPointDetector(128, 20, 30, 20, 1), StarKeyPointDetector(45, 30, 10, 8, 5)}) {
            std::vector<cv::KeyPoint> keys;
            star.detect(image, keys);
            EXPECT_TRUE(keys.empty()) << degrees << " degrees, max size " << star.max_size << ": " << keys.size()
                                      << " key points, first at " << (keys.empty() ? cv::Point2f() : keys[0].pt);
        }
    }
}

TEST(BlobDetectorsTest, EmptyFlatAndOddImagesGiveNoKeyPoints)
{
    const cv::Mat black = cv::Mat::zeros(120, 130, CV_8U);
    const cv::Mat grey(120, 130, CV_8U, cv::Scalar(90));
    const cv::Mat tiny(5, 7, CV_8U, cv::Scalar(10));
    // An image without data, two without contrast and one of 5 x 7 pixels must all return normally
    // with an empty list.
    for (const cv::Mat& image : {cv::Mat(), black, grey, tiny}) {
        std::vector<cv::KeyPoint> keys;
        FastHessianDetector().detect(image, keys);
        StarKeyPointDetector(128, 20, 30, 20, 1).detect(image, keys);
        HessianDetectorParams().detectKeyPoints(image, keys);
        EXPECT_TRUE(keys.empty()) << image.rows << " x " << image.cols;
    }
    // A float image is not an 8-bit photograph.
    std::vector<cv::KeyPoint> keys;
    // An unsupported pixel type must give an empty result as well, not an exception.
    FastHessianDetector().detect(cv::Mat(100, 100, CV_32F, cv::Scalar(0.5)), keys);
    EXPECT_TRUE(keys.empty());
}

TEST(HessianKernelTest, SizesSumsSymmetryAndBadType)
{
    // The sides fit 2 * r + 1, with r the whole part of 3 * sigma: 1.4 gives 4.2, so r = 4 and the
    // side is 9.
    const struct {
        double sigma;
        int side;
    } sizes[] = {{2.0, 13}, {1.4, 9}, {0.1, 1}, {1.0, 7}};
    for (const auto& c : sizes) {
        for (int type = 0; type < 4; ++type) {
            const cv::Mat kernel = createLoGKernel(c.sigma, type);
            EXPECT_EQ(kernel.rows, c.side) << c.sigma;
            EXPECT_EQ(kernel.cols, c.side) << c.sigma;
            EXPECT_EQ(kernel.type(), CV_32F);
            // A kernel summing to zero gives no response on an even area, whatever its brightness.
            EXPECT_NEAR(cv::sum(kernel)[0], 0.0, 1e-6) << c.sigma << " type " << type;
        }
        const cv::Mat xx = createLoGKernel(c.sigma, 1);
        const cv::Mat yy = createLoGKernel(c.sigma, 2);
        // Types 1 and 2 must be exact transposes of each other, so the difference is compared with
        // 0 and no tolerance.
        EXPECT_EQ(cv::norm(xx, yy.t(), cv::NORM_INF), 0.0) << c.sigma;
    }
    // With a single element, the zero sum forces that element to be 0.
    EXPECT_EQ(createLoGKernel(0.1, 1).at<float>(0, 0), 0.0f);
    // The second derivative across x is negative at the centre, positive beside it.
    const cv::Mat xx = createLoGKernel(2.0, 1);
    // The 13 x 13 kernel has its centre at index 6. Column 11 lies 5 pixels, or 2.5 sigma, to the
    // side, beyond the sign change of a Gaussian's second derivative at one sigma.
    EXPECT_LT(xx.at<float>(6, 6), 0.0f);
    EXPECT_GT(xx.at<float>(6, 11), 0.0f);

    // Capturing must start before the call, since the message is printed while the kernel is
    // built.
    testing::internal::CaptureStdout();
    const cv::Mat bad = createLoGKernel(1.0, 4);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::countNonZero(bad), 0);
    std::size_t count = 0;
    // Searching again from at + 1 moves past the last hit; from at it would find the same one
    // forever.
    for (std::size_t at = printed.find("Error creating LoG-Kernel: Wrong Type!"); at != std::string::npos;
         at = printed.find("Error creating LoG-Kernel: Wrong Type!", at + 1))
        ++count;
    // Sigma 1 gives a 7 x 7 kernel, and the message comes once per element: 49 times.
    EXPECT_EQ(count, 49u);
}

TEST(HessianMaximaTest, PlateausBordersOrderAndRetention)
{
    HessianDetectorParams params;
    cv::Mat response = cv::Mat::zeros(12, 14, CV_32F);
    // A 2 x 2 plateau, a single peak, a weaker peak and a peak in the border band.
    response(cv::Rect(4, 4, 2, 2)).setTo(5.0f);
    // Indices are row, then column, so this peak is reported as the point (10, 8).
    response.at<float>(8, 10) = 7.0f;
    response.at<float>(2, 10) = 0.5f;
    response.at<float>(1, 1) = 9.0f;
    std::vector<cv::KeyPoint> keys;
    // The peak of 0.5 is below the 1.0 passed here and must be missing, and so must the peak of 9
    // at (1, 1), although it is the strongest.
    findLocalMaxima(params, response, 5, 2.0f, 1.0f, keys);
    // Equal neighbours do not suppress each other, so all four plateau pixels are found. The order
    // runs down each column before moving to the next.
    const std::vector<cv::Point2f> expected = {{4, 4}, {4, 5}, {5, 4}, {5, 5}, {10, 8}};
    ASSERT_EQ(keys.size(), expected.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(keys[k].pt, expected[k]) << k;
        // By the conversion in the blob test, 15 * 1.2 / 9 = 2, the 2.0 passed in the call.
        EXPECT_FLOAT_EQ(keys[k].size, 15.0f);
        // Angle, octave and class id have the values of a default cv::KeyPoint.
        EXPECT_EQ(keys[k].angle, -1.0f);
        EXPECT_EQ(keys[k].octave, 0);
        EXPECT_EQ(keys[k].class_id, -1);
    }

    // A limit above the number of keys removes none but still sorts them, strongest first.
    retainBestKeyPoints(keys, 10);
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0].pt, cv::Point2f(10, 8));
    // Equal responses keep their column-major order.
    EXPECT_EQ(keys[1].pt, cv::Point2f(4, 4));
    EXPECT_EQ(keys[4].pt, cv::Point2f(5, 5));
    // The cut falls inside the group of equal responses, so the stable order decides which plateau
    // pixel stays.
    retainBestKeyPoints(keys, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].pt, cv::Point2f(4, 4));
}

TEST(HessianMaximaTest, NoKeyPointInTheBorderBandOfATexture)
{
    const cv::Mat image = featuretest::texture(cv::Size(90, 70), 2.0, 7);
    HessianDetectorParams params;
    std::vector<cv::KeyPoint> keys;
    params.detect(image, keys, 50);
    ASSERT_FALSE(keys.empty());
    EXPECT_LE(keys.size(), 50u);
    // The band is two pixels wide: in a 90 x 70 image the last allowed column is 89 - 2 = 87 and
    // the last row 69 - 2 = 67.
    for (const cv::KeyPoint& key : keys) {
        EXPECT_GE(key.pt.x, 2.0f);
        EXPECT_GE(key.pt.y, 2.0f);
        EXPECT_LE(key.pt.x, 87.0f);
        EXPECT_LE(key.pt.y, 67.0f);
    }
    // Even with a limit set, the result must come sorted by falling response; equal neighbours are
    // allowed.
    for (std::size_t k = 1; k < keys.size(); ++k)
        EXPECT_GE(keys[k - 1].response, keys[k].response);
}
