// The patch record: score, tangent axes, shared ownership and the empty cell.

#include "common_libs/pmvs/cpatch.h"

#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Patch::Cpatch;
using Patch::Ppatch;
using PMVS3::Vec4f;

TEST(Patches, DefaultPatch)
{
    const Cpatch p;
    EXPECT_EQ(p.position, Vec4f::Zero());
    EXPECT_EQ(p.normal, Vec4f::Zero());
    EXPECT_EQ(p.ncc, -1.0f);
    EXPECT_EQ(p.targetImageCount, 0);
    EXPECT_EQ(p.directionFlags, 0);
    EXPECT_EQ(p.fixed, 0);
    // With no target images the score is 0 whatever the threshold, even at -1 or below the initial
    // `ncc`.
    for (float t : {-1.0f, 0.0f, 0.7f})
        EXPECT_EQ(p.score(t), 0.0f);
}

TEST(Patches, ScoreGrowsWithTargetImagesAboveTheThreshold)
{
    Cpatch p;
    p.ncc = 0.8f;
    // The score is the excess of `ncc` over the threshold times the number of target images: (0.8
    // - 0.5) x 3 = 0.9. At or below the threshold it is 0 and never negative, so 0.9 gives 0 and
    // not -0.3.
    const struct {
        int count;
        float threshold, score;
    } cases[] = {{1, 0.5f, 0.3f}, {3, 0.5f, 0.9f}, {3, 0.8f, 0.0f}, {3, 0.9f, 0.0f}, {0, 0.1f, 0.0f}};
    for (const auto& c : cases) {
        p.targetImageCount = c.count;
        EXPECT_NEAR(p.score(c.threshold), c.score, 1e-6) << c.count << " " << c.threshold;
    }
}

TEST(Patches, TangentAxes)
{
    const struct {
        Vec4f z, x, y;
        // False where y is not listed. `isApprox` is a relative comparison and would fail against
        // the zero placeholder.
        bool yGiven;
    } cases[] = {
        {Vec4f(0, 0, 1, 0), Vec4f(-1, 0, 0, 0), Vec4f(0, -1, 0, 0), true},
        {Vec4f(1, 0, 0, 0), Vec4f(0, -1, 0, 0), Vec4f(0, 0, -1, 0), true},
        // Neither of the first two components is above 0.5: the third rule.
        {Vec4f(0.5f, 0.5f, 0.70710678f, 0), Vec4f(-0.81649658f, 0, 0.57735027f, 0), Vec4f::Zero(), false},
    };
    for (const auto& c : cases) {
        Vec4f x = Vec4f::Zero(), y = Vec4f::Zero();
        Patch::tangentAxes(c.z, x, y);
        EXPECT_TRUE(x.isApprox(c.x, 1e-5f)) << x.transpose();
        // Built from the returned x and not from the table, so it tests that the axes are
        // right-handed independently of the tolerance on x.
        const Vec4f expectedY = PMVS3::cross3(c.z, x);
        EXPECT_TRUE(y.isApprox(expectedY, 1e-6f)) << y.transpose();
        if (c.yGiven) {
            EXPECT_TRUE(y.isApprox(c.y, 1e-6f)) << y.transpose();
        }
        EXPECT_NEAR(x.dot(c.z), 0.0f, 1e-6f);
        EXPECT_NEAR(y.dot(c.z), 0.0f, 1e-6f);
        // Exactly zero: the axes are directions, and a fourth component would shift the
        // homogeneous points they are added to.
        EXPECT_EQ(x[3], 0.0f);
        EXPECT_EQ(y[3], 0.0f);
    }
}

TEST(Patches, RemovalKeepsThePatchForOtherHolders)
{
    std::vector<Ppatch> organiser;
    for (int i = 0; i < 3; ++i) {
        // The local pointer ends with each pass, which leaves the vector as the single owner.
        Ppatch p(new Cpatch());
        p->ncc = 0.1f * i;
        organiser.push_back(p);
    }
    // Copies the pointer and not the patch, so the middle patch now has two owners.
    std::vector<Ppatch> queue{organiser[1]};
    // Observes the patch without owning it, so it does not keep it alive or change the count
    // checked below.
    const boost::weak_ptr<Cpatch> watch = organiser[1];
    organiser.erase(organiser.begin() + 1);
    // Fatal, because the next line reads through the pointer.
    ASSERT_FALSE(watch.expired());
    EXPECT_FLOAT_EQ(queue[0]->ncc, 0.1f);
    EXPECT_EQ(queue[0].use_count(), 1);
    // Drops the last owner, which destroys the patch at once.
    queue.clear();
    EXPECT_TRUE(watch.expired());
}

TEST(Patches, EmptyCellIsOneObjectKnownByIdentity)
{
    const Ppatch& a = Patch::emptyCell();
    const Ppatch& b = Patch::emptyCell();
    EXPECT_EQ(a.get(), b.get());
    // Same contents at another address: code that looks for the empty cell has to compare
    // pointers, not values.
    const Ppatch lookalike(new Cpatch(*a));
    EXPECT_NE(lookalike.get(), a.get());
}

} // namespace
