// The texture's image helpers: the affine triangle map and the orientation of
// the image data and picture.

#include "three-D-module/texture-3d/texture/textureimage.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <vtkImageData.h>

#include <vector>

namespace
{

// Multiplies by the full matrix and divides by the third row's result, so a matrix that is not
// affine shows up as wrong points; for an affine one z is 1.
cv::Point2d apply(const cv::Mat& m, const cv::Point2f& p)
{
    const double x = m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2);
    const double y = m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2);
    const double z = m.at<double>(2, 0) * p.x + m.at<double>(2, 1) * p.y + m.at<double>(2, 2);
    return {x / z, y / z};
}

TEST(TriangleToTriangleTransform, MapsCornersAndMidpointsExactly)
{
    // Pair 0 gives the matrix rows (200, -10, 100), (10, 200, 200), (0, 0, 1), so (1, 0) goes to
    // (300, 210). Pair 1 shrinks a triangle about 2000 wide to about 600. Pair 2 reverses the
    // corner order: twice the signed area is 104 in the source and -1 in the target, so a mirrored
    // map is covered.
    const std::vector<std::vector<cv::Point2f>> sources = {
        {{0, 0}, {1, 0}, {0, 1}}, {{10.5f, 3}, {2047, 17}, {512, 2000}}, {{-4, 7}, {3, -2}, {6, 9}}};
    const std::vector<std::vector<cv::Point2f>> targets = {
        {{100, 200}, {300, 210}, {90, 400}}, {{5, 5}, {630, 12}, {320, 470}}, {{1, 1}, {1, 2}, {2, 1}}};
    for (size_t k = 0; k < sources.size(); ++k) {
        SCOPED_TRACE(k);
        cv::Mat m;
        triangleToTriangleTransform(sources[k], targets[k], m);
        ASSERT_EQ(m.type(), CV_64F);
        ASSERT_EQ(m.rows, 3);
        ASSERT_EQ(m.cols, 3);
        EXPECT_NEAR(m.at<double>(2, 0), 0.0, 1e-12);
        EXPECT_NEAR(m.at<double>(2, 1), 0.0, 1e-12);
        EXPECT_NEAR(m.at<double>(2, 2), 1.0, 1e-12);
        for (int i = 0; i < 3; ++i) {
            const cv::Point2d q = apply(m, sources[k][static_cast<size_t>(i)]);
            EXPECT_NEAR(q.x, targets[k][static_cast<size_t>(i)].x, 1e-6);
            EXPECT_NEAR(q.y, targets[k][static_cast<size_t>(i)].y, 1e-6);
        }
        // Affine maps keep midpoints.
        const cv::Point2f mid = (sources[k][0] + sources[k][1]) * 0.5f;
        // A projective map could also fit the three corners; the midpoint tells the two apart. In
        // pair 0, (0.5, 0) goes to (200, 205).
        const cv::Point2d q = apply(m, mid);
        EXPECT_NEAR(q.x, (targets[k][0].x + targets[k][1].x) * 0.5, 1e-4);
        EXPECT_NEAR(q.y, (targets[k][0].y + targets[k][1].y) * 0.5, 1e-4);
    }
}

TEST(TriangleToTriangleTransform, SingularSourceGivesZeroMatrix)
{
    // The target has area, so a zero matrix can come only from the source.
    const std::vector<cv::Point2f> target = {{1, 2}, {3, 4}, {5, 7}};
    const std::vector<std::vector<cv::Point2f>> singular = {
        {{0, 0}, {1, 1}, {2, 2}}, // collinear
        {{5, 5}, {5, 5}, {9, 1}}, // repeated corner
        {{3, 3}, {3, 3}, {3, 3}}, // one point
        {{0, 0}, {1, 1}},         // too few
    };
    for (size_t k = 0; k < singular.size(); ++k) {
        SCOPED_TRACE(k);
        // Starting from ones proves that the function writes the zeros itself.
        cv::Mat m = cv::Mat::ones(3, 3, CV_64F);
        triangleToTriangleTransform(singular[k], target, m);
        ASSERT_EQ(m.type(), CV_64F);
        EXPECT_EQ(cv::countNonZero(m), 0);
    }
}

TEST(TextureImage, RowZeroIsImageDataRowZeroAndThePicturesBottomLine)
{
    // 3 rows x 2 columns, RGB; each row its own colour.
    cv::Mat rgb(3, 2, CV_8UC3);
    // The channels differ within a row and the rows differ from one another, so swapped channels
    // or a flipped image would fail.
    rgb.row(0).setTo(cv::Scalar(200, 10, 20));
    rgb.row(1).setTo(cv::Scalar(30, 150, 40));
    rgb.row(2).setTo(cv::Scalar(50, 60, 250));
    auto image = vtkSmartPointer<vtkImageData>::New();
    matToImageData(rgb, image);
    int dims[3] = {0, 0, 0};
    image->GetDimensions(dims);
    ASSERT_EQ(dims[0], 2);
    ASSERT_EQ(dims[1], 3);
    ASSERT_EQ(dims[2], 1);
    ASSERT_EQ(image->GetNumberOfScalarComponents(), 3);
    for (int y = 0; y < 3; ++y) {
        // Reading column 1 instead of 0 also catches an error in the step from pixel to pixel
        // within a row.
        const auto* px = static_cast<unsigned char*>(image->GetScalarPointer(1, y, 0));
        const cv::Vec3b& expected = rgb.at<cv::Vec3b>(y, 1);
        EXPECT_EQ(px[0], expected[0]);
        EXPECT_EQ(px[1], expected[1]);
        EXPECT_EQ(px[2], expected[2]);
    }

    const QImage picture = imageDataToQImage(image);
    ASSERT_EQ(picture.format(), QImage::Format_RGB32);
    ASSERT_EQ(picture.width(), 2);
    ASSERT_EQ(picture.height(), 3);
    EXPECT_EQ(picture.pixel(0, 2), qRgba(200, 10, 20, 255)); // bottom line = row 0
    EXPECT_EQ(picture.pixel(1, 1), qRgba(30, 150, 40, 255));
    EXPECT_EQ(picture.pixel(0, 0), qRgba(50, 60, 250, 255)); // top line = last row
}

TEST(TextureImage, EmptyOrUnsuitableInputGivesEmptyResults)
{
    EXPECT_TRUE(imageDataToQImage(nullptr).isNull());
    auto empty = vtkSmartPointer<vtkImageData>::New();
    EXPECT_TRUE(imageDataToQImage(empty).isNull());
    auto grey = vtkSmartPointer<vtkImageData>::New();
    // A one-channel matrix is converted, so the refusal below comes from the picture conversion.
    matToImageData(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)), grey);
    EXPECT_EQ(grey->GetNumberOfScalarComponents(), 1);
    EXPECT_TRUE(imageDataToQImage(grey).isNull()); // one component is not a texture
    auto wide = vtkSmartPointer<vtkImageData>::New();
    // The matrix is left unfilled because its float type alone decides: the image ends with no
    // points.
    matToImageData(cv::Mat(4, 4, CV_32FC3), wide);
    int dims[3] = {0, 0, 0};
    wide->GetDimensions(dims);
    EXPECT_EQ(wide->GetNumberOfPoints(), 0);
}

} // namespace
