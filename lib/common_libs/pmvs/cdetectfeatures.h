#pragma once

#include "hvpmvs_export.h"
#include "vectors.h"

#include <vector>

class Calibration_Info;

namespace PMVS3
{

// A starting point of the matching: a sparse 3D point of the calibration and
// its pixel in one image (full-resolution undistorted pixels, as the photo
// set loads the images).
struct SeedPoint {
    Vec3f point;
    float u = 0.0f;
    float v = 0.0f;
};

// The engine detects no image features of its own: where a detector would
// supply the starting points, the seed points of an image are the
// calibration's sparse points that its camera sees, each at its undistorted
// projection (not the position the calibration stored).
//
// Threading: only reads the calibration; seeding workers call it at once.
// Bad input: a camera outside the calibration gives an empty list (the
// calibration's neutral result).
class HVPMVS_EXPORT CdetectFeatures
{
public:
    CdetectFeatures();
    ~CdetectFeatures();

    static std::vector<SeedPoint> seedPoints(const Calibration_Info& calibration, int camera);
};

} // namespace PMVS3
