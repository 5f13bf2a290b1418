// M-SURF descriptor: integral image, boxes, angles, rotation behaviour.

#include "featuretestkit.h"

#include "calibration_module_bundler/src/msurf.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{

// The slow reference for the box sums: clips the box to the image and adds up the pixels scaled to
// 0..1. A box that lies wholly outside leaves an empty loop and gives 0.
double bruteBox(const cv::Mat& grey, int row, int col, int rows, int cols)
{
    double sum = 0.0;
    for (int r = std::max(row, 0); r < std::min(row + rows, grey.rows); ++r)
        for (int c = std::max(col, 0); c < std::min(col + cols, grey.cols); ++c)
            sum += grey.at<unsigned char>(r, c) / 255.0;
    return sum;
}

std::vector<float> describe(const cv::Mat& image, const std::vector<cv::KeyPoint>& keys)
{
    std::vector<float> out;
    EXPECT_TRUE(appendMSurfDescriptors(image, keys, out));
    return out;
}

// Euclidean distance over one descriptor; both pointers must have 64 floats behind them.
double distance(const float* a, const float* b)
{
    double sum = 0.0;
    for (int k = 0; k < 64; ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
}

} // namespace

TEST(MSurfIntegralTest, BoxesAgainstDirectSums)
{
    const cv::Mat grey = featuretest::texture(cv::Size(53, 37), 1.0, 3);
    // The header only points at the pixels of grey, so it is not released and grey must stay alive
    // while it is in use.
    IplImage header = cvIplImage(grey);
    IplImage* single = integralImage(&header);
    ASSERT_NE(single, nullptr);
    const cv::Mat precise = preciseIntegralImage(grey);

    // The float recurrence agrees with OpenCV's float integral.
    cv::Mat unit, reference;
    grey.convertTo(unit, CV_32F, 1.0 / 255.0);
    cv::integral(unit, reference, CV_32F);
    // OpenCV's integral has an extra row and column of zeros at the top and left, and the
    // rectangle starting at (1, 1) cuts them off to line up both results.
    EXPECT_LT(cv::norm(cv::cvarrToMat(single), reference(cv::Rect(1, 1, 53, 37)), cv::NORM_INF), 1e-3);

    const struct {
        int row, col, rows, cols;
    } boxes[] = {
        {0, 0, 1, 1},   {3, 4, 5, 6},    {0, 0, 37, 53}, {30, 45, 20, 20}, // past the bottom right: cut
        {-5, -5, 8, 9}, {-10, 2, 5, 5},  {2, -10, 5, 5},                   // above or left of the image: 0
        {36, 52, 1, 1}, {-3, 10, 50, 2}, {10, 60, 3, 3}, {40, 10, 3, 3},
    };
    // The box {-5, -5, 8, 9} reaches into the image and keeps rows 0 to 2 and columns 0 to 3, so
    // its sum covers twelve pixels. Those ending before row or column 0 give 0.
    for (const auto& b : boxes) {
        const double truth = bruteBox(grey, b.row, b.col, b.rows, b.cols);
        // The float integral is allowed ten times the error of the precise one, since rounding
        // builds up in its running sums.
        EXPECT_NEAR(boxIntegral(single, b.row, b.col, b.rows, b.cols), truth, 1e-3)
            << b.row << " " << b.col << " " << b.rows << " " << b.cols;
        EXPECT_NEAR(boxIntegral(precise, b.row, b.col, b.rows, b.cols), truth, 1e-4);
    }
    // The integral image belongs to the caller. It is released only here, as the matrix compared
    // above wraps its memory without a copy.
    cvReleaseImage(&single);
    EXPECT_EQ(boxIntegral(static_cast<IplImage*>(nullptr), 0, 0, 3, 3), 0.0f);
}

TEST(MSurfIntegralTest, SmallBoxesStayExactInALargePhotograph)
{
    // Far from the origin a float running sum has lost the last bits of
    // single pixels; the descriptor's own integral keeps them.
    cv::Mat grey(3000, 4000, CV_8U, cv::Scalar(200));
    // The sum up to this pixel is about 9.4 million, where neighbouring floats are a whole 1.0
    // apart. A pixel worth 17 / 255 = 0.067 would vanish in it.
    grey.at<unsigned char>(2990, 3990) = 17;
    const cv::Mat precise = preciseIntegralImage(grey);
    EXPECT_NEAR(boxIntegral(precise, 2990, 3990, 1, 1), 17.0 / 255.0, 1e-6);
    EXPECT_NEAR(boxIntegral(precise, 2989, 3989, 2, 2), (3 * 200 + 17) / 255.0, 1e-6);
}

TEST(MSurfIntegralTest, NullImagesGiveNoImage)
{
    // The message is part of what is tested, so the output is captured before the two calls and
    // searched after them.
    testing::internal::CaptureStdout();
    EXPECT_EQ(greyFloatImage(nullptr), nullptr);
    EXPECT_EQ(integralImage(nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to create grayscale image.  No image supplied"),
              std::string::npos);
    const cv::Mat colour(4, 5, CV_8UC3, cv::Scalar(255, 255, 255));
    IplImage header = cvIplImage(colour);
    IplImage* grey = greyFloatImage(&header);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->nChannels, 1);
    // White must come out as 1.0: the grey image is scaled to 0..1, not 0..255.
    EXPECT_NEAR(cv::cvarrToMat(grey).at<float>(3, 4), 1.0f, 1e-6);
    cvReleaseImage(&grey);
}

