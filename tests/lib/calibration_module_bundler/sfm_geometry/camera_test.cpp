// Camera model: rotation increments, the projections with and without given
// intrinsics, the fisheye mapping and the bundle-adjustment callbacks.

#include "calibration_module_bundler/src/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

void rotationZ(double angle, double* R)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double M[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::memcpy(R, M, sizeof(M));
}

CameraParams plainCamera()
{
    CameraParams cam;
    camera_params_init(&cam);
    rotationZ(0.3, cam.rotation);
    cam.position[0] = 0.5;
    cam.position[1] = -0.2;
    cam.position[2] = 4.0;
    cam.focal = 1000.0;
    cam.radial[0] = -0.1;
    cam.radial[1] = 0.02;
    return cam;
}

} // namespace

TEST(SfmCamera, FreshCameraDefaults)
{
    CameraParams cam;
    std::memset(&cam, 0x5a, sizeof(cam));
    camera_params_init(&cam);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(cam.rotation, I, sizeof(I)), 0);
    EXPECT_EQ(cam.focal, 0.0);
    EXPECT_EQ(cam.inverse_radial[0], 0.0);
    EXPECT_EQ(cam.inverse_radial[1], 1.0);
    EXPECT_EQ(cam.focal_scale, 1.0);
    EXPECT_EQ(cam.radial_scale, 1.0);
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(cam.constraint_on[k], 0);
}

TEST(SfmCamera, RotationIncrements)
{
    double R[9];
    rotationZ(0.7, R);
    R[1] += 1e-17; // any bit pattern must survive a zero increment
    const double zero[3] = {0, 0, 0};
    double out[9];
    rotation_from_increment(R, zero, out);
    EXPECT_EQ(std::memcmp(R, out, sizeof(R)), 0);

    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double quarterZ[3] = {0, 0, M_PI / 2};
    rotation_from_increment(I, quarterZ, out);
    const double x[3] = {1, 0, 0};
    double y[3];
    matrix_product_3x3_vec(out, x, y);
    EXPECT_NEAR(y[0], 0.0, 1e-15);
    EXPECT_NEAR(y[1], 1.0, 1e-15);
    EXPECT_NEAR(y[2], 0.0, 1e-15);

    // The increment is applied on the left: R' = Rinc R.
    const double w[3] = {0.1, -0.2, 0.3};
    double Rinc[9], expected[9];
    rotation_from_increment(I, w, Rinc);
    matrix_product_3x3(Rinc, R, expected);
    rotation_from_increment(R, w, out);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(out[i], expected[i], 1e-15);
    EXPECT_NEAR(matrix_determinant_3x3(Rinc), 1.0, 1e-14);
}

TEST(SfmCamera, PlainProjectionWithAndWithoutRadial)
{
    const CameraParams cam = plainCamera();
    const double X[3] = {0.3, 0.4, -1.0};
    double Xc[3];
    const double d[3] = {X[0] - cam.position[0], X[1] - cam.position[1], X[2] - cam.position[2]};
    matrix_product_3x3_vec(cam.rotation, d, Xc);
    const double u = -cam.focal * Xc[0] / Xc[2], v = -cam.focal * Xc[1] / Xc[2];

    const v2_t plain = project_camera_point(cam, X, true, false);
    EXPECT_NEAR(Vx(plain), u, 1e-9);
    EXPECT_NEAR(Vy(plain), v, 1e-9);

    const double rho = (u * u + v * v) / (cam.focal * cam.focal);
    const double factor = 1.0 + cam.radial[0] * rho + cam.radial[1] * rho * rho;
    const v2_t radial = project_camera_point(cam, X, true, true);
    EXPECT_NEAR(Vx(radial), u * factor, 1e-9);
    EXPECT_NEAR(Vy(radial), v * factor, 1e-9);

    // Translation convention: t = -R c gives the same image position.
    CameraParams withT = cam;
    double Rc[3];
    matrix_product_3x3_vec(cam.rotation, cam.position, Rc);
    withT.position[0] = -Rc[0];
    withT.position[1] = -Rc[1];
    withT.position[2] = -Rc[2];
    const v2_t viaT = project_camera_point(withT, X, false, true);
    EXPECT_NEAR(Vx(viaT), Vx(radial), 1e-9);
    EXPECT_NEAR(Vy(viaT), Vy(radial), 1e-9);

    // The bundle-adjustment form with scaled radial parameters agrees.
    CameraParams scaled = cam;
    scaled.radial_scale = 5.0;
    const double p[2] = {cam.radial[0] * 5.0, cam.radial[1] * 5.0};
    const v2_t sfm = sfm_project_point(&scaled, cam.focal, p, cam.rotation, cam.position, X, 1, 1);
    EXPECT_NEAR(Vx(sfm), Vx(radial), 1e-9);
    EXPECT_NEAR(Vy(sfm), Vy(radial), 1e-9);
}

