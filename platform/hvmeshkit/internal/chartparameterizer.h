#ifndef HV_INTERNAL_CHARTPARAMETERIZER_H
#define HV_INTERNAL_CHARTPARAMETERIZER_H

#include "chartbuilder.h"

#include <array>
#include <vector>

namespace hv
{
namespace internal
{

using Uv = std::array<double, 2>;

enum class ChartMethod { Lscm, MeanValue };

// Flattens one disk chart (ChartMesh::disk) with least-squares conformal maps, or with
// mean-value coordinates over a circular border (always one-to-one). uv receives one
// coordinate per local vertex. Returns false when the solver fails or the chart cannot
// be built as a mesh. Throws on failure of the geometry library. Thread-safe: each call
// works on its own small mesh.
bool parameterizeChart(const AtlasMesh& mesh, const ChartMesh& chart, ChartMethod method, std::vector<Uv>& uv);

} // namespace internal
} // namespace hv

#endif
