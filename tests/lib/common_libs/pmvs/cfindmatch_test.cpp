// The patch matcher: initialisation, neighbour tests, bound images, the
// seeded run with its stop test, and publication into a real project model.

#include "renderedscene.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/interruper.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

namespace
{

using densetest::PlaneRig;
using PMVS3::CfindMatch;
using PMVS3::Vec4f;

// Adds one patch on the plane, seen by the given images, while seeding.
Patch::Ppatch addPlanePatch(CfindMatch& m, const Vec4f& position, const std::vector<int>& images)
{
    // The cells depend on the position and the image list, so both are filled in before setCells,
    // and addPatch files the patch only once it has its cells. The returned pointer is the one the
    // organizer was given, so a test can later mark that same patch fixed or remove it.
    Patch::Cpatch p;
    p.position = position;
    p.normal = Vec4f(0.0f, 0.0f, -1.0f, 0.0f);
    p.images = images;
    m.patchOrganizer.setCells(p);
    const Patch::Ppatch shared = m.makeSharedPatch(p);
    m.patchOrganizer.addPatch(shared);
    return shared;
}

// The matcher gets project images 4, 1 and 3 but numbers them 0, 1 and 2 in its own lists. Only
// seed.imageMap still leads back to the project numbers, so code that mixes the two numberings
// would pick the wrong photo.
TEST(Matcher, InitialisationCopiesTheOptionsAndSetsTheThresholds)
{
    PlaneRig rig(5);
    PMVS3::Coption option;
    option.initForImages(&rig.cal.cal, {4, 1, 3});
    option.minImageCount = 2;
    CfindMatch m;
    m.initForImages(option, &rig.cal.cal, {4, 1, 3});
    EXPECT_EQ(m.targetImageCount, 3);
    EXPECT_EQ(m.images, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.imageLimit, 3);
    EXPECT_FLOAT_EQ(m.nccThresholdBefore, 0.4f);
    EXPECT_EQ(m.imageLocks.size(), 3u);
    EXPECT_EQ(m.patchOrganizer.gridWidths.size(), 3u);
    EXPECT_TRUE(m.seed.useImageMap);
    EXPECT_EQ(m.seed.imageMap, (std::vector<int>{4, 1, 3}));
    EXPECT_EQ(m.optim.slotTextures.size(), static_cast<std::size_t>(option.threadCount));
    // Matcher image 0 must carry the camera of project image 4. isApprox is relative: with a
    // centre about 4 units from the origin the tolerance is about 4e-5, far below the 0.04 that
    // the x coordinate has to show.
    EXPECT_TRUE(m.photoSet.photo(0).center.head<3>().isApprox(Eigen::Vector3f(0.04f, 0.0f, -4.0f), 1e-5f));
}

TEST(Matcher, NeighbourTests)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    Patch::Cpatch a;
    a.position = Vec4f(0, 0, 0, 1);
    a.normal = Vec4f(0, 0, -1, 0);
    a.depthStep = 0.01f;
    Patch::Cpatch b = a;
    // 0.0625 is a power of two, so it and the quotients by 0.125 are exact in float and the limit
    // can be tested for equality.
    b.position = Vec4f(0.0625f, 0, 0, 1);
    // Same plane: s = 0, a neighbour for any positive threshold; within a
    // radius only while h <= r / u (h = 0.0625 / u = 0.5).
    EXPECT_EQ(m->areNeighbours(a, b, 0.125f, 1e-6f), 1);
    EXPECT_EQ(m->areNeighboursWithinRadius(a, b, 0.125f, 1e-6f, 0.0625f), 1);
    EXPECT_EQ(m->areNeighboursWithinRadius(a, b, 0.125f, 1e-6f, 0.06f), 0);
    // Opposite normals are never neighbours; exactly 120 degrees goes on.
    Patch::Cpatch c = a;
    c.normal = -a.normal;
    EXPECT_EQ(m->areNeighbours(a, c, 0.1f, 100.0f), 0);
    Patch::Cpatch d = a;
    d.position = a.position;
    // Only the z components contribute to the product, -1 * 0.5, so it is exactly -0.5 and the
    // case sits on the limit without rounding.
    d.normal = Vec4f(0.0f, 0.8660254f, 0.5f, 0.0f); // a . d = -0.5
    EXPECT_EQ(m->areNeighbours(a, d, 0.1f, 100.0f), 1);
    // Off the plane by one depth step each: s = 1.
    Patch::Cpatch e = a;
    e.position = Vec4f(0, 0, 0.02f, 1);
    // The thresholds 1.01 and 0.99 bracket s = 1 instead of testing equality, because 0.01 and
    // 0.02 are not exact in float.
    EXPECT_EQ(m->areNeighbours(a, e, 1.0f, 1.01f), 1);
    EXPECT_EQ(m->areNeighbours(a, e, 1.0f, 0.99f), 0);
}

