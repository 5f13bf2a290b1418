#include "camera.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

void camera_params_init(CameraParams* camera)
{
    std::memset(camera, 0, sizeof(CameraParams));
    matrix_identity(3, camera->rotation);
    camera->inverse_radial[1] = 1.0;
    camera->focal_scale = 1.0;
    camera->radial_scale = 1.0;
}

bool rotation_cache_init(RotationCache* cache, int /*m*/, const CameraParams* /*cameras*/)
{
    // Run numbers are never reused, so a thread's entry from an earlier run
    // (whose cameras may since have moved) is never taken for this one.
    static std::atomic<std::uint64_t> lastRun{0};
    cache->run = lastRun.fetch_add(1, std::memory_order_relaxed) + 1;
    return true;
}

void rotation_cache_release(RotationCache* cache)
{
    cache->run = 0;
}

void rotation_from_increment(const double* R, const double* w, double* Rnew)
{
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (theta == 0.0) {
        std::memcpy(Rnew, R, 9 * sizeof(double));
        return;
    }
    const double nx = w[0] / theta, ny = w[1] / theta, nz = w[2] / theta;
    const double K[9] = {0.0, -nz, ny, nz, 0.0, -nx, -ny, nx, 0.0};
    double K2[9];
    matrix_product_3x3(K, K, K2);
    const double st = std::sin(theta), ct = 1.0 - std::cos(theta);
    double Rinc[9];
    for (int i = 0; i < 9; i++)
        Rinc[i] = ((i % 4 == 0) ? 1.0 : 0.0) + st * K[i] + ct * K2[i];
    matrix_product_3x3(Rinc, R, Rnew);
}

namespace
{

// R b, summed as matrix_product_3x3_vec sums it (the same bits), but inlined:
// bundle adjustment projects through here hundreds of thousands of times per
// iteration, and the call into the library's exported product went through
// the dynamic linker's table each time.
inline void rotate(const double* R, const double* b, double* c)
{
    const double b0 = b[0], b1 = b[1], b2 = b[2];
    c[0] = R[0] * b0 + R[1] * b1 + R[2] * b2;
    c[1] = R[3] * b0 + R[4] * b1 + R[5] * b2;
    c[2] = R[6] * b0 + R[7] * b1 + R[8] * b2;
}

void cameraCoordinates(const double* R, const double* position, const double* X, int explicit_centres, double* Xc)
{
    if (explicit_centres) {
        const double d[3] = {X[0] - position[0], X[1] - position[1], X[2] - position[2]};
        rotate(R, d, Xc);
    } else {
        rotate(R, X, Xc);
        Xc[0] += position[0];
        Xc[1] += position[1];
        Xc[2] += position[2];
    }
}

v2_t givenModel(const CameraParams* camera, const double* Xc)
{
    const double x = -Xc[0] / Xc[2];
    const double y = -Xc[1] / Xc[2];
    const double r2 = x * x + y * y;
    const double* d = camera->given_distortion; // k1, k2, p1, p2, k3
    const double a = 1.0 + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2;
    const double xd = a * x + 2.0 * d[2] * x * y + d[3] * (r2 + 2.0 * x * x);
    const double yd = a * y + d[2] * (r2 + 2.0 * y * y) + 2.0 * d[3] * x * y;
    const double* K = camera->given_K;
    return v2_new(K[0] * xd + K[1] * yd + K[2], K[4] * yd + K[5]);
}

v2_t plainModel(double f, const double* Xc)
{
    return v2_new(-f * Xc[0] / Xc[2], -f * Xc[1] / Xc[2]);
}

v2_t radialStep(v2_t p, double f, double k1, double k2)
{
    const double rho = (p.p[0] * p.p[0] + p.p[1] * p.p[1]) / (f * f);
    const double factor = 1.0 + k1 * rho + k2 * rho * rho;
    return v2_new(p.p[0] * factor, p.p[1] * factor);
}

} // namespace

