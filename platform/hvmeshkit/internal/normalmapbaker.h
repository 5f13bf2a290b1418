#ifndef HV_INTERNAL_NORMALMAPBAKER_H
#define HV_INTERNAL_NORMALMAPBAKER_H

#include "chartbuilder.h"
#include "chartparameterizer.h"

#include <vector>

namespace hv
{
namespace internal
{

// Texels of one chart's rectangle in the atlas image (rows counted from v = 0).
struct TexelRect {
    int x0 = 0, y0 = 0, w = 0, h = 0;
};

// Bakes one chart into an S x S RGBA image (row 0 at v near 1): texels whose centre
// lies in a UV triangle (top-left rule) get the renormalised barycentric blend of the
// smooth vertex normals, then two dilation passes add a ring. Only texels inside rect
// are written, so charts with disjoint rectangles can be baked at the same time.
void bakeChart(const AtlasMesh& mesh, const ChartMesh& chart, const std::vector<Uv>& atlasUv, const TexelRect& rect,
               int S, unsigned char* image);

} // namespace internal
} // namespace hv

#endif
