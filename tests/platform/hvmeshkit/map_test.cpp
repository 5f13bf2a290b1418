// The half-edge carrier: builder order and winding, walks, normals, attributes,
// non-manifold splitting and bad facets.

#include "meshfixtures.h"

#include "hvmeshkit/ogf/map.h"
#include "hvmeshkit/ogf/mapbuilder.h"
#include "hvmeshkit/ogf/mapenumerator.h"
#include "hvmeshkit/ogf/smartpointer.h"
#include "hvmeshkit/ogf/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using meshfixtures::Soup;
using OGF::Map;

namespace
{

// Builds a map through the builder; reversed adds each facet's ids last first.
void build(Map& map, const Soup& s, bool reversed = false)
{
    // Vertices are added before any facet, and in soup order, so soup ids serve directly as
    // builder ids.
    OGF::MapBuilder b(&map);
    b.begin_surface();
    for (const auto& p : s.points)
        b.add_vertex(p[0], p[1], p[2]);
    for (const auto& t : s.triangles) {
        b.begin_facet();
        // With reversed set, a triangle 4 7 9 is handed over as 9 7 4, which turns its normal
        // round.
        for (int k = 0; k < 3; ++k)
            b.add_vertex_to_facet(static_cast<int>(reversed ? t[2 - k] : t[k]));
        b.end_facet();
    }
    b.end_surface();
}

// Collects the ids of a facet of any size, starting at its stored half-edge, so comparing results
// checks the starting corner too.
std::vector<int> facetIds(const Map& m, Map::Facet f)
{
    std::vector<int> ids;
    Map::Halfedge h = m.halfedge(f);
    // The test comes after the body because the walk starts on the very half-edge that ends it.
    do {
        ids.push_back(m.vertex(h).index());
        h = m.next(h);
    } while (h != m.halfedge(f));
    return ids;
}

} // namespace

// Checks a clean closed surface in both windings. As nothing is dropped or split, facet and vertex
// indices match the soup's.
TEST(Map, WalkRepeatsBuilderOrderAndWinding)
{
    const Soup s = meshfixtures::icosphere(3);
    for (bool reversed : {false, true}) {
        OGF::Surface m;
        build(m, s, reversed);
        ASSERT_TRUE(m.is_valid());
        ASSERT_EQ(m.nb_vertices(), static_cast<int>(s.points.size()));
        ASSERT_EQ(m.nb_facets(), static_cast<int>(s.triangles.size()));
        EXPECT_TRUE(m.is_closed());
        EXPECT_TRUE(m.is_triangulated());
        // Euler's formula for a sphere: 642 vertices - 1920 edges + 1280 facets = 2.
        EXPECT_EQ(m.nb_vertices() - m.nb_edges() + m.nb_facets(), 2);
        for (Map::Facet f : m.facets()) {
            const auto& t = s.triangles[f.index()];
            const std::vector<int> want = reversed ? std::vector<int>{int(t[2]), int(t[1]), int(t[0])}
                                                   : std::vector<int>{int(t[0]), int(t[1]), int(t[2])};
            ASSERT_EQ(facetIds(m, f), want);
        }
        for (Map::Vertex v : m.vertices()) {
            // Without splitting, each vertex is its own original.
            EXPECT_EQ(m.original_vertex(v), v);
            EXPECT_EQ(m.point(v).x, s.points[v.index()][0]);
            // Area-weighted normal of the outward sphere is radial (inward when built reversed).
            const OGF::Vector3d n = m.vertex_normal(v);
            const double c = n.dot(m.point(v).normalized());
            // The sign is turned for the reversed build, where the normal points at the centre and
            // c is close to -1.
            EXPECT_GT(reversed ? -c : c, std::cos(1.0 * M_PI / 180.0));
            // The half-edge stored for a vertex must be one whose vertex() gives that vertex back.
            EXPECT_EQ(m.vertex(m.halfedge(v)), v);
        }
    }
}

