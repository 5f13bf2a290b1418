#ifndef HV_INTERNAL_CHARTPACKER_H
#define HV_INTERNAL_CHARTPACKER_H

#include "chartparameterizer.h"

#include <array>
#include <functional>
#include <vector>

namespace hv
{
namespace internal
{

// Where one chart goes in the atlas: local coordinates (already at 3D scale, model
// units) map to texels by rotation, then X = x + g/2 + rho * u', Y = y + g/2 + rho * v'.
struct ChartPlacement {
    double cosA = 1.0, sinA = 0.0;     // rotation onto the minimum-area bounding rectangle
    double minU = 0.0, minV = 0.0;     // of the rotated chart
    double width = 0.0, height = 0.0;  // rotated extent, model units, width >= height
    int quarter = 0;                   // placed this many quarter turns rotated (0..3)
    double shiftX = 0.0, shiftY = 0.0; // texels added after the turn (outline packing)
    int x = 0, y = 0;                  // rectangle corner, texels from the packing area's corner
    int w = 0, h = 0;                  // rectangle size in texels, gutter included
};

struct PackResult {
    double density = 0.0; // texels per model unit
    std::vector<ChartPlacement> placements;
};

// Packs the charts into an S x S atlas with border b and gutter g at the largest density
// found by bisection, charts rotated onto their minimum-area bounding rectangles and
// placed tallest first. First a skyline bottom-left packer on rectangles; when that
// fills less than fillTarget of the atlas, a horizon packer drops the charts' outlines
// (conservatively rasterised, grown by g / 2, in the best of four quarter turns) onto
// the packed profile instead, which nests round and bent charts, and is kept when it
// reaches a higher density. uv holds each chart's flattening at 3D scale; triangles
// index it. parallel(n, fn) runs fn(i) for i in [0, n) in any order, possibly at once;
// the result does not depend on it. Returns false when stopped (stop is polled per
// packing trial and every 64 charts within one) or nothing fits.
using ParallelFor = std::function<void(int, const std::function<void(int)>&)>;
bool packCharts(const std::vector<std::vector<Uv>>& uv, const std::vector<std::vector<std::array<int, 3>>>& triangles,
                double area, int S, int border, int gutter, double fillTarget, const ParallelFor& parallel,
                const std::function<bool()>& stop, PackResult& result);

// Share of its minimum-area bounding rectangle that a flattened chart covers.
double rectangleFill(const std::vector<Uv>& uv, const std::vector<std::array<int, 3>>& triangles);

// Atlas texture coordinate in [0, 1] of a chart point.
Uv placeInAtlas(const ChartPlacement& p, double density, int S, int border, int gutter, const Uv& local);

} // namespace internal
} // namespace hv

#endif
