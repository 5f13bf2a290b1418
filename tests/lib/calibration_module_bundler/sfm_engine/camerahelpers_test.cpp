// Image and camera helpers.

#include "calibration_module_bundler/src/bundlerapp.h"
#include "calibration_module_bundler/src/sfmgeometry.h"
#include "enginescene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using sfmtest::TestEngine;

// Size is checked before and after it is set, keys before and after they are unloaded, and
// descriptors through the base type. The record is filled by hand, so no image or key file is
// needed.
TEST(ImageRecord, SizeAndKeyLists)
{
    SfmImageRecord rec;
    EXPECT_EQ(rec.GetWidth(), 0);
    rec.width = 4000;
    rec.height = 3000;
    EXPECT_EQ(rec.GetWidth(), 4000);
    EXPECT_EQ(rec.GetHeight(), 3000);

    // The keys are put in directly, so the loaded flag has to be raised by hand. UnloadKeys must
    // then reset both: an empty list with the flag still up would claim that keys are present.
    rec.keys.assign(5, Keypoint(1.0f, 2.0f));
    rec.keys_loaded = true;
    EXPECT_EQ(rec.NumKeys(), 5);
    // Without a fisheye model the keys come back unchanged.
    const std::vector<Keypoint> same = rec.UndistortedKeys();
    ASSERT_EQ(same.size(), 5u);
    EXPECT_FLOAT_EQ(same[4].x, 1.0f);
    rec.UnloadKeys();
    EXPECT_EQ(rec.NumKeys(), 0);
    EXPECT_FALSE(rec.keys_loaded);

    KeypointWithDesc d(0.0f, 0.0f, {1, 2, 3});
    // Reading through a Keypoint reference must still reach the descriptor held by the derived
    // object, while a plain Keypoint returns null. Code that handles keys by their base type
    // therefore has to check for null.
    const Keypoint& asKey = d;
    ASSERT_NE(asKey.GetDescriptor(), nullptr);
    EXPECT_EQ(asKey.GetDescriptor()[2], 3);
    EXPECT_EQ(Keypoint().GetDescriptor(), nullptr);
    // Zero is a valid track index, so a fresh key needs -1 to say that it belongs to no track.
    EXPECT_EQ(Keypoint().extra, -1);
    EXPECT_EQ(Keypoint().track, -1);
}

