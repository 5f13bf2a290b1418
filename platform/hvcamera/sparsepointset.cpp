/*
 * Stores sparse points with their views in flat arrays and builds the reverse index from camera to
 * points. assign() takes over the arrays and derives the per-camera lists, and transform() moves
 * positions without touching views.
 */
#include "sparsepointset.h"

namespace hv
{

void SparsePointSet::clear()
{
    xyz_.clear();
    colours_.clear();
    // One zero is the start table of an empty set; the table is one entry longer than the point
    // count.
    viewStart_.assign(1, 0);
    views_.clear();
    cameraPoints_.clear();
    cameraViews_.clear();
}

void SparsePointSet::assign(int cameraCount, std::vector<double> xyz, std::vector<cv::Vec3b> colours,
                            std::vector<int> viewStart, std::vector<View> views)
{
    xyz_ = std::move(xyz);
    colours_ = std::move(colours);
    viewStart_ = std::move(viewStart);
    views_ = std::move(views);
    if (viewStart_.empty())
        viewStart_.assign(1, 0);

    cameraPoints_.assign(static_cast<size_t>(cameraCount > 0 ? cameraCount : 0), {});
    cameraViews_.assign(cameraPoints_.size(), {});
    std::vector<int> counts(cameraPoints_.size(), 0);
    for (const View& v : views_)
        if (v.camera >= 0 && v.camera < cameraCount)
            ++counts[v.camera];
    for (size_t c = 0; c < counts.size(); ++c) {
        cameraPoints_[c].reserve(counts[c]);
        cameraViews_[c].reserve(counts[c]);
    }
    const int m = pointCount();
    // Walking points in order makes each camera's ids increase. With viewStart {0,2,3}, point 0
    // owns views 0 and 1, point 1 owns view 2.
    for (int k = 0; k < m; ++k) {
        for (int i = viewStart_[k]; i < viewStart_[k + 1]; ++i) {
            const int c = views_[i].camera;
            if (c < 0 || c >= cameraCount)
                continue;
            cameraPoints_[c].push_back(k);
            cameraViews_[c].push_back(i);
        }
    }
}

void SparsePointSet::transform(const double A[9], const double b[3])
{
    const size_t m = colours_.size();
    for (size_t k = 0; k < m; ++k) {
        double* p = &xyz_[3 * k];
        // Old coordinates are copied first, since all three rows need them.
        const double x = p[0], y = p[1], z = p[2];
        p[0] = A[0] * x + A[1] * y + A[2] * z + b[0];
        p[1] = A[3] * x + A[4] * y + A[5] * z + b[1];
        p[2] = A[6] * x + A[7] * y + A[8] * z + b[2];
    }
}

} // namespace hv
