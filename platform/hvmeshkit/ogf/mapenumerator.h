#ifndef OGF_MAPENUMERATOR_H
#define OGF_MAPENUMERATOR_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/ogf/mapfacetattribute.h"
#include "hvmeshkit/ogf/mapvertexattribute.h"

namespace OGF
{

// Numbers the vertices or facets of a map in index order: element k gets
// start + step * k. The attribute is (re)bound to the map. Returns the count.
class HVMESHKIT_EXPORT MapEnumerator
{
public:
    static int enumerate_vertices(const Map& map, MapVertexAttribute<int>& id, int start = 0, int step = 1);
    static int enumerate_facets(const Map& map, MapFacetAttribute<int>& id, int start = 0, int step = 1);
};

} // namespace OGF

#endif
