#ifndef HV_INTERNAL_REPAIRPIPELINE_H
#define HV_INTERNAL_REPAIRPIPELINE_H

#include "hvmeshkit/meshrepairparameters.h"
#include "trianglesoup.h"

#include <string>
#include <vector>

namespace hv
{
namespace internal
{

struct RepairReport {
    bool reoriented = false; // the soup needed the orienter (conflicting winding or non-manifold)
    int stitched = 0;
    int splitVertices = 0;
    int removedComponents = 0;
    int holesFilled = 0;
    int holesLeft = 0;
    int componentsReversed = 0;
    int components = 0;
    bool valid = false;
    bool closed = false;
    std::vector<std::string> warnings;
};

// Repairs a cleaned soup (no repeated ids, finite points, no duplicates) into a
// manifold triangle surface. On return, soup holds the result with the surviving input
// points first (input order) and then new ones, likewise for triangles; pointOrigin
// / triangleOrigin give the input index or -1 for new elements. Returns true when the
// result is a non-empty valid triangle surface without non-manifold vertices or
// degenerate faces. Throws on failure of the geometry library.
bool repairSoup(TriangleSoup& soup, const MeshRepairParameters& params, std::vector<int>& pointOrigin,
                std::vector<int>& triangleOrigin, RepairReport& report);

} // namespace internal
} // namespace hv

#endif