// Cuts one hole into a sphere and adds a loose point, then compares edge length and border data
// with values computed from the soup alone.
TEST(Map, MeanEdgeLengthBordersAndIsolatedVertices)
{
    Soup s = meshfixtures::removeCap(meshfixtures::icosphere(3), {0, 0, 1}, 30);
    s.points.push_back({5, 5, 5}); // isolated
    OGF::Surface m;
    build(m, s);
    ASSERT_TRUE(m.is_valid());
    EXPECT_FALSE(m.is_closed());
    // The loose point was added last, so it has the highest index.
    const Map::Vertex iso(m.nb_vertices() - 1);
    // A vertex without facets has no half-edge, and its normal and degree must come out as zero.
    EXPECT_FALSE(m.halfedge(iso).is_valid());
    EXPECT_EQ(m.vertex_normal(iso).length(), 0.0);
    EXPECT_EQ(m.degree(iso), 0);

    // Brute-force mean edge length over unique edges.
    std::map<std::pair<long long, long long>, double> edges;
    for (const auto& t : s.triangles)
        for (int k = 0; k < 3; ++k) {
            // Sorting the two ids gives both triangles at an edge the same key, so 4-7 and 7-4 are
            // measured once.
            const long long a = std::min(t[k], t[(k + 1) % 3]), b = std::max(t[k], t[(k + 1) % 3]);
            const auto& p = s.points[a];
            const auto& q = s.points[b];
            edges[{a, b}] = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                      (p[2] - q[2]) * (p[2] - q[2]));
        }
    double sum = 0;
    for (const auto& e : edges)
        sum += e.second;
    EXPECT_EQ(m.nb_edges(), static_cast<int>(edges.size()));
    // A tolerance is needed because the two sums may add the lengths in different orders, which
    // changes the rounding.
    EXPECT_NEAR(m.mean_edge_length(), sum / edges.size(), 1e-12);

    // The border loop walked by next() is the cap's rim, and every rim vertex is on the border.
    int borderHalfedges = 0;
    Map::Halfedge start;
    for (Map::Halfedge h : m.halfedges())
        if (m.is_border(h)) {
            ++borderHalfedges;
            // Keeps the last border half-edge found; any would do, since the hole has a single
            // rim.
            start = h;
            EXPECT_TRUE(m.is_on_border(m.vertex(h)));
            // A border vertex must store its border half-edge, not an inner one.
            EXPECT_EQ(m.halfedge(m.vertex(h)), h);
        }
    EXPECT_EQ(borderHalfedges, meshfixtures::borderEdgeCount(s));
    int loop = 0;
    Map::Halfedge h = start;
    do {
        ++loop;
        // The limit of 10000 steps ends the walk if next() falls into a cycle that never returns
        // to start.
        h = m.next(h);
    } while (h != start && loop < 10000);
    // Equal counts prove that one loop holds every border half-edge.
    EXPECT_EQ(loop, borderHalfedges);
    // An empty map has no edges to average and must give zero, not the NaN of 0 / 0.
    EXPECT_EQ(Map().mean_edge_length(), 0.0);
}

// Feeds good and bad facets to one builder and checks that a bad one is dropped alone, without
// harming those around it.
TEST(Map, BadFacetsAreDroppedAndCounted)
{
    OGF::Surface m;
    OGF::MapBuilder b(&m);
    b.begin_surface();
    for (int i = 0; i < 4; ++i)
        b.add_vertex(i, i * i, 0.5 * i);
    auto facet = [&](std::vector<int> ids) {
        b.begin_facet();
        for (int id : ids)
            b.add_vertex_to_facet(id);
        b.end_facet();
    };
    // This facet runs edge 2-0 and the next one runs it as 0-2, so the two fit together and
    // neither needs a split.
    facet({0, 1, 2});         // kept
    facet({0, 0, 2, 3, 3});   // repeats collapse: 0 2 3 kept
    facet({1, 7, 2});         // out of range
    facet({1, -1, 2});        // out of range
    facet({1, 2, 2, 1});      // two distinct ids
    facet({1, 2, 1, 3});      // id used twice
    b.add_vertex_to_facet(3); // out of order: ignored
    b.end_surface();
    // Two facets fail on range and two on repeated ids. The stray vertex after the last facet
    // isn't counted.
    EXPECT_EQ(b.nb_dropped_facets(), 4);
    ASSERT_EQ(m.nb_facets(), 2);
    EXPECT_EQ(facetIds(m, Map::Facet(1)), (std::vector<int>{0, 2, 3}));
    EXPECT_TRUE(m.is_valid());
}

