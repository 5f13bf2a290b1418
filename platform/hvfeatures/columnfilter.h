#pragma once

// Column convolution of float images, the kernel of every Gaussian smoothing
// VLFeat does (its scale spaces and the smoothing of normalised patches).
//
// VLFeat's own routine works one column at a time and writes its transposed
// result one element per cache line; on a 6-megapixel photograph detected
// from the upsampled octave it took more than half of the whole alignment's
// processor time. This one filters blocks of neighbouring columns together
// (one vector lane per column) and writes the transposed result column by
// column. Every output value is summed in the same order, with the same
// padding, as VLFeat's routine does, without fused multiply-adds, so the
// result is bit for bit VLFeat's: features do not depend on which of the two
// runs.
//
// The layer exports it under VLFeat's name as well (columnfilter.cpp), and
// VLFeat calls that name through the dynamic symbol table, so the scale
// spaces of the layer's detectors are filtered here.
//
// Semantics (VLFeat's vl_imconvcol_vf): src is width x height floats, rows
// srcStride apart. For column x and output row r in [0, (height - 1) / step
// + 1):
//   out(x, r) = sum over k from filterEnd down to filterBegin of
//               filter[k - filterBegin] * src(x, r * step - k)
// where rows outside the image are left out (kPadByZero) or take the nearest
// border row (kPadByContinuity). The result goes to dst at dst[r * dstStride
// + x], or transposed at dst[x * dstStride + r] with kTranspose.
//
// Threading: pure function of its arguments; callers may filter different
// images on different threads. Bad input: a zero width or height writes
// nothing; null pointers, a filterEnd below filterBegin or a step below 1
// write nothing. Never throws.

#include "hvfeatures_export.h"

#include <cstddef>

namespace hvfeatures
{

constexpr unsigned kPadByZero = 0x0;
constexpr unsigned kPadByContinuity = 0x1;
constexpr unsigned kPadMask = 0x3;
constexpr unsigned kTranspose = 0x4;

HVFEATURES_EXPORT void convolveColumns(float* dst, std::size_t dstStride, const float* src, std::size_t width,
                                       std::size_t height, std::size_t srcStride, const float* filter,
                                       std::ptrdiff_t filterBegin, std::ptrdiff_t filterEnd, int step, unsigned flags);

} // namespace hvfeatures
