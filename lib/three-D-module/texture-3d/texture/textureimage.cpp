/*
 * Converts between the image forms a texture passes through and computes the affine map between
 * two triangles. A painted matrix becomes VTK image data with its row order unchanged, and that
 * image data becomes a Qt picture with the rows reversed. Neither conversion reorders the colour
 * channels, so the bytes must already be in red, green, blue order for the picture to show the
 * right colours.
 */
#include "textureimage.h"

#include <opencv2/core.hpp>
#include <vtkImageData.h>
#include <vtkImageImport.h>

void triangleToTriangleTransform(const std::vector<cv::Point2f>& source, const std::vector<cv::Point2f>& destination,
                                 cv::Mat& transform)
{
    // Set before any check, so every early return leaves a defined matrix.
    transform = cv::Mat::zeros(3, 3, CV_64F);
    if (source.size() < 3 || destination.size() < 3)
        return;
    cv::Mat s(3, 3, CV_64F);
    cv::Mat d(3, 3, CV_64F);
    for (int i = 0; i < 3; ++i) {
        s.at<double>(0, i) = source[i].x;
        s.at<double>(1, i) = source[i].y;
        s.at<double>(2, i) = 1.0;
        d.at<double>(0, i) = destination[i].x;
        d.at<double>(1, i) = destination[i].y;
        d.at<double>(2, i) = 1.0;
    }
    cv::Mat inverse;
    // invert() reports a singular matrix by returning 0; the zero matrix then
    // sends every texel to z' = 0, which the mapper skips.
    if (cv::invert(s, inverse, cv::DECOMP_LU) == 0.0)
        return;
    // Example: (0, 0), (1, 0), (0, 1) onto (10, 10), (30, 10), (10, 50) gives the rows (20, 0,
    // 10), (0, 40, 10), (0, 0, 1), which send (0.5, 0.5) to (20, 30).
    transform = d * inverse;
}

void matToImageData(const cv::Mat& mat, vtkSmartPointer<vtkImageData> image)
{
    if (!image)
        return;
    if (mat.empty() || mat.depth() != CV_8U) {
        image->Initialize();
        return;
    }
    // The importer reads the buffer in place; a continuous copy keeps it valid
    // and row-packed for the duration of the update.
    const cv::Mat packed = mat.isContinuous() ? mat : mat.clone();
    auto importer = vtkSmartPointer<vtkImageImport>::New();
    importer->SetDataSpacing(1.0, 1.0, 1.0);
    importer->SetDataOrigin(0.0, 0.0, 0.0);
    // Extents include both ends, so 2048 columns are given as 0 to 2047.
    importer->SetWholeExtent(0, packed.cols - 1, 0, packed.rows - 1, 0, 0);
    importer->SetDataExtentToWholeExtent();
    importer->SetDataScalarTypeToUnsignedChar();
    importer->SetNumberOfScalarComponents(packed.channels());
    importer->SetImportVoidPointer(const_cast<unsigned char*>(packed.ptr<unsigned char>()));
    importer->Update();
    // The importer's output still points into the matrix buffer, which may go away after this
    // call; only a deep copy gives the image its own pixels.
    image->DeepCopy(importer->GetOutput());
}

QImage imageDataToQImage(vtkSmartPointer<vtkImageData> image)
{
    if (!image)
        return QImage();
    int dims[3] = {0, 0, 0};
    image->GetDimensions(dims);
    if (dims[0] <= 0 || dims[1] <= 0 || image->GetNumberOfScalarComponents() != 3 ||
        image->GetScalarType() != VTK_UNSIGNED_CHAR || !image->GetScalarPointer())
        return QImage();
    const int w = dims[0];
    const int h = dims[1];
    QImage picture(w, h, QImage::Format_RGB32);
    if (picture.isNull())
        return QImage();
    const auto* data = static_cast<const unsigned char*>(image->GetScalarPointer());
    for (int line = 0; line < h; ++line) {
        const unsigned char* row = data + static_cast<size_t>(h - 1 - line) * w * 3;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(line));
        for (int x = 0; x < w; ++x)
            out[x] = qRgba(row[3 * x], row[3 * x + 1], row[3 * x + 2], 255);
    }
    return picture;
}
