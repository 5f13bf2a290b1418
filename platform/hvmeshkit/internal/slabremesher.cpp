#include "slabremesher.h"

#include "isotropicremesher.h"
#include "polygonlist.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <unordered_map>

namespace hv
{
namespace internal
{

namespace
{
double coordinate(const OGF::Point3d& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

int longestAxis(const TriangleSoup& soup)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const OGF::Point3d& p : soup.points)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], coordinate(p, a));
            hi[a] = std::max(hi[a], coordinate(p, a));
        }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (hi[a] - lo[a] > hi[axis] - lo[axis])
            axis = a;
    return axis;
}

std::vector<double> centroids(const TriangleSoup& soup, int axis)
{
    std::vector<double> c(soup.triangles.size());
    for (std::size_t f = 0; f < c.size(); ++f) {
        const auto& t = soup.triangles[f];
        c[f] = (coordinate(soup.points[t[0]], axis) + coordinate(soup.points[t[1]], axis) +
                coordinate(soup.points[t[2]], axis)) /
               3.0;
    }
    return c;
}

// Cut positions at the given shares of the faces, ordered by centroid.
std::vector<double> quantileCuts(std::vector<double> values, const std::vector<double>& shares)
{
    std::vector<double> cuts;
    std::sort(values.begin(), values.end());
    for (double s : shares) {
        const auto k = static_cast<std::size_t>(s * static_cast<double>(values.size()));
        cuts.push_back(values[std::min(k, values.size() - 1)]);
    }
    return cuts;
}

struct Piece {
    TriangleSoup soup;
    std::vector<char> fixed;
    std::vector<int> global; // local point -> point of the whole surface
    std::vector<int> origin; // output vertex -> local point, when fixed
    bool ok = false;
};

