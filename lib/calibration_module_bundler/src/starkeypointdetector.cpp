/*
 * Finds blobs by comparing the mean of a square with the mean of the ring around it, at several
 * sizes. Box sums make the cost of a filter independent of its size. detect() first records the
 * strongest response and its size index for each pixel, then walks the pixels again to apply the
 * threshold, the non-maximum window and two line tests. Survivors get a scale interpolated between
 * sizes. The second pass relies on the first being complete, since it looks at neighbours in all
 * directions.
 */
#include "starkeypointdetector.h"

#include "pixelsums.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

// Inner mean minus ring mean of the filter of inner half-width n at (x, y);
// the outer square must lie inside the image.
float centreSurround(const PixelSums& sums, int x, int y, int n)
{
    // The end coordinates passed to box are one past the last pixel. For n = 1 the inner square
    // has 9 pixels and the outer 25, which leaves 16 in the ring.
    const int outer = 2 * n;
    const std::int64_t inner = sums.box(y - n, x - n, y + n + 1, x + n + 1);
    const std::int64_t whole = sums.box(y - outer, x - outer, y + outer + 1, x + outer + 1);
    const double innerArea = static_cast<double>((2 * n + 1) * (2 * n + 1));
    const double ringArea = static_cast<double>((2 * outer + 1) * (2 * outer + 1)) - innerArea;
    return static_cast<float>(static_cast<double>(inner) / innerArea - static_cast<double>(whole - inner) / ringArea);
}

