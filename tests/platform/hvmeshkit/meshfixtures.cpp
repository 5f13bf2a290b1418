/*
 * Builds the triangle soups used as test input, converts them to and from vtkPolyData and writes
 * them as PLY. Basic shapes are generated with shared points and outward winding; other functions
 * take a soup and return a changed one, so they can be chained to make holes, noise, loose
 * triangles or mixed winding. Further shapes are non-manifold or one-sided on purpose. Triangles
 * refer to points by index, so a step that adds, drops or merges points must keep the ids in line.
 */
#include "meshfixtures.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>

namespace meshfixtures
{

namespace
{
using P = std::array<double, 3>;
constexpr double pi = 3.14159265358979323846;

// The vector must not be zero, or the division gives NaN.
P normalized(const P& p)
{
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return {p[0] / l, p[1] / l, p[2] / l};
}

// Radial noise: each point moved by up to amplitude times its distance from the centre.
Soup withRadialNoise(Soup s, double amplitude, unsigned seed)
{
    // A fixed seed makes the noise repeatable, with one draw per point in point order.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (auto& p : s.points) {
        // An amplitude of 0.1 gives factors from 0.9 to 1.1. Below 1 the factor stays positive, so
        // no point crosses the centre.
        const double f = 1.0 + amplitude * d(gen);
        p = {p[0] * f, p[1] * f, p[2] * f};
    }
    return s;
}
} // namespace

// Each level splits every triangle into four, giving 20 * 4^level triangles and 10 * 4^level + 2
// points: level 2 has 320 and 162.
Soup icosphere(int level, double r)
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    Soup s;
    s.points = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (auto& p : s.points)
        p = normalized(p);
    s.triangles = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                   {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int l = 0; l < level; ++l) {
        // Remembers the midpoint of each edge for one level, so the two triangles at an edge share
        // it and the surface stays closed.
        std::map<std::pair<long long, long long>, long long> mid;
        auto midpoint = [&](long long a, long long b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end())
                return it->second;
            const P& pa = s.points[a];
            const P& pb = s.points[b];
            // The new point is computed before push_back can move the storage; pa and pb must not
            // be used after this.
            s.points.push_back(normalized({pa[0] + pb[0], pa[1] + pb[1], pa[2] + pb[2]}));
            const long long id = static_cast<long long>(s.points.size()) - 1;
            mid[key] = id;
            return id;
        };
        std::vector<std::array<long long, 3>> next;
        for (const auto& tr : s.triangles) {
            const long long a = midpoint(tr[0], tr[1]);
            const long long b = midpoint(tr[1], tr[2]);
            const long long c = midpoint(tr[2], tr[0]);
            // Three corner triangles and the middle one, all wound like their parent. The first
            // face 0 11 5 gets midpoints 12, 13 and 14 and becomes 0 12 14, 11 13 12, 5 14 13 and
            // 12 13 14.
            next.push_back({tr[0], a, c});
            next.push_back({tr[1], b, a});
            next.push_back({tr[2], c, b});
            next.push_back({a, b, c});
        }
        s.triangles.swap(next);
    }
    // The radius comes last because midpoints are put back on the unit sphere at each level.
    for (auto& p : s.points)
        p = {p[0] * r, p[1] * r, p[2] * r};
    return s;
}

