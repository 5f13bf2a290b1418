/*
 * Answers where an image segment crosses a set of closed contours, which parts of it lie inside
 * them, and whether a point is inside. Each edge is filed in sorted slabs along x and along y, and
 * a query walks the slabs of one axis to collect its crossings in order. The exit and clipping
 * queries then read those crossings as entries or exits by the side of the edge they come from.
 * Contours are loaded first, then the buckets are built, and the hierarchy must be set before
 * inside tests. Segment queries share the tested flags and their stack, so two of them must not
 * run on one object at once.
 */
#include "silhouetteedgeindex.h"

#include "common_libs/utility-2d/geometry2d.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hv
{

void SilhouetteEdgeIndex::build(const std::vector<std::vector<cv::Point2f>>& contours)
{
    xEvents_.clear();
    yEvents_.clear();
    xBuckets_.clear();
    yBuckets_.clear();
    testedStack_.clear();
    top_ = -1;
    contours_.assign(contours.size(), {});
    untested_.assign(contours.size(), {});
    for (size_t i = 0; i < contours.size(); ++i) {
        const std::vector<cv::Point2f>& c = contours[i];
        const size_t m = c.size();
        contours_[i] = c;
        untested_[i].assign(m, true);
        // Each edge gives one event per axis, keyed by its smaller coordinate: an edge from x = 7
        // to x = 3 has the x key 3. The modulo adds the closing edge from the last point to the
        // first.
        for (size_t k = 0; k < m; ++k) {
            const cv::Point2f& a = c[k];
            const cv::Point2f& b = c[(k + 1) % m];
            xEvents_.push_back({int(i), int(k), std::min(a.x, b.x)});
            yEvents_.push_back({int(i), int(k), std::min(a.y, b.y)});
        }
    }
}

// Entry i belongs to contour i, in OpenCV's order: next, previous, first child, parent.
void SilhouetteEdgeIndex::setHierarchy(const std::vector<cv::Vec4i>& hierarchy)
{
    hierarchy_ = hierarchy;
}

// Slab e starts at the key of sorted event e and ends at the next key. Sorting has to come first,
// because the buckets are addressed by sorted position.
void SilhouetteEdgeIndex::buildBuckets()
{
    const auto byKey = [](const EdgeEvent& a, const EdgeEvent& b) { return a.key < b.key; };
    std::stable_sort(xEvents_.begin(), xEvents_.end(), byKey);
    std::stable_sort(yEvents_.begin(), yEvents_.end(), byKey);
    const size_t n = xEvents_.size();
    xBuckets_.assign(n, {});
    yBuckets_.assign(n, {});
    // One slot per edge is enough, since scan pushes an edge once at most before the stack is
    // unwound.
    testedStack_.assign(n, EdgeId(-1, -1));
    top_ = -1;

    const auto fill = [this, n](const std::vector<EdgeEvent>& events, std::vector<std::vector<EdgeId>>& buckets,
                                bool onX) {
        for (size_t e = 0; e < n; ++e) {
            const EdgeEvent& ev = events[e];
            const std::vector<cv::Point2f>& c = contours_[size_t(ev.contour)];
            const cv::Point2f& a = c[size_t(ev.edge)];
            const cv::Point2f& b = c[(size_t(ev.edge) + 1) % c.size()];
            const float hi = onX ? std::max(a.x, b.x) : std::max(a.y, b.y);
            buckets[e].emplace_back(ev.contour, ev.edge);
            // The edge is repeated in every later slab that begins before its far end. With keys
            // 1, 3 and 6, an edge from 1 to 4 goes into slabs 0 and 1.
            for (size_t i = e + 1; i < n && hi > events[i].key; ++i)
                buckets[i].emplace_back(ev.contour, ev.edge);
        }
    };
    fill(xEvents_, xBuckets_, true);
    fill(yEvents_, yBuckets_, false);
}

// Gives a position from which the caller steps one back to start its walk. In the usual case this
// is the first event above x: for keys 1, 3, 6, 9 and x = 4 it is 2, and slab 1, from 3 to 6,
// holds x. When the search stops on its lower bound the result is one smaller, and the caller
// merely starts a slab early.
int SilhouetteEdgeIndex::findSlab(float x, const std::vector<EdgeEvent>& events)
{
    const int n = int(events.size());
    if (n < 2)
        return -1;
    if (x <= events[0].key)
        return 0;
    if (x >= events[size_t(n - 1)].key)
        return n - 1;
    int lo = 0;
    int hi = n - 1;
    int m = n / 2;
    // Every turn halves [lo, hi]; the bound only guards against a NaN key.
    for (int guard = 0; guard < 64; ++guard) {
        if (m >= 1 && events[size_t(m)].key > x && x >= events[size_t(m - 1)].key)
            return m;
        if (events[size_t(m)].key < x) {
            lo = m;
            m = (m + hi) / 2;
            if (m == lo)
                return m;
        } else {
            hi = m;
            m = (m + lo) / 2;
            if (m == hi)
                return m;
        }
    }
    return 0;
}

bool SilhouetteEdgeIndex::isExitCrossing(const cv::Point2f& previous, int contour, int edge) const
{
    if (contour < 0 || contour >= int(contours_.size()))
        return false;
    const std::vector<cv::Point2f>& c = contours_[size_t(contour)];
    if (edge < 0 || edge >= int(c.size()))
        return false;
    const cv::Point2f& a = c[size_t(edge)];
    const cv::Point2f& b = c[(size_t(edge) + 1) % c.size()];
    // The sign tells on which side of a->b the previous point lies, and the negative side counts
    // as inside. For a = (0, 0) and b = (10, 0), the point (5, -2) gives -20, an exit, and (5, 2)
    // gives 20, an entry. The contours' winding therefore decides what is inside, and holes must
    // run the opposite way to outer contours.
    return (previous.y - a.y) * (b.x - a.x) - (b.y - a.y) * (previous.x - a.x) < 0;
}

void SilhouetteEdgeIndex::scan(const cv::Point2f& p, const cv::Point2f& q, std::vector<Crossing>& crossings)
{
    crossings.clear();
    // Clears the flags left by the previous query. Unwinding the stack touches just the edges
    // tested then, not the whole table.
    for (; top_ >= 0; --top_) {
        const EdgeId& id = testedStack_[size_t(top_)];
        untested_[size_t(id.first)][size_t(id.second)] = true;
    }
    top_ = -1;
    const int n = int(xEvents_.size());
    // Without edges there is nothing to cross (and no first key to read).
    if (n == 0)
        return;

    // Walks the axis on which the segment is shorter, so fewer slabs are visited: from (0, 0) to
    // (100, 5) it goes through the y slabs between 0 and 5.
    const bool scanY = std::fabs(p.x - q.x) > std::fabs(p.y - q.y);
    const std::vector<EdgeEvent>& events = scanY ? yEvents_ : xEvents_;
    const std::vector<std::vector<EdgeId>>& buckets = scanY ? yBuckets_ : xBuckets_;
    const float lo = scanY ? std::min(p.y, q.y) : std::min(p.x, q.x);
    const float hi = scanY ? std::max(p.y, q.y) : std::max(p.x, q.x);
    const float preMin = scanY ? std::min(p.x, q.x) : std::min(p.y, q.y);
    const float preMax = scanY ? std::max(p.x, q.x) : std::max(p.y, q.y);

    for (int h = std::max(findSlab(lo, events) - 1, 0); h < n; ++h) {
        // Keys ascend, so every edge first filed from here on begins beyond the segment.
        if (events[size_t(h)].key > hi)
            break;
        for (const EdgeId& id : buckets[size_t(h)]) {
            std::vector<bool>::reference flag = untested_[size_t(id.first)][size_t(id.second)];
            if (!flag)
                continue;
            // An edge can sit in many buckets; without this mark its crossing would be reported
            // once per bucket and upset the entry and exit sequence.
            flag = false;
            testedStack_[size_t(++top_)] = id;
            const std::vector<cv::Point2f>& c = contours_[size_t(id.first)];
            const cv::Point2f& a = c[size_t(id.second)];
            const cv::Point2f& b = c[(size_t(id.second) + 1) % c.size()];
            const float eMin = scanY ? std::min(a.x, b.x) : std::min(a.y, b.y);
            const float eMax = scanY ? std::max(a.x, b.x) : std::max(a.y, b.y);
            if (preMin > eMax || preMax < eMin)
                continue;
            // t runs along P->Q (1 at P), s along a->b (1 at a).
            float ts[2];
            intersectLines2D(p, q, a, b, ts);
            const float s = ts[0];
            const float t = ts[1];
            // The ranges are half open. A crossing at P itself (s = 1) is left out, and a contour
            // vertex, which ends one edge and starts the next, counts for one of the two.
            if (s >= 0.0f && s < 1.0f && t >= 0.0f && t < 1.0f)
                crossings.push_back({s, id.first, id.second});
        }
    }
    // Callers use s as the weight of P, so descending s runs from P towards Q.
    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& a, const Crossing& b) { return a.s > b.s; });
}

