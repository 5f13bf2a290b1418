#include "polydatamesh.h"

#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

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

} // namespace morvex::testkit
