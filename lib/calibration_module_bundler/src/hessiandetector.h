#ifndef HESSIANDETECTOR_H
#define HESSIANDETECTOR_H

#include "hvsfmglobal.h"

#include <vector>

namespace cv
{
class KeyPoint;
class Mat;
} // namespace cv

// Single-scale blob detector: the scale-normalised determinant of the Hessian
// of an 8-bit grey image, from Gaussian second-derivative kernels of one
// sigma, thresholded at a fraction of the image's largest response and thinned
// by a square non-maximum window.
//
// Key points are in pixels (pt = column, row), size = sigma * 9 / 1.2, angle
// -1, octave 0, class id -1, response in grey levels squared (0..255 input).
// Stateless apart from the four settings; safe to use from several threads on
// separate objects. An empty image gives no key points; so does an image
// whose largest response is not positive (a flat or black image), which
// would otherwise make every pixel a key point at threshold 0.
class HVSFM_EXPORT HessianDetectorParams
{
public:
    HessianDetectorParams();

    // Appends the key points, column by column (column-major order).
    void detectKeyPoints(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints);
    // detectKeyPoints, then retainBestKeyPoints with `count`.
    void detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, int count);

    float threshold_fraction;
    // Side of the non-maximum window; its integer part is used.
    float window;
    float sigma;
    // When exactly 0 the two pure second derivatives are added to the response.
    float trace_switch;
};

// Stable sort by response, highest first; then keeps the first `count`.
HVSFM_EXPORT void retainBestKeyPoints(std::vector<cv::KeyPoint>& keyPoints, int count);

// Zero-mean Gaussian second-derivative kernel, single precision, side
// floor(6 sigma) made odd (at least 1). Types: 0 Laplacian, 1 d2/dx2,
// 2 d2/dy2, 3 d2/dxdy (y counts upwards). Another type prints an error and
// gives a kernel of zeros.
HVSFM_EXPORT cv::Mat createLoGKernel(double sigma, int type);

// Appends every pixel at least (window - 1) / 2 from the border whose value
// reaches `threshold` and is not exceeded inside the window around it (equal
// values do not disqualify), column by column.
HVSFM_EXPORT void findLocalMaxima(const HessianDetectorParams& params, cv::Mat response, int window, float sigma,
                                  float threshold, std::vector<cv::KeyPoint>& keyPoints);

#endif
