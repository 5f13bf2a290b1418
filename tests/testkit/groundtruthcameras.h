#pragma once

#include <Eigen/Core>

#include <map>
#include <string>
#include <vector>

namespace morvex::testkit
{

// One camera of a photo set's ground truth, in the stored convention
// x = K (R X + t), z forward; lengths in the set's own units.
struct GroundTruthCamera {
    Eigen::Matrix3d K;
    Eigen::Matrix3d R;
    Eigen::Vector3d t;

    // Optical centre, -R^T t.
    Eigen::Vector3d centre() const { return -R.transpose() * t; }
};

// Reads a Middlebury-style camera file ("templeSR_par.txt"): the number of
// images, then one line "name k11 .. k33 r11 .. r33 t1 t2 t3" per image (K and
// R row by row). The file is outside input: an unreadable file, a count outside
// 1..100000, a short or non-numeric line or a name given twice yields an empty
// map, never a partial one. Keys are the image file names.
std::map<std::string, GroundTruthCamera> readGroundTruthCameras(const std::string& path);

// Fundamental matrix with x_b^T F x_a = 0 for pixel positions (x right, y
// down, homogeneous) of views a and b.
Eigen::Matrix3d fundamentalMatrix(const GroundTruthCamera& a, const GroundTruthCamera& b);

// Distance in pixels of point (xb, yb) of view b from the epipolar line F x_a.
double epipolarDistance(const Eigen::Matrix3d& F, double xa, double ya, double xb, double yb);

// Rotation errors between every two cameras, in degrees: the angle of
// (Ra Rb^T)(Ta Tb^T)^T for estimated rotations R and true rotations T of the
// same cameras, in the same order. Free of any alignment of the two frames, so
// a model whose centres slide shows here only through its rotations.
struct RelativeRotationErrors {
    double meanDeg = 0.0;
    double largestDeg = 0.0;
    int pairs = 0;
};
RelativeRotationErrors relativeRotationErrors(const std::vector<Eigen::Matrix3d>& estimated,
                                              const std::vector<Eigen::Matrix3d>& truth);

} // namespace morvex::testkit
