// The photo-consistency optimiser: sampling rules, scores on a rendered
// sphere, refinement from perturbed starts, image selection and
// verification.

#include "renderedscene.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <gsl/gsl_vector.h>

#include <random>
#include <set>

namespace
{

using densetest::direction4;
using densetest::point4;
using densetest::RenderedScene;
using PMVS3::CfindMatch;
using PMVS3::Vec3f;
using PMVS3::Vec4f;

// A patch on the true surface seen by the cameras of the sparse point,
// prepared by the optimiser from its first camera.
struct TruePatch {
    Patch::Cpatch patch;
    // Ground truth in double precision, kept beside the patch because the tests move or refine
    // `patch` and still need the values it began from.
    Eigen::Vector3d X;
    Eigen::Vector3d n;
};

// Returns at most `count` patches and may return fewer or none, since candidates with too few
// images are dropped. Callers therefore check the size, or use `at(0)`, which throws on an empty
// result instead of reading past the end.
std::vector<TruePatch> truePatches(const RenderedScene& s, CfindMatch& m, std::size_t count)
{
    std::vector<TruePatch> out;
    // The stride of 3 spreads the sample over the sparse points; it also applies after a
    // `continue`, so a dropped point is not retried.
    for (std::size_t i = 0; i < s.points.size() && out.size() < count; i += 3) {
        const auto& p = s.points[i];
        TruePatch t;
        t.X = p.surface;
        t.n = s.scene.surfaceNormal(p.surface);
        t.patch.position = point4(t.X);
        t.patch.normal = direction4(t.n);
        // The camera that sees the point most frontally as reference.
        int best = p.cameras[0];
        // Cosine between the true normal and the direction to the camera. Starting at -1 lets the
        // first camera not exactly behind the point win, and the strict comparison below keeps the
        // earlier of two equal cameras.
        double bestDot = -1;
        for (int c : p.cameras) {
            const double d = (s.scene.cameras[c].C - t.X).normalized().dot(t.n);
            if (d > bestDot) {
                bestDot = d;
                best = c;
            }
        }
        // The list starts with the reference alone, because the first image is the one the tests
        // treat as reference. Adding candidates lengthens the list and sorting can shorten it, so
        // the count is tested after both.
        t.patch.images = {best};
        m.optim.addCandidateImages(t.patch);
        m.optim.sortImagesByUnit(t.patch);
        if (static_cast<int>(t.patch.images.size()) < m.minImageCount)
            continue;
        // Done once the image list is settled, and just for the patches that are kept.
        m.patchOrganizer.setScales(t.patch);
        out.push_back(t);
    }
    return out;
}

// The image that sees the patch most from behind, or -1 when all face it.
int facingAwayImage(const CfindMatch& m, const Patch::Cpatch& p)
{
    // Both start values describe the case that no camera is behind the patch: a camera has to
    // score strictly below 0 to replace -1, so one seen exactly edge-on does not count.
    int best = -1;
    float lowest = 0.0f;
    for (int c = 0; c < m.imageCount; ++c) {
        // Negative when the angle between the normal and the direction to the camera exceeds 90
        // degrees, which puts the camera behind the plane of the patch.
        const float d = PMVS3::dot4(PMVS3::unit(Vec4f(m.photoSet.photo(c).center - p.position)), p.normal);
        if (d < lowest) {
            lowest = d;
            best = c;
        }
    }
    return best;
}

// Sample positions of a window, at the level the sampling should choose.
std::vector<float> expectedTexture(const Image::Cphoto& photo, const Vec4f& c, const Vec4f& ax, const Vec4f& ay,
                                   int level, int size)
{
    // The perspective projection is replaced by a linear grid: the centre and one step along each
    // axis are projected, and their differences serve as constant pixel steps over the whole
    // window.
    const Vec3f p0 = photo.project(c, level);
    const Vec3f dx = photo.project(Vec4f(c + ax), level) - p0;
    const Vec3f dy = photo.project(Vec4f(c + ay), level) - p0;
    // Integer half width: size 7 gives 3, so the offsets run from -3 to 3 and the middle sample
    // falls on the projected centre.
    const int m = size / 2;
    std::vector<float> out;
    for (int r = 0; r < size; ++r)
        for (int q = 0; q < size; ++q) {
            // For size 7 the first sample, r = q = 0, lies at p0 - 3 dx - 3 dy. Rows follow `ay`
            // and columns `ax`; this order must match that of `sampleTexture`, since the textures
            // are compared index by index.
            const Vec3f s = p0 + static_cast<float>(q - m) * dx + static_cast<float>(r - m) * dy;
            const Vec3f colour = photo.getColor(s[0], s[1], level);
            out.insert(out.end(), {colour[0], colour[1], colour[2]});
        }
    return out;
}

// One matcher serves all tests of the suite, so whatever a test changes in it stays for the next.
// Tests that alter shared settings put them back, and those that use slot 0 fill in the slot
// values they rely on first.
class Optimiser : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, which is why `m` can be bound to `*matcher_`
    // when each test object is built.
    static void SetUpTestSuite() { matcher_ = densetest::makeMatcher(RenderedScene::sphere().cal.cal, 1, 1); }
    // Destroys the matcher when the suite ends instead of leaving it to the destruction of static
    // objects at program exit.
    static void TearDownTestSuite() { matcher_.reset(); }
    RenderedScene& s = RenderedScene::sphere();
    CfindMatch& m = *matcher_;
    static std::unique_ptr<CfindMatch> matcher_;
};
// Null until `SetUpTestSuite` has run.
std::unique_ptr<CfindMatch> Optimiser::matcher_;

