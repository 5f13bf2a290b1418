#include "cseed.h"

#include "cdetectfeatures.h"
#include "cfindmatch.h"
#include "denseerror.h"

#include <cmath>
#include <iostream>
#include <mutex>
#include <shared_mutex>

namespace PMVS3
{

CinitialMatchThread::CinitialMatchThread(Cseed& owner) : StageWorker(owner.errors), seed(owner) {}

CinitialMatchThread::~CinitialMatchThread()
{
    wait();
}

void CinitialMatchThread::run()
{
    CfindMatch& m = *seed.findMatch;
    const int slot = m.nextJobNumber();
    for (int image = m.takeJob(); image != -1; image = m.takeJob())
        seed.initialMatch(image, slot);
}

Cseed::Cseed(CfindMatch& owner) : findMatch(&owner) {}

Cseed::~Cseed()
{
    threads.clear();
}

void Cseed::init()
{
    calibration = findMatch->calibration;
}

int Cseed::cameraOf(int image) const
{
    return useImageMap ? imageMap.at(static_cast<std::size_t>(image)) : image;
}

void Cseed::run()
{
    CfindMatch& m = *findMatch;
    // Set once here, before any worker starts, instead of by every worker.
    calibration = m.calibration;
    m.jobCounter = 0;
    m.jobs.clear();
    std::vector<int> order(static_cast<std::size_t>(m.targetImageCount));
    for (int i = 0; i < m.targetImageCount; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // Fisher-Yates with the run's own generator: the same order in every run.
    for (int i = m.targetImageCount - 1; i > 0; --i) {
        const int j = static_cast<int>(m.random() % static_cast<std::uint32_t>(i + 1));
        std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
    }
    m.jobs.insert(m.jobs.end(), order.begin(), order.end());

    CpatchOrganizer& organizer = m.patchOrganizer;
    organizer.clearCounts();
    for (int i = 0; i < m.targetImageCount; ++i)
        for (std::size_t q = 0; q < organizer.cellPatches[i].size(); ++q)
            if (!organizer.cellPatches[i][q].empty())
                organizer.cellCounts[i][q] = static_cast<std::uint8_t>(std::min(255, m.countThreshold2));

    errors.reset();
    trialCount = 0;
    refinementCount = 0;
    threads.clear();
    for (int t = 0; t < m.threadCount; ++t)
        threads.push_back(std::make_unique<CinitialMatchThread>(*this));
    for (auto& t : threads)
        t->start();
    for (auto& t : threads)
        t->wait();
    errors.rethrow();
}

void Cseed::initialMatch(int a, int slot)
{
    CfindMatch& m = *findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    std::vector<int> companions;
    m.optim.collectNeighbourImages(a, companions);
    if (companions.size() > static_cast<std::size_t>(m.imageLimit))
        companions.resize(static_cast<std::size_t>(m.imageLimit));
    if (companions.empty())
        return;

    const std::vector<SeedPoint> seeds = CdetectFeatures::seedPoints(*calibration, cameraOf(a));
    const int b = companions[0];
    const Vec4f centre = m.photoSet.photo(a).center;
    // Seed pixels are full-resolution, the grids are at the matcher's level.
    const float scale = std::ldexp(1.0f, -m.level);
    const int cs = m.cellSize;
    int count = 0;
    for (const SeedPoint& s : seeds) {
        Patch::Cpatch patch;
        patch.position = Vec4f(s.point[0], s.point[1], s.point[2], 1.0f);
        patch.normal = centre - patch.position;
        patch.normal[3] = 0.0f;
        patch.ncc = -1.0f;
        patch.targetImageCount = 0;
        const float u = s.u * scale, v = s.v * scale;

        // Cells are tested in floating point before any conversion: truncation
        // towards zero keeps column 0 for fx in (-1, 0), but a cell further
        // left would wrap into the previous row, and a far projection would
        // overflow the conversion.
        const float fx = (u + 0.5f) / cs, fy = (v + 0.5f) / cs;
        if (!(fx > -1.0f && fx < organizer.gridWidths[a] && fy > -1.0f && fy < organizer.gridHeights[a]))
            continue;
        const int cx = static_cast<int>(fx), cy = static_cast<int>(fy);
        if (canAddSeed(a, cx, cy) == 0)
            continue;
        patch.normal = unit(patch.normal);
        patch.normal[3] = 0.0f;
        patch.flag = 0;
        const std::size_t q = static_cast<std::size_t>(cy) * organizer.gridWidths[a] + cx;
        if (q >= static_cast<std::size_t>(organizer.cellCount(a)))
            continue;
        {
            std::unique_lock guard(*m.countLocks[a]);
            organizer.incrementCount(a, static_cast<int>(q));
        }

        const float rx = std::floor(u + 0.5f), ry = std::floor(v + 0.5f);
        if (!(rx > -static_cast<float>(cs) && rx < static_cast<float>(cs) * organizer.gridWidths[b] &&
              ry > -static_cast<float>(cs) && ry < static_cast<float>(cs) * organizer.gridHeights[b]))
            continue;
        const int bx = static_cast<int>(rx) / cs, by = static_cast<int>(ry) / cs;
        const std::size_t q2 = static_cast<std::size_t>(by) * organizer.gridWidths[b] + bx;
        if (b < m.targetImageCount) {
            std::unique_lock guard(*m.countLocks[b]);
            organizer.incrementCount(b, static_cast<int>(q2));
        }
        if (trySeedPatch(a, b, slot, patch) == 0) {
            organizer.addPatch(m.makeSharedPatch(patch));
            ++count;
        }
    }
    std::cerr << "(" << a << "," << count << ")" << std::flush;
}

int Cseed::trySeedPatch(int image0, int image1, int slot, Patch::Cpatch& patch)
{
    CfindMatch& m = *findMatch;
    patch.images = {image0, image1};
    trialCount.fetch_add(1, std::memory_order_relaxed);
    if (m.optim.preparePatch(patch, slot, 1) == 1)
        return 1;
    refinementCount.fetch_add(1, std::memory_order_relaxed);
    m.optim.refinePatch(patch, slot, 100);
    if (m.optim.verifyPatch(patch, slot, 1) == 1)
        return 1;
    return 0;
}

int Cseed::canAddSeed(int image, int x, int y)
{
    CfindMatch& m = *findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    if (x < 0 || y < 0 || x >= organizer.gridWidths[image] || y >= organizer.gridHeights[image])
        return 0;
    if (m.photoSet.photo(image).Image::Cimage::getMask(m.cellSize * x, m.cellSize * y, m.level) == 0)
        return 0;
    const std::size_t q = static_cast<std::size_t>(y) * organizer.gridWidths[image] + x;
    if (image >= m.targetImageCount)
        return 1;
    {
        std::shared_lock guard(*m.imageLocks[image]);
        if (!organizer.cellPatches[image][q].empty())
            return 0;
    }
    std::shared_lock guard(*m.countLocks[image]);
    return organizer.cellCounts[image][q] < m.countThreshold2 ? 1 : 0;
}

} // namespace PMVS3
