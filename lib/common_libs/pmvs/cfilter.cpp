/*
 * Runs the filter stage's main sequence and holds the two filters that judge patches through the
 * image cells they share: one removes patches with a negative gain, the other rebuilds the list of
 * images a patch is linked to. Each parallel phase resets the matcher's job counter, starts its
 * workers and lets them fill lists indexed by a patch's place in the organiser's patch list. The
 * calling thread changes the organiser from those lists only after the workers have ended. The
 * patch list must therefore be collected before a phase and keep its order until the results are
 * used.
 */
#include "cfilter.h"

#include "cfindmatch.h"
#include "denseerror.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <shared_mutex>

namespace PMVS3
{

using Patch::Cpatch;
using Patch::Ppatch;

CfilterOutsideThreadTmp::CfilterOutsideThreadTmp(Cfilter& owner) : StageWorker(owner.errors), filter(owner) {}
CfilterOutsideThreadTmp::~CfilterOutsideThreadTmp()
{
    // run() uses members of this class, so the thread has to end before they are destroyed;
    // waiting in the base destructor would come too late.
    wait();
}

void CfilterOutsideThreadTmp::run()
{
    CfindMatch& m = filter.findMatch;
    // Each worker draws one number and handles one contiguous range. With n = 10 and 4 threads,
    // chunk is 3 and the ranges are 0-2, 3-5, 6-8 and 9. A range that starts past n gives an empty
    // loop.
    const int id = m.nextJobNumber();
    const int n = static_cast<int>(m.patchOrganizer.patches.size());
    const int chunk = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(m.threadCount)));
    const int end = std::min(n, (id + 1) * chunk);
    // The ranges do not overlap, so each slot of gains has one writer and needs no lock. The last
    // argument 0 also leaves the cells unlocked, since nothing changes them during this phase.
    for (int p = id * chunk; p < end; ++p)
        filter.gains[static_cast<std::size_t>(p)] =
            filter.computeGain(*m.patchOrganizer.patches[static_cast<std::size_t>(p)], 0);
}

CfilterExactThreadTmp::CfilterExactThreadTmp(Cfilter& owner) : StageWorker(owner.errors), filter(owner) {}
CfilterExactThreadTmp::~CfilterExactThreadTmp()
{
    wait();
}

void CfilterExactThreadTmp::run()
{
    CfindMatch& m = filter.findMatch;
    const CpatchOrganizer& organizer = m.patchOrganizer;
    const std::size_t n = organizer.patches.size();
    // Results are gathered in lists of this worker's own and merged once at the end, so workers do
    // not contend for the lock at every patch.
    std::vector<std::vector<int>> newImages(n), removeImages(n);
    std::vector<std::vector<std::pair<int, int>>> newGrids(n), removeGrids(n);
    for (int i = filter.nextImage(); i >= 0; i = filter.nextImage()) {
        std::cerr << '*' << std::flush;
        const int w = organizer.gridWidths[i];
        const int h = organizer.gridHeights[i];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (const Ppatch& p : organizer.cellPatches[i][static_cast<std::size_t>(y) * w + x]) {
                    // Fixed patches get no entries at all; filterExact skips them too, so their
                    // image links stay as they are.
                    if (p->fixed)
                        continue;
                    const float t = m.neighbourThreshold1;
                    // The own cell, then the four side cells; diagonal cells
                    // are not consulted.
                    const bool visible = organizer.isVisible(*p, i, x, y, t, 0) ||
                                         (x > 0 && organizer.isVisible(*p, i, x - 1, y, t, 0)) ||
                                         (x < w - 1 && organizer.isVisible(*p, i, x + 1, y, t, 0)) ||
                                         (y > 0 && organizer.isVisible(*p, i, x, y - 1, t, 0)) ||
                                         (y < h - 1 && organizer.isVisible(*p, i, x, y + 1, t, 0));
                    // The id must be the patch's index in the organiser's list, because
                    // filterExact reads the results by that index. A negative id turns into a huge
                    // unsigned value and is dropped by the same test.
                    const auto id = static_cast<std::size_t>(p->id);
                    if (id >= n)
                        continue;
                    (visible ? newImages : removeImages)[id].push_back(i);
                    (visible ? newGrids : removeGrids)[id].emplace_back(x, y);
                }
    }
    // Images and grids are appended in the same order under one lock, so entry k of a patch's
    // image list still belongs to entry k of its grid list. Which worker's images come first
    // depends on who gets the lock first.
    std::unique_lock guard(m.lock);
    for (std::size_t p = 0; p < n; ++p) {
        auto append = [p](auto& to, auto& from) { to[p].insert(to[p].end(), from[p].begin(), from[p].end()); };
        append(filter.newImages, newImages);
        append(filter.newGrids, newGrids);
        append(filter.removeImages, removeImages);
        append(filter.removeGrids, removeGrids);
    }
}

