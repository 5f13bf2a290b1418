// Scene set-up of the engine's own start-up against synthetic truth: the
// world frame of a tilted ring, image rotations, pruning of points and images.

#include "enginescene.h"
#include "scenesupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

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
// Needs a vector of nonzero length, as the length is a divisor. The callers below choose their
// directions accordingly.
V3 unit(const V3& a)
{
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

// A stored camera at c looking at target (along its -z) with the image's up
// near `up`, rolled by `roll` degrees about its viewing axis.
void placeCamera(SfmImageRecord& rec, const V3& c, const V3& target, const V3& up, double roll = 0.0)
{
    // The camera looks along its negative z, so z points from the target back to the camera.
    const V3 z = unit(sub(c, target));
    // Subtracting the part of up that lies along z leaves the image's vertical. The direction up
    // must not be parallel to the viewing axis, or nothing would remain to normalise.
    const V3 y = unit(sub(up, {dot(up, z) * z[0], dot(up, z) * z[1], dot(up, z) * z[2]}));
    // With y and z of unit length and perpendicular, the cross product is already a unit vector
    // and completes a right-handed frame.
    const V3 x = cross(y, z);
    const double r = roll * M_PI / 180.0, cr = std::cos(r), sr = std::sin(r);
    for (int k = 0; k < 3; ++k) {
        // The rows of the rotation are the camera's axes in world coordinates, and the roll mixes
        // the first two. At 90 degrees row 0 becomes -y and row 1 becomes x, while the viewing
        // axis in row 2 is unaffected.
        rec.stored_rotation[k] = cr * x[k] - sr * y[k];
        rec.stored_rotation[3 + k] = sr * x[k] + cr * y[k];
        rec.stored_rotation[6 + k] = z[k];
    }
    // The camera centre is passed in, but what gets stored is the translation t belonging to the
    // rotation, which has to be in place by now. centreOf does the reverse.
    rec.SetStoredTranslation(c.data());
    rec.stored_focal = 800.0;
    rec.camera_valid = true;
    // The projection is derived from the stored values, so it is refreshed last, after the
    // rotation, translation and focal length are set.
    rec.UpdateStoredProjection();
}

// Solves R c + t = 0 for the centre, c = -R^T t. The tests use it to read positions back after the
// engine has changed the stored values.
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
    // The normal may have any length but must not run along the x axis, since the first in-plane
    // direction is its cross product with x.
    const V3 nn = unit(normal);
    const V3 a = unit(cross(nn, {1, 0, 0}));
    const V3 b = cross(nn, a);
    e.images.assign(static_cast<std::size_t>(n), SfmImageRecord());
    for (int i = 0; i < n; ++i) {
        // Even steps round the circle, 30 degrees for 12 cameras, so the mean of the camera
        // centres is the ring's centre.
        const double t = 2.0 * M_PI * i / n;
        V3 c;
        for (int k = 0; k < 3; ++k)
            c[static_cast<std::size_t>(k)] =
                centre[static_cast<std::size_t>(k)] +
                radius * (std::cos(t) * a[static_cast<std::size_t>(k)] + std::sin(t) * b[static_cast<std::size_t>(k)]);
        // A short list of rolls repeats: six values on 12 cameras are each used twice.
        placeCamera(e.images[static_cast<std::size_t>(i)], c, centre, nn,
                    rolls.empty() ? 0.0 : rolls[static_cast<std::size_t>(i) % rolls.size()]);
    }
    e.points.clear();
    for (int p = 0; p < 60; ++p) {
        // Sines of the index scatter the points without a random generator. Each coordinate stays
        // within 0.4 of the centre, so the points lie at most 0.7 away, well inside the ring.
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
            // A plane n.x + d = 0 through the centre c needs d = -n.c; the normal is the camera's
            // viewing axis, row 2 of its rotation.
            const V3 c = centreOf(rec);
            for (int k = 0; k < 3; ++k)
                rec.image_plane_normal[k] = rec.stored_rotation[6 + k];
            rec.image_plane_offset = -dot({rec.stored_rotation[6], rec.stored_rotation[7], rec.stored_rotation[8]}, c);
        }
        // Moving, turning and uniformly scaling cameras and points together must not change where
        // a point projects. The projections are recorded here and compared afterwards.
        std::vector<std::vector<double>> before;
        for (const SfmImageRecord& rec : e.images)
            for (const SfmPoint& p : e.points) {
                double proj[2] = {0, 0};
                rec.StoredCameraSeesPoint(p.pos, proj);
                before.push_back({proj[0], proj[1]});
            }

        double centre[3], M[9], scale = 0.0;
        const double k = e.RepositionScene(centre, M, scale);
        // With the rms scale the cameras end at an rms distance of 1 from the origin. With the
        // fixed scale everything shrinks by 1000, so the radius of 3 becomes 0.003.
        const double expectRms = fixedScale ? radius / 1000.0 : 1.0;
        EXPECT_NEAR(k, fixedScale ? 1.0 / 1000.0 : 1.0 / radius, 1e-12);
        // The returned centre is the ring's position in the old frame, before the move.
        EXPECT_NEAR(centre[0], 1.0, 1e-9);
        EXPECT_NEAR(centre[1], 2.0, 1e-9);
        EXPECT_NEAR(centre[2], 3.0, 1e-9);
        double ss = 0.0;
        V3 mean = {0, 0, 0};
        for (const SfmImageRecord& rec : e.images) {
            const V3 c = centreOf(rec);
            // The ring's plane becomes y = 0. The tolerance shrinks with the scene, as an absolute
            // one would be loose at a radius of 0.003.
            EXPECT_NEAR(c[1], 0.0, 1e-9 * expectRms);
            ss += dot(c, c);
            for (int a = 0; a < 3; ++a)
                mean[static_cast<std::size_t>(a)] += c[static_cast<std::size_t>(a)] / 12.0;
            EXPECT_GT(rec.stored_rotation[4], 0.999); // image up along +y
            // The image plane moved with the camera.
            EXPECT_NEAR(dot({rec.image_plane_normal[0], rec.image_plane_normal[1], rec.image_plane_normal[2]}, c) +
                            rec.image_plane_offset,
                        0.0, 1e-9);
            // The normal was set equal to the viewing axis, so after the turn it must still agree
            // with row 2 of the new rotation.
            EXPECT_NEAR(rec.image_plane_normal[2], rec.stored_rotation[8], 1e-9);
        }
        // All 12 cameras are equally far from the centre, so their rms distance is simply the
        // scaled radius.
        EXPECT_NEAR(std::sqrt(ss / 12.0), expectRms, 1e-9 * expectRms);
        EXPECT_NEAR(mean[0], 0.0, 1e-9);
        EXPECT_NEAR(mean[2], 0.0, 1e-9);
        // idx walks through before in the order it was filled, cameras outside and points inside;
        // both loops must keep that nesting.
        std::size_t idx = 0;
        for (const SfmImageRecord& rec : e.images)
            for (const SfmPoint& p : e.points) {
                double proj[2] = {0, 0};
                rec.StoredCameraSeesPoint(p.pos, proj);
                EXPECT_NEAR(proj[0], before[idx][0], 1e-9 * (1.0 + std::fabs(before[idx][0])));
                EXPECT_NEAR(proj[1], before[idx][1], 1e-9 * (1.0 + std::fabs(before[idx][1])));
                ++idx;
            }
        // The engine also remembers the factor it returned.
        EXPECT_EQ(e.reposition_scale, k);
    }
}

