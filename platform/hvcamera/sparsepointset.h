#pragma once

#include "hvcamera_export.h"

#include <opencv2/core.hpp>

#include <vector>

namespace hv
{

// The sparse points of the calibration: positions, colours (as handed over),
// views in point order (camera, position in the photograph's frame) and, per
// camera, the increasing ids of the points it sees.
class HVCAMERA_EXPORT SparsePointSet
{
public:
    struct View {
        int camera;
        double u;
        double v;
    };

    void clear();

    // Replaces the set. viewStart has pointCount + 1 entries into views.
    // Per-camera lists are rebuilt; views with cameras outside [0, cameraCount)
    // must have been removed by the caller.
    void assign(int cameraCount, std::vector<double> xyz, std::vector<cv::Vec3b> colours, std::vector<int> viewStart,
                std::vector<View> views);

    int pointCount() const { return static_cast<int>(colours_.size()); }
    int cameraCount() const { return static_cast<int>(cameraPoints_.size()); }
    int viewTotal() const { return static_cast<int>(views_.size()); }

    const double* point(int k) const { return &xyz_[3 * static_cast<size_t>(k)]; }
    const std::vector<double>& xyz() const { return xyz_; }
    const cv::Vec3b& colour(int k) const { return colours_[k]; }
    int viewBegin(int k) const { return viewStart_[k]; }
    int viewEnd(int k) const { return viewStart_[k + 1]; }
    const View& view(int i) const { return views_[i]; }

    // Increasing ids of the points camera c sees, and the index of the view.
    const std::vector<int>& cameraPoints(int c) const { return cameraPoints_[c]; }
    const std::vector<int>& cameraViews(int c) const { return cameraViews_[c]; }

    // Moves the points by X' = A X + b (A row-major 3x3).
    void transform(const double A[9], const double b[3]);

private:
    std::vector<double> xyz_;
    std::vector<cv::Vec3b> colours_;
    std::vector<int> viewStart_{0};
    std::vector<View> views_;
    std::vector<std::vector<int>> cameraPoints_;
    std::vector<std::vector<int>> cameraViews_;
};

} // namespace hv
