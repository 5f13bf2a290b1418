#ifndef POLYGONRASTER_H
#define POLYGONRASTER_H

#include "utility2d_export.h"

#include <vector>

namespace cv
{
template <typename T> class Point_;
typedef Point_<float> Point2f;
class Mat;
} // namespace cv
struct _IplImage;
typedef struct _IplImage IplImage;

// Pixels covered by a triangle, row by row: the outline of the triangle is
// walked with 8-connected lines between its rounded vertices (pixels outside
// the image are left out), and for every row that the outline touches the
// pixels from its leftmost to its rightmost outline pixel are appended to out
// as (x, y), rows in increasing order. The image gives only its size.
// A triangle with fewer than three vertices, or a vertex that is not a
// finite number of reasonable size, adds nothing.
HVUTILITY2D_EXPORT void rasterizeTriangleSpans(const cv::Mat& image, const std::vector<cv::Point2f>& triangle,
                                               std::vector<cv::Point2f>& out);

// Fills the convex hull of the points into the mask with the given value.
HVUTILITY2D_EXPORT void fillConvexHullMask(cv::Mat& mask, const std::vector<cv::Point2f>& points, unsigned char value);

// The bytes of the pixels inside the convex hull of the points, three per
// pixel as stored (blue, green, red), rows in increasing order; out is
// replaced and the point list is emptied. The image must be 8-bit with three
// channels; otherwise out is left empty.
HVUTILITY2D_EXPORT void collectConvexHullColours(const IplImage* image, std::vector<cv::Point2f>& points,
                                                 std::vector<unsigned char>& out);

#endif
