/*
 * Repairs a triangle soup by turning it into a CGAL surface mesh, editing that mesh and writing it
 * back as a soup. repairSoup runs the steps in a fixed order; the helpers work on the one mesh and
 * add their counts and warnings to the same report. Two property maps carry the input number of
 * vertices and faces through the edits, with -1 for elements created on the way, and the output
 * lists of origins are read from them. The caller's soup is replaced only after the final checks
 * pass.
 */
#include "repairpipeline.h"

#include "cgaltypes.h"
#include "polygonlist.h"

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/manifoldness.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace PMP = CGAL::Polygon_mesh_processing;

namespace hv
{
namespace internal
{

namespace
{
using VD = CMesh::Vertex_index;
using FD = CMesh::Face_index;
using HD = CMesh::Halfedge_index;

// Runs the half-edge builder only for its verdict and drops the arrays. The builder does not check
// ids itself, so they must lie within the points and no triangle may repeat one.
bool isManifoldAsGiven(const TriangleSoup& soup)
{
    PolygonList polygons;
    polygons.ids.reserve(3 * soup.triangles.size());
    for (const auto& t : soup.triangles)
        polygons.add(t.begin(), t.end());
    HalfedgeArrays arrays;
    return buildManifoldHalfedges(static_cast<int>(soup.points.size()), polygons, arrays);
}

void buildMesh(const TriangleSoup& soup, CMesh& mesh, RepairReport& report)
{
    std::vector<CPoint> points;
    std::vector<std::vector<std::size_t>> polygons;
    toCgalSoup(soup, points, polygons);
    // A clean manifold keeps its winding: the orienter runs only when it must.
    if (!isManifoldAsGiven(soup)) {
        report.reoriented = true;
        PMP::orient_polygon_soup(points, polygons);
    }
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
}

// One fan per vertex: the walk around it meets every half-edge that ends there. (The
// library's per-vertex test visits the whole mesh each time.)
bool hasNonManifoldVertex(CMesh& mesh)
{
    auto count = mesh.add_property_map<VD, int>("v:incoming", 0).first;
    // Counts all half-edges ending at each vertex, to compare with one walk around it. Where two
    // closed fans of six triangles touch in a point, the count is 12 but the walk meets only 6.
    for (HD h : mesh.halfedges())
        ++count[mesh.target(h)];
    bool bad = false;
    for (VD v : mesh.vertices()) {
        if (mesh.is_isolated(v))
            continue;
        int around = 0;
        for (HD h : CGAL::halfedges_around_target(mesh.halfedge(v), mesh)) {
            (void)h;
            ++around;
        }
        if (around != count[v])
            bad = true;
    }
    mesh.remove_property_map(count);
    return bad;
}

// Each hole is represented by one of its border half-edges. Its edge count is taken before
// anything is filled and serves for the sort, the size limit and the choice of algorithm. A
// max_hole_edges of 0 or less means no limit.
void fillHoles(CMesh& mesh, const MeshRepairParameters& params, RepairReport& report)
{
    std::vector<HD> cycles;
    PMP::extract_boundary_cycles(mesh, std::back_inserter(cycles));
    std::vector<std::pair<int, HD>> sized;
    for (HD h : cycles) {
        int n = 0;
        for (HD g : CGAL::halfedges_around_face(h, mesh)) {
            (void)g;
            ++n;
        }
        sized.emplace_back(n, h);
    }
    // Smallest first; ties by the mesh's own index order, so the result is repeatable.
    std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (const auto& [n, h] : sized) {
        if (params.max_hole_edges > 0 && n > params.max_hole_edges) {
            ++report.holesLeft;
            continue;
        }
        std::vector<FD> faces;
        std::vector<VD> vertices;
        // The cubic search becomes too slow on long borders, so holes of more than 1000 edges do
        // without it.
        const bool big = n > 1000;
        if (params.fairing_continuity >= 0) {
            auto result = PMP::triangulate_refine_and_fair_hole(
                mesh, h, std::back_inserter(faces), std::back_inserter(vertices),
                CGAL::parameters::fairing_continuity(static_cast<unsigned>(params.fairing_continuity))
                    .do_not_use_cubic_algorithm(big));
            // A failed fairing still leaves the refined triangulation in place.
            if (!std::get<0>(result) && faces.empty())
                report.warnings.push_back("fairing a hole of " + std::to_string(n) + " edges failed");
        } else {
            PMP::triangulate_and_refine_hole(mesh, h, std::back_inserter(faces), std::back_inserter(vertices),
                                             CGAL::parameters::do_not_use_cubic_algorithm(big));
        }
        // Whether new faces exist decides the outcome for both branches; holesLeft therefore
        // counts holes that failed as well as those skipped for their size.
        if (faces.empty()) {
            ++report.holesLeft;
            report.warnings.push_back("a hole of " + std::to_string(n) + " edges could not be triangulated");
        } else {
            ++report.holesFilled;
        }
    }
}

// Turns each component so that its signed volume is not clearly negative. Components are judged
// one by one, so a shell nested inside another is turned outward too.
void orientComponents(CMesh& mesh, RepairReport& report)
{
    auto fcc = mesh.add_property_map<FD, std::size_t>("f:orientcc", 0).first;
    const std::size_t n = PMP::connected_components(mesh, fcc);
    report.components = static_cast<int>(n);
    std::vector<std::vector<FD>> faces(n);
    for (FD f : mesh.faces())
        faces[fcc[f]].push_back(f);
    CGAL::Bbox_3 box;
    for (VD v : mesh.vertices())
        box += mesh.point(v).bbox();
    // The diagonal of the whole mesh, not of one component, sets the scale for the volume
    // threshold below.
    const double diag = std::sqrt(CGAL::square(box.xmax() - box.xmin()) + CGAL::square(box.ymax() - box.ymin()) +
                                  CGAL::square(box.zmax() - box.zmin()));
    for (std::size_t c = 0; c < n; ++c) {
        // Signed volume about the component's centroid, so far-off models lose no precision.
        double g[3] = {0, 0, 0};
        std::size_t count = 0;
        for (FD f : faces[c])
            for (VD v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
                const CPoint& p = mesh.point(v);
                g[0] += p.x();
                g[1] += p.y();
                g[2] += p.z();
                ++count;
            }
        // The max avoids a division by zero if a component has no corners.
        for (double& x : g)
            x /= static_cast<double>(std::max<std::size_t>(count, 1));
        double volume = 0.0;
        for (FD f : faces[c]) {
            HD h = mesh.halfedge(f);
            const CPoint& a = mesh.point(mesh.source(h));
            const CPoint& b = mesh.point(mesh.target(h));
            const CPoint& d = mesh.point(mesh.target(mesh.next(h)));
            const double ax = a.x() - g[0], ay = a.y() - g[1], az = a.z() - g[2];
            const double bx = b.x() - g[0], by = b.y() - g[1], bz = b.z() - g[2];
            const double cx = d.x() - g[0], cy = d.y() - g[1], cz = d.z() - g[2];
            // The triple product is six times the signed volume of the tetrahedron between the
            // centroid and the face; its sign follows the face's winding.
            volume += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
        }
        volume /= 6.0;
        // A nearly flat component has a volume whose sign is mostly rounding, so it keeps its
        // winding. With a diagonal of 10 the threshold is 1e-12 * 1000 = 1e-9.
        if (volume < 0.0 && std::abs(volume) > 1e-12 * diag * diag * diag) {
            // The list holds a whole component, so no edge is shared with a face that keeps its
            // old direction.
            PMP::reverse_face_orientations(faces[c], mesh);
            ++report.componentsReversed;
        }
    }
    mesh.remove_property_map(fcc);
}

// Size is measured in faces relative to the largest component: with a fraction of 0.25 and a
// largest component of 400 faces, one of 100 stays and one of 99 goes. A fraction of 0 or less
// keeps everything.
void removeSmallComponents(CMesh& mesh, double fraction, RepairReport& report)
{
    if (fraction <= 0.0 || mesh.number_of_faces() == 0)
        return;
    auto fcc = mesh.add_property_map<FD, std::size_t>("f:cc", 0).first;
    const std::size_t n = PMP::connected_components(mesh, fcc);
    std::vector<std::size_t> size(n, 0);
    for (FD f : mesh.faces())
        ++size[fcc[f]];
    const std::size_t largest = *std::max_element(size.begin(), size.end());
    std::vector<std::size_t> keep;
    for (std::size_t c = 0; c < n; ++c)
        if (static_cast<double>(size[c]) >= fraction * static_cast<double>(largest))
            keep.push_back(c);
    if (keep.size() < n) {
        report.removedComponents = static_cast<int>(n - keep.size());
        PMP::keep_connected_components(mesh, keep, fcc, CGAL::parameters::default_values());
    }
    mesh.remove_property_map(fcc);
}
} // namespace

// On failure the soup and both origin lists stay as they were passed in. The report can still be
// filled in, so a caller can read which steps ran and why the result was refused.
bool repairSoup(TriangleSoup& soup, const MeshRepairParameters& params, std::vector<int>& pointOrigin,
                std::vector<int>& triangleOrigin, RepairReport& report)
{
    if (soup.triangles.empty())
        return false;
    const std::size_t givenPoints = soup.points.size();
    const std::size_t givenFaces = soup.triangles.size();
    CMesh mesh;
    buildMesh(soup, mesh, report);
    // The soup builder adds points and polygons in order into an empty mesh, so the
    // indices are the input numbers; copies made by the orienter come after.
    auto vorig = mesh.add_property_map<VD, int>("v:orig", -1).first;
    auto forig = mesh.add_property_map<FD, int>("f:orig", -1).first;
    for (VD v : mesh.vertices())
        vorig[v] = static_cast<std::size_t>(v) < givenPoints ? static_cast<int>(v) : -1;
    for (FD f : mesh.faces())
        forig[f] = static_cast<std::size_t>(f) < givenFaces ? static_cast<int>(f) : -1;

    // Stitching comes first, since an unstitched seam would look like a hole to the filling step.
    // Small components go before the filling so that no work is spent on them, and orientation
    // comes last because a volume is most meaningful once the surface is closed.
    report.stitched = static_cast<int>(PMP::stitch_borders(mesh));
    report.splitVertices = static_cast<int>(PMP::duplicate_non_manifold_vertices(mesh));
    if (params.remove_degenerate_faces)
        PMP::remove_degenerate_faces(mesh);
    PMP::remove_isolated_vertices(mesh);
    removeSmallComponents(mesh, params.min_component_fraction, report);
    if (params.fill_holes)
        fillHoles(mesh, params, report);
    if (params.orient_outward)
        orientComponents(mesh, report);

    bool ok = mesh.number_of_faces() > 0 && CGAL::is_valid_polygon_mesh(mesh) && CGAL::is_triangle_mesh(mesh) &&
              !hasNonManifoldVertex(mesh);
    // This test also runs when remove_degenerate_faces is off, so a degenerate face left in the
    // mesh then makes the repair fail.
    for (FD f : mesh.faces())
        ok = ok && !PMP::is_degenerate_triangle_face(f, mesh);
    report.valid = ok;
    report.closed = CGAL::is_closed(mesh);
    if (!ok)
        return false;

    // Back to a soup: surviving elements in input order, then new ones in creation order.
    auto order = [](auto range, auto orig) {
        using D = typename std::decay<decltype(*range.begin())>::type;
        std::vector<D> v(range.begin(), range.end());
        std::stable_sort(v.begin(), v.end(), [&](D a, D b) {
            const int oa = orig[a], ob = orig[b];
            if ((oa < 0) != (ob < 0))
                return oa >= 0;
            // Elements with origins -1, 4, -1, 2 at indices 0 to 3 come out in the order 3, 1, 0,
            // 2.
            return oa >= 0 ? oa < ob : a < b;
        });
        return v;
    };
    const std::vector<VD> vs = order(mesh.vertices(), vorig);
    const std::vector<FD> fs = order(mesh.faces(), forig);
    auto newIndex = mesh.add_property_map<VD, int>("v:new", -1).first;
    TriangleSoup out;
    out.points.reserve(vs.size());
    pointOrigin.clear();
    for (VD v : vs) {
        // Removed vertices can leave gaps in the mesh's numbering, so triangles must use this
        // dense index.
        newIndex[v] = static_cast<int>(out.points.size());
        // Surviving points keep their exact input coordinates.
        if (vorig[v] >= 0) {
            out.points.push_back(soup.points[vorig[v]]);
        } else {
            const CPoint& p = mesh.point(v);
            out.points.emplace_back(p.x(), p.y(), p.z());
        }
        pointOrigin.push_back(vorig[v]);
    }
    triangleOrigin.clear();
    for (FD f : fs) {
        std::array<int, 3> t{};
        int k = 0;
        for (VD v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            t[k++] = newIndex[v];
        // A surviving face starts at its first input corner again.
        if (forig[f] >= 0) {
            const auto& in = soup.triangles[forig[f]];
            // Edits may have taken the first input corner away from the face; three rotations then
            // bring the triangle back to where it began. Rotating never changes the winding.
            for (int r = 0; r < 3 && pointOrigin[t[0]] != in[0]; ++r)
                std::rotate(t.begin(), t.begin() + 1, t.end());
        }
        out.triangles.push_back(t);
        triangleOrigin.push_back(forig[f]);
    }
    // Replaced last, because the loops above still read input points and triangles from it.
    soup = std::move(out);
    return true;
}

} // namespace internal
} // namespace hv