Cfilter::Cfilter(CfindMatch& owner) : findMatch(owner) {}

Cfilter::~Cfilter()
{
    // The lists are cleared here because errors is declared after them and would be destroyed
    // first, while the workers were built on it.
    depthMapThreads.clear();
    addVisibleThreads.clear();
    visibleGridThreads.clear();
    neighborThreads.clear();
    exactThreads.clear();
    outsideThreads.clear();
}

template <class Worker> void Cfilter::runPhase(std::vector<std::unique_ptr<Worker>>& workers)
{
    // The reset has to precede the start: otherwise the workers would continue from the previous
    // phase's last number and find no work left.
    findMatch.jobCounter = 0;
    const auto count = static_cast<std::size_t>(findMatch.threadCount);
    // Workers are reused while the thread count stays the same; after a change, all of them are
    // destroyed and made anew.
    if (workers.size() != count) {
        workers.clear();
        for (std::size_t t = 0; t < count; ++t)
            workers.push_back(std::make_unique<Worker>(*this));
    }
    errors.reset();
    for (auto& w : workers)
        w->start();
    // All workers are joined before an error is rethrown, so none still writes to the stage's
    // lists while the exception unwinds.
    for (auto& w : workers)
        w->wait();
    errors.rethrow();
}

// The template's body is visible in this file only, so the worker kinds started from the other
// filter files need their instantiations here to link.
template void Cfilter::runPhase(std::vector<std::unique_ptr<CfilterNeighborThreadTmp>>&);
template void Cfilter::runPhase(std::vector<std::unique_ptr<CsetDepthMapsThreadTmp>>&);
template void Cfilter::runPhase(std::vector<std::unique_ptr<CsetVGridsVPGridsThreadTmp>>&);
template void Cfilter::runPhase(std::vector<std::unique_ptr<CaddPatchVThreadTmp>>&);

int Cfilter::nextImage()
{
    // The counter keeps rising past the last image, so further calls also return -1 until runPhase
    // resets it.
    const int i = findMatch.nextJobNumber();
    return i < findMatch.targetImageCount ? i : -1;
}

void Cfilter::closingLine(int n, int removed)
{
    // An empty list would print 0 / 0; 0 says what happened.
    const float kept = n == 0 ? 0.0f : static_cast<float>(n - removed) * 100.0f / static_cast<float>(n);
    std::cerr << n << " -> " << (n - removed) << " (" << kept << std::endl;
}

void Cfilter::run()
{
    // The argument 0 also empties each patch's own visible lists, while 1 leaves them in place. A
    // refresh follows each filter because removals and changed links make the depth maps and
    // visible cells stale.
    refreshGrids(0);
    filterOutside();
    refreshGrids(1);
    filterExact();
    refreshGrids(1);
    filterNeighbor(1);
    refreshGrids(1);
    filterGroups();
    refreshGrids(1);
}

void Cfilter::filterOutside()
{
    CpatchOrganizer& organizer = findMatch.patchOrganizer;
    std::cerr << "FilterOutside" << std::endl;
    organizer.collectPatches(1);
    const int n = static_cast<int>(organizer.patches.size());
    gains.assign(static_cast<std::size_t>(n), 0.0f);
    std::cerr << "mainbody: " << std::flush;
    runPhase(outsideThreads);
    std::cerr << std::endl;

    double sum = 0.0;
    double sumOfSquares = 0.0;
    int removed = 0;
    // Gains were all computed against the full set of patches, so the order of removal does not
    // affect the outcome. The loop goes on indexing the list while it removes, so it relies on
    // removePatch leaving the list's length and order alone.
    for (int p = 0; p < n; ++p) {
        const float g = gains[static_cast<std::size_t>(p)];
        sum += g;
        sumOfSquares += static_cast<double>(g * g);
        if (g < 0.0f) {
            organizer.removePatch(organizer.patches[static_cast<std::size_t>(p)]);
            ++removed;
        }
    }
    // An empty list divides by 1 and prints zeros. Rounding can push the variance slightly below
    // 0, so it is clamped before the root. Gains 1 and 3 give mean 2 and variance 10 / 2 - 4 = 1.
    const double d = n == 0 ? 1.0 : static_cast<double>(n);
    const double mean = sum / d;
    const double variance = sumOfSquares / d - mean * mean;
    std::cerr << "Gain (ave/var): " << mean << ' ' << std::sqrt(std::max(variance, 0.0)) << std::endl;
    closingLine(n, removed);
}

