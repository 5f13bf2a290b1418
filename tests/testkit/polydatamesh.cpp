/*
 * Turns VTK polydata into plain arrays and measures two qualities of a mesh: how many edges break
 * a closed surface, and how far given points typically lie from it. The functions are independent
 * and keep no state.
 */
#include "polydatamesh.h"

#include <vtkCellLocator.h>
#include <vtkCellType.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>

namespace morvex::testkit
{

TriangleMesh triangleMeshOf(vtkPolyData* poly, int* nonTriangles)
{
    TriangleMesh mesh;
    int others = 0;
    if (poly && poly->GetPoints()) {
        for (vtkIdType i = 0; i < poly->GetNumberOfPoints(); ++i) {
            double p[3];
            poly->GetPoint(i, p);
            // All points are kept, even unused ones, so the point ids of the cells serve directly
            // as vertex indices.
            mesh.vertices.push_back({p[0], p[1], p[2]});
        }
        vtkNew<vtkIdList> ids;
        for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
            poly->GetCellPoints(c, ids);
            if (ids->GetNumberOfIds() != 3 || poly->GetCellType(c) != VTK_TRIANGLE) {
                ++others;
                continue;
            }
            mesh.triangles.push_back(
                {static_cast<int>(ids->GetId(0)), static_cast<int>(ids->GetId(1)), static_cast<int>(ids->GetId(2))});
        }
    }
    if (nonTriangles)
        *nonTriangles = others;
    return mesh;
}

// Edges are matched by point id, not by position, so a seam of doubled points counts as open. The
// filter emits one line cell per selected edge, hence the cell count.
long long openEdgeCount(vtkPolyData* mesh)
{
    vtkNew<vtkFeatureEdges> edges;
    edges->SetInputData(mesh);
    edges->BoundaryEdgesOn();
    edges->NonManifoldEdgesOn();
    edges->FeatureEdgesOff();
    edges->ManifoldEdgesOff();
    edges->Update();
    return static_cast<long long>(edges->GetOutput()->GetNumberOfCells());
}

double medianDistanceToMesh(vtkPolyData* mesh, const std::vector<Vec3>& points)
{
    if (points.empty())
        return -1.0;
    auto locator = vtkSmartPointer<vtkCellLocator>::New();
    locator->SetDataSet(mesh);
    locator->BuildLocator();
    std::vector<double> d;
    d.reserve(points.size());
    for (const Vec3& p : points) {
        double x[3] = {p[0], p[1], p[2]}, closest[3], d2 = 0.0;
        vtkIdType cell = 0;
        int sub = 0;
        locator->FindClosestPoint(x, closest, cell, sub, d2);
        // The locator reports the squared distance.
        d.push_back(std::sqrt(d2));
    }
    // nth_element puts just the middle value in place, which is cheaper than sorting. For an even
    // count this is the upper of the two middle values: of 4 distances, the third smallest.
    const auto middle = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
    std::nth_element(d.begin(), middle, d.end());
    return *middle;
}

} // namespace morvex::testkit
