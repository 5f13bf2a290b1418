#ifndef MSURF_H
#define MSURF_H

#include "hvsfmglobal.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <string>
#include <vector>

struct _IplImage;
typedef struct _IplImage IplImage;

namespace cv
{
class KeyPoint;
}

// M-SURF descriptors: SURF-style Haar-wavelet sums over 4 x 4 overlapping,
// Gaussian-weighted subregions around a point, rotated to the point's dominant
// gradient direction, 64 floats of unit length.
//
// Frame: pixels, x = column, y = row, y downwards; grey values scaled to 0..1.
// A point's `scale` is its sample spacing, size * 1.2 / 9 for a key point.
// The extractor reads its integral image only; separate extractors may run
// on separate threads. Boxes are clipped to the image, so points near or
// past the border get descriptors from the part inside. A descriptor whose
// responses are all zero (a flat area) stays all zero rather than dividing by
// a zero length.
struct HVSFM_EXPORT SurfPoint {
    float x = 0.0f;
    float y = 0.0f;
    float scale = 0.0f;
    // Radians in [0, 2 pi).
    float orientation = 0.0f;
    std::array<float, 64> descriptor{};
};

class HVSFM_EXPORT MSurfExtractor
{
public:
    // `integral` is an integral image (single or double precision, one
    // channel) as integralImage builds it; the extractor keeps a reference
    // to its pixels. `points` must outlive the extractor.
    MSurfExtractor(const cv::Mat& integral, std::vector<SurfPoint>& points);

    // For every point in list order: upright, descriptor only; otherwise
    // orientation, then descriptor.
    void computeDescriptors(bool upright);
    // Orientation of the point in hand.
    void computeOrientation();
    // Descriptor of the point in hand.
    void computeDescriptor(bool upright);

    // The point in hand (an index into the list; out of range does nothing).
    void setCurrentPoint(int index);

private:
    float haarX(int row, int col, int size) const;
    float haarY(int row, int col, int size) const;

    cv::Mat integral_;
    std::vector<SurfPoint>& points_;
    int current_ = 0;
};

// Weights of the orientation samples, [|column offset|][|row offset|].
HVSFM_EXPORT extern const double orientationWeights[7][7];

// New single-precision integral image of the grey values (0..1) of `image`,
// accumulated row by row in single precision; null for a null image. The
// caller releases it with cvReleaseImage.
HVSFM_EXPORT IplImage* integralImage(IplImage* image);
// New one-channel single-precision image of grey values 0..1; null (after a
// message on standard output) for a null image. The caller releases it.
HVSFM_EXPORT IplImage* greyFloatImage(IplImage* image);
// Sum of the box of `rows` x `cols` pixels whose top left corner is (row,
// col), clipped to the image; never negative; 0 for a null image.
HVSFM_EXPORT float boxIntegral(IplImage* integral, int row, int col, int rows, int cols);
// The same on an integral image held in a matrix (single or double precision).
HVSFM_EXPORT float boxIntegral(const cv::Mat& integral, int row, int col, int rows, int cols);
// Angle of (x, y) in [0, 2 pi); 0 when x is 0.
HVSFM_EXPORT float pointAngle(float x, float y);

// Double-precision integral image of the grey values 0..1 of an 8-bit image
// (one or three channels). Float sums lose the last bits of small boxes in
// large photographs, so the descriptors are computed on this one.
HVSFM_EXPORT cv::Mat preciseIntegralImage(const cv::Mat& image);

// Appends the M-SURF descriptor of every key point (orientation computed, not
// taken from the key point) to `descriptors`, 64 floats each, in key-point
// order. Returns false, appending nothing, for an empty image.
HVSFM_EXPORT bool appendMSurfDescriptors(const cv::Mat& image, const std::vector<cv::KeyPoint>& keyPoints,
                                         std::vector<float>& descriptors);
// The same on the photograph at `path`, read in colour; false (logged) when
// it cannot be read.
HVSFM_EXPORT bool appendMSurfDescriptors(const std::string& path, const std::vector<cv::KeyPoint>& keyPoints,
                                         std::vector<float>& descriptors);

#endif
