// Expansion: the direction fill of the candidate search, the cover rule,
// the hull bound, the stop and the queue check of a pass.

#include "renderedscene.h"

#include "common_libs/pmvs/denseerror.h"
#include "common_libs/util/interruper.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{

using densetest::planePatch;
using densetest::PlaneRig;
using PMVS3::Cexpand;
using PMVS3::Vec4f;

const Vec4f kX(1.0f, 0.0f, 0.0f, 0.0f);
const Vec4f kY(0.0f, 1.0f, 0.0f, 0.0f);

TEST(ExpansionFill, NeighboursCountFromASixthToTwoAndAHalfRadii)
{
    // r = 6: the band is [1, 15] in the tangent plane; the normal component
    // does not count.
    const struct {
        float length;
        bool counts;
    } cases[] = {{0.0f, false}, {0.999f, false}, {1.0f, true}, {7.0f, true}, {15.0f, true}, {15.01f, false}};
    for (const auto& c : cases) {
        float fill[6] = {};
        EXPECT_EQ(Cexpand::addToFill(Vec4f(c.length, 0.0f, 3.0f, 0.0f), kX, kY, 6.0f, fill), c.counts) << c.length;
        EXPECT_FLOAT_EQ(std::accumulate(fill, fill + 6, 0.0f), c.counts ? 1.0f : 0.0f) << c.length;
    }
}

TEST(ExpansionFill, ANeighbourOnDirectionKFillsOnlyK)
{
    for (int k : {0, 3}) {
        float fill[6] = {};
        const float angle = static_cast<float>(k * M_PI / 3.0);
        Cexpand::addToFill(Vec4f(2.0f * std::cos(angle), 2.0f * std::sin(angle), 0.0f, 0.0f), kX, kY, 6.0f, fill);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(fill[i], i == k ? 1.0f : 0.0f) << k << " " << i;
    }
    // Half way between directions 1 and 2: half to each.
    float fill[6] = {};
    Cexpand::addToFill(Vec4f(0.0f, 2.0f, 0.0f, 0.0f), kX, kY, 6.0f, fill);
    EXPECT_NEAR(fill[1], 0.5f, 1e-5f);
    EXPECT_NEAR(fill[2], 0.5f, 1e-5f);
}

TEST(ExpansionCandidates, FreeDirectionsAreTriedOnceAndTheSourceDropsOut)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    const Patch::Ppatch p = m->makeSharedPatch(planePatch(*m, PlaneRig::at(16.0, 12.0)));
    m->patchOrganizer.addPatch(p);
    Vec4f x(0.0f, 0.0f, 0.0f, 0.0f), y(0.0f, 0.0f, 0.0f, 0.0f);
    Patch::tangentAxes(p->normal, x, y);
    const float r = m->expand.computeRadius(*p);
    ASSERT_GT(r, 0.0f);

    // Alone, the source (its own neighbour at length 0) fills nothing.
    std::vector<std::vector<Vec4f>> candidates;
    m->expand.findCandidates(p, candidates);
    ASSERT_EQ(candidates.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(candidates[i].size(), 1u) << i;
        const Vec4f d = candidates[i][0] - p->position;
        EXPECT_NEAR(PMVS3::norm4(d), r, 1e-4f * r);
        EXPECT_EQ(candidates[i][0][3], 1.0f);
    }

    // A neighbour on direction 0 covers 0 only; direction 1 (fill exactly
    // 0) is still tried. A tried direction is not proposed again.
    const Patch::Ppatch q = m->makeSharedPatch(planePatch(*m, Vec4f(p->position + r * x)));
    m->patchOrganizer.addPatch(q);
    p->directionFlags = 1u << 4;
    m->expand.findCandidates(p, candidates);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(candidates[i].size(), (i == 0 || i == 4) ? 0u : 1u) << i;
}

