#pragma once

#include "testkit/middleburyset.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace morvex::testkit
{

// The thresholded silhouette of a photograph of a bright object on black
// (grey > 0.19 x 255), closed: dilated by dilatePixels, then eroded by
// erodePixels, both with elliptical elements of that radius. 255 = object.
cv::Mat thresholdSilhouette(const cv::Mat& photo, int dilatePixels, int erodePixels);

// Makes the calibration of a project over the set's true cameras: one
// silhouette record and flag per image, the cameras handed over, the image
// sizes read, the project data pointing at it and at info. False (with the
// reason in error) when the calibration refuses the cameras.
bool attachSetCameras(const MiddleburySet& set, hv::ProjectData& data, hv::ProjectInfo& info,
                      std::unique_ptr<Calibration_Info>& calibration, std::string& error);

// A project over a Middlebury photo set with its true cameras, as the mask
// threads find it once the user has placed the 3D box: aligned images (the
// photographs linked into the images folder), silhouette records, a mask
// folder, the box grid of the camera layer and the segmentation bookkeeping.
//
// Frame: the set's frame moved so that the box's lower corner is the origin.
// The box is the given bounding box grown by margin (a share of its size,
// about its centre) with per-axis divisions: voxel side = longest width /
// longestDivisions.
//
// The truth of image c is the set's silhouette recipe in its tight form
// (threshold, dilate 10 px, erode 10 px) with the holes its outlines enclose
// filled: those are dark shadows on the object, too wide for the closing.
// The truth hull is the box grid carved by the truth of every good view.
//
// Sparse points: sampleHullPoints puts count points on the surface of the
// truth hull, each seen by the cameras it faces and projects into.
//
// Bad input: open returns false with the reason in error().
class MaskProject
{
public:
    MaskProject();
    ~MaskProject();

    bool open(const std::string& setFolder, const QString& workFolder, const Eigen::Vector3d& boxLow,
              const Eigen::Vector3d& boxHigh, double margin, int longestDivisions);
    // Draws count surface voxels of the truth hull (seeded) as sparse points
    // and hands the cameras with them to the calibration; call before
    // anything reads the points.
    bool sampleHullPoints(int count, unsigned seed);

    // What a user draws on image c, from its truth: a box 12 pixels around
    // the object, one object stroke 12 pixels inside its outline and one
    // background stroke 10 pixels outside it.
    void markImage(int c);

    const cv::Mat& truth(int c) const { return truths_[static_cast<size_t>(c)]; }
    // Truth-hull occupancy of the box grid (i slowest, k fastest).
    const std::vector<unsigned char>& truthHull() const { return truthHull_; }
    // Whether, in every good view, a corner of the voxel of the given centre
    // and half side projects onto the truth taken 3 pixels wider (a third of
    // a superpixel, the masks' grain) or outside the image (which cannot
    // refute it). The hull builder keeps voxels by their corners too.
    bool voxelInsideTruthHull(const Eigen::Vector3d& centre, double half) const;
    int imageWidth() const { return width_; }
    int imageHeight() const { return height_; }
    const std::string& error() const { return error_; }

    MiddleburySet set;
    std::vector<int> goodViews; // camera indices
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    std::unique_ptr<Calibration_Info> calibration;
    int divisions[3] = {0, 0, 0};

private:
    void carveTruthHull();
    bool setUpProject(const QString& workFolder);

    std::vector<cv::Mat> truths_;
    std::vector<cv::Mat> slackTruths_;
    std::vector<unsigned char> truthHull_;
    int width_ = 0;
    int height_ = 0;
    std::string error_;
};

} // namespace morvex::testkit
