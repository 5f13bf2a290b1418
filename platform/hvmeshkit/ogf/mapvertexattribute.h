#ifndef OGF_MAPVERTEXATTRIBUTE_H
#define OGF_MAPVERTEXATTRIBUTE_H

#include "hvmeshkit/ogf/mapattribute.h"

namespace OGF
{

// A value of type T per vertex of a Map (see MapAttribute for binding and staleness).
template <class T> class MapVertexAttribute : public MapAttribute<Map::Vertex, T, &Map::nb_vertices>
{
public:
    using MapAttribute<Map::Vertex, T, &Map::nb_vertices>::MapAttribute;
};

} // namespace OGF

#endif
