#include "isotropicremesher.h"

#include "cgaltypes.h"

#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>

#include <vector>

namespace PMP = CGAL::Polygon_mesh_processing;

namespace hv
{
namespace internal
{

bool remeshSoup(TriangleSoup& soup, const RemeshingParameters& params, double L)
{
    std::vector<CPoint> points;
    std::vector<std::vector<std::size_t>> polygons;
    toCgalSoup(soup, points, polygons);
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons))
        return false;
    CMesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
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

    PMP::isotropic_remeshing(faces(mesh), L, mesh,
                             CGAL::parameters::number_of_iterations(static_cast<unsigned>(params.iterations))
                                 .number_of_relaxation_steps(static_cast<unsigned>(params.relaxation_steps))
                                 .protect_constraints(true)
                                 .edge_is_constrained_map(ecm)
                                 .do_project(params.project_to_input));
    mesh.collect_garbage();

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
    return true;
}

} // namespace internal
} // namespace hv
