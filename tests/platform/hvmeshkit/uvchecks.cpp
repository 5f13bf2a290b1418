/*
 * Measures a UV atlas by brute force and returns the findings as numbers for the caller to judge.
 * The mesh is read into plain arrays first, and unsuitable texture coordinates end the work early.
 * Faces are then grouped into charts, and those chart numbers drive the texel ownership, the ring
 * around each chart and the alpha comparison. One rasteriser serves coverage, overlap counting and
 * normal sampling, at different resolutions and edge rules. Faces flagged 3 are left out of every
 * per-face measurement, though their points still count towards the UV range.
 */
#include "uvchecks.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace uvchecks
{

namespace
{
using V2 = std::array<double, 2>;
using V3 = std::array<double, 3>;

// Twice the signed area of the triangle, positive when a, b, c run counter-clockwise.
double cross2(const V2& a, const V2& b, const V2& c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Finds the representative of i in the union-find forest. Each step points i at its grandparent,
// which shortens the path for later lookups.
int findRoot(std::vector<int>& p, int i)
{
    while (p[i] != i)
        i = p[i] = p[p[i]];
    return i;
}

// Calls fn(i, j, w0, w1, w2) for every texel (of a grid with `res` cells per unit) whose
// centre lies inside or on the triangle; w are barycentric weights.
template <class Fn> void raster(const V2& a, const V2& b, const V2& c, int res, bool strict, Fn fn)
{
    // Scaling by res makes each texel a unit square, so texel (i, j) has its centre at (i + 0.5, j
    // + 0.5).
    const V2 p[3] = {{a[0] * res, a[1] * res}, {b[0] * res, b[1] * res}, {c[0] * res, c[1] * res}};
    // The area keeps its sign, so dividing by it gives positive weights inside the triangle for
    // either winding. A zero area has no such weights and is skipped.
    const double area = cross2(p[0], p[1], p[2]);
    if (area == 0.0)
        return;
    // The bounding box is clamped to the grid, so parts of a triangle outside [0, 1] produce no
    // calls and cannot index outside the caller's buffers.
    const int i0 = std::max(0, static_cast<int>(std::floor(std::min({p[0][0], p[1][0], p[2][0]}))));
    const int i1 = std::min(res - 1, static_cast<int>(std::ceil(std::max({p[0][0], p[1][0], p[2][0]}))));
    const int j0 = std::max(0, static_cast<int>(std::floor(std::min({p[0][1], p[1][1], p[2][1]}))));
    const int j1 = std::min(res - 1, static_cast<int>(std::ceil(std::max({p[0][1], p[1][1], p[2][1]}))));
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            const V2 q{i + 0.5, j + 0.5};
            const double w0 = cross2(p[1], p[2], q) / area;
            const double w1 = cross2(p[2], p[0], q) / area;
            const double w2 = cross2(p[0], p[1], q) / area;
            // Strict mode drops centres on an edge, so two triangles that merely share an edge do
            // not both claim a sample. The loose mode keeps them, so no texel on a seam between
            // neighbours is lost.
            const bool in = strict ? (w0 > 1e-9 && w1 > 1e-9 && w2 > 1e-9) : (w0 >= 0 && w1 >= 0 && w2 >= 0);
            if (in)
                fn(i, j, w0, w1, w2);
        }
}
} // namespace

// Needs one faceFlags entry per triangle. A non-null image holds S x S pixels of four bytes; with
// a null image the alpha and normal checks are skipped and their results stay 0.
AtlasReport checkAtlas(vtkPolyData* out, const std::vector<bool>& border, const std::vector<char>& faceFlags,
                       const unsigned char* image, int S, const NormalField& normal)
{
    AtlasReport r;
    r.points = static_cast<int>(out->GetNumberOfPoints());
    std::vector<V3> P(r.points);
    for (int i = 0; i < r.points; ++i)
        out->GetPoint(i, P[i].data());
    std::vector<std::array<long long, 3>> T;
    auto it = vtk::TakeSmartPointer(out->GetPolys()->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
        vtkIdType n;
        const vtkIdType* ids;
        it->GetCurrentCell(n, ids);
        T.push_back({ids[0], ids[1], ids[2]});
    }
    r.triangles = static_cast<int>(T.size());
    auto* tc = vtkFloatArray::SafeDownCast(out->GetPointData()->GetTCoords());
    // The cast gives null for absent or non-float coordinates, and the leading test on tc keeps
    // the later calls from using it. On failure only the point and triangle counts are filled in.
    r.tcoordsOk = tc && std::string(tc->GetName() ? tc->GetName() : "") == "TCoords" &&
                  tc->GetNumberOfComponents() == 2 && tc->GetNumberOfTuples() == r.points;
    if (!r.tcoordsOk)
        return r;
    std::vector<V2> uv(r.points);
    r.minUv = 1e300;
    r.maxUv = -1e300;
    for (int i = 0; i < r.points; ++i) {
        uv[i] = {tc->GetComponent(i, 0), tc->GetComponent(i, 1)};
        r.minUv = std::min({r.minUv, uv[i][0], uv[i][1]});
        r.maxUv = std::max({r.maxUv, uv[i][0], uv[i][1]});
    }

    // Charts: components over shared point ids of the used faces.
    std::vector<int> parent(r.points);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<char> used(T.size(), 0);
    for (std::size_t f = 0; f < T.size(); ++f) {
        used[f] = faceFlags[f] != 3;
        if (!used[f])
            continue;
        // Joining corner 0 with corners 1 and 2 puts all three in one set. Faces therefore share a
        // chart only through common point ids; points duplicated along a seam keep charts apart,
        // even at equal positions.
        parent[findRoot(parent, static_cast<int>(T[f][0]))] = findRoot(parent, static_cast<int>(T[f][1]));
        parent[findRoot(parent, static_cast<int>(T[f][0]))] = findRoot(parent, static_cast<int>(T[f][2]));
    }
    std::map<int, int> chartId;
    std::vector<int> chartOf(T.size(), -1);
    for (std::size_t f = 0; f < T.size(); ++f)
        if (used[f])
            chartOf[f] = chartId.emplace(findRoot(parent, static_cast<int>(T[f][0])), static_cast<int>(chartId.size()))
                             .first->second;
    r.charts = static_cast<int>(chartId.size());

    // Per face: outward UV area, 3D area, density.
    double totalArea = 0, weighted = 0;
    std::vector<double> density(T.size(), 0.0), area3(T.size(), 0.0);
    for (std::size_t f = 0; f < T.size(); ++f) {
        if (!used[f])
            continue;
        // Output is wound inward: (t0, t2, t1) is the outward order.
        const double a = 0.5 * cross2(uv[T[f][0]], uv[T[f][2]], uv[T[f][1]]);
        const V3& p0 = P[T[f][0]];
        const V3& p1 = P[T[f][1]];
        const V3& p2 = P[T[f][2]];
        const V3 u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const V3 v{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double A =
            0.5 * std::sqrt(std::pow(u[1] * v[2] - u[2] * v[1], 2) + std::pow(u[2] * v[0] - u[0] * v[2], 2) +
                            std::pow(u[0] * v[1] - u[1] * v[0], 2));
        // Written as a negation so that a NaN area counts as bad too.
        if (!(a > 0))
            ++r.badUvFaces;
        r.fill += std::abs(a);
        area3[f] = A;
        // The square root turns the area ratio into a length ratio: UV area 0.01 on a 3D area of 1
        // gives density 0.1.
        density[f] = std::sqrt(std::abs(a) / A);
        totalArea += A;
        weighted += A * density[f];
    }
    // The mean is weighted by 3D area. Two equal faces with densities 0.1 and 0.5 give 0.3 and
    // ratios of about 0.33 and 1.67, so densityWithin2 is 0.5 and densityWithin4 is 1.
    const double mean = weighted / totalArea;
    for (std::size_t f = 0; f < T.size(); ++f) {
        if (!used[f])
            continue;
        const double q = density[f] / mean;
        if (q >= 0.5 && q <= 2)
            r.densityWithin2 += area3[f] / totalArea;
        if (q >= 0.25 && q <= 4)
            r.densityWithin4 += area3[f] / totalArea;
    }

    // Texels of each chart, with the 2-texel ring, and overlaps on a 2x finer grid.
    std::vector<int> owner(static_cast<std::size_t>(S) * S, -1);
    std::vector<unsigned char> count(static_cast<std::size_t>(4) * S * S, 0);
    for (std::size_t f = 0; f < T.size(); ++f) {
        if (!used[f])
            continue;
        const V2 &a = uv[T[f][0]], &b = uv[T[f][2]], &c = uv[T[f][1]];
        raster(a, b, c, S, false,
               [&](int i, int j, double, double, double) { owner[static_cast<std::size_t>(j) * S + i] = chartOf[f]; });
        raster(a, b, c, 2 * S, true, [&](int i, int j, double, double, double) {
            auto& n = count[static_cast<std::size_t>(j) * 2 * S + i];
            // Saturating at 255 stops the byte from wrapping back to a value that looks free of
            // overlap.
            if (n < 255)
                ++n;
        });
    }
    for (unsigned char n : count)
        r.overlappingSamples += n > 1;
    // Ring: two 8-neighbour dilations; a texel claimed by two charts is marked -2.
    std::vector<int> claim = owner;
    for (int pass = 0; pass < 2; ++pass) {
        // Reading from claim and writing to next limits each pass to one texel of growth, whatever
        // the scan order.
        std::vector<int> next = claim;
        for (int j = 0; j < S; ++j)
            for (int i = 0; i < S; ++i) {
                int& dst = next[static_cast<std::size_t>(j) * S + i];
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ii = i + di, jj = j + dj;
                        if (ii < 0 || jj < 0 || ii >= S || jj >= S)
                            continue;
                        const int c = claim[static_cast<std::size_t>(jj) * S + ii];
                        if (c == -1 || c == dst)
                            continue;
                        // A free texel takes its neighbour's chart; any conflict turns it into -2,
                        // which then spreads like a claim. Along a row, charts three free texels
                        // apart meet in the middle one, while a gap of four leaves none shared.
                        dst = dst == -1 ? c : -2;
                    }
            }
        claim.swap(next);
    }
    for (int j = 0; j < S; ++j)
        for (int i = 0; i < S; ++i) {
            const int c = claim[static_cast<std::size_t>(j) * S + i];
            r.sharedTexels += c == -2;
            if (image) {
                // Grid row 0 lies at v = 0, but the image stores its top row first, so the row is
                // flipped.
                const int row = S - 1 - j;
                const bool alpha = image[(static_cast<std::size_t>(row) * S + i) * 4 + 3] == 255;
                r.alphaMismatches += alpha != (c != -1);
            }
        }

    // Chart borders: edges of one used face.
    std::map<std::pair<long long, long long>, int> edgeUse;
    for (std::size_t f = 0; f < T.size(); ++f)
        if (used[f])
            for (int k = 0; k < 3; ++k)
                ++edgeUse[{std::min(T[f][k], T[f][(k + 1) % 3]), std::max(T[f][k], T[f][(k + 1) % 3])}];
    std::vector<bool> expected(r.points, false);
    for (const auto& [e, n] : edgeUse)
        if (n == 1)
            expected[e.first] = expected[e.second] = true;
    for (int i = 0; i < r.points; ++i)
        r.borderMismatches += static_cast<int>(i < static_cast<int>(border.size()) ? border[i] : false) != expected[i];

    if (image && normal) {
        for (std::size_t f = 0; f < T.size(); ++f) {
            if (!used[f])
                continue;
            // The corners are passed in outward order, and w0, w1, w2 belong to ids in this same
            // order, so the interpolation below must index through ids.
            const long long ids[3] = {T[f][0], T[f][2], T[f][1]};
            raster(uv[ids[0]], uv[ids[1]], uv[ids[2]], S, true, [&](int i, int j, double w0, double w1, double w2) {
                V3 p{0, 0, 0};
                for (int a = 0; a < 3; ++a)
                    p[a] = w0 * P[ids[0]][a] + w1 * P[ids[1]][a] + w2 * P[ids[2]][a];
                const V3 n = normal(p);
                if (n[0] == 0 && n[1] == 0 && n[2] == 0)
                    return;
                const unsigned char* px = image + (static_cast<std::size_t>(S - 1 - j) * S + i) * 4;
                // Maps bytes 0..255 to -1..1. No byte maps to exactly 0, so the length l below
                // cannot be zero.
                V3 d{px[0] / 127.5 - 1, px[1] / 127.5 - 1, px[2] / 127.5 - 1};
                const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const double c = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / l;
                // Rounding can push the cosine slightly past 1, where acos would return NaN; the
                // clamp prevents that.
                r.worstNormalDeg = std::max(r.worstNormalDeg, std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI);
            });
        }
    }
    return r;
}

} // namespace uvchecks
