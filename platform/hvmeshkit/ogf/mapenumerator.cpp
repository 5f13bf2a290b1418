/*
 * Numbers elements from their handle index after binding the attribute, which sizes it to the map
 * and discards old values; with start 10 and step 5, element 2 gets 20.
 */
#include "mapenumerator.h"

namespace OGF
{

int MapEnumerator::enumerate_vertices(const Map& map, MapVertexAttribute<int>& id, int start, int step)
{
    id.bind(map);
    for (Map::Vertex v : map.vertices())
        id[v] = start + step * v.index();
    return map.nb_vertices();
}

int MapEnumerator::enumerate_facets(const Map& map, MapFacetAttribute<int>& id, int start, int step)
{
    id.bind(map);
    for (Map::Facet f : map.facets())
        id[f] = start + step * f.index();
    return map.nb_facets();
}

} // namespace OGF
