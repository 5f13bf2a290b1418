#ifndef HVMODEL_TEST_SMALLCALIBRATION_H
#define HVMODEL_TEST_SMALLCALIBRATION_H

#include "calibrationinfo.h"

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

namespace morvex::test {

// A known scene for the camera layer: `cameras` cameras at x = 0, 1, 2, ...
// on the line z = -5, looking along +z (identity rotation), 640 x 480 images
// with focal length 800, and the given points seen by every camera. Colours
// are handed over blue first, as the alignment hands them over.
inline bool loadSmallCalibration(Calibration_Info& info, int cameras, const std::vector<cv::Point3d>& points,
                                 const std::vector<cv::Vec3b>& bgr)
{
    std::vector<std::vector<double>> R(cameras), t(cameras), K(cameras), D(cameras);
    std::vector<double*> Rp, tp, Kp, Dp;
    std::vector<std::string> names;
    for (int c = 0; c < cameras; ++c) {
        R[c] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Centre C = (c, 0, -5): t = -R C.
        t[c] = {-double(c), 0.0, 5.0};
        K[c] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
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
    std::vector<std::vector<int>> cameraLists;
    std::vector<unsigned char> colours;
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point3d& X = points[i];
        xyz.insert(xyz.end(), {X.x, X.y, X.z});
        std::vector<double> uv;
        std::vector<int> cams;
        for (int c = 0; c < cameras; ++c) {
            const double z = X.z + 5.0;
            uv.push_back(800.0 * (X.x - c) / z + 320.0);
            uv.push_back(800.0 * X.y / z + 240.0);
            cams.push_back(c);
        }
        positions.push_back(uv);
        viewCounts.push_back(cameras);
        cameraLists.push_back(cams);
        colours.insert(colours.end(), {bgr[i][0], bgr[i][1], bgr[i][2]});
    }
    return info.load_calibration(names, cameras, static_cast<int>(points.size()), Rp.data(), tp.data(), Kp.data(),
                                 Dp.data(), 5, xyz, positions, viewCounts, cameraLists, colours);
}

} // namespace morvex::test

#endif
