#ifndef HV_INTERNAL_POLYGONLIST_H
#define HV_INTERNAL_POLYGONLIST_H

#include <vector>

namespace hv
{
namespace internal
{

// Polygons as one flat id list: polygon f uses ids[start[f] .. start[f + 1]).
struct PolygonList {
    std::vector<int> start{0};
    std::vector<int> ids;

    int size() const { return static_cast<int>(start.size()) - 1; }
    int degree(int f) const { return start[f + 1] - start[f]; }
    void clear()
    {
        start.assign(1, 0);
        ids.clear();
    }
    template <class It> void add(It first, It last)
    {
        ids.insert(ids.end(), first, last);
        start.push_back(static_cast<int>(ids.size()));
    }
};

// The half-edge arrays of OGF::Map, built directly from a polygon list. Half-edges
// 2e and 2e + 1 are the two sides of edge e; -1 marks "none" (border facet, isolated vertex).
struct HalfedgeArrays {
    std::vector<int> vhalfedge;
    std::vector<int> hnext;
    std::vector<int> hprev;
    std::vector<int> hvertex;
    std::vector<int> hfacet;
    std::vector<int> fhalfedge;
};

// Builds the arrays when the polygons form a manifold as given: every directed edge
// occurs once, every edge has at most two polygons of opposite direction, and the
// polygons around each vertex form one fan. Otherwise returns false and, when
// offending is given, marks the polygons that take part in a failed test. Every id
// must lie in [0, nbVertices) and no polygon may repeat an id (the caller ensures it).
bool buildManifoldHalfedges(int nbVertices, const PolygonList& polygons, HalfedgeArrays& out,
                            std::vector<char>* offending = nullptr);

} // namespace internal
} // namespace hv

#endif
