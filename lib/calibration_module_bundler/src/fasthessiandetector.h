#ifndef FASTHESSIANDETECTOR_H
#define FASTHESSIANDETECTOR_H

#include "hvsfmglobal.h"

#include <vector>

namespace cv
{
class KeyPoint;
class Mat;
} // namespace cv

// SURF-type multi-scale blob detector: the determinant of the Hessian from box
// filters on an integral image, det = Dxx * Dyy - (0.9 Dxy)^2, each box
// response divided by the area of one lobe (a ninth of the filter's area),
// over octaves of growing filters
// (9, 15, 21, 27 in the first octave, the filter step doubling and the
// sampling step doubling from octave to octave), with extrema over 3 x 3 x 3
// neighbours interpolated in position and scale. The first octave also tests
// its 9 filter against a 3 filter below it, for blobs of scale 2 or less.
//
// Units: grey values 0..255, so a white Gaussian blob on black scores about
// 160000 and `hessian_threshold` 200 keeps blobs down to a contrast of about
// 9 grey levels: a low threshold; callers cut the list by response. Key points: pt in pixels (column, row), size such
// that size * 1.2 / 9 is the Gaussian scale of the blob (1.4 times the interpolated filter side, as box filters are
// wider than Gaussians), response = det, octave = octave index, angle -1 (orientation is the descriptor's business).
// `extended` and `upright` shape only a descriptor this detector does not
// compute; they are kept as settings for callers that state them.
// Stateless between calls; separate objects may run on separate threads.
// An empty image or one of another type than 8-bit grey (colour is converted)
// gives no key points.
class HVSFM_EXPORT FastHessianDetector
{
public:
    FastHessianDetector(double hessianThreshold = 200.0, int octaves = 4, int layers = 2, bool extended = true,
                        bool upright = false);

    // Appends the key points of `image`, octave by octave.
    void detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints) const;

    double hessian_threshold;
    int octave_count;
    int layer_count;
    bool extended;
    bool upright;
};

#endif
