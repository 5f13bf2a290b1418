// Scene set-up of the engine's own start-up against synthetic truth: the
// world frame of a tilted ring, image rotations, pruning of points and images.

#include "scenesupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const V3& a, const V3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 unit(const V3& a)
{
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

// A stored camera at c looking at target (along its -z) with the image's up
// near `up`, rolled by `roll` degrees about its viewing axis.
void placeCamera(SfmImageRecord& rec, const V3& c, const V3& target, const V3& up, double roll = 0.0)
{
    const V3 z = unit(sub(c, target));
    const V3 y = unit(sub(up, {dot(up, z) * z[0], dot(up, z) * z[1], dot(up, z) * z[2]}));
    const V3 x = cross(y, z);
    const double r = roll * M_PI / 180.0, cr = std::cos(r), sr = std::sin(r);
    for (int k = 0; k < 3; ++k) {
        rec.stored_rotation[k] = cr * x[k] - sr * y[k];
        rec.stored_rotation[3 + k] = sr * x[k] + cr * y[k];
        rec.stored_rotation[6 + k] = z[k];
    }
    rec.SetStoredTranslation(c.data());
    rec.stored_focal = 800.0;
    rec.camera_valid = true;
    rec.UpdateStoredProjection();
}

V3 centreOf(const SfmImageRecord& rec)
{
    double RT[9];
    rec.StoredRotationTranspose(RT);
    const double* t = rec.stored_translation;
    return {-(RT[0] * t[0] + RT[1] * t[1] + RT[2] * t[2]), -(RT[3] * t[0] + RT[4] * t[1] + RT[5] * t[2]),
            -(RT[6] * t[0] + RT[7] * t[1] + RT[8] * t[2])};
}

// A ring of n cameras of radius `radius` around `centre` in the plane with
// normal `normal`, looking at the centre with their image up along the
// normal; 60 points around the centre.
void tiltedRing(sfmtest::TestEngine& e, int n, const V3& centre, const V3& normal, double radius,
                const std::vector<double>& rolls = {})
{
    const V3 nn = unit(normal);
    const V3 a = unit(cross(nn, {1, 0, 0}));
    const V3 b = cross(nn, a);
    e.images.assign(static_cast<std::size_t>(n), SfmImageRecord());
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * i / n;
        V3 c;
        for (int k = 0; k < 3; ++k)
            c[static_cast<std::size_t>(k)] =
                centre[static_cast<std::size_t>(k)] +
                radius * (std::cos(t) * a[static_cast<std::size_t>(k)] + std::sin(t) * b[static_cast<std::size_t>(k)]);
        placeCamera(e.images[static_cast<std::size_t>(i)], c, centre, nn,
                    rolls.empty() ? 0.0 : rolls[static_cast<std::size_t>(i) % rolls.size()]);
    }
    e.points.clear();
    for (int p = 0; p < 60; ++p) {
        SfmPoint pt;
        for (int k = 0; k < 3; ++k)
            pt.pos[k] = centre[static_cast<std::size_t>(k)] + 0.4 * std::sin(1.3 * p + 2.1 * k);
        e.points.push_back(pt);
    }
}

} // namespace

TEST(SceneSetupTest, RepositionMovesATiltedRingIntoTheSceneFrame)
{
    for (bool fixedScale : {false, true}) {
        SCOPED_TRACE(fixedScale ? "fixed scale" : "rms scale");
        sfmtest::TestEngine e;
        e.fixed_scene_scale = fixedScale;
        const double radius = 3.0;
        tiltedRing(e, 12, {1, 2, 3}, {0.3, 1.0, 0.2}, radius);
        // Image planes through each centre, facing along the viewing axis.
        for (SfmImageRecord& rec : e.images) {
            const V3 c = centreOf(rec);
            for (int k = 0; k < 3; ++k)
                rec.image_plane_normal[k] = rec.stored_rotation[6 + k];
            rec.image_plane_offset = -dot({rec.stored_rotation[6], rec.stored_rotation[7], rec.stored_rotation[8]}, c);
        }
        std::vector<std::vector<double>> before;
        for (const SfmImageRecord& rec : e.images)
            for (const SfmPoint& p : e.points) {
                double proj[2] = {0, 0};
                rec.StoredCameraSeesPoint(p.pos, proj);
                before.push_back({proj[0], proj[1]});
            }

        double centre[3], M[9], scale = 0.0;
        const double k = e.RepositionScene(centre, M, scale);
        const double expectRms = fixedScale ? radius / 1000.0 : 1.0;
        EXPECT_NEAR(k, fixedScale ? 1.0 / 1000.0 : 1.0 / radius, 1e-12);
        EXPECT_NEAR(centre[0], 1.0, 1e-9);
        EXPECT_NEAR(centre[1], 2.0, 1e-9);
        EXPECT_NEAR(centre[2], 3.0, 1e-9);
        double ss = 0.0;
        V3 mean = {0, 0, 0};
        for (const SfmImageRecord& rec : e.images) {
            const V3 c = centreOf(rec);
            EXPECT_NEAR(c[1], 0.0, 1e-9 * expectRms);
            ss += dot(c, c);
            for (int a = 0; a < 3; ++a)
                mean[static_cast<std::size_t>(a)] += c[static_cast<std::size_t>(a)] / 12.0;
            EXPECT_GT(rec.stored_rotation[4], 0.999); // image up along +y
            // The image plane moved with the camera.
            EXPECT_NEAR(dot({rec.image_plane_normal[0], rec.image_plane_normal[1], rec.image_plane_normal[2]}, c) +
                            rec.image_plane_offset,
                        0.0, 1e-9);
            EXPECT_NEAR(rec.image_plane_normal[2], rec.stored_rotation[8], 1e-9);
        }
        EXPECT_NEAR(std::sqrt(ss / 12.0), expectRms, 1e-9 * expectRms);
        EXPECT_NEAR(mean[0], 0.0, 1e-9);
        EXPECT_NEAR(mean[2], 0.0, 1e-9);
        std::size_t idx = 0;
        for (const SfmImageRecord& rec : e.images)
            for (const SfmPoint& p : e.points) {
                double proj[2] = {0, 0};
                rec.StoredCameraSeesPoint(p.pos, proj);
                EXPECT_NEAR(proj[0], before[idx][0], 1e-9 * (1.0 + std::fabs(before[idx][0])));
                EXPECT_NEAR(proj[1], before[idx][1], 1e-9 * (1.0 + std::fabs(before[idx][1])));
                ++idx;
            }
        EXPECT_EQ(e.reposition_scale, k);
    }
}

