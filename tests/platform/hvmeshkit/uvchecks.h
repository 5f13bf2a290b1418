#ifndef UVCHECKS_H
#define UVCHECKS_H

// Brute-force checks of a texture atlas: charts as connected components, texel
// rasterisation of every chart, overlaps on a sample grid, density, fill, borders and
// the normal map's coverage and values.

#include <array>
#include <functional>
#include <vector>

class vtkPolyData;

namespace uvchecks
{

struct AtlasReport {
    int points = 0;
    int triangles = 0;
    int charts = 0;
    bool tcoordsOk = false; // "TCoords", float, 2 components, one tuple per point
    double minUv = 0, maxUv = 0;
    int sharedTexels = 0;       // texels (with a 2-texel ring) reached by two charts
    int overlappingSamples = 0; // samples inside two UV triangles
    int badUvFaces = 0;         // used faces with zero or inverted UV area (outward order)
    double densityWithin2 = 0;  // area share with density in [0.5, 2] x mean
    double densityWithin4 = 0;  // area share with density in [0.25, 4] x mean
    double fill = 0;            // UV area of the used faces
    int borderMismatches = 0;   // border flags differing from the chart borders
    int alphaMismatches = 0;    // alpha 255 differing from charts plus ring
    double worstNormalDeg = 0;  // decoded against the analytic normal, texels inside faces
};

// Analytic unit normal at a surface point; a zero vector leaves the point unchecked.
using NormalField = std::function<std::array<double, 3>(const std::array<double, 3>&)>;

// faceFlags: 3 marks faces to leave out. normal may be empty (no normal check).
AtlasReport checkAtlas(vtkPolyData* out, const std::vector<bool>& border, const std::vector<char>& faceFlags,
                       const unsigned char* image, int S, const NormalField& normal);

} // namespace uvchecks

#endif
