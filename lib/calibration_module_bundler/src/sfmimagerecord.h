#ifndef SFMIMAGERECORD_H
#define SFMIMAGERECORD_H

#include "hvsfmglobal.h"
#include "keypoint.h"
#include "keypointwithdesc.h"
#include "keypointwithscalerot.h"

#include <vector>

struct CameraParams;

// One image of the structure-from-motion engine: its size, keys, optional
// lens models, focal estimate, stored camera and the tracks it sees.
class HVSFM_EXPORT SfmImageRecord
{
public:
    SfmImageRecord() = default;
    SfmImageRecord(const SfmImageRecord&) = default;
    SfmImageRecord(SfmImageRecord&&) noexcept = default;
    SfmImageRecord& operator=(const SfmImageRecord&) = default;
    SfmImageRecord& operator=(SfmImageRecord&&) noexcept = default;
    ~SfmImageRecord();

    // Size as the engine reads it: the stored size times the global image
    // scale (1.0), rounded half away from zero.
    int GetWidth() const;
    int GetHeight() const;
    int NumKeys() const { return static_cast<int>(keys.size()); }

    // Does nothing by design: the calibrator's import puts the keys into the
    // record, so there is nothing left to read.
    void LoadKeys(bool descriptors);
    // Frees the keys (with their descriptors when those are loaded).
    void UnloadKeys();
    // Does nothing by design: the record holds everything in memory already.
    void PrepareForUse() {}

    // Fisheye image position to pinhole position (input unchanged without a fisheye model).
    void UndistortFisheye(double x, double y, double& xu, double& yu) const;
    // Pinhole position to fisheye position through the rotation M (row-major 3x3).
    // Leaves the outputs unwritten when the rotated ray points backwards.
    void DistortFisheyeRotated(double x, double y, const double* M, double& xd, double& yd) const;
    void DistortFisheye(double x, double y, double& xd, double& yd) const;
    // The keys with undistorted positions.
    std::vector<Keypoint> UndistortedKeys() const;

    // A fresh camera for the image.
    void InitializeCameraParams(CameraParams& cam) const;

    // P = diag(f, f, 1) [R | t] of the stored camera.
    void UpdateStoredProjection();
    // R^T of the stored camera (row-major 3x3).
    void StoredRotationTranspose(double* RT) const;
    // Stored rotation R = M^T.
    void SetStoredRotationFromTranspose(const double* M);
    // Stored translation t = -R c for the centre c.
    void SetStoredTranslation(const double* c);
    // R <- D R D, t <- D t with D = diag(1, 1, -1).
    void ReflectStoredCamera();
    // True when X lies in front of the stored camera; writes the projected
    // (distorted) position when proj is given.
    bool StoredCameraSeesPoint(const double* X, double* proj = nullptr) const;

    int width = 0;
    int height = 0;
    bool keys_loaded = false;
    bool desc_keys_loaded = false;

    bool fisheye = false;
    double fisheye_centre_x = 0.0;
    double fisheye_centre_y = 0.0;
    double fisheye_radius = 0.0;
    double fisheye_angle = 0.0; // degrees
    double fisheye_focal = 0.0;

    bool intrinsics_given = false;
    double given_K[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double given_distortion[5] = {0, 0, 0, 0, 0}; // k1, k2, p1, p2, k3

    // Not added by the reconstruction loops (only the pass over ignored images tries it).
    bool ignored = false;

    bool has_focal_estimate = false;
    double focal_estimate = 0.0;

    // The stored camera of the last reconstruction.
    bool camera_valid = false;
    double stored_focal = 0.0;
    double stored_radial[2] = {0.0, 0.0};
    double stored_rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double stored_translation[3] = {0.0, 0.0, 0.0}; // t = -R c
    double stored_projection[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    // Soft constraints per camera parameter (0-2 position, 6 focal length).
    unsigned char constraint_on[7] = {0, 0, 0, 0, 0, 0, 0};
    double constraint_value[7] = {0, 0, 0, 0, 0, 0, 0};
    double constraint_weight[7] = {0, 0, 0, 0, 0, 0, 0};

    std::vector<Keypoint> keys;
    std::vector<KeypointWithDesc> desc_keys;
    std::vector<KeypointWithScaleRot> scale_rot_keys;

    // One flag per key, set once the key belongs to a track.
    std::vector<bool> key_flags;

    // Entry k: the image sees track visible_tracks[k] through key visible_keys[k].
    // visible_tracks is kept ascending.
    std::vector<int> visible_tracks;
    std::vector<int> visible_keys;

    // In-plane rotation in quarter turns and the image plane that scene
    // repositioning transforms.
    int rotation_code = 0;
    double image_plane_normal[3] = {0.0, 0.0, 0.0};
    double image_plane_offset = 0.0;
};

#endif
