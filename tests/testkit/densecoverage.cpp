/*
 * Scores a point cloud against a scene's known surface in two directions: how many surface samples
 * have a result point nearby, and how far the result points lie from the surface. The result is
 * hashed into a grid once, which then answers one query per sample, while the distances are
 * reduced to quantiles. A mesh can be scored the same way after being sampled into points.
 */
#include "testkit/densecoverage.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace morvex::testkit
{

namespace
{

// Points hashed into cubes of the tolerance's side: a query looks at the 27
// cubes around it.
class PointGrid
{
public:
    PointGrid(const std::vector<Eigen::Vector3d>& points, double cell) : points_(points), cell_(cell)
    {
        for (std::size_t i = 0; i < points.size(); ++i)
            cells_[key(cellOf(points[i]))].push_back(static_cast<int>(i));
    }
    // The radius must not exceed the cell size, since the search reaches just one cube beyond the
    // query's own. The caller below passes its tolerance for both.
    bool anyWithin(const Eigen::Vector3d& X, double radius) const
    {
        const Eigen::Vector3i c = cellOf(X);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = cells_.find(key(c + Eigen::Vector3i(dx, dy, dz)));
                    if (it == cells_.end())
                        continue;
                    for (int i : it->second)
                        if ((points_[static_cast<std::size_t>(i)] - X).norm() <= radius)
                            return true;
                }
        return false;
    }

private:
    Eigen::Vector3i cellOf(const Eigen::Vector3d& X) const
    {
        // Floor keeps cubes equal in size across zero: with a cell of 0.5, -0.2 falls in cube -1
        // and 0.2 in cube 0, whereas a bare cast would put both in 0.
        return Eigen::Vector3i(static_cast<int>(std::floor(X.x() / cell_)), static_cast<int>(std::floor(X.y() / cell_)),
                               static_cast<int>(std::floor(X.z() / cell_)));
    }
    static long long key(const Eigen::Vector3i& c)
    {
        // Each axis keeps its low 21 bits, so -1 becomes 0x1FFFFF. Cubes 2097152 apart share a
        // key, which costs only extra comparisons because anyWithin measures the real distance.
        return ((static_cast<long long>(c.x()) & 0x1FFFFF) << 42) | ((static_cast<long long>(c.y()) & 0x1FFFFF) << 21) |
               (static_cast<long long>(c.z()) & 0x1FFFFF);
    }
    // Held by reference: the vector must outlive the grid and stay unchanged, as the cubes store
    // indices into it.
    const std::vector<Eigen::Vector3d>& points_;
    double cell_;
    std::unordered_map<long long, std::vector<int>> cells_;
};

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    // The rank is cut down to a whole index: ten values at q = 0.9 give 8.1, hence index 8, the
    // ninth smallest. The vector is a copy, so the caller's order survives the partial sort.
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

} // namespace

double objectDiagonal(const TexturedScene& scene)
{
    return 2.0 * scene.options().size * std::sqrt(3.0);
}

DenseCoverage measureDenseCoverage(const TexturedScene& scene, const std::vector<Eigen::Vector3d>& result,
                                   double tolerance, int sampleCount, double maxViewAngle)
{
    DenseCoverage out;
    out.sectorSamples.assign(12, 0);
    out.sectorCovered.assign(12, 0);
    const PointGrid grid(result, tolerance);
    int covered = 0;
    for (const TexturedScene::SparsePoint& s : scene.makeSparsePoints(sampleCount, 0.0, 1u, 0.0, maxViewAngle)) {
        double azimuth = std::atan2(s.surface.y(), s.surface.x()) * 180.0 / M_PI;
        // atan2 returns -180 to 180 degrees; -90 becomes 270 and lands in sector 9.
        if (azimuth < 0.0)
            azimuth += 360.0;
        // A tiny negative azimuth plus 360 can round to exactly 360, which would give sector 12;
        // the minimum keeps it in 11.
        const int sector = std::min(11, static_cast<int>(azimuth / 30.0));
        const bool near = grid.anyWithin(s.surface, tolerance);
        ++out.samples;
        covered += near;
        ++out.sectorSamples[static_cast<std::size_t>(sector)];
        out.sectorCovered[static_cast<std::size_t>(sector)] += near;
    }
    out.completeness = out.samples ? static_cast<double>(covered) / out.samples : 0.0;
    std::vector<double> errors;
    errors.reserve(result.size());
    for (const Eigen::Vector3d& X : result)
        errors.push_back(scene.surfaceDistance(X));
    out.medianError = quantile(errors, 0.5);
    out.p90Error = quantile(errors, 0.9);
    return out;
}

std::vector<Eigen::Vector3d> sampleTriangles(const std::vector<Eigen::Vector3d>& vertices,
                                             const std::vector<std::array<int, 3>>& triangles, double spacing)
{
    std::vector<Eigen::Vector3d> out = vertices;
    for (const std::array<int, 3>& t : triangles) {
        const Eigen::Vector3d& a = vertices[static_cast<std::size_t>(t[0])];
        const Eigen::Vector3d& b = vertices[static_cast<std::size_t>(t[1])];
        const Eigen::Vector3d& c = vertices[static_cast<std::size_t>(t[2])];
        const double longest = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
        // A longest edge of 1 with spacing 0.3 gives n = 4, so steps along the edges are at most
        // 0.25.
        const int n = std::max(1, static_cast<int>(std::ceil(longest / spacing)));
        for (int i = 0; i <= n; ++i)
            for (int j = 0; i + j <= n; ++j) {
                const double u = static_cast<double>(i) / n, v = static_cast<double>(j) / n;
                // Keeping i + j within n keeps the point inside the triangle. For n = 4 that makes
                // 15 points, corners included, so vertices and shared edges occur more than once.
                out.push_back(a + u * (b - a) + v * (c - a));
            }
    }
    return out;
}

} // namespace morvex::testkit
