/*
 * Measures a triangle soup from its ids and points alone, so that results can be judged without
 * the half-edge code. One pass over the triangles collects areas and a table of directed edges;
 * that table then decides edge manifoldness and closedness and joins triangles into components. A
 * second grouping, local to each vertex, tests its fan, and signed volumes summed per component
 * give the winding.
 */
#include "meshchecks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

namespace meshfixtures
{

namespace
{
// Union-find lookup that shortens the path as it climbs. With p = {0, 0, 1, 2} and i = 3, p[3]
// becomes 1, then i goes to 1 and on to root 0.
int findRoot(std::vector<int>& p, int i)
{
    while (p[i] != i)
        i = p[i] = p[p[i]];
    return i;
}
} // namespace

// The ids must be valid indices into the points, as they're used unchecked. An empty soup keeps
// minArea at its starting value of 1e300.
Topology analyze(const Soup& s)
{
    Topology r;
    const int nf = static_cast<int>(s.triangles.size());
    std::map<std::pair<long long, long long>, std::vector<int>> directed;
    std::set<long long> used;
    r.minArea = 1e300;
    for (int f = 0; f < nf; ++f) {
        const auto& t = s.triangles[f];
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            ++r.degenerateFaces;
        const auto& a = s.points[t[0]];
        const auto& b = s.points[t[1]];
        const auto& c = s.points[t[2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        r.minArea = std::min(r.minArea, area);
        // Written as a negation so that a NaN area counts as degenerate as well.
        if (!(area > 0))
            ++r.degenerateFaces;
        for (int k = 0; k < 3; ++k) {
            directed[{t[k], t[(k + 1) % 3]}].push_back(f);
            used.insert(t[k]);
        }
    }
    r.manifoldEdges = true;
    r.closed = true;
    std::vector<int> parent(nf);
    std::iota(parent.begin(), parent.end(), 0);
    std::set<std::pair<long long, long long>> edges;
    for (const auto& [e, fs] : directed) {
        edges.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
        // Two consistently wound neighbours run their edge in opposite directions. A direction
        // used twice therefore means either clashing winding or at least a third triangle.
        if (fs.size() > 1)
            r.manifoldEdges = false;
        auto opp = directed.find({e.second, e.first});
        if (opp == directed.end()) {
            r.closed = false;
        } else {
            // Triangles on the two sides of an edge belong to one component.
            parent[findRoot(parent, fs[0])] = findRoot(parent, opp->second[0]);
        }
    }
    // Counting only referenced points keeps loose ones out of the sum. A closed cube of 12
    // triangles gives 8 - 18 + 12 = 2.
    r.euler = static_cast<int>(used.size()) - static_cast<int>(edges.size()) + nf;

    // Vertex fans: union the triangles around a vertex through shared edges at it.
    std::map<long long, std::vector<int>> around;
    for (int f = 0; f < nf; ++f)
        for (long long id : s.triangles[f])
            around[id].push_back(f);
    r.manifoldVertices = true;
    for (const auto& [v, fs] : around) {
        // Maps a triangle number to its position in fs, since the small union-find p covers only
        // the triangles at v.
        std::map<int, int> local;
        std::vector<int> p(fs.size());
        std::iota(p.begin(), p.end(), 0);
        for (std::size_t i = 0; i < fs.size(); ++i)
            local[fs[i]] = static_cast<int>(i);
        for (std::size_t i = 0; i < fs.size(); ++i) {
            const auto& t = s.triangles[fs[i]];
            for (int k = 0; k < 3; ++k) {
                if (t[k] != v)
                    continue;
                for (long long w : {t[(k + 1) % 3], t[(k + 2) % 3]}) {
                    // Both directions are looked up, so neighbours with clashing winding still
                    // join the same fan.
                    for (auto key : {std::make_pair(v, w), std::make_pair(w, v)}) {
                        auto it = directed.find(key);
                        if (it == directed.end())
                            continue;
                        for (int g : it->second)
                            if (local.count(g))
                                p[findRoot(p, static_cast<int>(i))] = findRoot(p, local[g]);
                    }
                }
            }
        }
        std::set<int> roots;
        for (std::size_t i = 0; i < fs.size(); ++i)
            roots.insert(findRoot(p, static_cast<int>(i)));
        // Two cubes touching at one corner leave two roots there, although all their edges are
        // fine.
        if (roots.size() != 1)
            r.manifoldVertices = false;
    }

    std::map<int, double> volume;
    for (int f = 0; f < nf; ++f) {
        const auto& t = s.triangles[f];
        const auto& a = s.points[t[0]];
        const auto& b = s.points[t[1]];
        const auto& c = s.points[t[2]];
        // Six times the signed volume of the tetrahedron from the origin to the triangle. Only the
        // sign of the sum matters, so the factor stays.
        volume[findRoot(parent, f)] += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                                       a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    r.components = static_cast<int>(volume.size());
    for (const auto& [root, vol] : volume)
        if (vol < 0)
            ++r.inwardComponents;
    return r;
}

} // namespace meshfixtures
