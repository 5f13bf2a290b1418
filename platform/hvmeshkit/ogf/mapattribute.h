#ifndef OGF_MAPATTRIBUTE_H
#define OGF_MAPATTRIBUTE_H

#include "hvmeshkit/ogf/map.h"

#include <cassert>
#include <cstdint>
#include <deque>

namespace OGF
{

// A value of type T per element (vertex or facet, by Handle) of a Map. Bound at
// construction or by bind(); a structural change of the map (rebuild, clear, copy into
// it) makes the attribute stale: debug builds assert on access, release builds still
// bounds-check and hand back a dummy value for an index out of range.
// Count is the map's element count for Handle (nb_vertices or nb_facets).
template <class Handle, class T, int (Map::*Count)() const> class MapAttribute
{
public:
    MapAttribute() = default;
    explicit MapAttribute(const Map* map) { bind(map); }
    explicit MapAttribute(const Map& map) { bind(&map); }

    void bind(const Map* map)
    {
        map_ = map;
        generation_ = map ? map->generation() : 0;
        values_.assign(map ? static_cast<std::size_t>((map->*Count)()) : 0u, T());
    }
    void bind(const Map& map) { bind(&map); }
    void unbind() { bind(nullptr); }
    bool is_bound() const { return map_ != nullptr; }
    // True while the map has not changed its structure since bind().
    bool is_fresh() const { return map_ && map_->generation() == generation_; }

    T& operator[](Handle h) { return at(h.index()); }
    const T& operator[](Handle h) const { return const_cast<MapAttribute*>(this)->at(h.index()); }

private:
    T& at(int i)
    {
        assert(is_fresh() && "attribute used after its map changed structure");
        if (i < 0 || static_cast<std::size_t>(i) >= values_.size()) {
            dummy_ = T();
            return dummy_;
        }
        return values_[static_cast<std::size_t>(i)];
    }

    const Map* map_ = nullptr;
    std::uint64_t generation_ = 0;
    std::deque<T> values_; // a deque, so that T = bool gives real references
    T dummy_ = T();
};

} // namespace OGF

#endif
