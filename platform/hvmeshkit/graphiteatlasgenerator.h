#ifndef HV_GRAPHITEATLASGENERATOR_H
#define HV_GRAPHITEATLASGENERATOR_H

#include "hvmeshkit/atlasparameters.h"
#include "hvmeshkit/hvmeshkit_export.h"

#include <memory>
#include <string>
#include <vector>

class vtkPolyData;

namespace hv
{
namespace util
{
class Interruper;
}

// Texture atlas of a triangle mesh, with an object-space normal map.
//
// compute() cuts the mesh into disk-like charts (normals within a cone of the chart's
// mean), flattens each chart (least-squares conformal; else mean-value coordinates over a
// circle; else, for rough charts, projection onto the chart's mean plane), packs the
// charts into an S x S atlas at one texel density with a gutter between charts, and
// bakes the smooth outward normals into the normal map.
//
// Output mesh: point k is input point k for k < N (with the texture coordinate of the
// chart of its lowest-index face); seam copies follow, one per (input point, other
// chart). One triangle per input triangle in input order, wound inward (reversed
// against the outward surface), each chart a connected component. Point data
// "TCoords": float, 2 components, u rightwards and v upwards in [b/S, 1 - b/S].
// Side lists: per output point, true on a chart border; per triangle 0 (conformal
// chart), 1 (fallback chart: mean-value or projection), 2 (single-triangle chart) or
// 3 (ignored: repeated id, zero area or non-finite point; such triangles keep their
// input point ids).
// Normal map: S x S pixels R, G, B, A, row 0 at v near 1, byte = round((n + 1) * 127.5),
// A = 255 on charts and a 2-texel ring, background (128, 128, 128, 0).
//
// compute() returns false, with empty results, when the input has no face of positive
// area, on failure, or when the stop flag is seen (checked between stages and often
// within them; one chart's solve is not cut). Results are the same for any thread
// count. Never throws. One thread per object; chart solves and baking run on the
// process's task pool and touch no VTK or Qt object.
class HVMESHKIT_EXPORT GraphiteAtlasGenerator
{
public:
    GraphiteAtlasGenerator();
    virtual ~GraphiteAtlasGenerator();
    GraphiteAtlasGenerator(const GraphiteAtlasGenerator&) = delete;
    GraphiteAtlasGenerator& operator=(const GraphiteAtlasGenerator&) = delete;

    // The stop flag (not owned; null = never stopped). Only read.
    void setInterrupt(util::Interruper* interrupt);
    AtlasParameters getParams() const;
    // Clamped to workable values (atlas 16..16384 texels, gutter and border >= 0, ...).
    void setParams(const AtlasParameters& params);

    // Copies the mesh and drops earlier results.
    void set_input_mesh(vtkPolyData* polydata);
    bool compute();

    // S, S and the generator's buffer, valid until the next set_input_mesh(), compute()
    // or destruction; 0, 0, nullptr without a result.
    void getNormalMap(int& width, int& height, unsigned char*& data);
    // Replaces the polydata's content with the parameterised mesh; empty without a result.
    void get_output_mesh(vtkPolyData* polydata, std::vector<bool>& borderPoints, std::vector<char>& faceFlags);

    // Counts and timings of the last compute(), one line.
    std::string report() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace hv

#endif
