/*
 * Finds which cameras see each mesh point and picks one camera per point. For each camera,
 * triangles are drawn into a depth map with the distance of their centroid, then each point is
 * compared with the depth at its own pixel. computeVisibility needs the mesh and calibration set
 * beforehand and refreshes the mean edge length first, because the depth tolerance rests on it.
 * assignCameras works on lists handed in by the caller, not on the stored ones. Both write the
 * same chosen cameras, so the later call decides what chosenCameras returns.
 */
#include "meshcameravisibility.h"

#include "common_libs/util/taskpool.h"
#include "common_libs/utility-2d/polygonraster.h"
#include "hvcamera/calibrationinfo.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/mapenumerator.h"
#include "hvmeshkit/ogf/map.h"

#include <opencv2/core.hpp>

#include <QDebug>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

using Vec3 = std::array<double, 3>;

double distance(const Vec3& a, const Vec3& b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Nearest integer pixel, ties to even, clamped so that the pixel and its right
// and lower neighbours lie in the image. A projection that is not a number
// lands on the border like any other point outside the image.
float clampPixel(float v, int size)
{
    // With size 100 the upper bound is 98, so 150 becomes 98, 57.5 rounds to 58 and 56.5 rounds to
    // 56. A size of 1 gives the bound 0.
    const float hi = static_cast<float>(std::max(size - 2, 0));
    // NaN compares false with 0 and so becomes 0; left alone it would pass through the clamp and
    // reach the integer casts that index the depth map.
    if (!std::isfinite(v))
        v = v > 0 ? hi : 0.f;
    v = std::min(std::max(v, 0.f), hi);
    return static_cast<float>(std::nearbyint(v));
}

// Point normals without split vertices, so that normal k stays point k's.
void ensurePointNormals(vtkPolyData* mesh)
{
    if (mesh->GetPointData()->GetNormals())
        return;
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputData(mesh);
    normals->SplittingOff();
    normals->ComputePointNormalsOn();
    normals->Update();
    mesh->GetPointData()->SetNormals(normals->GetOutput()->GetPointData()->GetNormals());
}

} // namespace

MeshCameraVisibility::MeshCameraVisibility() : mesh_(vtkSmartPointer<vtkPolyData>::New()) {}

MeshCameraVisibility::~MeshCameraVisibility() = default;

vtkPolyData* MeshCameraVisibility::mesh() const
{
    return mesh_;
}

// The pointer is kept without ownership, so the calibration must outlive its use here.
void MeshCameraVisibility::setCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

// Results computed for the previous mesh stay stored until computeVisibility or assignCameras
// replaces them, and a pointer taken from mesh() earlier no longer refers to the current mesh.
void MeshCameraVisibility::setMesh(vtkSmartPointer<vtkPolyData> mesh)
{
    mesh_ = vtkSmartPointer<vtkPolyData>::New();
    if (mesh)
        mesh_->DeepCopy(mesh);
}

// Averages the distance from each point to the lower-numbered points of its cells. An edge shared
// by two triangles counts twice: (0, 1, 2) and (1, 2, 3) give six lengths for five edges. Without
// points or cells the mean is 0.
void MeshCameraVisibility::computeMeanEdgeLength()
{
    meanEdgeLength_ = 0.0;
    const vtkIdType P = mesh_->GetNumberOfPoints();
    if (P == 0 || mesh_->GetNumberOfCells() == 0)
        return;
    mesh_->BuildLinks();
    auto cells = vtkSmartPointer<vtkIdList>::New();
    double sum = 0.0;
    long long count = 0;
    for (vtkIdType j = 1; j < P; ++j) {
        double pj[3];
        mesh_->GetPoint(j, pj);
        mesh_->GetPointCells(j, cells);
        for (vtkIdType i = 0; i < cells->GetNumberOfIds(); ++i) {
            vtkIdType n = 0;
            const vtkIdType* ids = nullptr;
            mesh_->GetCellPoints(cells->GetId(i), n, ids);
            for (vtkIdType k = 0; k < n; ++k) {
                if (ids[k] >= j)
                    continue;
                double pc[3];
                mesh_->GetPoint(ids[k], pc);
                sum += std::sqrt(vtkMath::Distance2BetweenPoints(pj, pc));
                ++count;
            }
        }
    }
    if (count > 0)
        meanEdgeLength_ = sum / static_cast<double>(count);
}