TEST(SceneSetupTest, ZeroImagePlaneAndMissingReferenceLeaveTheSceneAlone)
{
    // T doubles all lengths and shifts x by 1, so it would visibly alter a real plane. An all-zero
    // plane stands for one that was not set.
    const double zero[4] = {0, 0, 0, 0}, T[16] = {2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // The nines make sure that the zeros checked below were written by the call and not there
    // beforehand.
    double out[4] = {9, 9, 9, 9};
    EXPECT_EQ(TransformPlane(zero, T, out), 0.0);
    for (double v : out)
        EXPECT_EQ(v, 0.0);

    sfmtest::TestEngine e;
    tiltedRing(e, 8, {0, 0, 0}, {0, 1, 0}, 2.0);
    // Fresh image records start with zero normals, the state the last loop expects to find again.
    for (const SfmImageRecord& rec : e.images)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rec.image_plane_normal[k], 0.0);
    // Camera 3 is made invalid and then named as the axis reference, so the repositioning has no
    // frame to work from and must return 0.
    e.images[3].camera_valid = false;
    e.axis_reference_image = 3;
    // The copy is taken after the camera was invalidated, so any difference found later comes from
    // RepositionScene.
    const std::vector<SfmImageRecord> before = e.images;
    double centre[3], M[9], scale = 0.0;
    EXPECT_EQ(e.RepositionScene(centre, M, scale), 0.0);
    for (std::size_t i = 0; i < before.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(e.images[i].stored_translation[k], before[i].stored_translation[k]);

    // Planes nobody set stay zero through a repositioning.
    e.axis_reference_image = -1;
    // With no reference image chosen the call succeeds and returns a positive scale, even though
    // camera 3 is still invalid.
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
    // The rolls are listed per camera: even positions are upright, odd ones run through 90, 180
    // and 270 twice.
    const std::vector<double> rolls = {0, 90, 0, 180, 0, 270, 0, 90, 0, 180, 0, 270};
    tiltedRing(e, 12, {0, 0, 0}, {0, 1, 0}, 3.0, rolls);
    ASSERT_TRUE(e.ComputeImageRotations());
    const int expected[4] = {0, 1, 2, 3};
    for (std::size_t i = 0; i < 12; ++i) {
        // Dividing by 90 turns the roll into its number of quarter turns, 270 into 3, which is
        // also the code expected for it.
        const int roll = static_cast<int>(rolls[i]) / 90;
        EXPECT_EQ(e.images[i].rotation_code, expected[roll]) << i;
        double U[9];
        CameraUpInImage(e.images[i], e.images[i].rotation_code, U);
        EXPECT_GT(std::fabs(U[4]), 0.999) << i; // row 1 (the image's vertical) along y
        // For rolls of 0 and 180 the direction of up must be right as well; for 90 and 270 just
        // the axis is checked above.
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
            // Cameras 0, 1 and 2 stand at 0, half and all of the angle. For 1.4 degrees that is 0,
            // 0.7 and 1.4.
            const double a = angle * M_PI / 180.0 * i / 2.0;
            placeCamera(e.images[static_cast<std::size_t>(i)], {10 * std::sin(a), 0, 10 * std::cos(a)}, {0, 0, 0},
                        {0, 1, 0});
        }
        e.points.assign(1, SfmPoint());
        for (int i = 0; i < views; ++i)
            e.points[0].views.push_back({i, i});
        // Only the first channel is set, so the third stays at zero until the pruning marks the
        // point.
        e.points[0].colour[0] = 10.0f;
    };
    struct Case {
        double angle;
        int views;
        bool pruned;
    };
    // The first two cases bracket the angle limit between 1.4 and 1.6 degrees with three views
    // each. In the third, cameras 0 and 1 are 15 degrees apart, so it is the view count of two
    // that condemns the point.
    for (const Case& c : {Case{1.4, 3, true}, Case{1.6, 3, false}, Case{30.0, 2, true}}) {
        build(c.angle, c.views);
        e.PruneBadPoints();
        // A pruned point keeps its place in the list but loses its views, and its third colour
        // channel is set to 255. Indices of other points therefore remain valid.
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
        // Image 1 sees points 0 to 4 and the other two see all eight, so they have 5, 8 and 8
        // views.
        for (int i = 0; i < 3; ++i)
            if (i != 1 || p < 5)
                e.points[static_cast<std::size_t>(p)].views.push_back({i, p});
    }
    // The per-image track lists are built from the points' views, and this has to happen before
    // images are judged by them.
    e.SetupImagePoints(0);
    ASSERT_EQ(e.images[1].visible_tracks.size(), 5u);
    // With a minimum of 6, image 1 and its 5 views fall out while the others stay.
    e.RemoveBadImages(6);
    EXPECT_TRUE(e.images[0].camera_valid);
    EXPECT_FALSE(e.images[1].camera_valid);
    EXPECT_TRUE(e.images[2].camera_valid);
    for (int p = 0; p < 8; ++p) {
        const auto& views = e.points[static_cast<std::size_t>(p)].views;
        // Points 0 to 4 drop from three views to two by losing image 1; points 5 to 7 had two from
        // the start.
        EXPECT_EQ(views.size(), 2u) << p;
        for (const TrackView& v : views)
            EXPECT_NE(v.image, 1);
    }
}