// Divides each icosahedron edge into n parts in one go, so sizes between the icosphere levels are
// possible: 20 * n^2 triangles and 10 * n^2 + 2 points. n must be at least 1.
Soup geodesicSphere(int n, double r)
{
    const Soup base = icosphere(0);
    Soup s;
    // Lattice points on icosahedron edges and corners are shared between faces: key them
    // by their (corner, weight) pairs with non-zero weight, sorted.
    std::map<std::vector<std::pair<long long, int>>, long long> index;
    auto point = [&](const std::array<long long, 3>& ids, const std::array<int, 3>& w) {
        std::vector<std::pair<long long, int>> key;
        // Corners with zero weight are left out, as two faces at an edge differ in their third
        // corner. For n = 2 the middle of edge 0-11 has the key (0,1), (11,1) from either face.
        for (int i = 0; i < 3; ++i)
            if (w[i] > 0)
                key.emplace_back(ids[i], w[i]);
        std::sort(key.begin(), key.end());
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        P p{0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int a = 0; a < 3; ++a)
                p[a] += base.points[ids[i]][a] * w[i];
        const P q = normalized(p);
        s.points.push_back({q[0] * r, q[1] * r, q[2] * r});
        const long long id = static_cast<long long>(s.points.size()) - 1;
        index.emplace(std::move(key), id);
        return id;
    };
    for (const auto& t : base.triangles) {
        // The three weights add up to n. For n = 3, at(1, 1) weighs all corners by 1 and is the
        // middle of the face.
        auto at = [&](int i, int j) { return point({t[0], t[1], t[2]}, {n - i - j, i, j}); };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n - i; ++j) {
                s.triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
                // The second triangle of a cell points the other way and doesn't exist along the
                // far edge. For n = 2 a face has three of the first kind and one of the second,
                // n^2 in total.
                if (i + j + 1 < n)
                    s.triangles.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
            }
    }
    return s;
}

Soup bumpyGeodesic(int n, double amplitude, unsigned seed)
{
    return withRadialNoise(geodesicSphere(n), amplitude, seed);
}

