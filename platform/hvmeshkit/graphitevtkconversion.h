#ifndef HV_GRAPHITEVTKCONVERSION_H
#define HV_GRAPHITEVTKCONVERSION_H

#include "hvmeshkit/hvmeshkit_export.h"

class vtkPolyData;

namespace OGF
{
class Map;
}

namespace hv
{

// Conversions between vtkPolyData and the mesh kit's Map, keeping numbers and winding.
//
// polydata_to_map: the map is cleared and filled through OGF::MapBuilder: vertex k is
// point k (unused points included, as isolated vertices), facets are the triangles of
// Polys (polygons fanned from their first point) and Strips in input order; Verts,
// Lines and arrays are ignored; a cell with a point id out of range is dropped.
// Non-manifold input is split as MapBuilder describes (copies after the points).
// No welding: coincident but distinct points stay distinct vertices.
//
// map_to_polydata: the polydata's content is replaced: point k = vertex k (double),
// one cell per facet in facet order (a polygon for facets of more than 3 vertices);
// with_normals adds the unit area-weighted vertex normals as point data "Normals".
//
// Both return false (and warn) for a null polydata or on failure, leaving the target
// unchanged. The polydata is only read by polydata_to_map. Re-entrant.
class HVMESHKIT_EXPORT GraphiteVTKConversion
{
public:
    static bool polydata_to_map(vtkPolyData* polydata, OGF::Map& map);
    static bool map_to_polydata(const OGF::Map& map, vtkPolyData* polydata, bool with_normals = false);
};

} // namespace hv

#endif