TEST_F(Optimiser, PyramidLevelFollowsTheProjectedAxes)
{
    // `at(0)` turns an empty result into an exception, and so into a failed test.
    const TruePatch t = truePatches(s, m, 1).at(0);
    const int ref = t.patch.images[0];
    Vec4f ax, ay;
    m.optim.computePatchAxes(ref, t.patch.position, t.patch.normal, ax, ay);
    const Image::Cphoto& photo = m.photoSet.photo(ref);
    // One pixel at level 1 by construction.
    EXPECT_NEAR((photo.project(Vec4f(t.patch.position + ax), 1) - photo.project(t.patch.position, 1)).norm(), 1.0f,
                1e-3f);
    // 4 px axes at level 1 sample level 3 (k = 2); 0.25 px axes would ask
    // for k = -2 and sample level 0 (k = -1).
    const struct {
        // Factor on axes that span one pixel at level 1, hence the axis length in level 1 pixels.
        float scale;
        int level;
        // Distance between neighbouring samples at the chosen level. It halves with each level up:
        // 4 px at level 1 are 4 / 2^2 = 1 px at level 3, and 0.25 px become 0.5 px at level 0.
        float spacing;
    } cases[] = {{4.0f, 3, 1.0f}, {0.25f, 0, 0.5f}, {1.0f, 1, 1.0f}, {2.8f, 2, 1.4f}, {2.9f, 3, 0.725f}};
    // The scales 2.8 and 2.9 lie on either side of 2^1.5 = 2.83, where the rounded base 2
    // logarithm goes from 1 to 2. So 2.8 stays one level up at 1.4 px, while 2.9 goes two levels
    // up at 0.725 px.
    for (const auto& c : cases) {
        std::vector<float> texture;
        ASSERT_EQ(m.optim.sampleTexture(t.patch.position, ax * c.scale, ay * c.scale, t.patch.normal, ref, 7, texture),
                  0)
            << c.scale;
        const std::vector<float> expected =
            expectedTexture(photo, t.patch.position, ax * c.scale, ay * c.scale, c.level, 7);
        // Fatal on a mismatch, because the loop below indexes both vectors with the same k.
        ASSERT_EQ(texture.size(), expected.size());
        for (std::size_t k = 0; k < texture.size(); ++k)
            ASSERT_NEAR(texture[k], expected[k], 1e-2f) << c.scale << " sample " << k;
        const Vec3f d =
            photo.project(Vec4f(t.patch.position + ax * c.scale), c.level) - photo.project(t.patch.position, c.level);
        EXPECT_NEAR(d.norm(), c.spacing, 1e-2f) << c.scale;
    }
}

