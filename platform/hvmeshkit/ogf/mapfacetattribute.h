#ifndef OGF_MAPFACETATTRIBUTE_H
#define OGF_MAPFACETATTRIBUTE_H

#include "hvmeshkit/ogf/mapattribute.h"

namespace OGF
{

// A value of type T per facet of a Map (see MapAttribute for binding and staleness).
template <class T> class MapFacetAttribute : public MapAttribute<Map::Facet, T, &Map::nb_facets>
{
public:
    using MapAttribute<Map::Facet, T, &Map::nb_facets>::MapAttribute;
};

} // namespace OGF

#endif
