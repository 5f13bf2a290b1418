/*
 * Sorts a fixed set of 3D points along a Z-order curve and answers k-nearest queries on the sorted
 * array. build has to run first: it reorders the points and keeps the input index of each.
 * findNearest then bisects to the query's place, fills a bounded max-heap from a window around it,
 * and lets searchRange visit the rest of the array where the cell and box tests cannot rule it
 * out. The largest distance in the heap drives both tests, so an accepted point can shrink what is
 * left to search.
 */
#include "zorder.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace CMVS
{

namespace
{

// Binary exponent of the most significant bit in which u and v differ.
int highestDifferingBit(const ZCoordinate& u, const ZCoordinate& v)
{
    // Equal values give the lowest int, so an axis without a difference never wins a maximum.
    if (u.value == v.value)
        return INT_MIN;
    if (u.exponent == v.exponent) {
        std::uint32_t a, b;
        std::memcpy(&a, &u.mantissa, 4);
        std::memcpy(&b, &v.mantissa, 4);
        // Nonzero mantissas of one sign lie in the same [0.5, 1) binade, so XOR leaves just the
        // differing fraction bits; the OR puts back the exponent of 0.5, which is then subtracted.
        // For 5 (0.625 * 2^3) and 7 (0.875 * 2^3), x is 0.75, the remaining 0.25 gives y = -1, and
        // the result 2 means that both share a cell of size 2^2.
        const std::uint32_t bits = (a ^ b) | 0x3F000000u;
        float x;
        std::memcpy(&x, &bits, 4);
        int y = 0;
        std::frexp(static_cast<double>(x) - 0.5, &y);
        return u.exponent + y;
    }
    return std::max(u.exponent, v.exponent);
}

double squaredDistance(const ZCoordinate* a, const float* q)
{
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double d = static_cast<double>(a[axis].value) - static_cast<double>(q[axis]);
        sum += d * d;
    }
    return sum;
}

// Squared distance from q to the power-of-two cell holding a and b.
double cellDistance(const ZCoordinate* a, const ZCoordinate* b, const float* q)
{
    int level = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // No power-of-two cell spans zero, so a range with both signs gets distance 0 and is not
        // pruned.
        if ((a[axis].value < 0) != (b[axis].value < 0))
            return 0.0;
        level = std::max(level, highestDifferingBit(a[axis], b[axis]));
    }
    const double size = std::ldexp(1.0, level);
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        // If the level comes from 5 and 7, size is 4 and this axis covers 4 to 8: a q of 10 adds
        // (10 - 8)^2 = 4, a q inside adds nothing.
        const double low = std::floor(a[axis].value / size) * size;
        const double high = low + size;
        if (q[axis] < low)
            sum += (q[axis] - low) * (q[axis] - low);
        else if (q[axis] > high)
            sum += (q[axis] - high) * (q[axis] - high);
    }
    return sum;
}

} // namespace

ZCoordinate ZCoordinate::of(float value)
{
    ZCoordinate z;
    z.value = value;
    z.mantissa = static_cast<float>(std::frexp(value, &z.exponent));
    return z;
}

NearestQueue::NearestQueue(int capacityValue) : capacity(capacityValue) {}

bool NearestQueue::offer(double distance2, int index)
{
    if (static_cast<int>(entries.size()) < capacity) {
        entries.emplace_back(distance2, index);
        std::push_heap(entries.begin(), entries.end());
        return true;
    }
    // A tie with the largest kept distance is refused, so the earlier entry stays. The capacity
    // test comes first because a queue without room has no front to read.
    if (capacity <= 0 || !(distance2 < entries.front().first))
        return false;
    std::pop_heap(entries.begin(), entries.end());
    entries.back() = {distance2, index};
    std::push_heap(entries.begin(), entries.end());
    return true;
}

double NearestQueue::largest() const
{
    return entries.empty() ? 0.0 : entries.front().first;
}

void NearestQueue::drain(std::vector<int>& ids, std::vector<double>& distances)
{
    ids.assign(entries.size(), 0);
    distances.assign(entries.size(), 0.0);
    // The heap gives up its largest entry first, so filling from the back yields ascending order.
    for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i) {
        std::pop_heap(entries.begin(), entries.end());
        distances[i] = entries.back().first;
        ids[i] = entries.back().second;
        entries.pop_back();
    }
}

bool ZOrderIndex::lessZOrder(const ZCoordinate* p, const ZCoordinate* q)
{
    // Starting at 0 means that points sharing a unit cell are ordered by axis 0 alone. For (1, 6,
    // 0) and (3, 2, 0) the axes give 2, 3 and INT_MIN, so axis 1 decides and the second point
    // comes first.
    int best = 0, chosen = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if ((p[axis].value < 0) != (q[axis].value < 0))
            return p[axis].value < q[axis].value;
        const int f = highestDifferingBit(p[axis], q[axis]);
        if (best < f) {
            best = f;
            chosen = axis;
        }
    }
    return p[chosen].value < q[chosen].value;
}

