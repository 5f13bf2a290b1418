#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

class Calibration_Info;

namespace morvex::testkit
{

// A synthetic calibrated scene with known truth: cameras on a ring looking at
// the origin and points on a sphere around it. Cameras use the stored
// convention (x_c = R X + t, z forward); positions are the projections into
// the photograph (lens distortion applied), rounded to float.
class RingScene
{
public:
    struct Camera {
        Eigen::Matrix3d K;
        double D[5];
        Eigen::Matrix3d R;
        Eigen::Vector3d t;
        Eigen::Vector3d C;
        int width;
        int height;
    };

    // Defaults: 8 cameras 640 x 480, f = 800, D = (-0.12, 0.03, 0, 0, 0),
    // ring radius 4 at height 1.5; 200 points on a sphere of radius 0.5
    // seen by the cameras that face them.
    explicit RingScene(int cameraCount = 8, int pointCount = 200, double sphereRadius = 0.5);

    std::vector<Camera> cameras;
    std::vector<Eigen::Vector3d> points;
    std::vector<std::vector<int>> cameraLists;  // per point, ascending cameras
    std::vector<std::vector<double>> positions; // per point, u, v per view (frame O)
    std::vector<unsigned char> colours;         // 3 bytes per point
    double sphereRadius;

    // Pixel of X in the undistorted frame and in the photograph.
    Eigen::Vector2d projectU(int c, const Eigen::Vector3d& X) const;
    Eigen::Vector2d projectO(int c, const Eigen::Vector3d& X) const;

    // Hands the scene to the calibration as load_calibration arguments
    // (z-forward rotations, taken as given). Image names "ring<c>.jpg".
    bool load(Calibration_Info& calibration) const;

    // A camera at centre C looking at target with world up +z.
    static Camera lookAt(const Eigen::Vector3d& C, const Eigen::Vector3d& target, double f, int width, int height,
                         const double D[5]);
};

} // namespace morvex::testkit
