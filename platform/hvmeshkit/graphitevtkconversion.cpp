/*
 * Both directions build the complete result in fresh objects and touch the target only at the end.
 * Polydata becomes a map by way of a triangle soup, while a map is written straight into VTK
 * arrays, with each facet walked along its halfedges. The second path uses element indices as
 * array positions, so it needs them to run from 0 without gaps.
 */
#include "graphitevtkconversion.h"

#include "internal/meshlog.h"
#include "internal/trianglesoup.h"
#include "ogf/map.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <exception>
#include <string>

namespace hv
{

bool GraphiteVTKConversion::polydata_to_map(vtkPolyData* polydata, OGF::Map& map)
{
    internal::MeshLog log("polydata_to_map");
    internal::TriangleSoup soup;
    if (!internal::readInput(polydata, soup, log))
        return false;
    try {
        // Built aside, so that a failure leaves the caller's map as it was.
        OGF::Map built;
        internal::soupToMap(soup, built);
        map = std::move(built);
        return true;
    } catch (const std::exception& e) {
        log.warn(std::string("failed: ") + e.what());
        return false;
    }
}

bool GraphiteVTKConversion::map_to_polydata(const OGF::Map& map, vtkPolyData* polydata, bool with_normals)
{
    internal::MeshLog log("map_to_polydata");
    if (!polydata) {
        log.warn("no polydata given");
        return false;
    }
    try {
        auto points = vtkSmartPointer<vtkPoints>::New();
        // vtkPoints stores floats by default, which would round the map's coordinates.
        points->SetDataTypeToDouble();
        points->SetNumberOfPoints(map.nb_vertices());
        for (OGF::Map::Vertex v : map.vertices()) {
            const OGF::Point3d& p = map.point(v);
            points->SetPoint(v.index(), p.x, p.y, p.z);
        }
        // Facet f owns the connectivity entries from offsets[f] up to offsets[f + 1], hence one
        // offset more than there are facets. A triangle followed by a quad gives offsets 0, 3, 7.
        auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
        auto connectivity = vtkSmartPointer<vtkIdTypeArray>::New();
        offsets->SetNumberOfValues(map.nb_facets() + 1);
        // Only a reservation, exact for triangles; InsertNextValue() grows the array when facets
        // have more corners.
        connectivity->Allocate(3 * static_cast<vtkIdType>(map.nb_facets()));
        offsets->SetValue(0, 0);
        for (OGF::Map::Facet f : map.facets()) {
            const OGF::Map::Halfedge h0 = map.halfedge(f);
            OGF::Map::Halfedge h = h0;
            // The test comes last because the walk starts on the halfedge that also ends it.
            do {
                connectivity->InsertNextValue(map.vertex(h).index());
                h = map.next(h);
            } while (h != h0);
            // The running total is this facet's end only if facets are visited in index order.
            offsets->SetValue(f.index() + 1, connectivity->GetNumberOfValues());
        }
        auto polys = vtkSmartPointer<vtkCellArray>::New();
        polys->SetData(offsets, connectivity);
        vtkSmartPointer<vtkFloatArray> normals;
        if (with_normals) {
            normals = vtkSmartPointer<vtkFloatArray>::New();
            normals->SetName("Normals");
            normals->SetNumberOfComponents(3);
            normals->SetNumberOfTuples(map.nb_vertices());
            for (OGF::Map::Vertex v : map.vertices()) {
                const OGF::Vector3d n = map.vertex_normal(v);
                normals->SetTuple3(v.index(), n.x, n.y, n.z);
            }
        }
        // Everything that reads the map is finished by now, so an exception there leaves the old
        // content intact. The normals have to be attached after this call, since it clears the
        // point data.
        polydata->Initialize();
        polydata->SetPoints(points);
        polydata->SetPolys(polys);
        if (normals)
            polydata->GetPointData()->SetNormals(normals);
        return true;
    } catch (const std::exception& e) {
        log.warn(std::string("failed: ") + e.what());
        return false;
    }
}

} // namespace hv
