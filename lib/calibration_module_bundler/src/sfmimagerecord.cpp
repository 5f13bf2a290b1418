/*
 * Keeps the per-image data of a reconstruction: keys, fisheye mapping and a stored camera. The
 * fisheye functions convert between fisheye pixels and a pinhole view, and pass coordinates
 * through when the image is not fisheye. UpdateStoredProjection derives stored_projection from the
 * stored rotation, translation and focal length, and StoredCameraSeesPoint reads that matrix, so
 * it has to be refreshed after a change. Set the rotation before the translation, which is
 * computed from it.
 */
#include "sfmimagerecord.h"

#include "camera.h"
#include "sfmgeometry.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace
{

// The engine scales every image by this factor; it is never changed.
constexpr double kImageScale = 1.0;

} // namespace

SfmImageRecord::~SfmImageRecord() = default;

int SfmImageRecord::GetWidth() const
{
    return static_cast<int>(std::lround(width * kImageScale));
}

int SfmImageRecord::GetHeight() const
{
    return static_cast<int>(std::lround(height * kImageScale));
}

void SfmImageRecord::LoadKeys(bool /*descriptors*/)
{
    // The calibrator's import has filled the keys already.
}

void SfmImageRecord::UnloadKeys()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do. One call
    // releases one list, the one with descriptors first.
    if (desc_keys_loaded) {
        std::vector<KeypointWithDesc>().swap(desc_keys);
        desc_keys_loaded = false;
    } else if (keys_loaded) {
        std::vector<Keypoint>().swap(keys);
        keys_loaded = false;
    }
}

void SfmImageRecord::UndistortFisheye(double x, double y, double& xu, double& yu) const
{
    if (!fisheye) {
        xu = x;
        yu = y;
        return;
    }
    const double dx = x - fisheye_centre_x;
    const double dy = y - fisheye_centre_y;
    const double rho = std::sqrt(dx * dx + dy * dy);
    // The angle from the axis grows in proportion to the distance from the centre: with
    // fisheye_radius 1000 and fisheye_angle 180, a rho of 500 means 45 degrees. Its tangent is 1,
    // so the result lies fisheye_focal away from the origin.
    const double angle = rho / fisheye_radius * (fisheye_angle * 0.5) * kDegToRad;
    const double s = std::tan(angle) * fisheye_focal / rho;
    xu = s * dx;
    yu = s * dy;
}

void SfmImageRecord::DistortFisheyeRotated(double x, double y, const double* M, double& xd, double& yd) const
{
    if (!fisheye) {
        xd = x;
        yd = y;
        return;
    }
    const double p[3] = {x, y, -fisheye_focal};
    double v[3];
    for (int r = 0; r < 3; ++r)
        v[r] = M[3 * r] * p[0] + M[3 * r + 1] * p[1] + M[3 * r + 2] * p[2];
    // A direction without positive depth has no image; xd and yd then keep the caller's values, so
    // the caller must initialise them.
    if (v[2] <= 0.0)
        return;
    const double e = fisheye_focal * v[0] / v[2];
    const double g = fisheye_focal * v[1] / v[2];
    const double rho = std::sqrt(e * e + g * g);
    // Reverses the step in UndistortFisheye: 45 degrees with radius 1000 and angle 180 leads back
    // to 500 pixels. Dividing by rho makes the result a scale for e and g.
    const double a = std::atan(rho / fisheye_focal) * kRadToDeg * fisheye_radius / (fisheye_angle * 0.5) / rho;
    xd = a * e + fisheye_centre_x;
    yd = a * g + fisheye_centre_y;
}

void SfmImageRecord::DistortFisheye(double x, double y, double& xd, double& yd) const
{
    double M[9];
    // These angles give diag(1, 1, -1) up to rounding. That makes the depth -fisheye_focal
    // positive and leaves x and y alone, so the view is mapped without a turn.
    RotationFromAngles(-kHalfPiSingle, kHalfPiSingle, M);
    DistortFisheyeRotated(x, y, M, xd, yd);
}

