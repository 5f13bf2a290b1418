/*
 * Moves triangle surfaces between a VTK polydata, a plain soup of points and index triples, and a
 * half-edge map. Data enters through readInput() or readSoup(), which split polygons and strips
 * into triangles and drop cells with bad ids. cleanSoup() then makes the ids dense and the faces
 * distinct, recording where each survivor came from. soupToMap() and mapToSoup() cross to the map
 * and back, and writeSoup() puts a soup into a polydata. Triangles refer to points by index, so a
 * step that removes points must renumber the triangles with them.
 */
#include "trianglesoup.h"

#include "ogf/map.h"
#include "ogf/mapbuilder.h"
#include "meshlog.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkIdTypeArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <exception>
#include <string>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace hv
{
namespace internal
{

namespace
{
// Passes on only cells whose ids all lie in [0, nbPoints), so emit can store them without a check
// of its own. The traversal position lives in the iterator and not in the cell array, which keeps
// the read free of changes to the mesh.
template <class Emit> void forEachCell(vtkCellArray* cells, vtkIdType nbPoints, SoupReadReport& report, Emit emit)
{
    if (!cells || cells->GetNumberOfCells() == 0)
        return;
    // NewIterator() returns an owned reference; TakeSmartPointer adopts it without adding another,
    // so the iterator is freed on return.
    auto it = vtk::TakeSmartPointer(cells->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
        vtkIdType n = 0;
        const vtkIdType* ids = nullptr;
        it->GetCurrentCell(n, ids);
        bool ok = n >= 3;
        // Stops at the first bad id. With nbPoints 0, as for a polydata without points, no id
        // passes and each cell is counted as dropped.
        for (vtkIdType i = 0; ok && i < n; ++i)
            ok = ids[i] >= 0 && ids[i] < nbPoints;
        if (!ok) {
            ++report.droppedCells;
            continue;
        }
        emit(n, ids);
    }
}
} // namespace

// The report is added to and not reset, so the caller passes a fresh one to get the count of a
// single read.
void readSoup(vtkPolyData* polydata, TriangleSoup& soup, SoupReadReport& report)
{
    soup.clear();
    if (!polydata)
        return;
    vtkPoints* points = polydata->GetPoints();
    const vtkIdType np = points ? points->GetNumberOfPoints() : 0;
    soup.points.resize(static_cast<std::size_t>(np));
    for (vtkIdType i = 0; i < np; ++i) {
        double p[3];
        // This overload copies into the local p; the one returning a pointer uses storage shared
        // by all callers, which would break reads from several threads.
        points->GetPoint(i, p);
        soup.points[static_cast<std::size_t>(i)] = OGF::Point3d(p[0], p[1], p[2]);
    }
    // A cell of n points gives n - 2 triangles: the quad a b c d becomes (a, b, c) and (a, c, d).
    forEachCell(polydata->GetPolys(), np, report, [&](vtkIdType n, const vtkIdType* ids) {
        for (vtkIdType i = 1; i + 1 < n; ++i)
            soup.triangles.push_back(
                {static_cast<int>(ids[0]), static_cast<int>(ids[i]), static_cast<int>(ids[i + 1])});
    });
    // Odd triangles swap their first two ids to keep one winding along the strip. For a b c d the
    // result is (a, b, c) and (c, b, d): the shared edge runs b to c in one and c to b in the
    // other.
    forEachCell(polydata->GetStrips(), np, report, [&](vtkIdType n, const vtkIdType* ids) {
        for (vtkIdType i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0)
                soup.triangles.push_back(
                    {static_cast<int>(ids[i]), static_cast<int>(ids[i + 1]), static_cast<int>(ids[i + 2])});
            else
                soup.triangles.push_back(
                    {static_cast<int>(ids[i + 1]), static_cast<int>(ids[i]), static_cast<int>(ids[i + 2])});
        }
    });
}

// Dropped cells only cause a warning: the remaining triangles are kept and the result is still
// true. True therefore doesn't promise a non-empty soup.
bool readInput(vtkPolyData* polydata, TriangleSoup& soup, MeshLog& log)
{
    soup.clear();
    if (!polydata) {
        log.warn("no polydata given");
        return false;
    }
    try {
        SoupReadReport read;
        readSoup(polydata, soup, read);
        if (read.droppedCells > 0)
            log.warn(std::to_string(read.droppedCells) + " cells dropped (point id out of range or < 3 points)");
        return true;
    } catch (const std::exception& e) {
        // The exception may have come halfway through the copy, so the partial content is
        // discarded.
        soup.clear();
        log.warn(std::string("reading the mesh failed: ") + e.what());
        return false;
    }
}

// The new arrays are complete before the polydata is touched. Initialize() then also drops the old
// point and cell data, whose lengths would no longer fit.
void writeSoup(const TriangleSoup& soup, vtkPolyData* polydata)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(static_cast<vtkIdType>(soup.points.size()));
    for (std::size_t i = 0; i < soup.points.size(); ++i) {
        const OGF::Point3d& p = soup.points[i];
        points->SetPoint(static_cast<vtkIdType>(i), p.x, p.y, p.z);
    }
    auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
    auto connectivity = vtkSmartPointer<vtkIdTypeArray>::New();
    // One offset more than there are triangles, as the last marks the end of the connectivity: two
    // triangles give 0, 3, 6 and six ids. An empty soup still gets the single offset 0.
    offsets->SetNumberOfValues(static_cast<vtkIdType>(soup.triangles.size() + 1));
    connectivity->SetNumberOfValues(static_cast<vtkIdType>(3 * soup.triangles.size()));
    for (std::size_t t = 0; t <= soup.triangles.size(); ++t)
        offsets->SetValue(static_cast<vtkIdType>(t), static_cast<vtkIdType>(3 * t));
    for (std::size_t t = 0; t < soup.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            connectivity->SetValue(static_cast<vtkIdType>(3 * t + k), soup.triangles[t][k]);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    polys->SetData(offsets, connectivity);
    polydata->Initialize();
    polydata->SetPoints(points);
    polydata->SetPolys(polys);
}

namespace
{
// Hashes the bit patterns of the coordinates, so only exactly equal points are sure to meet in one
// bucket; there is no tolerance.
struct PointHash {
    std::size_t operator()(const OGF::Point3d& p) const
    {
        // +0.0 and -0.0 compare equal, so they must hash equal.
        const double c[3] = {p.x == 0.0 ? 0.0 : p.x, p.y == 0.0 ? 0.0 : p.y, p.z == 0.0 ? 0.0 : p.z};
        std::size_t h = 1469598103934665603ull;
        for (double d : c) {
            std::uint64_t bits;
            static_assert(sizeof(bits) == sizeof(d), "double is 64 bits");
            std::memcpy(&bits, &d, sizeof(d));
            h = (h ^ bits) * 1099511628211ull;
        }
        return h;
    }
};
} // namespace

// Runs in three stages: target[] sends each point to its representative, the faces are rewritten
// through it and filtered, and the points still in use are packed. The report's counters are added
// to, not reset. A dropped face counts once, under the first test it fails.
void cleanSoup(TriangleSoup& soup, std::vector<int>& pointOrigin, std::vector<int>& triangleOrigin,
               SoupCleanReport& report, bool mergePoints)
{
    const int np = static_cast<int>(soup.points.size());
    // Exact merge into the lowest index; non-finite points never merge (NaN != NaN).
    std::vector<int> target(np);
    {
        std::unordered_map<OGF::Point3d, int, PointHash> first;
        first.reserve(static_cast<std::size_t>(np));
        // Going up through the indices makes the first point stored for a position the one with
        // the lowest index.
        for (int i = 0; i < np; ++i) {
            target[i] = i;
            if (!mergePoints || !isFinite(soup.points[i]))
                continue;
            auto ins = first.emplace(soup.points[i], i);
            if (!ins.second) {
                target[i] = ins.first->second;
                ++report.mergedPoints;
            }
        }
    }

    std::vector<std::array<int, 3>> kept;
    kept.reserve(soup.triangles.size());
    triangleOrigin.clear();
    struct KeyHash {
        std::size_t operator()(const std::array<int, 3>& k) const
        {
            return (static_cast<std::size_t>(k[0]) * 73856093u) ^ (static_cast<std::size_t>(k[1]) * 19349663u) ^
                   (static_cast<std::size_t>(k[2]) * 83492791u);
        }
    };
    std::unordered_map<std::array<int, 3>, int, KeyHash> seen;
    seen.reserve(soup.triangles.size());
    for (std::size_t t = 0; t < soup.triangles.size(); ++t) {
        std::array<int, 3> tri = soup.triangles[t];
        for (int& id : tri)
            id = target[id];
        // Tested after the ids are replaced, so a face whose corners merged is caught too: if
        // point 5 merges into 2, the face (2, 5, 7) becomes (2, 2, 7).
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
            ++report.repeatedIdFaces;
            continue;
        }
        if (!isFinite(soup.points[tri[0]]) || !isFinite(soup.points[tri[1]]) || !isFinite(soup.points[tri[2]])) {
            ++report.nonFiniteFaces;
            continue;
        }
        // Only the key is sorted, so (2, 5, 7) and (7, 5, 2) count as the same face, while the one
        // kept retains its own winding.
        std::array<int, 3> key = tri;
        std::sort(key.begin(), key.end());
        if (!seen.emplace(key, static_cast<int>(t)).second) {
            ++report.duplicateFaces;
            continue;
        }
        kept.push_back(tri);
        triangleOrigin.push_back(static_cast<int>(t));
    }

    // Holds -1 for unused points and 0 as a mere mark for used ones, until the loop below sets the
    // real index. If the faces use points 0, 2 and 4 of five, the result is 0, -1, 1, -1, 2 and
    // pointOrigin is 0, 2, 4.
    std::vector<int> newIndex(np, -1);
    for (const auto& tri : kept)
        for (int id : tri)
            newIndex[id] = 0;
    pointOrigin.clear();
    std::vector<OGF::Point3d> points;
    for (int i = 0; i < np; ++i) {
        if (newIndex[i] < 0) {
            // A point merged into another is already in mergedPoints and isn't counted again as
            // unused.
            if (target[i] == i)
                ++report.unusedPoints;
            continue;
        }
        newIndex[i] = static_cast<int>(points.size());
        points.push_back(soup.points[i]);
        pointOrigin.push_back(i);
    }
    for (auto& tri : kept)
        for (int& id : tri)
            id = newIndex[id];
    soup.points.swap(points);
    soup.triangles.swap(kept);
}

