#ifndef CUBEMESH_H
#define CUBEMESH_H

#include "utility2d_export.h"

class vtkIdList;
class vtkPolyData;
template <class T> class vtkSmartPointer;

// Fills mesh with a cube of edge length edge whose lowest corner is
// corner (x, y, z): 8 points and 12 triangles, two per face, wound so that
// every normal points out of the cube.
HVUTILITY2D_EXPORT void buildCubePolyData(const double corner[3], double edge,
                                          const vtkSmartPointer<vtkPolyData>& mesh);

// Appends the triangle (a, b, c) to mesh, using ids as scratch list. The ids
// are vtkIdType values.
HVUTILITY2D_EXPORT void insertTriangleCell(const vtkSmartPointer<vtkIdList>& ids,
                                           const vtkSmartPointer<vtkPolyData>& mesh, long long a, long long b,
                                           long long c);

#endif