std::vector<Keypoint> SfmImageRecord::UndistortedKeys() const
{
    if (!fisheye || keys.empty())
        return keys;
    std::vector<Keypoint> out(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        double xu = 0.0, yu = 0.0;
        UndistortFisheye(keys[k].x, keys[k].y, xu, yu);
        out[k].x = static_cast<float>(xu);
        out[k].y = static_cast<float>(yu);
    }
    return out;
}

void SfmImageRecord::UpdateStoredProjection()
{
    const double f = stored_focal;
    for (int r = 0; r < 3; ++r) {
        // The matrix is diag(f, f, 1) [R | t], so the focal length scales the first two rows only.
        const double s = (r < 2) ? f : 1.0;
        for (int c = 0; c < 3; ++c)
            stored_projection[4 * r + c] = s * stored_rotation[3 * r + c];
        stored_projection[4 * r + 3] = s * stored_translation[r];
    }
}

void SfmImageRecord::StoredRotationTranspose(double* RT) const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            RT[3 * c + r] = stored_rotation[3 * r + c];
}

void SfmImageRecord::SetStoredRotationFromTranspose(const double* M)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            stored_rotation[3 * r + c] = M[3 * c + r];
}

void SfmImageRecord::SetStoredTranslation(const double* c)
{
    // This is t = -R c for a camera centre c, using the rotation stored at the time of the call.
    for (int r = 0; r < 3; ++r)
        stored_translation[r] = -(stored_rotation[3 * r] * c[0] + stored_rotation[3 * r + 1] * c[1] +
                                  stored_rotation[3 * r + 2] * c[2]);
}

void SfmImageRecord::ReflectStoredCamera()
{
    // With S = diag(1, 1, -1) this forms S R S and S t. Entry 8 would change sign twice and is
    // left alone; the determinant is kept, and a second call restores the camera.
    stored_rotation[2] = -stored_rotation[2];
    stored_rotation[5] = -stored_rotation[5];
    stored_rotation[6] = -stored_rotation[6];
    stored_rotation[7] = -stored_rotation[7];
    stored_translation[2] = -stored_translation[2];
    UpdateStoredProjection();
}

bool SfmImageRecord::StoredCameraSeesPoint(const double* X, double* proj) const
{
    const double* P = stored_projection;
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
    if (p[2] == 0.0)
        return false;
    double x = -p[0] / p[2];
    double y = -p[1] / p[2];
    const double k1 = stored_radial[0];
    const double k2 = stored_radial[1];
    if (k1 != 0.0 || k2 != 0.0) {
        const double f = stored_focal;
        // rho is the squared radius in focal units: x = 500, y = 0 at focal 1000 gives 0.25, and
        // k1 = -0.1 with k2 = 0 gives s = 0.975, so x becomes 487.5. Beyond 8, or when a negative
        // s would flip the point through the centre, the undistorted position stands.
        const double rho = (x * x + y * y) / (f * f);
        const double s = 1.0 + k1 * rho + k2 * rho * rho;
        if (rho <= 8.0 && s >= 0.0) {
            x *= s;
            y *= s;
        }
    }
    // Points behind the camera get a projection too, though the result is false; only a depth of
    // exactly 0 leaves proj unwritten.
    if (proj) {
        proj[0] = x;
        proj[1] = y;
    }
    return p[2] < 0.0;
}

void SfmImageRecord::InitializeCameraParams(CameraParams& cam) const
{
    // Runs first so that it cannot overwrite the fields set below.
    camera_params_init(&cam);

    cam.fisheye = fisheye ? 1 : 0;
    cam.fisheye_centre_x = fisheye_centre_x;
    cam.fisheye_centre_y = fisheye_centre_y;
    cam.fisheye_radius = fisheye_radius;
    cam.fisheye_angle = fisheye_angle;
    cam.fisheye_focal = fisheye_focal;

    std::cout << " setting focal lengths : " << fisheye_centre_x << " " << fisheye_centre_y << std::endl;

    if (intrinsics_given) {
        cam.intrinsics_given = 1;
        std::memcpy(cam.given_K, given_K, sizeof(given_K));
        std::memcpy(cam.given_distortion, given_distortion, sizeof(given_distortion));
    } else {
        cam.intrinsics_given = 0;
    }
}
