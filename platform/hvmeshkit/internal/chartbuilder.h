#ifndef HV_INTERNAL_CHARTBUILDER_H
#define HV_INTERNAL_CHARTBUILDER_H

#include "hvmeshkit/atlasparameters.h"
#include "hvmeshkit/ogf/point3d.h"
#include "trianglesoup.h"

#include <array>
#include <functional>
#include <vector>

namespace hv
{
namespace internal
{

// The atlas's view of the input: the faces that count (positive area, finite, distinct
// ids), wound outward per connected component, with their neighbours across edges.
// Vertices are the input points, then copies made where the input is not manifold.
struct AtlasMesh {
    std::vector<OGF::Point3d> points;
    std::vector<int> original;                  // vertex -> input point
    std::vector<std::array<int, 3>> faces;      // outward order
    std::vector<int> triangle;                  // face -> input triangle
    std::vector<std::array<int, 3>> neighbours; // across edge k (corner k -> k + 1); -1 none
    std::vector<OGF::Vector3d> faceNormal;      // unit
    std::vector<double> faceArea;
    std::vector<OGF::Vector3d> vertexNormal; // angle-weighted, unit
    double area = 0.0;
};

// Face flags of the atlas output.
enum FaceFlag : char { FlagLscm = 0, FlagMeanValue = 1, FlagSingle = 2, FlagIgnored = 3 };

// Builds the atlas mesh; flags receives FlagIgnored for the input triangles left out.
void buildAtlasMesh(const TriangleSoup& soup, std::vector<char>& flags, AtlasMesh& mesh);

// Polls the stop flag; true = stop.
using StopTest = std::function<bool()>;

// Charts as lists of face indices (ascending), covering every face once. Grows,
// relaxes and merges charts, then splits until each is a disk within the size bound.
// Returns false when stopped.
bool buildCharts(const AtlasMesh& mesh, const AtlasParameters& params, const StopTest& stop,
                 std::vector<std::vector<int>>& charts);

// Splits a chart in two, grown from the two ends of a double breadth-first sweep.
void splitChart(const AtlasMesh& mesh, const std::vector<int>& chart, std::vector<int>& first,
                std::vector<int>& second);

// One chart as its own small mesh: local vertices (mesh vertex ids) and triangles.
struct ChartMesh {
    std::vector<int> vertices;
    std::vector<std::array<int, 3>> triangles;
    // Set when the chart is a topological disk without repeated input points.
    bool disk = false;
};
void extractChart(const AtlasMesh& mesh, const std::vector<int>& chart, ChartMesh& out);

} // namespace internal
} // namespace hv

#endif
