/*
 * Builds a carved visual hull, with matching sparse points, from a photo set whose cameras are
 * known. open() loads the set, moves the origin to a corner of the enlarged box, attaches the
 * cameras, makes a mask from each photo and has the hull points computed from those masks.
 * sampleSparsePoints() then picks points on the hull's surface and finds the cameras that see
 * them, reading the masks and photos kept by open(). These per-camera lists are appended to, so
 * open() is for one call per object.
 */
#include "hullproject.h"

#include "maskproject.h"

#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/utility-2d/polygonraster.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vtkPolyData.h>

#include <array>
#include <cmath>
#include <set>
#include <tuple>

namespace morvex::testkit
{

SetHullProject::SetHullProject() = default;
SetHullProject::~SetHullProject() = default;

bool SetHullProject::open(const std::string& setFolder, const Eigen::Vector3d& boxLow, const Eigen::Vector3d& boxHigh,
                          double margin, int xDivisions, int sparseStride)
{
    if (!set.load(setFolder)) {
        error_ = set.error();
        return false;
    }
    const int n = static_cast<int>(set.cameras.size());
    // The box grows about its centre and its low corner becomes the origin. With 0 to 10 on an
    // axis and a margin of 0.2, the size is 12 and the new origin lies at 5 - 6 = -1. Later code
    // relies on the box reaching from 0 to boxSize.
    boxSize = (boxHigh - boxLow) * (1.0 + margin);
    set.moveOrigin(0.5 * (boxLow + boxHigh) - 0.5 * boxSize);
    voxelSide = static_cast<float>(boxSize.x() / xDivisions);

    if (!attachSetCameras(set, data, info, calibration, error_) || !setBox())
        return false;

    std::vector<cv::Point2f> corners;
    for (int c = 0; c < n; ++c) {
        const auto& camera = set.cameras[static_cast<std::size_t>(c)];
        // The cameras describe the pixels as stored, so a rotation noted in the file must not be
        // applied. The colour flag gives the three channels that the sampling reads.
        cv::Mat photo = cv::imread(camera.photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.empty()) {
            error_ = "unreadable photo " + camera.photo;
            return false;
        }
        cv::Mat box(photo.rows, photo.cols, CV_8U, cv::Scalar(0));
        corners.clear();
        for (int k = 0; k < 8; ++k) {
            // The three bits of k choose the low or high side on x, y and z: k = 5 gives the
            // corner (x, 0, z).
            const Eigen::Vector3d X((k & 1) * boxSize.x(), ((k >> 1) & 1) * boxSize.y(), ((k >> 2) & 1) * boxSize.z());
            const Eigen::Vector2d u = set.project(c, X);
            corners.emplace_back(static_cast<float>(u.x()), static_cast<float>(u.y()));
        }
        // The hull of the eight projected corners outlines the box in this view; whatever is
        // bright outside it is cut from the mask.
        fillConvexHullMask(box, corners, 255);
        cv::Mat mask = thresholdSilhouette(photo, 10, 10) & box;
        // A copy of its own, so the stored mask shares no pixels with the one given to the
        // silhouette.
        masks_.push_back(mask.clone());
        photos_.push_back(photo);
        hv::Silhoutte& s = data.silhouettes[static_cast<std::size_t>(c)];
        s.set_scale(1.f);
        s.set_mask_from_grey_image(mask, camera.photo, 255, 0);
        data.imageSilhouetteFlags[static_cast<std::size_t>(c)] = 1;
        info.silhouetteCameraIds.push_back(c);
    }
    info.silhouetteIgnored.assign(info.silhouetteCameraIds.size(), 0);
    info.updateVisualHullPoints(&data);
    // Also guards the sampling below, which divides by the number of points.
    if (data.visualHullPoints->GetNumberOfPoints() == 0) {
        error_ = "the masks carve the whole box";
        return false;
    }

    sampleSparsePoints(sparseStride);
    // Handing the points over replaces the camera model, box included.
    if (!set.loadWithSparsePoints(*calibration)) {
        error_ = "the calibration refused the sparse points";
        return false;
    }
    calibration->initializeImageDimensions();
    return setBox();
}

std::vector<std::array<double, 3>> SetHullProject::densePointsInBox() const
{
    std::vector<std::array<double, 3>> inside;
    // Points on the faces count as inside.
    for (const cv::Point3d& X : data.densePoints)
        if (X.x >= 0 && X.y >= 0 && X.z >= 0 && X.x <= boxSize.x() && X.y <= boxSize.y() && X.z <= boxSize.z())
            inside.push_back({X.x, X.y, X.z});
    return inside;
}

bool SetHullProject::setBox()
{
    float lo[3] = {0.f, 0.f, 0.f};
    float hi[3] = {static_cast<float>(boxSize.x()), static_cast<float>(boxSize.y()), static_cast<float>(boxSize.z())};
    calibration->set_hull_limits(lo, hi);
    // The side is derived from the x axis alone; the number of voxels on each axis is read back
    // from the calibration.
    calibration->generate_hull_sizes(voxelSide);
    const std::array<int, 3> counts = calibration->get_hull_size();
    for (int a = 0; a < 3; ++a) {
        divisions[a] = counts[static_cast<std::size_t>(a)];
        info.boxDivisions[a] = divisions[a];
        info.boxWidths[a] = hi[a];
    }
    info.boxDefined = true;
    if (divisions[0] <= 0) {
        error_ = "no voxel grid";
        return false;
    }
    return true;
}

void SetHullProject::sampleSparsePoints(int stride)
{
    vtkPolyData* hull = data.visualHullPoints;
    const vtkIdType count = hull->GetNumberOfPoints();
    std::set<std::tuple<int, int, int>> occupied;
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    auto cellOf = [&](const Eigen::Vector3d& p) {
        // Rounds down to the voxel index: at a side of 0.5, a coordinate of 1.3 falls in cell 2.
        return std::make_tuple(static_cast<int>(std::floor(p.x() / voxelSide)),
                               static_cast<int>(std::floor(p.y() / voxelSide)),
                               static_cast<int>(std::floor(p.z() / voxelSide)));
    };
    std::vector<Eigen::Vector3d> points(static_cast<std::size_t>(count));
    for (vtkIdType i = 0; i < count; ++i) {
        hull->GetPoint(i, points[static_cast<std::size_t>(i)].data());
        occupied.insert(cellOf(points[static_cast<std::size_t>(i)]));
        centre += points[static_cast<std::size_t>(i)];
    }
    centre /= static_cast<double>(count);
    set.points.clear();
    int surfaceIndex = 0;
    const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const Eigen::Vector3d& X : points) {
        const auto [i, j, k] = cellOf(X);
        bool surface = false;
        // A point is on the surface when at least one of the six face neighbours of its cell is
        // empty.
        for (const auto& s : steps)
            surface = surface || !occupied.count(std::make_tuple(i + s[0], j + s[1], k + s[2]));
        // The index advances for surface points only, as the left test ends the condition first. A
        // stride of 3 keeps surface points 0, 3, 6 and so on; it must not be zero.
        if (!surface || surfaceIndex++ % stride != 0)
            continue;
        MiddleburySet::SparsePoint p;
        p.X = X;
        // The direction from the centroid stands in for a surface normal. With the centroid at 0
        // and X at (1, 0, 0), a camera at (5, 0, 0) gives 4 and is kept, one at (-5, 0, 0) gives
        // -6 and is dropped.
        const Eigen::Vector3d outward = X - centre;
        for (int c = 0; c < static_cast<int>(set.cameras.size()); ++c) {
            const auto& camera = set.cameras[static_cast<std::size_t>(c)];
            const Eigen::Vector3d C = -camera.R.transpose() * camera.t;
            const Eigen::Vector2d u = set.project(c, X);
            const cv::Mat& mask = masks_[static_cast<std::size_t>(c)];
            const int x = static_cast<int>(std::lround(u.x())), y = static_cast<int>(std::lround(u.y()));
            if ((C - X).dot(outward) <= 0 || x < 0 || y < 0 || x >= mask.cols || y >= mask.rows ||
                !mask.at<unsigned char>(y, x))
                continue;
            p.cameras.push_back(c);
            p.pixels.push_back(u);
        }
        // A point needs two views to be fixed by its rays.
        if (p.cameras.size() < 2)
            continue;
        // The rounding is the same as in the mask test, so this pixel is known to lie inside the
        // photo; at() takes the row first.
        const cv::Vec3b bgr = photos_[static_cast<std::size_t>(p.cameras.front())].at<cv::Vec3b>(
            static_cast<int>(std::lround(p.pixels.front().y())), static_cast<int>(std::lround(p.pixels.front().x())));
        for (int a = 0; a < 3; ++a)
            p.bgr[a] = bgr[a];
        set.points.push_back(p);
    }
}

} // namespace morvex::testkit
