#include "chartpacker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

namespace hv
{
namespace internal
{

namespace
{
double cross2(const Uv& o, const Uv& a, const Uv& b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

std::vector<Uv> convexHull(std::vector<Uv> points)
{
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return points;
    std::vector<Uv> hull(2 * points.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross2(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    for (std::size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross2(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// Rotation onto the minimum-area bounding rectangle: one of the hull's edges lies on it.
ChartPlacement orient(const std::vector<Uv>& uv)
{
    ChartPlacement p;
    const std::vector<Uv> hull = convexHull(uv);
    double bestArea = 1e300;
    const std::size_t n = hull.size();
    for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) {
        double c = 1.0, s = 0.0;
        if (n >= 2) {
            const Uv& a = hull[i];
            const Uv& b = hull[(i + 1) % n];
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            if (!(len > 0.0))
                continue;
            c = (b[0] - a[0]) / len;
            s = (b[1] - a[1]) / len;
        }
        // Rotate by -angle: the edge becomes horizontal.
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (const Uv& q : hull.empty() ? uv : hull) {
            const double u = c * q[0] + s * q[1];
            const double v = -s * q[0] + c * q[1];
            lo[0] = std::min(lo[0], u);
            lo[1] = std::min(lo[1], v);
            hi[0] = std::max(hi[0], u);
            hi[1] = std::max(hi[1], v);
        }
        const double area = (hi[0] - lo[0]) * (hi[1] - lo[1]);
        if (area < bestArea * (1.0 - 1e-12)) {
            bestArea = area;
            p.cosA = c;
            p.sinA = -s;
            p.minU = lo[0];
            p.minV = lo[1];
            p.width = hi[0] - lo[0];
            p.height = hi[1] - lo[1];
        }
    }
    if (p.height > p.width) {
        // A quarter turn more: (u, v) -> (-v, u), orientation kept.
        const double c = p.cosA, s = p.sinA;
        p.cosA = -s;
        p.sinA = c;
        const double minU = -(p.minV + p.height);
        p.minV = p.minU;
        p.minU = minU;
        std::swap(p.width, p.height);
    }
    return p;
}

struct Segment {
    int x, w, y;
};

// Skyline bottom-left: lowest position, then leftmost; -1 when it does not fit.
bool findPlace(const std::vector<Segment>& sky, int W, int H, int size, int& bestX, int& bestY)
{
    bestY = -1;
    bestX = -1;
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const int x = sky[i].x;
        if (x + W > size)
            break;
        int y = 0;
        int covered = 0;
        for (std::size_t j = i; j < sky.size() && covered < W; ++j) {
            y = std::max(y, sky[j].y);
            covered = sky[j].x + sky[j].w - x;
        }
        if (y + H > size)
            continue;
        if (bestY < 0 || y < bestY || (y == bestY && x < bestX)) {
            bestY = y;
            bestX = x;
        }
    }
    return bestY >= 0;
}

void addToSkyline(std::vector<Segment>& sky, int x, int W, int top)
{
    std::vector<Segment> out;
    out.reserve(sky.size() + 2);
    for (const Segment& s : sky) {
        const int end = s.x + s.w;
        if (end <= x || s.x >= x + W) {
            out.push_back(s);
            continue;
        }
        if (s.x < x)
            out.push_back({s.x, x - s.x, s.y});
        if (s.x <= x)
            out.push_back({x, W, top});
        if (end > x + W)
            out.push_back({x + W, end - (x + W), s.y});
    }
    std::sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) { return a.x < b.x; });
    sky.clear();
    for (const Segment& s : out) {
        if (!sky.empty() && sky.back().y == s.y && sky.back().x + sky.back().w == s.x)
            sky.back().w += s.w;
        else
            sky.push_back(s);
    }
}

bool tryPack(std::vector<ChartPlacement>& charts, const std::vector<int>& order, double density, int size, int gutter)
{
    std::vector<Segment> sky{{0, size, 0}};
    for (int c : order) {
        ChartPlacement& p = charts[c];
        const int w = static_cast<int>(std::ceil(density * p.width)) + gutter;
        const int h = static_cast<int>(std::ceil(density * p.height)) + gutter;
        int x1, y1, x2, y2;
        const bool a = findPlace(sky, w, h, size, x1, y1);
        const bool b = w != h && findPlace(sky, h, w, size, x2, y2);
        if (!a && !b)
            return false;
        const bool useTurned = b && (!a || y2 < y1 || (y2 == y1 && x2 < x1));
        p.quarter = useTurned ? 1 : 0;
        p.x = useTurned ? x2 : x1;
        p.y = useTurned ? y2 : y1;
        p.w = useTurned ? h : w;
        p.h = useTurned ? w : h;
        addToSkyline(sky, p.x, p.w, p.y + p.h);
    }
    return true;
}
} // namespace

namespace
{
// A chart's outline at one density and quarter turn: per column of its footprint the
// lowest and one past the highest occupied row (bottom > top: empty column).
struct Outline {
    int width = 0;
    int height = 0;
    std::vector<int> bottom;
    std::vector<int> top;
};

// Cells of the chart's content grid (texels at the chart's own origin, unturned) that
// its triangles touch: a conservative rasterisation.
struct Cells {
    int width = 0;
    int height = 0;
    std::vector<char> on;
};

Cells rasterCells(const std::vector<Uv>& uv, const std::vector<std::array<int, 3>>& triangles, const ChartPlacement& p,
                  double density)
{
    ChartPlacement q = p;
    q.quarter = 0;
    q.x = q.y = 0;
    q.shiftX = q.shiftY = 0.0;
    Cells cells;
    cells.width = static_cast<int>(std::ceil(density * p.width)) + 1;
    cells.height = static_cast<int>(std::ceil(density * p.height)) + 1;
    const int cw = cells.width;
    const int ch = cells.height;
    cells.on.assign(static_cast<std::size_t>(cw) * ch, 0);
    std::vector<Uv> local(uv.size());
    for (std::size_t i = 0; i < uv.size(); ++i)
        local[i] = placeInAtlas(q, density, 1, 0, 0, uv[i]);
    for (const auto& t : triangles) {
        const Uv& a = local[t[0]];
        const Uv& b = local[t[1]];
        const Uv& c = local[t[2]];
        const int i0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
        const int i1 = std::min(cw - 1, static_cast<int>(std::floor(std::max({a[0], b[0], c[0]}))));
        const int j0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
        const int j1 = std::min(ch - 1, static_cast<int>(std::floor(std::max({a[1], b[1], c[1]}))));
        const double orientation = cross2(a, b, c) >= 0.0 ? 1.0 : -1.0;
        const Uv* e[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                char& cell = cells.on[static_cast<std::size_t>(j) * cw + i];
                if (cell)
                    continue;
                // Separating axes: the cell lies wholly outside one edge, or it touches.
                bool outside = false;
                for (int k = 0; k < 3 && !outside; ++k) {
                    double best = -1e300;
                    for (int corner = 0; corner < 4; ++corner) {
                        const Uv q2{double(i + (corner & 1)), double(j + (corner >> 1))};
                        best = std::max(best, orientation * cross2(*e[k][0], *e[k][1], q2));
                    }
                    outside = best < 0.0;
                }
                cell = outside ? 0 : 1;
            }
    }
    return cells;
}

// The footprint's column profile after q quarter turns about the cell grid, grown by
// half the gutter in every direction.
Outline outlineOf(const Cells& cells, int q, int gutter)
{
    const int half = gutter / 2;
    const int cw = cells.width;
    const int ch = cells.height;
    const bool turned = (q & 1) != 0;
    Outline o;
    o.width = (turned ? ch : cw) + 2 * half;
    o.height = (turned ? cw : ch) + 2 * half;
    o.bottom.assign(o.width, o.height);
    o.top.assign(o.width, 0);
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            if (!cells.on[static_cast<std::size_t>(j) * cw + i])
                continue;
            int ii = i, jj = j;
            switch (q & 3) {
            case 1:
                ii = ch - 1 - j;
                jj = i;
                break;
            case 2:
                ii = cw - 1 - i;
                jj = ch - 1 - j;
                break;
            case 3:
                ii = j;
                jj = cw - 1 - i;
                break;
            default:
                break;
            }
            for (int c = ii; c <= ii + 2 * half; ++c) {
                o.bottom[c] = std::min(o.bottom[c], jj);
                o.top[c] = std::max(o.top[c], jj + 2 * half + 1);
            }
        }
    return o;
}

// Texels added after a quarter turn so that cells stay on whole texels.
void turnShift(const Cells& cells, const ChartPlacement& p, double density, int q, double& shiftX, double& shiftY)
{
    shiftX = shiftY = 0.0;
    if (q == 1 || q == 2)
        shiftX = (q == 1 ? cells.height - density * p.height : cells.width - density * p.width);
    if (q == 2 || q == 3)
        shiftY = (q == 2 ? cells.height - density * p.height : cells.width - density * p.width);
}

// A chart's four quarter-turned outlines at one density.
struct TurnedOutlines {
    Cells cells;
    Outline turn[4];
    bool solid[4] = {true, true, true, true}; // no empty column
};

// Leftmost x of the lowest drop of o onto the horizon (or, with leastWaste, of the drop
// leaving the least empty area below the outline, then lowest). Improves best only.
struct Drop {
    int x = -1, y = -1, q = 0;
    long long waste = 0;
};
// Columns of an outline in a few equal bands, each with its highest bottom: the drop at
// x is at least the profile's maximum under a band less that band's highest bottom.
int bandWidth(int width)
{
    constexpr int bands = 8;
    return (width + bands - 1) / bands;
}

void bestDrop(const std::vector<int>& horizon, const std::vector<int>& windowMax, const Outline& o, bool solid, int q,
              int size, bool leastWaste, Drop& best)
{
    const int wb = bandWidth(o.width);
    std::vector<std::pair<int, int>> bands; // first column, highest bottom
    for (int start = 0; start < o.width; start += wb) {
        const int first = std::min(start, o.width - wb);
        int highest = 0;
        for (int i = first; i < first + wb; ++i)
            highest = std::max(highest, o.bottom[i]);
        bands.emplace_back(first, highest);
    }
    const bool prune = !leastWaste && solid;
    for (int x = 0; x + o.width <= size; ++x) {
        if (prune && best.y >= 0) {
            int bound = 0;
            for (const auto& [first, highest] : bands)
                bound = std::max(bound, windowMax[x + first] - highest);
            if (bound >= best.y)
                continue;
        }
        int y = 0;
        bool beaten = false;
        for (int i = 0; i < o.width; ++i) {
            if (o.bottom[i] >= o.top[i])
                continue;
            y = std::max(y, horizon[x + i] - o.bottom[i]);
            if (!leastWaste && best.y >= 0 && y >= best.y) {
                beaten = true;
                break;
            }
        }
        if (beaten)
            continue;
        long long waste = 0;
        bool fits = true;
        for (int i = 0; i < o.width && fits; ++i) {
            if (o.bottom[i] >= o.top[i])
                continue;
            fits = y + o.top[i] <= size;
            if (leastWaste)
                waste += y + o.bottom[i] - horizon[x + i];
        }
        if (!fits)
            continue;
        const bool better =
            best.y < 0 || (leastWaste ? (waste < best.waste || (waste == best.waste && y < best.y)) : y < best.y);
        if (better)
            best = {x, y, q, waste};
    }
}

// Maximum of the profile over every window of w columns (monotone queue).
void slidingMax(const std::vector<int>& horizon, int w, std::vector<int>& out)
{
    const int n = static_cast<int>(horizon.size());
    out.assign(static_cast<std::size_t>(std::max(0, n - w + 1)), 0);
    std::vector<int> queue(static_cast<std::size_t>(n));
    int head = 0, tail = 0;
    for (int i = 0; i < n; ++i) {
        while (tail > head && horizon[queue[tail - 1]] <= horizon[i])
            --tail;
        queue[tail++] = i;
        if (queue[head] <= i - w)
            ++head;
        if (i >= w - 1)
            out[i - w + 1] = horizon[queue[head]];
    }
}

// Drops the charts' outlines (conservatively rasterised, grown by g / 2) in turn onto
// the packed profile, each in the best of its four quarter turns, so bent charts nest.
// The outlines are made in parallel first; the drops are serial, so the result does
// not depend on the thread count. Polls the stop flag every 64 charts and gives up
// (as if the charts did not fit) once it is raised.
bool tryHorizon(const std::vector<std::vector<Uv>>& uv, const std::vector<std::vector<std::array<int, 3>>>& triangles,
                std::vector<ChartPlacement>& charts, const std::vector<int>& order, double density, int size,
                int gutter, bool leastWaste, const ParallelFor& parallel, const std::function<bool()>& stop)
{
    std::vector<TurnedOutlines> outlines(charts.size());
    std::atomic<bool> halted{false};
    parallel(static_cast<int>(charts.size()), [&](int c) {
        if (halted.load(std::memory_order_relaxed))
            return;
        if (c % 64 == 0 && stop()) {
            halted = true;
            return;
        }
        TurnedOutlines& t = outlines[c];
        t.cells = rasterCells(uv[c], triangles[c], charts[c], density);
        for (int q = 0; q < 4; ++q) {
            t.turn[q] = outlineOf(t.cells, q, gutter);
            for (int i = 0; i < t.turn[q].width; ++i)
                t.solid[q] = t.solid[q] && t.turn[q].bottom[i] < t.turn[q].top[i];
        }
    });
    if (halted)
        return false;
    std::vector<int> horizon(size, 0);
    std::vector<int> windowMax[2];
    int placed = 0;
    for (int c : order) {
        if (++placed % 64 == 0 && stop())
            return false;
        ChartPlacement& p = charts[c];
        TurnedOutlines& t = outlines[c];
        Drop best;
        for (int q = 0; q < 4; ++q) {
            const Outline& o = t.turn[q];
            if (o.width > size || o.height > size)
                continue;
            std::vector<int>& wm = windowMax[q & 1];
            if (!leastWaste && (q < 2))
                slidingMax(horizon, bandWidth(o.width), wm);
            bestDrop(horizon, wm, o, t.solid[q], q, size, leastWaste, best);
        }
        if (best.y < 0)
            return false;
        const Outline& o = t.turn[best.q];
        for (int i = 0; i < o.width; ++i)
            if (o.bottom[i] < o.top[i])
                horizon[best.x + i] = std::max(horizon[best.x + i], best.y + o.top[i]);
        p.quarter = best.q;
        turnShift(t.cells, p, density, best.q, p.shiftX, p.shiftY);
        p.x = best.x;
        p.y = best.y;
        p.w = o.width;
        p.h = o.height;
    }
    return true;
}

// Whether outlines take markedly less room than the rectangles at this density. Tiny
// charts fill their rectangles, and their conservative outlines are even a little
// larger: packing outlines could not raise the density, only cost time.
bool outlinesCanGain(const std::vector<std::vector<Uv>>& uv,
                     const std::vector<std::vector<std::array<int, 3>>>& triangles,
                     const std::vector<ChartPlacement>& charts, double density, int gutter, const ParallelFor& parallel)
{
    std::vector<double> outlineArea(charts.size(), 0.0);
    parallel(static_cast<int>(charts.size()), [&](int c) {
        const Outline o = outlineOf(rasterCells(uv[c], triangles[c], charts[c], density), 0, gutter);
        for (int i = 0; i < o.width; ++i)
            outlineArea[c] += std::max(0, o.top[i] - o.bottom[i]);
    });
    double outlines = 0.0, rectangles = 0.0;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        outlines += outlineArea[c];
        rectangles += double(charts[c].w) * charts[c].h;
    }
    constexpr double worthwhile = 0.9;
    return outlines < worthwhile * rectangles;
}

// Largest density at which pack() succeeds, starting from one that does (lo) and one
// that does not (hi), to the given relative precision, at most 24 steps.
template <class Pack>
bool bisect(double lo, double hi, double precision, const Pack& pack, const std::function<bool()>& stop,
            double& density, std::vector<ChartPlacement>& best)
{
    for (int step = 0; step < 24 && (hi - lo) > precision * lo; ++step) {
        if (stop())
            return false;
        const double mid = 0.5 * (lo + hi);
        std::vector<ChartPlacement> trial;
        if (pack(mid, trial)) {
            lo = mid;
            best = std::move(trial);
        } else {
            hi = mid;
        }
    }
    density = lo;
    return true;
}
} // namespace

bool packCharts(const std::vector<std::vector<Uv>>& uv, const std::vector<std::vector<std::array<int, 3>>>& triangles,
                double area, int S, int border, int gutter, double fillTarget, const ParallelFor& parallel,
                const std::function<bool()>& stop, PackResult& result)
{
    const int size = S - 2 * border;
    std::vector<ChartPlacement> charts;
    charts.reserve(uv.size());
    double total = 0.0;
    for (const auto& chart : uv) {
        charts.push_back(orient(chart));
        total += charts.back().width * charts.back().height;
    }
    if (charts.empty() || size <= gutter || !(total > 0.0))
        return false;
    std::vector<int> order(charts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (charts[a].height != charts[b].height)
            return charts[a].height > charts[b].height;
        if (charts[a].width != charts[b].width)
            return charts[a].width > charts[b].width;
        return a < b;
    });

