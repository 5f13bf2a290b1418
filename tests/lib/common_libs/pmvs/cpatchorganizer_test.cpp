// The patch organiser: cell rules, insertion by stage, visibility against the
// depth maps, removal, collection and the neighbour search.

#include "renderedscene.h"

#include <gtest/gtest.h>

namespace
{

using densetest::PlaneRig;
using PMVS3::Vec4f;

using densetest::planePatch;

std::size_t cellIndex(const PMVS3::CpatchOrganizer& o, int image, int x, int y)
{
    return static_cast<std::size_t>(y) * o.gridWidths[image] + x;
}

TEST(Organiser, RoundedCellTruncatesTowardsZeroAndSkipsOutside)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    const PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    EXPECT_EQ(o.gridWidths[0], 16);
    EXPECT_EQ(o.gridHeights[0], 12);
    const struct {
        double u;
        bool inside;
        int column;
    } cases[] = {{-1.0, true, 0}, {-1.6, false, -1}, {0.4, true, 0},
                 {2.6, true, 1},  {30.4, true, 15},  {31.5, false, 16}};
    for (const auto& c : cases) {
        int x = 99, y = 99;
        EXPECT_EQ(o.roundedCell(PlaneRig::at(c.u, 5.0), 0, x, y), c.inside) << c.u;
        EXPECT_EQ(x, c.column) << c.u;
        EXPECT_EQ(y, 2);
    }
    // Behind the camera: the projection is -65535 and never a cell.
    int x = 0, y = 0;
    EXPECT_FALSE(o.roundedCell(Vec4f(0.0f, 0.0f, -8.0f, 1.0f), 0, x, y));
    Patch::Cpatch behind;
    behind.position = Vec4f(0.0f, 0.0f, -8.0f, 1.0f);
    m->patchOrganizer.setImagesAndCells(behind, {0, 1, 2});
    EXPECT_TRUE(behind.images.empty());
}

TEST(Organiser, SeedingStageFillsOnlyTheCellLists)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    ASSERT_EQ(m->stage, 0);
    Patch::Cpatch p = planePatch(*m, PlaneRig::at(10.0, 7.0));
    p.visibleImages = {2};
    p.visibleGrids = {{5, 3}};
    const Patch::Ppatch shared = m->makeSharedPatch(p);
    o.addPatch(shared);
    EXPECT_EQ(o.cellPatches[0][cellIndex(o, 0, 5, 3)].size(), 1u);
    EXPECT_TRUE(o.cellVisiblePatches[2][cellIndex(o, 2, 5, 3)].empty());
    for (const auto& cell : o.depthMaps[0])
        EXPECT_EQ(cell, Patch::emptyCell());
    // Every cell inside the grid is visible while seeding; outside none is.
    EXPECT_EQ(o.isVisible(p, 0, 5, 3, 0.5f, 1), 1);
    EXPECT_EQ(o.isVisible(p, 0, 0, 0, 0.5f, 1), 1);
    EXPECT_EQ(o.isVisible(p, 0, -1, 0, 0.5f, 1), 0);
    EXPECT_EQ(o.isVisible(p, 0, 16, 0, 0.5f, 1), 0);
}

TEST(Organiser, DepthMapsTakeTheNearestPatchAndACornerVisitsOneColumn)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    m->stage = 1;
    // u = 10.0 at level 1 is a whole cell coordinate (5): one column, the
    // rows 3 and 4 around v / 2 = 3.65.
    const Patch::Ppatch far = m->makeSharedPatch(planePatch(*m, PlaneRig::at(10.0, 7.3)));
    o.addPatch(far);
    std::vector<std::pair<int, int>> taken;
    for (int y = 0; y < o.gridHeights[0]; ++y)
        for (int x = 0; x < o.gridWidths[0]; ++x)
            if (o.depthMaps[0][cellIndex(o, 0, x, y)] == far)
                taken.emplace_back(x, y);
    EXPECT_EQ(taken, (std::vector<std::pair<int, int>>{{5, 3}, {5, 4}}));

    // A nearer patch on the same ray replaces it; a farther one does not.
    Patch::Cpatch nearer = *far;
    nearer.position = Vec4f(far->position[0] * 0.5f, far->position[1] * 0.5f, -2.0f, 1.0f);
    const Patch::Ppatch near = m->makeSharedPatch(nearer);
    o.updateDepthMaps(near);
    EXPECT_EQ(o.depthMaps[0][cellIndex(o, 0, 5, 3)], near);
    o.updateDepthMaps(far);
    EXPECT_EQ(o.depthMaps[0][cellIndex(o, 0, 5, 3)], near);

    // The depth test: the occluded patch is not visible in that cell, the
    // occluder is, and so is a patch within the threshold of it.
    EXPECT_EQ(o.isVisible(*far, 0, 5, 3, 0.5f, 1), 0);
    EXPECT_EQ(o.isVisible(*near, 0, 5, 3, 0.5f, 1), 1);
    Patch::Cpatch close = nearer;
    close.position[2] += 0.2f * m->optim.getWorldUnit(0, nearer.position);
    EXPECT_EQ(o.isVisible(close, 0, 5, 3, 0.5f, 1), 1);
}