TEST(Matcher, BoundImagesLimitPositions)
{
    PlaneRig rig(3);
    auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
    EXPECT_EQ(m->isInsideBoundImages(Vec4f(100, 0, 0, 1)), 1); // no bound images
    // From here on a position has to pass the test for the listed images. With the empty list
    // above, even a point 100 units aside was accepted.
    m->boundImages = {0, 2};
    EXPECT_EQ(m->isInsideBoundImages(PlaneRig::at(10.0, 10.0)), 1);
    EXPECT_EQ(m->isInsideBoundImages(PlaneRig::at(31.0, 10.0)), 1);
    EXPECT_EQ(m->isInsideBoundImages(PlaneRig::at(31.5, 10.0)), 0);
    EXPECT_EQ(m->isInsideBoundImages(PlaneRig::at(-0.1, 10.0, 2)), 0);
    // The cameras stand at z = -4 and look towards larger z. A bare perspective division would
    // still give this point pixel coordinates near the middle of the image, so the sign of the
    // depth has to be checked as well.
    EXPECT_EQ(m->isInsideBoundImages(Vec4f(0, 0, -8, 1)), 0); // behind
}

// Holds copies of one cluster's three parallel lists. Entry i of points and of cameras belongs to
// the same point, while colours takes three consecutive integers per point.
struct Published {
    std::vector<cv::Point3d> points;
    std::vector<int> colours;
    std::vector<std::vector<int>> cameras;
};

// at() throws when the slot was never created, which fails the test instead of reading out of
// range. The initialisers follow the member order of Published.
Published slot(const hv::ProjectData& data, int k)
{
    return {data.clusterPoints.at(k), data.clusterColours.at(k), data.clusterPointCameras.at(k)};
}

// In the first case the third channel is 94 / 3 = 31.33 and gives 31. In the second, 1273 / 5 =
// 254.6 rounds up to 255 and 1272 / 5 = 254.4 rounds down to 254, so truncation would fail the
// first channel.
TEST(Publication, MeanColourRoundsAndSaturates)
{
    const struct {
        std::vector<cv::Scalar> colours;
        std::vector<int> expected;
    } cases[] = {
        {{{10, 20, 30}, {11, 21, 31}, {12, 22, 33}}, {11, 21, 31}},
        {{{254, 255, 0}, {255, 254, 0}, {255, 254, 0}, {255, 255, 0}, {254, 254, 0}}, {255, 254, 0}},
    };
    for (const auto& c : cases) {
        PlaneRig rig(static_cast<int>(c.colours.size()), c.colours);
        auto m = densetest::makeMatcher(rig.cal.cal, 1, 1);
        hv::ProjectData data;
        data.denseClustered = true;
        m->setProjectData(&data);
        // publishPatches is called directly here, without run, so the test itself creates the slot
        // and tells the matcher its index before publishing.
        m->clusterIndex = data.addDenseCluster();
        std::vector<int> all(c.colours.size());
        std::iota(all.begin(), all.end(), 0);
        addPlanePatch(*m, PlaneRig::at(10.0, 10.0), all);
        m->publishPatches();
        EXPECT_EQ(slot(data, 0).colours, c.expected);
    }
}

