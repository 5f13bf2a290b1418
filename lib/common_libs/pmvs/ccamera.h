#pragma once

#include "hvpmvs_export.h"
#include "vectors.h"

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

namespace Image
{

// The twelve numbers of a camera description and the rule (text type 0, 2
// or 3) that turns them into the level-0 projection matrix.
struct CameraText {
    int textType = 0;
    std::array<float, 6> intrinsics{};
    std::array<float, 6> extrinsics{};
};

// Reads a camera text file: a header "CONTOUR" (type 0), "CONTOUR2" (type 2)
// or "CONTOUR3" (type 3), then twelve numbers. The stream form is the parser;
// the file form refuses files over 64 KiB. Throws PMVS3::DenseError with
// "Unrecognizable txt format" for any other header (an unopenable file
// included), and with the file's name for a missing, malformed or
// non-finite number.
HVPMVS_EXPORT CameraText readCameraText(std::istream& in, const std::string& sourceName);
HVPMVS_EXPORT CameraText readCameraText(const std::string& fileName);

// Projective camera of the dense stereo engine: one 3x4 projection matrix per
// pyramid level (level l maps a point to level-0 pixels divided by 2^l), with
// the optical centre, the optical axis and the pixel scale of level 0.
//
// Frame: the calibration's world frame; w > 0 in front of the camera and
// (u/w, v/w) is a pixel whose integer coordinates are pixel centres. A camera
// whose row 2 starts with three zeros is affine; its "centre" is then the
// unit viewing direction with w = 0.
//
// Threading: init runs before any worker; project, computeDepth and
// pixelSize only read and may run concurrently.
//
// Bad input: an unknown header or text type, a malformed camera file and a
// level outside 0 .. levelCount - 1 throw PMVS3::DenseError.
class HVPMVS_EXPORT Ccamera
{
public:
    Ccamera();
    virtual ~Ccamera();
    Ccamera(const Ccamera&) = default;
    Ccamera& operator=(const Ccamera&) = default;

    // From a row-major 3x4 matrix taken unchanged (text type 0).
    virtual void init(const std::array<double, 12>& projection, int levelCount);
    // From a camera text file.
    virtual void init(const std::string& cameraFileName, int levelCount);

    // Level-0 matrix from the twelve numbers by the text type.
    static void setProjection(const std::array<float, 6>& intrinsics, const std::array<float, 6>& extrinsics,
                              PMVS3::ProjectionRows& projection, int textType);
    // Field-of-view camera (text type 3) at level l: rows 0 and 1 divided by 2^l.
    static void setProjectionFromFov(const std::array<float, 6>& intrinsics, const std::array<float, 6>& extrinsics,
                                     PMVS3::ProjectionRows& projection, int level);

    void updateProjection();
    void updateCamera();
    PMVS3::Vec4f computeOpticalCenter() const;

    // (x, y, 1) in pixels of the level; (-65535, -65535, -1) behind the camera.
    PMVS3::Vec3f project(const PMVS3::Vec4f& point, int level) const;
    // Signed distance along the optical axis; positive in front.
    float computeDepth(const PMVS3::Vec4f& point) const;
    // World length one pixel of the level covers at the point.
    float pixelSize(const PMVS3::Vec4f& point, int level) const;

    bool isAffine() const;

    PMVS3::Vec4f center{0.0f, 0.0f, 0.0f, 0.0f};
    PMVS3::Vec4f opticalAxis{0.0f, 0.0f, 0.0f, 0.0f};
    float pixelScale = 1.0f;
    std::vector<PMVS3::ProjectionRows> projections;
    std::array<float, 6> intrinsics{};
    std::array<float, 6> extrinsics{};
    int textType = 0;
    int levelCount = 1;

private:
    void checkLevel(int level) const;
};

} // namespace Image