TEST(Organiser, RemovalLeavesOtherHoldersIntactAndCollectionNumbersOnce)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    EXPECT_TRUE((o.collectPatches(0), o.patches.empty()));

    const Patch::Ppatch a = m->makeSharedPatch(planePatch(*m, PlaneRig::at(10.0, 7.0)));
    const Patch::Ppatch b = m->makeSharedPatch(planePatch(*m, PlaneRig::at(20.0, 7.0)));
    b->fixed = 1;
    o.addPatch(a);
    o.addPatch(a); // twice in the same cells
    o.addPatch(b);
    o.collectPatches(0);
    ASSERT_EQ(o.patches.size(), 2u);
    EXPECT_EQ(o.patches[0]->id, 0);
    EXPECT_EQ(o.patches[1]->id, 1);
    o.collectPatches(1);
    EXPECT_EQ(o.patches, std::vector<Patch::Ppatch>{a});
    std::vector<Patch::Ppatch> published;
    o.collectNonFixedPatches(published);
    EXPECT_EQ(published, std::vector<Patch::Ppatch>{a});

    m->expand.pushQueue(a);
    const long holders = a.use_count();
    o.removePatch(a);
    for (int i = 0; i < 2; ++i)
        for (const auto& cell : o.cellPatches[i])
            EXPECT_EQ(std::count(cell.begin(), cell.end(), a), 0);
    EXPECT_EQ(a.use_count(), holders - 4);
    EXPECT_EQ(m->expand.queue.front(), a);
    EXPECT_EQ(a->position, PlaneRig::at(10.0, 7.0));
}

TEST(Organiser, NeighbourSearchScansThreeOrFiveCellsAcross)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    // Coplanar patches one and two cells to the right of the centre cell.
    const Patch::Ppatch centre = m->makeSharedPatch(planePatch(*m, PlaneRig::at(10.0, 10.0)));
    const Patch::Ppatch one = m->makeSharedPatch(planePatch(*m, PlaneRig::at(12.0, 10.0)));
    const Patch::Ppatch two = m->makeSharedPatch(planePatch(*m, PlaneRig::at(14.0, 10.0)));
    for (const auto& p : {two, one, centre})
        o.addPatch(p);
    std::vector<Patch::Ppatch> found;
    o.findNeighbors(*centre, found, 1, 1.0f, 1, 0);
    EXPECT_EQ(found, (std::vector<Patch::Ppatch>{centre, one}));
    found.clear();
    o.findNeighbors(*centre, found, 1, 1.0f, 2, 0);
    EXPECT_EQ(found, (std::vector<Patch::Ppatch>{centre, one, two}));
}

TEST(Organiser, CountsSaturateAndScalesFollowTheImages)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    for (int i = 0; i < 300; ++i)
        o.incrementCount(0, 7);
    EXPECT_EQ(o.cellCounts[0][7], 255);
    o.clearCounts();
    EXPECT_EQ(o.cellCounts[0][7], 0);

    // To first order, moving along the reference ray by the depth step
    // shifts the patch by one pixel in the other images, on average.
    Patch::Cpatch p = planePatch(*m, PlaneRig::at(10.0, 10.0));
    p.images = {0, 1, 2};
    o.setScales(p);
    EXPECT_GT(p.depthStep, 0.0f);
    EXPECT_TRUE(std::isfinite(p.angleStep));
    const Vec4f ray = PMVS3::unit(Vec4f(p.position - m->photoSet.photo(0).center));
    float moved = 0.0f;
    for (int k = 1; k < 3; ++k)
        moved += (m->photoSet.photo(k).project(Vec4f(p.position + ray * (0.01f * p.depthStep)), 1) -
                  m->photoSet.photo(k).project(p.position, 1))
                     .norm();
    EXPECT_NEAR(moved / 2.0f, 0.01f, 0.0005f);
}

} // namespace
