// The filter stage: gains and the outside filter, the exact filter, the
// quadric and group filters, the grid rebuild, and on the rendered sphere
// the removal of hand-made outliers.

#include "renderedscene.h"

#include <gtest/gtest.h>

namespace
{

using densetest::ErrorCapture;
using densetest::planePatch;
using densetest::PlaneRig;
using PMVS3::Vec4f;

std::size_t cellIndex(const PMVS3::CpatchOrganizer& o, int image, std::pair<int, int> cell)
{
    return static_cast<std::size_t>(cell.second) * o.gridWidths[image] + cell.first;
}

bool held(const PMVS3::CpatchOrganizer& o, const Patch::Ppatch& p)
{
    for (const auto& image : o.cellPatches)
        for (const auto& cell : image)
            if (std::find(cell.begin(), cell.end(), p) != cell.end())
                return true;
    return false;
}

TEST(FilterLines, ClosingLineAndEmptyLists)
{
    {
        ErrorCapture capture;
        PMVS3::Cfilter::closingLine(1200, 66);
        PMVS3::Cfilter::closingLine(0, 0);
        EXPECT_EQ(capture.text.str(), "1200 -> 1134 (94.5\n0 -> 0 (0\n");
    }
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    ErrorCapture capture;
    m->filter.filterNeighbor(1);
    m->filter.filterGroups();
    EXPECT_EQ(capture.text.str(), "FilterNeighbor:\tFilterGroups:\t");
    m->filter.filterOutside();
    EXPECT_NE(capture.text.str().find("Gain (ave/var): 0 0\n0 -> 0 (0\n"), std::string::npos);
}

TEST(FilterThresholds, GroupThresholdFollowsTheListSize)
{
    const struct {
        int n, threshold;
    } cases[] = {{0, 20}, {200000, 20}, {209999, 20}, {210000, 21}, {1000000, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(PMVS3::Cfilter::groupThreshold(c.n), c.threshold) << c.n;
}

TEST(FilterOutside, GainZeroSurvivesAndPressureFromAStrongerPatchRemoves)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    m->stage = 1;
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    // At the threshold: score 0 and nothing presses.
    Patch::Cpatch a = planePatch(*m, PlaneRig::at(8.0, 8.0));
    a.ncc = m->nccThreshold;
    a.targetImageCount = 2;
    const Patch::Ppatch pa = m->makeSharedPatch(a);
    o.addPatch(pa);
    EXPECT_EQ(m->filter.computeGain(*pa, 1), 0.0f);

    // A weak patch and a strong one far in front of it in the same cells:
    // not neighbours, so the strong one presses the weak one below 0.
    Patch::Cpatch weak = planePatch(*m, PlaneRig::at(24.0, 16.0));
    weak.ncc = m->nccThreshold - 0.1f;
    weak.targetImageCount = 2;
    Patch::Cpatch strong = weak;
    strong.position[2] = -1.0f;
    strong.position[0] *= 0.75f;
    strong.position[1] *= 0.75f;
    strong.ncc = 0.95f;
    m->patchOrganizer.setImagesAndCells(strong, {0, 1});
    ASSERT_EQ(strong.grids[0], weak.grids[0]);
    const Patch::Ppatch pw = m->makeSharedPatch(weak);
    const Patch::Ppatch ps = m->makeSharedPatch(strong);
    o.addPatch(pw);
    o.addPatch(ps);
    EXPECT_LT(m->filter.computeGain(*pw, 0), 0.0f);

    ErrorCapture capture;
    m->filter.filterOutside();
    EXPECT_TRUE(held(o, pa));
    EXPECT_FALSE(held(o, pw));
    EXPECT_TRUE(held(o, ps));
    EXPECT_NE(capture.text.str().find("3 -> 2 (66.6667\n"), std::string::npos) << capture.text.str();
}

TEST(NeighbourhoodCheck, NegativeGainOrARoughNeighbourhoodRejects)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    m->stage = 2;
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    Patch::Cpatch alone = planePatch(*m, PlaneRig::at(8.0, 8.0));
    alone.ncc = 0.9f;
    alone.targetImageCount = 2;
    EXPECT_EQ(m->optim.checkNeighbourhood(alone), 0);
    EXPECT_FLOAT_EQ(alone.priority, alone.score(m->nccThreshold));
    EXPECT_EQ(alone.images.size(), 2u);

    // A stronger patch in front in the same cells: negative gain.
    Patch::Cpatch weak = planePatch(*m, PlaneRig::at(24.0, 16.0));
    weak.ncc = 0.75f;
    weak.targetImageCount = 2;
    Patch::Cpatch strong = weak;
    strong.position = Vec4f(weak.position[0] * 0.75f, weak.position[1] * 0.75f, -1.0f, 1.0f);
    strong.ncc = 0.99f;
    o.setImagesAndCells(strong, {0, 1});
    o.addPatch(m->makeSharedPatch(strong));
    EXPECT_EQ(m->optim.checkNeighbourhood(weak), 1);
    EXPECT_LT(weak.priority, 0.0f);
    EXPECT_TRUE(weak.images.empty());

    // Seven neighbours scattered many pixels off its plane: the quadric fails.
    Patch::Cpatch rough = planePatch(*m, PlaneRig::at(14.0, 20.0));
    rough.ncc = 0.9f;
    rough.targetImageCount = 2;
    for (int k = 0; k < 7; ++k) {
        // About four world units (pixels) off the plane; a coarse depth
        // step keeps them neighbours.
        Patch::Cpatch q = planePatch(*m, PlaneRig::at(13.0 + 0.4 * k, 20.0 + (k % 2 ? 0.5 : -0.5)));
        const float signs[7] = {1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
        q.position[2] = signs[k] * 0.06f;
        q.depthStep = 0.1f;
        q.ncc = 0.5f; // presses on nothing
        o.addPatch(m->makeSharedPatch(q));
    }
    std::vector<Patch::Ppatch> neighbours;
    o.findNeighbors(rough, neighbours, 1, 4.0f, 2, 0);
    ASSERT_GT(neighbours.size(), 6u);
    EXPECT_EQ(m->optim.checkNeighbourhood(rough), 1);
    EXPECT_TRUE(rough.images.empty());
}

TEST(FilterExact, SideCellsCountDiagonalOnesDoNot)
{
    PlaneRig rig(4);
    PMVS3::Coption option;
    option.level = 1;
    option.threadCount = 1;
    option.minImageCount = 3;
    option.init(&rig.cal.cal);
    PMVS3::CfindMatch m;
    m.init(option, &rig.cal.cal);
    m.stage = 1;
    PMVS3::CpatchOrganizer& o = m.patchOrganizer;
    Patch::Cpatch p = planePatch(m, PlaneRig::at(16.0, 12.0), {0, 1, 2, 3});
    ASSERT_EQ(p.images.size(), 4u);
    const Patch::Ppatch shared = m.makeSharedPatch(p);
    o.addPatch(shared);
    // An occluder well in front, placed into image 0's depth map by hand.
    Patch::Cpatch front = p;
    front.position[2] = -2.0f;
    const Patch::Ppatch occluder = m.makeSharedPatch(front);
    const auto [cx, cy] = p.grids[0];

    const struct {
        int dx, dy; // the one cell around (cx, cy) left free
        bool visible;
    } cases[] = {{1, 0, true}, {-1, 0, true}, {0, 1, true}, {0, -1, true}, {1, 1, false}, {-1, -1, false}};
    for (const auto& c : cases) {
        shared->images = {0, 1, 2, 3};
        o.setCells(*shared);
        o.removePatch(shared);
        o.addPatch(shared);
        for (auto& cell : o.depthMaps[0])
            cell = occluder;
        o.depthMaps[0][cellIndex(o, 0, {cx + c.dx, cy + c.dy})] = Patch::emptyCell();
        ErrorCapture capture;
        m.filter.filterExact();
        std::vector<int> images = shared->images;
        std::sort(images.begin(), images.end());
        EXPECT_EQ(images, c.visible ? (std::vector<int>{0, 1, 2, 3}) : (std::vector<int>{1, 2, 3}))
            << c.dx << "," << c.dy;
        EXPECT_EQ(shared->targetImageCount, c.visible ? 4 : 3);
        EXPECT_EQ(o.cellPatches[0][cellIndex(o, 0, {cx, cy})].size(), c.visible ? 1u : 0u);
    }
    // Hidden in two images leaves two: fewer than minImageCount, removed.
    o.removePatch(shared);
    shared->images = {0, 1, 2, 3};
    o.setCells(*shared);
    o.addPatch(shared);
    for (int i : {0, 1})
        for (auto& cell : o.depthMaps[i])
            cell = occluder;
    ErrorCapture capture;
    m.filter.filterExact();
    EXPECT_FALSE(held(o, shared));
}

// Neighbours of the patch at the origin of the tangent frame, on the
// surface z = c0 x^2 + c1 y^2 + c2 x y + c3 x + c4 y (plane units).
std::vector<Patch::Ppatch> quadricNeighbours(PMVS3::CfindMatch& m, const Patch::Cpatch& p, int count, const double c[5])
{
    Vec4f x(0.0f, 0.0f, 0.0f, 0.0f), y(0.0f, 0.0f, 0.0f, 0.0f);
    Patch::tangentAxes(p.normal, x, y);
    std::vector<Patch::Ppatch> out;
    for (int k = 0; k < count; ++k) {
        const double u = 0.02 * std::cos(k * 2.1), v = 0.02 * std::sin(k * 1.3 + 0.4);
        const double z = c[0] * u * u + c[1] * v * v + c[2] * u * v + c[3] * u + c[4] * v;
        Patch::Cpatch q = p;
        q.position =
            p.position + static_cast<float>(u) * x + static_cast<float>(v) * y + static_cast<float>(z) * p.normal;
        out.push_back(m.makeSharedPatch(q));
    }
    return out;
}

TEST(FilterQuadric, PointsOnAQuadricPassAndTheThresholdItselfRejects)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    const Patch::Cpatch p = planePatch(*m, PlaneRig::at(16.0, 12.0));
    const double smooth[5] = {3.0, -2.0, 1.5, 0.2, -0.1};
    const auto on = quadricNeighbours(*m, p, 8, smooth);
    m->quadThreshold = 1e-3f;
    EXPECT_EQ(m->filter.filterQuadric(p, on), 0);
    // Residual 0 against a threshold of 0: equal, so rejected.
    const auto flat = quadricNeighbours(*m, p, 8, std::array<double, 5>{}.data());
    m->quadThreshold = 0.0f;
    EXPECT_EQ(m->filter.filterQuadric(p, flat), 1);
    m->quadThreshold = 2.5f;
    EXPECT_EQ(m->filter.filterQuadric(p, flat), 0);
    // Noise of many pixels off the quadric rejects.
    auto rough = on;
    for (std::size_t k = 0; k < rough.size(); k += 2)
        rough[k]->position += (k % 4 == 0 ? 0.3f : -0.3f) * p.normal;
    EXPECT_EQ(m->filter.filterQuadric(p, rough), 1);
}

TEST(FilterNeighbor, FiveNeighboursRejectSixAreFitted)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    m->stage = 1;
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    // Two flat clusters in separate corners: one of 5 patches, one of 6
    // (each patch counts itself among its neighbours).
    std::vector<Patch::Ppatch> five, six;
    for (int k = 0; k < 5; ++k)
        five.push_back(m->makeSharedPatch(planePatch(*m, PlaneRig::at(4.0 + k * 0.5, 4.0))));
    for (int k = 0; k < 6; ++k)
        six.push_back(m->makeSharedPatch(planePatch(*m, PlaneRig::at(24.0 + k * 0.5, 18.0))));
    for (const auto& p : five)
        o.addPatch(p);
    for (const auto& p : six)
        o.addPatch(p);
    ErrorCapture capture;
    m->filter.filterNeighbor(1);
    for (const auto& p : five)
        EXPECT_FALSE(held(o, p));
    for (const auto& p : six)
        EXPECT_TRUE(held(o, p));
    EXPECT_NE(capture.text.str().find("11 -> 6 ("), std::string::npos) << capture.text.str();
}