namespace
{

// A file that cannot be opened yields an empty string, so the reads that follow fail in the
// calling test.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder, removed with the test binary's other temporaries at exit.
std::string makeTempDir()
{
    static std::vector<std::string> made;
    // Static objects are destroyed in reverse order of construction. Declared after made, this one
    // runs its destructor while the list of folders still exists.
    static const struct Cleanup {
        ~Cleanup()
        {
            for (const std::string& d : made)
                std::filesystem::remove_all(d);
        }
    } cleanup;
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/scenesetup_XXXXXX";
    const char* d = mkdtemp(tmpl);
    // An empty string reports the failure. Using it as an output folder would make paths start at
    // the file system's root.
    if (!d)
        return std::string();
    made.emplace_back(d);
    return made.back();
}

} // namespace

// 16 cameras on a ring and points seen by all of them: every pair's relative
// rotation and direction as the stored cameras give them, and the cameras in
// "groundtruth.txt" beside the main file in the output folder.
TEST(SceneSetupTest, RelativePosesOfMatchedPairs)
{
    sfmtest::TestEngine e;
    tiltedRing(e, 16, {0.5, 0, 0}, {0.1, 1, 0}, 3.0);
    e.points.assign(3, SfmPoint());
    for (SfmPoint& p : e.points)
        for (int i = 0; i < 16; ++i)
            p.views.push_back({i, static_cast<int>(&p - e.points.data())});
    // One camera is switched off to see how each of the two files treats it.
    e.images[5].camera_valid = false;
    e.output_dir = makeTempDir();
    ASSERT_FALSE(e.output_dir.empty());
    ASSERT_TRUE(e.OutputRelativePose3D("relative.txt"));

    std::istringstream in(readAll(e.output_dir + "/relative.txt"));
    int n = 0, entries = 0;
    in >> n >> entries;
    EXPECT_EQ(n, 16);
    // The header counts ordered pairs of all images, 16 * 15 = 240, including the invalid camera,
    // and so differs from the number of records counted below.
    EXPECT_EQ(entries, 16 * 15);
    int pairs = 0, i = 0, j = 0;
    while (in >> i >> j) {
        ++pairs;
        double Rij[9], dir[3];
        for (double& v : Rij)
            in >> v;
        for (double& v : dir)
            in >> v;
        const SfmImageRecord& a = e.images[static_cast<std::size_t>(i)];
        const SfmImageRecord& b = e.images[static_cast<std::size_t>(j)];
        EXPECT_LT(i, j);
        ASSERT_TRUE(a.camera_valid && b.camera_valid);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // The relative rotation is R_i times the transpose of R_j, so entry (r, c) is the
                // dot product of row r of a with row c of b.
                double truth = 0;
                for (int k = 0; k < 3; ++k)
                    truth += a.stored_rotation[3 * r + k] * b.stored_rotation[3 * c + k];
                EXPECT_NEAR(Rij[3 * r + c], truth, 1e-12);
            }
        // The direction runs from camera i to camera j. Multiplying by the rows of R_i expresses
        // it in camera i's own frame, as the file does.
        const V3 d = unit(sub(centreOf(b), centreOf(a)));
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(dir[r],
                        dot({a.stored_rotation[3 * r], a.stored_rotation[3 * r + 1], a.stored_rotation[3 * r + 2]}, d),
                        1e-12);
    }
    // Each unordered pair of the 15 valid cameras appears once, 105 in all.
    EXPECT_EQ(pairs, 15 * 14 / 2);
    std::istringstream truth(readAll(e.output_dir + "/groundtruth.txt"));
    truth >> n;
    EXPECT_EQ(n, 16);
    for (int cam = 0; cam < 16; ++cam) {
        double RT[9], c[3];
        // The nine rotation values are read to advance the stream to the centre, which is what
        // gets compared.
        for (double& v : RT)
            truth >> v;
        for (double& v : c)
            truth >> v;
        // The invalid camera still has its entry, with a centre of zero, so position in the file
        // equals image index.
        const V3 centre = cam == 5 ? V3{0, 0, 0} : centreOf(e.images[static_cast<std::size_t>(cam)]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[k], centre[static_cast<std::size_t>(k)], 1e-12) << cam;
    }

    // An output folder that cannot be written: failure, nothing left behind.
    e.output_dir += "/missing/folder";
    // The folder path now names a place that does not exist, and the call must report that. The
    // temporary folder is still cleaned up, because makeTempDir keeps its own copy of the path.
    EXPECT_FALSE(e.OutputRelativePose3D("relative.txt"));
}

