/*
 * Judges whether a flattened chart is usable and supplies two direct flattenings that need no
 * solver. Acceptance runs from cheap to costly: face orientation, then area distortion after
 * scaling to equal total area, then a sweep over the border edges. The tests rely on faces[i] and
 * chart.triangles[i] being the same triangle with the same corner order.
 */
#include "chartquality.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace hv
{
namespace internal
{

namespace
{
// Twice the signed area of triangle abc, positive when it runs counter-clockwise.
double cross2(const Uv& a, const Uv& b, const Uv& c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Proper crossing of two segments that share no end point.
bool segmentsCross(const Uv& a, const Uv& b, const Uv& c, const Uv& d)
{
    // Each segment's ends must lie strictly on opposite sides of the other, so touching or
    // collinear segments do not count as crossing.
    const double d1 = cross2(c, d, a);
    const double d2 = cross2(c, d, b);
    const double d3 = cross2(a, b, c);
    const double d4 = cross2(a, b, d);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

bool borderCrossesItself(const AtlasMesh& mesh, const std::vector<int>& faces, const ChartMesh& chart,
                         const std::vector<Uv>& uv)
{
    std::map<int, int> inChart;
    for (std::size_t i = 0; i < faces.size(); ++i)
        inChart.emplace(faces[i], static_cast<int>(i));
    std::vector<std::pair<int, int>> edges;
    for (std::size_t i = 0; i < faces.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const int n = mesh.neighbours[faces[i]][k];
            // Edge k runs from corner k to k + 1 and is border when no face of this chart lies
            // across it.
            if (n < 0 || !inChart.count(n))
                edges.emplace_back(chart.triangles[i][k], chart.triangles[i][(k + 1) % 3]);
        }
    // Sweep along u: only segments whose u ranges overlap are compared.
    std::vector<std::pair<double, int>> order;
    for (std::size_t e = 0; e < edges.size(); ++e)
        order.emplace_back(std::min(uv[edges[e].first][0], uv[edges[e].second][0]), static_cast<int>(e));
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& e = edges[order[i].second];
        const double maxU = std::max(uv[e.first][0], uv[e.second][0]);
        // Starts are sorted, so the first one beyond maxU ends the search: for an edge spanning u
        // 0 to 2 and later starts 1, 3, 5, only the first is compared.
        for (std::size_t j = i + 1; j < order.size() && order[j].first <= maxU; ++j) {
            const auto& f = edges[order[j].second];
            // Edges joined at a chart vertex meet there by design.
            if (e.first == f.first || e.first == f.second || e.second == f.first || e.second == f.second)
                continue;
            if (segmentsCross(uv[e.first], uv[e.second], uv[f.first], uv[f.second]))
                return true;
        }
    }
    return false;
}
} // namespace

bool acceptFlattening(const AtlasMesh& mesh, const std::vector<int>& faces, const ChartMesh& chart, std::vector<Uv>& uv)
{
    int positive = 0;
    int negative = 0;
    double uvArea = 0.0;
    double area = 0.0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& t = chart.triangles[i];
        const double a = 0.5 * cross2(uv[t[0]], uv[t[1]], uv[t[2]]);
        if (!std::isfinite(a))
            return false;
        positive += a > 0;
        negative += a < 0;
        uvArea += std::abs(a);
        area += mesh.faceArea[faces[i]];
    }
    const int n = static_cast<int>(faces.size());
    // A zero-area face counts on neither side, so a single collapsed face fails this test too.
    if (positive != n && negative != n)
        return false;
    // Negating u reverses every orientation and keeps the areas; the flip stays in uv even if a
    // later test rejects the chart.
    if (negative == n) {
        for (Uv& p : uv)
            p[0] = -p[0];
    }
    // An empty face list gets this far and is rejected here, before the division.
    if (!(uvArea > 0.0))
        return false;
    // With a 3D area of 4 and a UV area of 1 the scale is 4, so a face of UV area 0.25 and 3D area
    // 1 has ratio 1, meaning no area distortion.
    const double scale = area / uvArea;
    double good = 0.0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& t = chart.triangles[i];
        const double ratio = 0.5 * std::abs(cross2(uv[t[0]], uv[t[1]], uv[t[2]])) * scale / mesh.faceArea[faces[i]];
        if (ratio < 1.0 / 8.0 || ratio > 8.0)
            return false;
        if (ratio >= 0.5 && ratio <= 2.0)
            good += mesh.faceArea[faces[i]];
    }
    if (good < 0.95 * area)
        return false;
    // Orientation alone cannot show two distant parts of the chart lying over each other, so the
    // border is swept last.
    return !borderCrossesItself(mesh, faces, chart, uv);
}

void projectChart(const AtlasMesh& mesh, const std::vector<int>& faces, const ChartMesh& chart, std::vector<Uv>& uv)
{
    OGF::Vector3d n;
    for (int f : faces)
        n += mesh.faceNormal[f] * mesh.faceArea[f];
    n.normalize();
    // Any unit vector off the normal starts the plane's basis.
    const OGF::Vector3d seed = std::abs(n.x) < 0.6 ? OGF::Vector3d(1, 0, 0) : OGF::Vector3d(0, 1, 0);
    const OGF::Vector3d e1 = seed.cross(n).normalized();
    // e1, e2 and n form a right-handed frame, so faces turned towards the mean normal come out
    // with positive UV area.
    const OGF::Vector3d e2 = n.cross(e1);
    uv.resize(chart.vertices.size());
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        const OGF::Point3d& p = mesh.points[chart.vertices[i]];
        uv[i] = {p.dot(e1), p.dot(e2)};
    }
}

void flattenTriangle(const AtlasMesh& mesh, int face, std::vector<Uv>& uv)
{
    const auto& ids = mesh.faces[face];
    const OGF::Vector3d e1 = mesh.points[ids[1]] - mesh.points[ids[0]];
    const OGF::Vector3d e2 = mesh.points[ids[2]] - mesh.points[ids[0]];
    const double l1 = e1.length();
    // The first edge lies on the u axis; x is the third corner's distance along it and y its
    // height above it. Corners (0,0,0), (3,0,0), (0,4,0) give l1 = 3, x = 0, y = 4. The first edge
    // must have non-zero length.
    const double x = e1.dot(e2) / l1;
    const double y = e1.cross(e2).length() / l1;
    uv = {{0.0, 0.0}, {l1, 0.0}, {x, y}};
}

} // namespace internal
} // namespace hv
