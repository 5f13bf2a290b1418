#ifndef OGF_MAP_H
#define OGF_MAP_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/ogf/counted.h"
#include "hvmeshkit/ogf/point3d.h"

#include <cstdint>
#include <vector>

namespace OGF
{

class MapBuilder;

// An index-based half-edge mesh in model units. It only ever holds manifold
// configurations: every edge has one or two facets of opposite direction and the
// facets around a vertex form one fan (MapBuilder splits anything else).
//
// Order: vertex k is the k-th vertex added by the builder, facet k the k-th facet kept;
// indices stay compact. Orientation: a facet keeps the builder's order, and
// halfedge(f) ends at the facet's first vertex, so next() walks the facet in the order
// it was given. Half-edges come in pairs: opposite(h) = h ^ 1; edges() yields the even ones.
//
// Handles are plain indices (-1 = invalid); a handle of another map or an index out
// of range is a caller's fault and is only checked by the debug assertions.
// Threading: a Map is a value; const access from several threads is safe, a change
// needs exclusive access.
class HVMESHKIT_EXPORT Map : public Counted
{
public:
    template <class Tag> class Handle
    {
    public:
        Handle() = default;
        explicit Handle(int i) : index_(i) {}
        int index() const { return index_; }
        bool is_valid() const { return index_ >= 0; }
        bool operator==(const Handle& o) const { return index_ == o.index_; }
        bool operator!=(const Handle& o) const { return index_ != o.index_; }
        bool operator<(const Handle& o) const { return index_ < o.index_; }

    private:
        int index_ = -1;
    };
    struct VertexTag {
    };
    struct HalfedgeTag {
    };
    struct FacetTag {
    };
    using Vertex = Handle<VertexTag>;
    using Halfedge = Handle<HalfedgeTag>;
    using Facet = Handle<FacetTag>;

    // An ordered range of handles [begin, end) with a stride (2 for edges()).
    template <class H> class Range
    {
    public:
        class iterator
        {
        public:
            iterator(int i, int step) : i_(i), step_(step) {}
            H operator*() const { return H(i_); }
            iterator& operator++()
            {
                i_ += step_;
                return *this;
            }
            bool operator!=(const iterator& o) const { return i_ != o.i_; }
            bool operator==(const iterator& o) const { return i_ == o.i_; }

        private:
            int i_;
            int step_;
        };
        Range(int n, int step) : n_(n), step_(step) {}
        iterator begin() const { return iterator(0, step_); }
        iterator end() const { return iterator(n_, step_); }
        int size() const { return n_ / step_; }

    private:
        int n_;
        int step_;
    };

    Map();
    Map(const Map&);
    Map(Map&&) noexcept;
    Map& operator=(const Map&);
    Map& operator=(Map&&) noexcept;
    ~Map() override;

    int nb_vertices() const { return static_cast<int>(points_.size()); }
    int nb_halfedges() const { return static_cast<int>(hvertex_.size()); }
    int nb_edges() const { return nb_halfedges() / 2; }
    int nb_facets() const { return static_cast<int>(fhalfedge_.size()); }

    Range<Vertex> vertices() const { return Range<Vertex>(nb_vertices(), 1); }
    Range<Halfedge> halfedges() const { return Range<Halfedge>(nb_halfedges(), 1); }
    Range<Halfedge> edges() const { return Range<Halfedge>(nb_halfedges(), 2); }
    Range<Facet> facets() const { return Range<Facet>(nb_facets(), 1); }

    // Vertices
    const Point3d& point(Vertex v) const { return points_[v.index()]; }
    void set_point(Vertex v, const Point3d& p) { points_[v.index()] = p; }
    // A half-edge that ends at v: the border one when v is on the border; invalid when isolated.
    Halfedge halfedge(Vertex v) const { return Halfedge(vhalfedge_[v.index()]); }
    bool is_on_border(Vertex v) const;
    bool is_isolated(Vertex v) const { return vhalfedge_[v.index()] < 0; }
    int degree(Vertex v) const;
    // The input vertex this one was copied from when the builder split a non-manifold
    // spot; the vertex itself otherwise.
    Vertex original_vertex(Vertex v) const { return Vertex(original_[v.index()]); }
    // Area-weighted normal: sum over the incident facets of (p1 - p0) x (p2 - p0) with
    // p0 = v, normalised; zero when shorter than 1e-20 (isolated vertex, flat fan).
    Vector3d vertex_normal(Vertex v) const;

    // Half-edges
    Halfedge next(Halfedge h) const { return Halfedge(hnext_[h.index()]); }
    Halfedge prev(Halfedge h) const { return Halfedge(hprev_[h.index()]); }
    Halfedge opposite(Halfedge h) const { return Halfedge(h.index() ^ 1); }
    Vertex vertex(Halfedge h) const { return Vertex(hvertex_[h.index()]); }
    Facet facet(Halfedge h) const { return Facet(hfacet_[h.index()]); }
    bool is_border(Halfedge h) const { return hfacet_[h.index()] < 0; }

    // Facets
    Halfedge halfedge(Facet f) const { return Halfedge(fhalfedge_[f.index()]); }
    int degree(Facet f) const;
    // (p1 - p0) x (p2 - p0) summed over the facet's fan from its first vertex: twice
    // the area times the unit normal, unnormalised.
    Vector3d facet_normal(Facet f) const;

    // Whole map
    bool is_triangulated() const;
    bool is_closed() const;
    // Checks every link of the structure; true on a consistent map.
    bool is_valid() const;
    // Mean over the edges (each once); 0 without edges.
    double mean_edge_length() const;
    void clear();
    // Bumped by every structural change; attributes use it to notice they are stale.
    std::uint64_t generation() const { return generation_; }

private:
    friend class MapBuilder;
    void bump();

    std::vector<Point3d> points_;
    std::vector<int> vhalfedge_;
    std::vector<int> original_;
    std::vector<int> hnext_;
    std::vector<int> hprev_;
    std::vector<int> hvertex_;
    std::vector<int> hfacet_;
    std::vector<int> fhalfedge_;
    std::uint64_t generation_ = 0;
};

} // namespace OGF

#endif
