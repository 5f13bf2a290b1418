#ifndef HVMODEL_TEST_SMALLCALIBRATION_H
#define HVMODEL_TEST_SMALLCALIBRATION_H

#include "hvcamera/calibrationinfo.h"

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

namespace morvex::test
{

// Cameras with identity rotation (looking along +z) at the given centres,
// focal length 800 and principal point (cx, cy), so images of 2cx x 2cy;
// every point is seen by every camera. Colours are handed over blue first, as
// the alignment hands them over.
inline bool loadIdentityCameras(Calibration_Info& info, const std::vector<Eigen::Vector3d>& centres,
                                const std::vector<Eigen::Vector3d>& points, const std::vector<cv::Vec3b>& bgr,
                                double cx = 320, double cy = 240)
{
    const int n = static_cast<int>(centres.size());
    std::vector<std::vector<double>> R(n), t(n), K(n), D(n);
    std::vector<double*> Rp, tp, Kp, Dp;
    std::vector<std::string> names;
    for (int c = 0; c < n; ++c) {
        R[c] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        t[c] = {-centres[c].x(), -centres[c].y(), -centres[c].z()};
        K[c] = {800, 0, cx, 0, 800, cy, 0, 0, 1};
        D[c] = {0, 0, 0, 0, 0};
        Rp.push_back(R[c].data());
        tp.push_back(t[c].data());
        Kp.push_back(K[c].data());
        Dp.push_back(D[c].data());
        names.push_back("image" + std::to_string(c) + ".jpg");
    }
    std::vector<double> xyz;
    std::vector<std::vector<double>> positions;
    std::vector<int> viewCounts;
    std::vector<std::vector<int>> lists;
    std::vector<unsigned char> colours;
    for (size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d& X = points[i];
        xyz.insert(xyz.end(), {X.x(), X.y(), X.z()});
        std::vector<double> uv;
        std::vector<int> cams;
        for (int c = 0; c < n; ++c) {
            const Eigen::Vector3d d = X - centres[c];
            uv.push_back(800.0 * d.x() / d.z() + cx);
            uv.push_back(800.0 * d.y() / d.z() + cy);
            cams.push_back(c);
        }
        positions.push_back(uv);
        viewCounts.push_back(n);
        lists.push_back(cams);
        colours.insert(colours.end(), {bgr[i][0], bgr[i][1], bgr[i][2]});
    }
    return info.load_calibration(names, n, static_cast<int>(points.size()), Rp.data(), tp.data(), Kp.data(), Dp.data(),
                                 5, xyz, positions, viewCounts, lists, colours);
}

// A known scene for the camera layer: `cameras` cameras at x = 0, 1, 2, ...
// on the line z = -5, looking along +z (identity rotation), 640 x 480 images
// with focal length 800, and the given points seen by every camera, with
// their colours.
inline bool loadSmallCalibration(Calibration_Info& info, int cameras, const std::vector<cv::Point3d>& points,
                                 const std::vector<cv::Vec3b>& bgr)
{
    // y = -0.0 keeps the translations' y at +0.0.
    std::vector<Eigen::Vector3d> centres;
    for (int c = 0; c < cameras; ++c)
        centres.emplace_back(double(c), -0.0, -5.0);
    std::vector<Eigen::Vector3d> xyz;
    for (const cv::Point3d& X : points)
        xyz.emplace_back(X.x, X.y, X.z);
    return loadIdentityCameras(info, centres, xyz, bgr);
}

} // namespace morvex::test

#endif