    auto rectangles = [&](double density, std::vector<ChartPlacement>& out) {
        out = charts;
        return tryPack(out, order, density, size, gutter);
    };
    double hi = std::sqrt(double(size) * size / total);
    double lo = hi;
    std::vector<ChartPlacement> best;
    for (int i = 0; i < 60 && best.empty(); ++i) {
        if (stop())
            return false;
        std::vector<ChartPlacement> trial;
        if (rectangles(lo, trial))
            best = std::move(trial);
        else {
            hi = lo;
            lo *= 0.5;
        }
    }
    if (best.empty())
        return false;
    if (lo == hi)
        hi = lo * 1.0001;
    double density = lo;
    if (!bisect(lo, hi, 0.005, rectangles, stop, density, best))
        return false;

    const double fill = area * density * density / (double(S) * S);
    if (fill < fillTarget && outlinesCanGain(uv, triangles, best, density, gutter, parallel)) {
        // Two ways of choosing where a chart drops; each searches above the best density
        // found so far, and the densest packing wins.
        // The least-waste drop pays off for a few large bent charts; it scans every
        // column for every chart, too slow for thousands of small ones.
        constexpr std::size_t wasteChartLimit = 256;
        for (const bool leastWaste : {false, true}) {
            if (leastWaste && charts.size() > wasteChartLimit)
                break;
            auto horizon = [&](double d, std::vector<ChartPlacement>& out) {
                out = charts;
                return tryHorizon(uv, triangles, out, order, d, size, gutter, leastWaste, parallel, stop);
            };
            std::vector<ChartPlacement> outlines;
            if (stop())
                return false;
            if (!horizon(density, outlines))
                continue;
            double top = density * 1.1;
            std::vector<ChartPlacement> trial;
            double start = density;
            int grow = 0;
            while (grow++ < 8 && horizon(top, trial)) {
                if (stop())
                    return false;
                start = top;
                outlines = std::move(trial);
                top *= 1.1;
            }
            double outlineDensity = start;
            // Each outline trial costs far more than a rectangle one: 1 % is close enough.
            if (!bisect(start, top, 0.01, horizon, stop, outlineDensity, outlines))
                return false;
            if (outlineDensity > density) {
                density = outlineDensity;
                best = std::move(outlines);
            }
        }
    }
    result.density = density;
    result.placements = std::move(best);
    return true;
}

double rectangleFill(const std::vector<Uv>& uv, const std::vector<std::array<int, 3>>& triangles)
{
    const ChartPlacement p = orient(uv);
    const double rect = p.width * p.height;
    double area = 0.0;
    for (const auto& t : triangles)
        area += 0.5 * std::abs(cross2(uv[t[0]], uv[t[1]], uv[t[2]]));
    return rect > 0.0 ? area / rect : 1.0;
}

Uv placeInAtlas(const ChartPlacement& p, double density, int S, int border, int gutter, const Uv& local)
{
    double u = p.cosA * local[0] - p.sinA * local[1] - p.minU;
    double v = p.sinA * local[0] + p.cosA * local[1] - p.minV;
    // Quarter turns about the chart's own box, keeping the orientation of the triangles.
    const double u0 = u, v0 = v;
    switch (p.quarter & 3) {
    case 1:
        u = p.height - v0;
        v = u0;
        break;
    case 2:
        u = p.width - u0;
        v = p.height - v0;
        break;
    case 3:
        u = v0;
        v = p.width - u0;
        break;
    default:
        break;
    }
    const double X = border + p.x + gutter / 2 + density * u + p.shiftX;
    const double Y = border + p.y + gutter / 2 + density * v + p.shiftY;
    return {X / S, Y / S};
}

} // namespace internal
} // namespace hv
