#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

class Calibration_Info;

namespace morvex::testkit
{

// A Middlebury multi-view photo set with its ground-truth cameras
// ("*_par.txt": a count line, then "name K(9) R(9) t(3)" per image; P = K[R|t],
// x right, y down, already undistorted), read by readGroundTruthCameras;
// the cameras come in the order of their file names.
//
// loadCameras hands the true cameras to a calibration (R and t as given, no
// distortion) with the photos as the undistorted images. loadWithSparsePoints
// adds sparse points made by the project's own feature matcher: matches are
// chained into tracks (at most one key per image), triangulated with the true
// cameras and kept when in front of every view and within 2 px of every key.
//
// Bad input: load returns false for a missing or malformed file (the reason in
// error()); nothing is half loaded.
class MiddleburySet
{
public:
    struct Camera {
        std::string name;
        std::string photo; // full path
        Eigen::Matrix3d K;
        Eigen::Matrix3d R;
        Eigen::Vector3d t;
    };
    struct SparsePoint {
        Eigen::Vector3d X;
        std::vector<int> cameras;            // ascending
        std::vector<Eigen::Vector2d> pixels; // one per camera
        unsigned char bgr[3];
    };

    // folder holds "<set>_par.txt" and the photos (beside it or in "images").
    bool load(const std::string& folder);
    // Keeps only the listed cameras, in the order given.
    void select(const std::vector<int>& cameraIndices);

    bool loadCameras(Calibration_Info& calibration) const;
    // Runs the feature matcher over the photos (slow: seconds per image).
    bool makeSparsePoints(double maxPixelError = 2.0);
    bool loadWithSparsePoints(Calibration_Info& calibration) const;

    Eigen::Vector2d project(int camera, const Eigen::Vector3d& X) const;
    // Moves the frame so that origin (in the current frame) becomes (0, 0, 0):
    // cameras and points follow, every image stays the same.
    void moveOrigin(const Eigen::Vector3d& origin);

    const std::string& error() const { return error_; }

    std::vector<Camera> cameras;
    std::vector<SparsePoint> points;

private:
    bool hand(Calibration_Info& calibration, bool withPoints) const;
    std::string error_;
};

} // namespace morvex::testkit
