/*
 * Turns triangles and convex hulls into pixels. Two of the functions walk the polygon's edges into
 * a per-row record of the outermost pixels, then read that record back to emit coordinates or copy
 * colours. The mask function leaves the filling to OpenCV instead. All of them check the vertices
 * they use before rounding them, and give up on the whole shape if one fails.
 */
#include "polygonraster.h"

#include <opencv2/core/types_c.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace
{

// Vertices beyond this are far outside any image; rounding them to int would
// overflow.
constexpr float maximumCoordinate = 1.0e9f;

bool usable(const cv::Point2f& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < maximumCoordinate &&
           std::fabs(p.y) < maximumCoordinate;
}

// Both ends are inclusive, so a span covers right - left + 1 pixels.
struct RowSpan {
    int left;
    int right;
};

// Leftmost and rightmost outline pixel of every image row that the outline
// of a polygon touches. Spans are kept by the pixel's own row, so a polygon
// whose top vertex lies between two pixel rows is not shifted by a row; only
// rows inside the image can be touched.
class OutlineSpans
{
public:
    explicit OutlineSpans(const cv::Size& imageSize) : size(imageSize) {}

    void addEdge(const cv::Point2f& from, const cv::Point2f& to)
    {
        const cv::Point p0(cvRound(from.x), cvRound(from.y));
        const cv::Point p1(cvRound(to.x), cvRound(to.y));
        // The iterator clips to the image rectangle, so the positions it visits are valid pixel
        // indices; an edge wholly outside has count 0 and adds no row.
        cv::LineIterator it(cv::Rect(0, 0, size.width, size.height), p0, p1, 8);
        for (int i = 0; i < it.count; ++i, ++it) {
            const cv::Point p = it.pos();
            // A new row starts inverted so that its first pixel sets both ends: with width 10 and
            // x = 4, left becomes min(10, 4) and right max(0, 4). An existing row is returned
            // unchanged and then widened, so edges may come in any order and share vertices.
            auto inserted = rows.emplace(p.y, RowSpan{size.width, 0});
            RowSpan& span = inserted.first->second;
            span.left = std::min(span.left, p.x);
            span.right = std::max(span.right, p.x);
        }
    }

    const std::map<int, RowSpan>& spans() const { return rows; }

private:
    cv::Size size;
    // Ordered by y, which is what gives callers their rows from top to bottom.
    std::map<int, RowSpan> rows;
};

} // namespace

void rasterizeTriangleSpans(const cv::Mat& image, const std::vector<cv::Point2f>& triangle,
                            std::vector<cv::Point2f>& out)
{
    if (triangle.size() < 3 || image.empty())
        return;
    // All three vertices are tested before anything is appended, so a rejected triangle leaves out
    // as it was. Vertices after the third are ignored.
    for (int i = 0; i < 3; ++i) {
        if (!usable(triangle[i]))
            return;
    }
    OutlineSpans outline(image.size());
    for (int i = 0; i < 3; ++i)
        outline.addEdge(triangle[i], triangle[(i + 1) % 3]);
    for (const auto& entry : outline.spans()) {
        const float y = static_cast<float>(entry.first);
        for (int x = entry.second.left; x <= entry.second.right; ++x)
            out.emplace_back(static_cast<float>(x), y);
    }
}

void fillConvexHullMask(cv::Mat& mask, const std::vector<cv::Point2f>& points, unsigned char value)
{
    if (points.empty() || mask.empty())
        return;
    std::vector<cv::Point2f> hull;
    cv::convexHull(points, hull, false);
    std::vector<cv::Point> corners;
    corners.reserve(hull.size());
    for (const cv::Point2f& p : hull) {
        if (!usable(p))
            return;
        corners.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    // The value goes to the first channel only; hull parts beyond the mask are clipped.
    cv::fillConvexPoly(mask, corners, cv::Scalar(value, 0, 0, 0), cv::LINE_8, 0);
}

void collectConvexHullColours(const IplImage* image, std::vector<cv::Point2f>& points, std::vector<unsigned char>& out)
{
    out.clear();
    std::vector<cv::Point2f> hull;
    if (!points.empty())
        cv::convexHull(points, hull, false);
    // Cleared only after the hull has been taken from it, and before the checks, so the caller's
    // list ends up empty on every path.
    points.clear();
    if (!image || image->depth != IPL_DEPTH_8U || image->nChannels != 3 || !image->imageData || image->width <= 0 ||
        image->height <= 0 || hull.empty())
        return;
    for (const cv::Point2f& p : hull) {
        if (!usable(p))
            return;
    }
    OutlineSpans outline(cv::Size(image->width, image->height));
    const size_t n = hull.size();
    // The modulo closes the outline; a hull of one point becomes an edge to itself and yields one
    // pixel.
    for (size_t j = 0; j < n; ++j)
        outline.addEdge(hull[j], hull[(j + 1) % n]);

    // Counted first so that the output is allocated once: a span from 2 to 5 is 4 pixels, or 12
    // bytes.
    size_t pixels = 0;
    for (const auto& entry : outline.spans())
        pixels += static_cast<size_t>(entry.second.right - entry.second.left + 1);
    out.reserve(3 * pixels);
    for (const auto& entry : outline.spans()) {
        const int y = entry.first;
        // Rows are stepped by widthStep, since stored rows may be padded beyond 3 * width bytes.
        const unsigned char* row = reinterpret_cast<const unsigned char*>(image->imageData) +
                                   static_cast<size_t>(y) * static_cast<size_t>(image->widthStep);
        for (int x = entry.second.left; x <= entry.second.right; ++x)
            out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
    }
}
