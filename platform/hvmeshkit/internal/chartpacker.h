#ifndef HV_INTERNAL_CHARTPACKER_H
#define HV_INTERNAL_CHARTPACKER_H

#include "chartparameterizer.h"

#include <functional>
#include <vector>

namespace hv
{
namespace internal
{

// Where one chart goes in the atlas: local coordinates (already at 3D scale, model
// units) map to texels by rotation, then X = x + g/2 + rho * u', Y = y + g/2 + rho * v'.
struct ChartPlacement
{
    double cosA = 1.0, sinA = 0.0; // rotation onto the minimum-area bounding rectangle
    double minU = 0.0, minV = 0.0; // of the rotated chart
    double width = 0.0, height = 0.0; // rotated extent, model units, width >= height
    bool turned = false;           // placed a quarter turn rotated
    int x = 0, y = 0;              // rectangle corner, texels from the packing area's corner
    int w = 0, h = 0;              // rectangle size in texels, gutter included
};

struct PackResult
{
    double density = 0.0; // texels per model unit
    std::vector<ChartPlacement> placements;
};

// Packs the charts into an S x S atlas with border b and gutter g: a skyline
// bottom-left packer on rectangles, tallest first, with the largest density found by
// bisection. uv holds each chart's flattening, scaled so that UV and 3D areas agree.
// Returns false when stopped (stop is polled per packing trial) or nothing fits.
bool packCharts(const std::vector<std::vector<Uv>>& uv, int S, int border, int gutter,
                const std::function<bool()>& stop, PackResult& result);

// Atlas texture coordinate in [0, 1] of a chart point.
Uv placeInAtlas(const ChartPlacement& p, double density, int S, int border, int gutter, const Uv& local);

} // namespace internal
} // namespace hv

#endif
