/*
 * Builds a synthetic project in a temporary folder: a scene is loaded into a calibration, one
 * photograph of the sphere is rendered per camera from that calibration, and the project info and
 * data are filled in around them. Call open once per object, because it appends the camera ids. A
 * false return can leave the members partly filled.
 */
#include "testkit/spheremultiviewproject.h"

#include <opencv2/imgcodecs.hpp>

#include <QDir>

#include <string>
#include <vector>

namespace morvex::testkit
{

bool SphereMultiViewProject::open(int cameras, int divisions)
{
    if (!dir.isValid() || cameras <= 0 || divisions <= 0)
        return false;
    const size_t n = static_cast<size_t>(cameras);
    data.silhouettes.resize(n);
    data.imageSilhouetteFlags.resize(n, 0);
    calibration = std::make_unique<Calibration_Info>(data.silhouettes, data.imageSilhouetteFlags);
    scene = std::make_unique<RingScene>(cameras, 200, 0.5);
    if (!scene->load(*calibration))
        return false;
    // data points at members that this project owns, so it must not be used after the project is
    // gone.
    data.calibration = calibration.get();
    data.projectInfo = &info;
    data.sharedData2D = &shared;

    info.workingDirectory = dir.path();
    info.imagesFolder = dir.filePath("images");
    info.maskFolder = dir.filePath("mask");
    if (!QDir().mkpath(info.imagesFolder) || !QDir().mkpath(info.maskFolder))
        return false;
    for (int c = 0; c < cameras; ++c)
        info.calibratedImageIds.push_back(c);
    // The folders and ids are set before the paths are built, and the loop below reads the built
    // paths.
    info.buildCalibratedImagePaths();
    std::vector<std::string> paths;
    for (int c = 0; c < cameras; ++c) {
        paths.push_back(info.calibratedImagePath(c).toStdString());
        if (!cv::imwrite(paths.back(), sphere.render(*calibration, c)))
            return false;
    }
    calibration->setImagePaths(paths);
    calibration->setUndistortedImagePaths(paths);

    float lo[3] = {-0.55f, -0.55f, -0.55f}, hi[3] = {0.55f, 0.55f, 0.55f};
    calibration->set_hull_limits(lo, hi);
    // The box edge is 0.55 + 0.55 = 1.1, so 11 divisions give a cell width of 0.1.
    calibration->generate_hull_sizes(1.1f / static_cast<float>(divisions));
    for (int a = 0; a < 3; ++a) {
        info.boxDivisions[a] = divisions;
        info.boxWidths[a] = 1.1f;
    }
    info.boxDefined = true;
    data.initializeSegmentationState(&info);
    data.markerStrokes.resize(n);
    data.markerStrokeKinds.resize(n);
    data.markerStrokeActive.resize(n);
    data.markerStrokeWidths.resize(n);
    return true;
}

} // namespace morvex::testkit
