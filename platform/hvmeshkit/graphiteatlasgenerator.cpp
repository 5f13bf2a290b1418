/*
 * Cuts a triangle mesh into charts, flattens them, packs them into one square atlas at a common
 * texel density and, if asked to, bakes a normal map into it. The input is read first, compute
 * then drives the whole chain through Impl::run, and the output calls afterwards only read what it
 * left in the shared Impl. Within run the data goes from an AtlasMesh to lists of faces, to solved
 * charts and to atlas coordinates, which buildOutput joins back to the input's point and triangle
 * numbers. Solving and baking run on the shared task pool and poll the interrupter as they go.
 * Results can be fetched only while valid is set, so a failed or stopped run yields an empty mesh
 * and no map.
 */
#include "graphiteatlasgenerator.h"

#include "internal/chartbuilder.h"
#include "internal/chartpacker.h"
#include "internal/chartparameterizer.h"
#include "internal/chartquality.h"
#include "internal/meshlog.h"
#include "internal/normalmapbaker.h"
#include "internal/trianglesoup.h"

#include "common_libs/util/interruper.h"
#include "common_libs/util/taskpool.h"

#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <sstream>
#include <thread>

namespace hv
{

using internal::Uv;

namespace
{
// A chart with its flattening, as the solves leave it.
struct SolvedChart {
    // Indices into AtlasMesh::faces. Entry i belongs to mesh.triangles[i]; the density scaling and
    // buildOutput rely on this pairing.
    std::vector<int> faces;
    internal::ChartMesh mesh;
    // One coordinate pair per chart vertex, indexed by the corner numbers in mesh.triangles.
    std::vector<Uv> uv;
    char flag = internal::FlagLscm;
};

// uv and border run parallel to soup.points, flags to soup.triangles. normalMap holds size x size
// texels of four bytes.
struct Result {
    internal::TriangleSoup soup;
    std::vector<Uv> uv;
    std::vector<bool> border;
    std::vector<char> flags;
    std::vector<unsigned char> normalMap;
    int size = 0;
};
} // namespace

struct GraphiteAtlasGenerator::Impl {
    util::Interruper* interrupt = nullptr;
    AtlasParameters params;
    internal::TriangleSoup input;
    Result result;
    // Set only at the end of a successful compute, and cleared by new input and at the start of
    // each compute.
    bool valid = false;
    std::string report;

