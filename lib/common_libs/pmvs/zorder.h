#pragma once

#include "hvpmvs_export.h"

#include <utility>
#include <vector>

namespace CMVS
{

// One axis of one point of the Z-order index: the value in frexp form
// (value = mantissa * 2^exponent) and the value itself.
struct HVPMVS_EXPORT ZCoordinate {
    float mantissa = 0.0f;
    int exponent = 0;
    float value = 0.0f;

    static ZCoordinate of(float value);
};

// The k nearest entries seen so far: a max-heap on squared distance.
class HVPMVS_EXPORT NearestQueue
{
public:
    explicit NearestQueue(int capacity);
    // Keeps the entry when the queue is not full or d is strictly below the
    // largest kept distance.
    bool offer(double distance2, int index);
    double largest() const;
    bool full() const { return static_cast<int>(entries.size()) >= capacity; }
    // Ascending distances; empties the queue.
    void drain(std::vector<int>& ids, std::vector<double>& distances);

    int capacity;
    std::vector<std::pair<double, int>> entries;
};

// Exact k-nearest-neighbour queries over a fixed point set, kept sorted along
// a Z-order (Morton) curve taken from the bits of the float coordinates. A
// query scans a window around its position and then bisects the array,
// pruning ranges whose enclosing power-of-two cell lies farther than the
// k-th distance found.
//
// Units: those of the points; distances are squared, in double. Built once,
// then read-only: concurrent queries are safe. Preconditions of findNearest
// (1 <= k <= count, finite coordinates) are checked: a k outside the range is
// clamped, an empty index answers nothing.
class HVPMVS_EXPORT ZOrderIndex
{
public:
    using Point = ZCoordinate[3];

    // points: count pointers to at least three floats each.
    void build(const float* const* points, int count);
    void findNearest(const float* query, int k, std::vector<int>& ids, std::vector<double>& distances) const;
    static bool lessZOrder(const ZCoordinate* p, const ZCoordinate* q);

    struct Entry {
        ZCoordinate axis[3];
    };
    std::vector<Entry> points;
    std::vector<int> indices;
    ZCoordinate upperBound;
    ZCoordinate lowerBound;

private:
    struct Query;
    void searchRange(Query& query, int start, int count) const;
    void updateBox(Query& query) const;
};

} // namespace CMVS
