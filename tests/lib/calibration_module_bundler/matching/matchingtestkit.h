#ifndef MATCHINGTESTKIT_H
#define MATCHINGTESTKIT_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace matchingtest {

// A QCoreApplication for queued signal delivery (created once per process).
void ensureCoreApplication();
// Delivers the queued signals posted so far to objects of this thread.
void deliverQueuedSignals();

// A grey 8-bit image of dark Gaussian blobs of several sizes on a light
// background, drawn from a seeded generator: detectable and distinctive.
cv::Mat blobImage(int width, int height, std::uint64_t seed, int blobCount = 40);

// Writes `count` blob images (different seeds) as PNG files into `folder` and
// returns their paths.
std::vector<std::string> writeBlobImages(const std::string& folder, int count, int width, int height);

} // namespace matchingtest

#endif
