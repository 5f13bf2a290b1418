#pragma once

#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace densetest
{

// A calibration with the silhouette containers it is built over.
struct Calibration {
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal{sils, flags};
};

// Undistorted cameras of the given centres looking at the targets, 640 x 480,
// f = 800.
inline std::vector<morvex::testkit::RingScene::Camera> camerasLookingAt(const std::vector<Eigen::Vector3d>& centres,
                                                                        const std::vector<Eigen::Vector3d>& targets)
{
    const double none[5] = {0, 0, 0, 0, 0};
    std::vector<morvex::testkit::RingScene::Camera> out;
    for (std::size_t i = 0; i < centres.size(); ++i)
        out.push_back(morvex::testkit::RingScene::lookAt(centres[i], targets[i], 800.0, 640, 480, none));
    return out;
}

// Loads cameras and points with the given camera lists; view positions are
// the true projections.
inline bool loadScene(Calibration_Info& cal, const std::vector<morvex::testkit::RingScene::Camera>& cameras,
                      const std::vector<Eigen::Vector3d>& points, const std::vector<std::vector<int>>& lists)
{
    morvex::testkit::RingScene scene(0, 0);
    scene.cameras = cameras;
    scene.points = points;
    scene.cameraLists = lists;
    scene.positions.clear();
    scene.colours.assign(points.size() * 3, 128);
    for (std::size_t p = 0; p < points.size(); ++p) {
        std::vector<double> uv;
        for (int c : lists[p]) {
            const Eigen::Vector2d u = scene.projectO(c, points[p]);
            uv.push_back(u.x());
            uv.push_back(u.y());
        }
        scene.positions.push_back(uv);
    }
    return scene.load(cal);
}

// Ring of n undistorted cameras (radius 4, height 1.5) around the origin.
inline std::vector<morvex::testkit::RingScene::Camera> ringCameras(int n)
{
    morvex::testkit::RingScene ring(n, 0);
    for (auto& c : ring.cameras)
        for (double& d : c.D)
            d = 0.0;
    return ring.cameras;
}

// Writes one PNG per camera (distinct flat grey levels, or the given images)
// and makes them the calibration's undistorted images.
inline std::vector<std::string> writePhotos(Calibration_Info& cal, const QTemporaryDir& dir,
                                            const std::vector<cv::Mat>& images = {})
{
    std::vector<std::string> paths;
    for (int c = 0; c < cal.get_cam_count(); ++c) {
        const std::string path = QDir(dir.path()).filePath(QStringLiteral("photo%1.png").arg(c)).toStdString();
        const cv::Mat img = c < static_cast<int>(images.size())
                                ? images[c]
                                : cv::Mat(48, 64, CV_8UC3, cv::Scalar(10 + c, 20 + c, 30 + c));
        cv::imwrite(path, img);
        paths.push_back(path);
    }
    cal.setUndistortedImagePaths(paths);
    return paths;
}

inline std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

} // namespace densetest
