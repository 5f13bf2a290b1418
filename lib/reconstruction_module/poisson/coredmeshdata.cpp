/*
 * Packs each polygon vertex into one signed int on appending and unpacks it on reading. Points and
 * polygons have separate cursors; a reader at its end returns 0 and leaves its argument untouched
 * until rewind resets both.
 */
#include "coredmeshdata.h"

namespace hv
{
namespace poisson
{

int CoredVectorMeshData::appendPolygon(const std::vector<CoredVertex>& vertices)
{
    std::vector<int> p(vertices.size());
    // The extra -1 keeps out-of-core index 0 distinct from in-core index 0: it is stored as -1,
    // and out-of-core index 5 as -6.
    for (std::size_t k = 0; k < vertices.size(); ++k)
        p[k] = vertices[k].inCore ? vertices[k].index : -vertices[k].index - 1;
    polygons.push_back(std::move(p));
    return int(polygons.size()) - 1;
}

int CoredVectorMeshData::readOutOfCorePoint(Point3f& p)
{
    if (pointCursor >= int(outOfCorePoints.size()))
        return 0;
    p = outOfCorePoints[pointCursor++];
    return 1;
}

int CoredVectorMeshData::readPolygon(std::vector<CoredVertex>& vertices)
{
    if (polygonCursor >= int(polygons.size()))
        return 0;
    const std::vector<int>& p = polygons[polygonCursor++];
    vertices.resize(p.size());
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (p[k] < 0) {
            vertices[k].index = -p[k] - 1;
            vertices[k].inCore = false;
        } else {
            vertices[k].index = p[k];
            vertices[k].inCore = true;
        }
    }
    return 1;
}

} // namespace poisson
} // namespace hv