void MeshCameraVisibility::computeVisibility()
{
    computeMeanEdgeLength();
    const vtkIdType P = mesh_->GetNumberOfPoints();
    positions_.resize(static_cast<std::size_t>(P));
    for (vtkIdType k = 0; k < P; ++k)
        mesh_->GetPoint(k, positions_[static_cast<std::size_t>(k)].data());
    // Sized before the early return, so that without a calibration each point still has an empty
    // list and the camera -1.
    visibleCameras_.assign(static_cast<std::size_t>(P), {});
    chosenCamera_.assign(static_cast<std::size_t>(P), -1);
    if (abort_ || !calibration_ || P == 0)
        return;

    const int m = calibration_->get_cam_count();
    std::vector<std::vector<int>> seen(static_cast<std::size_t>(m));
    // Each running camera holds a full-resolution depth map; a few at a time
    // keep the memory bounded on large photographs.
    constexpr int maxCamerasAtOnce = 4;
    hv::util::TaskPool::instance().parallelFor(
        m,
        [&](int c) {
            if (!abort_)
                seen[static_cast<std::size_t>(c)] = visiblePoints(c);
        },
        maxCamerasAtOnce);
    if (abort_)
        return;
    // Camera order decides the chosen camera (the last seeing one).
    for (int c = 0; c < m; ++c) {
        for (int k : seen[static_cast<std::size_t>(c)]) {
            visibleCameras_[static_cast<std::size_t>(k)].push_back(c);
            chosenCamera_[static_cast<std::size_t>(k)] = c;
        }
    }
}

std::vector<int> MeshCameraVisibility::visiblePoints(int c) const
{
    std::vector<int> result;
    const int w = calibration_->get_image_width(c);
    const int h = calibration_->get_image_height(c);
    if (w <= 0 || h <= 0)
        return result;
    // -1 marks a pixel that no triangle has covered yet; real distances are not negative.
    cv::Mat depth(h, w, CV_32F, cv::Scalar(-1.0));
    Vec3 centre;
    calibration_->get_camera_center(c, centre.data());

    const std::size_t P = positions_.size();
    std::vector<cv::Point2f> pixel(P);
    // Triangles are drawn between these rounded pixels and the final lookup uses the same ones, so
    // a point is tested at a corner of its own triangles.
    for (std::size_t k = 0; k < P; ++k) {
        const auto& X = positions_[k];
        cv::Point2f u;
        calibration_->project_point(
            cv::Point3f(static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2])), c, u, 0);
        pixel[k] = cv::Point2f(clampPixel(u.x, w), clampPixel(u.y, h));
    }

    std::vector<cv::Point2f> triangle(3), span;
    const vtkIdType cellCount = mesh_->GetNumberOfCells();
    for (vtkIdType cell = 0; cell < cellCount; ++cell) {
        vtkIdType n = 0;
        const vtkIdType* ids = nullptr;
        mesh_->GetCellPoints(cell, n, ids);
        if (n != 3)
            continue;
        Vec3 g{0.0, 0.0, 0.0};
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                g[static_cast<std::size_t>(a)] +=
                    positions_[static_cast<std::size_t>(ids[v])][static_cast<std::size_t>(a)] / 3.0;
        if (!calibration_->cheirality(c, cv::Point3d(g[0], g[1], g[2])))
            continue;
        // One depth serves the whole triangle. A corner can be farther away than the centroid,
        // which the tolerance in the final test has to absorb.
        const float d = static_cast<float>(distance(g, centre));
        for (int v = 0; v < 3; ++v)
            triangle[static_cast<std::size_t>(v)] = pixel[static_cast<std::size_t>(ids[v])];
        span.clear();
        rasterizeTriangleSpans(depth, triangle, span);
        for (const auto& p : span) {
            float& stored = depth.at<float>(static_cast<int>(p.y), static_cast<int>(p.x));
            if (stored <= 0.f || d <= stored)
                stored = d;
        }
    }

    // With a mean edge length of 0.1 the limit is 0.2: over a stored depth of 5.0 a point at 5.15
    // is seen and one at 5.3 is hidden. At a pixel still holding -1 the difference is e + 1, so a
    // point there is hidden unless that stays below the limit.
    const double limit = 2.0 * meanEdgeLength_;
    for (std::size_t k = 0; k < P; ++k) {
        const double e = distance(centre, positions_[k]);
        const double stored = depth.at<float>(static_cast<int>(pixel[k].y), static_cast<int>(pixel[k].x));
        if (limit > e - stored)
            result.push_back(static_cast<int>(k));
    }
    return result;
}

