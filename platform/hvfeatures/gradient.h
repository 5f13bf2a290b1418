#pragma once

// Gradients of float images, taken on every normalised patch: in polar form
// for each SIFT descriptor and each orientation estimate, in x and y for each
// step of the affine adaptation.
//
// Same meaning and the same results, bit for bit, as VLFeat's
// vl_imgradient_polar_f and vl_imgradient_f, whose per-pixel scalar loops took
// about an eighth of the detection's processor time on small photographs;
// these work on eight pixels at once where the processor has AVX2. The layer
// also exports them under VLFeat's names (gradient.cpp), so VLFeat's own
// calls, which go through the dynamic symbol table, run here too.
//
// Semantics: image is width x height floats, rows imageStride apart. The
// derivative along x is half the difference of the two horizontal neighbours,
// and at the first and last column the difference towards the one neighbour;
// along y likewise. Pixel (x, y) writes its two values at
// [y * gradHeightStride + x * gradWidthStride] of the two outputs (which may
// interleave). polarGradient: the amplitude is VLFeat's fast square root of
// the sum of squares, the angle VLFeat's fast arc tangent brought into
// [0, 2 pi]. imageGradient: the two derivatives.
//
// Threading: pure functions of their arguments. Bad input: null pointers or a
// width or height below 2 write nothing (VLFeat's routines would read outside
// the image). Never throw.

#include "hvfeatures_export.h"

#include <cstddef>

namespace hvfeatures
{

HVFEATURES_EXPORT void polarGradient(float* amplitude, float* angle, std::size_t gradWidthStride,
                                     std::size_t gradHeightStride, const float* image, std::size_t width,
                                     std::size_t height, std::size_t imageStride);

HVFEATURES_EXPORT void imageGradient(float* xGradient, float* yGradient, std::size_t gradWidthStride,
                                     std::size_t gradHeightStride, const float* image, std::size_t width,
                                     std::size_t height, std::size_t imageStride);

} // namespace hvfeatures
