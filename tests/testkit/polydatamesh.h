#pragma once

#include "surfacesamples.h"

class vtkPolyData;

namespace morvex::testkit
{

// The triangles of a polydata as plain arrays (points in order; cells that
// are not triangles are counted in nonTriangles and left out).
TriangleMesh triangleMeshOf(vtkPolyData* poly, int* nonTriangles = nullptr);

} // namespace morvex::testkit