// The pruned lists are built separately and moved in at the end, so a failed mesh conversion
// leaves the caller's lists as they were, though the chosen cameras are already reset to -1.
void MeshCameraVisibility::assignCameras(std::vector<std::vector<int>>& lists)
{
    if (abort_)
        return;
    const vtkIdType P = mesh_->GetNumberOfPoints();
    chosenCamera_.assign(static_cast<std::size_t>(P), -1);
    std::vector<std::vector<int>> result(static_cast<std::size_t>(P));
    if (static_cast<vtkIdType>(lists.size()) != P) {
        qWarning() << " camera lists do not match the mesh: " << lists.size() << " lists for " << P << " points ";
        lists = std::move(result);
        return;
    }
    if (P == 0)
        return;
    ensurePointNormals(mesh_);
    vtkDataArray* normals = mesh_->GetPointData()->GetNormals();

    OGF::Map map;
    if (!hv::GraphiteVTKConversion::polydata_to_map(mesh_, map))
        return;
    // Numbers run from 0 in the map's vertex order and serve below as point indices, which relies
    // on the conversion keeping the order of the points.
    OGF::MapVertexAttribute<int> number;
    OGF::MapEnumerator::enumerate_vertices(map, number, 0, 1);

    const int cameraCount = calibration_ ? calibration_->get_cam_count() : 0;
    for (auto v : map.vertices()) {
        if (abort_)
            return;
        const int c = number[v];
        // Copies made for non-manifold spots have no point of their own.
        if (c >= P)
            continue;
        const OGF::Point3d& p = map.point(v);
        double n[3];
        normals->GetTuple(c, n);
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0)
            for (double& x : n)
                x /= length;

        float signedSum = 0.f;
        double best = -2.0;
        int provisional = -1;
        std::vector<int>& kept = result[static_cast<std::size_t>(c)];
        for (int k : lists[static_cast<std::size_t>(c)]) {
            if (k < 0 || k >= cameraCount)
                continue;
            double C[3];
            calibration_->get_camera_center(k, C);
            OGF::Vector3d u(C[0] - p.x, C[1] - p.y, C[2] - p.z);
            u.normalize();
            // s is the cosine between the normal and the direction to the camera. Values of -0.8,
            // -0.6 and 0.1 keep all three cameras, make the first one provisional by its size 0.8,
            // and sum to -1.3, so the normal is turned.
            const double s = u.x * n[0] + u.y * n[1] + u.z * n[2];
            signedSum += static_cast<float>(s);
            if (std::abs(s) > 0) {
                kept.push_back(k);
                if (std::abs(s) > best) {
                    best = std::abs(s);
                    provisional = k;
                }
            }
        }
        // The normal is turned towards the side its cameras are on.
        if (signedSum < 0) {
            // The stored normal is read again because n was scaled to unit length; the turned
            // normal keeps its original length.
            normals->GetTuple(c, n);
            for (double& x : n)
                x = -x;
            normals->SetTuple(c, n);
        }
        chosenCamera_[static_cast<std::size_t>(c)] = chooseCamera(kept, provisional);
    }
    normals->Modified();
    mesh_->GetPointData()->SetNormals(normals);
    lists = std::move(result);
}

// Of several facing cameras, the one whose viewing direction agrees best on
// average with the others: it sees the vertex least obliquely relative to the
// rest, which keeps neighbouring vertices on the same photograph.
int MeshCameraVisibility::chooseCamera(const std::vector<int>& cameras, int provisional) const
{
    // No camera gives -1 and one camera gives that camera; for a single one the mean below would
    // divide by 0.
    if (cameras.size() < 2)
        return provisional;
    std::vector<Eigen::Vector3d> rays;
    rays.reserve(cameras.size());
    for (int k : cameras)
        rays.push_back(calibration_->computePrincipalRay(k));
    int choice = provisional;
    double bestMean = 0.0;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < cameras.size(); ++k)
            if (k != i)
                sum += std::abs(rays[i].dot(rays[k]));
        // If A and B agree by 0.9, A and C by 0.8, and B and C by 0.5, the means are 0.85, 0.7 and
        // 0.65, so A is chosen. Two cameras have equal means, so the first in the list wins unless
        // that mean is 0.
        const double mean = sum / static_cast<double>(cameras.size() - 1);
        if (mean > bestMean) {
            bestMean = mean;
            choice = cameras[i];
        }
    }
    return choice;
}

std::vector<int> MeshCameraVisibility::chosenCameras() const
{
    return chosenCamera_;
}

// Hands out copies of what computeVisibility stored; the pruning done by assignCameras does not
// show here.
void MeshCameraVisibility::copyOut(std::vector<std::array<double, 3>>& positions,
                                   std::vector<std::vector<int>>& cameras) const
{
    positions = positions_;
    cameras = visibleCameras_;
}
