#ifndef PIXELSUMS_H
#define PIXELSUMS_H

#include <cstdint>
#include <vector>

namespace cv
{
class Mat;
}

// Integral image of an 8-bit grey image for box filters. Sums are kept modulo
// 2^32: the total of a large photograph overflows 32 bits, but every box sum
// below 2^32 (any box under 16 million pixels) comes out exact from the four
// corner values, at half the memory of double sums. Read-only after
// construction; safe to share between threads.
class PixelSums
{
public:
    // `image` is an 8-bit grey or BGR colour image (colour is turned grey);
    // another type gives empty sums (0 rows and columns).
    explicit PixelSums(const cv::Mat& image);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Sum of rows [r0, r1) and columns [c0, c1); the box must lie inside the image.
    std::int64_t box(int r0, int c0, int r1, int c1) const
    {
        const std::size_t stride = static_cast<std::size_t>(cols_) + 1;
        const std::uint32_t* top = sums_.data() + static_cast<std::size_t>(r0) * stride;
        const std::uint32_t* bottom = sums_.data() + static_cast<std::size_t>(r1) * stride;
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(bottom[c1] - bottom[c0] - top[c1] + top[c0]));
    }

    // Sum of the box clipped to the image (0 when nothing is left).
    std::int64_t clippedBox(int r0, int c0, int r1, int c1) const;

private:
    int rows_ = 0;
    int cols_ = 0;
    std::vector<std::uint32_t> sums_;
};

#endif
