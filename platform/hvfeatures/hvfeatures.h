#pragma once

// Covariant-region feature detector over VLFeat's vl_covdet.
//
// The calls keep the vl_covdet_* names their caller uses, but live in the
// namespace hvfeatures, so their symbols never collide with VLFeat's own
// exported vl_set_alloc_func and vl_covdet_delete: call them qualified
// (hvfeatures::vl_set_alloc_func) or with a using-declaration; calls on a
// detector object also resolve by argument-dependent lookup.
//
// Construction arguments of vl_covdet_new_ellipse_detector, in order:
//   1 width, 2 height     image size in pixels (0 x 0 is accepted and yields no
//                         features); width x height at most 2^28
//   3 method              VLFeat detection method, 1 = difference of Gaussians
//                         (1..6 as VlCovDetMethod)
//   4 octaves             number of scale-space octaves (1..12)
//   5 first octave        -1 = start from the image upsampled twice (finest
//                         detail, four times the pixels and memory), 0 = start at
//                         full size (the fast choice); -1..4 accepted
//   6 octave resolution   scale levels per octave (1..10)
//   7 adaptation patch    side of the affine-adaptation window; VLFeat fixes it
//                         at 41 (2 * 20 + 1), the only accepted value
//   8 descriptor patch    side of the normalised patch the descriptor is computed
//                         on, odd, 9..129 (41: a 20-pixel radius; the patch spans
//                         7.5 frame radii)
//   9 affine adaptation   1 = elliptic, affine-adapted frames, 0 = circular
//  10 orientation         1 = dominant gradient orientations (a frame may yield
//                         up to four oriented features), 0 = upright
// Any other value makes the constructor return null.
//
// maxFeatures (the caller's 6000) keeps the strongest features by absolute peak
// score of the detector response; the selection is made over the whole image
// before the affine shape is estimated and again after orientations are
// assigned.
//
// Input to vl_covdet_detect_parallel: width x height floats, row after row, grey
// values 0..255 (scaled to 0..1 inside). The peak threshold is 0.001 on that
// scale (VLFeat's default is 0.01): on the weakly textured Middlebury objects it
// more than doubles the verified matches and gives steadier camera estimates;
// the edge threshold is VLFeat's default (10).
//
// Parallel work: an image of 2 megapixels or more is cut into 8 tiles (the
// grid of rows and columns whose margins add the fewest pixels), each seen
// with a margin of 96 pixels of its neighbours by its own VLFeat detector, its
// corner on the coarsest octave's sampling grid; a feature belongs to the tile
// that holds its centre. Regions up to a radius of about 32 pixels come out as
// a detector over the whole image finds them. Smaller images are
// detected whole (callers detect several of them at once). Detection runs tile
// by tile in parallel; then only the strongest candidates of the whole image
// (up to maxFeatures, more while frames dropped by the affine adaptation leave
// the limit unreached) get their affine shape, orientations and descriptors,
// tile by tile in parallel. When there are more processors than tiles,
// further detectors build copies of a tile's scale space while it detects, and
// the tile's candidates are shared among them. A frame gives the same feature
// on any detector of its tile, so the results do not depend on the number of
// processors, and the same image always gives the same features in the same
// order (descending peak score). The tiles' detectors are kept from detection
// to description when their estimated working memory fits into 3 GiB together
// (an upsampled 2832 x 2128 photograph peaks at about 2 GB); otherwise tiles
// run at once only as far as they fit, and a tile's scale space is built again
// for the description.
//
// Smoothing and gradients: every Gaussian smoothing VLFeat does for these
// detectors (the scale spaces above all) runs through the layer's own column
// filter (columnfilter.h), and every gradient of a normalised patch (shape,
// orientation, descriptor) through its own gradients (gradient.h); both give
// VLFeat's results bit for bit in a fraction of its time.
//
// Allocation: vl_set_alloc_func registers the functions process-wide for VLFeat
// and for the result blocks of detectors created afterwards; each detector
// allocates and frees its blocks with the functions registered when it was
// created. The layer's own short-lived working memory comes from the C++
// allocator. Register before detecting, not while another thread detects.

#include "covariantdetector.h"
#include "hvfeatures_export.h"

#include <cstddef>
#include <cstdint>

namespace hvfeatures
{

using MallocFunc = void* (*)(size_t);
using ReallocFunc = void* (*)(void*, size_t);
using CallocFunc = void* (*)(size_t, size_t);
using FreeFunc = void (*)(void*);

// Registers the allocation functions (none may be null; a call with a null
// pointer is ignored). Registering the same four again changes nothing.
HVFEATURES_EXPORT void vl_set_alloc_func(MallocFunc mallocFunc, ReallocFunc reallocFunc, CallocFunc callocFunc,
                                         FreeFunc freeFunc);

// A new detector for images of the given size, or null when an argument is out
// of range (see above).
HVFEATURES_EXPORT CovariantDetector*
vl_covdet_new_ellipse_detector(int64_t width, int64_t height, int64_t method, int64_t numOctaves, int64_t firstOctave,
                               int64_t octaveResolution, int64_t adaptationPatchSide, int64_t descriptorPatchSide,
                               int64_t affineAdaptation, int64_t orientation);

// Detects features in the image (see above) and fills the detector's results.
// Returns 0 on success; a negative value (null arguments, out of memory) leaves
// no features. Never throws.
HVFEATURES_EXPORT int vl_covdet_detect_parallel(CovariantDetector* detector, const float* image);

// The same detection in two steps, for a caller that detects several images
// at once and balances the second, larger step over them.
// vl_covdet_find_candidates builds the scale spaces and finds the peaks;
// vl_covdet_pending_work then tells how many candidates the second step
// describes (a measure of its work; 0 without a pending first step);
// vl_covdet_describe_candidates estimates their shapes, orientations and
// descriptors and fills the results. The image must stay unchanged until the
// second step returns, and the settings (maxFeatures, maxThreads,
// memoryBudget) must not change between the steps. The two steps give exactly
// the results of vl_covdet_detect_parallel. The scale spaces stay in memory
// between the steps when they fit into the budget (vl_covdet_working_bytes).
// Returns as vl_covdet_detect_parallel; a failed first step leaves nothing
// pending, a second step without a first gives no features.
HVFEATURES_EXPORT int vl_covdet_find_candidates(CovariantDetector* detector, const float* image);
HVFEATURES_EXPORT int64_t vl_covdet_pending_work(const CovariantDetector* detector);
HVFEATURES_EXPORT int vl_covdet_describe_candidates(CovariantDetector* detector);

// Working memory in bytes one detection of a width x height image holds when
// its scale spaces are kept from detection to description (firstOctave as in
// the constructor); 0 for a negative size. Lets a caller decide how many
// images it detects in at once.
HVFEATURES_EXPORT int64_t vl_covdet_working_bytes(int64_t width, int64_t height, int64_t firstOctave);

// Releases the detector and its results; null is allowed.
HVFEATURES_EXPORT void vl_covdet_delete(CovariantDetector* detector);

} // namespace hvfeatures
