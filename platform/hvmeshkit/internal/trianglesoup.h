#ifndef HV_INTERNAL_TRIANGLESOUP_H
#define HV_INTERNAL_TRIANGLESOUP_H

#include "hvmeshkit/ogf/point3d.h"

#include <array>
#include <cmath>
#include <vector>

class vtkPolyData;

namespace OGF
{
class Map;
}

namespace hv
{
namespace internal
{
class MeshLog;
}
} // namespace hv

namespace hv
{
namespace internal
{

// Points and triangles as plain arrays: what the operations copy out of a vtkPolyData
// and what crosses between the geometry-library code and the rest of the layer.
struct TriangleSoup {
    std::vector<OGF::Point3d> points;
    std::vector<std::array<int, 3>> triangles;

    bool empty() const { return triangles.empty(); }
    void clear()
    {
        points.clear();
        triangles.clear();
    }
};

inline bool isFinite(const OGF::Point3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

struct SoupReadReport {
    int droppedCells = 0; // a point id out of range or fewer than 3 points
};

// Copies the points and the triangles of Polys (polygons fanned from their first
// point) and Strips (alternating orientation) of a polydata; Verts, Lines and every
// array are ignored. The polydata is only read, never changed (no cell or link
// building), so callers' meshes may be read from several threads.
void readSoup(vtkPolyData* polydata, TriangleSoup& soup, SoupReadReport& report);

// readSoup() for an operation's input: warns through log about a null polydata, dropped
// cells or a failure, and leaves the soup empty then. Returns false without a polydata
// or on failure.
bool readInput(vtkPolyData* polydata, TriangleSoup& soup, MeshLog& log);

// Replaces the whole content of a polydata with double points and triangles in Polys.
void writeSoup(const TriangleSoup& soup, vtkPolyData* polydata);

struct SoupCleanReport {
    int mergedPoints = 0;
    int repeatedIdFaces = 0;
    int nonFiniteFaces = 0;
    int duplicateFaces = 0;
    int unusedPoints = 0;
};

// Stable cleanup before repair: exactly coincident points are merged into the lowest
// index; faces with a repeated id or a non-finite point are dropped; of faces with the
// same ids (up to rotation, either winding) the first is kept; unused points are
// compacted away. pointOrigin[k] / triangleOrigin[k] give the input index of output
// point / triangle k; both keep the input order.
// Without mergePoints coincident points stay distinct.
void cleanSoup(TriangleSoup& soup, std::vector<int>& pointOrigin, std::vector<int>& triangleOrigin,
               SoupCleanReport& report, bool mergePoints = true);

// A map's vertices and facets (fanned from their first vertex) in index order.
void mapToSoup(const OGF::Map& map, TriangleSoup& soup);
// Rebuilds a map from a soup through OGF::MapBuilder (vertex k = point k).
void soupToMap(const TriangleSoup& soup, OGF::Map& map);

} // namespace internal
} // namespace hv

#endif
