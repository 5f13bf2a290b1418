#ifndef CALIBRATOR_SYNTHETICPROJECT_H
#define CALIBRATOR_SYNTHETICPROJECT_H

#include <Eigen/Core>

#include <string>
#include <vector>

class Calibration_Info;
class Matcher;

namespace calibratortest
{

// True camera in the camera layer's frame: x = K (R (X - C)), z forward,
// principal point at the image centre.
struct TrueCamera {
    Eigen::Matrix3d R;
    Eigen::Vector3d C;
};

// A ring of cameras around a cloud of points, photographed as plain images
// of one colour (blue 10, green 200, red 30) in `folder`, with the matcher's
// key points (exact projections plus a little noise) and matches (the true
// correspondences of every pair) filled in as detection and matching would.
struct SyntheticProject {
    int width = 640;
    int height = 480;
    double focal = 700.0;
    std::vector<TrueCamera> cameras;
    std::vector<Eigen::Vector3d> points;
    std::vector<std::string> paths;

    // Writes the images and fills the matcher's lists. initialFocal is what
    // the project gives every image as its focal estimate.
    bool build(const std::string& folder, int cameraCount, int pointCount, Matcher& matcher, double initialFocal);
};

// Similarity alignment of estimated to true centres; returns the largest
// centre error as a share of the mean distance of the centres from their
// centroid and the largest rotation error in degrees, and, when asked, the
// mean of each.
void compareCameras(const std::vector<TrueCamera>& truth, const std::vector<Eigen::Matrix3d>& estimatedR,
                    const std::vector<Eigen::Vector3d>& estimatedC, double& maxCentreError, double& maxAngleDeg,
                    double* meanCentreError = nullptr, double* meanAngleDeg = nullptr);

// Rotation and centre of camera c of a calibration.
void calibratedPose(const Calibration_Info& calibration, int c, Eigen::Matrix3d& R, Eigen::Vector3d& C);

} // namespace calibratortest

#endif
