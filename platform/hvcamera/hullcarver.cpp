/*
 * Relates voxels of a grid to the silhouettes of several cameras. collect() is the shared core: it
 * projects voxel centres into a list of cameras and keeps those seen inside by enough of them.
 * carve() turns the kept voxels into points, while predictedSilhouette() draws their footprints
 * into a camera left out of the vote. provides() decides which cameras take part, and its answer
 * must hold before cameras_ and sils_ are indexed together.
 */
#include "hullcarver.h"

#include "cameramodel.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "voxelgrid.h"

#include "common_libs/util/taskpool.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hv
{

namespace
{

constexpr double kFootprintMinDepth = 1e-9;

// Twice the signed area of triangle o, a, b: positive when the turn is counter-clockwise in (x,
// y), zero when the points are collinear or coincide.
double cross(const double* o, const double* a, const double* b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

} // namespace

// Stores references, not copies, so the four containers must outlive this object.
HullCarver::HullCarver(const std::vector<CameraModel>& cameras, const VoxelGrid& grid,
                       const std::vector<Silhoutte>& sils, const std::vector<unsigned char>& flags)
    : cameras_(cameras), grid_(grid), sils_(sils), flags_(flags)
{
}

bool HullCarver::provides(int c) const
{
    if (c < 0 || c >= static_cast<int>(cameras_.size()))
        return false;
    // The silhouette and flag lists may be shorter than the camera list; a camera beyond their end
    // counts as having no silhouette.
    if (c >= static_cast<int>(sils_.size()) || c >= static_cast<int>(flags_.size()))
        return false;
    return flags_[c] != 0 && sils_[c].is_valid();
}

void HullCarver::footprint(int c, int i, int j, int k, std::vector<cv::Point2f>& out) const
{
    out.clear();
    if (!grid_.hasGrid())
        return;
    const CameraModel& cam = cameras_[c];
    double pts[8][2];
    for (int q = 0; q < 8; ++q) {
        const Eigen::Vector3d X = grid_.corner(i, j, k, q);
        // Written as a negated comparison so that a NaN depth is rejected too. out was cleared
        // above, so the caller gets an empty outline.
        if (!(cam.toCamera(X).z() > kFootprintMinDepth))
            return;
        cam.projectU(X, pts[q][0], pts[q][1]);
    }
    // Sort by x, then y (insertion sort of 8 points, no allocation).
    int order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int a = 1; a < 8; ++a) {
        const int key = order[a];
        int b = a - 1;
        while (b >= 0 && (pts[order[b]][0] > pts[key][0] ||
                          (pts[order[b]][0] == pts[key][0] && pts[order[b]][1] > pts[key][1]))) {
            order[b + 1] = order[b];
            --b;
        }
        order[b + 1] = key;
    }
    // Monotone chain: counter-clockwise in (x, y).
    int hull[16];
    int h = 0;
    for (int a = 0; a < 8; ++a) {
        // Popping on <= 0 also drops collinear and repeated points. The two passes push at most 8
        // and 7 entries, so 16 slots are enough.
        while (h >= 2 && cross(pts[hull[h - 2]], pts[hull[h - 1]], pts[order[a]]) <= 0.0)
            --h;
        hull[h++] = order[a];
    }
    // Stops the upper pass from popping the last point of the lower chain, where the upper one
    // starts.
    const int lower = h + 1;
    for (int a = 6; a >= 0; --a) {
        while (h >= lower && cross(pts[hull[h - 2]], pts[hull[h - 1]], pts[order[a]]) <= 0.0)
            --h;
        hull[h++] = order[a];
    }
    // Corners that all fall on one line leave two points here, which predictedSilhouette() skips
    // as no polygon.
    const int count = h > 1 ? h - 1 : h; // the last point repeats the first
    out.reserve(8);
    for (int a = 0; a < count; ++a)
        out.emplace_back(static_cast<float>(pts[hull[a]][0]), static_cast<float>(pts[hull[a]][1]));
}

// With no camera providing a silhouette nothing can reject X, so the result is true.
bool HullCarver::insideSilhouettes(const Eigen::Vector3d& X) const
{
    const int n = static_cast<int>(cameras_.size());
    for (int c = 0; c < n; ++c) {
        if (!provides(c))
            continue;
        double u, v;
        if (!cameras_[c].projectU(X, u, v))
            return false;
        if (!sils_[c].is_inside_projection(Eigen::Vector2d(u, v)))
            return false;
    }
    return true;
}

// Entries of cams must have passed provides(), because cameras_ and sils_ are indexed unchecked. A
// need of 0 accepts the whole grid.
void HullCarver::collect(const std::vector<int>& cams, int need, std::vector<Eigen::Vector3i>& out) const
{
    out.clear();
    if (!grid_.hasGrid())
        return;
    const std::array<int, 3> n = grid_.counts();
    const int q = static_cast<int>(cams.size());
    // One slice of constant i per task, each into its own list, joined in
    // slice order: the result is the same for any number of threads.
    std::vector<std::vector<Eigen::Vector3i>> parts(static_cast<size_t>(std::max(n[0], 0)));
    hv::util::TaskPool::instance().parallelFor(n[0], [&](int i) {
        std::vector<Eigen::Vector3i>& local = parts[static_cast<size_t>(i)];
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k) {
                const Eigen::Vector3d X = grid_.centre(i, j, k);
                int yes = 0;
                // For q = 5 and need = 4, one yes after three cameras ends the loop: 1 + 2 cannot
                // reach 4.
                for (int a = 0; a < q && yes < need; ++a) {
                    // Stop early once the rest cannot reach the quota.
                    if (yes + (q - a) < need)
                        break;
                    const int c = cams[a];
                    double u, v;
                    if (cameras_[c].projectU(X, u, v) && sils_[c].is_inside_projection(Eigen::Vector2d(u, v)))
                        ++yes;
                }
                if (yes >= need)
                    local.emplace_back(i, j, k);
            }
    });
    size_t total = 0;
    for (const auto& p : parts)
        total += p.size();
    out.reserve(total);
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
}