// Returns the fraction of the way from p to q: an exit at s = 0.75 gives 0.25. When there are
// crossings but no exit among them, the number belongs to the last crossing, so callers must test
// ids for -1 to know whether an exit was found.
float SilhouetteEdgeIndex::firstExit(const cv::Point2f& p, const cv::Point2f& q, cv::Point2f& crossing, EdgeId& ids)
{
    ids = EdgeId(-1, -1);
    crossing = cv::Point2f(-1.0f, -1.0f);
    std::vector<Crossing> crossings;
    scan(p, q, crossings);
    if (crossings.empty())
        return -1.0f;
    cv::Point2f previous = p;
    float s = 0.0f;
    for (const Crossing& c : crossings) {
        s = c.s;
        const cv::Point2f x = c.s * p + (1.0f - c.s) * q;
        if (isExitCrossing(previous, c.contour, c.edge)) {
            crossing = x;
            ids = EdgeId(c.contour, c.edge);
            break;
        }
        previous = x;
    }
    return 1.0f - s;
}

bool SilhouetteEdgeIndex::clipSegment(const cv::Point2f& p, const cv::Point2f& q, std::vector<cv::Vec4f>& spans,
                                      std::vector<EdgeId>& ids)
{
    std::vector<Crossing> crossings;
    scan(p, q, crossings);
    const EdgeId none(-1, -1);
    if (crossings.empty()) {
        // With no crossing the whole segment is on one side, so testing p settles it.
        if (contains(p)) {
            ids.push_back(none);
            ids.push_back(none);
            spans.emplace_back(p.x, p.y, q.x, q.y);
        }
        return true;
    }
    cv::Point2f previous = p;
    for (size_t i = 0; i < crossings.size(); ++i) {
        const Crossing& c = crossings[i];
        const cv::Point2f x = c.s * p + (1.0f - c.s) * q;
        // Each span contributes two ids, start then end. If p is outside and the crossings are
        // entry A, exit B, entry C, the ids become A, B, C, none and the spans A to B and C to q.
        // An exit as the first crossing means that p was inside, so its start gets none. The
        // pairing relies on entries and exits alternating.
        if (isExitCrossing(previous, c.contour, c.edge)) {
            if (i == 0)
                ids.push_back(none);
            spans.emplace_back(previous.x, previous.y, x.x, x.y);
            ids.emplace_back(c.contour, c.edge);
        } else {
            ids.emplace_back(c.contour, c.edge);
            if (i + 1 == crossings.size()) {
                ids.push_back(none);
                spans.emplace_back(x.x, x.y, q.x, q.y);
            }
        }
        previous = x;
    }
    return true;
}