TEST(Publication, CamerasPositionsFixedPatchesAndColourOrder)
{
    // Ten cameras are needed because the list below refers to project image 9. They share one
    // colour, so the mean is 10, 20, 30 whichever images see the patch.
    std::vector<cv::Scalar> colours(10, cv::Scalar(10, 20, 30));
    PlaneRig rig(10, colours);
    PMVS3::Coption option;
    option.initForImages(&rig.cal.cal, {4, 9, 2});
    option.threadCount = 1;
    CfindMatch m;
    m.initForImages(option, &rig.cal.cal, {4, 9, 2});
    hv::ProjectData data;
    data.denseClustered = true;
    m.setProjectData(&data);
    m.clusterIndex = data.addDenseCluster();

    const Vec4f position = PlaneRig::at(10.0, 10.0, 4);
    // The images are matcher numbers: 2 stands for project image 2 and 0 for project image 4. The
    // expected camera list {2, 4} therefore checks both the translation and the ascending order.
    const Patch::Ppatch p = addPlanePatch(m, position, {2, 0});
    // A patch marked fixed stays in the organizer but is not published, so two patches give one
    // point.
    addPlanePatch(m, PlaneRig::at(20.0, 10.0, 4), {0, 1})->fixed = 1;
    m.publishPatches();
    const Published out = slot(data, 0);
    ASSERT_EQ(out.points.size(), 1u);
    EXPECT_EQ(out.cameras, (std::vector<std::vector<int>>{{2, 4}}));
    EXPECT_NEAR(out.points[0].x, position[0], 1e-7);
    EXPECT_NEAR(out.points[0].y, position[1], 1e-7);
    EXPECT_EQ(out.colours, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(data.denseNormals.at(0), cv::Point3d(0, 0, -1));
    EXPECT_EQ(data.densePointLabels, std::vector<int>{0});
    // The model shows the colours red, green, blue.
    vtkDataArray* shown = data.densePointCloud->GetPointData()->GetArray("colors");
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetNumberOfTuples(), 1);
    EXPECT_EQ(shown->GetComponent(0, 0), 30);
    EXPECT_EQ(shown->GetComponent(0, 1), 20);
    EXPECT_EQ(shown->GetComponent(0, 2), 10);

    // A later publication without patches empties the slot.
    m.patchOrganizer.removePatch(p);
    // The fixed patch is still in the organizer at this point, so the empty result also confirms
    // that it is skipped.
    m.publishPatches();
    EXPECT_TRUE(slot(data, 0).points.empty());
    EXPECT_TRUE(data.densePoints.empty());
}

TEST(MatcherRun, RunsThreePassesPublishesFourTimesAndStopsOnRequest)
{
    densetest::RenderedScene& s = densetest::RenderedScene::sphere();
    hv::ProjectData data;
    data.denseClustered = true;
    std::vector<int> progress;
    {
        // The matcher lives only in this block while the model outlives it, so the checks after
        // the block read results that no longer depend on the matcher.
        auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
        // What the next pass runs with, read at every progress value (the
        // last one is after the third pass).
        std::vector<float> ncc, nccBefore;
        std::vector<int> count1, stages;
        // A connection to a lambda without a context object calls it directly in the emitting
        // thread, so the values read from the matcher are those at the moment of emission.
        QObject::connect(m.get(), &CfindMatch::percentageCompleted, [&](int v) {
            progress.push_back(v);
            ncc.push_back(m->nccThreshold);
            nccBefore.push_back(m->nccThresholdBefore);
            count1.push_back(m->countThreshold1);
            stages.push_back(m->stage);
        });
        m->setProjectData(&data);
        // With equal lower and upper limits each progress value is 40, so the list checked below
        // counts the emissions.
        m->setPercentageLimits(40, 40);
        m->run();
        EXPECT_EQ(m->clusterIndex, 0);
        // Both thresholds fall by 0.05 after each of the three passes, keeping 0.30 between them.
        // The fourth and fifth emissions therefore see the same values.
        const std::vector<float> nccs{0.70f, 0.65f, 0.60f, 0.55f, 0.55f};
        const std::vector<float> befores{0.40f, 0.35f, 0.30f, 0.25f, 0.25f};
        // The loop stops at the shorter list to avoid reading past the end. The comparison of
        // count1 below is what demands exactly five emissions.
        for (std::size_t k = 0; k < nccs.size() && k < ncc.size(); ++k) {
            EXPECT_NEAR(ncc[k], nccs[k], 1e-6f) << k;
            EXPECT_NEAR(nccBefore[k], befores[k], 1e-6f) << k;
        }
        EXPECT_EQ(count1, (std::vector<int>{4, 2, 2, 2, 2}));
        EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4, 4}));
    }
    EXPECT_EQ(progress, (std::vector<int>{40, 40, 40, 40, 40}));
    EXPECT_GT(data.clusterPoints.at(0).size(), 100u);
    EXPECT_EQ(data.densePoints.size(), data.clusterPoints.at(0).size());

    // The model still holds the points of the first run here. The empty lists at the end therefore
    // show that an interrupted run leaves no earlier result behind and creates no cluster slot.
    hv::util::Interruper stop;
    stop.interrupt();
    progress.clear();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
    QObject::connect(m.get(), &CfindMatch::percentageCompleted, [&](int v) { progress.push_back(v); });
    m->setProjectData(&data);
    m->setInterrupt(&stop);
    m->run();
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(data.densePoints.empty());
    EXPECT_TRUE(data.clusterPoints.empty());
}

} // namespace