void mapToSoup(const OGF::Map& map, TriangleSoup& soup)
{
    soup.clear();
    soup.points.reserve(static_cast<std::size_t>(map.nb_vertices()));
    for (OGF::Map::Vertex v : map.vertices())
        soup.points.push_back(map.point(v));
    soup.triangles.reserve(static_cast<std::size_t>(map.nb_facets()));
    for (OGF::Map::Facet f : map.facets()) {
        const OGF::Map::Halfedge h0 = map.halfedge(f);
        const int first = map.vertex(h0).index();
        // Stops when the next half-edge is h0 again, so a triangle gives one triple, a quad two
        // and a two-sided facet none.
        for (OGF::Map::Halfedge h = map.next(h0); map.next(h) != h0; h = map.next(h))
            soup.triangles.push_back({first, map.vertex(h).index(), map.vertex(map.next(h)).index()});
    }
}

// All points are added before the first facet, so the ids in the triangles refer to vertices the
// builder already has.
void soupToMap(const TriangleSoup& soup, OGF::Map& map)
{
    OGF::MapBuilder builder(&map);
    builder.begin_surface();
    for (const OGF::Point3d& p : soup.points)
        builder.add_vertex(p);
    for (const auto& t : soup.triangles) {
        builder.begin_facet();
        for (int id : t)
            builder.add_vertex_to_facet(id);
        builder.end_facet();
    }
    builder.end_surface();
}

} // namespace internal
} // namespace hv
