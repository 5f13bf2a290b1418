#ifndef HV_SUPERPIXELIZER_H
#define HV_SUPERPIXELIZER_H

#include "hvsegmentation_export.h"

#include <opencv2/core/mat.hpp>

#include <vector>

namespace hv
{

// SLIC superpixels of one colour image and the per-superpixel data the
// segmenters need: the label of every pixel, each superpixel's mean colour
// (blue, green, red, 0..255), its centre (mean column, mean row) and its
// neighbours with a greater index.
//
// Always asks SLIC for 4000 superpixels with compactness 20.
//
// Bad input: compute() on an image that is empty or not 8-bit 3-channel
// leaves every list empty and the count 0. Not thread-safe per object.
class HVSEGMENTATION_EXPORT SuperPixelizer
{
public:
    SuperPixelizer();
    virtual ~SuperPixelizer();

    // Shallow copy of an 8-bit, 3-channel blue-green-red image.
    void setImage(const cv::Mat& image);
    void compute();

    cv::Mat labels() const;
    std::vector<cv::Point3f> meanColours() const;
    std::vector<cv::Point2f> centres() const;
    // Built on first use.
    std::vector<std::vector<int>> neighbours();
    int count() const { return count_; }

    // Per label, the labels of adjacent superpixels with a greater index,
    // each pair once. Pixels are visited column by column; the last column
    // and the last row take part only as the second pixel of a comparison.
    static std::vector<std::vector<int>> buildNeighbours(const cv::Mat& labels, int count);

private:
    cv::Mat image_;
    cv::Mat labels_;
    int requestedCount_;
    std::vector<cv::Point3f> meanColours_;
    std::vector<cv::Point2f> centres_;
    std::vector<std::vector<int>> neighbours_;
    int count_;
    bool neighboursBuilt_;
};

} // namespace hv

#endif
