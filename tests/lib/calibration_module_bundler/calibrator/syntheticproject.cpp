/*
 * Makes a photo project whose true cameras and points are known, and measures how far estimated
 * cameras lie from that truth. build places the cameras, draws the points, projects them to noisy
 * keys and uses a table of key indices per camera and point to write the matches, so its steps
 * depend on that order. calibratedPose reads a camera from a calibration as a rotation and a
 * centre, the form compareCameras takes. compareCameras first removes the free scale, rotation and
 * shift between the two frames.
 */
#include "syntheticproject.h"

#include "hvcamera/calibrationinfo.h"
#include "calibration_module_bundler/src/matcher.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <Eigen/Geometry>

#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace calibratortest
{

bool SyntheticProject::build(const std::string& folder, int cameraCount, int pointCount, Matcher& matcher,
                             double initialFocal)
{
    // The seed is fixed, so repeated calls with the same counts draw the same points and noise.
    SfmRandom rng(97);
    auto uniform = [&rng](double a, double b) { return a + (b - a) * rng.uniformReal(); };

    cameras.clear();
    for (int c = 0; c < cameraCount; ++c) {
        // A half ring: neighbours 20 degrees apart, alternating heights.
        const double a = (20.0 * c - 10.0 * (cameraCount - 1)) * M_PI / 180.0;
        const Eigen::Vector3d C(4.0 * std::sin(a), (c % 2) ? 0.8 : 0.3, 4.0 * std::cos(a));
        // z looks from the camera to the origin. For a camera on the +z axis, z = (0, 0, -1) gives
        // x = (1, 0, 0) and y = (0, -1, 0), so y points down like image rows and the axes stay
        // right-handed.
        const Eigen::Vector3d z = (-C).normalized();
        const Eigen::Vector3d x = z.cross(Eigen::Vector3d::UnitY()).normalized();
        const Eigen::Vector3d y = z.cross(x);
        TrueCamera cam;
        cam.R.row(0) = x;
        cam.R.row(1) = y;
        cam.R.row(2) = z;
        cam.C = C;
        cameras.push_back(cam);
    }
    points.clear();
    while (static_cast<int>(points.size()) < pointCount) {
        // Draws from a cube and keeps what falls in the unit ball, which spreads the points evenly
        // through the ball.
        const Eigen::Vector3d X(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
        if (X.norm() <= 1.0)
            points.push_back(X);
    }

    const cv::Mat image(height, width, CV_8UC3, cv::Scalar(10, 200, 30));
    paths.clear();
    auto& keys = matcher.key_point_list();
    keys.assign(static_cast<std::size_t>(cameraCount), {});
    // Key index of each point in each camera, with -1 for a point that has no key there.
    std::vector<std::vector<int>> keyOfPoint(static_cast<std::size_t>(cameraCount),
                                             std::vector<int>(points.size(), -1));
    for (int c = 0; c < cameraCount; ++c) {
        const std::string path = folder + "/image" + std::to_string(c) + ".png";
        // On failure the key lists may already be partly filled, while the matcher's paths, focal
        // lengths and matches have not been set.
        if (!cv::imwrite(path, image))
            return false;
        paths.push_back(path);
        const TrueCamera& cam = cameras[static_cast<std::size_t>(c)];
        for (std::size_t p = 0; p < points.size(); ++p) {
            const Eigen::Vector3d x = cam.R * (points[p] - cam.C);
            const double u = focal * x.x() / x.z() + 0.5 * width + uniform(-0.2, 0.2);
            const double v = focal * x.y() / x.z() + 0.5 * height + uniform(-0.2, 0.2);
            // With the default size and focal length no point is lost: a unit ball about 4 away
            // reaches some 180 pixels from the centre, and the nearer border is 240 away.
            if (x.z() <= 0 || u < 2 || v < 2 || u > width - 2 || v > height - 2)
                continue;
            keyOfPoint[static_cast<std::size_t>(c)][p] = static_cast<int>(keys[static_cast<std::size_t>(c)].size());
            keys[static_cast<std::size_t>(c)].emplace_back(static_cast<float>(u), static_cast<float>(v), 4.0f);
        }
    }
    matcher.image_path_list() = paths;
    std::vector<double> focals(static_cast<std::size_t>(cameraCount), initialFocal);
    matcher.setInitFocalLentghs(focals);

    auto& matches = matcher.get_matches();
    matches.clear();
    // Pairs follow the order (0,1), (0,2), (1,2), (0,3), so pair (k, j) sits at j * (j - 1) / 2 +
    // k; pair (1, 3) is entry 4. A pair without common points still gets an empty list, which
    // keeps later entries in place.
    for (int j = 1; j < cameraCount; ++j) {
        for (int k = 0; k < j; ++k) {
            std::vector<int> list;
            for (std::size_t p = 0; p < points.size(); ++p) {
                const int a = keyOfPoint[static_cast<std::size_t>(k)][p];
                const int b = keyOfPoint[static_cast<std::size_t>(j)][p];
                if (a >= 0 && b >= 0) {
                    // Each match takes two entries, the key of the lower-numbered image first.
                    list.push_back(a);
                    list.push_back(b);
                }
            }
            matches.push_back(list);
        }
    }
    return true;
}

void compareCameras(const std::vector<TrueCamera>& truth, const std::vector<Eigen::Matrix3d>& estimatedR,
                    const std::vector<Eigen::Vector3d>& estimatedC, double& maxCentreError, double& maxAngleDeg,
                    double* meanCentreError, double* meanAngleDeg)
{
    const int n = static_cast<int>(truth.size());
    Eigen::Matrix3Xd src(3, n), dst(3, n);
    for (int i = 0; i < n; ++i) {
        src.col(i) = estimatedC[static_cast<std::size_t>(i)];
        dst.col(i) = truth[static_cast<std::size_t>(i)].C;
    }
    // Maps the estimated centres onto the true ones with one common scale. Estimates must be in
    // the order of truth, and the centres must not all lie on a line, or the rotation is not
    // determined.
    const Eigen::Matrix4d T = Eigen::umeyama(src, dst, true);
    const Eigen::Matrix3d sS = T.topLeftCorner<3, 3>();
    // The determinant of scale times rotation is the scale cubed: for a scale of 2 it is 8, and
    // dividing by its cube root leaves the pure rotation.
    const Eigen::Matrix3d S = sS / std::cbrt(sS.determinant());
    const Eigen::Vector3d centroid = dst.rowwise().mean();
    double radius = 0.0;
    for (int i = 0; i < n; ++i)
        radius += (dst.col(i) - centroid).norm() / n;
    maxCentreError = 0.0;
    maxAngleDeg = 0.0;
    double centreSum = 0.0, angleSum = 0.0;
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d aligned = sS * src.col(i) + T.topRightCorner<3, 1>();
        const double centreError = (aligned - dst.col(i)).norm() / radius;
        maxCentreError = std::max(maxCentreError, centreError);
        // S.transpose() takes true world directions back to the estimated frame before estimatedR
        // is applied. For a perfect estimate the product equals the true R and D is the identity,
        // with angle 0.
        const Eigen::Matrix3d D =
            estimatedR[static_cast<std::size_t>(i)] * S.transpose() * truth[static_cast<std::size_t>(i)].R.transpose();
        const double angle = Eigen::AngleAxisd(D).angle() * 180.0 / M_PI;
        maxAngleDeg = std::max(maxAngleDeg, angle);
        centreSum += centreError;
        angleSum += angle;
    }
    if (meanCentreError)
        *meanCentreError = n > 0 ? centreSum / n : 0.0;
    if (meanAngleDeg)
        *meanAngleDeg = n > 0 ? angleSum / n : 0.0;
}

void calibratedPose(const Calibration_Info& calibration, int c, Eigen::Matrix3d& R, Eigen::Vector3d& C)
{
    // The elements are read as double, so the calibration must deliver a CV_64F matrix.
    cv::Mat Rm;
    calibration.get_rotation(c, Rm);
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
            R(r, q) = Rm.at<double>(r, q);
    calibration.get_camera_center(c, C);
}

} // namespace calibratortest
