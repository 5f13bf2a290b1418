// Triangle rasterisation, convex-hull masks and convex-hull colours.
#include "common_libs/utility-2d/polygonraster.h"

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace
{

using Spans = std::map<int, std::pair<int, int>>;

// Rows of a span list, checking that each row is one contiguous run.
Spans toSpans(const std::vector<cv::Point2f>& pixels)
{
    Spans spans;
    for (const cv::Point2f& p : pixels) {
        const int y = static_cast<int>(p.y), x = static_cast<int>(p.x);
        auto it = spans.find(y);
        if (it == spans.end()) {
            spans[y] = {x, x};
        } else {
            EXPECT_EQ(x, it->second.second + 1) << "row " << y << " is not contiguous";
            it->second.second = x;
        }
    }
    return spans;
}

} // namespace

TEST(PolygonRaster, SmallTriangleRows)
{
    const cv::Mat image(6, 6, CV_8UC1);
    std::vector<cv::Point2f> out{{99, 99}};
    rasterizeTriangleSpans(image, {{1, 1}, {3, 1}, {1, 3}}, out);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], cv::Point2f(99, 99)); // appended, not replaced
    out.erase(out.begin());
    EXPECT_EQ(toSpans(out), (Spans{{1, {1, 3}}, {2, {1, 2}}, {3, {1, 1}}}));

    // Vertices between pixel rows are rounded (halves to even) and the spans
    // stay on the rows of the rounded outline, not one row above it.
    out.clear();
    rasterizeTriangleSpans(image, {{1.2f, 1.5f}, {3.4f, 1.5f}, {0.6f, 3.5f}}, out);
    EXPECT_EQ(toSpans(out), (Spans{{2, {1, 3}}, {3, {1, 2}}, {4, {1, 1}}}));
}

TEST(PolygonRaster, TriangleFillsBetweenItsDrawnOutline)
{
    // The spans are the pixels between the leftmost and rightmost pixel of
    // each row of the outline as cv::line draws it, and differ from the
    // filled polygon only along its edges.
    const std::vector<std::vector<cv::Point2f>> triangles = {
        {{2, 3}, {30, 7}, {12, 25}}, {{40.4f, 2.5f}, {5.5f, 20.2f}, {38, 38.6f}}, {{10, 10}, {10, 10}, {20, 10}}};
    for (const auto& tri : triangles) {
        cv::Mat outline(40, 48, CV_8UC1, cv::Scalar(0));
        std::vector<cv::Point> poly;
        for (const auto& p : tri)
            poly.emplace_back(cvRound(p.x), cvRound(p.y));
        for (int i = 0; i < 3; ++i)
            cv::line(outline, poly[i], poly[(i + 1) % 3], cv::Scalar(255), 1, cv::LINE_8);
        cv::Mat expected(outline.size(), CV_8UC1, cv::Scalar(0));
        for (int y = 0; y < outline.rows; ++y) {
            std::vector<cv::Point> onRow;
            cv::findNonZero(outline.row(y), onRow);
            if (onRow.empty())
                continue;
            int left = onRow.front().x, right = left;
            for (const auto& p : onRow) {
                left = std::min(left, p.x);
                right = std::max(right, p.x);
            }
            expected.row(y).colRange(left, right + 1).setTo(255);
        }
        std::vector<cv::Point2f> out;
        rasterizeTriangleSpans(outline, tri, out);
        cv::Mat drawn(outline.size(), CV_8UC1, cv::Scalar(0));
        for (const auto& p : out)
            drawn.at<uchar>(int(p.y), int(p.x)) = 255;
        EXPECT_EQ(cv::countNonZero(drawn != expected), 0);
        EXPECT_EQ(out.size(), static_cast<size_t>(cv::countNonZero(expected)));

        cv::Mat filled(outline.size(), CV_8UC1, cv::Scalar(0));
        cv::fillConvexPoly(filled, poly, cv::Scalar(255), cv::LINE_8);
        EXPECT_LE(cv::countNonZero(drawn != filled), 6);
        toSpans(out);
    }
}

TEST(PolygonRaster, TriangleClippedToImageAndBadVertices)
{
    const cv::Mat image(10, 10, CV_8UC1);
    std::vector<cv::Point2f> out;
    rasterizeTriangleSpans(image, {{-20, 5}, {30, 5}, {5, -40}}, out);
    ASSERT_FALSE(out.empty());
    for (const auto& p : out) {
        EXPECT_GE(p.x, 0.f);
        EXPECT_LT(p.x, 10.f);
        EXPECT_GE(p.y, 0.f);
        EXPECT_LT(p.y, 10.f);
    }
    // The base edge lies on row 5 and is kept to the image's columns.
    const Spans spans = toSpans(out);
    ASSERT_EQ(spans.count(5), 1u);
    EXPECT_EQ(spans.at(5), std::make_pair(0, 9));

    std::vector<cv::Point2f> none;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rasterizeTriangleSpans(image, {{1, 1}, {nan, 2}, {3, 3}}, none);
    rasterizeTriangleSpans(image, {{1, 1}, {1e30f, 2}, {3, 3}}, none);
    rasterizeTriangleSpans(image, {{1, 1}, {2, 2}}, none);
    EXPECT_TRUE(none.empty());
}

TEST(PolygonRaster, ConvexHullMask)
{
    cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(0));
    // Interior points do not matter; the hull is the square 2..10.
    fillConvexHullMask(mask, {{2, 2}, {10, 2}, {6, 6}, {10.4f, 9.6f}, {2, 10}, {5, 7}}, 7);
    EXPECT_EQ(cv::countNonZero(mask), 81);
    EXPECT_EQ(mask.at<uchar>(2, 2), 7);
    EXPECT_EQ(mask.at<uchar>(10, 10), 7);
    EXPECT_EQ(mask.at<uchar>(11, 10), 0);

    cv::Mat untouched(5, 5, CV_8UC1, cv::Scalar(1));
    fillConvexHullMask(untouched, {}, 9);
    EXPECT_EQ(cv::countNonZero(untouched != 1), 0);
}

TEST(PolygonRaster, ConvexHullColours)
{
    cv::Mat image(8, 8, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(100 + x + 10 * y));
    IplImage ipl = cvIplImage(image);

    std::vector<cv::Point2f> points{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    std::vector<unsigned char> colours{42};
    collectConvexHullColours(&ipl, points, colours);
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(colours, (std::vector<unsigned char>{0, 0, 100, 1, 0, 101, 0, 1, 110, 1, 1, 111}));

    // A triangle: one pixel triple per covered pixel, rows in order.
    points = {{2, 2}, {6, 2}, {2, 6}};
    collectConvexHullColours(&ipl, points, colours);
    ASSERT_EQ(colours.size(), 3u * 15u);
    for (size_t i = 0; i < colours.size(); i += 3) {
        const int x = colours[i], y = colours[i + 1];
        EXPECT_GE(x + y, 4);
        EXPECT_LE(x + y, 8);
        EXPECT_EQ(colours[i + 2], 100 + x + 10 * y);
    }

    // Not a 3-channel 8-bit image: nothing collected, points still emptied.
    cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(0));
    IplImage greyIpl = cvIplImage(grey);
    points = {{0, 0}, {3, 3}, {0, 3}};
    collectConvexHullColours(&greyIpl, points, colours);
    EXPECT_TRUE(colours.empty());
    EXPECT_TRUE(points.empty());
}
