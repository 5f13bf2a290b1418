#ifndef HV_INTERNAL_CHARTQUALITY_H
#define HV_INTERNAL_CHARTQUALITY_H

#include "chartparameterizer.h"

namespace hv
{
namespace internal
{

// Accepts a chart's flattening when every face keeps one UV orientation (a mirrored
// result is flipped in u), no face collapses, the UV border does not cross itself, and
// at equal total area at least 95 % of the area has a face area ratio in [0.5, 2] and
// none lies outside [1/8, 8]. May mirror uv in place.
bool acceptFlattening(const AtlasMesh& mesh, const std::vector<int>& faces, const ChartMesh& chart,
                      std::vector<Uv>& uv);

// Orthogonal projection onto the plane of the chart's area-weighted mean normal: the
// last flattening tried before a chart is split. One-to-one exactly when the chart is a
// height field over that plane, which acceptFlattening() verifies.
void projectChart(const AtlasMesh& mesh, const std::vector<int>& faces, const ChartMesh& chart, std::vector<Uv>& uv);

// A single triangle laid flat with its true shape and positive orientation.
void flattenTriangle(const AtlasMesh& mesh, int face, std::vector<Uv>& uv);

} // namespace internal
} // namespace hv

#endif
