/*
 * Rebuilds one chart as a temporary CGAL surface mesh, solves for a 2D position per vertex
 * starting from its longest border loop, and copies the result back in the chart's local vertex
 * order. The status tells only whether the solver finished, so overlap and stretch have to be
 * judged separately.
 */
#include "chartparameterizer.h"

#include "cgaltypes.h"

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh_parameterization/Circular_border_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/Mean_value_coordinates_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>

namespace SMP = CGAL::Surface_mesh_parameterization;

namespace hv
{
namespace internal
{

bool parameterizeChart(const AtlasMesh& mesh, const ChartMesh& chart, ChartMethod method, std::vector<Uv>& uv)
{
    CMesh local;
    std::vector<CMesh::Vertex_index> vertices;
    vertices.reserve(chart.vertices.size());
    for (int v : chart.vertices) {
        const OGF::Point3d& p = mesh.points[v];
        vertices.push_back(local.add_vertex(CPoint(p.x, p.y, p.z)));
    }
    // add_face returns the null face when a triangle would make the mesh non-manifold, such as a
    // third one on the same edge.
    for (const auto& t : chart.triangles)
        if (local.add_face(vertices[t[0]], vertices[t[1]], vertices[t[2]]) == CMesh::null_face())
            return false;
    // A closed surface has no border loop to start from.
    const CMesh::Halfedge_index border = CGAL::Polygon_mesh_processing::longest_border(local).first;
    if (border == CMesh::null_halfedge())
        return false;
    auto uvmap = local.add_property_map<CMesh::Vertex_index, Kernel::Point_2>("v:uv").first;
    SMP::Error_code status;
    if (method == ChartMethod::Lscm) {
        // LSCM leaves the border free, so even a successful solve can fold over.
        status = SMP::parameterize(local, SMP::LSCM_parameterizer_3<CMesh>(), border, uvmap);
    } else {
        using Border = SMP::Circular_border_arc_length_parameterizer_3<CMesh>;
        status = SMP::parameterize(local, SMP::Mean_value_coordinates_parameterizer_3<CMesh, Border>(), border, uvmap);
    }
    if (status != SMP::OK)
        return false;
    uv.resize(chart.vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Kernel::Point_2& q = uvmap[vertices[i]];
        uv[i] = {q.x(), q.y()};
    }
    return true;
}

} // namespace internal
} // namespace hv