TEST(ExpansionCover, FirstPassNeedsMinImageCountEmptyCells)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    ASSERT_EQ(m->minImageCount, 3);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    const Patch::Cpatch q = planePatch(*m, PlaneRig::at(16.0, 12.0), {0, 1, 2});
    ASSERT_EQ(q.images.size(), 3u);
    const auto cell = [&](int k) {
        return static_cast<std::size_t>(q.grids[k].second) * o.gridWidths[q.images[k]] + q.grids[k].first;
    };
    const Patch::Ppatch occupant = m->makeSharedPatch(q);
    const struct {
        int stage;
        bool occupied; // image 2's cell holds a patch
        int count2;    // image 2's attempt count
        int expected;
    } cases[] = {
        {1, false, 0, 0}, // three empty cells: optimised
        {1, true, 0, 1},  // two empty, one occupied: skipped
        {1, false, 4, 1}, // a count at the threshold is full
        {1, false, 3, 0}, // below it is empty
        {2, true, 0, 0},  // later passes need one empty cell less
    };
    for (const auto& c : cases) {
        m->stage = c.stage;
        o.cellPatches[2][cell(2)].clear();
        if (c.occupied)
            o.cellPatches[2][cell(2)].push_back(occupant);
        o.cellCounts[2][cell(2)] = static_cast<std::uint8_t>(c.count2);
        EXPECT_EQ(m->expand.isRegionCovered(q), c.expected) << c.stage << c.occupied << c.count2;
    }

    // incrementCounts reports whether any cell was still thin.
    o.clearCounts();
    m->countThreshold1 = 2;
    EXPECT_EQ(m->expand.incrementCounts(q), 1);
    EXPECT_EQ(m->expand.incrementCounts(q), 1);
    EXPECT_EQ(m->expand.incrementCounts(q), 0);
    EXPECT_EQ(o.cellCounts[0][cell(0)], 3);
}

TEST(ExpansionHull, CandidatesOutsideTheBoxAreNeverTried)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    m->expand.trialCounts.assign(1, 0);
    m->expand.fail0Counts.assign(1, 0);
    m->expand.fail1Counts.assign(1, 0);
    m->expand.passCounts.assign(1, 0);
    const Patch::Ppatch p = m->makeSharedPatch(planePatch(*m, PlaneRig::at(16.0, 12.0)));
    // The box ends just right of the patch: candidates with x beyond it are
    // outside.
    float lo[3] = {-1.0f, -1.0f, -1.0f};
    float hi[3] = {p->position[0] + 1e-4f, 1.0f, 1.0f};
    rig.cal.cal.set_hull_limits(lo, hi);
    ASSERT_TRUE(rig.cal.cal.is_hull_created());

    std::vector<std::vector<Vec4f>> candidates;
    for (bool bound : {false, true}) {
        m->useHullBound = bound;
        m->expand.findCandidates(p, candidates);
        int outside = 0;
        for (const auto& list : candidates)
            for (const Vec4f& c : list) {
                outside += c[0] > hi[0];
                // Whether or not the search bounds them, an outside centre
                // never reaches the optimiser.
                if (c[0] > hi[0]) {
                    EXPECT_EQ(m->expand.expandCandidate(p, 0, c), 1);
                }
            }
        EXPECT_EQ(outside, bound ? 0 : 3) << bound;
    }
    EXPECT_EQ(m->expand.trialCounts[0], 0);
}

TEST(ExpansionPass, AnEmptyPassPrintsZerosNotNaN)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    m->stage = 1;
    densetest::ErrorCapture capture;
    m->expand.run();
    const std::string text = capture.text.str();
    EXPECT_NE(
        text.find("Total pass fail0 fail1 refinepatch: 0 0 0 0 0\nTotal pass fail0 fail1 refinepatch: 0 0 0 0 0\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(m->expand.trialCounts.size(), 2u);
}

TEST(ExpansionPass, StopIsPolledBeforeEachCandidateAndALeftQueueIsAnError)
{
    densetest::RenderedScene& s = densetest::RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
    m->seed.run();
    m->stage = 1;
    hv::util::Interruper stop;
    stop.interrupt();
    m->setInterrupt(&stop);
    m->expand.run();
    const auto& t = m->expand.trialCounts;
    EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 0);
    // Each worker popped one patch and left the rest.
    EXPECT_FALSE(m->expand.queue.empty());
    EXPECT_THROW(m->expand.run(), PMVS3::DenseError);
}

} // namespace
