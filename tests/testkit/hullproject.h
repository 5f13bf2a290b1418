#pragma once

#include "testkit/middleburyset.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace morvex::testkit
{

// A project over a Middlebury photo set of a bright object on black, as the
// hull mesh builder and the refinement find it once the masks are done:
// - the set's true cameras, the photos as the aligned images;
// - the 3D box: the given bounding box grown by margin (a share of its size,
//   about its centre); voxel side = the box's x width / xDivisions, the
//   per-axis counts from the camera layer;
// - per image the mask: grey > 0.19 x 255, closed by 10 pixels, intersected
//   with the projection of the box; it is the image's silhouette;
// - the visual-hull points carved from the box by the masks;
// - sparse points: every stride-th surface voxel of the hull, seen by the
//   cameras it faces (outward from the hull's centre) whose mask holds it, so
//   that the dense step can cluster the views.
//
// Frame: the set's frame moved so that the box's lower corner is the origin.
// Bad input: open returns false with the reason in error().
class SetHullProject
{
public:
    SetHullProject();
    ~SetHullProject();
    bool open(const std::string& setFolder, const Eigen::Vector3d& boxLow, const Eigen::Vector3d& boxHigh,
              double margin, int xDivisions, int sparseStride);

    const cv::Mat& mask(int c) const { return masks_[static_cast<std::size_t>(c)]; }
    // The project's dense points that lie in the box.
    std::vector<std::array<double, 3>> densePointsInBox() const;
    const std::string& error() const { return error_; }

    MiddleburySet set;
    hv::ProjectInfo info;
    hv::ProjectData data;
    std::unique_ptr<Calibration_Info> calibration;
    float voxelSide = 0.f;
    int divisions[3] = {0, 0, 0};
    Eigen::Vector3d boxSize = Eigen::Vector3d::Zero();

private:
    bool setBox();
    void sampleSparsePoints(int stride);

    std::vector<cv::Mat> photos_;
    std::vector<cv::Mat> masks_;
    std::string error_;
};

} // namespace morvex::testkit