void ZOrderIndex::build(const float* const* input, int count)
{
    points.assign(std::max(count, 0), Entry{});
    for (int i = 0; i < count; ++i)
        for (int axis = 0; axis < 3; ++axis)
            points[i].axis[axis] = ZCoordinate::of(input[i][axis]);
    upperBound = ZCoordinate::of(FLT_MAX);
    lowerBound = ZCoordinate::of(-FLT_MAX);
    std::vector<int> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int a, int b) { return lessZOrder(points[a].axis, points[b].axis); });
    std::vector<Entry> sorted(points.size());
    indices.assign(points.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        sorted[i] = points[order[i]];
        // Queries report these input indices, not positions in the sorted array.
        indices[i] = order[i];
    }
    points = std::move(sorted);
}

struct ZOrderIndex::Query {
    const float* q;
    ZCoordinate zq[3];
    NearestQueue queue;
    int windowFirst, windowEnd;
    ZCoordinate boxLower[3], boxUpper[3];
};

void ZOrderIndex::updateBox(Query& query) const
{
    // Rounding up keeps the box at least as wide as the largest kept distance: 6.25 gives radius
    // 3, not 2.5. Clamping to the float range below avoids narrowing a double that does not fit.
    const double radius = std::ceil(std::sqrt(query.queue.largest()));
    for (int axis = 0; axis < 3; ++axis) {
        const double low = query.q[axis] - radius, high = query.q[axis] + radius;
        query.boxLower[axis] = low < lowerBound.value ? lowerBound : ZCoordinate::of(static_cast<float>(low));
        query.boxUpper[axis] = high > upperBound.value ? upperBound : ZCoordinate::of(static_cast<float>(high));
    }
}

void ZOrderIndex::searchRange(Query& query, int start, int count) const
{
    auto inWindow = [&](int i) { return i >= query.windowFirst && i < query.windowEnd; };
    auto offer = [&](int i) {
        // The window's entries were offered by findNearest already; offering them again would put
        // duplicates in the result.
        return !inWindow(i) && query.queue.offer(squaredDistance(points[i].axis, query.q), indices[i]);
    };
    if (count > 3) {
        const int mid = start + count / 2;
        if (offer(mid))
            updateBox(query);
        if (cellDistance(points[start].axis, points[start + count - 1].axis, query.q) > query.queue.largest())
            return;
        // The half on the query's side goes first, since its hits can shrink the box before the
        // other half is tested. With start 0 and count 8, mid is 4 and the halves are 0..3 and
        // 5..7; mid itself was offered above.
        if (lessZOrder(query.zq, points[mid].axis)) {
            searchRange(query, start, count / 2);
            if (lessZOrder(points[mid].axis, query.boxUpper))
                searchRange(query, mid + 1, start + count - mid - 1);
        } else {
            searchRange(query, mid + 1, start + count - mid - 1);
            if (lessZOrder(query.boxLower, points[mid].axis))
                searchRange(query, start, count / 2);
        }
        return;
    }
    bool accepted = false;
    for (int i = start; i < start + count; ++i)
        accepted = offer(i) || accepted;
    if (accepted)
        updateBox(query);
}

void ZOrderIndex::findNearest(const float* q, int k, std::vector<int>& ids, std::vector<double>& distances) const
{
    const int count = static_cast<int>(points.size());
    ids.clear();
    distances.clear();
    if (count == 0 || k < 1)
        return;
    k = std::min(k, count);
    Query query{q, {}, NearestQueue(k), 0, 0, {}, {}};
    for (int axis = 0; axis < 3; ++axis)
        query.zq[axis] = ZCoordinate::of(q[axis]);

    int lo = 0, hi = count - 1, position = 0;
    while (lo <= hi) {
        position = (lo + hi) / 2;
        const ZCoordinate* p = points[position].axis;
        if (p[0].value == q[0] && p[1].value == q[1] && p[2].value == q[2])
            break;
        if (lessZOrder(query.zq, p))
            hi = position - 1;
        else
            lo = position + 1;
    }
    // The window holds at least k entries even at the ends of the array, so the queue is full
    // before its largest distance is used for pruning. With k = 4 and 100 points, position 50
    // gives 46..54 and position 2 gives 0..8.
    query.windowFirst = position < k ? 0 : position - k;
    query.windowEnd = std::min(count, query.windowFirst + 2 * k + 1);
    for (int i = query.windowFirst; i < query.windowEnd; ++i)
        query.queue.offer(squaredDistance(points[i].axis, q), indices[i]);
    const ZCoordinate* low = points[query.windowFirst].axis;
    const ZCoordinate* high = points[query.windowEnd - 1].axis;
    updateBox(query);
    // The full search is skipped only when both box corners fall strictly inside the window's
    // Z-order span.
    if (!(lessZOrder(query.boxUpper, high) && lessZOrder(low, query.boxLower)))
        searchRange(query, 0, count);
    query.queue.drain(ids, distances);
}

} // namespace CMVS
