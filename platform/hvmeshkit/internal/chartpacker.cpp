#include "chartpacker.h"

#include <algorithm>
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

struct Segment
{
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

bool tryPack(std::vector<ChartPlacement>& charts, const std::vector<int>& order, double density, int size,
             int gutter)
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
        p.turned = useTurned;
        p.x = useTurned ? x2 : x1;
        p.y = useTurned ? y2 : y1;
        p.w = useTurned ? h : w;
        p.h = useTurned ? w : h;
        addToSkyline(sky, p.x, p.w, p.y + p.h);
    }
    return true;
}
} // namespace

bool packCharts(const std::vector<std::vector<Uv>>& uv, int S, int border, int gutter,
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

    double hi = std::sqrt(double(size) * size / total);
    double lo = hi;
    std::vector<ChartPlacement> best;
    for (int i = 0; i < 60; ++i) {
        if (stop())
            return false;
        std::vector<ChartPlacement> trial = charts;
        if (tryPack(trial, order, lo, size, gutter)) {
            best = std::move(trial);
            break;
        }
        hi = lo;
        lo *= 0.5;
    }
    if (best.empty())
        return false;
    if (lo == hi)
        hi = lo * 1.0001;
    for (int step = 0; step < 24 && (hi - lo) > 0.005 * lo; ++step) {
        if (stop())
            return false;
        const double mid = 0.5 * (lo + hi);
        std::vector<ChartPlacement> trial = charts;
        if (tryPack(trial, order, mid, size, gutter)) {
            lo = mid;
            best = std::move(trial);
        } else {
            hi = mid;
        }
    }
    result.density = lo;
    result.placements = std::move(best);
    return true;
}

Uv placeInAtlas(const ChartPlacement& p, double density, int S, int border, int gutter, const Uv& local)
{
    double u = p.cosA * local[0] - p.sinA * local[1] - p.minU;
    double v = p.sinA * local[0] + p.cosA * local[1] - p.minV;
    if (p.turned) {
        // A quarter turn inside the rectangle: (u, v) -> (height - v, u).
        const double t = u;
        u = p.height - v;
        v = t;
    }
    const double X = border + p.x + gutter / 2 + density * u;
    const double Y = border + p.y + gutter / 2 + density * v;
    return {X / S, Y / S};
}

} // namespace internal
} // namespace hv