float Cfilter::computeGain(const Cpatch& patch, int lock) const
{
    const CfindMatch& m = findMatch;
    const CpatchOrganizer& organizer = m.patchOrganizer;
    float gain = patch.score(m.nccThreshold);
    const auto inside = [&](int i, std::pair<int, int> cell) {
        // The image index is tested first because the grid sizes are looked up with it; images
        // that are not targets are passed over.
        return i >= 0 && i < m.targetImageCount && cell.first >= 0 && cell.second >= 0 &&
               cell.first < organizer.gridWidths[i] && cell.second < organizer.gridHeights[i];
    };
    for (std::size_t k = 0; k < patch.images.size() && k < patch.grids.size(); ++k) {
        const int i = patch.images[k];
        if (!inside(i, patch.grids[k]))
            continue;
        float pressure = 0.0f;
        // The lock is shared, so several threads can read a cell at once. It is held for one image
        // at a time and released at the end of each round.
        std::shared_lock guard(*m.imageLocks[i], std::defer_lock);
        if (lock)
            guard.lock();
        const auto [x, y] = patch.grids[k];
        for (const Ppatch& q : organizer.cellPatches[i][static_cast<std::size_t>(y) * organizer.gridWidths[i] + x])
            if (!m.areNeighbours(patch, *q, m.neighbourThreshold1))
                pressure = std::max(pressure, q->ncc - m.nccThreshold);
        gain -= pressure;
    }
    for (std::size_t k = 0; k < patch.visibleImages.size() && k < patch.visibleGrids.size(); ++k) {
        const int i = patch.visibleImages[k];
        if (!inside(i, patch.visibleGrids[k]))
            continue;
        const float depth = m.photoSet.computeDepth(i, patch.position);
        float pressure = 0.0f;
        std::shared_lock guard(*m.imageLocks[i], std::defer_lock);
        if (lock)
            guard.lock();
        const auto [x, y] = patch.visibleGrids[k];
        // Here a rival counts only if its depth is larger than this patch's, that is, if this
        // patch would stand in front of it in an image where it is merely visible.
        for (const Ppatch& q : organizer.cellPatches[i][static_cast<std::size_t>(y) * organizer.gridWidths[i] + x])
            if (depth < m.photoSet.computeDepth(i, q->position) && !m.areNeighbours(patch, *q, m.neighbourThreshold1))
                pressure = std::max(pressure, q->ncc - m.nccThreshold);
        gain -= pressure;
    }
    return gain;
}

void Cfilter::filterExact()
{
    CfindMatch& m = findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    std::cerr << "Filter Exact: " << std::flush;
    organizer.collectPatches(0);
    const std::size_t n = organizer.patches.size();
    // assign also empties what an earlier call left; the workers append to these lists and would
    // otherwise add to old results.
    newImages.assign(n, {});
    newGrids.assign(n, {});
    removeImages.assign(n, {});
    removeGrids.assign(n, {});
    runPhase(exactThreads);
    std::cerr << std::endl;

    for (std::size_t pi = 0; pi < n; ++pi) {
        const Ppatch& p = organizer.patches[pi];
        if (p->fixed)
            continue;
        // Unsupported links are taken out of the cells first, while the patch still carries its
        // old lists. Erasing by value removes the patch from the cell however often it is listed
        // there.
        for (std::size_t k = 0; k < removeImages[pi].size(); ++k) {
            const int i = removeImages[pi][k];
            if (i >= m.targetImageCount)
                throw DenseError("MUST NOT COME HERE");
            const auto [x, y] = removeGrids[pi][k];
            auto& cell = organizer.cellPatches[i][static_cast<std::size_t>(y) * organizer.gridWidths[i] + x];
            cell.erase(std::remove(cell.begin(), cell.end(), p), cell.end());
        }
    }

    int removed = 0;
    for (std::size_t pi = 0; pi < n; ++pi) {
        const Ppatch& p = organizer.patches[pi];
        if (p->fixed)
            continue;
        // The count is taken before the other images are appended, so it covers target images
        // only. Links to images from targetImageCount upwards were not examined by the workers and
        // are carried over unchanged.
        p->targetImageCount = static_cast<int>(newImages[pi].size());
        for (std::size_t k = 0; k < p->images.size() && k < p->grids.size(); ++k)
            if (p->images[k] >= m.targetImageCount) {
                newImages[pi].push_back(p->images[k]);
                newGrids[pi].push_back(p->grids[k]);
            }
        std::swap(p->images, newImages[pi]);
        std::swap(p->grids, newGrids[pi]);
        // Carried-over links count towards the minimum: with minImageCount 3, two supported target
        // images and one other image are enough to keep the patch.
        if (static_cast<int>(p->images.size()) >= m.minImageCount) {
            // The rebuilt list begins with whichever image was merged first, so the reference
            // image is chosen again before the cells are set.
            m.optim.chooseReferenceImage(*p, 0);
            organizer.setCells(*p);
        } else {
            organizer.removePatch(p);
            ++removed;
        }
    }
    closingLine(static_cast<int>(n), removed);
}

template void Cfilter::runPhase(std::vector<std::unique_ptr<CfilterOutsideThreadTmp>>&);
template void Cfilter::runPhase(std::vector<std::unique_ptr<CfilterExactThreadTmp>>&);

} // namespace PMVS3