    // Without an interrupter nothing ever stops. Pool threads call this too, so the interrupter
    // must bear being queried from several threads at once.
    bool stopped() const { return interrupt && interrupt->isInterrupted(); }
    int parallelism() const
    {
        // hardware_concurrency may return 0 when the number is unknown; the max turns that into
        // one thread. With max_threads 0, 16 hardware threads give 8 and 4 give 4.
        const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        int n = std::min(hardware, 8);
        if (params.max_threads > 0)
            n = std::min(n, params.max_threads);
        return n;
    }
    bool solveCharts(const internal::AtlasMesh& mesh, std::vector<std::vector<int>>& charts,
                     std::vector<SolvedChart>& solved, internal::MeshLog& log);
    bool splitBentCharts(const internal::AtlasMesh& mesh, std::vector<SolvedChart>& solved, internal::MeshLog& log);
    void buildOutput(const internal::AtlasMesh& mesh, const std::vector<SolvedChart>& charts,
                     const std::vector<std::vector<Uv>>& atlasUv, std::vector<char> flags);
    bool run(internal::MeshLog& log, std::ostringstream& rep);
};

GraphiteAtlasGenerator::GraphiteAtlasGenerator() : d_(new Impl) {}

GraphiteAtlasGenerator::~GraphiteAtlasGenerator() = default;

// Only the pointer is kept, so the object must outlive every compute that may query it. Null turns
// interruption off.
void GraphiteAtlasGenerator::setInterrupt(util::Interruper* interrupt)
{
    d_->interrupt = interrupt;
}

AtlasParameters GraphiteAtlasGenerator::getParams() const
{
    return d_->params;
}

// Brings every setting into its working range instead of rejecting it. An existing result is left
// alone; the new values take effect at the next compute.
void GraphiteAtlasGenerator::setParams(const AtlasParameters& params)
{
    AtlasParameters p = params;
    // Clamped first because the next two limits derive from it. With gutter and border at most a
    // quarter of the side, the area inside the border is at least half the side: a 16-texel atlas
    // with the largest border of 4 still has 8 texels across.
    p.atlas_size = std::clamp(p.atlas_size, 16, 16384);
    p.gutter_texels = std::clamp(p.gutter_texels, 0, p.atlas_size / 4);
    p.border_texels = std::clamp(p.border_texels, 0, p.atlas_size / 4);
    // The finite test is needed because clamp passes a NaN through unchanged, every comparison
    // with it being false. Infinities also fall back to the default, not to the nearer limit.
    p.max_cone_angle_deg = std::isfinite(p.max_cone_angle_deg) ? std::clamp(p.max_cone_angle_deg, 1.0, 180.0) : 60.0;
    p.max_chart_faces = std::max(1, p.max_chart_faces);
    p.min_chart_area_fraction =
        std::isfinite(p.min_chart_area_fraction) ? std::clamp(p.min_chart_area_fraction, 0.0, 1.0) : 0.0005;
    p.relaxation_iterations = std::clamp(p.relaxation_iterations, 0, 20);
    p.max_threads = std::max(0, p.max_threads);
    d_->params = p;
}

void GraphiteAtlasGenerator::set_input_mesh(vtkPolyData* polydata)
{
    internal::MeshLog log("atlas");
    // The old result goes before the new mesh is read, so the atlas of one mesh can never be
    // fetched after another has been set.
    d_->input.clear();
    d_->result = Result();
    d_->valid = false;
    internal::readInput(polydata, d_->input, log);
}

// Flattens the charts in rounds: each round solves all pending charts in parallel, and those that
// fail come back in pieces in the next. Consumes charts and appends to solved, which may already
// hold finished charts. Returns false only when interrupted; solved is then incomplete.
bool GraphiteAtlasGenerator::Impl::solveCharts(const internal::AtlasMesh& mesh, std::vector<std::vector<int>>& charts,
                                               std::vector<SolvedChart>& solved, internal::MeshLog& log)
{
    // Charts that fail both flattenings are split and solved again, up to depth 6.
    std::vector<std::pair<std::vector<int>, int>> pending;
    // The second member is the split depth, which bounds the number of rounds.
    for (auto& c : charts)
        pending.emplace_back(std::move(c), 0);
    charts.clear();
    int failures = 0;
    while (!pending.empty()) {
        std::vector<SolvedChart> slots(pending.size());
        // Each task writes only its own slot and flag, so no lock is needed. The flags are char
        // because a vector<bool> packs neighbours into shared bytes, which parallel writes would
        // corrupt.
        std::vector<char> ok(pending.size(), 0);
        util::TaskPool::instance().parallelFor(
            static_cast<int>(pending.size()),
            [&](int i) {
                if (stopped())
                    return;
                SolvedChart& s = slots[i];
                s.faces = pending[i].first;
                internal::extractChart(mesh, s.faces, s.mesh);
                // A single triangle is accepted without a test. This is what ends the rounds,
                // since a chart that keeps failing is finally broken into single faces.
                if (s.faces.size() == 1) {
                    internal::flattenTriangle(mesh, s.faces[0], s.uv);
                    s.flag = internal::FlagSingle;
                    ok[i] = 1;
                    return;
                }
                try {
                    // The order is a preference: mean value coordinates are tried only when the
                    // LSCM solve fails or its result is not accepted.
                    for (auto method : {internal::ChartMethod::Lscm, internal::ChartMethod::MeanValue}) {
                        if (internal::parameterizeChart(mesh, s.mesh, method, s.uv) &&
                            internal::acceptFlattening(mesh, s.faces, s.mesh, s.uv)) {
                            s.flag =
                                method == internal::ChartMethod::Lscm ? internal::FlagLscm : internal::FlagMeanValue;
                            ok[i] = 1;
                            return;
                        }
                    }
                    // Rough charts defeat both (the conformal factor swings from face to face)
                    // while being height fields over their mean plane.
                    internal::projectChart(mesh, s.faces, s.mesh, s.uv);
                    if (internal::acceptFlattening(mesh, s.faces, s.mesh, s.uv)) {
                        // Projected charts carry the mean value flag as well, so the face flags do
                        // not tell the two apart.
                        s.flag = internal::FlagMeanValue;
                        ok[i] = 1;
                        return;
                    }
                } catch (const std::exception&) {
                    // Counted as a failed flattening: the chart is split below.
                }
            },
            parallelism());
        // Has to come before the flags are read: tasks that saw the interrupt returned with ok
        // still 0, and their charts would be taken for failures and split.
        if (stopped())
            return false;
        std::vector<std::pair<std::vector<int>, int>> next;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (ok[i]) {
                solved.push_back(std::move(slots[i]));
                continue;
            }
            ++failures;
            // Charts of depth 0 to 5 are split, and pieces of depth 6 get one more try before they
            // fall apart into faces. With even splits, a chart of 640 faces is down to about 10
            // faces per piece by then.
            if (pending[i].second < 6) {
                std::vector<int> a, b;
                internal::splitChart(mesh, pending[i].first, a, b);
                next.emplace_back(std::move(a), pending[i].second + 1);
                // When the second half is empty the first goes on alone, its depth still raised,
                // so the loop ends even if a chart cannot be divided.
                if (!b.empty())
                    next.emplace_back(std::move(b), pending[i].second + 1);
            } else {
                for (int f : pending[i].first)
                    next.emplace_back(std::vector<int>{f}, pending[i].second + 1);
            }
        }
        pending.swap(next);
    }
    if (failures > 0)
        log.warn(std::to_string(failures) + " chart flattenings failed and were split");
    // Gives the charts an order that does not depend on the round in which each was solved;
    // buildOutput numbers the copied points by it. front() requires that no chart is empty.
    std::sort(solved.begin(), solved.end(),
              [](const SolvedChart& a, const SolvedChart& b) { return a.faces.front() < b.faces.front(); });
    return true;
}

