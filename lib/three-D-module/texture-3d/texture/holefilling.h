#ifndef HV_HOLEFILLING_H
#define HV_HOLEFILLING_H

#include "hvtexture_export.h"

#include <functional>

namespace cv
{
class Mat;
}

namespace hv
{

// Grows the painted part of a texture into its holes.
//
// texture: 8-bit, 3 channels, H x W; coverage: 8-bit, 1 channel, same size,
// non-zero where the texel is painted. Both are updated in place.
//
// Texels whose colour is exactly (0, 0, 0) first lose their coverage. Then
// passes run until one fills nothing: a pass visits the texels column by
// column (rows inner) and gives an uncovered texel the 1/r-weighted mean
// (each channel truncated) of the covered texels of its 7 x 7 window that lie
// in row >= 1 and column >= 1, when there are at least 12 of them; a filled
// texel is covered at once and serves the texels visited after it.
//
// Only the frontier is visited: the uncovered texels within 3 of a texel that
// was covered at the start or filled since. The result is the same, texel for
// texel, as visiting every texel in every pass.
//
// Progress: starts at the integer part of 0.65 * (progressEnd - progressStart)
// and rises by one, reported through progress, each time more than
// (H * W - covered) / (0.35 * (progressEnd - progressStart)) texels were
// filled since the last step. Returns the number of texels filled.
//
// Mismatched or wrongly typed buffers fill nothing. Single-threaded.
HVTEXTURE_EXPORT long long fillTextureHoles(cv::Mat& texture, cv::Mat& coverage, int progressStart, int progressEnd,
                                            const std::function<void(int)>& progress);

} // namespace hv

#endif
