/*
 * Makes point samples with normals on a sphere, torus or box, optionally disturbs them, and
 * measures a triangle mesh against the surface they came from. inspect judges the mesh's topology
 * alone, while the last two functions measure distance in opposite directions. Use both:
 * meshToSurface does not notice a missing part of the surface, and surfaceToMesh does not notice
 * extra triangles far from it. Each sampler seeds its own generator, so calls do not influence one
 * another.
 */
#include "surfacesamples.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <unordered_map>

namespace morvex::testkit
{

namespace
{

Vec3 sub(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 add(const Vec3& a, const Vec3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 mul(const Vec3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}
double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}

// Three independent normal values have no preferred direction, so the scaled vector is uniform on
// the sphere. Very short draws are repeated, because dividing by their length would be inaccurate
// or impossible.
Vec3 randomUnit(std::mt19937& rng)
{
    std::normal_distribution<double> g(0, 1);
    Vec3 v;
    do {
        v = {g(rng), g(rng), g(rng)};
    } while (norm(v) < 1e-9);
    return mul(v, 1 / norm(v));
}

// Closest point on triangle abc to p (Ericson's region tests).
double pointTriangleDistance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c)
{
    // The dot products place p relative to the corners and edges; the first region that fits gives
    // the distance. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,2), no corner or
    // edge region fits and the face case at the end returns 2.
    const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return norm(ap);
    const Vec3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return norm(bp);
    const double vc = d1 * d4 - d3 * d2;
    // The nearest point lies on edge ab, at the fraction d1 / (d1 - d3) from a. In the same
    // triangle p = (0.5,-1,0) gives d1 = 0.5 and d3 = -0.5, hence the middle of the edge and a
    // distance of 1.
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return norm(sub(p, add(a, mul(ab, d1 / (d1 - d3)))));
    const Vec3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return norm(cp);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return norm(sub(p, add(a, mul(ac, d2 / (d2 - d6)))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return norm(sub(p, add(b, mul(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))))));
    // va, vb and vc are the unscaled weights of a, b and c. For the face example they are 0.5,
    // 0.25 and 0.25, so the foot of the perpendicular is (0.25,0.25,0).
    const double denom = 1 / (va + vb + vc);
    return norm(sub(p, add(a, add(mul(ab, vb * denom), mul(ac, vc * denom)))));
}

} // namespace

OrientedSamples sampleSphere(int count, double radius, const Vec3& centre, unsigned seed)
{
    std::mt19937 rng(seed);
    OrientedSamples s;
    for (int i = 0; i < count; ++i) {
        const Vec3 n = randomUnit(rng);
        s.points.push_back(add(centre, mul(n, radius)));
        s.normals.push_back(n);
    }
    return s;
}

// Uniform angles alone would crowd the inner side of the tube, where the surface is smaller. With
// R = 2 and r = 1, a draw at phi = pi is kept with probability 1/3 and one at phi = 0 is kept for
// certain. Rejected draws do not count, so the result still has count samples.
OrientedSamples sampleTorus(int count, double R, double r, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double pi = std::acos(-1.0);
    OrientedSamples s;
    while (int(s.points.size()) < count) {
        const double theta = 2 * pi * u(rng), phi = 2 * pi * u(rng);
        // Area element (R + r cos phi): rejection sampling.
        if (u(rng) * (R + r) > R + r * std::cos(phi))
            continue;
        const Vec3 n = {std::cos(phi) * std::cos(theta), std::cos(phi) * std::sin(theta), std::sin(phi)};
        const Vec3 c = {R * std::cos(theta), R * std::sin(theta), 0};
        s.points.push_back(add(c, mul(n, r)));
        s.normals.push_back(n);
    }
    return s;
}

OrientedSamples sampleBox(int count, const Vec3& h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    // Each value is proportional to the area of the two faces across that axis. Half extents of 1,
    // 2 and 3 give 6, 3 and 2, so a pick of 7 out of 11 falls in the second range and selects axis
    // 1.
    const double areas[3] = {h[1] * h[2], h[0] * h[2], h[0] * h[1]};
    const double total = areas[0] + areas[1] + areas[2];
    std::uniform_real_distribution<double> pick(0, total);
    OrientedSamples s;
    for (int i = 0; i < count; ++i) {
        const double x = pick(rng);
        const int axis = x < areas[0] ? 0 : (x < areas[0] + areas[1] ? 1 : 2);
        const double side = u(rng) < 0 ? -1 : 1;
        Vec3 p = {u(rng) * h[0], u(rng) * h[1], u(rng) * h[2]};
        // Moves the point from inside the box onto the chosen face; the other two coordinates stay
        // uniform over that face.
        p[axis] = side * h[axis];
        Vec3 n = {0, 0, 0};
        n[axis] = side;
        s.points.push_back(p);
        s.normals.push_back(n);
    }
    return s;
}

// Needs a unit normal for each point. Every normal turns by exactly the given angle, in a random
// direction, rather than by up to that angle.
void perturb(OrientedSamples& s, double angleDegrees, double positionNoise, unsigned seed)
{
    std::mt19937 rng(seed);
    const double a = angleDegrees * std::acos(-1.0) / 180;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const Vec3 n = s.normals[i];
        // The cross product gives a direction at right angles to n. Once it has unit length, the
        // cosine and sine mix below keeps the normal at unit length too.
        Vec3 t = cross(n, randomUnit(rng));
        t = mul(t, 1 / norm(t));
        s.normals[i] = add(mul(n, std::cos(a)), mul(t, std::sin(a)));
        s.points[i] = add(s.points[i], mul(randomUnit(rng), positionNoise));
    }
}