// Covariances of the stored cameras of a synthetic scene: symmetric positive
// definite position blocks, larger for a camera that sees fewer points.
TEST(SceneSetupTest, CameraCovarianceFromStoredScene)
{
    // The lambda returns nothing so that ASSERT_TRUE can be used inside. On failure it leaves just
    // the lambda, which is why the callers check the sizes of the results.
    const auto run = [](bool fewViews, std::vector<double>& traces) {
        sfmtest::TestEngine e;
        sfmtest::SceneOptions options;
        options.num_cameras = 5;
        options.num_points = 200;
        sfmtest::SyntheticScene scene = sfmtest::BuildScene(e, options);
        for (int i = 0; i < e.GetNumImages(); ++i) {
            SfmImageRecord& rec = e.images[static_cast<std::size_t>(i)];
            const CameraParams& cam = scene.cameras[static_cast<std::size_t>(i)];
            // The true cameras are copied into the stored ones, so the covariance is evaluated at
            // the exact solution.
            std::copy(cam.rotation, cam.rotation + 9, rec.stored_rotation);
            rec.SetStoredTranslation(cam.position);
            rec.stored_focal = cam.focal;
            rec.camera_valid = true;
            rec.UpdateStoredProjection();
        }
        e.points.clear();
        for (std::size_t p = 0; p < scene.points.size(); ++p) {
            SfmPoint sp;
            for (int k = 0; k < 3; ++k)
                sp.pos[k] = scene.points[p].p[k];
            for (int i = 0; i < e.GetNumImages(); ++i) {
                const int key = scene.keyOfPoint[static_cast<std::size_t>(i)][p];
                // In the reduced scene image 2 keeps every fourth point that it sees, while the
                // other images are unchanged.
                if (key < 0 || (fewViews && i == 2 && p % 4 != 0))
                    continue;
                sp.views.push_back({i, key});
            }
            // A point seen once has no fixed depth along its ray, so points left with fewer than
            // two views are not added.
            if (sp.views.size() >= 2)
                e.points.push_back(sp);
        }
        e.output_dir = makeTempDir();
        ASSERT_TRUE(e.ComputeCameraCovariance());
        std::istringstream in(readAll(e.output_dir + "/covariance.txt"));
        traces.clear();
        int image = 0;
        // Each record is the image index, nine values of the 3 by 3 position block and its trace.
        // The loop ends when no further index can be read.
        while (in >> image) {
            double B[9], trace = 0;
            for (double& v : B)
                in >> v;
            in >> trace;
            // Tolerances are scaled by the trace, as the size of the variances depends on the
            // scene.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(B[3 * r + c], B[3 * c + r], 1e-6 * trace);
            // Leading minors positive: positive definite.
            EXPECT_GT(B[0], 0.0);
            EXPECT_GT(B[0] * B[4] - B[1] * B[3], 0.0);
            const double det = B[0] * (B[4] * B[8] - B[5] * B[7]) - B[1] * (B[3] * B[8] - B[5] * B[6]) +
                               B[2] * (B[3] * B[7] - B[4] * B[6]);
            EXPECT_GT(det, 0.0);
            EXPECT_NEAR(trace, B[0] + B[4] + B[8], 1e-5 * trace);
            traces.push_back(trace);
        }
        EXPECT_EQ(traces.size(), 5u);
    };
    std::vector<double> full, few;
    run(false, full);
    run(true, few);
    ASSERT_EQ(full.size(), 5u);
    ASSERT_EQ(few.size(), 5u);
    // Image 2 has lost about three quarters of its points, so its position must be clearly less
    // certain. The factor 1.5 leaves room below the roughly fourfold growth that a quarter of the
    // observations suggests.
    EXPECT_GT(few[2], 1.5 * full[2]);
}

