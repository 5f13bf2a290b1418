/*
 * Builds a cube as a triangle mesh in VTK: the eight corners come first, then a fixed index table
 * is sent row by row through the triangle helper, which appends to the mesh's cell list.
 */
#include "cubemesh.h"

#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <type_traits>

// Keeps the header free of VTK's id type; a build with another id width stops here.
static_assert(std::is_same<vtkIdType, long long>::value, "the mesh helpers take point ids as long long");

void buildCubePolyData(const double corner[3], double edge, const vtkSmartPointer<vtkPolyData>& mesh)
{
    if (!mesh)
        return;
    const double x = corner[0], y = corner[1], z = corner[2], a = edge;
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->Allocate(8);
    points->InsertNextPoint(x, y, z);
    points->InsertNextPoint(x + a, y, z);
    points->InsertNextPoint(x + a, y + a, z);
    points->InsertNextPoint(x, y + a, z);
    points->InsertNextPoint(x, y, z + a);
    points->InsertNextPoint(x + a, y, z + a);
    points->InsertNextPoint(x + a, y + a, z + a);
    points->InsertNextPoint(x, y + a, z + a);

    // Vertex order sets the normal: for a unit cube at the origin, 0, 5, 4 gives (1,0,1) x (0,0,1)
    // = (0,-1,0), out of the y = 0 face.
    static const vtkIdType triangles[12][3] = {{0, 5, 4}, {0, 1, 5}, {1, 6, 5}, {1, 2, 6}, {3, 7, 6}, {3, 6, 2},
                                               {0, 4, 7}, {0, 7, 3}, {0, 2, 1}, {0, 3, 2}, {4, 6, 7}, {4, 5, 6}};
    // Cell storage must exist before InsertNextCell is called.
    mesh->Allocate(12);
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (const auto& t : triangles)
        insertTriangleCell(ids, mesh, t[0], t[1], t[2]);
    mesh->SetPoints(points);
}

void insertTriangleCell(const vtkSmartPointer<vtkIdList>& ids, const vtkSmartPointer<vtkPolyData>& mesh, long long a,
                        long long b, long long c)
{
    if (!ids || !mesh)
        return;
    // Empties the reused list, so each cell gets exactly three ids.
    ids->Reset();
    ids->InsertNextId(a);
    ids->InsertNextId(b);
    ids->InsertNextId(c);
    mesh->InsertNextCell(VTK_TRIANGLE, ids);
}