double sphereDistance(const Vec3& p, double radius, const Vec3& centre)
{
    return std::fabs(norm(sub(p, centre)) - radius);
}

double torusDistance(const Vec3& p, double R, double r)
{
    // q is the signed distance from the tube's centre circle within the plane through the z axis
    // and p. For R = 2, r = 0.5 and p = (3,0,0), q is 1 and the result 0.5.
    const double q = std::hypot(p[0], p[1]) - R;
    return std::fabs(std::hypot(q, p[2]) - r);
}

// Edges are counted twice over, with and without direction. Neighbours with the same winding run
// along their shared edge in opposite directions, so a directed edge that occurs twice reveals a
// flipped or surplus triangle. An empty mesh is reported as not closed, with no components.
MeshReport inspect(const TriangleMesh& mesh)
{
    MeshReport rep;
    std::map<std::pair<int, int>, int> directed;
    std::map<std::pair<int, int>, int> undirected;
    for (const auto& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const int a = t[k], b = t[(k + 1) % 3];
            ++directed[{a, b}];
            ++undirected[{std::min(a, b), std::max(a, b)}];
        }
    rep.closed = !mesh.triangles.empty();
    rep.edgeManifold = true;
    for (const auto& e : undirected) {
        if (e.second != 2)
            rep.closed = false;
        if (e.second > 2)
            rep.edgeManifold = false;
    }
    rep.oriented = true;
    for (const auto& e : directed)
        if (e.second != 1)
            rep.oriented = false;
    // Components by shared edges.
    std::vector<int> parent(mesh.triangles.size());
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    std::function<int(int)> find = [&](int x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
    // Remembers the first triangle seen on each edge; later triangles on that edge are joined to
    // its group. Triangles that share just a corner stay in separate components.
    std::map<std::pair<int, int>, int> owner;
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const int a = mesh.triangles[i][k], b = mesh.triangles[i][(k + 1) % 3];
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = owner.find(key);
            if (it == owner.end())
                owner[key] = int(i);
            else
                parent[find(int(i))] = find(it->second);
        }
    for (std::size_t i = 0; i < parent.size(); ++i)
        if (find(int(i)) == int(i))
            ++rep.components;
    // Vertices that no triangle uses are left out, as they would raise the Euler characteristic. A
    // tetrahedron gives 4 - 6 + 4 = 2.
    std::vector<char> used(mesh.vertices.size(), 0);
    for (const auto& t : mesh.triangles)
        for (int v : t)
            used[v] = 1;
    int v = 0;
    for (char c : used)
        v += c;
    rep.eulerCharacteristic = v - int(undirected.size()) + int(mesh.triangles.size());
    // Sums the signed volumes of the tetrahedra between the origin and each triangle. For a
    // closed, oriented mesh the parts outside it cancel, so the position of the origin does not
    // matter.
    for (const auto& t : mesh.triangles)
        rep.signedVolume += dot(mesh.vertices[t[0]], cross(mesh.vertices[t[1]], mesh.vertices[t[2]])) / 6;
    return rep;
}