// Stores ring after ring, so point (i, j) has id i * nv + j. The seam points aren't stored twice.
Soup torus(double R, double r, int nu, int nv)
{
    Soup s;
    for (int i = 0; i < nu; ++i) {
        const double u = 2 * pi * i / nu;
        for (int j = 0; j < nv; ++j) {
            const double v = 2 * pi * j / nv;
            s.points.push_back(
                {(R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
        }
    }
    // Wraps both indices to close the surface. With nu = 32 and nv = 16, id(32, 3) is 3, the same
    // as id(0, 3).
    auto id = [&](int i, int j) { return static_cast<long long>(((i + nu) % nu) * nv + (j + nv) % nv); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            // d/du x d/dv points outward from the tube.
            s.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            s.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return s;
}

// Makes a cube from -1 to 1 with n by n cells on each side, 6 * n^2 + 2 points and 12 * n^2
// triangles.
Soup cube(int n)
{
    Soup s;
    // Keyed by whole grid steps, so faces share their edge and corner points without comparing
    // rounded coordinates.
    std::map<std::array<long long, 3>, long long> index;
    auto point = [&](const std::array<long long, 3>& g) {
        auto it = index.find(g);
        if (it != index.end())
            return it->second;
        // Grid step n gives exactly 1.0, which twoCubesOnVertex needs for its exact comparison.
        s.points.push_back({-1.0 + 2.0 * g[0] / n, -1.0 + 2.0 * g[1] / n, -1.0 + 2.0 * g[2] / n});
        const long long id = static_cast<long long>(s.points.size()) - 1;
        index[g] = id;
        return id;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // Taking the other two axes in cyclic order keeps a1 x a2 along +axis for each of the
            // three.
            const int a1 = (axis + 1) % 3;
            const int a2 = (axis + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    auto g = [&](int di, int dj) {
                        std::array<long long, 3> c{};
                        c[axis] = side * n;
                        c[a1] = i + di;
                        c[a2] = j + dj;
                        return point(c);
                    };
                    // (a1 x a2) = +axis: counter-clockwise seen from +axis on the far side.
                    const long long q[4] = {g(0, 0), g(1, 0), g(1, 1), g(0, 1)};
                    if (side == 1) {
                        s.triangles.push_back({q[0], q[1], q[2]});
                        s.triangles.push_back({q[0], q[2], q[3]});
                    } else {
                        // On the near side outward is -axis, so the last two corners of each
                        // triangle are swapped.
                        s.triangles.push_back({q[0], q[2], q[1]});
                        s.triangles.push_back({q[0], q[3], q[2]});
                    }
                }
        }
    return s;
}

Soup bumpySphere(int level, double amplitude, unsigned seed)
{
    return withRadialNoise(icosphere(level), amplitude, seed);
}

// Removes whole triangles by the direction of their centroid from the origin, so the rim follows
// triangle edges. Without compact all points stay under their old ids, some of them unused.
Soup removeCap(const Soup& s, const std::array<double, 3>& dir, double deg, bool compact)
{
    const P d = normalized(dir);
    const double c = std::cos(deg * pi / 180.0);
    Soup out;
    out.points = s.points;
    for (const auto& t : s.triangles) {
        // The sum of the corners isn't divided by three, since normalizing removes the factor
        // anyway.
        P g{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                g[a] += s.points[t[k]][a];
        const P n = normalized(g);
        // A small angle means a large cosine, so what stays is below c. A centroid at the origin
        // gives NaN, fails the comparison and is removed too.
        if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] < c)
            out.triangles.push_back(t);
    }
    if (compact) {
        // -1 marks points not met yet. Ids are handed out in order of first use, so a first
        // triangle 7 3 9 becomes 0 1 2, and points never met are left behind.
        std::vector<long long> idx(out.points.size(), -1);
        Soup c2;
        for (auto t : out.triangles) {
            for (auto& id : t) {
                if (idx[id] < 0) {
                    idx[id] = static_cast<long long>(c2.points.size());
                    c2.points.push_back(out.points[id]);
                }
                id = idx[id];
            }
            c2.triangles.push_back(t);
        }
        return c2;
    }
    return out;
}

// Gives each triangle three points of its own, so triangle 2 uses ids 6, 7 and 8 and no two
// triangles share an edge by id.
Soup unwelded(const Soup& s)
{
    Soup out;
    for (const auto& t : s.triangles) {
        const long long b = static_cast<long long>(out.points.size());
        for (int k = 0; k < 3; ++k)
            out.points.push_back(s.points[t[k]]);
        out.triangles.push_back({b, b + 1, b + 2});
    }
    return out;
}

// Swaps the last two corners of triangles 0, k, 2k and so on. k must be positive, or the loop
// wouldn't advance.
Soup reverseEvery(const Soup& s, int k)
{
    Soup out = s;
    for (std::size_t i = 0; i < out.triangles.size(); i += k)
        std::swap(out.triangles[i][1], out.triangles[i][2]);
    return out;
}

Soup append(const Soup& a, const Soup& b)
{
    Soup out = a;
    // Ids of b move up by the number of points in a. Nothing is welded, even where points
    // coincide.
    const long long off = static_cast<long long>(a.points.size());
    out.points.insert(out.points.end(), b.points.begin(), b.points.end());
    for (auto t : b.triangles)
        out.triangles.push_back({t[0] + off, t[1] + off, t[2] + off});
    return out;
}

// Scales about the origin first and shifts afterwards, so the shift isn't scaled.
Soup translated(const Soup& s, double dx, double dy, double dz, double scale)
{
    Soup out = s;
    for (auto& p : out.points)
        p = {p[0] * scale + dx, p[1] * scale + dy, p[2] * scale + dz};
    return out;
}

// Edge 0-1 ends up with four triangles, two from each tetrahedron, the simplest case of a
// non-manifold edge between closed bodies.
Soup twoTetrahedraOnEdge()
{
    Soup s;
    // Shared edge 0-1 along x; apexes on either side.
    s.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0.5, 1}, {0.5, -1, 0}, {0.5, -0.5, -1}};
    auto tet = [&](long long a, long long b, long long c, long long d) {
        // Outward for a positively oriented (a, b, c, d).
        s.triangles.push_back({a, c, b});
        s.triangles.push_back({a, b, d});
        s.triangles.push_back({b, c, d});
        s.triangles.push_back({a, d, c});
    };
    tet(0, 1, 2, 3);
    tet(0, 1, 4, 5);
    // Make each tetrahedron outward: check orientation sign and flip if needed.
    for (int t = 0; t < 2; ++t) {
        // Sums six times the signed volume over the four faces. Faces with point 0 at the origin
        // add nothing, which leaves 1 for both tetrahedra, so neither is flipped with these
        // coordinates.
        double vol = 0;
        for (int f = 4 * t; f < 4 * t + 4; ++f) {
            const P& a = s.points[s.triangles[f][0]];
            const P& b = s.points[s.triangles[f][1]];
            const P& c = s.points[s.triangles[f][2]];
            vol += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
        if (vol < 0)
            for (int f = 4 * t; f < 4 * t + 4; ++f)
                std::swap(s.triangles[f][1], s.triangles[f][2]);
    }
    return s;
}

Soup twoCubesOnVertex()
{
    const Soup a = cube(1);
    Soup b = translated(a, 2, 2, 2);
    // Weld b's corner (-1,-1,-1)+2 = (1,1,1) onto a's corner (1,1,1).
    Soup out = append(a, b);
    // Both corners are found by exact comparison, which works because cube(1) and a shift by 2
    // give whole numbers.
    long long ca = -1;
    long long cb = -1;
    for (std::size_t i = 0; i < a.points.size(); ++i)
        if (a.points[i] == P{1, 1, 1})
            ca = static_cast<long long>(i);
    for (std::size_t i = 0; i < b.points.size(); ++i)
        if (b.points[i] == P{1, 1, 1})
            cb = static_cast<long long>(i + a.points.size());
    // Only the triangles are redirected. The point cb stays in the list unused, so there are still
    // 16 points.
    for (auto& t : out.triangles)
        for (auto& id : t)
            if (id == cb)
                id = ca;
    return out;
}

// The edge that carries the fin has three triangles, and the fin's other two edges are open.
Soup sphereWithFin()
{
    Soup s = icosphere(2);
    // A fin: one extra triangle on the first edge, standing out of the surface.
    const auto t = s.triangles[0];
    const P& a = s.points[t[0]];
    const P& b = s.points[t[1]];
    // The midpoint of the edge would be half the sum; 0.9 puts the tip 1.8 times as far from the
    // centre.
    s.points.push_back({(a[0] + b[0]) * 0.9, (a[1] + b[1]) * 0.9, (a[2] + b[2]) * 0.9});
    s.triangles.push_back({t[0], t[1], static_cast<long long>(s.points.size()) - 1});
    return s;
}

// Each step around the ring adds two points, 2i and 2i + 1, at the two ends of a segment that
// turns by u / 2. Such a strip has one side only, so no choice of winding is consistent
// everywhere.
Soup moebiusStrip(int n)
{
    Soup s;
    for (int i = 0; i < n; ++i) {
        const double u = 2 * pi * i / n;
        for (int side = 0; side < 2; ++side) {
            const double w = side == 0 ? -0.3 : 0.3;
            s.points.push_back({(1 + w * std::cos(u / 2)) * std::cos(u), (1 + w * std::cos(u / 2)) * std::sin(u),
                                w * std::sin(u / 2)});
        }
    }
    for (int i = 0; i < n; ++i) {
        const long long a0 = 2 * i, a1 = 2 * i + 1;
        long long b0 = 2 * ((i + 1) % n), b1 = 2 * ((i + 1) % n) + 1;
        // After a full turn u / 2 is pi, so side 0 arrives where side 1 began. The last quad
        // therefore joins points 1 and 0 instead of 0 and 1.
        if (i == n - 1)
            std::swap(b0, b1); // the half twist
        s.triangles.push_back({a0, b0, b1});
        s.triangles.push_back({a0, b1, a1});
    }
    return s;
}

vtkSmartPointer<vtkPolyData> toPolyData(const Soup& s)
{
    auto pts = vtkSmartPointer<vtkPoints>::New();
    // Must come before the first insertion: vtkPoints holds floats by default, and coordinates
    // would be rounded.
    pts->SetDataTypeToDouble();
    for (const auto& p : s.points)
        pts->InsertNextPoint(p[0], p[1], p[2]);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    for (const auto& t : s.triangles) {
        const vtkIdType ids[3] = {t[0], t[1], t[2]};
        polys->InsertNextCell(3, ids);
    }
    auto pd = vtkSmartPointer<vtkPolyData>::New();
    pd->SetPoints(pts);
    pd->SetPolys(polys);
    return pd;
}

// Reads points and polygons only; strips, lines and single vertices are passed over. A missing
// point object gives no points.
Soup fromPolyData(vtkPolyData* pd)
{
    Soup s;
    for (vtkIdType i = 0; pd->GetPoints() && i < pd->GetNumberOfPoints(); ++i) {
        double p[3];
        pd->GetPoints()->GetPoint(i, p);
        s.points.push_back({p[0], p[1], p[2]});
    }
    // NewIterator hands over a reference that the caller owns; TakeSmartPointer adopts it without
    // adding another, so it is released at the end.
    auto it = vtk::TakeSmartPointer(pd->GetPolys()->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
        vtkIdType n;
        const vtkIdType* ids;
        it->GetCurrentCell(n, ids);
        // Fans a polygon from its first id, so 0 1 2 3 becomes 0 1 2 and 0 2 3. Cells with fewer
        // than three ids add nothing.
        for (vtkIdType k = 1; k + 1 < n; ++k)
            s.triangles.push_back({ids[0], ids[k], ids[k + 1]});
    }
    return s;
}

// Counts edges used by exactly one triangle, whatever the winding. A single triangle gives 3; an
// edge with three triangles isn't a border.
int borderEdgeCount(const Soup& s)
{
    std::map<std::pair<long long, long long>, int> count;
    for (const auto& t : s.triangles)
        for (int k = 0; k < 3; ++k)
            ++count[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
    int b = 0;
    for (const auto& c : count)
        b += c.second == 1;
    return b;
}

// Returns false on failure and fills error if it isn't null. QSaveFile writes to a temporary file
// and replaces the target on commit, so a failed write leaves an existing file as it was.
bool writePly(const QString& path, const Soup& s, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray header = QStringLiteral("ply\nformat binary_little_endian 1.0\nelement vertex %1\n"
                                             "property double x\nproperty double y\nproperty double z\n"
                                             "element face %2\nproperty list uchar int vertex_indices\nend_header\n")
                                  .arg(s.points.size())
                                  .arg(s.triangles.size())
                                  .toLatin1();
    QByteArray body;
    // A point takes three doubles, 24 bytes, and a triangle one count byte plus three 32-bit ids,
    // 13 bytes. An icosahedron needs 12 * 24 + 20 * 13 = 548.
    body.reserve(static_cast<int>(s.points.size() * 24 + s.triangles.size() * 13));
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the PLY body is written in memory order");
    for (const auto& p : s.points)
        body.append(reinterpret_cast<const char*>(p.data()), 24);
    for (const auto& t : s.triangles) {
        body.append(char(3));
        // The header declares the ids as int, so they're narrowed to 32 bits and must fit that
        // range.
        const std::int32_t ids[3] = {static_cast<std::int32_t>(t[0]), static_cast<std::int32_t>(t[1]),
                                     static_cast<std::int32_t>(t[2])};
        body.append(reinterpret_cast<const char*>(ids), 12);
    }
    // write() returns the number of bytes taken or -1, so comparing with the size catches short
    // writes as well as errors.
    if (file.write(header) != header.size() || file.write(body) != body.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // The target is replaced only here, so this step can still fail after all bytes were written.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace meshfixtures
