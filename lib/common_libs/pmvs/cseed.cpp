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
    Cseed::ImageTrials& trials = seed.pending;
    for (std::size_t k = seed.nextCandidate++; k < trials.candidates.size(); k = seed.nextCandidate++)
        seed.trySeed(trials, trials.candidates[k], slot);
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
    // The decisions of an image depend on the cells filled by the images
    // before, so images go one at a time; only the refinements, which read
    // no cell, run on the workers.
    for (int image = m.takeJob(); image != -1; image = m.takeJob()) {
        pending = collectSeeds(image);
        nextCandidate = 0;
        m.jobCounter = 0;
        const std::size_t workers = std::min(threads.size(), pending.candidates.size());
        for (std::size_t w = 0; w < workers; ++w)
            threads[w]->start();
        for (std::size_t w = 0; w < workers; ++w)
            threads[w]->wait();
        errors.rethrow();
        addSeeds(pending, 0);
    }
    pending = ImageTrials();
}

namespace
{

// Where a seed of image a falls in the cells of a and of its companion b.
struct SeedCells {
    bool inGrid = false; // cell (cx, cy) exists in a's grid
    int cx = 0, cy = 0;
    std::size_t q = 0;
    bool companionInGrid = false;
    std::size_t q2 = 0;
};

SeedCells seedCells(const CpatchOrganizer& organizer, int a, int b, float u, float v, int cs)
{
    SeedCells c;
    // Cells are tested in floating point before any conversion: truncation
    // towards zero keeps column 0 for fx in (-1, 0), but a cell further
    // left would wrap into the previous row, and a far projection would
    // overflow the conversion.
    const float fx = (u + 0.5f) / cs, fy = (v + 0.5f) / cs;
    if (!(fx > -1.0f && fx < organizer.gridWidths[a] && fy > -1.0f && fy < organizer.gridHeights[a]))
        return c;
    c.inGrid = true;
    c.cx = static_cast<int>(fx);
    c.cy = static_cast<int>(fy);
    c.q = static_cast<std::size_t>(c.cy) * organizer.gridWidths[a] + c.cx;
    const float rx = std::floor(u + 0.5f), ry = std::floor(v + 0.5f);
    if (!(rx > -static_cast<float>(cs) && rx < static_cast<float>(cs) * organizer.gridWidths[b] &&
          ry > -static_cast<float>(cs) && ry < static_cast<float>(cs) * organizer.gridHeights[b]))
        return c;
    c.companionInGrid = true;
    const int bx = static_cast<int>(rx) / cs, by = static_cast<int>(ry) / cs;
    c.q2 = static_cast<std::size_t>(by) * organizer.gridWidths[b] + bx;
    return c;
}

Patch::Cpatch seedPatch(const SeedPoint& s, const Vec4f& centre)
{
    Patch::Cpatch patch;
    patch.position = Vec4f(s.point[0], s.point[1], s.point[2], 1.0f);
    patch.normal = unit(Vec4f(centre - patch.position));
    patch.normal[3] = 0.0f;
    patch.ncc = -1.0f;
    patch.targetImageCount = 0;
    patch.flag = 0;
    return patch;
}

} // namespace

void Cseed::initialMatch(int a, int slot)
{
    ImageTrials trials = collectSeeds(a);
    for (std::size_t k : trials.candidates)
        trySeed(trials, k, slot);
    addSeeds(trials, slot);
}

Cseed::ImageTrials Cseed::collectSeeds(int a)
{
    CfindMatch& m = *findMatch;
    const CpatchOrganizer& organizer = m.patchOrganizer;
    ImageTrials out;
    out.image = a;
    std::vector<int> companions;
    m.optim.collectNeighbourImages(a, companions);
    if (companions.size() > static_cast<std::size_t>(m.imageLimit))
        companions.resize(static_cast<std::size_t>(m.imageLimit));
    if (companions.empty())
        return out;
    out.companion = companions[0];
    out.seeds = CdetectFeatures::seedPoints(*calibration, cameraOf(a));
    out.outcome.assign(out.seeds.size(), 0);
    out.patches.resize(out.seeds.size());
    // Seed pixels are full-resolution, the grids are at the matcher's level.
    const float scale = std::ldexp(1.0f, -m.level);
    // Cells only fill up while the image is decided, so a seed is a
    // candidate when its cell may take it now: while the cell is open, the
    // seeds of this image that reach it each count once there.
    std::vector<int> reached(static_cast<std::size_t>(organizer.cellCount(a)), 0);
    for (std::size_t k = 0; k < out.seeds.size(); ++k) {
        const SeedPoint& s = out.seeds[k];
        const SeedCells c = seedCells(organizer, a, out.companion, s.u * scale, s.v * scale, m.cellSize);
        if (!c.inGrid || canAddSeed(a, c.cx, c.cy) == 0 || c.q >= reached.size())
            continue;
        if (a < m.targetImageCount) {
            std::shared_lock guard(*m.countLocks[a]);
            if (organizer.cellCounts[a][c.q] + reached[c.q] >= m.countThreshold2)
                continue;
        }
        ++reached[c.q];
        if (c.companionInGrid)
            out.candidates.push_back(k);
    }
    return out;
}

void Cseed::trySeed(ImageTrials& trials, std::size_t k, int slot)
{
    Patch::Cpatch patch = seedPatch(trials.seeds[k], findMatch->photoSet.photo(trials.image).center);
    if (trySeedPatch(trials.image, trials.companion, slot, patch) == 0) {
        trials.patches[k] = std::move(patch);
        trials.outcome[k] = 2;
    } else {
        trials.outcome[k] = 1;
    }
}

void Cseed::addSeeds(ImageTrials& imageTrials, int slot)
{
    CfindMatch& m = *findMatch;
    const int a = imageTrials.image;
    CpatchOrganizer& organizer = m.patchOrganizer;
    const int b = imageTrials.companion;
    if (b < 0)
        return;
    const Vec4f centre = m.photoSet.photo(a).center;
    const float scale = std::ldexp(1.0f, -m.level);
    int count = 0;
    for (std::size_t k = 0; k < imageTrials.seeds.size(); ++k) {
        const SeedPoint& s = imageTrials.seeds[k];
        const std::uint8_t outcome = imageTrials.outcome[k];
        const SeedCells c = seedCells(organizer, a, b, s.u * scale, s.v * scale, m.cellSize);
        if (!c.inGrid || canAddSeed(a, c.cx, c.cy) == 0)
            continue;
        if (c.q >= static_cast<std::size_t>(organizer.cellCount(a)))
            continue;
        {
            std::unique_lock guard(*m.countLocks[a]);
            organizer.incrementCount(a, static_cast<int>(c.q));
        }
        if (!c.companionInGrid)
            continue;
        if (b < m.targetImageCount) {
            std::unique_lock guard(*m.countLocks[b]);
            organizer.incrementCount(b, static_cast<int>(c.q2));
        }
        if (outcome == 2) {
            organizer.addPatch(m.makeSharedPatch(imageTrials.patches[k]));
            ++count;
        } else if (outcome == 0) {
            // Not tried ahead (the cells were changed since): try it now.
            Patch::Cpatch patch = seedPatch(s, centre);
            if (trySeedPatch(a, b, slot, patch) == 0) {
                organizer.addPatch(m.makeSharedPatch(patch));
                ++count;
            }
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