// Measures at the corners of triangles, not inside them, and returns 0 for a mesh without
// triangles.
double meshToSurface(const TriangleMesh& mesh, const std::function<double(const Vec3&)>& distance)
{
    double worst = 0;
    for (const auto& t : mesh.triangles)
        for (int k : t)
            worst = std::max(worst, distance(mesh.vertices[k]));
    return worst;
}

double surfaceToMesh(const TriangleMesh& mesh, const std::vector<Vec3>& surfacePoints)
{
    if (mesh.triangles.empty())
        return std::numeric_limits<double>::infinity();
    Vec3 lo = mesh.vertices[mesh.triangles[0][0]], hi = lo;
    double edge = 0;
    for (const auto& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = mesh.vertices[t[k]];
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
            edge = std::max(edge, norm(sub(p, mesh.vertices[t[(k + 1) % 3]])));
        }
    // With cells as long as the longest edge, a triangle spans at most two cells per axis, which
    // keeps the lists short. The lower limit avoids a division by zero when all corners coincide.
    const double cell = std::max(edge, 1e-9);
    auto cellOf = [&](const Vec3& p, int a) { return int(std::floor((p[a] - lo[a]) / cell)); };
    std::unordered_map<long long, std::vector<int>> grid;
    // The offset makes indices non-negative, so that each fits its own 21 bits. Keys are distinct
    // for indices from -1000000 to 1097151 on each axis.
    auto key = [](int x, int y, int z) {
        return ((long long)(x + 1000000) << 42) | ((long long)(y + 1000000) << 21) | (long long)(z + 1000000);
    };
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        int mn[3], mx[3];
        for (int a = 0; a < 3; ++a) {
            mn[a] = mx[a] = cellOf(mesh.vertices[mesh.triangles[i][0]], a);
            for (int k = 1; k < 3; ++k) {
                mn[a] = std::min(mn[a], cellOf(mesh.vertices[mesh.triangles[i][k]], a));
                mx[a] = std::max(mx[a], cellOf(mesh.vertices[mesh.triangles[i][k]], a));
            }
        }
        // Enters the triangle in each cell its bounding box touches. It may be tested more than
        // once for a point, which does not change the minimum.
        for (int x = mn[0]; x <= mx[0]; ++x)
            for (int y = mn[1]; y <= mx[1]; ++y)
                for (int z = mn[2]; z <= mx[2]; ++z)
                    grid[key(x, y, z)].push_back(int(i));
    }
    double worst = 0;
    for (const Vec3& p : surfacePoints) {
        const int c[3] = {cellOf(p, 0), cellOf(p, 1), cellOf(p, 2)};
        // The first ring covers the 27 cells around the point. With cells of 0.1 and a best
        // distance of 0.25, the search goes on to ring 3, because a nearer triangle could still
        // lie beyond rings 1 and 2.
        double best = std::numeric_limits<double>::infinity();
        // Grow the searched shell until the best distance is within it.
        for (int ring = 1; ring < 64; ++ring) {
            for (int x = c[0] - ring; x <= c[0] + ring; ++x)
                for (int y = c[1] - ring; y <= c[1] + ring; ++y)
                    for (int z = c[2] - ring; z <= c[2] + ring; ++z) {
                        // Cells nearer than the ring were searched before.
                        if (ring > 1 && std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) < ring)
                            continue;
                        auto it = grid.find(key(x, y, z));
                        if (it == grid.end())
                            continue;
                        for (int t : it->second) {
                            const auto& tr = mesh.triangles[t];
                            best = std::min(best, pointTriangleDistance(p, mesh.vertices[tr[0]], mesh.vertices[tr[1]],
                                                                        mesh.vertices[tr[2]]));
                        }
                    }
            // Every cell outside the ring is at least ring cells away.
            if (best <= ring * cell)
                break;
        }
        worst = std::max(worst, best);
    }
    return worst;
}

} // namespace morvex::testkit
