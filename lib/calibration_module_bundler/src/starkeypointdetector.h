#ifndef STARKEYPOINTDETECTOR_H
#define STARKEYPOINTDETECTOR_H

#include "hvsfmglobal.h"

#include <vector>

namespace cv
{
class KeyPoint;
class Mat;
} // namespace cv

// Centre-surround blob detector in the manner of CenSurE: at every pixel and
// for a set of inner half-widths n (1, 2, 3, 4, 6, 8, 11, 16, 22, 32, up to
// max_size / 4), a bi-level filter takes the mean of the inner square (side
// 2n + 1) minus the mean of the surrounding ring out to side 4n + 1; each
// pixel keeps the response of largest magnitude over the sizes. Pixels whose
// magnitude reaches `response_threshold` and is not exceeded within the
// non-maximum window (side 2 * suppress_nonmax_size + 1) are candidates; a
// candidate on a line or an edge is dropped by two tests on its own size's
// response around it (out to n + 1 pixels): the ratio trace^2 / det of the
// second moment matrix of the response gradients must stay below (t + 1)^2 / t, with
// t = line_threshold_projected on the gradients and t =
// line_threshold_binarized on their signs (-1, 0, 1).
//
// Units: the response is a difference of mean grey values 0..255, so the
// thresholds are grey-level contrasts. Key points: pt in pixels (column, row),
// size such that size * 1.2 / 9 is the Gaussian scale of the blob (the inner
// half-width interpolated between neighbouring sizes), response = |contrast|,
// angle -1, octave 0. Stateless; separate objects may run on separate
// threads. An empty image gives no key points.
class HVSFM_EXPORT StarKeyPointDetector
{
public:
    StarKeyPointDetector(int maxSize = 45, int responseThreshold = 30, int lineThresholdProjected = 10,
                         int lineThresholdBinarized = 8, int suppressNonmaxSize = 5);

    // Appends the key points of `image` in row-major order of their pixels.
    void detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints) const;

    // The inner half-widths used for `max_size`, smallest first.
    static std::vector<int> innerHalfWidths(int maxSize);
    // Gaussian scale of the blob that a filter of inner half-width n answers most strongly.
    static double blobScaleOf(double halfWidth);

    int max_size;
    int response_threshold;
    int line_threshold_projected;
    int line_threshold_binarized;
    int suppress_nonmax_size;
};

#endif