// A cut vertex whose faces in this piece form several fans (the cut runs through it
// twice) gets one copy per extra fan, so the piece is a manifold; the copies weld back.
void splitPinchedVertices(Piece& piece)
{
    std::unordered_map<int, std::vector<int>> around; // fixed vertex -> incident faces
    for (int f = 0; f < static_cast<int>(piece.soup.triangles.size()); ++f)
        for (int v : piece.soup.triangles[f])
            if (piece.fixed[v])
                around[v].push_back(f);
    std::vector<int> vertices;
    for (const auto& entry : around)
        vertices.push_back(entry.first);
    std::sort(vertices.begin(), vertices.end());
    for (int v : vertices) {
        const std::vector<int>& faces = around[v];
        std::vector<int> parent(faces.size());
        std::iota(parent.begin(), parent.end(), 0);
        auto root = [&](int i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        std::unordered_map<int, int> byNeighbour; // other end of an edge at v -> face slot
        for (int i = 0; i < static_cast<int>(faces.size()); ++i)
            for (int w : piece.soup.triangles[faces[i]]) {
                if (w == v)
                    continue;
                auto ins = byNeighbour.emplace(w, i);
                if (!ins.second)
                    parent[root(i)] = root(ins.first->second);
            }
        std::unordered_map<int, int> copyOf; // fan root -> vertex id
        for (int i = 0; i < static_cast<int>(faces.size()); ++i) {
            const int r = root(i);
            auto ins = copyOf.emplace(r, v);
            if (ins.second && copyOf.size() > 1) {
                ins.first->second = static_cast<int>(piece.soup.points.size());
                piece.soup.points.push_back(piece.soup.points[v]);
                piece.fixed.push_back(1);
                piece.global.push_back(piece.global[v]);
            }
            for (int& id : piece.soup.triangles[faces[i]])
                if (id == v)
                    id = ins.first->second;
        }
    }
}

bool remeshPass(TriangleSoup& soup, const RemeshingParameters& params, double L, int axis,
                const std::vector<double>& cuts, int workers)
{
    const std::vector<double> c = centroids(soup, axis);
    const int nbSlabs = static_cast<int>(cuts.size()) + 1;
    const int nf = static_cast<int>(soup.triangles.size());
    const int np = static_cast<int>(soup.points.size());
    std::vector<int> slabOf(nf);
    for (int f = 0; f < nf; ++f)
        slabOf[f] = static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), c[f]) - cuts.begin());
    // A point used by faces of two slabs lies on a cut and stays.
    std::vector<int> firstSlab(np, -1);
    std::vector<char> onCut(np, 0);
    for (int f = 0; f < nf; ++f)
        for (int v : soup.triangles[f]) {
            if (firstSlab[v] < 0)
                firstSlab[v] = slabOf[f];
            else if (firstSlab[v] != slabOf[f])
                onCut[v] = 1;
        }

    std::vector<Piece> pieces(nbSlabs);
    std::vector<int> local(np, -1);
    std::vector<std::vector<int>> facesOf(nbSlabs);
    for (int f = 0; f < nf; ++f)
        facesOf[slabOf[f]].push_back(f);
    for (int s = 0; s < nbSlabs; ++s) {
        Piece& piece = pieces[s];
        for (int f : facesOf[s]) {
            std::array<int, 3> t{};
            for (int k = 0; k < 3; ++k) {
                const int v = soup.triangles[f][k];
                if (local[v] < 0) {
                    local[v] = static_cast<int>(piece.soup.points.size());
                    piece.soup.points.push_back(soup.points[v]);
                    piece.fixed.push_back(onCut[v]);
                    piece.global.push_back(v);
                }
                t[k] = local[v];
            }
            piece.soup.triangles.push_back(t);
        }
        for (int v : piece.global)
            local[v] = -1;
        // The cut vertices' neighbours stay too: with their whole one-ring kept, no flip
        // or collapse can make a new edge between two cut vertices, which the slab on
        // the other side might make as well.
        std::vector<char> nearCut = piece.fixed;
        for (const auto& t : piece.soup.triangles)
            if (piece.fixed[t[0]] || piece.fixed[t[1]] || piece.fixed[t[2]])
                for (int v : t)
                    nearCut[v] = 1;
        piece.fixed.swap(nearCut);
        splitPinchedVertices(piece);
    }

    util::TaskPool::instance().parallelFor(
        nbSlabs,
        [&](int s) {
            Piece& piece = pieces[s];
            if (piece.soup.triangles.empty()) {
                piece.ok = true;
                return;
            }
            try {
                piece.ok = remeshPiece(piece.soup, params, L, piece.fixed, piece.origin);
            } catch (const std::exception&) {
                piece.ok = false;
            }
        },
        workers);
    for (const Piece& piece : pieces)
        if (!piece.ok)
            return false;

    // Weld: a kept cut vertex becomes one point, whichever slabs hold it.
    TriangleSoup out;
    std::vector<int> welded(np, -1);
    for (const Piece& piece : pieces) {
        std::vector<int> id(piece.soup.points.size());
        for (std::size_t v = 0; v < piece.soup.points.size(); ++v) {
            const int o = v < piece.origin.size() ? piece.origin[v] : -1;
            int* slot = o >= 0 ? &welded[piece.global[o]] : nullptr;
            if (slot && *slot >= 0) {
                id[v] = *slot;
                continue;
            }
            id[v] = static_cast<int>(out.points.size());
            out.points.push_back(piece.soup.points[v]);
            if (slot)
                *slot = id[v];
        }
        for (const auto& t : piece.soup.triangles)
            out.triangles.push_back({id[t[0]], id[t[1]], id[t[2]]});
    }
    // The welded surface must be a manifold again, as the map builder takes it.
    PolygonList polygons;
    for (const auto& t : out.triangles)
        polygons.add(t.begin(), t.end());
    HalfedgeArrays arrays;
    if (!buildManifoldHalfedges(static_cast<int>(out.points.size()), polygons, arrays))
        return false;
    soup = std::move(out);
    return true;
}
} // namespace

bool remeshInSlabs(TriangleSoup& soup, const RemeshingParameters& params, double L, int workers)
{
    if (workers < 2 || soup.triangles.empty())
        return false;
    TriangleSoup work = soup;
    // Edges between kept vertices keep their length through a pass. The remesher splits
    // edges above 4/3 L, and next to a kept edge longer than twice that the splits
    // would never end (one of the other two sides is always at least half as long), so
    // edges above 2.5 L are split on the whole surface first.
    const double longest = 2.5 * L;
    bool anyLong = false;
    for (const auto& t : work.triangles)
        for (int k = 0; k < 3 && !anyLong; ++k)
            anyLong = (work.points[t[k]] - work.points[t[(k + 1) % 3]]).length() > longest;
    if (!prepareForPieces(work, anyLong ? longest : 0.0) || work.triangles.empty())
        return false;
    const int axis = longestAxis(work);
    std::vector<double> first, second;
    for (int k = 1; k < workers; ++k)
        first.push_back(static_cast<double>(k) / workers);
    for (int k = 0; k < workers; ++k)
        second.push_back((k + 0.5) / workers);
    if (!remeshPass(work, params, L, axis, quantileCuts(centroids(work, axis), first), workers))
        return false;
    if (!remeshPass(work, params, L, axis, quantileCuts(centroids(work, axis), second), workers))
        return false;
    soup = std::move(work);
    return true;
}

} // namespace internal
} // namespace hv
