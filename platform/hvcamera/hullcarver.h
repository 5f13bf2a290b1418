#pragma once

#include "hvcamera_export.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <vector>

namespace hv
{

class CameraModel;
class Silhoutte;
class VoxelGrid;

// Silhouette geometry over the cameras and the voxel grid: voxel footprints,
// silhouette tests, carving and predicted silhouettes. A light view over the
// model's containers; all operations are const and thread-safe.
class HVCAMERA_EXPORT HullCarver
{
public:
    HullCarver(const std::vector<CameraModel>& cameras, const VoxelGrid& grid, const std::vector<Silhoutte>& sils,
               const std::vector<unsigned char>& flags);

    // Camera c has a usable silhouette (flag set, record valid).
    bool provides(int c) const;

    // Convex outline (counter-clockwise, first point not repeated) of the
    // voxel's 8 corner projections in U; empty when a corner is not in front.
    // Camera index must be valid.
    void footprint(int c, int i, int j, int k, std::vector<cv::Point2f>& out) const;

    // X is in front of and inside the silhouette of every camera providing one.
    bool insideSilhouettes(const Eigen::Vector3d& X) const;

    // Grid voxel centres accepted by at least ceil(factor * q) of the q cameras
    // providing a silhouette, i slowest, k fastest.
    void carve(std::vector<cv::Point3f>& pts, float factor) const;

    // The line l (U pixels of camera c) meets the silhouette's object.
    bool lineConsistent(int c, const Eigen::Vector3d& l) const;

    // Silhouette of camera c predicted from every other camera's silhouette.
    Silhoutte predictedSilhouette(int c, float scale) const;

private:
    // Grid voxels (i, j, k) seen inside by at least `need` of `cams`.
    void collect(const std::vector<int>& cams, int need, std::vector<Eigen::Vector3i>& out) const;

    const std::vector<CameraModel>& cameras_;
    const VoxelGrid& grid_;
    const std::vector<Silhoutte>& sils_;
    const std::vector<unsigned char>& flags_;
};

} // namespace hv
