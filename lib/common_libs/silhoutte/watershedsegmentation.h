#ifndef HV_WATERSHEDSEGMENTATION_H
#define HV_WATERSHEDSEGMENTATION_H

#include "silhoutte_export.h"

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

namespace cv
{
class Mat;
}

namespace hv
{
class Silhoutte;
}

// An object mask from closed outlines drawn on an image, by OpenCV's
// marker-based watershed: each outline found as a top-level contour seeds one
// region; the region grown from the first one is the object. The mask goes
// into the record (set_mask_from_colour_image).
//
// Frame: image pixels of the given (already scaled) 8-bit BGR image.
// Threading: pure function over its arguments.
// Bad input: an empty outline list, outlines that leave no contour inside the
// image, or a wrong image type return false with the record unchanged; points
// outside the image are clipped by the drawing.
HVSILHOUTTE_EXPORT bool segmentByWatershed(const cv::Mat& image, const std::string& imagePath,
                                           const std::vector<std::vector<cv::Point2f>>& outlines,
                                           hv::Silhoutte& silhouette);

#endif
