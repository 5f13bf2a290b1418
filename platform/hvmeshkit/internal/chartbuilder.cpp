/*
 * Turns a triangle soup into a clean manifold mesh and cuts that mesh into charts that can be
 * flattened. buildAtlasMesh drops degenerate faces, resolves non-manifold spots and fixes winding,
 * normals and areas; everything after it only reads the mesh. ChartGrower then works on one array,
 * the chart number of each face: a greedy flood gives a first cover, relaxation rounds reseed and
 * regrow it, and small charts are merged. Last, extractChart tests each chart for being a disk and
 * splitChart halves those that fail. A raised stop flag ends the chart search early with false.
 */
#include "chartbuilder.h"

#include "cgalsoup.h"
#include "polygonlist.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <numeric>
#include <queue>
#include <tuple>
#include <unordered_map>

namespace hv
{
namespace internal
{

namespace
{
constexpr double degree = 3.14159265358979323846 / 180.0;

// Angle in radians between unit vectors. Rounding can push the dot product of two equal normals
// slightly past 1, where acos returns NaN, hence the clamp.
double angleBetween(const OGF::Vector3d& a, const OGF::Vector3d& b)
{
    return std::acos(std::clamp(a.dot(b), -1.0, 1.0));
}

double boxDiagonal(const std::vector<OGF::Point3d>& points)
{
    // The box starts inside out so that the first finite point sets both corners. Non-finite
    // points are skipped, since one infinite coordinate would make the diagonal infinite and with
    // it the area limit derived from it.
    OGF::Point3d lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
    bool any = false;
    for (const auto& p : points) {
        if (!isFinite(p))
            continue;
        any = true;
        lo = OGF::Point3d(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = OGF::Point3d(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return any ? (hi - lo).length() : 0.0;
}

// Union-find lookup with path halving: each step points a node at its grandparent, so later
// lookups are shorter. It therefore writes to parent even when only asked for a root.
int findRoot(std::vector<int>& parent, int i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

// Neighbour arrays from the half-edge build: edge k of a face runs from corner k to k + 1.
void neighboursFromHalfedges(const PolygonList& polygons, const HalfedgeArrays& arrays,
                             std::vector<std::array<int, 3>>& neighbours)
{
    neighbours.resize(static_cast<std::size_t>(polygons.size()));
    for (int f = 0; f < polygons.size(); ++f) {
        // fhalfedge ends at corner 0, so it is the edge from corner 2 to corner 0.
        const int h2 = arrays.fhalfedge[f];
        const int h0 = arrays.hnext[h2];
        const int h1 = arrays.hnext[h0];
        // The two half-edges of an edge have indices that differ in the lowest bit, so h ^ 1 is
        // the other side: 6 gives 7 and 7 gives 6. The facet there is the neighbour.
        neighbours[f] = {arrays.hfacet[h0 ^ 1], arrays.hfacet[h1 ^ 1], arrays.hfacet[h2 ^ 1]};
    }
}
} // namespace

// The steps depend on their order: faces are filtered before the half-edge build, sorted back to
// input order once neighbours are known, flipped outward per component, and only then given
// normals, which follow the winding.
void buildAtlasMesh(const TriangleSoup& soup, std::vector<char>& flags, AtlasMesh& mesh)
{
    mesh = AtlasMesh();
    const int nt = static_cast<int>(soup.triangles.size());
    flags.assign(static_cast<std::size_t>(nt), FlagLscm);
    const double diag = boxDiagonal(soup.points);
    // Relative to the size of the model, so the same shape keeps the same faces at any scale. With
    // a diagonal of 100 the limit is 1e-10.
    const double minArea = 1e-14 * diag * diag;

    PolygonList work;
    std::vector<int> workTriangle;
    for (int t = 0; t < nt; ++t) {
        const auto& tri = soup.triangles[t];
        const OGF::Point3d& a = soup.points[tri[0]];
        const OGF::Point3d& b = soup.points[tri[1]];
        const OGF::Point3d& c = soup.points[tri[2]];
        const bool distinct = tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2];
        const double area = 0.5 * (b - a).cross(c - a).length();
        // Written as !(area > minArea) so that a NaN area is rejected too, and so is a zero area
        // when all points coincide and the limit itself is 0.
        if (!distinct || !isFinite(a) || !isFinite(b) || !isFinite(c) || !(area > minArea)) {
            flags[t] = FlagIgnored;
            continue;
        }
        // workTriangle runs parallel to work: entry f is the input triangle of polygon f. Whatever
        // removes or reorders polygons must do the same to both.
        work.add(tri.begin(), tri.end());
        workTriangle.push_back(t);
    }
    mesh.points = soup.points;
    mesh.original.resize(soup.points.size());
    std::iota(mesh.original.begin(), mesh.original.end(), 0);

    HalfedgeArrays arrays;
    std::vector<std::array<int, 3>> loose;
    std::vector<int> looseTriangle;
    if (!buildManifoldHalfedges(static_cast<int>(mesh.points.size()), work, arrays)) {
        // Not a manifold as given: reverse and split like the map builder, and leave what
        // still conflicts (one-sided strips) as loose faces without neighbours.
        try {
            // Can append points and extend mesh.original with them. Polygons may be reversed but
            // must keep their order, because workTriangle is matched by position. If the library
            // call throws, points and work still hold the input, and the loop below deals with the
            // conflicts.
            orientPolygonSoup(mesh.points, work, mesh.original);
        } catch (const std::exception&) {
        }
        std::vector<char> offending;
        // The arrays are rebuilt after each removal because face numbers shift. Offending faces
        // move to loose together with their input triangle, so they still end up in the mesh, just
        // without neighbours.
        while (!buildManifoldHalfedges(static_cast<int>(mesh.points.size()), work, arrays, &offending)) {
            PolygonList kept;
            std::vector<int> keptTriangle;
            for (int f = 0; f < work.size(); ++f) {
                const int* ids = work.ids.data() + work.start[f];
                if (offending[f]) {
                    loose.push_back({ids[0], ids[1], ids[2]});
                    looseTriangle.push_back(workTriangle[f]);
                } else {
                    kept.add(ids, ids + 3);
                    keptTriangle.push_back(workTriangle[f]);
                }
            }
            work = std::move(kept);
            workTriangle.swap(keptTriangle);
        }
    }
    std::vector<std::array<int, 3>> neighbours;
    neighboursFromHalfedges(work, arrays, neighbours);

    // Faces in input order, so that "lowest index" means the same as in the input.
    struct Entry {
        int triangle;
        std::array<int, 3> ids;
        std::array<int, 3> nb;
    };
    std::vector<Entry> entries;
    // The work faces go in first, so a neighbour index, which counts polygons in work, is also a
    // valid index into entries. Loose faces follow behind them.
    for (int f = 0; f < work.size(); ++f) {
        const int* ids = work.ids.data() + work.start[f];
        entries.push_back({workTriangle[f], {ids[0], ids[1], ids[2]}, neighbours[f]});
    }
    for (std::size_t i = 0; i < loose.size(); ++i)
        entries.push_back({looseTriangle[i], loose[i], {-1, -1, -1}});
    std::vector<int> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return entries[a].triangle < entries[b].triangle; });
    // Inverse of order, used to translate neighbour indices. For entries with triangles 0, 5, 2,
    // order is 0, 2, 1 and position is 0, 2, 1, so a neighbour stored as entry 1 (triangle 5)
    // becomes face 2.
    std::vector<int> position(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        position[order[i]] = static_cast<int>(i);
    const int nf = static_cast<int>(entries.size());
    mesh.faces.resize(nf);
    mesh.triangle.resize(nf);
    mesh.neighbours.resize(nf);
    for (int i = 0; i < nf; ++i) {
        const Entry& e = entries[order[i]];
        mesh.faces[i] = e.ids;
        mesh.triangle[i] = e.triangle;
        for (int k = 0; k < 3; ++k)
            mesh.neighbours[i][k] = e.nb[k] >= 0 ? position[e.nb[k]] : -1;
    }

    // Outward per component: the signed volume about the component's centroid.
    std::vector<int> parent(nf);
    // Faces joined across edges form one component. Neighbouring faces already agree in winding,
    // so a whole component can be judged and flipped as one.
    std::iota(parent.begin(), parent.end(), 0);
    for (int f = 0; f < nf; ++f)
        for (int n : mesh.neighbours[f])
            if (n >= 0)
                parent[findRoot(parent, f)] = findRoot(parent, n);
    std::unordered_map<int, std::pair<OGF::Point3d, int>> centroid;
    for (int f = 0; f < nf; ++f) {
        auto& c = centroid[findRoot(parent, f)];
        // Each vertex counts once per face corner, so this is a corner average, not the mean of
        // the distinct vertices. It only has to give a reference point near the component.
        for (int id : mesh.faces[f])
            c.first += mesh.points[id];
        c.second += 3;
    }
    std::unordered_map<int, double> volume;
    for (int f = 0; f < nf; ++f) {
        const int root = findRoot(parent, f);
        const auto& c = centroid[root];
        const OGF::Point3d g = c.first / c.second;
        const OGF::Point3d a = mesh.points[mesh.faces[f][0]] - g;
        const OGF::Point3d b = mesh.points[mesh.faces[f][1]] - g;
        const OGF::Point3d d = mesh.points[mesh.faces[f][2]] - g;
        // Signed volume of the tetrahedron from the centroid to the face: positive when the face
        // is wound outward as seen from there. Measuring from the centroid keeps the sum for an
        // open piece independent of where it lies in space.
        volume[root] += a.dot(b.cross(d)) / 6.0;
    }
    for (int f = 0; f < nf; ++f) {
        const double v = volume[findRoot(parent, f)];
        // A nearly flat component has a volume that is mostly rounding, so below this limit its
        // given winding stays.
        if (v < 0.0 && -v > 1e-12 * diag * diag * diag) {
            auto& ids = mesh.faces[f];
            auto& nb = mesh.neighbours[f];
            // Corners a, b, c become a, c, b. Edge 0 is now a-c, the former edge 2, and edge 2 is
            // now b-a, the former edge 0, while edge 1 still joins b and c. The neighbours must
            // follow the same exchange.
            std::swap(ids[1], ids[2]);
            std::swap(nb[0], nb[2]);
        }
    }

    mesh.faceNormal.resize(nf);
    mesh.faceArea.resize(nf);
    mesh.vertexNormal.assign(mesh.points.size(), OGF::Vector3d());
    for (int f = 0; f < nf; ++f) {
        const auto& ids = mesh.faces[f];
        const OGF::Vector3d n =
            (mesh.points[ids[1]] - mesh.points[ids[0]]).cross(mesh.points[ids[2]] - mesh.points[ids[0]]);
        mesh.faceArea[f] = 0.5 * n.length();
        mesh.faceNormal[f] = n.normalized();
        mesh.area += mesh.faceArea[f];
        // Weighting by the corner angle makes a vertex normal independent of how a flat region
        // around the vertex is triangulated: two 45 degree corners count as much as one of 90.
        for (int k = 0; k < 3; ++k) {
            const OGF::Vector3d e1 = (mesh.points[ids[(k + 1) % 3]] - mesh.points[ids[k]]).normalized();
            const OGF::Vector3d e2 = (mesh.points[ids[(k + 2) % 3]] - mesh.points[ids[k]]).normalized();
            mesh.vertexNormal[ids[k]] += mesh.faceNormal[f] * angleBetween(e1, e2);
        }
    }
    for (auto& n : mesh.vertexNormal)
        n.normalize();
}

// Local vertex numbers are given in the order in which corners are first met, and triangle i of
// out is face chart[i], which the border walk below relies on.
void extractChart(const AtlasMesh& mesh, const std::vector<int>& chart, ChartMesh& out)
{
    out.vertices.clear();
    out.triangles.clear();
    std::unordered_map<int, int> local;
    local.reserve(chart.size() * 2);
    std::unordered_map<int, int> originals;
    bool repeatedOriginal = false;
    for (int f : chart) {
        std::array<int, 3> t{};
        for (int k = 0; k < 3; ++k) {
            const int v = mesh.faces[f][k];
            auto ins = local.emplace(v, static_cast<int>(out.vertices.size()));
            if (ins.second) {
                out.vertices.push_back(v);
                // Two mesh vertices that are copies of one input point are different locally but
                // the same in the input. A chart holding both is refused as a disk.
                if (!originals.emplace(mesh.original[v], v).second)
                    repeatedOriginal = true;
            }
            t[k] = ins.first->second;
        }
        out.triangles.push_back(t);
    }
    // Disk test: one boundary loop, V - E + F = 1, one outgoing border edge per vertex.
    std::unordered_map<int, int> faceIndex;
    faceIndex.reserve(chart.size() * 2);
    for (std::size_t i = 0; i < chart.size(); ++i)
        faceIndex.emplace(chart[i], static_cast<int>(i));
    // For a border edge from a to b, nextBorder[a] = b. This holds one successor per vertex, so a
    // vertex that starts a second border edge, where two parts of the border touch, marks the
    // chart as pinched.
    std::vector<int> nextBorder(out.vertices.size(), -1);
    int interior = 0;
    int border = 0;
    bool pinched = false;
    for (std::size_t i = 0; i < chart.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const int n = mesh.neighbours[chart[i]][k];
            if (n >= 0 && faceIndex.count(n)) {
                ++interior;
            } else {
                ++border;
                const int a = out.triangles[i][k];
                if (nextBorder[a] >= 0)
                    pinched = true;
                nextBorder[a] = out.triangles[i][(k + 1) % 3];
            }
        }
    const int V = static_cast<int>(out.vertices.size());
    // Interior edges were counted from both sides, border edges once. Two triangles sharing an
    // edge give interior 2 and border 4, so E = 5 and V - E + F = 4 - 5 + 2 = 1.
    const int E = interior / 2 + border;
    const int F = static_cast<int>(chart.size());
    int loops = 0;
    if (!pinched) {
        std::vector<char> seen(out.vertices.size(), 0);
        for (int v = 0; v < V; ++v) {
            if (nextBorder[v] < 0 || seen[v])
                continue;
            ++loops;
            int w = v;
            int guard = 0;
            while (w >= 0 && !seen[w] && guard++ <= V) {
                seen[w] = 1;
                w = nextBorder[w];
            }
            // A proper loop comes back to its start. Ending anywhere else means the border does
            // not close up, so the chart is no disk.
            if (w != v)
                pinched = true;
        }
    }
    out.disk = !pinched && !repeatedOriginal && loops == 1 && V - E + F == 1;
}

// The chart must not be empty. Both results keep the order of the input list, so an ascending
// chart gives ascending parts.
void splitChart(const AtlasMesh& mesh, const std::vector<int>& chart, std::vector<int>& first, std::vector<int>& second)
{
    std::unordered_map<int, int> label;
    label.reserve(chart.size() * 2);
    auto sweep = [&](int start) {
        for (int f : chart)
            label[f] = -1;
        std::deque<int> queue{start};
        label[start] = 0;
        // Breadth-first order visits faces by growing distance, so the last one taken from the
        // queue is a farthest one from start.
        int last = start;
        while (!queue.empty()) {
            const int f = queue.front();
            queue.pop_front();
            last = f;
            for (int n : mesh.neighbours[f]) {
                auto it = n >= 0 ? label.find(n) : label.end();
                if (it != label.end() && it->second < 0) {
                    it->second = 0;
                    queue.push_back(n);
                }
            }
        }
        return last;
    };
    // The first sweep finds one end of the chart, the second the end opposite to it. Two seeds far
    // apart give parts that are compact and of similar extent.
    const int f1 = sweep(chart.front());
    const int f2 = sweep(f1);
    for (int f : chart)
        label[f] = -1;
    std::deque<int> queue;
    label[f1] = 0;
    queue.push_back(f1);
    if (f2 != f1) {
        label[f2] = 1;
        queue.push_back(f2);
    }
    // Both seeds share one queue, so the two fronts advance ring by ring in turn. Faces that
    // neither reaches keep -1 and go to second, so no face is lost.
    while (!queue.empty()) {
        const int f = queue.front();
        queue.pop_front();
        for (int n : mesh.neighbours[f]) {
            auto it = n >= 0 ? label.find(n) : label.end();
            if (it != label.end() && it->second < 0) {
                it->second = label[f];
                queue.push_back(n);
            }
        }
    }
    first.clear();
    second.clear();
    for (int f : chart)
        (label[f] == 0 ? first : second).push_back(f);
    if (second.empty() && first.size() > 1) {
        // A single face reached everything from one side: split by half instead.
        second.assign(first.begin() + static_cast<long>(first.size() / 2), first.end());
        first.resize(first.size() / 2);
    }
}

namespace
{
// Holds the state of one chart search. The mesh, parameters and stop test are kept by reference
// and must outlive it; run is meant for a fresh object, whose faces are all still unclaimed.
class ChartGrower
{
public:
    ChartGrower(const AtlasMesh& mesh, const AtlasParameters& params, const StopTest& stop)
        : mesh_(mesh), params_(params), stop_(stop), cone_(params.max_cone_angle_deg * degree),
          chartOf_(mesh.faces.size(), -1)
    {
    }

    bool run(std::vector<std::vector<int>>& charts);

private:
    // Counts processed faces and calls the stop test only once per 4096 of them, as a call per
    // face would be costly. Once stopped_ is set it stays set, so every caller up the chain sees
    // it.
    bool tick(int faces = 1)
    {
        work_ += faces;
        if (work_ >= 4096) {
            work_ = 0;
            stopped_ = stopped_ || stop_();
        }
        return stopped_;
    }
    bool floodUnclaimed();
    void grow(int seed, int chart);
    bool relax();
    void mergeSmall();
    std::vector<std::vector<int>> chartLists() const;
    void renumber();
    OGF::Vector3d meanNormal(const std::vector<int>& faces) const;

    const AtlasMesh& mesh_;
    const AtlasParameters& params_;
    const StopTest& stop_;
    const double cone_;
    // Chart number per face, -1 while unclaimed. Between the phases each face has a number from 0
    // to nbCharts_ - 1.
    std::vector<int> chartOf_;
    int nbCharts_ = 0;
    int work_ = 0;
    bool stopped_ = false;
};

// Weighted by area, so that many tiny faces do not outvote a large one.
OGF::Vector3d ChartGrower::meanNormal(const std::vector<int>& faces) const
{
    OGF::Vector3d n;
    for (int f : faces)
        n += mesh_.faceNormal[f] * mesh_.faceArea[f];
    n.normalize();
    return n;
}

// Claims faces in order of their deviation from the chart's running mean normal. The seed is
// claimed without any test, so the chart has at least one face and repeated calls are sure to make
// progress.
void ChartGrower::grow(int seed, int chart)
{
    using Item = std::pair<double, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    OGF::Vector3d sum = mesh_.faceNormal[seed] * mesh_.faceArea[seed];
    OGF::Vector3d N = mesh_.faceNormal[seed];
    chartOf_[seed] = chart;
    int size = 1;
    auto pushNeighbours = [&](int f) {
        for (int n : mesh_.neighbours[f])
            if (n >= 0 && chartOf_[n] < 0)
                queue.emplace(angleBetween(mesh_.faceNormal[n], N), n);
    };
    pushNeighbours(seed);
    while (!queue.empty() && size < params_.max_chart_faces) {
        const auto [key, f] = queue.top();
        queue.pop();
        if (chartOf_[f] >= 0)
            continue;
        // Only an angle that has grown is corrected. A face that is now closer to N than its key
        // says is simply taken at its older, later place.
        const double angle = angleBetween(mesh_.faceNormal[f], N);
        // The mean normal moved since the face was queued: queue it again at its new place.
        if (angle > key + 1e-12) {
            queue.emplace(angle, f);
            continue;
        }
        // The face stays unclaimed and can be queued again from another neighbour, or become a
        // seed later.
        if (angle > cone_)
            continue;
        chartOf_[f] = chart;
        ++size;
        sum += mesh_.faceNormal[f] * mesh_.faceArea[f];
        // Opposing normals can cancel to a zero sum, which has no direction; the previous N is
        // then kept.
        if (sum.length() > 0.0)
            N = sum.normalized();
        pushNeighbours(f);
        if (tick())
            return;
    }
}

// Opens a new chart at the lowest unclaimed face until none is left. When it returns false some
// faces may still be at -1, so chartLists and renumber, which index by chart number, must not run.
bool ChartGrower::floodUnclaimed()
{
    for (int f = 0; f < static_cast<int>(chartOf_.size()); ++f)
        if (chartOf_[f] < 0) {
            grow(f, nbCharts_++);
            if (stopped_)
                return false;
        }
    return true;
}

std::vector<std::vector<int>> ChartGrower::chartLists() const
{
    std::vector<std::vector<int>> lists(static_cast<std::size_t>(nbCharts_));
    for (int f = 0; f < static_cast<int>(chartOf_.size()); ++f)
        lists[chartOf_[f]].push_back(f);
    return lists;
}

// Charts numbered by their lowest face; numbers of charts that lost every face go.
void ChartGrower::renumber()
{
    // With chartOf_ 2, 0, 2 and three charts, chart 2 becomes 0 and chart 0 becomes 1; chart 1 has
    // no face and vanishes, leaving 0, 1, 0 and two charts.
    std::vector<int> number(static_cast<std::size_t>(nbCharts_), -1);
    int next = 0;
    for (int f = 0; f < static_cast<int>(chartOf_.size()); ++f)
        if (number[chartOf_[f]] < 0)
            number[chartOf_[f]] = next++;
    for (int& c : chartOf_)
        c = number[c];
    nbCharts_ = next;
}

// Each round takes a normal and a seed from every current chart, throws the assignment away and
// grows it anew, in the manner of k-means clustering.
bool ChartGrower::relax()
{
    for (int round = 0; round < params_.relaxation_iterations; ++round) {
        const std::vector<std::vector<int>> lists = chartLists();
        std::vector<OGF::Vector3d> normals;
        std::vector<int> seeds;
        // New seed: the face farthest from the chart's border among those close to its normal.
        std::vector<int> depth(chartOf_.size(), -1);
        std::deque<int> queue;
        // Breadth-first search from all border faces at once: depth is the number of steps to the
        // border within the chart. In a chart without a border it stays -1 everywhere, and the
        // first face close to the normal becomes the seed.
        for (int f = 0; f < static_cast<int>(chartOf_.size()); ++f)
            for (int n : mesh_.neighbours[f])
                if (n < 0 || chartOf_[n] != chartOf_[f]) {
                    depth[f] = 0;
                    queue.push_back(f);
                    break;
                }
        while (!queue.empty()) {
            const int f = queue.front();
            queue.pop_front();
            for (int n : mesh_.neighbours[f])
                if (n >= 0 && depth[n] < 0 && chartOf_[n] == chartOf_[f]) {
                    depth[n] = depth[f] + 1;
                    queue.push_back(n);
                }
        }
        for (const auto& faces : lists) {
            if (faces.empty())
                continue;
            const OGF::Vector3d N = meanNormal(faces);
            int best = -1;
            int bestNear = -1;
            double bestAngle = 1e300;
            for (int f : faces) {
                const double a = angleBetween(mesh_.faceNormal[f], N);
                if (a <= 10.0 * degree && (best < 0 || depth[f] > depth[best]))
                    best = f;
                if (a < bestAngle) {
                    bestAngle = a;
                    bestNear = f;
                }
            }
            normals.push_back(N);
            // In a strongly curved chart no face may lie within 10 degrees of the mean normal; the
            // closest one then serves. Seeds and normals are pushed together because their shared
            // index is the new chart number.
            seeds.push_back(best >= 0 ? best : bestNear);
        }
        if (tick(static_cast<int>(chartOf_.size())))
            return false;

        // All charts regrow at once from one queue. The cost adds the face area itself to
        // the normal deviation, so charts grow as compact discs instead of strips along the
        // direction in which the normal turns slowest (which flatten into poor shapes).
        constexpr double compactness = 1.0;
        std::fill(chartOf_.begin(), chartOf_.end(), -1);
        using Item = std::tuple<double, int, int>; // cost, face, chart
        // Ties in cost are broken by face and then by chart number, so the result does not depend
        // on the order of insertion.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
        std::vector<int> size(seeds.size(), 0);
        for (std::size_t c = 0; c < seeds.size(); ++c)
            pq.emplace(0.0, seeds[c], static_cast<int>(c));
        while (!pq.empty()) {
            const auto [cost, f, c] = pq.top();
            pq.pop();
            // A face can be queued several times, by different charts or from different sides; the
            // cheapest entry that passes the tests claims it and the rest are dropped here.
            if (chartOf_[f] >= 0 || size[c] >= params_.max_chart_faces)
                continue;
            // Applies to seeds as well, so a chart may end up with no face at all. Its number
            // disappears in renumber below.
            if (angleBetween(mesh_.faceNormal[f], normals[c]) > cone_)
                continue;
            chartOf_[f] = c;
            ++size[c];
            // The cost adds up along the path from the seed. A face of area 2 whose normal has dot
            // product 0.5 with the chart's adds 2 * (1 - 0.5 + 1) = 3, one with a parallel normal
            // only 2.
            for (int n : mesh_.neighbours[f])
                if (n >= 0 && chartOf_[n] < 0)
                    pq.emplace(cost + mesh_.faceArea[n] * (1.0 - mesh_.faceNormal[n].dot(normals[c]) + compactness), n,
                               c);
            if (tick())
                return false;
        }
        // Set before the flood, so that charts opened for leftover faces get numbers after those
        // of the seeds.
        nbCharts_ = static_cast<int>(seeds.size());
        if (!floodUnclaimed())
            return false;
        renumber();
    }
    return true;
}

// Lists and areas are updated after each merge, so a chart that has absorbed others is judged by
// its new size when its turn comes, and one that has grown enough stays.
void ChartGrower::mergeSmall()
{
    const double small = params_.min_chart_area_fraction * mesh_.area;
    std::vector<std::vector<int>> lists = chartLists();
    std::vector<double> area(lists.size(), 0.0);
    for (std::size_t c = 0; c < lists.size(); ++c)
        for (int f : lists[c])
            area[c] += mesh_.faceArea[f];
    for (std::size_t c = 0; c < lists.size(); ++c) {
        if (lists[c].empty() || area[c] >= small)
            continue;
        // The neighbour with the longest shared border.
        std::unordered_map<int, double> shared;
        for (int f : lists[c])
            for (int k = 0; k < 3; ++k) {
                const int n = mesh_.neighbours[f][k];
                if (n < 0 || chartOf_[n] == static_cast<int>(c))
                    continue;
                const auto& ids = mesh_.faces[f];
                shared[chartOf_[n]] += (mesh_.points[ids[(k + 1) % 3]] - mesh_.points[ids[k]]).length();
            }
        int target = -1;
        double longest = -1.0;
        // The hash map has no defined order, so equal lengths are decided by the lower chart
        // number to keep the result repeatable.
        for (const auto& [other, length] : shared)
            if (length > longest || (length == longest && other < target)) {
                longest = length;
                target = other;
            }
        if (target < 0 || lists[c].size() + lists[target].size() > static_cast<std::size_t>(params_.max_chart_faces))
            continue;
        std::vector<int> merged = lists[target];
        merged.insert(merged.end(), lists[c].begin(), lists[c].end());
        const OGF::Vector3d N = meanNormal(merged);
        double widest = 0.0;
        for (int f : merged)
            widest = std::max(widest, angleBetween(mesh_.faceNormal[f], N));
        // Merged charts may be 15 degrees wider than the cone used for growing; otherwise a small
        // chart, often left over because of that very cone, could rarely join a neighbour.
        if (widest > cone_ + 15.0 * degree)
            continue;
        for (int f : lists[c])
            chartOf_[f] = target;
        std::sort(merged.begin(), merged.end());
        lists[target] = std::move(merged);
        area[target] += area[c];
        lists[c].clear();
        area[c] = 0.0;
    }
    renumber();
}

// Merging looks only at area, face count and normals, so it can produce rings or pinched shapes.
// The disk test therefore comes after it.
bool ChartGrower::run(std::vector<std::vector<int>>& charts)
{
    if (!floodUnclaimed() || !relax())
        return false;
    mergeSmall();
    if (stop_())
        return false;

    // Every chart must be a disk within the size bound; split what is not, up to 8 rounds,
    // then fall back to single faces.
    std::vector<std::vector<int>> pending = chartLists();
    charts.clear();
    ChartMesh scratch;
    // Rounds 0 to 7 may split, giving at most 2^8 = 256 pieces from one chart. Round 8 breaks up
    // what still fails, so the loop ends with nothing pending.
    for (int round = 0; round <= 8 && !pending.empty(); ++round) {
        std::vector<std::vector<int>> next;
        for (auto& chart : pending) {
            extractChart(mesh_, chart, scratch);
            if (scratch.disk && chart.size() <= static_cast<std::size_t>(params_.max_chart_faces)) {
                charts.push_back(std::move(chart));
            } else if (round == 8) {
                for (int f : chart)
                    charts.push_back({f});
            } else {
                std::vector<int> a, b;
                splitChart(mesh_, chart, a, b);
                next.push_back(std::move(a));
                if (!b.empty())
                    next.push_back(std::move(b));
            }
            if (tick(static_cast<int>(chart.size())))
                return false;
        }
        pending.swap(next);
    }
    // Splitting leaves the charts in mixed order. Their lists are ascending and share no face, so
    // the first faces all differ and give a unique order.
    std::sort(charts.begin(), charts.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return true;
}
} // namespace

// An empty mesh succeeds with no charts. After a stop the list may be partly filled, so go by the
// return value and not by its contents.
bool buildCharts(const AtlasMesh& mesh, const AtlasParameters& params, const StopTest& stop,
                 std::vector<std::vector<int>>& charts)
{
    charts.clear();
    if (mesh.faces.empty())
        return true;
    ChartGrower grower(mesh, params, stop);
    return grower.run(charts);
}

} // namespace internal
} // namespace hv
