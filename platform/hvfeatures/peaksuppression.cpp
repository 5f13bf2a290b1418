#include "peaksuppression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace hvfeatures
{

namespace
{

// Peaks are bucketed by scale octave (sigma in [2^L, 2^(L+1))) and, inside an
// octave, by square cells of side t * 2^(L+1): a suppressor of that octave is
// then at most one cell away along each axis from the peak it suppresses.
struct Cell {
    int64_t layer;
    int64_t cx;
    int64_t cy;
    bool operator<(const Cell& o) const { return std::tie(layer, cx, cy) < std::tie(o.layer, o.cx, o.cy); }
    bool operator==(const Cell& o) const { return layer == o.layer && cx == o.cx && cy == o.cy; }
};

bool usable(const ScalePeak& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.sigma) && std::isfinite(p.score) &&
           p.sigma > 0.0;
}

int64_t layerOf(double sigma)
{
    // Clamped so that absurd scales cannot overflow the cell arithmetic.
    return static_cast<int64_t>(std::floor(std::log2(std::clamp(sigma, 1e-30, 1e30))));
}

double cellSide(int64_t layer, double threshold)
{
    return threshold * std::ldexp(1.0, static_cast<int>(layer + 1));
}

Cell cellOf(double x, double y, int64_t layer, double threshold)
{
    const double side = cellSide(layer, threshold);
    return Cell{layer, static_cast<int64_t>(std::floor(x / side)), static_cast<int64_t>(std::floor(y / side))};
}

// Does peak b suppress peak a (b not yet known to be suppressed)?
bool suppresses(const ScalePeak& b, const ScalePeak& a, double t)
{
    if ((a.score > 0.0) != (b.score > 0.0))
        return false;
    if (!(std::fabs(b.score) > std::fabs(a.score)))
        return false;
    return std::fabs(b.x - a.x) < t * b.sigma && std::fabs(b.y - a.y) < t * b.sigma &&
           std::fabs(b.sigma - a.sigma) < t * std::min(a.sigma, b.sigma);
}

} // namespace

std::vector<bool> suppressNearbyWeakerPeaks(const std::vector<ScalePeak>& peaks, double threshold)
{
    std::vector<bool> suppressed(peaks.size(), false);
    if (peaks.empty() || !(threshold > 0.0) || !std::isfinite(threshold))
        return suppressed;

    struct Entry {
        Cell cell;
        size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(peaks.size());
    for (size_t k = 0; k < peaks.size(); ++k) {
        const ScalePeak& p = peaks[k];
        if (!usable(p))
            continue;
        const int64_t layer = layerOf(p.sigma);
        entries.push_back(Entry{cellOf(p.x, p.y, layer, threshold), k});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!(a.cell == b.cell))
            return a.cell < b.cell;
        return a.index < b.index;
    });
    auto cellBegin = [&](const Cell& c) {
        return std::lower_bound(entries.begin(), entries.end(), c,
                                [](const Entry& e, const Cell& key) { return e.cell < key; });
    };

    for (size_t i = 0; i < peaks.size(); ++i) {
        const ScalePeak& a = peaks[i];
        if (!usable(a))
            continue;
        // A suppressor's scale lies in (sigma / (1 + t), sigma * (1 + t)).
        const int64_t lowLayer = layerOf(a.sigma / (1.0 + threshold));
        const int64_t highLayer = layerOf(a.sigma * (1.0 + threshold));
        bool found = false;
        for (int64_t layer = lowLayer; layer <= highLayer && !found; ++layer) {
            const Cell centre = cellOf(a.x, a.y, layer, threshold);
            for (int64_t dy = -1; dy <= 1 && !found; ++dy)
                for (int64_t dx = -1; dx <= 1 && !found; ++dx) {
                    const Cell c{layer, centre.cx + dx, centre.cy + dy};
                    for (auto it = cellBegin(c); it != entries.end() && it->cell == c; ++it) {
                        const size_t j = it->index;
                        if (j != i && !suppressed[j] && suppresses(peaks[j], a, threshold)) {
                            found = true;
                            break;
                        }
                    }
                }
        }
        suppressed[i] = found;
    }
    return suppressed;
}

} // namespace hvfeatures