// Points are undistorted and distorted again to show that the two mappings agree, then single
// values are checked against the closed form focal * tan(angle). The centre is off zero on both
// axes, with different signs, so a dropped or swapped offset shows up.
TEST(ImageRecord, FisheyeMappingsInvertEachOther)
{
    SfmImageRecord rec;
    rec.fisheye = true;
    rec.fisheye_centre_x = 12.0;
    rec.fisheye_centre_y = -7.0;
    rec.fisheye_radius = 500.0;
    rec.fisheye_angle = 180.0;
    rec.fisheye_focal = 300.0;

    // These points lie in different directions and inside the radius of 500. The farthest is about
    // 397 from the centre, which is about 71 degrees off the axis, so the tangent stays finite and
    // the round trip can be held to 1e-3.
    for (const auto& p : {std::make_pair(100.0, 50.0), std::make_pair(-320.0, 210.0), std::make_pair(5.0, -400.0)}) {
        double ux = 0, uy = 0, dx = 0, dy = 0;
        rec.UndistortFisheye(p.first, p.second, ux, uy);
        rec.DistortFisheye(ux, uy, dx, dy);
        EXPECT_NEAR(dx, p.first, 1e-3);
        EXPECT_NEAR(dy, p.second, 1e-3);
    }
    // Radius 250 from the centre is a quarter of the field of view: 45 degrees.
    double ux = 0, uy = 0;
    // The point shares the centre's y, so uy is 0. The result is relative to the centre: ux is 300
    // * tan(45 degrees) = 300, without the 12 added back.
    rec.UndistortFisheye(12.0 + 250.0, -7.0, ux, uy);
    EXPECT_NEAR(ux, 300.0, 1e-3);
    EXPECT_NEAR(uy, 0.0, 1e-9);

    // A ray pointing backwards leaves the outputs unwritten.
    const double flip[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The values -1 and -2 are sentinels: finding them unchanged after the call shows that neither
    // output was written.
    double ox = -1.0, oy = -2.0;
    rec.DistortFisheyeRotated(10.0, 10.0, flip, ox, oy);
    EXPECT_EQ(ox, -1.0);
    EXPECT_EQ(oy, -2.0);

    // The key is 112 - 12 = 100 right of the centre, so its angle is 100 / 500 * 90 = 18 degrees
    // and x becomes 300 * tan(18 degrees), about 97.48. The colour set below does not carry over
    // to the undistorted copy, which reads 0.
    rec.keys.assign(1, Keypoint(112.0f, -7.0f));
    rec.keys[0].colour[0] = 9;
    const std::vector<Keypoint> und = rec.UndistortedKeys();
    EXPECT_EQ(und[0].colour[0], 0);
    EXPECT_NEAR(und[0].x, 300.0 * std::tan(100.0 / 500.0 * 90.0 * kDegToRad), 1e-3);
}

// Constraints pass from the image record to the camera in steps: the record's own slots, then the
// distortion slots 7 and 8 if distortion is estimated, then the focal slot 6 if the image has an
// estimate. The same camera goes through twice, first with both options off and then with both on.
TEST(CameraHelpers, NewCameraAndConstraints)
{
    TestEngine app;
    app.images.resize(2);
    app.images[1].constraint_on[1] = 1;
    app.images[1].constraint_value[1] = 2.5;
    app.images[1].constraint_weight[1] = 3.0;
    app.images[1].intrinsics_given = true;
    app.images[1].given_K[0] = 700.0;

    CameraParams cam;
    app.images[1].InitializeCameraParams(cam);
    EXPECT_EQ(cam.rotation[0], 1.0);
    EXPECT_EQ(cam.rotation[1], 0.0);
    EXPECT_EQ(cam.focal, 0.0);
    // A linear coefficient of 1 makes the inverse polynomial the identity, so the point (3, -4)
    // below comes back exactly.
    EXPECT_EQ(cam.inverse_radial[1], 1.0);
    EXPECT_EQ(cam.intrinsics_given, 1);
    EXPECT_EQ(cam.given_K[0], 700.0);
    const v2_t p = v2_new(3.0, -4.0);
    const v2_t q = ApplyInverseDistortion(p, cam);
    EXPECT_EQ(q.p[0], 3.0);
    EXPECT_EQ(q.p[1], -4.0);

    app.SetCameraConstraints(1, cam);
    EXPECT_EQ(cam.constraint_on[1], 1);
    EXPECT_EQ(cam.constraint_value[1], 2.5);
    EXPECT_EQ(cam.constraint_on[7], 0);
    EXPECT_EQ(cam.constraint_weight[8], 0.0);
    app.ApplyFocalConstraint(app.images[1], cam); // no estimate: slot 6 unchanged
    EXPECT_EQ(cam.constraint_on[6], 0);

    // With distortion estimated, slots 7 and 8 are pulled towards 0 with weight 100. The focal
    // estimate of 812 becomes the target of slot 6 with the same weight.
    app.estimate_distortion = true;
    app.images[1].has_focal_estimate = true;
    app.images[1].focal_estimate = 812.0;
    app.SetCameraConstraints(1, cam);
    app.ApplyFocalConstraint(app.images[1], cam);
    EXPECT_EQ(cam.constraint_on[7], 1);
    EXPECT_EQ(cam.constraint_on[8], 1);
    EXPECT_EQ(cam.constraint_value[7], 0.0);
    EXPECT_EQ(cam.constraint_weight[8], 100.0);
    EXPECT_EQ(cam.constraint_on[6], 1);
    EXPECT_EQ(cam.constraint_value[6], 812.0);
    EXPECT_EQ(cam.constraint_weight[6], 100.0);

    app.estimate_distortion = false;
    EXPECT_EQ(app.NumCameraParameters(), 6);
    app.fixed_focal_length = false;
    app.estimate_distortion = true;
    // Six pose parameters, one focal length and two distortion terms make 9.
    EXPECT_EQ(app.NumCameraParameters(), 9);
}

TEST(CameraHelpers, InverseDistortionUndoesRadialDistortion)
{
    // Forward model r_d = r (1 + k1 r^2 + k2 r^4) over normalised radii up to 0.6.
    const double k1 = -0.12, k2 = 0.03;
    // The index is the power of r, so the odd entries hold 1, k1 and k2.
    const double fwd[6] = {0.0, 1.0, 0.0, k1, 0.0, k2};
    CameraParams cam;
    camera_params_init(&cam);
    ASSERT_TRUE(FitInverseDistortion(6, 6, 0.0, 0.6, fwd, cam.inverse_radial));
    // The samples stay inside the fitted range of 0 to 0.6. The direction (0.6, 0.8) has length 1,
    // so the input has radius rd and the result must have radius r: for r = 0.58, rd is about
    // 0.5586.
    for (double r : {0.05, 0.2, 0.41, 0.58}) {
        const double rd = r * (1.0 + k1 * r * r + k2 * r * r * r * r);
        const v2_t back = ApplyInverseDistortion(v2_new(rd * 0.6, rd * 0.8), cam);
        EXPECT_NEAR(back.p[0], r * 0.6, 1e-5);
        EXPECT_NEAR(back.p[1], r * 0.8, 1e-5);
    }
}

TEST(CameraHelpers, ExtrinsicsFromProjection)
{
    // P = K [R | t] for a known camera gives back R and t.
    const CameraParams cam = sfmtest::LookAtOrigin(v3_new(2.0, 1.0, 4.0), 800.0);
    double t[3];
    // This is R times the camera centre. The translation in P is its negative, hence the minus
    // signs where the last column is filled and where tt is compared.
    matrix_product_3x3_vec(cam.rotation, cam.position, t);
    double K[9] = {800, 0, 0, 0, 800, 0, 0, 0, 1};
    double P[12];
    for (int r = 0; r < 3; ++r) {
        // K is diagonal, so row r of K * R is row r of R times one diagonal entry, and no full
        // matrix product is needed.
        for (int c = 0; c < 3; ++c)
            P[4 * r + c] = K[3 * r + r] * cam.rotation[3 * r + c];
        P[4 * r + 3] = -K[3 * r + r] * t[r];
    }
    // Scale by -1: an odd number of negative diagonal entries is corrected.
    double Pn[12], Kn[9];
    for (int k = 0; k < 12; ++k)
        Pn[k] = -P[k];
    for (int k = 0; k < 9; ++k)
        Kn[k] = -K[k];
    double R[9], tt[3];
    ASSERT_TRUE(ComputeExtrinsicsFromProjection(Pn, Kn, R, tt));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(R[k], cam.rotation[k], 1e-12);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(tt[k], -t[k], 1e-12);

    // diag(-1, -1, 1): even count, no negation; D = diag(-1, -1, 1) makes K the identity.
    double K2[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    double P2[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
    // K2 is rewritten in place while P2 keeps its values. R must be solved with the corrected K2:
    // the original one would give R[0] = -1 instead of 1.
    ASSERT_TRUE(ComputeExtrinsicsFromProjection(P2, K2, R, tt));
    EXPECT_EQ(K2[0], 1.0);
    EXPECT_EQ(K2[4], 1.0);
    EXPECT_EQ(K2[8], 1.0);
    EXPECT_EQ(P2[0], 1.0);
    EXPECT_NEAR(R[0], 1.0, 1e-15);
    EXPECT_NEAR(tt[2], 3.0, 1e-15);
}

TEST(CameraHelpers, CamerasWithoutUsableIntrinsicsAreRefused)
{
    // A singular K gives no extrinsics and leaves R and t as they were.
    double K[9] = {0, 0, 0, 0, 800, 0, 0, 0, 1};
    double P[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
    double R[9], t[3];
    // The fill value 7 makes any write to R or t visible after the refusal.
    std::fill(R, R + 9, 7.0);
    std::fill(t, t + 3, 7.0);
    EXPECT_FALSE(ComputeExtrinsicsFromProjection(P, K, R, t));
    EXPECT_EQ(R[4], 7.0);
    EXPECT_EQ(t[2], 7.0);

    // A camera of focal length 0 forms no rays: no inverse, no ray angle, no point.
    const CameraParams good = sfmtest::LookAtOrigin(v3_new(0.0, 0.0, 5.0), 700.0);
    CameraParams flat = sfmtest::LookAtOrigin(v3_new(3.0, 0.0, 4.0), 700.0);
    flat.focal = 0.0;
    double Kinv[9];
    EXPECT_TRUE(GetInverseIntrinsics(good, Kinv));
    EXPECT_DOUBLE_EQ(Kinv[0], 1.0 / 700.0);
    EXPECT_FALSE(GetInverseIntrinsics(flat, Kinv));
    const v2_t p = sfmtest::Project(good, v3_new(0.1, 0.2, 0.3));
    EXPECT_EQ(ComputeRayAngle(p, p, good, flat), 0.0);

    // Error and in_front start at the opposite of what is expected, so the checks pass only if the
    // call really sets them on failure.
    double error = 0.0, angle = 1.0;
    bool in_front = true;
    TriangulateTwoViews(p, p, good, flat, error, in_front, angle, true);
    EXPECT_TRUE(std::isinf(error));
    EXPECT_FALSE(in_front);
}

TEST(CameraHelpers, RayAngleAndCheirality)
{
    // Both cameras sit 5 units from the origin, 30 degrees apart, so the rays to the origin meet
    // at exactly that angle. The focal lengths differ, so each image point must be normalised with
    // its own camera.
    const double a = 30.0 * M_PI / 180.0;
    const CameraParams c1 = sfmtest::LookAtOrigin(v3_new(0.0, 0.0, 5.0), 700.0);
    const CameraParams c2 = sfmtest::LookAtOrigin(v3_new(5.0 * std::sin(a), 0.0, 5.0 * std::cos(a)), 900.0);
    const v3_t X = v3_new(0.0, 0.0, 0.0);
    EXPECT_NEAR(ComputeRayAngle(sfmtest::Project(c1, X), sfmtest::Project(c2, X), c1, c2), a, 1e-9);

    const v3_t Y = v3_new(0.3, -0.2, 0.5);
    const v3_t d1 = v3_sub(Y, v3_new(0, 0, 5.0));
    const v3_t d2 = v3_sub(Y, v3_new(c2.position[0], c2.position[1], c2.position[2]));
    // Away from the origin the angle is no longer 30 degrees, so it is computed from the vectors
    // between the two centres and Y.
    const double expected = std::acos(v3_dot(d1, d2) / (v3_norm(d1) * v3_norm(d2)));
    EXPECT_NEAR(ComputeRayAngle(sfmtest::Project(c1, Y), sfmtest::Project(c2, Y), c1, c2), expected, 1e-9);

    EXPECT_TRUE(CheckCheirality(X, c1));
    // The camera is at z = 5 and looks towards the origin, so a point at z = 6 lies behind it.
    EXPECT_FALSE(CheckCheirality(v3_new(0.0, 0.0, 6.0), c1));

    EXPECT_EQ(CompareDoubles(&a, &a), 0);
    const double lo = 1.0, hi = 2.0;
    EXPECT_EQ(CompareDoubles(&lo, &hi), -1);
    EXPECT_EQ(CompareDoubles(&hi, &lo), 1);

    double R[9];
    RotationFromAngles(-kHalfPiSingle, kHalfPiSingle, R);
    // The expected matrix has determinant -1: it mirrors the z axis and is not a proper rotation.
    const double D[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(R[k], D[k], 1e-7);
}

TEST(CameraHelpers, FindImageWithMostMatches)
{
    TestEngine app;
    app.images.resize(5);
    app.tracks.resize(6);
    PointViewList views(4);
    // Tracks 0..3 have points 0..3; point 3 has lost all its views.
    for (int t = 0; t < 4; ++t)
        app.tracks[static_cast<std::size_t>(t)].point = t;
    // Points 0 to 2 get one view each, while views[3] stays empty. A track counts for an image
    // only if it has a point and that point still has views.
    for (int p = 0; p < 3; ++p)
        views[static_cast<std::size_t>(p)] = {{0, p}};
    app.images[0].visible_tracks = {0, 1, 2};
    app.images[1].visible_tracks = {0, 1, 3, 4}; // 2 usable
    app.images[2].visible_tracks = {1, 2, 5};    // 2 usable, ties keep image 1
    app.images[3].visible_tracks = {0, 1, 2};    // 3 usable but ignored
    app.images[3].ignored = true;
    app.images[4].visible_tracks = {3, 4, 5}; // none

    const int added[1] = {0};
    int best = -1;
    // Image 0 has three usable tracks but is already added, and image 3 is ignored. Images 1 and 2
    // tie at two, and the first one found wins.
    EXPECT_EQ(app.FindImageWithMostMatches(1, added, views, best), 1);
    EXPECT_EQ(best, 2);

    app.only_images_with_focal_estimate = true;
    app.images[2].has_focal_estimate = true;
    EXPECT_EQ(app.FindImageWithMostMatches(1, added, views, best), 2);

    const int all[4] = {0, 1, 2, 4};
    app.only_images_with_focal_estimate = false;
    // With every image either added or ignored there is no candidate: the index is -1 and the
    // count is reset to 0 rather than keeping the earlier 2.
    EXPECT_EQ(app.FindImageWithMostMatches(4, all, views, best), -1);
    EXPECT_EQ(best, 0);
}

TEST(CameraHelpers, PolishPointsMovesPointsOntoTheirViews)
{
    TestEngine app;
    sfmtest::SceneOptions o;
    o.num_cameras = 3;
    o.num_points = 30;
    // Without noise, outliers or doubled keys the true points fit all three views, so the polished
    // points can be compared with the truth itself.
    o.noise = 0.0;
    o.outliers_per_pair = 0;
    o.doubles_per_pair = 0;
    const sfmtest::SyntheticScene s = sfmtest::BuildScene(app, o);

    // Cameras 0 and 1 are known; image 2 is the new camera.
    const int added[2] = {0, 1};
    std::vector<int> idx;
    std::vector<v3_t> X;
    std::vector<v2_t> q;
    PointViewList views;
    for (int p = 0; p < o.num_points; ++p) {
        const int k0 = s.keyOfPoint[0][static_cast<std::size_t>(p)];
        const int k1 = s.keyOfPoint[1][static_cast<std::size_t>(p)];
        const int k2 = s.keyOfPoint[2][static_cast<std::size_t>(p)];
        if (k0 < 0 || k1 < 0 || k2 < 0)
            continue;
        // The index is taken before the push, so it names the entry about to be added to views. X,
        // q and idx grow together and stay aligned.
        idx.push_back(static_cast<int>(views.size()));
        views.push_back({{0, k0}, {1, k1}});
        const v3_t truth = s.points[static_cast<std::size_t>(p)];
        // The shift is about 0.07 long, far above the 1e-4 allowed at the end, so points left
        // unmoved would fail.
        X.push_back(v3_add(truth, v3_new(0.05, -0.04, 0.03)));
        q.push_back(sfmtest::Project(s.cameras[2], truth));
    }
    // This guards against an empty run, in which the loops below would check nothing.
    ASSERT_GE(idx.size(), 5u);
    const double rms = app.PolishPoints(static_cast<int>(idx.size()), X.data(), q.data(), idx.data(), s.cameras.data(),
                                        added, views, s.cameras[2]);
    EXPECT_LT(rms, 1e-3);
    std::size_t n = 0;
    for (int p = 0; p < o.num_points && n < X.size(); ++p) {
        // The same skip rule as in the first loop keeps X[n] paired with its true point p.
        if (s.keyOfPoint[0][static_cast<std::size_t>(p)] < 0 || s.keyOfPoint[1][static_cast<std::size_t>(p)] < 0 ||
            s.keyOfPoint[2][static_cast<std::size_t>(p)] < 0)
            continue;
        EXPECT_NEAR(v3_norm(v3_sub(X[n], s.points[static_cast<std::size_t>(p)])), 0.0, 1e-4);
        ++n;
    }
}
