#pragma once

#include "cpatch.h"
#include "hvpmvs_export.h"

#include <vector>

class Calibration_Info;

namespace PMVS3
{

class CfindMatch;

// The expansion stage of the patch matcher: grows the surface from the
// patches found so far into neighbouring empty cells. It holds the queue of
// patches to expand (a max-heap on priority) and the size of a patch's
// neighbourhood (computeRadius), which the organiser's neighbour search and
// the publication share.
//
// Threading: computeRadius only reads the patch and the photo set and may run
// from any worker. The queue is guarded by the matcher's lock.
class HVPMVS_EXPORT Cexpand
{
public:
    explicit Cexpand(CfindMatch& findMatch);
    ~Cexpand();

    void init();

    // cellSize x the second smallest image unit of the patch (world length).
    // Needs a patch with at least two images; with fewer it returns the
    // cell size times the one unit (or 0), never reads past the list.
    float computeRadius(const Patch::Cpatch& patch) const;

    // Adds a patch to the queue; the caller holds the matcher's lock.
    void pushQueue(const Patch::Ppatch& patch);

    std::vector<Patch::Ppatch> queue;
    CfindMatch& findMatch;
    const Calibration_Info* calibration = nullptr;
};

} // namespace PMVS3
