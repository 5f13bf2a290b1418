// Seeding on a rendered sphere against its truth, the seeding rules and the
// repeatability of runs.

#include "renderedscene.h"

#include "common_libs/pmvs/cdetectfeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace
{

using densetest::RenderedScene;
using PMVS3::CfindMatch;

std::vector<Patch::Ppatch> seeded(CfindMatch& m)
{
    m.seed.run();
    std::vector<Patch::Ppatch> out;
    m.patchOrganizer.collectNonFixedPatches(out);
    return out;
}

struct Accuracy {
    double medianDistance;
    double medianNormalError;
};

Accuracy accuracy(const RenderedScene& s, const std::vector<Patch::Ppatch>& patches)
{
    std::vector<double> d, a;
    for (const auto& p : patches) {
        const Eigen::Vector3d X(p->position[0], p->position[1], p->position[2]);
        d.push_back(s.scene.surfaceDistance(X));
        a.push_back(densetest::normalError(p->normal, s.scene.surfaceNormal(X)));
    }
    return {densetest::median(d), densetest::median(a)};
}

TEST(Seeding, PatchesLieOnTheRenderedSurface)
{
    RenderedScene& s = RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
    const auto patches = seeded(*m);
    ASSERT_GT(patches.size(), 100u);
    const Accuracy acc = accuracy(s, patches);
    std::cout << "patches " << patches.size() << " median distance " << acc.medianDistance / s.objectSize()
              << " of the size, median normal error " << acc.medianNormalError << " deg" << std::endl;
    EXPECT_LE(acc.medianDistance, 0.001 * s.objectSize());
    EXPECT_LE(acc.medianNormalError, 5.0);
}

// Seeded patches per quadrant of every image they are seen in.
TEST(Seeding, AtLevelOneSeedsCoverEveryQuadrant)
{
    RenderedScene& s = RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
    const auto patches = seeded(*m);
    for (int i = 0; i < m->targetImageCount; ++i) {
        int quadrant[4] = {0, 0, 0, 0};
        const float w = static_cast<float>(m->photoSet.getWidth(i, 1)),
                    h = static_cast<float>(m->photoSet.getHeight(i, 1));
        for (const auto& p : patches) {
            if (std::find(p->images.begin(), p->images.end(), i) == p->images.end())
                continue;
            const PMVS3::Vec3f x = m->photoSet.photo(i).project(p->position, 1);
            ++quadrant[(x[0] >= w / 2 ? 1 : 0) + (x[1] >= h / 2 ? 2 : 0)];
        }
        for (int q = 0; q < 4; ++q)
            EXPECT_GT(quadrant[q], 0) << "image " << i << " quadrant " << q;
    }
}

TEST(Seeding, ImagesWithoutNeighboursOrPointsAndFullCells)
{
    RenderedScene& s = RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;

    // No neighbour image: nothing tried, nothing written.
    m->neighbours[3].clear();
    testing::internal::CaptureStderr();
    m->seed.initialMatch(3, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const auto& cell : o.cellPatches[3])
        EXPECT_TRUE(cell.empty());
    for (std::uint8_t c : o.cellCounts[3])
        EXPECT_EQ(c, 0);

    // Every cell tried twice already: seeds are skipped before refinement.
    std::fill(o.cellCounts[4].begin(), o.cellCounts[4].end(), 2);
    const std::vector<std::uint8_t> companionCounts = o.cellCounts[m->neighbours[4].empty() ? 4 : 5];
    testing::internal::CaptureStderr();
    m->seed.initialMatch(4, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(4,0)");
    for (std::uint8_t c : o.cellCounts[4])
        EXPECT_EQ(c, 2);

    // The cell rule: a cell holding a patch or tried twice takes no seed.
    o.cellCounts[6].assign(o.cellCounts[6].size(), 0);
    EXPECT_EQ(m->seed.canAddSeed(6, 10, 10), 1);
    o.cellCounts[6][static_cast<std::size_t>(10 * o.gridWidths[6] + 10)] = 1;
    EXPECT_EQ(m->seed.canAddSeed(6, 10, 10), 1);
    o.cellCounts[6][static_cast<std::size_t>(10 * o.gridWidths[6] + 10)] = 2;
    EXPECT_EQ(m->seed.canAddSeed(6, 10, 10), 0);
    EXPECT_EQ(m->seed.canAddSeed(6, 11, 10), 1);
    o.cellPatches[6][static_cast<std::size_t>(10 * o.gridWidths[6] + 11)].push_back(
        m->makeSharedPatch(Patch::Cpatch()));
    EXPECT_EQ(m->seed.canAddSeed(6, 11, 10), 0);
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {o.gridWidths[6], 0}, {0, o.gridHeights[6]}})
        EXPECT_EQ(m->seed.canAddSeed(6, x, y), 0) << x << "," << y;
}

