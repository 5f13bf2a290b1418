#include "isotropicremesher.h"

#include "cgaltypes.h"

#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Polygon_mesh_processing/tangential_relaxation.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/boost/graph/property_maps.h>

#include <boost/property_map/function_property_map.hpp>

#include <vector>

namespace PMP = CGAL::Polygon_mesh_processing;

namespace hv
{
namespace internal
{

namespace
{
// The mesh's vertices and triangles as a soup (vertex order = mesh order); with origin,
// each vertex's "v:origin" value.
void meshToSoup(const CMesh& mesh, TriangleSoup& soup, std::vector<int>* origin = nullptr)
{
    TriangleSoup out;
    out.points.reserve(mesh.number_of_vertices());
    for (CMesh::Vertex_index v : mesh.vertices()) {
        const CPoint& p = mesh.point(v);
        out.points.emplace_back(p.x(), p.y(), p.z());
    }
    out.triangles.reserve(mesh.number_of_faces());
    for (CMesh::Face_index f : mesh.faces()) {
        std::array<int, 3> t{};
        int k = 0;
        for (CMesh::Vertex_index v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            if (k < 3)
                t[k++] = static_cast<int>(v);
        out.triangles.push_back(t);
    }
    soup = std::move(out);
    if (origin) {
        origin->clear();
        auto map = mesh.property_map<CMesh::Vertex_index, int>("v:origin");
        if (map.second)
            for (CMesh::Vertex_index v : mesh.vertices())
                origin->push_back(map.first[v]);
    }
}

// The soup as a mesh; false when it is not a manifold polygon mesh.
bool soupToMesh(const TriangleSoup& soup, CMesh& mesh)
{
    std::vector<CPoint> points;
    std::vector<std::vector<std::size_t>> polygons;
    toCgalSoup(soup, points, polygons);
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons))
        return false;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    return true;
}

// Remeshing towards L with the given edges (and vertices) kept, round by
// round: the library splits, collapses, flips and projects, and the
// tangential relaxation of each round is called here. The library's own
// relaxation reads the constraint of a null edge when every face around a
// moved vertex has become degenerate, which crashed refinements of the
// temple; the map given here answers false for it, so such a move is undone.
template <class EdgeMap, class VertexMap>
void remeshConstrained(CMesh& mesh, const RemeshingParameters& params, double L, EdgeMap ecm, VertexMap vcm)
{
    const auto safeEcm = boost::make_function_property_map<CMesh::Edge_index, bool>(
        [&mesh, ecm](CMesh::Edge_index e) { return e.idx() < mesh.num_edges() && get(ecm, e); });
    for (int round = 0; round < params.iterations; ++round) {
        PMP::isotropic_remeshing(faces(mesh), L, mesh,
                                 CGAL::parameters::number_of_iterations(1)
                                     .number_of_relaxation_steps(0)
                                     .protect_constraints(true)
                                     .edge_is_constrained_map(ecm)
                                     .vertex_is_constrained_map(vcm)
                                     .do_project(params.project_to_input));
        if (params.relaxation_steps > 0)
            PMP::tangential_relaxation(vertices(mesh), mesh,
                                       CGAL::parameters::number_of_iterations(
                                           static_cast<unsigned>(params.relaxation_steps))
                                           .edge_is_constrained_map(safeEcm)
                                           .vertex_is_constrained_map(vcm));
    }
    mesh.collect_garbage();
}
} // namespace

bool remeshSoup(TriangleSoup& soup, const RemeshingParameters& params, double L)
{
    CMesh mesh;
    if (!soupToMesh(soup, mesh))
        return false;
    PMP::remove_isolated_vertices(mesh);
    PMP::triangulate_faces(mesh);
    PMP::remove_degenerate_faces(mesh);
    mesh.collect_garbage();

    auto ecm = mesh.add_property_map<CMesh::Edge_index, bool>("e:constrained", false).first;
    if (params.protect_borders)
        for (CMesh::Edge_index e : mesh.edges())
            if (mesh.is_border(e))
                ecm[e] = true;
    if (params.feature_angle_deg > 0.0)
        PMP::detect_sharp_edges(mesh, params.feature_angle_deg, ecm);
    std::vector<CMesh::Edge_index> constrained;
    for (CMesh::Edge_index e : mesh.edges())
        if (ecm[e])
            constrained.push_back(e);
    // Protected edges must not be longer than 4/3 L, or the remesher cannot keep them.
    if (!constrained.empty())
        PMP::split_long_edges(constrained, L, mesh, CGAL::parameters::edge_is_constrained_map(ecm));

    remeshConstrained(mesh, params, L, ecm, CGAL::Static_boolean_property_map<CMesh::Vertex_index, false>());
    meshToSoup(mesh, soup);
    return true;
}

bool remeshPiece(TriangleSoup& soup, const RemeshingParameters& params, double L, const std::vector<char>& fixed,
                 std::vector<int>& origin)
{
    // The soup's points become the vertices in their order (checked), so the fixed marks
    // carry over by index.
    CMesh mesh;
    if (!soupToMesh(soup, mesh) || mesh.number_of_vertices() != soup.points.size())
        return false;
    for (std::size_t i = 0; i < soup.points.size(); ++i) {
        const CPoint& p = mesh.point(CMesh::Vertex_index(static_cast<CMesh::size_type>(i)));
        if (p.x() != soup.points[i].x || p.y() != soup.points[i].y || p.z() != soup.points[i].z)
            return false;
    }
    auto originMap = mesh.add_property_map<CMesh::Vertex_index, int>("v:origin", -1).first;
    auto vcm = mesh.add_property_map<CMesh::Vertex_index, bool>("v:fixed", false).first;
    for (std::size_t i = 0; i < soup.points.size(); ++i)
        if (i < fixed.size() && fixed[i]) {
            const CMesh::Vertex_index v(static_cast<CMesh::size_type>(i));
            originMap[v] = static_cast<int>(i);
            vcm[v] = true;
        }
    std::vector<CMesh::Vertex_index> isolated;
    std::size_t nbFixed = 0;
    for (CMesh::Vertex_index v : mesh.vertices()) {
        if (mesh.is_isolated(v))
            isolated.push_back(v);
        else if (vcm[v])
            ++nbFixed;
    }
    for (CMesh::Vertex_index v : isolated)
        mesh.remove_vertex(v);
    mesh.collect_garbage();

    auto ecm = mesh.add_property_map<CMesh::Edge_index, bool>("e:constrained", false).first;
    auto frozen = [&](CMesh::Edge_index e) { return vcm[mesh.vertex(e, 0)] && vcm[mesh.vertex(e, 1)]; };
    for (CMesh::Edge_index e : mesh.edges())
        if (frozen(e) || (params.protect_borders && mesh.is_border(e)))
            ecm[e] = true;
    if (params.feature_angle_deg > 0.0)
        PMP::detect_sharp_edges(mesh, params.feature_angle_deg, ecm);
    // Edges between two fixed vertices keep their length (the caller splits long ones on
    // the whole surface first); other kept edges are split like in remeshSoup.
    std::vector<CMesh::Edge_index> splittable;
    for (CMesh::Edge_index e : mesh.edges())
        if (ecm[e] && !frozen(e))
            splittable.push_back(e);
    if (!splittable.empty())
        PMP::split_long_edges(splittable, L, mesh, CGAL::parameters::edge_is_constrained_map(ecm));
    remeshConstrained(mesh, params, L, ecm, vcm);
    std::size_t kept = 0;
    for (CMesh::Vertex_index v : mesh.vertices())
        kept += originMap[v] >= 0 ? 1 : 0;
    meshToSoup(mesh, soup, &origin);
    return kept == nbFixed;
}

bool prepareForPieces(TriangleSoup& soup, double splitLength)
{
    CMesh mesh;
    if (!soupToMesh(soup, mesh))
        return false;
    PMP::remove_isolated_vertices(mesh);
    PMP::remove_degenerate_faces(mesh);
    mesh.collect_garbage();
    if (splitLength > 0.0) {
        std::vector<CMesh::Edge_index> longEdges;
        for (CMesh::Edge_index e : mesh.edges())
            if (PMP::edge_length(e, mesh) > splitLength)
                longEdges.push_back(e);
        if (!longEdges.empty())
            PMP::split_long_edges(longEdges, splitLength, mesh);
        mesh.collect_garbage();
    }
    meshToSoup(mesh, soup);
    return true;
}

} // namespace internal
} // namespace hv
