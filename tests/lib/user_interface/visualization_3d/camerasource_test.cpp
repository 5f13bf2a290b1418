// The camera glyph: its five points from the camera, its cells and colours.
#include "user_interface/visualization_3d/camerasource.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPolyData.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{

using Point = std::array<double, 3>;

// Runs the source once and returns its points in order, the four base corners first and the apex
// last. The poly data is also handed back through out, for checks on cells and colours.
std::vector<Point> glyphPoints(const cv::Mat& R, const cv::Mat& T, double s, vtkSmartPointer<vtkPolyData>& out)
{
    hv::CameraSource source;
    source.setCamera(R, T, s);
    source.update();
    // Each call makes a new object, so a glyph from an earlier call is not overwritten.
    out = vtkSmartPointer<vtkPolyData>::New();
    source.getOutput(out);
    std::vector<Point> points;
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i) {
        Point p;
        out->GetPoint(i, p.data());
        points.push_back(p);
    }
    return points;
}

TEST(CameraSource, TheIdentityCameraGivesTheExactPyramid)
{
    vtkSmartPointer<vtkPolyData> glyph;
    const auto points = glyphPoints(cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(3, 1, CV_64F), 1.0, glyph);
    // Corners lie at plus and minus s across the axis and 4 * s along it, here with s = 1. Exact
    // comparison works because single precision holds these small integers without rounding.
    const std::vector<Point> expected = {{1, 1, 4}, {-1, 1, 4}, {-1, -1, 4}, {1, -1, 4}, {0, 0, 0}};
    EXPECT_EQ(points, expected);
    ASSERT_EQ(glyph->GetNumberOfCells(), 5);
    EXPECT_EQ(glyph->GetCell(0)->GetNumberOfPoints(), 4);
    vtkDataArray* colours = glyph->GetCellData()->GetScalars();
    ASSERT_NE(colours, nullptr);
    EXPECT_STREQ(colours->GetName(), "colors");
    // White and yellow differ only in the blue component, so the third value of the tuple is
    // enough to tell them apart.
    EXPECT_EQ(colours->GetTuple3(0)[2], 255.0) << "white base";
    for (int c = 1; c < 5; ++c) {
        EXPECT_EQ(glyph->GetCell(c)->GetNumberOfPoints(), 3);
        EXPECT_EQ(colours->GetTuple3(c)[2], 0.0) << "yellow side " << c;
        EXPECT_EQ(glyph->GetCell(c)->GetPointId(2), 4) << "every side meets at the apex";
    }
}

TEST(CameraSource, TheApexIsTheCameraCentreAndTheBaseLiesAlongTheViewingAxis)
{
    vtkSmartPointer<vtkPolyData> glyph;
    const cv::Mat T = (cv::Mat_<double>(3, 1) << 0, 0, -10);
    const auto points = glyphPoints(cv::Mat::eye(3, 3, CV_64F), T, 0.5, glyph);
    // With R the identity the centre is -T = (0, 0, 10), and the base lies 4 * 0.5 = 2 further
    // along z, at 12.
    EXPECT_EQ(points[4], (Point{0, 0, 10}));
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(points[static_cast<std::size_t>(i)][2], 12.0);

    // A camera turned about y: centre -R^T T, base along its third row.
    const double a = 0.3;
    const cv::Mat R = (cv::Mat_<double>(3, 3) << std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a));
    const cv::Mat t = (cv::Mat_<double>(3, 1) << 1, 2, 3);
    const auto turned = glyphPoints(R, t, 1.0, glyph);
    const cv::Mat C = -R.t() * t;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(turned[4][static_cast<std::size_t>(k)], C.at<double>(k),
                    1e-5); // the glyph keeps single-precision points
    // The sideways offsets of the four corners cancel in their mean, leaving the middle of the
    // base: the centre plus 4 times the third row of R.
    double mean[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            mean[k] += turned[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] / 4;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(mean[k], C.at<double>(k) + 4 * R.at<double>(2, k), 1e-5); // the glyph keeps single-precision points
}

TEST(CameraSource, ASizeOfZeroCollapsesThePointsAndKeepsTheCells)
{
    vtkSmartPointer<vtkPolyData> glyph;
    const cv::Mat T = (cv::Mat_<double>(3, 1) << 1, 1, 1);
    const auto points = glyphPoints(cv::Mat::eye(3, 3, CV_64F), T, 0.0, glyph);
    // Without any size the corners fall onto the apex at -T, but the cells refer to points by
    // index and so all five remain.
    for (const Point& p : points)
        EXPECT_EQ(p, (Point{-1, -1, -1}));
    EXPECT_EQ(glyph->GetNumberOfCells(), 5);
}

} // namespace