v2_t project_camera_point(const CameraParams& camera, const double* X, bool explicit_centres, bool apply_radial)
{
    double Xc[3];
    cameraCoordinates(camera.rotation, camera.position, X, explicit_centres ? 1 : 0, Xc);
    if (camera.intrinsics_given)
        return givenModel(&camera, Xc);
    v2_t p = plainModel(camera.focal, Xc);
    if (apply_radial)
        p = radialStep(p, camera.focal, camera.radial[0], camera.radial[1]);
    return p;
}

namespace
{

// sfm_project_point, inlined into the bundle-adjustment callbacks below.
inline v2_t projectPoint(const CameraParams* camera, double f, const double* p, const double* R, const double* position,
                         const double* X, int apply_radial, int explicit_centres)
{
    double Xc[3];
    cameraCoordinates(R, position, X, explicit_centres, Xc);
    // A camera with given intrinsics carries its own distortion model; the
    // radial step of the plain model does not apply to it.
    if (camera->intrinsics_given)
        return givenModel(camera, Xc);
    v2_t proj = plainModel(f, Xc);
    if (apply_radial)
        proj = radialStep(proj, f, p[0] / camera->radial_scale, p[1] / camera->radial_scale);
    return proj;
}

} // namespace

v2_t sfm_project_point(const CameraParams* camera, double f, const double* p, const double* R, const double* position,
                       const double* X, int apply_radial, int explicit_centres)
{
    return projectPoint(camera, f, p, R, position, X, apply_radial, explicit_centres);
}

v2_t project_point_no_radial(const CameraParams* camera, double f, const double* R, const double* position,
                             const double* X, int explicit_centres)
{
    double Xc[3];
    cameraCoordinates(R, position, X, explicit_centres, Xc);
    if (camera->intrinsics_given)
        return givenModel(camera, Xc);
    return plainModel(f, Xc);
}

v2_t project_with_increment(const CameraParams* camera, const double* K, const double* w, const double* position,
                            const double* X, int explicit_centres)
{
    double R[9], Xc[3], KXc[3];
    rotation_from_increment(camera->rotation, w, R);
    cameraCoordinates(R, position, X, explicit_centres, Xc);
    matrix_product_3x3_vec(K, Xc, KXc);
    return v2_new(-KXc[0] / KXc[2], -KXc[1] / KXc[2]);
}

v2_t fisheye_map(const CameraParams* camera, v2_t p)
{
    if (!camera->fisheye)
        return p;
    const double u = p.p[0], v = p.p[1];
    const double r = std::sqrt(u * u + v * v);
    const double phi = std::atan(r / camera->fisheye_focal) * (180.0 / M_PI);
    const double s = phi * camera->fisheye_radius / (0.5 * camera->fisheye_angle) / r;
    return v2_new(s * u + camera->fisheye_centre_x, s * v + camera->fisheye_centre_y);
}

