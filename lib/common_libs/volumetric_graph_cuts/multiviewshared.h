#ifndef HV_MULTIVIEWSHARED_H
#define HV_MULTIVIEWSHARED_H

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

class Calibration_Info;

namespace hv
{

class GlobalLocks;

// Steps both multi-view segmenters take the same way. Library-internal.
namespace multiview
{

// Per camera (calibration indices), up to limit other cameras of the list
// whose principal rays are within 45 degrees of its own (a dot product above
// 1/sqrt(2), in float), closest first; equal angles keep list order. Cameras
// outside the list get empty lists.
std::vector<std::vector<int>> principalRayNeighbours(const Calibration_Info& calibration,
                                                     const std::vector<int>& cameras, int limit);

// Writes the object mask of one camera into its silhouette record: a
// full-image pixel (x, y) is object when the label at (int(y * scale),
// int(x * scale)) names a superpixel whose state is 1 or 4. The mask is made
// at full size and shrunk by the record's own scale.
//
// Locks: the set's lock for reading while the image size and path are read;
// then the set's lock for reading and the image's lock for writing while the
// record is fetched; the set's lock is released before the record changes,
// the image's lock after whileLocked (may be empty) has run. Nothing is
// written when the camera has no image lock or no image size.
void writeSuperpixelMask(Calibration_Info& calibration, GlobalLocks& locks, int camera, float scale,
                         const cv::Mat& labels, const std::vector<unsigned char>& states,
                         const std::function<void()>& whileLocked);

} // namespace multiview
} // namespace hv

#endif
