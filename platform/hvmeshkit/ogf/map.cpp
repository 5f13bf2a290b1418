/*
 * Stores a polygon surface as half-edges in parallel arrays. Half-edges come in pairs, so h ^ 1 is
 * the opposite of h; hvertex_ is the vertex h ends at, and a negative hfacet_ marks a border. Each
 * vertex keeps one half-edge that ends at it, and the queries walk from there around the vertex or
 * along a facet. These walks rely on the links that is_valid() checks. generation_ grows when the
 * content is cleared or assigned, so that attributes bound to a map can notice.
 */
#include "map.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace OGF
{

Map::Map() = default;
Map::Map(const Map& o) = default;
Map::~Map() = default;

// The reference count isn't moved: the new map starts at zero and o keeps its own references.
Map::Map(Map&& o) noexcept
    : Counted(), points_(std::move(o.points_)), vhalfedge_(std::move(o.vhalfedge_)), original_(std::move(o.original_)),
      hnext_(std::move(o.hnext_)), hprev_(std::move(o.hprev_)), hvertex_(std::move(o.hvertex_)),
      hfacet_(std::move(o.hfacet_)), fhalfedge_(std::move(o.fhalfedge_)), generation_(o.generation_)
{
    // Leaves o as a usable empty map and raises its generation, so attributes still bound to it
    // see the change.
    o.clear();
}

Map& Map::operator=(const Map& o)
{
    if (this != &o) {
        // Taking the larger value makes the result newer than both maps: generations 3 and 7 give
        // 8. Self-assignment changes nothing.
        const std::uint64_t g = std::max(generation_, o.generation_);
        points_ = o.points_;
        vhalfedge_ = o.vhalfedge_;
        original_ = o.original_;
        hnext_ = o.hnext_;
        hprev_ = o.hprev_;
        hvertex_ = o.hvertex_;
        hfacet_ = o.hfacet_;
        fhalfedge_ = o.fhalfedge_;
        // Attributes bound to either map before the copy must see a change.
        generation_ = g + 1;
    }
    return *this;
}

Map& Map::operator=(Map&& o) noexcept
{
    if (this != &o) {
        const std::uint64_t g = std::max(generation_, o.generation_);
        points_ = std::move(o.points_);
        vhalfedge_ = std::move(o.vhalfedge_);
        original_ = std::move(o.original_);
        hnext_ = std::move(o.hnext_);
        hprev_ = std::move(o.hprev_);
        hvertex_ = std::move(o.hvertex_);
        hfacet_ = std::move(o.hfacet_);
        fhalfedge_ = std::move(o.fhalfedge_);
        generation_ = g + 1;
        o.clear();
    }
    return *this;
}

void Map::bump()
{
    ++generation_;
}

// The generation goes on counting and isn't reset; a restart could repeat a number an attribute
// has already seen.
void Map::clear()
{
    points_.clear();
    vhalfedge_.clear();
    original_.clear();
    hnext_.clear();
    hprev_.clear();
    hvertex_.clear();
    hfacet_.clear();
    fhalfedge_.clear();
    bump();
}

// Looking at one half-edge is enough because a border vertex must store its border half-edge, a
// rule is_valid() enforces. An isolated vertex has none and gives false.
bool Map::is_on_border(Vertex v) const
{
    const int h = vhalfedge_[v.index()];
    return h >= 0 && hfacet_[h] < 0;
}

int Map::degree(Vertex v) const
{
    // Number of edges at v: walk the incoming half-edges around the fan.
    const int start = vhalfedge_[v.index()];
    if (start < 0)
        return 0;
    int count = 0;
    int h = start;
    do {
        ++count;
        // hnext_[h] leaves v, so its opposite ends at v again, one edge further round. The bound
        // on count ends the walk if broken links never lead back to start.
        h = hnext_[h] ^ 1;
    } while (h != start && count <= nb_halfedges());
    return count;
}

// Sums the cross products at the corners of v. Their length is twice the area of the corner
// triangle, so larger ones weigh more. Border gaps are skipped.
Vector3d Map::vertex_normal(Vertex v) const
{
    Vector3d n;
    const int start = vhalfedge_[v.index()];
    if (start < 0)
        return n;
    const Point3d& p0 = points_[v.index()];
    int h = start;
    int guard = 0;
    do {
        if (hfacet_[h] >= 0) {
            // h ends at v: p1 follows v in the facet, p2 precedes it.
            const Point3d& p1 = points_[hvertex_[hnext_[h]]];
            const Point3d& p2 = points_[hvertex_[hprev_[h]]];
            n += (p1 - p0).cross(p2 - p0);
        }
        h = hnext_[h] ^ 1;
    } while (h != start && ++guard <= nb_halfedges());
    const double l = n.length();
    // Written as a negation so that a NaN length also gives the zero vector, as do isolated
    // vertices and corners without area.
    if (!(l >= 1e-20))
        return Vector3d();
    return n * (1.0 / l);
}

int Map::degree(Facet f) const
{
    const int start = fhalfedge_[f.index()];
    int count = 0;
    int h = start;
    do {
        ++count;
        h = hnext_[h];
    } while (h != start && count <= nb_halfedges());
    return count;
}

// Adds up a fan from p0 and doesn't normalize: for a flat facet the length is twice the area, so a
// unit square gives 2.
Vector3d Map::facet_normal(Facet f) const
{
    const int h0 = fhalfedge_[f.index()];
    const Point3d& p0 = points_[hvertex_[h0]];
    Vector3d n;
    int h = hnext_[h0];
    while (hnext_[h] != h0) {
        n += (points_[hvertex_[h]] - p0).cross(points_[hvertex_[hnext_[h]]] - p0);
        h = hnext_[h];
    }
    return n;
}

bool Map::is_triangulated() const
{
    for (int f = 0; f < nb_facets(); ++f) {
        const int h = fhalfedge_[f];
        if (hnext_[hnext_[hnext_[h]]] != h)
            return false;
    }
    return true;
}

// Isolated vertices play no part, and a map without half-edges counts as closed.
bool Map::is_closed() const
{
    return std::all_of(hfacet_.begin(), hfacet_.end(), [](int f) { return f >= 0; });
}

double Map::mean_edge_length() const
{
    if (nb_edges() == 0)
        return 0.0;
    double sum = 0.0;
    // Steps by two to visit each edge once, as h and h + 1 are its two halves.
    for (int h = 0; h < nb_halfedges(); h += 2)
        sum += (points_[hvertex_[h]] - points_[hvertex_[h + 1]]).length();
    return sum / nb_edges();
}

// The checks build on each other: sizes come first, then the links, then the walks that index
// through them. An even nh keeps h ^ 1 in range.
bool Map::is_valid() const
{
    const int nv = nb_vertices();
    const int nh = nb_halfedges();
    const int nf = nb_facets();
    if (static_cast<int>(vhalfedge_.size()) != nv || static_cast<int>(original_.size()) != nv || nh % 2 != 0 ||
        static_cast<int>(hnext_.size()) != nh || static_cast<int>(hprev_.size()) != nh ||
        static_cast<int>(hfacet_.size()) != nh)
        return false;
    for (int h = 0; h < nh; ++h) {
        const int n = hnext_[h];
        const int p = hprev_[h];
        if (n < 0 || n >= nh || p < 0 || p >= nh || hprev_[n] != h || hnext_[p] != h)
            return false;
        if (hvertex_[h] < 0 || hvertex_[h] >= nv || hfacet_[h] >= nf || hfacet_[n] != hfacet_[h])
            return false;
        // The next half-edge starts where this one ends.
        if (hvertex_[n ^ 1] != hvertex_[h])
            return false;
        if (hvertex_[h] == hvertex_[h ^ 1])
            return false;
        // An edge needs a facet on at least one side.
        if (hfacet_[h] < 0 && hfacet_[h ^ 1] < 0)
            return false;
    }
    // Counts the half-edges ending at each vertex. If two fans touch at a vertex, the walk below
    // meets only one of them and its count falls short.
    std::vector<int> corners(nv, 0);
    for (int h = 0; h < nh; ++h)
        ++corners[hvertex_[h]];
    for (int v = 0; v < nv; ++v) {
        const int h = vhalfedge_[v];
        if (original_[v] < 0 || original_[v] >= nv)
            return false;
        if (h < 0) {
            if (corners[v] != 0)
                return false;
            continue;
        }
        if (h >= nh || hvertex_[h] != v)
            return false;
        // One fan: the walk around v meets every half-edge that ends at v.
        int count = 0;
        int borders = 0;
        int g = h;
        do {
            ++count;
            if (hfacet_[g] < 0)
                ++borders;
            g = hnext_[g] ^ 1;
        } while (g != h && count <= nh);
        if (g != h || count != corners[v] || borders > 1)
            return false;
        // With a border present, the stored half-edge must be the border one, or is_on_border()
        // would answer wrongly.
        if (borders == 1 && hfacet_[h] >= 0)
            return false;
    }
    std::vector<char> seen(nh, 0);
    for (int f = 0; f < nf; ++f) {
        const int h0 = fhalfedge_[f];
        if (h0 < 0 || h0 >= nh || hfacet_[h0] != f)
            return false;
        int h = h0;
        int count = 0;
        // count rises only when the walk goes on, so it ends one below the number of sides: a
        // triangle ends at 2 and passes, a two-sided facet ends at 1 and is refused.
        do {
            if (seen[h] || hfacet_[h] != f)
                return false;
            seen[h] = 1;
            h = hnext_[h];
        } while (h != h0 && ++count <= nh);
        if (count < 2)
            return false;
    }
    // A half-edge that names a facet but wasn't reached belongs to a second loop with the same
    // facet index.
    for (int h = 0; h < nh; ++h)
        if (hfacet_[h] >= 0 && !seen[h])
            return false;
    return true;
}

} // namespace OGF
