/*
 * Reads known cameras from a text file and measures estimates against them. Two cameras combine
 * into a fundamental matrix, which epipolarDistance then uses to judge a point match in pixels.
 * Estimated rotations are compared pair by pair, independently of the file reading.
 */
#include "groundtruthcameras.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace morvex::testkit
{

std::map<std::string, GroundTruthCamera> readGroundTruthCameras(const std::string& path)
{
    std::ifstream in(path);
    int count = 0;
    if (!(in >> count) || count <= 0 || count > 100000)
        return {};
    std::map<std::string, GroundTruthCamera> cameras;
    for (int i = 0; i < count; ++i) {
        std::string name;
        GroundTruthCamera camera;
        if (!(in >> name))
            return {};
        // Matrices are stored row by row: k = 5 fills row 1, column 2.
        for (int k = 0; k < 9; ++k)
            in >> camera.K(k / 3, k % 3);
        for (int k = 0; k < 9; ++k)
            in >> camera.R(k / 3, k % 3);
        for (int k = 0; k < 3; ++k)
            in >> camera.t(k);
        // A failed read leaves the stream failed for every later one.
        if (!in || !cameras.emplace(name, camera).second)
            return {};
    }
    return cameras;
}

Eigen::Matrix3d fundamentalMatrix(const GroundTruthCamera& a, const GroundTruthCamera& b)
{
    // R and t map camera a's coordinates to camera b's, from x = R X + t in each camera.
    const Eigen::Matrix3d R = b.R * a.R.transpose();
    const Eigen::Vector3d t = b.t - R * a.t;
    Eigen::Matrix3d cross;
    // The matrix form of the cross product: cross * v equals t × v.
    cross << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
    return b.K.inverse().transpose() * cross * R * a.K.inverse();
}

double epipolarDistance(const Eigen::Matrix3d& F, double xa, double ya, double xb, double yb)
{
    const Eigen::Vector3d line = F * Eigen::Vector3d(xa, ya, 1.0);
    // Dividing by the line's normal length gives pixels: line (3, 4, -10) and point (2, 6) give 20
    // / 5 = 4.
    return std::abs(Eigen::Vector3d(xb, yb, 1.0).dot(line)) / std::hypot(line.x(), line.y());
}

RelativeRotationErrors relativeRotationErrors(const std::vector<Eigen::Matrix3d>& estimated,
                                              const std::vector<Eigen::Matrix3d>& truth)
{
    RelativeRotationErrors errors;
    const std::size_t n = std::min(estimated.size(), truth.size());
    double sum = 0.0;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            // Relative rotations cancel a common world rotation G, since (A G)(B G)^T = A B^T, so
            // the estimate needs no alignment to the truth first. Both lists must hold the cameras
            // in the same order.
            const Eigen::Matrix3d est = estimated[a] * estimated[b].transpose();
            const Eigen::Matrix3d tru = truth[a] * truth[b].transpose();
            const double angle = Eigen::AngleAxisd(est * tru.transpose()).angle() * 180.0 / M_PI;
            sum += angle;
            errors.largestDeg = std::max(errors.largestDeg, angle);
            ++errors.pairs;
        }
    if (errors.pairs > 0)
        errors.meanDeg = sum / errors.pairs;
    return errors;
}

} // namespace morvex::testkit