TEST(Seeding, CompanionCellsOutsideTheCompanionGridAreSkipped)
{
    RenderedScene& s = RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 1);
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    std::vector<int> companions;
    m->optim.collectNeighbourImages(2, companions);
    ASSERT_FALSE(companions.empty());
    const int b = companions[0];
    // A companion whose grid is one cell: every seed's companion cell but
    // the first lies outside it.
    o.gridWidths[b] = o.gridHeights[b] = 1;
    testing::internal::CaptureStderr();
    m->seed.initialMatch(2, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(2,0)");
    EXPECT_GT(std::count_if(o.cellCounts[2].begin(), o.cellCounts[2].end(), [](std::uint8_t c) { return c > 0; }), 10);
    for (const auto& cell : o.cellPatches[2])
        EXPECT_TRUE(cell.empty());
}

TEST(Seeding, ImagesWithoutSparsePointsReportZero)
{
    RenderedScene& s = RenderedScene::sphere();
    // The same photos with the points of camera 3 left out.
    std::vector<morvex::testkit::TexturedScene::SparsePoint> points = s.points;
    for (auto& p : points)
        p.cameras.erase(std::remove(p.cameras.begin(), p.cameras.end(), 3), p.cameras.end());
    points.erase(std::remove_if(points.begin(), points.end(), [](const auto& p) { return p.cameras.size() < 2; }),
                 points.end());
    densetest::Calibration cal;
    ASSERT_TRUE(s.scene.load(cal.cal, points, s.paths));
    auto m = densetest::makeMatcher(cal.cal, 1, 1);
    m->neighbours[3] = {2, 4};
    testing::internal::CaptureStderr();
    m->seed.initialMatch(3, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(3,0)");
}

TEST(Seeding, MoreThreadsThanImagesAndRepeatableSingleThreadRuns)
{
    RenderedScene& s = RenderedScene::sphere();
    auto positions = [&](int threads) {
        auto m = densetest::makeMatcher(s.cal.cal, 1, threads);
        const auto patches = seeded(*m);
        std::vector<std::array<float, 8>> out;
        for (const auto& p : patches)
            out.push_back({p->position[0], p->position[1], p->position[2], p->normal[0], p->normal[1], p->normal[2],
                           p->ncc, static_cast<float>(p->images.size())});
        EXPECT_EQ(m->seed.threads.size(), static_cast<std::size_t>(threads));
        return std::make_pair(out, patches);
    };
    const auto one = positions(1);
    const auto again = positions(1);
    EXPECT_EQ(one.first, again.first);

    // More workers than the 12 images: the extra ones find no job and end.
    EXPECT_FALSE(positions(16).second.empty());

    // Four workers keep the very seeds of one.
    EXPECT_EQ(positions(4).first, one.first);
}

TEST(Seeding, SeedPointsAreTheUndistortedProjectionsOfTheCamerasPoints)
{
    RenderedScene& s = RenderedScene::sphere();
    const auto seeds = PMVS3::CdetectFeatures::seedPoints(s.cal.cal, 5);
    std::size_t expected = 0;
    for (const auto& p : s.points)
        expected += std::count(p.cameras.begin(), p.cameras.end(), 5);
    ASSERT_EQ(seeds.size(), expected);
    for (const auto& seed : seeds) {
        const Eigen::Vector2d u = s.scene.project(5, seed.point.cast<double>());
        EXPECT_NEAR(seed.u, u.x(), 1e-2);
        EXPECT_NEAR(seed.v, u.y(), 1e-2);
    }
    EXPECT_TRUE(PMVS3::CdetectFeatures::seedPoints(s.cal.cal, 99).empty());
}

// On the temple, images that are each other's companions fill each other's
// cells, so a result that followed the workers' timing would differ from run
// to run: every patch, its serial number and the per-image report must be
// those of one worker, at any count and on a second run.
TEST(Seeding, TempleSeedsAreTheSameForAnyThreadCountAndRun)
{
    const auto& set = densetest::templeSet();
    densetest::Calibration cal;
    ASSERT_TRUE(set.loadWithSparsePoints(cal.cal));
    struct Run {
        std::vector<std::vector<double>> patches;
        std::string report;
    };
    auto seedAt = [&](int threads) {
        auto m = densetest::makeMatcher(cal.cal, 2, threads);
        testing::internal::CaptureStderr();
        const auto patches = seeded(*m);
        Run run{{}, testing::internal::GetCapturedStderr()};
        for (const auto& p : patches) {
            std::vector<double> v{static_cast<double>(p->serial),
                                  p->position[0],
                                  p->position[1],
                                  p->position[2],
                                  p->normal[0],
                                  p->normal[1],
                                  p->normal[2],
                                  p->ncc};
            for (int i : p->images)
                v.push_back(i);
            run.patches.push_back(std::move(v));
        }
        std::sort(run.patches.begin(), run.patches.end());
        return run;
    };
    const Run one = seedAt(1);
    ASSERT_GT(one.patches.size(), 50u);
    for (int threads : {2, 4, 4, 7}) {
        const Run other = seedAt(threads);
        EXPECT_EQ(other.report, one.report) << threads << " threads";
        EXPECT_TRUE(other.patches == one.patches)
            << threads << " threads: " << other.patches.size() << " patches, " << one.patches.size() << " with one";
    }
}

TEST(Seeding, TemplePatchesLieInsideTheObjectsBox)
{
    const auto& set = densetest::templeSet();
    densetest::Calibration cal;
    ASSERT_TRUE(set.loadWithSparsePoints(cal.cal));
    auto m = densetest::makeMatcher(cal.cal, 2, 2);
    const auto patches = seeded(*m);
    ASSERT_GT(patches.size(), 50u);
    // The README's tight box, grown by 1 mm.
    const Eigen::Vector3d low(-0.073568 - 0.001, 0.021728 - 0.001, -0.012445 - 0.001);
    const Eigen::Vector3d high(0.028855 + 0.001, 0.181892 + 0.001, 0.062736 + 0.001);
    std::size_t inside = 0;
    for (const auto& p : patches) {
        const Eigen::Vector3d X(p->position[0], p->position[1], p->position[2]);
        inside += (X.array() >= low.array()).all() && (X.array() <= high.array()).all();
    }
    // The photos also show the plate the temple stands on (y about 0.02,
    // outside the model's box), and the matcher finds points there; seeding
    // must not add outliers of its own beyond those of its sparse points.
    // Seeding is repeatable, and its share (0.909 of 496 patches against
    // 0.949 of the sparse points) trails by 4 %; half a percent is left for
    // rounding on other compilers.
    std::size_t sparseInside = 0;
    for (const auto& p : set.points)
        sparseInside += (p.X.array() >= low.array()).all() && (p.X.array() <= high.array()).all();
    const double sparseFraction = static_cast<double>(sparseInside) / set.points.size();
    const double patchFraction = static_cast<double>(inside) / patches.size();
    std::cout << "temple level 2: " << patches.size() << " seeded, " << patchFraction
              << " inside the box; sparse points " << sparseFraction << std::endl;
    EXPECT_GE(patchFraction, sparseFraction - 0.045);
    EXPECT_GE(patchFraction, 0.9);
}

} // namespace
