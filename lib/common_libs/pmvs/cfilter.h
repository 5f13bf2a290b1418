#pragma once

#include "cpatch.h"
#include "hvpmvs_export.h"
#include "stageworker.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace PMVS3
{

class CfindMatch;
class Cfilter;

// The workers of the filter stage's parallel phases. Each takes its work
// from the matcher's job counter or job list under the matcher's lock and
// writes only its own share of the stage's lists.
class HVPMVS_EXPORT CfilterOutsideThreadTmp : public StageWorker
{
public:
    explicit CfilterOutsideThreadTmp(Cfilter& filter);
    ~CfilterOutsideThreadTmp() override;
    void run() override;
    Cfilter& filter;
};

class HVPMVS_EXPORT CfilterExactThreadTmp : public StageWorker
{
public:
    explicit CfilterExactThreadTmp(Cfilter& filter);
    ~CfilterExactThreadTmp() override;
    void run() override;
    Cfilter& filter;
};

class HVPMVS_EXPORT CfilterNeighborThreadTmp : public StageWorker
{
public:
    explicit CfilterNeighborThreadTmp(Cfilter& filter);
    ~CfilterNeighborThreadTmp() override;
    void run() override;
    Cfilter& filter;
};

class HVPMVS_EXPORT CsetDepthMapsThreadTmp : public StageWorker
{
public:
    explicit CsetDepthMapsThreadTmp(Cfilter& filter);
    ~CsetDepthMapsThreadTmp() override;
    void run() override;
    Cfilter& filter;
};

class HVPMVS_EXPORT CsetVGridsVPGridsThreadTmp : public StageWorker
{
public:
    explicit CsetVGridsVPGridsThreadTmp(Cfilter& filter);
    ~CsetVGridsVPGridsThreadTmp() override;
    void run() override;
    Cfilter& filter;
};

class HVPMVS_EXPORT CaddPatchVThreadTmp : public StageWorker
{
public:
    explicit CaddPatchVThreadTmp(Cfilter& filter);
    ~CaddPatchVThreadTmp() override;
    void run() override;
    Cfilter& filter;
};

// The filter stage of the patch matcher, run after every expansion pass. It
// removes patches that contradict the others: those in front of or behind
// better patches (outside filter, by their gain), image links the depth maps
// no longer support (exact filter), patches whose neighbourhood is not a
// smooth surface (neighbour filter, a quadric fitted in the tangent frame)
// and small isolated groups (group filter). Between the filters the depth
// maps and visible cells are rebuilt from the organiser's patch list.
//
// Frame: world; residuals are in image units (pixels at the matcher's
// level: world distances are divided by the world size of a pixel).
//
// Threading: every filter runs on the matcher's thread; only the parallel
// phases use workers (threadCount of each kind, made at first use and
// reused). During a phase nothing is inserted into or removed from the
// organiser, so workers search it without locks; removals and list
// exchanges happen between phases. computeGain and filterQuadric are also
// called by the optimiser from expansion workers; computeGain then reads the
// cells under imageLocks (lock switch 1).
//
// Failures: an error of a worker is rethrown by its phase as DenseError
// after every worker has ended; an inconsistent exact-filter result throws
// DenseError ("MUST NOT COME HERE").
class HVPMVS_EXPORT Cfilter
{
public:
    explicit Cfilter(CfindMatch& findMatch);
    ~Cfilter();

    // Nothing to prepare: every filter sizes its lists when it runs.
    void init() {}
    void run();

    void filterOutside();
    void filterExact();
    float computeGain(const Patch::Cpatch& patch, int lock) const;

    void filterNeighbor(int times);
    int filterQuadric(const Patch::Cpatch& patch, const std::vector<Patch::Ppatch>& neighbours) const;
    void filterGroups();
    void growGroup(int pid, int id, std::vector<int>& label, std::vector<int>& toVisit) const;

    void refreshGrids(int keepVisible);
    void setDepthMaps();

    // The group filter's size threshold for n listed patches.
    static int groupThreshold(int n) { return std::max(20, n / 10000); }
    // Writes "n -> kept (percent" and a line end; 0 for an empty list.
    static void closingLine(int n, int removed);
    // The next target image of a phase that hands out whole images; -1 when
    // every image has been taken.
    int nextImage();

    int time = 0;
    std::vector<float> gains;
    std::vector<std::vector<int>> newImages;
    std::vector<std::vector<int>> removeImages;
    std::vector<std::vector<std::pair<int, int>>> newGrids;
    std::vector<std::vector<std::pair<int, int>>> removeGrids;
    std::vector<int> rejects;
    std::vector<std::unique_ptr<CsetDepthMapsThreadTmp>> depthMapThreads;
    std::vector<std::unique_ptr<CaddPatchVThreadTmp>> addVisibleThreads;
    std::vector<std::unique_ptr<CsetVGridsVPGridsThreadTmp>> visibleGridThreads;
    std::vector<std::unique_ptr<CfilterNeighborThreadTmp>> neighborThreads;
    std::vector<std::unique_ptr<CfilterExactThreadTmp>> exactThreads;
    std::vector<std::unique_ptr<CfilterOutsideThreadTmp>> outsideThreads;
    CfindMatch& findMatch;
    FirstError errors;

private:
    // Resets the job counter, makes the workers at first use, starts them,
    // joins them in order and rethrows the first failure.
    template <class Worker> void runPhase(std::vector<std::unique_ptr<Worker>>& workers);
};

} // namespace PMVS3
