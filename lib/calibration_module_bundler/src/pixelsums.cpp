/*
 * Builds a summed-area table with an extra zero row and column in front, so that a box touching
 * the top or left border needs no special case.
 */
#include "pixelsums.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

PixelSums::PixelSums(const cv::Mat& image)
{
    // Returning here leaves both sizes at 0, so clippedBox clamps every request to nothing and
    // answers 0.
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3))
        return;
    cv::Mat grey = image;
    if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    rows_ = grey.rows;
    cols_ = grey.cols;
    const std::size_t stride = static_cast<std::size_t>(cols_) + 1;
    sums_.assign(stride * (static_cast<std::size_t>(rows_) + 1), 0u);
    for (int r = 0; r < rows_; ++r) {
        const unsigned char* pixels = grey.ptr<unsigned char>(r);
        const std::uint32_t* above = sums_.data() + static_cast<std::size_t>(r) * stride;
        std::uint32_t* row = sums_.data() + (static_cast<std::size_t>(r) + 1) * stride;
        std::uint32_t running = 0;
        for (int c = 0; c < cols_; ++c) {
            running += pixels[c];
            // For the rows 1 2 and 3 4, the last entry is 3 from above plus the running 7, which
            // is 10.
            row[c + 1] = above[c + 1] + running; // wraps by design, see the header
        }
    }
}

std::int64_t PixelSums::clippedBox(int r0, int c0, int r1, int c1) const
{
    r0 = std::clamp(r0, 0, rows_);
    r1 = std::clamp(r1, 0, rows_);
    c0 = std::clamp(c0, 0, cols_);
    c1 = std::clamp(c1, 0, cols_);
    // Boxes outside the image or with reversed corners also end here, before box() reads the
    // table.
    if (r1 <= r0 || c1 <= c0)
        return 0;
    return box(r0, c0, r1, c1);
}