TEST_F(Optimiser, WindowMarginIsThreePixels)
{
    // The limits are written relative to the image size at level 1, the level passed to the check,
    // so the cases hold for other photo sizes too.
    const int w = m.photoSet.getWidth(0, 1), h = m.photoSet.getHeight(0, 1);
    const Vec3f dx(1, 0, 0), dy(0, 1, 0);
    // With size 7 and unit steps the window reaches 3 px to each side. A centre at 6 puts the
    // first sample at 3, which is still inside. At the far side w - 7.01 ends at w - 4.01 and
    // passes, while w - 7 ends exactly at w - 4 and fails: the lower limit is inclusive, the upper
    // one exclusive. A NaN centre has to be refused as well.
    const struct {
        float x, y;
        int inside;
    } cases[] = {
        {6.0f, 6.0f, 1},      {5.99f, 6.0f, 0},     {6.0f, 5.99f, 0},          {w - 7.01f, h - 7.01f, 1},
        {w - 7.0f, 20.0f, 0}, {20.0f, h - 7.0f, 0}, {std::nanf(""), 20.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.optim.isWindowInside(0, 7, Vec3f(c.x, c.y, 1.0f), dx, dy, 1), c.inside) << c.x << "," << c.y;
}

TEST_F(Optimiser, TexturesNeedAFacingPatchWithinSixtyDegrees)
{
    const TruePatch t = truePatches(s, m, 1).at(0);
    const int ref = t.patch.images[0];
    Vec4f ax, ay;
    m.optim.computePatchAxes(ref, t.patch.position, t.patch.normal, ax, ay);
    const Vec4f ray = PMVS3::unit(Vec4f(m.photoSet.photo(ref).center - t.patch.position));
    // A normal turned by the given angle from the viewing ray.
    auto turned = [&](double degrees) {
        // `side` is a unit vector perpendicular to the ray, so cos(a) r + sin(a) side is again a
        // unit vector at exactly the angle a from it. This needs a ray that is not parallel to the
        // z axis, where the cross product vanishes.
        const Eigen::Vector3f r = ray.head<3>();
        const Eigen::Vector3f side = r.cross(Eigen::Vector3f(0, 0, 1)).normalized();
        const float a = static_cast<float>(degrees * M_PI / 180.0);
        Vec4f n;
        n << std::cos(a) * r + std::sin(a) * side, 0.0f;
        return n;
    };
    // Filled beforehand to show that a refused call empties the output and leaves no old samples
    // behind.
    std::vector<float> texture(5, 1.0f);
    EXPECT_EQ(m.optim.sampleTexture(t.patch.position, ax, ay, -ray, ref, 7, texture), 1);
    EXPECT_TRUE(texture.empty());
    // 61 and 59 degrees enclose the limit from both sides without depending on rounding at exactly
    // 60.
    EXPECT_EQ(m.optim.sampleTexture(t.patch.position, ax, ay, turned(61.0), ref, 7, texture), 1);
    EXPECT_EQ(m.optim.sampleTexture(t.patch.position, ax, ay, turned(59.0), ref, 7, texture), 0);
    // 7 x 7 samples with three colour channels each, 147 values.
    EXPECT_EQ(texture.size(), 3u * 49u);

    std::vector<float> units;
    Patch::Cpatch away = t.patch;
    away.normal = -ray;
    m.optim.computeImageUnits(away, units);
    // An image behind the patch gets this fixed large unit instead of a negative or infinite one.
    // The value is 2^30, which a float holds exactly, so the comparison can be exact.
    EXPECT_EQ(units.at(0), 1073741824.0f);
}

TEST_F(Optimiser, ImpossibleComparisonsScoreTwo)
{
    // Each channel is constant over the window (40, 41 and 42) but the channels differ. The zeros
    // expected below need the mean taken per channel: with one common mean of 41, values of -1 and
    // 1 would be left over. They also need the zero deviation handled without a division that
    // gives NaN.
    std::vector<float> uniform(3 * 49);
    for (std::size_t k = 0; k < uniform.size(); ++k)
        uniform[k] = static_cast<float>(40 + k % 3);
    PMVS3::Coptim::normalizeTexture(uniform);
    for (float v : uniform)
        EXPECT_EQ(v, 0.0f);

    const TruePatch t = truePatches(s, m, 1).at(0);
    // A single image leaves no pair to correlate, so the result is the worst score and not a
    // perfect one.
    EXPECT_EQ(m.optim.computeMeanNCC(t.patch.position, t.patch.normal, {t.patch.images[0]}), 2.0);
    // A reference the patch faces away from: every cost is 2.0, its own
    // included.
    const int behind = facingAwayImage(m, t.patch);
    // Fatal, because -1 would otherwise enter the image list as an index.
    ASSERT_GE(behind, 0);
    std::vector<int> photos = t.patch.images;
    // The front position makes it the reference, against which the other images are compared.
    photos.insert(photos.begin(), behind);
    std::vector<float> costs;
    m.optim.computeCosts(t.patch, costs, photos, 0, 1);
    EXPECT_EQ(costs, std::vector<float>(photos.size(), 2.0f));

    // Without a usable scale the unit falls back to exactly 1. The check is non-fatal, so the line
    // that restores the shared value is reached even when it fails.
    const float saved = m.optim.planeScales[0];
    m.optim.planeScales[0] = 0.0f;
    EXPECT_EQ(m.optim.getWorldUnit(0, t.patch.position), 1.0f);
    m.optim.planeScales[0] = saved;
}

TEST_F(Optimiser, TruePatchesCorrelateAndMovedOnesDoNot)
{
    const auto patches = truePatches(s, m, 40);
    // Enough patches for the medians to mean something. Medians are compared so that a few poorly
    // textured or partly hidden patches do not decide the result.
    ASSERT_GE(patches.size(), 20u);
    std::vector<double> atTruth, moved;
    for (const TruePatch& t : patches) {
        atTruth.push_back(m.optim.computeMeanNCC(t.patch.position, t.patch.normal, t.patch.images));
        // Points from the reference camera to the patch. Moving along it leaves the projected
        // centre in the reference image where it was, so the score falls because the other images
        // now see a different piece of surface.
        const Vec4f ray = PMVS3::unit(Vec4f(t.patch.position - m.photoSet.photo(t.patch.images[0]).center));
        moved.push_back(m.optim.computeMeanNCC(Vec4f(t.patch.position + 2.0f * t.patch.depthStep * ray), t.patch.normal,
                                               t.patch.images));
    }
    EXPECT_GE(densetest::median(atTruth), 0.9);
    EXPECT_LT(densetest::median(moved), densetest::median(atTruth) - 0.2);
}

TEST_F(Optimiser, ParametersRoundTrip)
{
    const TruePatch t = truePatches(s, m, 1).at(0);
    Patch::Cpatch p = t.patch;
    const int ref = p.images[0];
    // Encoding and decoding take their origin and units from the slot named by the last argument,
    // slot 0 here. No refinement has run to fill it, so the test sets the centre, ray, images and
    // both step sizes by hand.
    m.optim.slotCentres[0] = p.position;
    m.optim.slotRays[0] = PMVS3::unit(Vec4f(p.position - m.photoSet.photo(ref).center));
    m.optim.slotImages[0] = p.images;
    m.optim.slotDepthSteps[0] = p.depthStep;
    m.optim.slotAngleSteps[0] = PMVS3::Coptim::kAngleStep;

    double q[3];
    Vec4f back;
    // The normal looking straight back along the reference camera's viewing axis is the origin of
    // the two angles, so it encodes as zero in both.
    back << -m.optim.zAxes[ref], 0.0f;
    m.optim.encodeParameters(p.position, back, q, 0);
    // Exact, since the position equals the slot centre and the difference is zero before any
    // scaling.
    EXPECT_EQ(q[0], 0.0);
    EXPECT_NEAR(q[1], 0.0, 1e-3);
    EXPECT_NEAR(q[2], 0.0, 1e-3);
    // The reverse direction: three zeros have to give back the slot centre unchanged and the
    // normal opposite to the viewing axis.
    const double zero[3] = {0.0, 0.0, 0.0};
    Vec4f centre, normal;
    m.optim.decodeParameters(zero, centre, normal, 0);
    EXPECT_EQ(centre, p.position);
    EXPECT_TRUE(normal.isApprox(back, 1e-6f));

    // Depth is counted in depth steps along the slot's ray, so a shift of 1.5 steps has to encode
    // as 1.5.
    const Vec4f shifted = p.position + 1.5f * p.depthStep * m.optim.slotRays[0];
    m.optim.encodeParameters(shifted, p.normal, q, 0);
    EXPECT_NEAR(q[0], 1.5, 1e-3);
    m.optim.decodeParameters(q, centre, normal, 0);
    EXPECT_TRUE(centre.isApprox(shifted, 1e-5f));
    EXPECT_TRUE(normal.isApprox(p.normal, 1e-4f));

    // A normal whose y component rounds above 1 is clamped, not NaN.
    Vec4f up;
    up << m.optim.yAxes[ref] * 1.0000002f, 0.0f;
    m.optim.encodeParameters(p.position, up, q, 0);
    // Angles are counted in units of `kAngleStep`, hence the multiplication back to radians. The
    // clamped y component of 1 gives a right angle. The other angle has next to nothing to be
    // computed from at this pole, but has to stay finite.
    EXPECT_NEAR(q[2] * PMVS3::Coptim::kAngleStep, M_PI / 2, 1e-3);
    EXPECT_TRUE(std::isfinite(q[1]));
}

TEST_F(Optimiser, RefinementConvergesFromPerturbedStarts)
{
    const auto patches = truePatches(s, m, 60);
    ASSERT_GE(patches.size(), 30u);
    // The fixed seed repeats the same starts on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> offset(-3.0, 3.0), turn(-1.0, 1.0);
    int good = 0, total = 0;
    for (const TruePatch& t : patches) {
        Patch::Cpatch p = t.patch;
        const Vec4f ray = PMVS3::unit(Vec4f(p.position - m.photoSet.photo(p.images[0]).center));
        // Up to three depth steps towards or away from the reference camera, along its ray.
        p.position += static_cast<float>(offset(generator)) * p.depthStep * ray;
        // Tilted by up to 15 degrees about a random axis perpendicular to it.
        Eigen::Vector3d axis = t.n.cross(Eigen::Vector3d(turn(generator), turn(generator), turn(generator)));
        axis.normalize();
        // `turn` lies between -1 and 1, so the tilt is 7.5 (1 + turn) degrees: -1 gives 0, 0 gives
        // 7.5 and values near 1 give almost 15.
        const Eigen::Vector3d n = Eigen::AngleAxisd(7.5 * (1.0 + turn(generator)) * M_PI / 180.0, axis) * t.n;
        p.normal = direction4(n);
        m.optim.refinePatch(p, 0, 100);
        // Counted before the check for dropped patches, so a refinement that gives up lowers the
        // success rate.
        ++total;
        if (p.images.empty())
            continue;
        const Eigen::Vector3d X(p.position[0], p.position[1], p.position[2]);
        // The truth is looked up at the refined position and not at the starting point: a patch
        // may settle on a neighbouring piece of the surface and still be right, provided its
        // normal fits there.
        if (s.scene.surfaceDistance(X) <= 0.001 * s.objectSize() &&
            densetest::normalError(p.normal, s.scene.surfaceNormal(X)) <= 5.0)
            ++good;
    }
    // With 60 patches at least 54 have to end on the surface with a matching normal.
    EXPECT_GE(good, 0.9 * total) << good << " of " << total;
}

TEST_F(Optimiser, MissingReferenceTextureIsRejected)
{
    TruePatch t = truePatches(s, m, 1).at(0);
    const int behind = facingAwayImage(m, t.patch);
    ASSERT_GE(behind, 0);
    Patch::Cpatch p = t.patch;
    p.images.insert(p.images.begin(), behind);
    // Without a reference texture the cost is 2.0 everywhere; the simplex
    // never shrinks, and the refinement ends as unconverged: no images.
    EXPECT_EQ(m.optim.computePatchCost(p.position, p.normal, p.images, 0, 1), 2.0f);
    // A copy, because the failed refinement clears the image list and the last part of the test
    // needs `p` with its images.
    Patch::Cpatch refined = p;
    m.optim.refinePatch(refined, 0, 100);
    EXPECT_TRUE(refined.images.empty());
    // A patch without images is refused by the verification too, so a failed refinement cannot
    // slip through the next stage.
    EXPECT_EQ(m.optim.verifyPatch(refined, 0, 1), 1);
    // Scored 1 - r^-1(2.0) = 1.4 with its images kept, the verification
    // finds every dissimilarity 2.0 and keeps the reference alone, which
    // the angle test then drops: rejected with no images.
    p.ncc = 1.4f;
    EXPECT_EQ(m.optim.verifyPatch(p, 0, 1), 1);
    EXPECT_TRUE(p.images.empty());
}

TEST_F(Optimiser, OnlyTheFirstImageLimitImagesEnterTheCost)
{
    // The lists of six and ten images below are built around this limit, so another value would
    // make the comparison pointless.
    ASSERT_EQ(m.imageLimit, 6);
    const TruePatch t = truePatches(s, m, 1).at(0);
    // Starts with the patch's own images, reference first, and is filled up with the lowest image
    // numbers not yet in it.
    std::vector<int> six = t.patch.images;
    for (int c = 0; six.size() < 6; ++c)
        if (std::find(six.begin(), six.end(), c) == six.end())
            six.push_back(c);
    // Begins with the same six in the same order, so the two lists differ just in what follows the
    // limit.
    std::vector<int> ten = six;
    for (int c = 0; ten.size() < 10; ++c)
        if (std::find(ten.begin(), ten.end(), c) == ten.end())
            ten.push_back(c);
    // One weight for each image of the longer list, all equal, so that the weighting cannot cause
    // a difference.
    m.optim.slotWeights[0].assign(10, 1.0f);
    const float a = m.optim.computePatchCost(t.patch.position, t.patch.normal, six, 0, 1);
    const float b = m.optim.computePatchCost(t.patch.position, t.patch.normal, ten, 0, 1);
    // Exact equality: images past the limit may not even change the rounding. The check that
    // follows rules out that both costs agree merely because both are the failure value 2.0.
    EXPECT_EQ(a, b);
    EXPECT_LT(a, 2.0f);

    // The same rule for the cost the minimiser calls, which reads its patch data from the slot and
    // not from arguments.
    m.optim.slotCentres[0] = t.patch.position;
    m.optim.slotRays[0] = PMVS3::unit(Vec4f(t.patch.position - m.photoSet.photo(six[0]).center));
    m.optim.slotDepthSteps[0] = t.patch.depthStep;
    m.optim.slotAngleSteps[0] = PMVS3::Coptim::kAngleStep;
    double q[3];
    m.optim.slotImages[0] = six;
    m.optim.encodeParameters(t.patch.position, t.patch.normal, q, 0);
    // Owned by the test. The checks wait until after `gsl_vector_free`, so no early return can
    // skip it.
    gsl_vector* v = gsl_vector_alloc(3);
    for (int i = 0; i < 3; ++i)
        gsl_vector_set(v, i, q[i]);
    // Handed over through an untyped pointer, it tells the static cost function which optimiser
    // and which slot to use.
    PMVS3::Coptim::RefinementBlock block{&m.optim, 0};
    const double costSix = PMVS3::Coptim::refinementCost(v, &block);
    // The parameters and the other slot values stay as they were; the image list is the single
    // change between the two calls.
    m.optim.slotImages[0] = ten;
    const double costTen = PMVS3::Coptim::refinementCost(v, &block);
    gsl_vector_free(v);
    EXPECT_EQ(costSix, costTen);
    EXPECT_LT(costSix, 2.0);
}

TEST_F(Optimiser, SelectionRules)
{
    const TruePatch t = truePatches(s, m, 1).at(0);

    // All images non-target: no reference can be chosen.
    const int saved = m.targetImageCount;
    // Leaves images 0 and 1 as targets, so 5, 6 and 7 are all outside the target range.
    m.targetImageCount = 2;
    Patch::Cpatch others = t.patch;
    others.images = {5, 6, 7};
    m.optim.chooseReferenceImage(others, 0);
    EXPECT_TRUE(others.images.empty());
    m.targetImageCount = saved;

    // Seen from below by no camera: fewer than two facing images.
    Patch::Cpatch down = t.patch;
    down.normal = Vec4f(0.0f, 0.0f, -1.0f, 0.0f);
    m.optim.sortImagesByUnit(down);
    EXPECT_TRUE(down.images.empty());
    // The sort has just emptied the list, so it is filled again to make `preparePatch` reject the
    // patch for its normal and not for missing images.
    down.images = t.patch.images;
    EXPECT_EQ(m.optim.preparePatch(down, 0, 1), 1);

    // Neighbour images: on the ring 0 and 11 are adjacent, but with a
    // sequence threshold of 2 only the images 1 and 2 stay.
    const auto savedNeighbours = m.neighbours[0];
    m.neighbours[0] = {1, 2, 3, 9, 10, 11};
    std::vector<int> out;
    m.optim.collectNeighbourImages(0, out);
    // Images 3 and 9 are dropped as too far round the ring. The order of 1 and 11, equally far
    // from image 0 on either side, is left open, so sets are compared; the next check requires
    // these two before 2 and 10.
    EXPECT_EQ(std::set<int>(out.begin(), out.end()), (std::set<int>{1, 2, 10, 11}));
    EXPECT_EQ(std::set<int>(out.begin(), out.begin() + 2), (std::set<int>{1, 11}));
    // The threshold works on the difference of image numbers, not on the position in the ring: 10
    // and 11 differ from 0 by more than 2 and go, although camera 11 stands right beside camera 0.
    m.sequenceThreshold = 2;
    m.optim.collectNeighbourImages(0, out);
    EXPECT_EQ(out, (std::vector<int>{1, 2}));
    m.sequenceThreshold = -1;
    m.neighbours[0] = savedNeighbours;
}

// Cameras looking at the origin from angle theta (degrees) off the normal
// (0, -1, 0), in the x-y plane, at the given distance.
Eigen::Vector3d around(double degrees, double distance)
{
    // Zero degrees gives (0, -distance, 0), straight in front of the patch. Positive angles turn
    // towards +x and negative ones towards -x, so -30 stands on the other side from 20 and 25.
    const double a = degrees * M_PI / 180.0;
    return distance * Eigen::Vector3d(std::sin(a), -std::cos(a), 0.0);
}

TEST(Selection, ImagesSeenFromNearlyOneDirectionAreTakenLater)
{
    const double cos20 = std::cos(20.0 * M_PI / 180.0), cos25 = std::cos(25.0 * M_PI / 180.0),
                 cos30 = std::cos(30.0 * M_PI / 180.0);
    const double unitB = 4.0 / cos20; // distance / cos(angle), as the units go
    // D's unit below, then above twice the unit of B and C (5 degrees apart).
    for (const double factor : {1.5, 2.5}) {
        densetest::Calibration cal;
        // With unit = distance / cos(angle), the first camera has 4, the second 4 / cos 20 = 4.26,
        // and the third, at distance 3.86, again 4.26. The cosine of 30 cancels for the fourth,
        // leaving 1.5 x 4.26 = 6.39 or 2.5 x 4.26 = 10.64, on either side of twice 4.26 = 8.51.
        const std::vector<Eigen::Vector3d> centres = {around(0, 4), around(20, 4), around(25, 4 * cos25 / cos20),
                                                      around(-30, factor * unitB * cos30)};
        ASSERT_TRUE(densetest::loadScene(
            cal.cal, densetest::camerasLookingAt(centres, std::vector<Eigen::Vector3d>(4, Eigen::Vector3d::Zero())), {},
            {}));
        // Declared before the matcher, so the directory with the photos is removed after the
        // matcher is destroyed.
        QTemporaryDir dir;
        densetest::writePhotos(cal.cal, dir);
        auto m = densetest::makeMatcher(cal.cal, 1, 1);
        Patch::Cpatch p;
        p.position = Vec4f(0, 0, 0, 1);
        p.normal = Vec4f(0, -1, 0, 0);
        p.images = {0, 1, 2, 3};
        m->optim.sortImagesByUnit(p);
        ASSERT_EQ(p.images.size(), 4u);
        EXPECT_EQ(p.images[0], 0);
        // One of the two close cameras comes second. At factor 1.5 the fourth camera overtakes the
        // other one and takes index 2; at 2.5 it stays last at index 3.
        const int d = factor < 2.0 ? 2 : 3;
        EXPECT_EQ(p.images[static_cast<std::size_t>(d)], 3) << factor;
        const int other = factor < 2.0 ? 3 : 2;
        // Cameras 1 and 2 have equal units up to rounding, so which of them comes first is left
        // open.
        EXPECT_EQ((std::set<int>{p.images[1], p.images[static_cast<std::size_t>(other)]}), (std::set<int>{1, 2}));
    }
}

} // namespace
