#ifndef CAMERA_H
#define CAMERA_H

// Camera model of the structure-from-motion engine: the camera record, the
// projection of a 3D point through it, rotation increments and the
// projection callbacks that bundle adjustment hands to the sparse solvers.
//
// Cameras look along their negative z axis. A point X is brought into camera
// coordinates by Xc = R (X - c) (explicit camera centre c) or Xc = R X + t.
// Image positions are centred, y up, in pixels.

#include "hvsfmglobal.h"
#include "matrix.h"

#include <cstdint>

#include <vector>

struct CameraParams {
    double rotation[9];       // world to camera, row-major
    double position[3];       // centre or translation
    double focal;             // pixels
    double radial[2];         // k1, k2
    double inverse_radial[6]; // written by the engine, never read here

    unsigned char constraint_on[9];
    double constraint_value[9];
    double constraint_weight[9];

    double given_K[9];          // intrinsics of a camera with given intrinsics
    double given_distortion[5]; // k1, k2, p1, p2, k3

    unsigned char fisheye;
    unsigned char intrinsics_given;
    double fisheye_centre_x;
    double fisheye_centre_y;
    double fisheye_radius;
    double fisheye_angle; // degrees
    double fisheye_focal;

    double focal_scale;  // 1 outside a bundle-adjustment run, 0.001 inside
    double radial_scale; // 1 outside a bundle-adjustment run, 5 inside
};

// A fresh camera: identity rotation, zero position, focal and radial, inverse
// radial (0, 1, 0, 0, 0, 0), no constraints, no fisheye, no given intrinsics,
// both scales 1. The caller copies fisheye and given-intrinsics data from the
// image record.
HVSFM_EXPORT void camera_params_init(CameraParams* camera);

// Identifies one bundle-adjustment run to the projection callbacks, which keep
// the last rotation each thread computed (a camera's rotation for one
// increment) and must not take one from an earlier run. Each driver owns one
// for the length of a run.
struct RotationCache {
    std::uint64_t run = 0; // never the same for two runs
};

// Starts a run over m cameras. Returns false when the memory could not be had
// (kept for the drivers' error path; nothing is allocated today).
HVSFM_EXPORT bool rotation_cache_init(RotationCache* cache, int m, const CameraParams* cameras);
HVSFM_EXPORT void rotation_cache_release(RotationCache* cache);

// User data of the projection callbacks for one run.
struct ProjectionContext {
    int num_cameras;
    int num_points;
    int num_camera_params;
    int estimate_focal;
    int constant_focal;
    int explicit_centres;
    int estimate_distortion;
    double constant_focal_value;
    CameraParams* cameras;
    const double* points;          // n x 3, read by the motion-only callbacks
    RotationCache* rotation_cache; // the running driver's cache
};

// R' = Rodrigues(w) R; a zero increment leaves R unchanged.
HVSFM_EXPORT void rotation_from_increment(const double* R, const double* w, double* Rnew);

// Projection with the camera's own rotation, position, focal and radial.
HVSFM_EXPORT v2_t project_camera_point(const CameraParams& camera, const double* X, bool explicit_centres,
                                       bool apply_radial);

// Projection with an explicit rotation, focal value and scaled radial
// parameters p (k = p / radial_scale). A camera with given intrinsics uses
// its own distortion model and never gets the radial step.
HVSFM_EXPORT v2_t sfm_project_point(const CameraParams* camera, double f, const double* p, const double* R,
                                    const double* position, const double* X, int apply_radial, int explicit_centres);

HVSFM_EXPORT v2_t project_point_no_radial(const CameraParams* camera, double f, const double* R, const double* position,
                                          const double* X, int explicit_centres);

// Projection after applying the increment w to the camera's rotation, with
// the focal matrix K = diag(f, f, 1); no radial step.
HVSFM_EXPORT v2_t project_with_increment(const CameraParams* camera, const double* K, const double* w,
                                         const double* position, const double* X, int explicit_centres);

HVSFM_EXPORT v2_t fisheye_map(const CameraParams* camera, v2_t p);

// Projection of single-camera refinement: q = (position 0-2, increment 3-5,
// focal 6, radial 7-8); camera j of the context. Writes (u, v) to out.
HVSFM_EXPORT void camera_refine_project(int j, const double* q, const double* X, double* out,
                                        const ProjectionContext* context);

// Bundle-adjustment callbacks; adata is a ProjectionContext whose
// rotation_cache belongs to the running driver.
HVSFM_EXPORT void sba_proj_radial(int j, int i, double* aj, double* bi, double* xij, void* adata);
HVSFM_EXPORT void sba_proj_fisheye(int j, int i, double* aj, double* bi, double* xij, void* adata);
HVSFM_EXPORT void sba_proj_radial_mot(int j, int i, double* aj, double* xij, void* adata);
HVSFM_EXPORT void sba_proj_fisheye_mot(int j, int i, double* aj, double* xij, void* adata);

#endif