// Whatever the input, the map must be valid and account for each vertex and facet: copies are
// numbered after the input vertices, and each facet is either kept or counted as dropped.
TEST(Map, NonManifoldInputIsSplitIntoCopies)
{
    struct Case {
        const char* name;
        Soup soup;
        // False only leaves the split count unchecked; it doesn't demand zero.
        bool expectSplit;
    };
    const Case cases[] = {
        {"two tetrahedra on an edge", meshfixtures::twoTetrahedraOnEdge(), true},
        {"two cubes on a vertex", meshfixtures::twoCubesOnVertex(), true},
        {"sphere with a fin", meshfixtures::sphereWithFin(), true},
        {"Moebius strip", meshfixtures::moebiusStrip(), false},
        {"mixed winding", meshfixtures::reverseEvery(meshfixtures::icosphere(2), 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OGF::Surface m;
        // The builder is used directly, not through build(), because its counters are read after
        // the surface ends.
        OGF::MapBuilder b(&m);
        b.begin_surface();
        for (const auto& p : c.soup.points)
            b.add_vertex(p[0], p[1], p[2]);
        for (const auto& t : c.soup.triangles) {
            b.begin_facet();
            for (int k = 0; k < 3; ++k)
                b.add_vertex_to_facet(static_cast<int>(t[k]));
            b.end_facet();
        }
        b.end_surface();
        ASSERT_TRUE(m.is_valid());
        const int P = static_cast<int>(c.soup.points.size());
        EXPECT_EQ(m.nb_vertices(), P + b.nb_split_vertices());
        if (c.expectSplit) {
            EXPECT_GT(b.nb_split_vertices(), 0);
        }
        EXPECT_EQ(m.nb_facets() + b.nb_dropped_facets(), static_cast<int>(c.soup.triangles.size()));
        for (Map::Vertex v : m.vertices()) {
            // Indices below P are input vertices and name themselves. Those from P on are copies,
            // which must lead back to an input vertex at the same position.
            const Map::Vertex o = m.original_vertex(v);
            if (v.index() < P) {
                EXPECT_EQ(o, v);
            } else {
                ASSERT_LT(o.index(), P);
                EXPECT_EQ(m.point(v), m.point(o));
            }
        }
    }
}

// Turning every third triangle round must be undone by reorienting, not by splitting. An unchanged
// vertex count shows that no copies were made, and closedness that all edges found their partner.
TEST(Map, MixedWindingIsMadeConsistent)
{
    const Soup s = meshfixtures::reverseEvery(meshfixtures::icosphere(2), 3);
    OGF::Surface m;
    build(m, s);
    ASSERT_TRUE(m.is_valid());
    EXPECT_TRUE(m.is_closed());
    EXPECT_EQ(m.nb_vertices(), static_cast<int>(s.points.size()));
}

TEST(Map, AttributesEnumerationAndCopies)
{
    OGF::Surface m;
    build(m, meshfixtures::icosphere(1));
    OGF::MapVertexAttribute<int> vid;
    // Numbers start at 5 in steps of 2, so vertex 3 gets 11. The return value is how many were
    // numbered, not the last number.
    EXPECT_EQ(OGF::MapEnumerator::enumerate_vertices(m, vid, 5, 2), m.nb_vertices());
    for (Map::Vertex v : m.vertices())
        EXPECT_EQ(vid[v], 5 + 2 * v.index());
    OGF::MapFacetAttribute<int> fid;
    EXPECT_EQ(OGF::MapEnumerator::enumerate_facets(m, fid), m.nb_facets());
    // Without start and step the numbering is 0, 1, 2 and so on.
    EXPECT_EQ(fid[Map::Facet(m.nb_facets() - 1)], m.nb_facets() - 1);
    OGF::MapVertexAttribute<bool> flag(m);
    flag[Map::Vertex(3)] = true;
    EXPECT_TRUE(flag[Map::Vertex(3)]);
    EXPECT_TRUE(vid.is_fresh());

    // A structural change makes the attribute stale.
    OGF::Surface other;
    build(other, meshfixtures::icosphere(0));
    // The cast selects the assignment of Map itself. It replaces the structure under vid, which
    // was bound to the old one.
    static_cast<Map&>(m) = other;
    EXPECT_FALSE(vid.is_fresh());
    EXPECT_TRUE(m.is_valid());
    EXPECT_EQ(m.nb_vertices(), 12);
#ifdef NDEBUG
    // Release builds bounds-check instead of asserting.
    EXPECT_EQ(vid[Map::Vertex(1000)], 0);
#else
    // Index 0 exists in the new map too, so it is the stale attribute that ends the process, not
    // the range.
    EXPECT_DEATH(vid[Map::Vertex(0)], "changed structure");
#endif

    // The object comes from new because the last pointer to let go deletes it.
    OGF::SmartPointer<OGF::Surface> held(new OGF::Surface);
    build(*held, meshfixtures::icosphere(0));
    OGF::SmartPointer<OGF::Surface> second = held;
    EXPECT_EQ(held->nb_refs(), 2);
    second.reset();
    EXPECT_EQ(held->nb_refs(), 1);
    const OGF::Surface copy(*held);
    // The count belongs to the object, not to its content: a copy starts with no holders, even
    // though its source has one.
    EXPECT_EQ(copy.nb_refs(), 0);
    EXPECT_EQ(copy.nb_facets(), held->nb_facets());
}

TEST(Map, FallbackKeepsManifoldPartsAsTheFastPathBuildsThem)
{
    // The non-manifold pair sends the whole soup through the orienting fallback; the
    // sphere's part of the map must come out as the fast path builds the sphere alone.
    const Soup sphere = meshfixtures::icosphere(2);
    // The sphere is appended first, so its vertices and facets have the same numbers in both maps
    // and handles from one can be used on the other.
    const Soup mixed =
        meshfixtures::append(sphere, meshfixtures::translated(meshfixtures::twoTetrahedraOnEdge(), 5, 0, 0));
    OGF::Surface alone, both;
    build(alone, sphere);
    OGF::MapBuilder b(&both);
    b.begin_surface();
    for (const auto& p : mixed.points)
        b.add_vertex(p[0], p[1], p[2]);
    for (const auto& t : mixed.triangles) {
        b.begin_facet();
        for (int k = 0; k < 3; ++k)
            b.add_vertex_to_facet(static_cast<int>(t[k]));
        b.end_facet();
    }
    b.end_surface();
    // Without a split the fallback wouldn't have run, and the comparisons below would prove
    // nothing.
    ASSERT_GT(b.nb_split_vertices(), 0);
    ASSERT_TRUE(both.is_valid());
    for (Map::Facet f : alone.facets())
        EXPECT_EQ(facetIds(both, f), facetIds(alone, f));
    for (Map::Vertex v : alone.vertices()) {
        EXPECT_EQ(both.point(v), alone.point(v));
        EXPECT_EQ(both.degree(v), alone.degree(v));
        // Exact equality of a summed normal needs the same facets added in the same order, so this
        // also checks the order of the walk around the vertex.
        EXPECT_EQ(both.vertex_normal(v), alone.vertex_normal(v));
    }
}
