#pragma once

#include "hvcamera_export.h"

#include <Eigen/Core>

#include <array>

namespace hv
{

// The 3D box and its grid of cubic voxels of side s: counts
// n_a = max(1, ceil((max_a - min_a) / s - 1e-4)); voxel (i, j, k) spans
// min + (i, j, k) s ... min + (i + 1, j + 1, k + 1) s. Index operations accept
// any index (pure geometry).
class HVCAMERA_EXPORT VoxelGrid
{
public:
    // Per-axis and total voxel limits of a grid.
    static constexpr int kMaxPerAxis = 1024;
    static constexpr long long kMaxVoxels = 1LL << 27;

    void clear();

    // False (no box) when max <= min or a value is not finite.
    bool setBox(const float min3[3], const float max3[3]);
    // False (grid unchanged) without a box, for a bad side or a grid too large.
    bool setSide(float side);
    void dropGrid()
    {
        hasGrid_ = false;
        side_ = 0.f;
        counts_ = {0, 0, 0};
    }

    bool hasBox() const { return hasBox_; }
    bool hasGrid() const { return hasGrid_; }
    const std::array<float, 3>& min() const { return min_; }
    const std::array<float, 3>& max() const { return max_; }
    float side() const { return side_; }
    const std::array<int, 3>& counts() const { return counts_; }

    bool contains(double x, double y, double z) const
    {
        return hasBox_ && x >= min_[0] && x <= max_[0] && y >= min_[1] && y <= max_[1] && z >= min_[2] && z <= max_[2];
    }

    Eigen::Vector3d centre(int i, int j, int k) const
    {
        const double s = side_;
        return Eigen::Vector3d(min_[0] + (i + 0.5) * s, min_[1] + (j + 0.5) * s, min_[2] + (k + 0.5) * s);
    }
    // Corner c = 0..7: (i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)).
    Eigen::Vector3d corner(int i, int j, int k, int c) const
    {
        const double s = side_;
        return Eigen::Vector3d(min_[0] + (i + (c & 1)) * s, min_[1] + (j + ((c >> 1) & 1)) * s,
                               min_[2] + (k + ((c >> 2) & 1)) * s);
    }

    // Slab test of the ray O + t d, t >= 0. Returns 0 (miss), 1 (O inside) or 2.
    int intersectRay(const Eigen::Vector3d& O, const Eigen::Vector3d& d, Eigen::Vector3d& entry,
                     Eigen::Vector3d& exit) const;

private:
    bool hasBox_ = false;
    bool hasGrid_ = false;
    std::array<float, 3> min_{0.f, 0.f, 0.f};
    std::array<float, 3> max_{0.f, 0.f, 0.f};
    float side_ = 0.f;
    std::array<int, 3> counts_{0, 0, 0};
};

} // namespace hv