TEST(MSurfAngleTest, Quadrants)
{
    const struct {
        float x, y, angle;
    } cases[] = {
        {1, 1, 0.785398f},
        {-1, 1, 3.14159f - 0.785398f},
        {-1, -1, 0.785398f + 3.14159f},
        {1, -1, 6.28318f - 0.785398f},
        {0, 1, 0.0f},
        {0, -1, 0.0f},
        {2, 0, 0.0f},
        {-2, 0, 3.14159f},
    };
    // Angles run from 0 up to a full turn, so (1, -1) gives 5.498 and not a negative value. With x
    // = 0 the result is 0 for both signs of y.
    for (const auto& c : cases)
        EXPECT_NEAR(pointAngle(c.x, c.y), c.angle, 1e-5) << c.x << ", " << c.y;
}

TEST(MSurfDescriptorTest, FlatImageGivesZeroDescriptorsAndListsGrowBySixtyFour)
{
    // Points far enough from the border that no box is clipped.
    const cv::Mat flat(200, 220, CV_8U, cv::Scalar(120));
    std::vector<cv::KeyPoint> keys;
    for (int k = 0; k < 10; ++k)
        keys.emplace_back(cv::Point2f(80.0f + 6 * k, 100.0f), 9.0f + k);
    // Two values already in the list show that descriptors are appended behind existing content: 2
    // + 10 * 64 = 642.
    std::vector<float> out = {1.0f, 2.0f};
    ASSERT_TRUE(appendMSurfDescriptors(flat, keys, out));
    ASSERT_EQ(out.size(), 642u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    // A flat image has no gradients, so the vector has length zero. Exact zeros show that
    // normalising it does not divide by that length, which would give NaN.
    for (std::size_t k = 2; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;

    std::vector<float> none;
    EXPECT_FALSE(appendMSurfDescriptors(cv::Mat(), keys, none));
    EXPECT_TRUE(none.empty());
}

TEST(MSurfDescriptorTest, UnitLengthAlsoAtTheCornerAndUprightKeepsOrientation)
{
    const cv::Mat image = featuretest::texture(cv::Size(120, 100), 2.0, 11);
    const cv::Mat integral = preciseIntegralImage(image);
    std::vector<SurfPoint> points(3);
    // One point well inside, one close to the top left corner and one on the last pixel of the 120
    // x 100 image, where most of the sampled area lies outside.
    points[0].x = 60;
    points[0].y = 50;
    points[0].scale = 1.2f;
    points[1].x = 1;
    points[1].y = 2;
    points[1].scale = 2.0f;
    points[2].x = 119;
    points[2].y = 99;
    points[2].scale = 3.0f;
    for (SurfPoint& p : points)
        p.orientation = 1.5f;
    // The extractor writes descriptors and orientations back into this list, so the results are
    // read from points.
    MSurfExtractor extractor(integral, points);
    // With true the given orientation is used as it is; with false, further down, it is computed
    // anew and must fall within one full turn.
    extractor.computeDescriptors(true);
    for (const SurfPoint& p : points) {
        EXPECT_EQ(p.orientation, 1.5f);
        double length = 0.0;
        for (float v : p.descriptor)
            length += v * v;
        EXPECT_NEAR(length, 1.0, 1e-4);
    }
    extractor.computeDescriptors(false);
    for (const SurfPoint& p : points) {
        EXPECT_GE(p.orientation, 0.0f);
        EXPECT_LT(p.orientation, 6.2832f);
    }
}

TEST(MSurfDescriptorTest, RotationByNinetyDegreesNearlyKeepsTheDescriptor)
{
    // An odd-sized texture turns about its centre pixel exactly.
    const cv::Mat image = featuretest::texture(cv::Size(201, 201), 2.5, 5);
    cv::Mat turned;
    cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
    // Clockwise by 90 degrees: (x, y) goes to (200 - y, x).
    for (const float size : {12.0f, 20.0f}) {
        std::vector<cv::KeyPoint> keys, turnedKeys;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // The grid spans 70 to 130 in a 201-pixel image, which keeps the points away from
                // the border in both pictures.
                const cv::Point2f p(70.0f + 20.0f * i, 70.0f + 20.0f * j);
                keys.emplace_back(p, size);
                // For example, (70, 90) turns to (110, 70). Both lists are filled in the same
                // order, so index k names the same spot in each.
                turnedKeys.emplace_back(cv::Point2f(200.0f - p.y, p.x), size);
            }
        const std::vector<float> a = describe(image, keys);
        const std::vector<float> b = describe(turned, turnedKeys);
        ASSERT_EQ(a.size(), 64 * keys.size());
        ASSERT_EQ(b.size(), a.size());
        // Each descriptor is nearest to its own turned twin; rarely a point
        // with two nearly equal dominant directions picks the other one.
        int recognised = 0;
        std::vector<double> distances;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::size_t nearest = 0;
            for (std::size_t m = 1; m < keys.size(); ++m)
                if (distance(&a[64 * k], &b[64 * m]) < distance(&a[64 * k], &b[64 * nearest]))
                    nearest = m;
            recognised += nearest == k;
            distances.push_back(distance(&a[64 * k], &b[64 * k]));
        }
        // Puts the ninth smallest of the 16 distances at index 8, the upper of the two middle
        // values, without sorting the rest. The median tolerates a few points that chose another
        // direction, where a mean would not.
        std::nth_element(distances.begin(), distances.begin() + 8, distances.end());
        std::cout << "size " << size << ": " << recognised << " of 16 recognised, median distance " << distances[8]
                  << std::endl;
        // Up to four of the 16 points may fail, which leaves room for those with two nearly equal
        // directions.
        EXPECT_GE(recognised, 12) << "size " << size;
        EXPECT_LT(distances[8], 0.2) << "size " << size;
    }
}