TEST(SfmCamera, GivenIntrinsicsUseOnlyTheirOwnDistortion)
{
    CameraParams cam = plainCamera();
    cam.intrinsics_given = 1;
    const double K[9] = {950, 1.5, 12, 0, 940, -7, 0, 0, 1};
    const double dist[5] = {-0.2, 0.05, 0.001, -0.002, 0.01};
    std::memcpy(cam.given_K, K, sizeof(K));
    std::memcpy(cam.given_distortion, dist, sizeof(dist));

    const double X[3] = {0.3, 0.4, -1.0};
    double Xc[3];
    const double d[3] = {X[0] - cam.position[0], X[1] - cam.position[1], X[2] - cam.position[2]};
    matrix_product_3x3_vec(cam.rotation, d, Xc);
    const double x = -Xc[0] / Xc[2], y = -Xc[1] / Xc[2], r2 = x * x + y * y;
    const double a = 1 + dist[0] * r2 + dist[1] * r2 * r2 + dist[4] * r2 * r2 * r2;
    const double xd = a * x + 2 * dist[2] * x * y + dist[3] * (r2 + 2 * x * x);
    const double yd = a * y + dist[2] * (r2 + 2 * y * y) + 2 * dist[3] * x * y;
    const double u = K[0] * xd + K[1] * yd + K[2], v = K[4] * yd + K[5];

    for (bool applyRadial : {false, true}) {
        const v2_t p = project_camera_point(cam, X, true, applyRadial);
        EXPECT_NEAR(Vx(p), u, 1e-9);
        EXPECT_NEAR(Vy(p), v, 1e-9);
    }
    // The bundle-adjustment projection gives the same position: the plain
    // model's radial step never applies to a camera with given intrinsics.
    const double radial[2] = {0.3, 0.1};
    const v2_t s = sfm_project_point(&cam, 1234.0, radial, cam.rotation, cam.position, X, 1, 1);
    EXPECT_NEAR(Vx(s), u, 1e-9);
    EXPECT_NEAR(Vy(s), v, 1e-9);
    const v2_t nr = project_point_no_radial(&cam, 1234.0, cam.rotation, cam.position, X, 1);
    EXPECT_NEAR(Vx(nr), u, 1e-9);
    EXPECT_NEAR(Vy(nr), v, 1e-9);
}

TEST(SfmCamera, FisheyeMapping)
{
    CameraParams cam;
    camera_params_init(&cam);
    const v2_t p = v2_new(30.0, -40.0); // r = 50
    const v2_t same = fisheye_map(&cam, p);
    EXPECT_EQ(Vx(same), 30.0);
    EXPECT_EQ(Vy(same), -40.0);

    cam.fisheye = 1;
    cam.fisheye_centre_x = 5.0;
    cam.fisheye_centre_y = -3.0;
    cam.fisheye_radius = 600.0;
    cam.fisheye_angle = 180.0;
    cam.fisheye_focal = 100.0;
    const v2_t m = fisheye_map(&cam, p);
    const double phi = std::atan(50.0 / 100.0) * 180.0 / M_PI;
    const double radius = phi * 600.0 / 90.0;
    const double dx = Vx(m) - 5.0, dy = Vy(m) + 3.0;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), radius, 1e-9);
    EXPECT_NEAR(dx / dy, 30.0 / -40.0, 1e-12); // direction kept
}

