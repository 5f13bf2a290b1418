#ifndef OGF_MAPBUILDER_H
#define OGF_MAPBUILDER_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/ogf/point3d.h"

#include <vector>

namespace OGF
{

class Map;

// Fills a Map from vertices and facets given one by one:
//   begin_surface(); add_vertex(...)...; begin_facet(); add_vertex_to_facet(id)...;
//   end_facet(); ...; end_surface();
// Nothing reaches the map before end_surface(). Vertex k is the k-th vertex added and
// facets keep their order and winding. Consecutive repeats of an id collapse; a facet
// with an id out of range, fewer than three distinct ids or an id used twice is dropped
// (counted, warned). Input that is not a manifold as given (an edge in more than two
// facets or twice in one direction, a vertex with several fans) is split: conflicting
// facets are reversed and vertex copies are appended after the given vertices, with
// Map::original_vertex naming the source. Calls out of order are ignored.
// Threading: one builder per thread; the map must not be used while it is being built.
class HVMESHKIT_EXPORT MapBuilder
{
public:
    explicit MapBuilder(Map* map);
    ~MapBuilder();
    MapBuilder(const MapBuilder&) = delete;
    MapBuilder& operator=(const MapBuilder&) = delete;

    void begin_surface();
    int add_vertex(const Point3d& p);
    int add_vertex(double x, double y, double z) { return add_vertex(Point3d(x, y, z)); }
    void begin_facet();
    void add_vertex_to_facet(int id);
    void end_facet();
    void end_surface();

    int nb_dropped_facets() const { return dropped_; }
    // Vertex copies appended to resolve non-manifold spots.
    int nb_split_vertices() const { return split_; }
    // Facets whose winding was reversed to make the surface orientable.
    int nb_reversed_facets() const { return reversed_; }

private:
    enum class State { Idle, Surface, Facet };
    Map* map_;
    State state_ = State::Idle;
    std::vector<Point3d> points_;
    std::vector<int> ids_;
    std::vector<int> start_;
    std::vector<int> facet_;
    int dropped_ = 0;
    int split_ = 0;
    int reversed_ = 0;
};

} // namespace OGF

#endif