namespace
{

const char kConstantFocalMessage[] = "Error: case of constant focal length has not been implemented.\n";

double callbackFocal(const ProjectionContext* ctx, int j, const double* aj)
{
    if (!ctx->estimate_focal)
        return ctx->cameras[j].focal;
    if (ctx->constant_focal) {
        std::printf("%s", kConstantFocalMessage);
        return ctx->constant_focal_value;
    }
    return aj[6] / ctx->cameras[j].focal_scale;
}

// Rotation of camera j for the increment a_j[3..5]. Each thread keeps the
// last one it computed, recomputed only when the run, the camera or the
// increment differs (a NaN component counts as a change): the projection
// passes call for one camera's observations in a row, and several threads may
// project the same camera at once. The rotation is the same function of the
// increment whichever thread computes it.
const double* callbackRotation(const ProjectionContext* ctx, int j, const double* aj)
{
    struct LastRotation {
        std::uint64_t run = 0;
        int camera = -1;
        double increment[3] = {0.0, 0.0, 0.0};
        double rotation[9];
    };
    thread_local LastRotation last;
    const std::uint64_t run = ctx->rotation_cache->run;
    const double* w = aj + 3;
    if (!(last.run == run && last.camera == j && last.increment[0] == w[0] && last.increment[1] == w[1] &&
          last.increment[2] == w[2])) {
        rotation_from_increment(ctx->cameras[j].rotation, w, last.rotation);
        last.run = run;
        last.camera = j;
        last.increment[0] = w[0];
        last.increment[1] = w[1];
        last.increment[2] = w[2];
    }
    return last.rotation;
}

void projectRadial(int j, const double* aj, const double* X, double* xij, const ProjectionContext* ctx)
{
    const double f = callbackFocal(ctx, j, aj);
    const double* R = callbackRotation(ctx, j, aj);
    const double* radial = aj + (ctx->estimate_focal ? 7 : 6);
    const v2_t p = projectPoint(&ctx->cameras[j], f, radial, R, aj, X, ctx->estimate_distortion, ctx->explicit_centres);
    xij[0] = p.p[0];
    xij[1] = p.p[1];
}

void projectFisheye(int j, const double* aj, const double* X, double* xij, const ProjectionContext* ctx)
{
    const double f = callbackFocal(ctx, j, aj);
    const double* R = callbackRotation(ctx, j, aj);
    const CameraParams* camera = &ctx->cameras[j];
    const v2_t p = fisheye_map(camera, project_point_no_radial(camera, f, R, aj, X, ctx->explicit_centres));
    xij[0] = p.p[0];
    xij[1] = p.p[1];
}

// Rotation of `base` turned by the increment w. The single-camera refinement
// projects every point with the same increment in a row, so each thread keeps
// the last rotation with the start rotation and increment it came from (exact
// comparison; a NaN counts as a change). The start rotation is part of the
// key because the refinement writes its result into the camera afterwards.
const double* refinementRotation(const double* base, const double* w)
{
    struct LastRotation {
        double base[9];
        double increment[3];
        double rotation[9];
        bool valid = false;
    };
    thread_local LastRotation last;
    bool same = last.valid;
    for (int k = 0; same && k < 9; ++k)
        same = last.base[k] == base[k];
    for (int k = 0; same && k < 3; ++k)
        same = last.increment[k] == w[k];
    if (!same) {
        rotation_from_increment(base, w, last.rotation);
        std::memcpy(last.base, base, sizeof(last.base));
        std::memcpy(last.increment, w, sizeof(last.increment));
        last.valid = true;
    }
    return last.rotation;
}

} // namespace

void camera_refine_project(int j, const double* q, const double* X, double* out, const ProjectionContext* ctx)
{
    const CameraParams* camera = &ctx->cameras[j];
    double f;
    if (ctx->estimate_focal && ctx->constant_focal) {
        std::printf("%s", kConstantFocalMessage);
        f = ctx->constant_focal_value;
    } else {
        f = ctx->estimate_focal ? q[6] : camera->focal;
    }
    const double* R = refinementRotation(camera->rotation, q + 3);
    v2_t p;
    if (!ctx->estimate_distortion) {
        // As project_with_increment, with the rotation computed once.
        const double K[9] = {f, 0.0, 0.0, 0.0, f, 0.0, 0.0, 0.0, 1.0};
        double Xc[3], KXc[3];
        cameraCoordinates(R, q, X, ctx->explicit_centres, Xc);
        rotate(K, Xc, KXc);
        p = v2_new(-KXc[0] / KXc[2], -KXc[1] / KXc[2]);
    } else {
        p = projectPoint(camera, f, q + 7, R, q, X, 1, ctx->explicit_centres);
    }
    out[0] = p.p[0];
    out[1] = p.p[1];
}

void sba_proj_radial(int j, int /*i*/, double* aj, double* bi, double* xij, void* adata)
{
    projectRadial(j, aj, bi, xij, static_cast<const ProjectionContext*>(adata));
}

void sba_proj_fisheye(int j, int /*i*/, double* aj, double* bi, double* xij, void* adata)
{
    projectFisheye(j, aj, bi, xij, static_cast<const ProjectionContext*>(adata));
}

void sba_proj_radial_mot(int j, int i, double* aj, double* xij, void* adata)
{
    const ProjectionContext* ctx = static_cast<const ProjectionContext*>(adata);
    projectRadial(j, aj, ctx->points + 3 * i, xij, ctx);
}

void sba_proj_fisheye_mot(int j, int i, double* aj, double* xij, void* adata)
{
    const ProjectionContext* ctx = static_cast<const ProjectionContext*>(adata);
    projectFisheye(j, aj, ctx->points + 3 * i, xij, ctx);
}
