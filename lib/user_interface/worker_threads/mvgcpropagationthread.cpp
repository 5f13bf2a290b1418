/*
 * Carries object masks from the images already segmented to the remaining ones, each accepted mask
 * narrowing the voxel grid that seeds the next image. run() sizes grid_, then calls propagateTo()
 * for one camera after another. That method loads image_, lets buildInitialMask() seed segmenter_,
 * cuts, checks, saves and stores the mask, and finally carves data.hullOccupancy. The order
 * matters: the seed mask takes its size from image_, and carving reads the record just stored. The
 * returned Outcome decides whether the loop goes on, ends with the final steps, or leaves at once.
 */
#include "mvgcpropagationthread.h"

#include "segmentationinputs.h"
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/utility-2d/polygonraster.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgproc.hpp>

#include <Eigen/Core>

#include <QReadWriteLock>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Share of the mask's pixels on the object side (1 and 3), in percent.
float objectShare(const cv::Mat& mask)
{
    // An empty mask would divide by zero below; its share of 0 is also outside the accepted range.
    if (mask.empty())
        return 0.f;
    long long object = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const unsigned char* row = mask.ptr<unsigned char>(y);
        for (int x = 0; x < mask.cols; ++x)
            object += row[x] != cv::GC_BGD && row[x] != cv::GC_PR_BGD ? 1 : 0;
    }
    return 100.f * static_cast<float>(object) / static_cast<float>(mask.rows * mask.cols);
}

// Both limits are accepted. A 200 x 100 mask has 20000 pixels, so it passes with 1000 to 19000
// object pixels.
bool acceptableShare(float share)
{
    return share >= 5.f && share <= 95.f;
}

} // namespace

MVGCPropagationThread::MVGCPropagationThread()
    : projectInfo_(nullptr), projectData_(nullptr), sharedData2D_(nullptr), calibration_(nullptr), locks_(nullptr),
      startPercentage_(0), endPercentage_(100), grid_{0, 0, 0}
{
}

MVGCPropagationThread::~MVGCPropagationThread()
{
    // run() uses the members, which are destroyed after this body, so it has to end first.
    wait();
}

void MVGCPropagationThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo_ = info;
}

void MVGCPropagationThread::setProjectData(hv::ProjectData* data)
{
    projectData_ = data;
}

void MVGCPropagationThread::setSharedData2D(hv::SharedData2D* data)
{
    sharedData2D_ = data;
}

