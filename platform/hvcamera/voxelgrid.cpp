/*
 * Derives a voxel grid from a finite box and a side length, and clips rays against that box. The
 * box has to be set before the side, and setting a box drops the grid, so the counts never
 * describe an earlier box. Ray tests need only the box.
 */
#include "voxelgrid.h"

#include <cmath>
#include <limits>

namespace hv
{

void VoxelGrid::clear()
{
    hasBox_ = false;
    min_ = {0.f, 0.f, 0.f};
    max_ = {0.f, 0.f, 0.f};
    dropGrid();
}

bool VoxelGrid::setBox(const float min3[3], const float max3[3])
{
    // Clearing comes before validation, so a rejected box also removes the previous one.
    clear();
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(min3[a]) || !std::isfinite(max3[a]) || !(max3[a] > min3[a]))
            return false;
    }
    for (int a = 0; a < 3; ++a) {
        min_[a] = min3[a];
        max_[a] = max3[a];
    }
    hasBox_ = true;
    return true;
}

bool VoxelGrid::setSide(float side)
{
    if (!hasBox_ || !std::isfinite(side) || !(side > 0.f))
        return false;
    std::array<int, 3> n{};
    long long total = 1;
    for (int a = 0; a < 3; ++a) {
        const double q = (static_cast<double>(max_[a]) - static_cast<double>(min_[a])) / static_cast<double>(side);
        // The slack absorbs float rounding: extent 0.3f over side 0.1f gives about 3.00000007,
        // which would otherwise round up to 4 voxels instead of 3.
        const double c = std::ceil(q - 1e-4);
        // Tested before the cast, so a huge quotient cannot overflow int.
        if (!(c <= kMaxPerAxis))
            return false;
        n[a] = c < 1.0 ? 1 : static_cast<int>(c);
        total *= n[a];
    }
    if (total > kMaxVoxels)
        return false;
    side_ = side;
    counts_ = n;
    hasGrid_ = true;
    return true;
}

int VoxelGrid::intersectRay(const Eigen::Vector3d& O, const Eigen::Vector3d& d, Eigen::Vector3d& entry,
                            Eigen::Vector3d& exit) const
{
    if (!hasBox_ || !(d.squaredNorm() > 0.0) || !O.allFinite() || !d.allFinite())
        return 0;
    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        const double lo = min_[a];
        const double hi = max_[a];
        if (d[a] == 0.0) {
            // Parallel to this slab: inside it or no hit at all.
            if (O[a] < lo || O[a] > hi)
                return 0;
            continue;
        }
        double t1 = (lo - O[a]) / d[a];
        double t2 = (hi - O[a]) / d[a];
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > tNear)
            tNear = t1;
        if (t2 < tFar)
            tFar = t2;
    }
    const double tIn = tNear > 0.0 ? tNear : 0.0;
    const double tOut = tFar;
    if (tOut < tIn)
        return 0;
    exit = O + tOut * d;
    // An origin inside or on the box is its own entry point; with tNear = 2 and tFar = 5 both
    // crossings lie ahead.
    if (tNear <= 0.0) {
        entry = O;
        return 1;
    }
    entry = O + tIn * d;
    return 2;
}

} // namespace hv
