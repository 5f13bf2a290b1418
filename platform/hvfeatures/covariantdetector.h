#pragma once

#include "hvfeatures_export.h"

#include <cstddef>
#include <cstdint>

namespace hvfeatures
{

// A detection between its two steps (vl_covdet_find_candidates and
// vl_covdet_describe_candidates); layer-private.
struct PendingDetection;

// Construction settings of a detector, checked by vl_covdet_new_ellipse_detector.
struct DetectorConfig {
    int64_t width = 0;
    int64_t height = 0;
    int method = 1; // VLFeat detection method (1 = difference of Gaussians)
    int numOctaves = 5;
    int firstOctave = 0;      // -1: the image is upsampled twice first
    int octaveResolution = 3; // scale levels per octave
    int adaptationPatchSide = 41;
    int descriptorPatchSide = 41;
    bool affineAdaptation = true;
    bool orientation = true;
    // Detect the image in one piece whatever its size: the reference the
    // tiled detection is tested against (no caller outside the tests sets it).
    bool wholeImage = false;
};

// The detector object of the feature layer. Callers read and write the four
// public fields directly; everything else belongs to the layer.
//
//   maxFeatures  written by the caller between creation and detection: keep at
//                most this many features, the strongest by absolute peak score
//                (0 or below: keep every feature).
//   numFeatures  number of features found by the last detection.
//   frames       6 floats per feature: x, y (full-image pixels, x along the
//                columns, pixel centres at whole numbers), then the 2x2 matrix
//                a11, a12, a21, a22 that maps the unit circle of the normalised
//                patch onto the oriented elliptic region in the image.
//   descriptors  128 floats per feature, features one after the other; each is
//                a SIFT descriptor of unit length (L2).
//   maxThreads   written by the caller before detection: how many of the
//                process pool's threads this detection keeps busy at most
//                (0 or below: all). A caller that detects in several images at
//                once gives each a share.
//   memoryBudget written by the caller before detection: working memory in
//                bytes this detection may hold at once (0 or below: 3 GiB).
//                Neither setting changes the features found, only how much
//                runs at once.
//
// Both result blocks stay valid until the next detection or vl_covdet_delete.
struct HVFEATURES_EXPORT CovariantDetector {
    int32_t maxFeatures = 0;
    int64_t numFeatures = 0;
    float* frames = nullptr;
    float* descriptors = nullptr;
    int32_t maxThreads = 0;
    int64_t memoryBudget = 0;

    // ---- layer-private --------------------------------------------------
    DetectorConfig config;
    // The allocation functions registered when the detector was created; the
    // result blocks are allocated and freed with them.
    void* (*allocateFunc)(size_t) = nullptr;
    void (*releaseFunc)(void*) = nullptr;
    // Set by the first step of a two-step detection, released by the second.
    PendingDetection* pending = nullptr;

    // Releases the result blocks and sets the count to 0.
    void clearResults();
    // Releases a first step's state, if any.
    void discardPending();
};

} // namespace hvfeatures
