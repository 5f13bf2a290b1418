/*
 * Rebuilds the depth maps and the cells of visible patches from the organiser's current patch
 * list. The steps depend on each other: the list is collected, the maps are emptied and refilled,
 * each patch's visible images are found, and only then are the patches entered into the visible
 * cells. Work is split either by image, so that one worker owns all that is written for it, or by
 * blocks of patches, so that one worker owns each patch's lists.
 */
#include "cfilter.h"

#include "cfindmatch.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace PMVS3
{

using Patch::Ppatch;

CsetDepthMapsThreadTmp::CsetDepthMapsThreadTmp(Cfilter& owner) : StageWorker(owner.errors), filter(owner) {}
CsetDepthMapsThreadTmp::~CsetDepthMapsThreadTmp()
{
    wait();
}

void CsetDepthMapsThreadTmp::run()
{
    CpatchOrganizer& organizer = filter.findMatch.patchOrganizer;
    // This worker alone writes the depth maps of the images it takes.
    for (int i = filter.nextImage(); i >= 0; i = filter.nextImage())
        for (const Ppatch& p : organizer.patches)
            organizer.updateDepthMap(p, i);
}

CsetVGridsVPGridsThreadTmp::CsetVGridsVPGridsThreadTmp(Cfilter& owner) : StageWorker(owner.errors), filter(owner) {}
CsetVGridsVPGridsThreadTmp::~CsetVGridsVPGridsThreadTmp()
{
    wait();
}

void CsetVGridsVPGridsThreadTmp::run()
{
    CfindMatch& m = filter.findMatch;
    const std::vector<Ppatch>& patches = m.patchOrganizer.patches;
    const int n = static_cast<int>(patches.size());
    // The block size must be at least 1, since with 0 the end test below would never hold. 500
    // patches give blocks of 1, 5000 give blocks of 5.
    const int job = std::max(1, n / 999);
    for (;;) {
        const int j = m.nextJobNumber();
        if (j * job >= n)
            return;
        const int end = std::min(n, (j + 1) * job);
        for (int p = j * job; p < end; ++p)
            m.patchOrganizer.addVisibleImages(patches[static_cast<std::size_t>(p)]);
    }
}

CaddPatchVThreadTmp::CaddPatchVThreadTmp(Cfilter& owner) : StageWorker(owner.errors), filter(owner) {}
CaddPatchVThreadTmp::~CaddPatchVThreadTmp()
{
    wait();
}

void CaddPatchVThreadTmp::run()
{
    CpatchOrganizer& organizer = filter.findMatch.patchOrganizer;
    for (int i = filter.nextImage(); i >= 0; i = filter.nextImage()) {
        const int w = organizer.gridWidths[i];
        for (const Ppatch& p : organizer.patches) {
            const auto at = std::find(p->visibleImages.begin(), p->visibleImages.end(), i);
            if (at == p->visibleImages.end())
                continue;
            // The two lists run in parallel, so the image's position also finds its cell; an image
            // without a matching cell is skipped.
            const auto k = static_cast<std::size_t>(at - p->visibleImages.begin());
            if (k >= p->visibleGrids.size())
                continue;
            const auto [x, y] = p->visibleGrids[k];
            if (x < 0 || y < 0 || x >= w || y >= organizer.gridHeights[i])
                continue;
            // Only the worker that took image i appends to its cells, so no lock is needed.
            organizer.cellVisiblePatches[i][static_cast<std::size_t>(y) * w + x].push_back(p);
        }
    }
}

void Cfilter::refreshGrids(int keepVisible)
{
    CfindMatch& m = findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    organizer.collectPatches(0);
    setDepthMaps();
    for (int i = 0; i < m.targetImageCount; ++i)
        for (auto& cell : organizer.cellVisiblePatches[static_cast<std::size_t>(i)])
            cell.clear();
    // The organiser's cells are emptied on every call, but the patches' own lists only when the
    // caller asks for a fresh start.
    if (keepVisible == 0)
        for (const Ppatch& p : organizer.patches) {
            p->visibleImages.clear();
            p->visibleGrids.clear();
        }
    runPhase(visibleGridThreads);
    // This phase reads the visible lists that the phase before it may extend, so the two cannot be
    // swapped or merged.
    runPhase(addVisibleThreads);
}

void Cfilter::setDepthMaps()
{
    CfindMatch& m = findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    // Emptying the maps first is what makes removed patches disappear from them, because the
    // workers only enter patches that are still listed.
    for (int i = 0; i < m.targetImageCount; ++i)
        std::fill(organizer.depthMaps[static_cast<std::size_t>(i)].begin(),
                  organizer.depthMaps[static_cast<std::size_t>(i)].end(), Patch::emptyCell());
    runPhase(depthMapThreads);
}

} // namespace PMVS3
