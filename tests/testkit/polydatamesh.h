#pragma once

#include "surfacesamples.h"

#include <vector>

class vtkPolyData;

namespace morvex::testkit
{

// The triangles of a polydata as plain arrays (points in order; cells that
// are not triangles are counted in nonTriangles and left out).
TriangleMesh triangleMeshOf(vtkPolyData* poly, int* nonTriangles = nullptr);

// Edges of the mesh with one triangle or with more than two: 0 for a closed,
// edge-manifold surface.
long long openEdgeCount(vtkPolyData* mesh);

// Median of the distances from the points to the mesh's cells (-1 without
// points).
double medianDistanceToMesh(vtkPolyData* mesh, const std::vector<Vec3>& points);

} // namespace morvex::testkit