TEST(FilterGroups, SmallAndIsolatedGroupsGoLargeOnesStay)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    m->stage = 1;
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    std::vector<Patch::Ppatch> block, small;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            block.push_back(m->makeSharedPatch(planePatch(*m, PlaneRig::at(4.0 + 2.0 * c, 4.0 + 2.0 * r))));
    for (int c = 0; c < 19; ++c)
        small.push_back(m->makeSharedPatch(planePatch(*m, PlaneRig::at(24.0 + 0.1 * c, 20.0))));
    const Patch::Ppatch isolated = m->makeSharedPatch(planePatch(*m, PlaneRig::at(28.0, 4.0)));
    for (const auto* list : {&block, &small})
        for (const auto& p : *list)
            o.addPatch(p);
    o.addPatch(isolated);
    ErrorCapture capture;
    m->filter.filterGroups();
    for (const auto& p : block)
        EXPECT_TRUE(held(o, p));
    for (const auto& p : small)
        EXPECT_FALSE(held(o, p));
    EXPECT_FALSE(held(o, isolated));
    EXPECT_NE(capture.text.str().find("FilterGroups:\t20\n45 -> 25 ("), std::string::npos) << capture.text.str();
}

TEST(GridRebuild, SentinelsBehindTheCameraAndTheFirstAtEqualDepth)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 2);
    m->stage = 1;
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    // Empty list: every depth cell the sentinel, every visible cell empty.
    o.depthMaps[0][0] = m->makeSharedPatch(planePatch(*m, PlaneRig::at(1.0, 1.0)));
    o.cellVisiblePatches[1][3].push_back(o.depthMaps[0][0]);
    m->filter.refreshGrids(0);
    for (const auto& image : o.depthMaps)
        for (const auto& cell : image)
            EXPECT_EQ(cell, Patch::emptyCell());
    for (const auto& image : o.cellVisiblePatches)
        for (const auto& cell : image)
            EXPECT_TRUE(cell.empty());

    // Two patches at one depth: the first listed keeps the cell. One behind
    // every camera enters no depth map.
    const Patch::Ppatch first = m->makeSharedPatch(planePatch(*m, PlaneRig::at(10.0, 10.0)));
    const Patch::Ppatch second = m->makeSharedPatch(*first);
    Patch::Cpatch back;
    back.position = Vec4f(0.0f, 0.0f, -8.0f, 1.0f);
    back.normal = Vec4f(0.0f, 0.0f, -1.0f, 0.0f);
    const Patch::Ppatch behind = m->makeSharedPatch(back);
    o.patches = {first, second, behind};
    m->filter.setDepthMaps();
    int taken = 0;
    for (const auto& image : o.depthMaps)
        for (const auto& cell : image) {
            EXPECT_NE(cell, second);
            EXPECT_NE(cell, behind);
            taken += cell == first;
        }
    EXPECT_GT(taken, 0);
}

} // namespace
