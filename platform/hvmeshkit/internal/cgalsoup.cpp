/*
 * Copies the polygon soup into CGAL's own containers, runs its orientation routine on them and
 * writes the outcome back into the caller's lists. OrientVisitor listens during that one call,
 * recording the origin of each duplicated vertex and counting reversals. The coordinates of the
 * copies are then looked up through that record.
 */
#include "cgalsoup.h"

#include "cgaltypes.h"

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>

#include <cstddef>

namespace hv
{
namespace internal
{

namespace
{
struct OrientVisitor : public CGAL::Polygon_mesh_processing::Default_orientation_visitor {
    std::vector<int>* original = nullptr;
    int* reversed = nullptr;

    // If from is itself a copy, its entry already names a given point, so reading through it keeps
    // original one step deep. With 10 given points, the copies 3 -> 10 and 10 -> 11 both store
    // original[3].
    void duplicated_vertex(std::size_t from, std::size_t to)
    {
        if (original->size() <= to)
            original->resize(to + 1, -1);
        (*original)[to] = (*original)[from];
    }
    void polygon_orientation_reversed(std::size_t) { ++*reversed; }
};
} // namespace

int orientPolygonSoup(std::vector<OGF::Point3d>& points, PolygonList& polygons, std::vector<int>& original)
{
    std::vector<CPoint> cpoints;
    cpoints.reserve(points.size());
    for (const OGF::Point3d& p : points)
        cpoints.emplace_back(p.x, p.y, p.z);
    std::vector<std::vector<std::size_t>> cpolygons(polygons.size());
    for (int f = 0; f < polygons.size(); ++f)
        cpolygons[f].assign(polygons.ids.begin() + polygons.start[f], polygons.ids.begin() + polygons.start[f + 1]);

    int reversed = 0;
    OrientVisitor visitor;
    visitor.original = &original;
    visitor.reversed = &reversed;
    CGAL::Polygon_mesh_processing::orient_polygon_soup(cpoints, cpolygons, CGAL::parameters::visitor(visitor));

    // Copies keep the coordinates of their source exactly (no round trip through CGAL).
    const std::size_t given = points.size();
    original.resize(cpoints.size(), -1);
    for (std::size_t i = given; i < cpoints.size(); ++i)
        points.push_back(points[original[i]]);
    polygons.clear();
    for (const auto& poly : cpolygons) {
        for (std::size_t id : poly)
            polygons.ids.push_back(static_cast<int>(id));
        polygons.start.push_back(static_cast<int>(polygons.ids.size()));
    }
    return reversed;
}

} // namespace internal
} // namespace hv