void MVGCPropagationThread::setCalibrationInfo(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void MVGCPropagationThread::setGlobalLocks(hv::GlobalLocks* locks)
{
    locks_ = locks;
}

void MVGCPropagationThread::run()
{
    // locks_ is left out of this test because the run also works without it.
    if (!projectInfo_ || !projectData_ || !calibration_) {
        std::cout << " GrabCut propagation has no project " << std::endl;
        return;
    }
    hv::ProjectInfo& info = *projectInfo_;
    hv::ProjectData& data = *projectData_;
    // Without a grid every footprint is empty and every voxel would be carved.
    if (prepareBoxGrid(*calibration_, info, data, grid_) == 0) {
        std::cout << " GrabCut propagation: the project has no box grid " << std::endl;
        return;
    }
    Q_EMIT percentageCompleted(startPercentage_);
    // Progress counts images, not time: with 10 images in the order and 4 already fixed, the first
    // report is made for 4 of 10, and each accepted mask adds one.
    const int N = static_cast<int>(info.silhouetteCameraIds.size());
    int c = 0;
    for (int i : info.silhouetteCameraIds)
        c += imageFlag(data.silhouetteFixed, i) ? 1 : 0;
    Q_EMIT percentageCompleted(propagationProgress(c, N, startPercentage_, endPercentage_));

    // A negative camera means that no image is left to propagate to.
    int e = data.findNextPropagationCamera();
    while (e >= 0) {
        const Outcome outcome = propagateTo(e);
        // Returning here also leaves silhouettesListed as it was, whereas a stop falls through to
        // the two final steps with the masks accepted so far.
        if (outcome == Outcome::Intervened)
            return;
        if (outcome == Outcome::Stopped)
            break;
        e = data.findNextPropagationCamera();
        ++c;
        Q_EMIT percentageCompleted(propagationProgress(c, N, startPercentage_, endPercentage_));
    }

    info.updateVisualHullPoints(&data);
    info.silhouettesListed = true;
}

MVGCPropagationThread::Outcome MVGCPropagationThread::propagateTo(int e)
{
    hv::ProjectInfo& info = *projectInfo_;
    hv::ProjectData& data = *projectData_;
    // The caller passes only e >= 0, so the cast cannot turn a negative number into a huge index.
    if (static_cast<size_t>(e) >= data.silhouettes.size()) {
        std::cout << " GrabCut propagation: image " << e << " has no silhouette record " << std::endl;
        return Outcome::Stopped;
    }
    const float s = info.silhouetteScale(e);
    // Declared outside the try block because saving and storing follow after it.
    hv::Silhoutte result;
    try {
        image_ = readScaledImage(info.calibratedImagePath(e), s);
        if (image_.empty()) {
            std::cout << " GrabCut propagation: image " << e << " cannot be read, stopping " << std::endl;
            return Outcome::Stopped;
        }
        segmenter_.setImage(image_);
        // buildInitialMask() has already emitted interveneSegmentation when it returns false, so
        // no second signal is sent here.
        if (!buildInitialMask(e)) {
            std::cout << " exiting before computing mask  " << std::endl;
            return Outcome::Intervened;
        }
        const ImageMarkers m = imageMarkers(data, e);
        // Must follow buildInitialMask(): the marks adjust the mask that was set there, and
        // setting that mask afterwards would come on top of them.
        segmenter_.setMaskFromMarkers(s, calibration_->get_image_width(e), calibration_->get_image_height(e), m.box,
                                      m.strokes, m.kinds, m.active, m.widths);
        // A mask without one of the sides is not cut; its share shows it.
        segmenter_.segment();
        // Looked at only after the cut, so a request made during segment() waits for it to return.
        // The flag is lowered here, otherwise the next run would stop at its first image.
        if (data.grabCutPropagationStop.load() != 0) {
            data.grabCutPropagationStop.store(0);
            std::cout << " stopping object segmentation " << std::endl;
            return Outcome::Stopped;
        }
        // The seed mask passed the same test, but the cut can still shrink or flood the object.
        // Nothing has been stored at this point, so the image keeps its old record.
        if (!acceptableShare(objectShare(segmenter_.mask()))) {
            Q_EMIT interveneSegmentation(e);
            return Outcome::Intervened;
        }
        // The record is replaced only once its file is written, so a failed
        // save leaves the image as it was.
        result = data.silhouettes[static_cast<size_t>(e)];
        result.set_scale(s);
        if (!segmenter_.writeSilhouette(result))
            return Outcome::Stopped;
    } catch (const std::exception& ex) {
        std::cout << " GrabCut propagation: image " << e << " failed, stopping : " << ex.what() << std::endl;
        return Outcome::Stopped;
    }
    const std::string path = info.silhouettePath(e).toStdString();
    if (!result.save_to_file(path)) {
        std::cout << " GrabCut propagation: the mask of image " << e << " cannot be saved, stopping : " << path
                  << std::endl;
        return Outcome::Stopped;
    }
    // Stays null when no locks are set or the set is too short for this image. The file is written
    // before the lock is taken, so readers wait only for the assignment of the record.
    QReadWriteLock* lock = nullptr;
    if (locks_ && static_cast<size_t>(e) < locks_->imageLocks.size())
        lock = locks_->imageLocks[static_cast<size_t>(e)].get();
    if (lock)
        lock->lockForWrite();
    data.silhouettes[static_cast<size_t>(e)] = result;
    if (lock)
        lock->unlock();
    // Set once the new record is in place: from here on insideSegmentedMasks() also tests points
    // against this mask.
    setImageFlag(data.silhouetteFixed, e, true);
    setImageFlag(data.imageSilhouetteFlags, e, true);
    // Emitted after unlocking, so a receiver can lock the record for reading.
    Q_EMIT displaySilhouette(e);
    carveHullVoxels(e);
    return Outcome::Accepted;
}

// One rejecting mask is enough to refuse the point. Images not yet fixed have no say, so with no
// fixed image each point is accepted.
bool MVGCPropagationThread::insideSegmentedMasks(int p) const
{
    const hv::ProjectData& data = *projectData_;
    Eigen::Vector3d X;
    calibration_->get_object_point(p, X);
    for (int m : projectInfo_->silhouetteCameraIds) {
        if (!imageFlag(data.silhouetteFixed, m) || static_cast<size_t>(m) >= data.silhouettes.size())
            continue;
        Eigen::Vector2d u;
        // A point that has no projection in a segmented image counts as outside its mask.
        if (!calibration_->projectPointU(X, m, u) || !data.silhouettes[static_cast<size_t>(m)].is_inside_projection(u))
            return false;
    }
    return true;
}

// Seeds the cut in two passes, voxel footprints first and sparse points second, so that the fill
// cannot turn certain object pixels back into probable ones.
bool MVGCPropagationThread::buildInitialMask(int n)
{
    std::cout << " generate initial mask " << std::endl;
    const hv::ProjectData& data = *projectData_;
    const Calibration_Info& calibration = *calibration_;
    const float s = projectInfo_->silhouetteScale(n);
    cv::Mat mask(image_.rows, image_.cols, CV_8U, cv::Scalar(cv::GC_BGD));

    const int X = grid_[0], Y = grid_[1], Z = grid_[2];
    long long voxels = 0;
    std::vector<cv::Point2f> outline;
    // Runs in step with the loops and equals (i * Y + j) * Z + k; with Y = 4 and Z = 5, voxel (1,
    // 2, 3) is entry 33. It is advanced in the loop header, so skipping an empty voxel does not
    // shift it.
    size_t index = 0;
    for (int i = 0; i < X; ++i)
        for (int j = 0; j < Y; ++j)
            for (int k = 0; k < Z; ++k, ++index) {
                if (!data.hullOccupancy[index])
                    continue;
                calibration.compute_voxel_foot_print(n, i, j, k, outline);
                // Brings the outline to the size of the mask: with s = 0.5 a corner at (400, 300)
                // moves to (200, 150).
                for (cv::Point2f& p : outline)
                    p *= s;
                fillConvexHullMask(mask, outline, cv::GC_PR_FGD);
                ++voxels;
            }
    std::cout << " num fg voxs  " << voxels << std::endl;

    int drawn = 0;
    // The flags may cover fewer points than the calibration holds; points without a flag are not
    // used.
    const int points = std::min(calibration.get_point_count(), static_cast<int>(data.sparsePointForeground.size()));
    for (int p = 0; p < points; ++p) {
        if (data.sparsePointForeground[static_cast<size_t>(p)] != 1)
            continue;
        const std::vector<int> cams = calibration.get_visible_cameras(p);
        // Visibility in image n is tested first, which spares the projection into the segmented
        // masks for points this camera does not see.
        if (std::find(cams.begin(), cams.end(), n) == cams.end() || !insideSegmentedMasks(p))
            continue;
        Eigen::Vector3d X3;
        calibration.get_object_point(p, X3);
        Eigen::Vector2d u;
        if (!calibration.project_point_without_distortion(X3, n, u, 0))
            continue;
        // Scaled before rounding: 401.3 at s = 0.5 gives 200.65 and so pixel 201.
        const double x = std::round(u.x() * static_cast<double>(s));
        const double y = std::round(u.y() * static_cast<double>(s));
        // Far-off positions would not fit an int; they draw nothing anyway.
        if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6))
            continue;
        cv::circle(mask, cv::Point(static_cast<int>(x), static_cast<int>(y)), 2, cv::Scalar(cv::GC_FGD), 2, cv::LINE_8);
        ++drawn;
    }
    std::cout << " number of fgd : " << drawn << std::endl;

    // Voxels and points count together. A grid with no occupied voxel and no drawn point gives 0
    // percent, so the user is asked and the segmenter receives no mask.
    if (!acceptableShare(objectShare(mask))) {
        Q_EMIT interveneSegmentation(n);
        return false;
    }
    segmenter_.setMask(mask);
    return true;
}

// Expects the record of image n to hold its accepted mask already. The occupancy is changed in
// place, which is how this mask limits the footprint drawn for the next image.
void MVGCPropagationThread::carveHullVoxels(int n)
{
    hv::ProjectData& data = *projectData_;
    if (static_cast<size_t>(n) >= data.silhouettes.size())
        return;
    long long tested = 0;
    // Both counts serve the log line only; the result of the carve is kept whatever they are.
    const long long kept =
        carveOccupancy(*calibration_, data.silhouettes[static_cast<size_t>(n)], n, grid_, data.hullOccupancy, &tested);
    std::cout << " number of foreground voxels : " << kept << " " << tested << std::endl;
}
