/*
 * Completes the unconfirmed silhouettes one camera at a time, then carves the hull from all of
 * them and keeps its points for hullPoints. The order matters, because every installed silhouette
 * changes what the calibration object predicts and which sparse points count as inside for the
 * next camera. The calibration object is the shared state: it supplies cameras, points and
 * predictions and receives the refined silhouettes. The setters store plain pointers, so those
 * objects must outlive a run.
 */
#include "visualhullreconstructor.h"

#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"

#include <QReadWriteLock>

#include <exception>
#include <iostream>

namespace hv
{

VisualHullReconstructor::VisualHullReconstructor() : calibration_(nullptr), projectInfo_(nullptr), locks_(nullptr) {}

VisualHullReconstructor::~VisualHullReconstructor() = default;

void VisualHullReconstructor::setCalibrationInfo(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void VisualHullReconstructor::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
}

void VisualHullReconstructor::setGlobalLocks(GlobalLocks* locks)
{
    locks_ = locks;
}

void VisualHullReconstructor::stop_reconstruction() {}

void VisualHullReconstructor::hullPoints(std::vector<cv::Point3f>& out) const
{
    out = hullPoints_;
}

bool VisualHullReconstructor::reconstruct()
{
    if (!calibration_ || !projectInfo_) {
        std::cerr << " visual hull: no calibration or project information, nothing reconstructed " << std::endl;
        return false;
    }
    Q_EMIT percentageCompleted(0);
    // Must come before carving, which works from the silhouettes the calibration object holds at
    // that moment.
    generateMissingSilhouettes();
    hullPoints_.clear();
    calibration_->carve_space(hullPoints_, 1.0f);
    std::cout << " number of hull points : " << hullPoints_.size() << std::endl;
    Q_EMIT percentageCompleted(100);
    Q_EMIT reconstructionCompleted();
    return true;
}

void VisualHullReconstructor::generateMissingSilhouettes()
{
    const int m = calibration_->get_cam_count();
    // Also keeps the progress division by m below from dividing by zero.
    if (m <= 0)
        return;
    std::vector<int> done;
    std::vector<cv::Point3f> inside;
    for (int i = 0; i < m; ++i) {
        // Just cameras with a silhouette that is no longer editable count as confirmed. The others
        // are left for the matching loop.
        if (!calibration_->is_silhoutte_provided(i) || calibration_->is_silhoutte_editable(i))
            continue;
        done.push_back(i);
        // A point seen by several confirmed cameras is listed once per camera,
        // which weighs the marks towards the best-seen points.
        for (const cv::Point3f& X : calibration_->get_visible_points(i))
            if (calibration_->is_inside_silhouttes(X))
                inside.push_back(X);
    }
    const int n = calibration_->get_point_count();
    // The next camera is chosen anew after each pass, since done has grown. A negative index ends
    // the loop.
    for (int b = calibration_->get_highest_match_cam(done); b >= 0; b = calibration_->get_highest_match_cam(done)) {
        // Entered before the attempt, so a camera whose segmentation fails is not picked again and
        // the loop moves on.
        done.push_back(b);
        const bool made = completeSilhouette(b, inside);
        // The membership test runs after the new silhouette is installed, so points that it
        // excludes are not added as object marks for later cameras.
        for (int k = 0; k < n; ++k) {
            const cv::Point3f X = calibration_->get_object_point(k);
            if (calibration_->is_cam_visible(b, k) && calibration_->is_inside_silhouttes(X))
                inside.push_back(X);
        }
        // With 3 of 8 cameras done this reports 37, as the cast drops the fraction. Confirmed
        // cameras count from the start.
        Q_EMIT percentageCompleted(static_cast<int>(100.0 * static_cast<double>(done.size()) / m));
        if (made)
            Q_EMIT recentSilhoutte(b);
    }
}

bool VisualHullReconstructor::completeSilhouette(int b, const std::vector<cv::Point3f>& inside)
{
    // A camera beyond the end of the scale list uses full scale, 1.0.
    const float scale = b < static_cast<int>(projectInfo_->silhouetteScales.size())
                            ? projectInfo_->silhouetteScales[static_cast<size_t>(b)]
                            : 1.0f;
    Silhoutte S = calibration_->generate_visual_hull_silhoutte(b, scale);
    std::string photo = calibration_->get_undistorted_image_path(b);
    if (photo.empty())
        photo = calibration_->get_image_path(b);
    S.set_image_path(photo);

    // Marks in the undistorted frame, the frame of the predicted silhouette.
    std::vector<cv::Point2f> foreground, background;
    cv::Point2f u;
    // Points for which the projection reports failure give no mark, as u is then not a usable
    // position.
    for (const cv::Point3f& X : inside)
        if (calibration_->project_point_without_distortion(X, b, u, 0))
            foreground.push_back(u);
    const int n = calibration_->get_point_count();
    for (int k = 0; k < n; ++k) {
        const cv::Point3f X = calibration_->get_object_point(k);
        // A point inside every silhouette is object and cannot mark background. The rest are used
        // where the prediction still covers them, which is where GrabCut has something to correct.
        if (calibration_->is_inside_silhouttes(X))
            continue;
        if (calibration_->project_point_without_distortion(X, b, u, 0) && S.is_inside(u))
            background.push_back(u);
    }
    S.set_markers(foreground, background);
    // A false result and an exception end alike: the function returns before the save, so neither
    // the file nor the installed silhouette is touched.
    try {
        if (!S.build_silhoutte_from_grab_cut(true)) {
            std::cerr << " visual hull: image " << b << " cannot be segmented, its silhouette is kept " << std::endl;
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << " visual hull: segmentation of image " << b << " failed: " << e.what() << std::endl;
        return false;
    }
    // Saving precedes installing, so a failed write leaves the calibration object with the
    // silhouette it had.
    if (!S.save_to_file(projectInfo_->silhouettePath(b).toStdString())) {
        std::cerr << " visual hull: the silhouette file of image " << b << " cannot be written, kept as it was "
                  << std::endl;
        return false;
    }
    QReadWriteLock* lock = nullptr;
    if (locks_ && b < static_cast<int>(locks_->imageLocks.size()))
        lock = locks_->imageLocks[static_cast<size_t>(b)].get();
    // The lock is taken for the installation alone; the slow segmentation and the file write
    // happen without it. No lock is used when none was set for this image.
    if (lock)
        lock->lockForWrite();
    calibration_->load_silhoutte(S, b, false);
    if (lock)
        lock->unlock();
    return true;
}

} // namespace hv