// A large chart that covers little of its bounding rectangle (a band bent into an arc,
// such as half the ring of normals around a torus's top) wastes most of its share of
// the atlas; cut in two, each half is nearly straight.
bool GraphiteAtlasGenerator::Impl::splitBentCharts(const internal::AtlasMesh& mesh, std::vector<SolvedChart>& solved,
                                                   internal::MeshLog& log)
{
    constexpr double minRectangleFill = 0.6;
    // Share of the whole mesh's area: on a mesh of area 50, charts below 1 are left as they are.
    constexpr double minAreaShare = 0.02;
    // Pieces are tested again in the second round, so this step itself cuts a chart into at most
    // four.
    constexpr int rounds = 2;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::vector<int>> halves;
        std::vector<SolvedChart> kept;
        for (SolvedChart& s : solved) {
            double area = 0.0;
            for (int f : s.faces)
                area += mesh.faceArea[f];
            if (s.faces.size() >= 8 && area >= minAreaShare * mesh.area &&
                internal::rectangleFill(s.uv, s.mesh.triangles) < minRectangleFill) {
                std::vector<int> a, b;
                // The flattening of the whole chart is dropped; the halves are solved anew below,
                // starting again at split depth 0.
                internal::splitChart(mesh, s.faces, a, b);
                halves.push_back(std::move(a));
                if (!b.empty())
                    halves.push_back(std::move(b));
            } else {
                kept.push_back(std::move(s));
            }
        }
        if (halves.empty()) {
            // The charts were moved out of solved, so they have to be put back even though none
            // was cut.
            solved.swap(kept);
            return true;
        }
        // Adds the solved halves to the kept charts and sorts them all together. After an
        // interrupt, solved holds only moved-from charts, so the caller must give up.
        if (!solveCharts(mesh, halves, kept, log))
            return false;
        solved.swap(kept);
    }
    return true;
}

