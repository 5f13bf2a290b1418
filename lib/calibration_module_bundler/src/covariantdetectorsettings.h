#ifndef COVARIANTDETECTORSETTINGS_H
#define COVARIANTDETECTORSETTINGS_H

#include "hvsfmglobal.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace cv
{
class KeyPoint;
class Mat;
} // namespace cv

// Settings of the covariant feature detector of the hvfeatures layer, and the
// detection of one image with them. The first five values are the detector's
// construction settings, the sixth the number of features it keeps:
//   octave_count          number of scale-space octaves
//   first_octave          0 starts at full size (fast calibration), -1 starts
//                         from the image upsampled twice (more and finer
//                         features, four times the memory)
//   octave_resolution     scale levels per octave
//   adaptation_patch_size side of the affine-adaptation window (2 * 20 + 1)
//   descriptor_patch_size side of the normalised patch the 128-float SIFT
//                         descriptor is computed on (2 * 20 + 1)
//   max_features          keep the strongest features by peak score
// Detection uses difference-of-Gaussians peaks with affine-adapted, oriented
// frames.
class HVSFM_EXPORT CovariantDetectorSettings
{
public:
    static constexpr int descriptorLength = 128;

    // Sets the values 5, 0, 3, 41, 41, 6000 and registers the C library's
    // allocation functions with the feature layer.
    CovariantDetectorSettings();

    // Detects features in a single-channel float image (grey values 0..255)
    // and replaces both lists: one key point per feature at its (x, y) in image
    // pixels, and 128 floats per feature in feature order. On failure (an empty
    // or unusable image, a detector the layer refused, a failed detection) both
    // lists are left empty, the reason goes to the debug output and the result
    // is false; an image without features is a success with empty lists.
    bool detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, std::vector<float>& descriptors) const;

    // What one detection may use while others run beside it: threads of the
    // process pool and working memory in bytes (0: the layer's defaults).
    // The features found are the same for every share.
    struct Share {
        int threads = 0;
        std::int64_t memoryBytes = 0;
    };
    // detect() within a share and without the line on standard output; the
    // caller reports the count itself (several images run at once).
    bool detectWithin(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, std::vector<float>& descriptors,
                      const Share& share) const;
    // detectWithin() in two steps, for a caller that detects several images at
    // once: beginDetection() builds the image's scale spaces and finds its
    // candidate peaks, PendingDetection::work() then measures the second step,
    // and finishDetection() describes the candidates and fills both lists as
    // detectWithin() does (same results, same failures). Such a caller runs the
    // first steps of its images, then their second steps largest first, so
    // that the processors finish together. A pending detection holds the
    // image's pixels and, memory allowing, its scale spaces.
    class HVSFM_EXPORT PendingDetection
    {
    public:
        PendingDetection();
        ~PendingDetection();
        PendingDetection(PendingDetection&&) noexcept;
        PendingDetection& operator=(PendingDetection&&) noexcept;
        // Candidates the second step describes; 0 before a first step and
        // after a failed one.
        std::int64_t work() const;

    private:
        friend class CovariantDetectorSettings;
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };
    // First step; false (reason on the debug output) when the image is unusable
    // or detection failed, and finishDetection() then fails as well.
    bool beginDetection(const cv::Mat& image, const Share& share, PendingDetection& pending) const;
    // Second step; the settings were fixed by the first.
    static bool finishDetection(PendingDetection& pending, std::vector<cv::KeyPoint>& keyPoints,
                                std::vector<float>& descriptors);
    // Working memory of one detection of a width x height image with these
    // settings, in bytes.
    std::int64_t workingBytes(int width, int height) const;

    std::int32_t octave_count;
    std::int32_t first_octave;
    std::int32_t octave_resolution;
    std::int32_t adaptation_patch_size;
    std::int32_t descriptor_patch_size;
    std::int32_t max_features;
};

#endif