// Harris-type ratio test on the gradients of the filter response of inner
// half-width n around (x, y), sampled every max(1, n / 4) pixels out to n + 1:
// true when the neighbourhood looks like a line or an edge, or reaches past
// the image (no clean test is possible there).
bool onLine(const PixelSums& sums, int x, int y, int n, bool binarize, int threshold)
{
    const int stride = std::max(1, n / 4);
    // This is (n + 1) / stride rounded up, plus one more step because the central differences
    // below need a neighbour outside the last gradient position. For n = 8 the stride is 2 and
    // steps is 5 + 1 = 6.
    const int steps = (n + 1 + stride - 1) / stride + 1;
    // The outermost sample is itself a filter extending 2n further, so n = 8 needs 6 * 2 + 16 = 28
    // pixels on every side.
    const int reach = steps * stride + 2 * n;
    if (x - reach < 0 || y - reach < 0 || x + reach >= sums.cols() || y + reach >= sums.rows())
        return true;
    const int side = 2 * steps + 1;
    std::vector<float> response(static_cast<std::size_t>(side * side));
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            response[static_cast<std::size_t>(i * side + j)] =
                centreSurround(sums, x + (j - steps) * stride, y + (i - steps) * stride, n);

    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (int i = 1; i < side - 1; ++i) {
        for (int j = 1; j < side - 1; ++j) {
            const auto at = [&response, side](int r, int c) {
                return static_cast<double>(response[static_cast<std::size_t>(r * side + c)]);
            };
            // The factor for the sample distance is left out: it scales trace squared and det
            // alike and cancels in the ratio.
            double gx = at(i, j + 1) - at(i, j - 1);
            double gy = at(i + 1, j) - at(i - 1, j);
            if (binarize) {
                // The difference of the two comparisons is the sign, so strong and weak gradients
                // count equally in this mode.
                gx = (gx > 0.0) - (gx < 0.0);
                gy = (gy > 0.0) - (gy < 0.0);
            }
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    const double trace = sxx + syy;
    const double det = sxx * syy - sxy * sxy;
    const double t = std::max(1, threshold);
    // The ratio test is multiplied out to avoid a division. With t = 10 a candidate is dropped
    // once trace^2 / det reaches 121 / 10 = 12.1. The negated comparison also drops det = 0, which
    // occurs when all gradients are parallel or zero.
    return !(det > 0.0) || trace * trace * t >= (t + 1.0) * (t + 1.0) * det;
}

} // namespace

StarKeyPointDetector::StarKeyPointDetector(int maxSize, int responseThreshold, int lineThresholdProjected,
                                           int lineThresholdBinarized, int suppressNonmaxSize)
    : max_size(maxSize), response_threshold(responseThreshold), line_threshold_projected(lineThresholdProjected),
      line_threshold_binarized(lineThresholdBinarized), suppress_nonmax_size(suppressNonmaxSize)
{
}

std::vector<int> StarKeyPointDetector::innerHalfWidths(int maxSize)
{
    static const int all[] = {1, 2, 3, 4, 6, 8, 11, 16, 22, 32};
    std::vector<int> sizes;
    // The outer square has side 4n + 1. The default of 45 admits widths up to 11, since 4 * 11 =
    // 44 while 4 * 16 = 64. The lower bound of 4 keeps width 1 for small or negative sizes, so the
    // list is never empty.
    for (int n : all)
        if (4 * n <= std::max(4, maxSize))
            sizes.push_back(n);
    return sizes;
}

double StarKeyPointDetector::blobScaleOf(double halfWidth)
{
    // Measured on Gaussian blobs of scale 2 to 12: the mean difference peaks at
    // an inner half-width of about 1.17 sigma, counting half the centre pixel.
    return (halfWidth + 0.5) / 1.17;
}

void StarKeyPointDetector::detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints) const
{
    const PixelSums sums(image);
    if (sums.rows() == 0)
        return;
    const int rows = sums.rows();
    const int cols = sums.cols();
    const std::vector<int> widths = innerHalfWidths(max_size);

    cv::Mat best = cv::Mat::zeros(cv::Size(cols, rows), CV_32F);
    cv::Mat bestIndex = cv::Mat::zeros(cv::Size(cols, rows), CV_8U);
    for (std::size_t k = 0; k < widths.size(); ++k) {
        // The outer square has to stay inside the image, so pixels near the border are tried with
        // the smaller sizes only, and the outermost two rows and columns keep a response of zero.
        const int reach = 2 * widths[k];
        for (int y = reach; y < rows - reach; ++y) {
            float* out = best.ptr<float>(y);
            unsigned char* index = bestIndex.ptr<unsigned char>(y);
            for (int x = reach; x < cols - reach; ++x) {
                const float value = centreSurround(sums, x, y, widths[k]);
                // Comparing magnitudes while storing the signed value lets bright and dark blobs
                // compete equally. The strict comparison leaves a tie with the smaller width.
                if (std::fabs(value) > std::fabs(out[x])) {
                    out[x] = value;
                    index[x] = static_cast<unsigned char>(k);
                }
            }
        }
    }

    const int window = std::max(0, suppress_nonmax_size);
    const float threshold = static_cast<float>(response_threshold);
    for (int y = 1; y < rows - 1; ++y) {
        const float* row = best.ptr<float>(y);
        for (int x = 1; x < cols - 1; ++x) {
            const float magnitude = std::fabs(row[x]);
            // The second condition matters when the threshold is zero or negative: it drops pixels
            // without any response, whose size index was never set.
            if (magnitude < threshold || magnitude <= 0.0f)
                continue;
            bool maximum = true;
            for (int r = std::max(0, y - window); r <= std::min(rows - 1, y + window) && maximum; ++r) {
                const float* other = best.ptr<float>(r);
                // Equal magnitudes do not disqualify a pixel, so two tied neighbours can both
                // pass. The window is cut off at the image border.
                for (int c = std::max(0, x - window); c <= std::min(cols - 1, x + window) && maximum; ++c)
                    maximum = std::fabs(other[c]) <= magnitude;
            }
            if (!maximum)
                continue;

            const std::size_t k = bestIndex.at<unsigned char>(y, x);
            const int n = widths[k];
            if (onLine(sums, x, y, n, false, line_threshold_projected) ||
                onLine(sums, x, y, n, true, line_threshold_binarized))
                continue;

            // A parabola in log width through the neighbouring sizes refines the scale.
            double halfWidth = n;
            // Interpolation needs a size on both sides, and the larger one must still fit around
            // this pixel. The smaller one then fits too, because the widths ascend. Otherwise the
            // tabulated width is used as it is.
            if (k > 0 && k + 1 < widths.size() && 2 * widths[k + 1] <= std::min({x, y, cols - 1 - x, rows - 1 - y})) {
                const double below = std::fabs(centreSurround(sums, x, y, widths[k - 1]));
                const double above = std::fabs(centreSurround(sums, x, y, widths[k + 1]));
                const double l0 = std::log(static_cast<double>(widths[k - 1]));
                const double l1 = std::log(static_cast<double>(n));
                const double l2 = std::log(static_cast<double>(widths[k + 1]));
                const double m = magnitude;
                // Vertex of the parabola through (l0, below), (l1, m), (l2, above).
                const double d1 = (m - below) / (l1 - l0);
                const double d2 = (above - m) / (l2 - l1);
                const double curvature = (d2 - d1) / (l2 - l0);
                // Only a downward-opening parabola has a peak; a flat or upward one leaves the
                // tabulated width.
                if (curvature < 0.0) {
                    // The slope equals d1 midway between l0 and l1 and changes by 2 * curvature
                    // per unit, which gives the zero. Widths 2, 3, 4 with magnitudes 40, 50, 48
                    // give a vertex near 1.166, so a half-width of about 3.21. The clamp keeps the
                    // result between the neighbouring sizes.
                    const double vertex = 0.5 * (l0 + l1) - d1 / (2.0 * curvature);
                    halfWidth = std::exp(std::clamp(vertex, l0, l2));
                }
            }
            // A half-width of 3 gives a blob scale of 3.5 / 1.17, about 2.99, and so a size of
            // about 22.4.
            const float size = static_cast<float>(blobScaleOf(halfWidth) * 9.0 / 1.2);
            keyPoints.emplace_back(cv::Point2f(static_cast<float>(x), static_cast<float>(y)), size, -1.0f, magnitude, 0,
                                   -1);
        }
    }
}
