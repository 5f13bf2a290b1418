#pragma once

#include "cpatch.h"
#include "hvpmvs_export.h"
#include "stageworker.h"
#include "vectors.h"

#include <memory>
#include <vector>

class Calibration_Info;

namespace PMVS3
{

class CfindMatch;
class Cexpand;

// One expansion worker: pops the best patch of the shared queue and tries
// the free directions around it until the queue is empty or a stop is
// asked (polled before every candidate).
class HVPMVS_EXPORT CExpandThread : public StageWorker
{
public:
    explicit CExpandThread(Cexpand& expand);
    ~CExpandThread() override;
    void run() override;

    Cexpand& expand;
};

// The expansion stage of the patch matcher: grows the surface from the
// patches found so far into neighbouring image cells that are still thinly
// covered. A pass fills a max-heap on priority with every unexpanded patch;
// threadCount workers pop patches, propose up to six centres around each in
// its tangent plane (one per direction of pi / 3 not yet covered by a
// neighbour or tried before) and optimise each proposal into a new patch.
// Accepted patches enter the organiser and, where they reach thin cells,
// the queue.
//
// Frame: world; lengths are world units.
//
// Threading: run executes on the matcher's thread and joins its workers.
// Workers share the queue under the matcher's lock, the organiser's cells
// under imageLocks and the attempt counts under countLocks, never two at
// once. A source patch's directionFlags is written only by the worker that
// popped it. Each counter list is written at the worker's own index.
//
// Failures: a non-empty queue at the start of a pass, or an error of a
// worker, throws DenseError from run (after every worker has ended).
class HVPMVS_EXPORT Cexpand
{
public:
    explicit Cexpand(CfindMatch& findMatch);
    ~Cexpand();

    void init();
    void run();

    // cellSize x the second smallest image unit of the patch (world length).
    // Needs a patch with at least two images; with fewer it returns the
    // cell size times the one unit (or 0), never reads past the list.
    float computeRadius(const Patch::Cpatch& patch) const;

    // Six lists, one per direction; each empty or holding one centre.
    void findCandidates(const Patch::Ppatch& patch, std::vector<std::vector<Vec4f>>& candidates) const;
    // Spreads a neighbour at offset d (tangent axes x, y) over the two
    // directions it lies between, when its distance in the tangent plane is
    // within [r / 6, 2.5 r]; false when it is out of that range.
    static bool addToFill(const Vec4f& d, const Vec4f& x, const Vec4f& y, float r, float fill[6]);
    // 0 when a patch grew from the candidate, 1 otherwise.
    int expandCandidate(const Patch::Ppatch& patch, int id, const Vec4f& centre);
    // 1 when the candidate's cells are covered enough to skip it.
    int isRegionCovered(const Patch::Cpatch& patch) const;
    // 1 when at least one of the patch's cells was below the count threshold.
    int incrementCounts(const Patch::Cpatch& patch);

    // Adds a patch to the queue; the caller holds the matcher's lock.
    void pushQueue(const Patch::Ppatch& patch);
    // Takes the top patch; the caller holds the matcher's lock. Null when
    // the queue is empty.
    Patch::Ppatch popQueue();

    std::vector<Patch::Ppatch> queue;
    CfindMatch& findMatch;
    std::vector<int> trialCounts;
    std::vector<int> fail0Counts;
    std::vector<int> fail1Counts;
    std::vector<int> passCounts;
    std::vector<std::unique_ptr<CExpandThread>> threads;
    const Calibration_Info* calibration = nullptr;
    FirstError errors;
};

} // namespace PMVS3