TEST(SceneSetupTest, ZeroImagePlaneAndMissingReferenceLeaveTheSceneAlone)
{
    const double zero[4] = {0, 0, 0, 0}, T[16] = {2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    double out[4] = {9, 9, 9, 9};
    EXPECT_EQ(TransformPlane(zero, T, out), 0.0);
    for (double v : out)
        EXPECT_EQ(v, 0.0);

    sfmtest::TestEngine e;
    tiltedRing(e, 8, {0, 0, 0}, {0, 1, 0}, 2.0);
    for (const SfmImageRecord& rec : e.images)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rec.image_plane_normal[k], 0.0);
    e.images[3].camera_valid = false;
    e.axis_reference_image = 3;
    const std::vector<SfmImageRecord> before = e.images;
    double centre[3], M[9], scale = 0.0;
    EXPECT_EQ(e.RepositionScene(centre, M, scale), 0.0);
    for (std::size_t i = 0; i < before.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(e.images[i].stored_translation[k], before[i].stored_translation[k]);

    // Planes nobody set stay zero through a repositioning.
    e.axis_reference_image = -1;
    EXPECT_GT(e.RepositionScene(centre, M, scale), 0.0);
    for (const SfmImageRecord& rec : e.images)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rec.image_plane_normal[k], 0.0);
}

// Rolls of 0, 90, 180 and 270 degrees: the code's quarter turns bring the
// image's vertical back onto the scene's up (its sense is kept for half
// turns; the axis estimate that reads the codes uses only the axis).
TEST(SceneSetupTest, ImageRotationsUndoTheRoll)
{
    sfmtest::TestEngine e;
    const std::vector<double> rolls = {0, 90, 0, 180, 0, 270, 0, 90, 0, 180, 0, 270};
    tiltedRing(e, 12, {0, 0, 0}, {0, 1, 0}, 3.0, rolls);
    ASSERT_TRUE(e.ComputeImageRotations());
    const int expected[4] = {0, 1, 2, 3};
    for (std::size_t i = 0; i < 12; ++i) {
        const int roll = static_cast<int>(rolls[i]) / 90;
        EXPECT_EQ(e.images[i].rotation_code, expected[roll]) << i;
        double U[9];
        CameraUpInImage(e.images[i], e.images[i].rotation_code, U);
        EXPECT_GT(std::fabs(U[4]), 0.999) << i; // row 1 (the image's vertical) along y
        if (roll % 2 == 0) {
            EXPECT_GT(U[4], 0.999) << i;
        }
    }
}

TEST(SceneSetupTest, PruneBadPointsByAngleAndViews)
{
    sfmtest::TestEngine e;
    // Three cameras 10 away from the origin, the outer two `angle` apart.
    const auto build = [&](double angle, int views) {
        e.images.assign(3, SfmImageRecord());
        for (int i = 0; i < 3; ++i) {
            const double a = angle * M_PI / 180.0 * i / 2.0;
            placeCamera(e.images[static_cast<std::size_t>(i)], {10 * std::sin(a), 0, 10 * std::cos(a)}, {0, 0, 0},
                        {0, 1, 0});
        }
        e.points.assign(1, SfmPoint());
        for (int i = 0; i < views; ++i)
            e.points[0].views.push_back({i, i});
        e.points[0].colour[0] = 10.0f;
    };
    struct Case {
        double angle;
        int views;
        bool pruned;
    };
    for (const Case& c : {Case{1.4, 3, true}, Case{1.6, 3, false}, Case{30.0, 2, true}}) {
        build(c.angle, c.views);
        e.PruneBadPoints();
        EXPECT_EQ(e.points[0].views.empty(), c.pruned) << c.angle;
        EXPECT_EQ(e.points[0].colour[2], c.pruned ? 255.0f : 0.0f) << c.angle;
    }
}

TEST(SceneSetupTest, RemoveBadImagesDropsWeakImagesAndTheirViews)
{
    sfmtest::TestEngine e;
    tiltedRing(e, 3, {0, 0, 0}, {0, 1, 0}, 3.0);
    e.points.assign(8, SfmPoint());
    for (int p = 0; p < 8; ++p) {
        for (int i = 0; i < 3; ++i)
            if (i != 1 || p < 5)
                e.points[static_cast<std::size_t>(p)].views.push_back({i, p});
    }
    e.SetupImagePoints(0);
    ASSERT_EQ(e.images[1].visible_tracks.size(), 5u);
    e.RemoveBadImages(6);
    EXPECT_TRUE(e.images[0].camera_valid);
    EXPECT_FALSE(e.images[1].camera_valid);
    EXPECT_TRUE(e.images[2].camera_valid);
    for (int p = 0; p < 8; ++p) {
        const auto& views = e.points[static_cast<std::size_t>(p)].views;
        EXPECT_EQ(views.size(), 2u) << p;
        for (const TrackView& v : views)
            EXPECT_NE(v.image, 1);
    }
}