// Builds the output mesh. A point used by several charts needs one set of coordinates in each, so
// it is duplicated: input points keep the numbers 0 to N - 1 and copies follow from N. With 100
// points, if point 7 has its home in chart 0 and also lies in chart 2, and this is the first such
// pair, its copy becomes point 100.
void GraphiteAtlasGenerator::Impl::buildOutput(const internal::AtlasMesh& mesh, const std::vector<SolvedChart>& charts,
                                               const std::vector<std::vector<Uv>>& atlasUv, std::vector<char> flags)
{
    const int N = static_cast<int>(input.points.size());
    const int nf = static_cast<int>(mesh.faces.size());
    // Every face must belong to a chart, since the last loop uses these entries as indices without
    // a test.
    std::vector<int> chartOf(nf, -1);
    std::vector<int> slotOf(nf, -1); // face -> position in its chart
    for (std::size_t c = 0; c < charts.size(); ++c)
        for (std::size_t i = 0; i < charts[c].faces.size(); ++i) {
            chartOf[charts[c].faces[i]] = static_cast<int>(c);
            slotOf[charts[c].faces[i]] = static_cast<int>(i);
        }
    // Point k keeps its number in the chart of its lowest-index face (faces are in input order).
    std::vector<int> homeChart(N, -1);
    for (int f = 0; f < nf; ++f)
        for (int v : mesh.faces[f])
            if (homeChart[mesh.original[v]] < 0)
                homeChart[mesh.original[v]] = chartOf[f];
    // Other (point, chart) pairs become copies, numbered by (point, chart).
    std::map<std::pair<int, int>, int> copies;
    for (std::size_t c = 0; c < charts.size(); ++c)
        for (int v : charts[c].mesh.vertices) {
            const int o = mesh.original[v];
            if (homeChart[o] != static_cast<int>(c))
                copies.emplace(std::make_pair(o, static_cast<int>(c)), 0);
        }
    // The map iterates in key order, so the numbers depend only on the pairs and not on the order
    // in which they were found.
    int next = N;
    for (auto& entry : copies)
        entry.second = next++;

    Result& r = result;
    r.soup.points = input.points;
    r.soup.points.resize(static_cast<std::size_t>(next));
    // Points that no chart uses keep this coordinate, the inner corner of the empty border: with 2
    // texels of 2048 it is 2 / 2048, about 0.00098.
    const double corner = static_cast<double>(params.border_texels) / params.atlas_size;
    r.uv.assign(static_cast<std::size_t>(next), Uv{corner, corner});
    r.border.assign(static_cast<std::size_t>(next), false);
    std::vector<std::vector<int>> outId(charts.size());
    for (std::size_t c = 0; c < charts.size(); ++c) {
        const auto& cm = charts[c].mesh;
        outId[c].resize(cm.vertices.size());
        for (std::size_t i = 0; i < cm.vertices.size(); ++i) {
            const int o = mesh.original[cm.vertices[i]];
            const int id = homeChart[o] == static_cast<int>(c) ? o : copies.at({o, static_cast<int>(c)});
            outId[c][i] = id;
            r.soup.points[id] = input.points[o];
            r.uv[id] = atlasUv[c][i];
        }
        // Chart border: an edge whose neighbour lies in another chart or nowhere.
        for (std::size_t i = 0; i < charts[c].faces.size(); ++i) {
            const int f = charts[c].faces[i];
            for (int k = 0; k < 3; ++k) {
                const int n = mesh.neighbours[f][k];
                // Only this chart's own copies of the two end points are marked. The neighbouring
                // chart marks its copies when its turn comes, so both sides of a seam are flagged.
                if (n < 0 || chartOf[n] != static_cast<int>(c)) {
                    r.border[outId[c][cm.triangles[i][k]]] = true;
                    r.border[outId[c][cm.triangles[i][(k + 1) % 3]]] = true;
                }
            }
        }
    }
    // Triangles that did not make it into the AtlasMesh keep their input corners, which stay valid
    // because the input points are not renumbered. Their flags likewise stay as buildAtlasMesh
    // left them.
    r.soup.triangles = input.triangles;
    for (int f = 0; f < nf; ++f) {
        const int c = chartOf[f];
        const auto& lt = charts[c].mesh.triangles[slotOf[f]];
        // Reversed against the outward order.
        r.soup.triangles[mesh.triangle[f]] = {outId[c][lt[0]], outId[c][lt[2]], outId[c][lt[1]]};
        flags[mesh.triangle[f]] = charts[c].flag;
    }
    r.flags = std::move(flags);
}

