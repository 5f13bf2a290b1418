#ifndef HV_MARKERRASTER_H
#define HV_MARKERRASTER_H

#include <opencv2/core/mat.hpp>

#include <QPointF>

#include <vector>

namespace hv
{

// The user's marks on one image as the segmenters read them: per stroke its
// points (full-resolution pixels), kind (1 background, 2 object, 3 eraser),
// active byte (0: undone or removed) and pen width, plus the object box.
// The lists are the project's; entries missing from a shorter list make the
// stroke count as inactive.
struct MarkerStrokes {
    const std::vector<std::vector<QPointF>>& points;
    const std::vector<unsigned char>& kinds;
    const std::vector<unsigned char>& active;
    const std::vector<int>& widths;
};

// The classes a full-resolution pixel gives its scaled cell.
enum class MarkerCode { None, Object, Background };

// The red value of every pixel of the strokes painted at full resolution
// (width x height, CV_8U): 56 object, 100 background, 0 elsewhere. Painted
// without antialiasing, round caps and joins, later strokes over earlier ones.
// Empty when width or height is not positive.
cv::Mat rasterizeMarkerStrokes(int width, int height, const MarkerStrokes& strokes);

// Visits the full-resolution pixels column by column (x outer, y inner), maps
// each to the scaled cell (int(x * scale), int(y * scale)), skips cells
// outside cols x rows, and calls visit(col, row, code): strictly inside the
// box the stroke raster decides (None where no stroke is), on or outside the
// box the pixel is Background.
template <class Visit>
void visitMarkerPixels(float scale, const cv::Rect& box, const cv::Mat& red, int cols, int rows, Visit&& visit)
{
    for (int x = 0; x < red.cols; ++x) {
        const int col = static_cast<int>(static_cast<float>(x) * scale);
        if (col < 0 || col >= cols)
            continue;
        const bool insideX = box.x < x && x < box.x + box.width;
        for (int y = 0; y < red.rows; ++y) {
            const int row = static_cast<int>(static_cast<float>(y) * scale);
            if (row < 0 || row >= rows)
                continue;
            MarkerCode code = MarkerCode::Background;
            if (insideX && box.y < y && y < box.y + box.height) {
                const unsigned char r = red.at<unsigned char>(y, x);
                code = r == 56 ? MarkerCode::Object : r == 100 ? MarkerCode::Background : MarkerCode::None;
            }
            if (code != MarkerCode::None)
                visit(col, row, code);
        }
    }
}

} // namespace hv

#endif