// Starts from the contours without a parent. A point strictly inside one counts unless a hole
// below it holds the point; a point on the outline does not count.
bool SilhouetteEdgeIndex::contains(const cv::Point2f& point) const
{
    for (size_t i = 0; i < contours_.size() && i < hierarchy_.size(); ++i) {
        if (hierarchy_[i][3] != -1 || contours_[i].size() < 3)
            continue;
        if (cv::pointPolygonTest(contours_[i], point, false) > 0 &&
            (hierarchy_[i][2] == -1 || !siblingContains(hierarchy_[i][2], point)))
            return true;
    }
    return false;
}

bool SilhouetteEdgeIndex::siblingContains(int first, const cv::Point2f& point) const
{
    const int n = int(contours_.size());
    // The walk is bounded by the contour count so that a malformed hierarchy
    // (a cycle of next links) cannot hang the query.
    int steps = 0;
    for (int h = first; h >= 0 && h < n && h < int(hierarchy_.size()) && steps <= n;
         h = hierarchy_[size_t(h)][0], ++steps) {
        if (contours_[size_t(h)].size() < 3 || cv::pointPolygonTest(contours_[size_t(h)], point, false) <= 0)
            continue;
        const int child = hierarchy_[size_t(h)][2];
        // Each level inverts the one below. For a point on an island within a hole, the island
        // contains it, so the hole does not, and contains returns true.
        return child == -1 || !siblingContains(child, point);
    }
    return false;
}

} // namespace hv
