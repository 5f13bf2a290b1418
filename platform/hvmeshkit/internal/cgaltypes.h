#ifndef HV_INTERNAL_CGALTYPES_H
#define HV_INTERNAL_CGALTYPES_H

// Geometry library types shared by the few translation units that use it. Only those
// include this header, so no other edit recompiles them.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <cstddef>
#include <vector>

namespace hv
{
namespace internal
{

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CPoint = Kernel::Point_3;
using CMesh = CGAL::Surface_mesh<CPoint>;

// A triangle soup in the form the library's soup functions take.
template <class Soup>
void toCgalSoup(const Soup& soup, std::vector<CPoint>& points, std::vector<std::vector<std::size_t>>& polygons)
{
    points.clear();
    points.reserve(soup.points.size());
    for (const auto& p : soup.points)
        points.emplace_back(p.x, p.y, p.z);
    polygons.resize(soup.triangles.size());
    for (std::size_t t = 0; t < soup.triangles.size(); ++t)
        polygons[t].assign(soup.triangles[t].begin(), soup.triangles[t].end());
}

} // namespace internal
} // namespace hv

#endif