void HullCarver::carve(std::vector<cv::Point3f>& pts, float factor) const
{
    pts.clear();
    if (!grid_.hasGrid())
        return;
    // NaN asks for full agreement, while zero or a negative factor becomes a tiny share that still
    // needs one camera.
    if (!(factor > 0.f))
        factor = std::isnan(factor) ? 1.f : 1e-6f;
    if (factor > 1.f)
        factor = 1.f;
    std::vector<int> cams;
    for (int c = 0; c < static_cast<int>(cameras_.size()); ++c)
        if (provides(c))
            cams.push_back(c);
    const int q = static_cast<int>(cams.size());
    // The share is rounded up: factor 0.5 with 5 cameras gives 2.5, so 3 must agree. Without
    // providing cameras need stays 0 and the whole grid is returned.
    int need = static_cast<int>(std::ceil(static_cast<double>(factor) * q - 1e-9));
    need = std::max(0, std::min(need, q));
    if (q > 0)
        need = std::max(need, 1);
    std::vector<Eigen::Vector3i> idx;
    collect(cams, need, idx);
    pts.reserve(idx.size());
    for (const Eigen::Vector3i& v : idx) {
        const Eigen::Vector3d X = grid_.centre(v.x(), v.y(), v.z());
        pts.emplace_back(static_cast<float>(X.x()), static_cast<float>(X.y()), static_cast<float>(X.z()));
    }
}

bool HullCarver::lineConsistent(int c, const Eigen::Vector3d& l) const
{
    // A camera without a silhouette cannot contradict the line, so it counts as consistent.
    if (!provides(c))
        return true;
    if (l.x() == 0.0 && l.y() == 0.0)
        return false;
    const std::vector<cv::Point2f> outline = sils_[c].get_outline_points();
    // The line meets the outline when points lie on both sides of it or one lies exactly on it.
    // For l = (1,0,-5), points at x = 3 and x = 8 give -2 and 3, so the answer is true. An empty
    // outline gives false.
    bool positive = false;
    bool negative = false;
    for (const cv::Point2f& p : outline) {
        const double s = l.x() * p.x + l.y() * p.y + l.z();
        if (s > 0.0)
            positive = true;
        else if (s < 0.0)
            negative = true;
        else
            return true;
        if (positive && negative)
            return true;
    }
    return false;
}

Silhoutte HullCarver::predictedSilhouette(int c, float scale) const
{
    Silhoutte result;
    // Set before the early returns, so that an empty result also carries the requested scale.
    result.set_scale(scale);
    if (!grid_.hasGrid() || c < 0 || c >= static_cast<int>(cameras_.size()) || !(scale > 0.f) || !std::isfinite(scale))
        return result;
    const CameraModel& cam = cameras_[c];
    const int W = static_cast<int>(cam.width() * scale);
    const int H = static_cast<int>(cam.height() * scale);
    if (W <= 0 || H <= 0)
        return result;

    // Camera c is left out, so its own silhouette has no influence on the prediction. If no other
    // camera provides one, the full grid is drawn.
    std::vector<int> cams;
    for (int o = 0; o < static_cast<int>(cameras_.size()); ++o)
        if (o != c && provides(o))
            cams.push_back(o);
    std::vector<Eigen::Vector3i> idx;
    collect(cams, static_cast<int>(cams.size()), idx);
    if (idx.empty())
        return result;

    cv::Mat image = cv::Mat::zeros(H, W, CV_8UC1);
    std::vector<cv::Point2f> fp;
    std::vector<cv::Point> poly;
    // Vertices are passed as fixed-point numbers with 4 fractional bits, keeping 1/16 pixel. For
    // p.x = 10.25 and scale 0.5, x is 5.125 * 16 = 82.
    constexpr int kShift = 4;
    constexpr double kUnit = 1 << kShift;
    for (const Eigen::Vector3i& v : idx) {
        footprint(c, v.x(), v.y(), v.z(), fp);
        if (fp.size() < 3)
            continue;
        poly.clear();
        bool ok = true;
        for (const cv::Point2f& p : fp) {
            const double x = p.x * scale * kUnit;
            const double y = p.y * scale * kUnit;
            // Footprints far outside the image are clipped by the rasteriser,
            // but must stay in int range.
            if (!(std::fabs(x) < 1e9) || !(std::fabs(y) < 1e9)) {
                ok = false;
                break;
            }
            poly.emplace_back(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        }
        if (ok)
            cv::fillConvexPoly(image, poly, cv::Scalar(255), cv::LINE_8, kShift);
    }
    const std::string path = cam.imagePath();
    result.set_mask_from_grey_image(image, path, 255, 0);
    return result;
}

} // namespace hv
