#ifndef HV_TEXTUREIMAGE_H
#define HV_TEXTUREIMAGE_H

#include "hvtexture_export.h"

#include <QImage>
#include <vtkSmartPointer.h>

#include <vector>

class vtkImageData;

namespace cv
{
class Mat;
template <typename T> class Point_;
typedef Point_<float> Point2f;
} // namespace cv

// Conversions between the texture as the mapper paints it (an OpenCV image),
// as VTK shows it (image data, row 0 at texture coordinate v = 0) and as the
// geometry file and the export keep it (a QImage, top line first).
//
// All three are pure functions of their arguments; they may run on any thread.

// The affine map, as a 3 x 3 double matrix M with M * (x, y, 1) = (x', y', 1),
// that takes the three source points onto the three destination points:
// D * S^-1, where the columns of S and D are (x, y, 1) of the points. A
// singular S (collinear or repeated source points), or fewer than three points
// in either list, gives the all-zero matrix.
HVTEXTURE_EXPORT void triangleToTriangleTransform(const std::vector<cv::Point2f>& source,
                                                  const std::vector<cv::Point2f>& destination, cv::Mat& transform);

// Copies an 8-bit image of R rows, K columns and n channels into image (K x R x
// 1, spacing 1, origin 0, n unsigned-char components). Image row 0 becomes
// y = 0. An empty or non-8-bit image leaves image empty.
HVTEXTURE_EXPORT void matToImageData(const cv::Mat& mat, vtkSmartPointer<vtkImageData> image);

// The picture of a 3-component unsigned-char image data of w x h: RGB32,
// w x h, top line = the data's last row (y = h - 1), pixel (byte 0, byte 1,
// byte 2) as red, green, blue with alpha 255. A null pointer, an empty image
// or another layout gives a null QImage.
HVTEXTURE_EXPORT QImage imageDataToQImage(vtkSmartPointer<vtkImageData> image);

#endif