namespace
{

// Two cameras as a bundle-adjustment run holds them: the second turned by
// -0.4 rad about z, focal lengths and radial terms scaled.
void adjustmentCameras(CameraParams* cams)
{
    for (int k = 0; k < 2; ++k) {
        cams[k] = plainCamera();
        cams[k].focal_scale = 0.001;
        cams[k].radial_scale = 5.0;
    }
    rotationZ(-0.4, cams[1].rotation);
}

} // namespace

TEST(SfmCamera, CallbacksReadTheParameterBlock)
{
    CameraParams cams[2];
    adjustmentCameras(cams);
    RotationCache cache;
    ASSERT_TRUE(rotation_cache_init(&cache, 2, cams));
    const double point[3] = {0.2, -0.1, -0.5};
    ProjectionContext ctx{2, 1, 9, 1, 0, 1, 1, 1.0, cams, point, &cache};

    // Block: centre, increment, focal 1.2 (= 1200 px), k1, k2 scaled by 5.
    double a[9] = {0.1, 0.2, 3.0, 0.01, -0.02, 0.03, 1.2, -0.05 * 5, 0.01 * 5};
    double x[2], xmot[2];
    double b[3] = {point[0], point[1], point[2]};
    sba_proj_radial(1, 0, a, b, x, &ctx);
    sba_proj_radial_mot(1, 0, a, xmot, &ctx);

    CameraParams expectedCam = cams[1];
    double R[9];
    rotation_from_increment(cams[1].rotation, a + 3, R);
    std::memcpy(expectedCam.rotation, R, sizeof(R));
    std::memcpy(expectedCam.position, a, 3 * sizeof(double));
    expectedCam.focal = 1200.0;
    expectedCam.radial[0] = -0.05;
    expectedCam.radial[1] = 0.01;
    const v2_t expected = project_camera_point(expectedCam, point, true, true);
    EXPECT_NEAR(x[0], Vx(expected), 1e-9);
    EXPECT_NEAR(x[1], Vy(expected), 1e-9);
    EXPECT_EQ(x[0], xmot[0]);
    EXPECT_EQ(x[1], xmot[1]);
    // The camera's own rotation stays the start-of-run rotation.
    double unchanged[9];
    rotationZ(-0.4, unchanged);
    EXPECT_EQ(std::memcmp(cams[1].rotation, unchanged, sizeof(unchanged)), 0);

    // A changed increment is picked up.
    a[5] = 0.2;
    double x2[2];
    sba_proj_radial(1, 0, a, b, x2, &ctx);
    EXPECT_NE(x2[0], x[0]);

    // The shared-focal case is reported and falls back to the constant value.
    ctx.constant_focal = 1;
    CaptureStdout();
    sba_proj_radial(1, 0, a, b, x2, &ctx);
    EXPECT_EQ(GetCapturedStdout(), "Error: case of constant focal length has not been implemented.\n");

    // Fisheye callbacks: no radial term, then the fisheye mapping.
    ctx.constant_focal = 0;
    cams[1].fisheye = 1;
    cams[1].fisheye_radius = 500;
    cams[1].fisheye_angle = 170;
    cams[1].fisheye_focal = 400;
    double xf[2];
    sba_proj_fisheye(1, 0, a, b, xf, &ctx);
    rotation_from_increment(cams[1].rotation, a + 3, R);
    const v2_t pin = project_point_no_radial(&cams[1], 1200.0, R, a, point, 1);
    const v2_t fe = fisheye_map(&cams[1], pin);
    EXPECT_NEAR(xf[0], Vx(fe), 1e-9);
    EXPECT_NEAR(xf[1], Vy(fe), 1e-9);
    rotation_cache_release(&cache);
}

