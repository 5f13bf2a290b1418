/*
 * Grows new patches outward from existing ones until the shared queue runs dry. run resets the
 * counters, has the organiser fill the queue and starts the workers; each pops a patch, gets free
 * centres from findCandidates and passes them to expandCandidate, which can put the resulting
 * patch into the same queue. Cheap rejections come before the optimiser, and a failed direction is
 * remembered in the source patch. init must come first, since without its calibration pointer the
 * hull tests are skipped.
 */
#include "cexpand.h"

#include "cfindmatch.h"
#include "denseerror.h"

#include "common_libs/util/interruper.h"
#include "hvcamera/calibrationinfo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <numeric>
#include <shared_mutex>

namespace PMVS3
{

using Patch::Cpatch;
using Patch::Ppatch;

namespace
{

// Max-heap on priority: the patch with the largest priority is on top.
bool lowerPriority(const Ppatch& a, const Ppatch& b)
{
    return a->priority < b->priority;
}

long wallSeconds()
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool insideHull(const Calibration_Info* calibration, const Vec4f& c)
{
    return calibration->is_inside_hull(cv::Point3f(c[0], c[1], c[2]));
}

// 100 x part / total as a float; 0 when nothing was tried, so that the
// statistics line never shows NaN.
float percent(int part, int total)
{
    return total == 0 ? 0.0f : static_cast<float>(100 * part) / static_cast<float>(total);
}

} // namespace

CExpandThread::CExpandThread(Cexpand& owner) : StageWorker(owner.errors), expand(owner) {}

CExpandThread::~CExpandThread()
{
    wait();
}

void CExpandThread::run()
{
    CfindMatch& m = expand.findMatch;
    // The number indexes the counter lists, so it must stay below threadCount; run sets jobCounter
    // back to 0 before each pass for this.
    const int id = m.nextJobNumber();
    std::vector<std::vector<Vec4f>> candidates;
    for (;;) {
        Ppatch patch;
        {
            std::unique_lock guard(m.lock);
            patch = expand.popQueue();
        }
        // An empty queue ends this worker even while others are still busy. Patches they push
        // later still get a taker, because the worker that pushed comes back to pop unless it is
        // stopped.
        if (!patch)
            return;
        expand.findCandidates(patch, candidates);
        for (int i = 0; i < 6; ++i)
            for (const Vec4f& c : candidates[static_cast<std::size_t>(i)]) {
                if (m.interrupt && m.interrupt->isInterrupted())
                    return;
                // A failed direction sets its bit, i = 3 setting 8, and findCandidates then passes
                // over it. A success sets none.
                if (expand.expandCandidate(patch, id, c) == 1)
                    patch->directionFlags = static_cast<std::uint8_t>(patch->directionFlags | (1u << i));
            }
    }
}

Cexpand::Cexpand(CfindMatch& owner) : findMatch(owner) {}

Cexpand::~Cexpand()
{
    // Ends the workers while errors still exists: it is declared after threads, so member
    // destruction alone would remove it first.
    threads.clear();
}

void Cexpand::init()
{
    calibration = findMatch.calibration;
}

void Cexpand::run()
{
    CfindMatch& m = findMatch;
    m.jobCounter = 0;
    m.jobs.clear();
    const auto workers = static_cast<std::size_t>(m.threadCount);
    trialCounts.assign(workers, 0);
    fail0Counts.assign(workers, 0);
    fail1Counts.assign(workers, 0);
    passCounts.assign(workers, 0);
    const long started = wallSeconds();
    m.patchOrganizer.clearCounts();
    m.patchOrganizer.clearFlags();
    if (!queue.empty())
        throw DenseError("Queue is not empty in expand");
    // Must fill the queue before the workers start, since a worker that finds it empty ends at
    // once.
    m.patchOrganizer.collectUnexpandedPatches(*this);
    std::cerr << "Expanding patches..." << std::flush;

    errors.reset();
    threads.clear();
    for (std::size_t t = 0; t < workers; ++t)
        threads.push_back(std::make_unique<CExpandThread>(*this));
    for (auto& t : threads)
        t->start();
    for (auto& t : threads)
        t->wait();
    errors.rethrow();

    std::cerr << std::endl << "---- EXPANSION: " << (wallSeconds() - started) << " secs ----" << std::endl;
    const int trial = std::accumulate(trialCounts.begin(), trialCounts.end(), 0);
    const int fail0 = std::accumulate(fail0Counts.begin(), fail0Counts.end(), 0);
    const int fail1 = std::accumulate(fail1Counts.begin(), fail1Counts.end(), 0);
    const int pass = std::accumulate(passCounts.begin(), passCounts.end(), 0);
    // The last figure counts the patches that reached refinePatch: of 100 trials with 30 fail0, 20
    // fail1 and 50 passes, it is 70. Candidates turned down before preparePatch are not trials.
    std::cerr << "Total pass fail0 fail1 refinepatch: " << trial << ' ' << pass << ' ' << fail0 << ' ' << fail1 << ' '
              << pass + fail1 << std::endl;
    std::cerr << "Total pass fail0 fail1 refinepatch: " << percent(trial, trial) << ' ' << percent(pass, trial) << ' '
              << percent(fail0, trial) << ' ' << percent(fail1, trial) << ' ' << percent(pass + fail1, trial)
              << std::endl;
}

float Cexpand::computeRadius(const Cpatch& patch) const
{
    std::vector<float> units;
    findMatch.optim.computeImageUnits(patch, units);
    if (units.empty())
        return 0.0f;
    // The second smallest unit: the patch's size as its second-best image
    // resolves it.
    const std::size_t k = units.size() > 1 ? 1 : 0;
    // Puts the wanted unit at index k without a full sort: with units 0.5, 0.2, 0.3 and cellSize 2
    // the radius is 2 * 0.3 = 0.6.
    std::nth_element(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(k), units.end());
    return static_cast<float>(findMatch.cellSize) * units[k];
}

void Cexpand::findCandidates(const Ppatch& patch, std::vector<std::vector<Vec4f>>& candidates) const
{
    const Cpatch& p = *patch;
    Vec4f x(0.0f, 0.0f, 0.0f, 0.0f), y(0.0f, 0.0f, 0.0f, 0.0f);
    Patch::tangentAxes(p.normal, x, y);
    float fill[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float r = computeRadius(p);
    std::vector<Ppatch> neighbours;
    findMatch.patchOrganizer.findNeighbors(p, neighbours, 1, 4.0f, 1, 0);
    for (const Ppatch& q : neighbours)
        addToFill(q->position - p.position, x, y, r, fill);

    candidates.assign(6, {});
    const bool hullBound = calibration && calibration->is_hull_created() && findMatch.useHullBound;
    for (int i = 0; i < 6; ++i) {
        // Any positive weight blocks a direction, however small, so a neighbour lying between two
        // directions closes both.
        if (fill[i] > 0.0f || (p.directionFlags & (1u << i)) != 0)
            continue;
        // Steps of 60 degrees from x towards y: i = 2 gives an offset of about -0.5 r along x and
        // 0.87 r along y.
        const float theta = static_cast<float>(i * 2.0 * M_PI / 6.0);
        Vec4f c = p.position + std::cos(theta) * r * x + std::sin(theta) * r * y;
        c[3] = 1.0f;
        if (hullBound && !insideHull(calibration, c))
            continue;
        candidates[static_cast<std::size_t>(i)].push_back(c);
    }
}

bool Cexpand::addToFill(const Vec4f& d, const Vec4f& x, const Vec4f& y, float r, float fill[6])
{
    const float a = dot4(d, x);
    const float b = dot4(d, y);
    const float len = std::sqrt(a * a + b * b);
    // The source patch itself (length 0) drops out here.
    if (r / 6.0f > len || len > r * 2.5f)
        return false;
    float angle = std::atan2(b / len, a / len);
    if (angle < 0.0f)
        angle = static_cast<float>(static_cast<double>(angle) + 6.283185307179586);
    // Splits a weight of 1 by nearness: 90 degrees gives f = 1.5 and adds 0.5 to directions 1 and
    // 2. The modulo joins the ends, so 330 degrees (f = 5.5) feeds 5 and 0, and an angle rounded
    // up to a full turn (l = 6) lands in 0.
    const float f = static_cast<float>(static_cast<double>(angle) / 1.0471975511965976);
    const int l = static_cast<int>(std::floor(f));
    fill[l % 6] += static_cast<float>(l + 1) - f;
    fill[(l + 1) % 6] += f - static_cast<float>(l);
    return true;
}

int Cexpand::expandCandidate(const Ppatch& patch, int id, const Vec4f& centre)
{
    CfindMatch& m = findMatch;
    Cpatch q;
    q.position = centre;
    q.normal = patch->normal;
    q.flag = 1;
    // Gives q the images and cells that isRegionCovered reads below, so it has to run first.
    m.patchOrganizer.setImagesAndCells(q, patch->images);
    if (q.images.empty())
        return 1;
    if (m.photoSet.getMask(centre, m.level) == 0 || m.isInsideBoundImages(centre) == 0)
        return 1;
    // Unlike the candidate search, the hull always bounds the new patches.
    if (calibration && calibration->is_hull_created() && !insideHull(calibration, centre))
        return 1;
    if (isRegionCovered(q) == 1)
        return 1;
    m.optim.removeImagesByEdge(q);
    if (q.images.empty())
        return 1;
    const auto slot = static_cast<std::size_t>(id);
    ++trialCounts[slot];
    if (m.optim.preparePatch(q, id, 0) != 0) {
        ++fail0Counts[slot];
        return 1;
    }
    m.optim.refinePatch(q, id, 100);
    if (m.optim.verifyPatch(q, id, 0) != 0) {
        ++fail1Counts[slot];
        return 1;
    }
    ++passCounts[slot];
    const Ppatch added = m.makeSharedPatch(q);
    // The patch joins the organiser whatever this returns, but it is queued to grow further only
    // if one of its cells was still below the threshold.
    const int add = incrementCounts(q);
    m.patchOrganizer.addPatch(added);
    if (add == 1) {
        std::unique_lock guard(m.lock);
        pushQueue(added);
    }
    return 0;
}

int Cexpand::isRegionCovered(const Cpatch& patch) const
{
    CfindMatch& m = findMatch;
    const CpatchOrganizer& organizer = m.patchOrganizer;
    int full = 0;
    int empty = 0;
    for (std::size_t k = 0; k < patch.images.size() && k < patch.grids.size(); ++k) {
        const int i = patch.images[k];
        const auto [x, y] = patch.grids[k];
        if (i >= m.targetImageCount || x < 0 || y < 0 || x >= organizer.gridWidths[i] || y >= organizer.gridHeights[i])
            continue;
        const std::size_t cell = static_cast<std::size_t>(y) * organizer.gridWidths[i] + x;
        bool occupied = false;
        {
            std::shared_lock guard(*m.imageLocks[i]);
            occupied = !organizer.cellPatches[i][cell].empty();
        }
        if (occupied) {
            ++full;
            continue;
        }
        std::shared_lock guard(*m.countLocks[i]);
        // A cell that holds no patch but whose count has reached the threshold is treated as full,
        // so it no longer calls for new patches.
        if (organizer.cellCounts[i][cell] >= m.countThreshold1)
            ++full;
        else
            ++empty;
    }
    // With minImageCount 3 up to stage 1, two empty cells and one full give 1, three empty give 0;
    // in later stages two empty cells are enough for 0. If no cell could be tested, full is 0 and
    // the candidate is not skipped.
    const int needed = m.stage <= 1 ? m.minImageCount : m.minImageCount - 1;
    return empty < needed && full != 0 ? 1 : 0;
}

int Cexpand::incrementCounts(const Cpatch& patch)
{
    CfindMatch& m = findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    int add = 0;
    const auto count = [&](int i, std::pair<int, int> cellXY) {
        const auto [x, y] = cellXY;
        if (i < 0 || i >= m.targetImageCount || x < 0 || y < 0 || x >= organizer.gridWidths[i] ||
            y >= organizer.gridHeights[i])
            return;
        const int cell = y * organizer.gridWidths[i] + x;
        // Test and increment share one exclusive lock, so two workers on the same cell cannot both
        // act on the old count. With a threshold of 4, a count of 3 still sets add and 4 does not.
        std::unique_lock guard(*m.countLocks[i]);
        if (organizer.cellCounts[i][static_cast<std::size_t>(cell)] < m.countThreshold1)
            add = 1;
        organizer.incrementCount(i, cell);
    };
    for (std::size_t k = 0; k < patch.images.size() && k < patch.grids.size(); ++k)
        count(patch.images[k], patch.grids[k]);
    for (std::size_t k = 0; k < patch.visibleImages.size() && k < patch.visibleGrids.size(); ++k)
        count(patch.visibleImages[k], patch.visibleGrids[k]);
    return add;
}

void Cexpand::pushQueue(const Ppatch& patch)
{
    queue.push_back(patch);
    std::push_heap(queue.begin(), queue.end(), lowerPriority);
}

Ppatch Cexpand::popQueue()
{
    if (queue.empty())
        return {};
    // pop_heap moves the top to the back, where it can be taken out while the rest stays a heap.
    std::pop_heap(queue.begin(), queue.end(), lowerPriority);
    Ppatch top = std::move(queue.back());
    queue.pop_back();
    return top;
}

} // namespace PMVS3