// The axes from the cameras' own horizontals: on a ring whose images are
// rolled by quarter turns, up is the ring's normal once the rotation codes
// are known, and the axes are orthonormal.
TEST(SceneSetupTest, EstimateAxesFindsTheRingNormal)
{
    sfmtest::TestEngine e;
    const V3 normal = unit({0.2, 1.0, -0.3});
    tiltedRing(e, 12, {0, 0, 0}, normal, 3.0, {0, 90, 0, 180, 0, 270});
    // The rotation codes have to be computed first: with quarter-turned images the axis estimate
    // needs them to know which image direction is horizontal.
    ASSERT_TRUE(e.ComputeImageRotations());
    // up starts as the z axis, far from the ring's normal, so agreement below must come from the
    // estimate.
    double up[3] = {0, 0, 1}, x[3], z[3];
    e.EstimateAxes(up, x, z);
    // The sign counts too: up must equal the normal, not its opposite.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(up[k], normal[static_cast<std::size_t>(k)], 1e-9);
    const V3 u = {up[0], up[1], up[2]}, xv = {x[0], x[1], x[2]}, zv = {z[0], z[1], z[2]};
    EXPECT_NEAR(dot(u, xv), 0.0, 1e-12);
    EXPECT_NEAR(dot(xv, xv), 1.0, 1e-12);
    // z is x cross up. With x and up perpendicular and of unit length, this also fixes z's length
    // at 1.
    const V3 c = cross(xv, u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(zv[static_cast<std::size_t>(k)], c[static_cast<std::size_t>(k)], 1e-12);
}
