#pragma once

#include "hvpmvs_export.h"
#include "vectors.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace Patch
{

// A small oriented square of the object's surface: centre, normal and the
// images that see it. Every patch the engine keeps is held through a shared
// patch (Ppatch); the organiser's cells, the expansion queue, the filters'
// neighbour lists and busy workers may hold the same patch at once, and it
// lives until the last of them lets go.
//
// Frame: world; position has w = 1, normal is a unit vector with w = 0.
// Image numbers index the matcher's image list; grids are cells of those
// images' cell grids.
//
// Threading: no locks of its own. A patch is written only by the thread that
// owns the work on it and read by others through the organiser's cells; the
// reference count is atomic.
class HVPMVS_EXPORT Cpatch
{
public:
    Cpatch();

    // targetImageCount x max(0, ncc - threshold).
    float score(float threshold) const;

    PMVS3::Vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    PMVS3::Vec4f normal{0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<int> images;
    std::vector<std::pair<int, int>> grids;
    std::vector<int> visibleImages;
    std::vector<std::pair<int, int>> visibleGrids;
    float ncc = -1.0f;
    int targetImageCount = 0;
    // Set by seeding (0), expansion (1) and the group filter; 0 until then.
    int flag = 0;
    std::uint8_t directionFlags = 0;
    std::uint8_t fixed = 0;
    // Given by the organiser's collecting operations; 0 until then.
    int id = 0;
    float depthStep = 0.0f;
    float angleStep = 0.0f;
    float priority = 0.0f;
    // Order of shared patches in sorted neighbour lists: the matcher numbers
    // every shared patch it makes, so one-thread runs list them alike.
    std::uint64_t serial = 0;
};

using Ppatch = boost::shared_ptr<Cpatch>;

// Two axes x, y perpendicular to the normal z (w = 0); only the first three
// components of x and y are written.
HVPMVS_EXPORT void tangentAxes(const PMVS3::Vec4f& z, PMVS3::Vec4f& x, PMVS3::Vec4f& y);

// The patch an empty depth-map cell holds. Recognised by identity only; it is
// never written, and no operation reads its fields.
HVPMVS_EXPORT const Ppatch& emptyCell();

} // namespace Patch
