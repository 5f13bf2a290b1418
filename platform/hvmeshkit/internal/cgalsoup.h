#ifndef HV_INTERNAL_CGALSOUP_H
#define HV_INTERNAL_CGALSOUP_H

#include "hvmeshkit/ogf/point3d.h"
#include "polygonlist.h"

#include <vector>

namespace hv
{
namespace internal
{

// Makes a polygon soup orientable and manifold: polygons in conflict with their
// neighbours are reversed, and points at non-manifold edges and vertices are copied
// (appended after the given points). original[i] names the given point each point
// came from (extended for the copies; must hold points.size() entries on entry).
// Returns the number of polygons reversed. Throws on failure of the geometry library.
int orientPolygonSoup(std::vector<OGF::Point3d>& points, PolygonList& polygons, std::vector<int>& original);

} // namespace internal
} // namespace hv

#endif
