#include "boxframe.h"

#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>

namespace hv
{

namespace
{

double distance(const double a[3], const double b[3])
{
    return std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
}

// Voxel count along an axis of the given width, by the camera model's rule
// (a width just above a whole number of voxels does not add one).
int voxelCount(double width, double side)
{
    const double c = std::ceil(width / side - 1e-4);
    return c < 1.0 ? 1 : static_cast<int>(c);
}

} // namespace

BoxFrame computeBoxFrame(const double firstFace[4][3], const double secondFace[4][3], double minEdge)
{
    BoxFrame frame;
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(firstFace[i][a]) || !std::isfinite(secondFace[i][a]))
                return frame;

    const double* P0 = firstFace[0];
    const double* P1 = firstFace[1];
    const double* P3 = firstFace[3];
    // The corner of the opposite face nearest P0; the earlier one on a tie.
    int nearest = 0;
    for (int i = 1; i < 4; ++i)
        if (distance(secondFace[i], P0) < distance(secondFace[nearest], P0))
            nearest = i;
    const double* Q0 = secondFace[nearest];

    double e1[3];
    double e3[3];
    double eq[3];
    vtkMath::Subtract(P1, P0, e1);
    vtkMath::Subtract(P3, P0, e3);
    vtkMath::Subtract(Q0, P0, eq);
    double normal[3];
    vtkMath::Cross(e1, e3, normal);
    const bool flipped = vtkMath::Dot(eq, normal) < 0.0;
    const double* X = flipped ? P3 : P1;
    const double* Y = flipped ? P1 : P3;

    const double L[3] = {distance(X, P0), distance(Y, P0), distance(Q0, P0)};
    for (double l : L)
        if (!(l > minEdge) || !(l > 0.0))
            return frame;

    auto source = vtkSmartPointer<vtkPoints>::New();
    auto target = vtkSmartPointer<vtkPoints>::New();
    source->InsertNextPoint(P0);
    source->InsertNextPoint(X);
    source->InsertNextPoint(Y);
    source->InsertNextPoint(Q0);
    target->InsertNextPoint(0, 0, 0);
    target->InsertNextPoint(L[0], 0, 0);
    target->InsertNextPoint(0, L[1], 0);
    target->InsertNextPoint(0, 0, L[2]);
    auto landmarks = vtkSmartPointer<vtkLandmarkTransform>::New();
    landmarks->SetModeToSimilarity();
    landmarks->SetSourceLandmarks(source);
    landmarks->SetTargetLandmarks(target);
    landmarks->Update();
    vtkMatrix4x4* M = landmarks->GetMatrix();

    const double w = M->GetElement(3, 3);
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = M->GetElement(r, c) / w;
    double block[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            block[r][c] = m[r][c];
    const double det = vtkMath::Determinant3x3(block);
    // The frame is right-handed, so a sound box has a positive determinant.
    if (!(det > 0.0) || !std::isfinite(det))
        return frame;
    const double k = std::cbrt(det);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] /= k;

    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            frame.M[4 * r + c] = M->GetElement(r, c);
            frame.m[4 * r + c] = m[r][c];
        }
    frame.k = k;
    double longest = 0.0;
    for (int a = 0; a < 3; ++a) {
        frame.edges[a] = L[a];
        frame.widths[a] = static_cast<float>(L[a] / k);
        longest = std::max(longest, static_cast<double>(frame.widths[a]));
    }
    // The grid's cube side follows the longest edge, so that no edge is
    // clipped by the 100 voxels per axis.
    frame.voxelSide = static_cast<float>(longest) / 100.f;
    for (int a = 0; a < 3; ++a)
        frame.divisions[a] = std::min(100, voxelCount(frame.widths[a], frame.voxelSide));
    frame.valid = true;
    return frame;
}

namespace
{

// The value below which a fraction q of values lies (values is reordered).
double quantile(std::vector<double>& values, double q)
{
    const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + k, values.end());
    return values[static_cast<std::size_t>(k)];
}

} // namespace

bool robustPointBounds(const std::vector<double>& points, double bounds[6], double fenceFactor, double marginFraction)
{
    // Non-finite coordinates would break the ordering the quartiles rely on.
    std::vector<double> xyz;
    xyz.reserve(points.size());
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
        if (std::isfinite(points[i]) && std::isfinite(points[i + 1]) && std::isfinite(points[i + 2]))
            xyz.insert(xyz.end(), {points[i], points[i + 1], points[i + 2]});
    }
    const std::size_t n = xyz.size() / 3;
    if (n < 4)
        return false;
    double low[3];
    double high[3];
    std::vector<double> axis(n);
    for (int a = 0; a < 3; ++a) {
        for (std::size_t i = 0; i < n; ++i)
            axis[i] = xyz[3 * i + static_cast<std::size_t>(a)];
        const double q1 = quantile(axis, 0.25);
        const double q3 = quantile(axis, 0.75);
        const double spread = q3 - q1;
        low[a] = q1 - fenceFactor * spread;
        high[a] = q3 + fenceFactor * spread;
    }
    double found[6] = {0, 0, 0, 0, 0, 0};
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = &xyz[3 * i];
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a)
            inside = p[a] >= low[a] && p[a] <= high[a];
        if (!inside)
            continue;
        for (int a = 0; a < 3; ++a) {
            if (!any || p[a] < found[2 * a])
                found[2 * a] = p[a];
            if (!any || p[a] > found[2 * a + 1])
                found[2 * a + 1] = p[a];
        }
        any = true;
    }
    if (!any)
        return false;
    double longest = 0.0;
    for (int a = 0; a < 3; ++a) {
        longest = std::max(longest, found[2 * a + 1] - found[2 * a]);
    }
    // A flat or single-point cloud still gets a box with room on every side.
    const double margin = longest > 0.0 ? marginFraction * longest : 1e-3;
    for (int a = 0; a < 3; ++a) {
        bounds[2 * a] = found[2 * a] - margin;
        bounds[2 * a + 1] = found[2 * a + 1] + margin;
    }
    return true;
}

} // namespace hv
