#ifndef FEATURETESTKIT_H
#define FEATURETESTKIT_H

// Synthetic images and warps for the detector and descriptor tests.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace featuretest
{

// A background of grey `background` with one Gaussian blob of scale `sigma`
// and peak `background + amplitude` centred at `centre`.
cv::Mat gaussianBlob(cv::Size size, cv::Point2d centre, double sigma, double background, double amplitude);

// Seeded smooth random texture (8-bit grey): noise blurred at `blur` pixels.
cv::Mat texture(cv::Size size, double blur, std::uint64_t seed);

// The key point of `keys` nearest to `where`; -1 when the list is empty.
int nearestKey(const std::vector<cv::KeyPoint>& keys, cv::Point2f where);

// A similarity about the image centre (degrees, scale) and a mild
// perspective term, as a 3 x 3 homography, and the size of the warped image
// that holds it whole.
cv::Matx33d warpHomography(cv::Size size, double degrees, double scale, double perspective, cv::Size& warpedSize);

// Share of the key points of `first` inside the area both images see whose
// H-mapped position has a key point of `second` within `tolerance` * (1 +
// size scale) pixels and, when `sizeFactor` > 0, a size within that factor of
// the mapped size. `mapped` receives the number of such key points tested.
double repeatability(const std::vector<cv::KeyPoint>& first, const std::vector<cv::KeyPoint>& second,
                     const cv::Matx33d& H, cv::Size firstSize, cv::Size secondSize, double tolerance, double sizeFactor,
                     int& mapped);

} // namespace featuretest

#endif
