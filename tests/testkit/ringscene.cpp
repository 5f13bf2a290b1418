/*
 * Generates a calibrated scene with exact truth and passes it to a calibration. The constructor
 * places the cameras first and then the points, since each point is tested against the cameras and
 * projected into those that face it. The per-point lists stay parallel: entry p of the points,
 * camera lists and positions belongs together, with two position values per listed camera. Nothing
 * is random, so equal arguments give the same scene.
 */
#include "ringscene.h"

#include "hvcamera/calibrationinfo.h"

#include <Eigen/Geometry>

#include <cmath>

namespace morvex::testkit
{

// Builds the rows of R from the camera axes: z towards the target, y as world down with its part
// along z removed, and x = y cross z to complete a right-handed frame. The view must not be
// parallel to the world z axis, where y would have no direction.
RingScene::Camera RingScene::lookAt(const Eigen::Vector3d& C, const Eigen::Vector3d& target, double f, int width,
                                    int height, const double D[5])
{
    Camera cam;
    const Eigen::Vector3d z = (target - C).normalized();
    const Eigen::Vector3d up(0, 0, 1);
    const Eigen::Vector3d y = (-up + up.dot(z) * z).normalized();
    const Eigen::Vector3d x = y.cross(z);
    cam.R.row(0) = x.transpose();
    cam.R.row(1) = y.transpose();
    cam.R.row(2) = z.transpose();
    // Follows from R C + t = 0: the centre maps to the camera's origin.
    cam.t = -cam.R * C;
    cam.C = C;
    // The principal point is half the image size, (320, 240) for 640 x 480.
    cam.K << f, 0, 0.5 * width, 0, f, 0.5 * height, 0, 0, 1;
    for (int i = 0; i < 5; ++i)
        cam.D[i] = D[i];
    cam.width = width;
    cam.height = height;
    return cam;
}

RingScene::RingScene(int cameraCount, int pointCount, double radius) : sphereRadius(radius)
{
    const double D[5] = {-0.12, 0.03, 0, 0, 0};
    for (int c = 0; c < cameraCount; ++c) {
        const double a = 2.0 * M_PI * c / cameraCount;
        cameras.push_back(lookAt(Eigen::Vector3d(4.0 * std::cos(a), 4.0 * std::sin(a), 1.5), Eigen::Vector3d::Zero(),
                                 800.0, 640, 480, D));
    }
    // Fibonacci sphere: evenly spread, deterministic.
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int k = 0; k < pointCount; ++k) {
        // The half step keeps points off the poles: with 200 points zc runs from 0.995 down to
        // -0.995.
        const double zc = 1.0 - 2.0 * (k + 0.5) / pointCount;
        const double r = std::sqrt(1.0 - zc * zc);
        const Eigen::Vector3d n(r * std::cos(golden * k), r * std::sin(golden * k), zc);
        const Eigen::Vector3d X = radius * n;
        std::vector<int> cams;
        std::vector<double> pos;
        for (int c = 0; c < cameraCount; ++c) {
            const Eigen::Vector3d toCam = (cameras[c].C - X).normalized();
            // The cosine limit of 0.2 drops views more than about 78 degrees off the normal. A
            // point that no camera faces is still stored, with empty lists, so the indices stay
            // aligned.
            if (n.dot(toCam) < 0.2)
                continue;
            const Eigen::Vector2d u = projectO(c, X);
            cams.push_back(c);
            pos.push_back(static_cast<float>(u.x()));
            pos.push_back(static_cast<float>(u.y()));
        }
        points.push_back(X);
        cameraLists.push_back(cams);
        positions.push_back(pos);
        // The colours derive from the index and wrap at 256: point 100 gets 100, 94 and 32.
        colours.push_back(static_cast<unsigned char>(k % 256));
        colours.push_back(static_cast<unsigned char>((3 * k + 50) % 256));
        colours.push_back(static_cast<unsigned char>((7 * k + 100) % 256));
    }
}

// The last row of K is 0 0 1, so p.z is the depth in front of the camera. It must not be zero.
Eigen::Vector2d RingScene::projectU(int c, const Eigen::Vector3d& X) const
{
    const Camera& cam = cameras[c];
    const Eigen::Vector3d p = cam.K * (cam.R * X + cam.t);
    return Eigen::Vector2d(p.x() / p.z(), p.y() / p.z());
}

Eigen::Vector2d RingScene::projectO(int c, const Eigen::Vector3d& X) const
{
    const Camera& cam = cameras[c];
    const Eigen::Vector3d xc = cam.R * X + cam.t;
    const double x = xc.x() / xc.z(), y = xc.y() / xc.z();
    const double r2 = x * x + y * y;
    const double a = 1 + cam.D[0] * r2 + cam.D[1] * r2 * r2 + cam.D[4] * r2 * r2 * r2;
    const double xd = a * x + 2 * cam.D[2] * x * y + cam.D[3] * (r2 + 2 * x * x);
    const double yd = a * y + cam.D[2] * (r2 + 2 * y * y) + 2 * cam.D[3] * x * y;
    return Eigen::Vector2d(cam.K(0, 0) * xd + cam.K(0, 1) * yd + cam.K(0, 2), cam.K(1, 1) * yd + cam.K(1, 2));
}

bool RingScene::load(Calibration_Info& calibration) const
{
    const int k = static_cast<int>(cameras.size());
    const int m = static_cast<int>(points.size());
    std::vector<std::vector<double>> R(k, std::vector<double>(9)), t(k, std::vector<double>(3)),
        K(k, std::vector<double>(9)), D(k, std::vector<double>(5));
    // These point into the vectors above, which have their final size already and must outlive the
    // call at the end.
    std::vector<double*> Rp(k), tp(k), Kp(k), Dp(k);
    std::vector<std::string> names;
    for (int c = 0; c < k; ++c) {
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) {
                // Written out row by row because Eigen stores matrices by column: R(1, 2) goes to
                // index 5.
                R[c][3 * r + q] = cameras[c].R(r, q);
                K[c][3 * r + q] = cameras[c].K(r, q);
            }
            t[c][r] = cameras[c].t[r];
        }
        for (int i = 0; i < 5; ++i)
            D[c][i] = cameras[c].D[i];
        Rp[c] = R[c].data();
        tp[c] = t[c].data();
        Kp[c] = K[c].data();
        Dp[c] = D[c].data();
        names.push_back("ring" + std::to_string(c) + ".jpg");
    }
    std::vector<double> xyz;
    std::vector<int> viewCounts;
    for (int p = 0; p < m; ++p) {
        xyz.insert(xyz.end(), {points[p].x(), points[p].y(), points[p].z()});
        // The view count tells how many u, v pairs of the point's positions to expect, so it comes
        // from the same camera list.
        viewCounts.push_back(static_cast<int>(cameraLists[p].size()));
    }
    // A local copy goes to the call, so the scene's own colours stay as they are.
    std::vector<unsigned char> cols = colours;
    return calibration.load_calibration(names, k, m, Rp.data(), tp.data(), Kp.data(), Dp.data(), 5, xyz, positions,
                                        viewCounts, cameraLists, cols);
}

} // namespace morvex::testkit
