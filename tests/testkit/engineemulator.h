#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

class Calibration_Info;

namespace morvex::testkit
{

// Emulates the structure-from-motion engine's side of the calibration
// hand-over: engine cameras look along -z with centred, y-up image
// coordinates and a radial step on pixel coordinates; the hand-over builds
// the load_calibration arguments exactly as the calibrator's export does.
class EngineEmulator
{
public:
    struct Camera {
        Eigen::Matrix3d Rb; // world to camera, looking along -z
        Eigen::Vector3d Cb; // centre
        double f;
        double k1;
        double k2;
        int width;
        int height;
    };
    struct View {
        int camera;
        double x; // engine key position, centred, y up
        double y;
    };
    struct Point {
        Eigen::Vector3d X;
        std::vector<View> views;
        double colour[3]; // blue, green, red (as the image loader gives them)
    };

    std::vector<Camera> cameras;
    std::vector<Point> points;
    std::vector<std::string> names;

    // Engine projection of X in camera c: centred y-up pixel coordinates with
    // the radial step applied.
    Eigen::Vector2d project(int c, const Eigen::Vector3d& X) const;

    // Adds a point with one view per listed camera at its engine projection.
    void addObservedPoint(const Eigen::Vector3d& X, const std::vector<int>& cams);

    // The arguments the export passes (built exactly like the export).
    struct HandOver {
        std::vector<std::string> names;
        int k = 0;
        int m = 0;
        std::vector<std::vector<double>> R, t, K, dist;
        std::vector<double*> Rp, tp, Kp, distp;
        std::vector<double> objectPoints;
        std::vector<std::vector<double>> imagePositions;
        std::vector<int> viewCounts;
        std::vector<std::vector<int>> cameraLists;
        std::vector<unsigned char> colours;
    };
    HandOver buildHandOver() const;

    // buildHandOver() followed by load_calibration.
    bool handOver(Calibration_Info& calibration) const;

    // Pixel in the photograph (top-left origin, y down) of an engine position,
    // as the camera model sees it: (W/2 + x, H/2 - y) with the half sizes in double.
    static Eigen::Vector2d toPixel(const Camera& cam, const Eigen::Vector2d& engine);
};

} // namespace morvex::testkit