// Runs the steps in order and returns false when interrupted, when no face has area, or when
// charting or packing fails. The time of each finished step goes into rep, so the report of a
// failed run shows how far it got.
bool GraphiteAtlasGenerator::Impl::run(internal::MeshLog& log, std::ostringstream& rep)
{
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    // Reports the time since the previous call and restarts the clock, so each figure covers one
    // step.
    auto lap = [&](const char* what) {
        const auto now = Clock::now();
        rep << what << " " << std::chrono::duration<double>(now - t0).count() << " s; ";
        t0 = now;
    };
    if (stopped())
        return false;
    internal::AtlasMesh mesh;
    std::vector<char> flags;
    internal::buildAtlasMesh(input, flags, mesh);
    if (mesh.faces.empty()) {
        log.warn("no face of positive area");
        return false;
    }
    lap("mesh");
    if (stopped())
        return false;
    std::vector<std::vector<int>> charts;
    if (!internal::buildCharts(
            mesh, params, [this] { return stopped(); }, charts))
        return false;
    lap("charts");
    std::vector<SolvedChart> solved;
    if (!solveCharts(mesh, charts, solved, log))
        return false;
    if (!splitBentCharts(mesh, solved, log))
        return false;
    lap("flattening");

    // Texel density is uniform: every chart at 3D scale.
    std::vector<std::vector<Uv>> local(solved.size());
    for (std::size_t c = 0; c < solved.size(); ++c) {
        double uvArea = 0.0, area = 0.0;
        for (std::size_t i = 0; i < solved[c].faces.size(); ++i) {
            const auto& t = solved[c].mesh.triangles[i];
            const Uv& a = solved[c].uv[t[0]];
            const Uv& b = solved[c].uv[t[1]];
            const Uv& d = solved[c].uv[t[2]];
            // The absolute value makes a triangle count in full whichever way round it was
            // flattened.
            uvArea += 0.5 * std::abs((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
            area += mesh.faceArea[solved[c].faces[i]];
        }
        // Areas grow with the square of the scale, hence the root: a chart of 3D area 8 flattened
        // to area 2 is scaled by 2, giving 2 * 4 = 8. A flattening without area keeps its size,
        // which avoids dividing by zero.
        const double s = uvArea > 0.0 ? std::sqrt(area / uvArea) : 1.0;
        local[c] = solved[c].uv;
        for (Uv& p : local[c])
            p = {p[0] * s, p[1] * s};
    }
    const int S = params.atlas_size;
    internal::PackResult pack;
    std::vector<std::vector<std::array<int, 3>>> triangles(solved.size());
    for (std::size_t c = 0; c < solved.size(); ++c)
        triangles[c] = solved[c].mesh.triangles;
    // Below this share of the atlas, outlines are packed instead of rectangles.
    constexpr double fillTarget = 0.55;
    if (!internal::packCharts(
            local, triangles, mesh.area, S, params.border_texels, params.gutter_texels, fillTarget,
            [this](int n, const std::function<void(int)>& fn) {
                util::TaskPool::instance().parallelFor(n, fn, parallelism());
            },
            [this] { return stopped(); }, pack)) {
        // The packer returns false both for an interrupt and for charts that do not fit; only the
        // latter deserves a warning.
        if (!stopped())
            log.warn("the charts do not fit the atlas");
        return false;
    }
    lap("packing");
    std::vector<std::vector<Uv>> atlasUv(solved.size());
    for (std::size_t c = 0; c < solved.size(); ++c) {
        atlasUv[c].reserve(local[c].size());
        for (const Uv& p : local[c]) {
            const Uv q = internal::placeInAtlas(pack.placements[c], pack.density, S, params.border_texels,
                                                params.gutter_texels, p);
            // Callers get single-precision coordinates. On a grid of 2^-24 every value in
            // [0, 1] is a float, so they get exactly the values the normal map is baked from.
            constexpr double grid = 16777216.0;
            // For example, 0.3 becomes 5033165 / 2^24, about 0.300000012. Dividing by a power of
            // two adds no further rounding.
            atlasUv[c].push_back({std::round(q[0] * grid) / grid, std::round(q[1] * grid) / grid});
        }
    }
    buildOutput(mesh, solved, atlasUv, std::move(flags));
    if (stopped())
        return false;

    result.size = S;
    // Texels that no chart writes stay at 128 with a fourth byte of 0. This is done even when
    // baking is off, so getNormalMap then returns a blank image of the full size. At the largest
    // atlas size, 16384, it takes 1 GiB.
    result.normalMap.assign(static_cast<std::size_t>(S) * S * 4, 128);
    for (std::size_t i = 3; i < result.normalMap.size(); i += 4)
        result.normalMap[i] = 0;
    if (params.bake_normal_map) {
        // Charts are at least the gutter apart and each writes only its own texels and
        // ring, so they bake side by side into the one image.
        util::TaskPool::instance().parallelFor(
            static_cast<int>(solved.size()),
            [&](int c) {
                if (stopped())
                    return;
                const internal::ChartPlacement& p = pack.placements[c];
                internal::TexelRect rect;
                // Placements count from the inside of the border: x = 0 with a border of 2 is
                // column 2 of the atlas.
                rect.x0 = params.border_texels + p.x;
                rect.y0 = params.border_texels + p.y;
                rect.w = p.w;
                rect.h = p.h;
                internal::bakeChart(mesh, solved[c].mesh, atlasUv[c], rect, S, result.normalMap.data());
            },
            parallelism());
        if (stopped())
            return false;
    }
    lap("baking");
    double rectArea = 0.0;
    for (const auto& p : pack.placements)
        rectArea += double(p.w) * p.h;
    // The two shares have different bases: fill relates the charts' own area to the whole atlas,
    // rectangles relates their bounding rectangles to the part inside the border, 2044 x 2044
    // texels for a 2048 atlas with a border of 2.
    rep << solved.size() << " charts, density " << pack.density << " texels per unit, fill "
        << mesh.area * pack.density * pack.density / (double(S) * S) << ", rectangles "
        << rectArea / (double(S - 2 * params.border_texels) * (S - 2 * params.border_texels));
    return true;
}

// Starts from scratch each time and leaves the input as it is, so it can be called again with
// other settings. Standard exceptions from the steps end here as a logged failure.
bool GraphiteAtlasGenerator::compute()
{
    internal::MeshLog log("atlas");
    d_->result = Result();
    d_->valid = false;
    std::ostringstream rep;
    bool ok = false;
    try {
        ok = d_->run(log, rep);
    } catch (const std::exception& e) {
        log.warn(std::string("failed: ") + e.what());
        ok = false;
    }
    // An interrupt that arrives after the last check in run also discards the finished result; the
    // report then says just "stopped".
    if (!ok || d_->stopped()) {
        d_->result = Result();
        d_->report = ok ? "stopped" : "failed or stopped: " + rep.str();
        return false;
    }
    d_->valid = true;
    d_->report = rep.str();
    return true;
}

// The pointer leads into memory this object owns. It holds until the next compute or
// set_input_mesh, or until the object is destroyed; the caller must not free it.
void GraphiteAtlasGenerator::getNormalMap(int& width, int& height, unsigned char*& data)
{
    if (!d_->valid || d_->result.normalMap.empty()) {
        width = 0;
        height = 0;
        data = nullptr;
        return;
    }
    width = d_->result.size;
    height = d_->result.size;
    data = d_->result.normalMap.data();
}

// borderPoints gets one entry per output point and faceFlags one per output triangle. Without a
// valid result the mesh is emptied and both lists stay empty.
void GraphiteAtlasGenerator::get_output_mesh(vtkPolyData* polydata, std::vector<bool>& borderPoints,
                                             std::vector<char>& faceFlags)
{
    internal::MeshLog log("atlas");
    borderPoints.clear();
    faceFlags.clear();
    if (!polydata) {
        log.warn("no polydata given");
        return;
    }
    try {
        if (!d_->valid) {
            polydata->Initialize();
            return;
        }
        const Result& r = d_->result;
        internal::writeSoup(r.soup, polydata);
        // Single precision loses nothing here, because the coordinates were rounded to the 2^-24
        // grid before baking.
        auto tcoords = vtkSmartPointer<vtkFloatArray>::New();
        tcoords->SetName("TCoords");
        tcoords->SetNumberOfComponents(2);
        tcoords->SetNumberOfTuples(static_cast<vtkIdType>(r.uv.size()));
        for (std::size_t i = 0; i < r.uv.size(); ++i)
            tcoords->SetTuple2(static_cast<vtkIdType>(i), r.uv[i][0], r.uv[i][1]);
        polydata->GetPointData()->SetTCoords(tcoords);
        borderPoints = r.border;
        faceFlags = r.flags;
    } catch (const std::exception& e) {
        log.warn(std::string("writing the mesh failed: ") + e.what());
        // A half-written mesh is emptied together with both lists, so that the three outputs
        // agree.
        polydata->Initialize();
        borderPoints.clear();
        faceFlags.clear();
    }
}

// Describes the last compute, even after a new input mesh has been set; empty before the first
// one.
std::string GraphiteAtlasGenerator::report() const
{
    return d_->report;
}

} // namespace hv
