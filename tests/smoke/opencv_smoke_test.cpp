// OpenCV decodes the photo sets' PNG and JPEG files.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/datasets.h"

TEST(OpenCvSmoke, DecodesPngOfTempleSet)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/templeSR0001.png");
    // IMREAD_IGNORE_ORIENTATION keeps the stored pixel grid, so a rotation tag in the file cannot
    // swap the width and height checked below.
    const cv::Mat img = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.cols, 640);
    EXPECT_EQ(img.rows, 480);
    EXPECT_EQ(img.type(), CV_8UC3);
    // The L1 norm sums absolute channel values, so a decode of the right size that is entirely
    // black fails here.
    EXPECT_GT(cv::norm(img, cv::NORM_L1), 0.0);
}

TEST(OpenCvSmoke, DecodesJpegOfCastleSet)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "sceauxCastle", "images/100_7100.JPG");
    const cv::Mat img = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.cols, 2832);
    EXPECT_EQ(img.rows, 2128);
}
