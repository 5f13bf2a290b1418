/*
 * Rasterises a chart's UV triangles into a scratch grid the size of its rectangle, widens the
 * result by two texels, then encodes it into the shared image. The grid holds a normal and a set
 * flag per texel, with its first row at the lowest v; the flip to the image's row order happens
 * only in the last loop. One signed-area function supplies the triangle area, the inside test and
 * the blend weights, so the three agree.
 */
#include "normalmapbaker.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace hv
{
namespace internal
{

namespace
{
// Twice the signed area of triangle a, b, p, positive when p lies left of a to b. With a = (0, 0),
// b = (4, 0), p = (0, 4) it is 4 * 4 - 0 = 16.
double edge(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Counter-clockwise triangles own the points on their left and top edges only, so a
// texel centre on an edge shared by two triangles is drawn once.
bool ownsEdge(double ax, double ay, double bx, double by)
{
    // Two neighbours with the same winding run a shared edge in opposite directions, and exactly
    // one of those directions passes this test.
    return by < ay || (by == ay && bx < ax);
}

unsigned char toByte(double c)
{
    // Maps -1 to 0, 0 to 128 (127.5 rounds away from zero) and 1 to 255; the clamp catches
    // rounding slightly outside the range.
    return static_cast<unsigned char>(std::clamp(std::lround((c + 1.0) * 127.5), 0l, 255l));
}
} // namespace

void bakeChart(const AtlasMesh& mesh, const ChartMesh& chart, const std::vector<Uv>& atlasUv, const TexelRect& rect,
               int S, unsigned char* image)
{
    if (rect.w <= 0 || rect.h <= 0)
        return;
    const int W = rect.w;
    const int H = rect.h;
    std::vector<OGF::Vector3d> normal(static_cast<std::size_t>(W) * H);
    std::vector<char> set(static_cast<std::size_t>(W) * H, 0);
    // Edges on the chart's border: a texel centre on one belongs to the chart (no other
    // triangle of the chart would draw it, and the ring is measured from it).
    std::set<std::pair<int, int>> directed;
    for (const auto& t : chart.triangles)
        for (int k = 0; k < 3; ++k)
            directed.emplace(t[k], t[(k + 1) % 3]);
    for (const auto& t : chart.triangles) {
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = atlasUv[t[k]][0] * S;
            y[k] = atlasUv[t[k]][1] * S;
        }
        const double area = edge(x[0], y[0], x[1], y[1], x[2], y[2]);
        // Written as a negation so that a NaN area is skipped along with flipped and empty
        // triangles; the area is a divisor below.
        if (!(area > 0.0))
            continue;
        // Texel i has its centre at i + 0.5, hence the shift by half. The range may be one texel
        // too wide (a minimum of 2.7 starts at 2, whose centre is 2.5), which the weights sort
        // out.
        const int i0 = std::max(rect.x0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}) - 0.5)));
        const int i1 = std::min(rect.x0 + W - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}) - 0.5)));
        const int j0 = std::max(rect.y0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}) - 0.5)));
        const int j1 = std::min(rect.y0 + H - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}) - 0.5)));
        bool own[3];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            // Edge k lies opposite corner k. If no triangle of the chart holds the reversed edge,
            // it is a border and its centres are kept whatever its direction.
            own[k] = ownsEdge(x[a], y[a], x[b], y[b]) || !directed.count({t[b], t[a]});
        }
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const double px = i + 0.5;
                const double py = j + 0.5;
                const double w[3] = {edge(x[1], y[1], x[2], y[2], px, py), edge(x[2], y[2], x[0], y[0], px, py),
                                     edge(x[0], y[0], x[1], y[1], px, py)};
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    inside = inside && (w[k] > 0.0 || (w[k] == 0.0 && own[k]));
                if (!inside)
                    continue;
                OGF::Vector3d n;
                // The three weights add up to the area, so after the division they add up to 1.
                for (int k = 0; k < 3; ++k)
                    n += mesh.vertexNormal[chart.vertices[t[k]]] * (w[k] / area);
                n.normalize();
                const std::size_t cell = static_cast<std::size_t>(j - rect.y0) * W + (i - rect.x0);
                normal[cell] = n;
                set[cell] = 1;
            }
    }
    // Two rings: each unset texel next to set ones takes their renormalised mean.
    for (int pass = 0; pass < 2; ++pass) {
        // Reading from a snapshot keeps texels filled in this pass from feeding their neighbours,
        // so each pass grows the chart by exactly one ring.
        std::vector<char> before = set;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                const std::size_t cell = static_cast<std::size_t>(j) * W + i;
                if (before[cell])
                    continue;
                OGF::Vector3d sum;
                int count = 0;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ii = i + di, jj = j + dj;
                        if (ii < 0 || jj < 0 || ii >= W || jj >= H)
                            continue;
                        const std::size_t other = static_cast<std::size_t>(jj) * W + ii;
                        if (before[other]) {
                            sum += normal[other];
                            ++count;
                        }
                    }
                if (count > 0) {
                    normal[cell] = sum.normalized();
                    set[cell] = 1;
                }
            }
    }
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const std::size_t cell = static_cast<std::size_t>(j) * W + i;
            // Texels that were never reached keep whatever the image already held.
            if (!set[cell])
                continue;
            // Image rows run against v: with S = 4, atlas row 0 goes to image row 3.
            const int row = S - 1 - (rect.y0 + j);
            unsigned char* px = image + (static_cast<std::size_t>(row) * S + rect.x0 + i) * 4;
            px[0] = toByte(normal[cell].x);
            px[1] = toByte(normal[cell].y);
            px[2] = toByte(normal[cell].z);
            px[3] = 255;
        }
}

} // namespace internal
} // namespace hv