// The projection passes of bundle adjustment call the callbacks for one
// camera from several threads at once, each with its own copy of the camera
// block; every call must give the bits of a call made alone, and a new run must
// not take a rotation remembered from the last one.
TEST(SfmCamera, CallbacksGiveTheSameBitsFromManyThreadsAndRuns)
{
    CameraParams cams[2];
    adjustmentCameras(cams);
    RotationCache cache;
    ASSERT_TRUE(rotation_cache_init(&cache, 2, cams));
    ProjectionContext ctx{2, 1, 9, 1, 0, 1, 1, 1.0, cams, nullptr, &cache};
    const double point[3] = {0.2, -0.1, -0.5};
    const auto block = [](int k, double* a) {
        const double base[9] = {0.1, 0.2, 3.0, 0.01, -0.02, 0.03, 1.2, -0.25, 0.05};
        std::memcpy(a, base, sizeof(base));
        a[3 + k % 3] += 1e-4 * (k % 5); // increments that repeat and change
    };
    const auto projectAll = [&](int camera, std::vector<double>& out) {
        for (int k = 0; k < 40; ++k) {
            double a[9], b[3] = {point[0], point[1], point[2]};
            block(k, a);
            sba_proj_radial(camera, 0, a, b, &out[2 * static_cast<std::size_t>(k)], &ctx);
        }
    };
    std::vector<double> alone(80);
    projectAll(1, alone);

    std::vector<std::vector<double>> seen(8, std::vector<double>(80));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<double> other(80);
            for (int pass = 0; pass < 50; ++pass) {
                projectAll(1, seen[t]);
                projectAll(0, other); // another camera in between
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(std::memcmp(seen[t].data(), alone.data(), alone.size() * sizeof(double)), 0) << "thread " << t;

    // A new run over moved cameras: the block this thread projected last
    // now projects elsewhere.
    rotation_cache_release(&cache);
    rotationZ(0.5, cams[1].rotation);
    ASSERT_TRUE(rotation_cache_init(&cache, 2, cams));
    double a[9], b[3] = {point[0], point[1], point[2]}, x[2], R[9];
    block(39, a);
    sba_proj_radial(1, 0, a, b, x, &ctx);
    rotation_from_increment(cams[1].rotation, a + 3, R);
    const v2_t expected = sfm_project_point(&cams[1], a[6] / cams[1].focal_scale, a + 7, R, a, point, 1, 1);
    EXPECT_EQ(x[0], Vx(expected));
    EXPECT_EQ(x[1], Vy(expected));
    rotation_cache_release(&cache);
}

TEST(SfmCamera, RefinementProjectionMatchesTheCameraModel)
{
    CameraParams cam = plainCamera();
    const double X[3] = {0.3, 0.4, -1.0};
    ProjectionContext ctx{1, 1, 9, 1, 0, 1, 0, cam.focal, &cam, nullptr, nullptr};
    const double q[9] = {0.4, -0.1, 4.2, 0.02, 0.0, -0.01, 1100.0, -0.08, 0.01};

    CameraParams moved = cam;
    rotation_from_increment(cam.rotation, q + 3, moved.rotation);
    std::memcpy(moved.position, q, 3 * sizeof(double));
    moved.focal = 1100.0;
    moved.radial[0] = -0.08;
    moved.radial[1] = 0.01;

    double out[2];
    camera_refine_project(0, q, X, out, &ctx);
    const v2_t plain = project_camera_point(moved, X, true, false);
    EXPECT_NEAR(out[0], Vx(plain), 1e-9);
    EXPECT_NEAR(out[1], Vy(plain), 1e-9);

    ctx.estimate_distortion = 1;
    camera_refine_project(0, q, X, out, &ctx);
    const v2_t radial = project_camera_point(moved, X, true, true);
    EXPECT_NEAR(out[0], Vx(radial), 1e-9);
    EXPECT_NEAR(out[1], Vy(radial), 1e-9);

    // Without focal estimation the camera's focal is used.
    ctx.estimate_focal = 0;
    ctx.estimate_distortion = 0;
    camera_refine_project(0, q, X, out, &ctx);
    moved.focal = cam.focal;
    const v2_t fixedFocal = project_camera_point(moved, X, true, false);
    EXPECT_NEAR(out[0], Vx(fixedFocal), 1e-9);
    EXPECT_NEAR(out[1], Vy(fixedFocal), 1e-9);

    // The refinement stores its rotation in the camera and may start again
    // with the same increment: the new start rotation is the one used.
    std::memcpy(cam.rotation, moved.rotation, sizeof(cam.rotation));
    camera_refine_project(0, q, X, out, &ctx);
    rotation_from_increment(cam.rotation, q + 3, moved.rotation);
    const v2_t again = project_camera_point(moved, X, true, false);
    EXPECT_NEAR(out[0], Vx(again), 1e-9);
    EXPECT_NEAR(out[1], Vy(again), 1e-9);
}
