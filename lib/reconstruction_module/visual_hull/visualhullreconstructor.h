#ifndef HV_VISUALHULLRECONSTRUCTOR_H
#define HV_VISUALHULLRECONSTRUCTOR_H

#include "hvvisualhull_export.h"

#include <opencv2/core/types.hpp>

#include <QObject>

#include <vector>

class Calibration_Info;

namespace hv
{
class GlobalLocks;
class ProjectInfo;

// A voxel visual hull of the object from the camera layer's silhouettes.
// Before carving it completes the silhouettes the user has not confirmed:
// cameras are taken in order of their matches with the cameras already done;
// each gets a silhouette predicted from the current hull, refined by GrabCut
// with object marks (sparse points inside every silhouette) and background
// marks (sparse points outside, where the prediction claims object), saved to
// its ".hvsil" file and handed to the camera layer.
//
// Frame: every mark is a projection without lens distortion, the camera
// layer's undistorted image frame, at the image's silhouette scale; GrabCut
// reads the undistorted photograph when the camera layer has one. Hull points
// are voxel centres in model coordinates.
//
// Threading: reconstruct() runs on the caller's thread (a worker); it
// rewrites camera-layer silhouettes under that image's write lock of the
// GlobalLocks when they are set. hullPoints() may be called once
// reconstructionCompleted() has arrived.
//
// Bad input: without calibration or project information reconstruct()
// refuses (logged, false, no signal). A camera whose GrabCut fails or whose
// file cannot be written keeps its silhouette and its file.
class HVVISUALHULL_EXPORT VisualHullReconstructor : public QObject
{
    Q_OBJECT
public:
    VisualHullReconstructor();
    ~VisualHullReconstructor() override;

    void setCalibrationInfo(Calibration_Info* calibration);
    void setProjectInfo(ProjectInfo* info);
    void setGlobalLocks(GlobalLocks* locks);

    // Completes the silhouettes and carves the hull; false when refused.
    bool reconstruct();
    void hullPoints(std::vector<cv::Point3f>& out) const;

Q_SIGNALS:
    void percentageCompleted(int);
    void recentSilhoutte(int);
    void reconstructionCompleted();

public Q_SLOTS:
    // Kept for the main window's wiring: a run cannot be stopped.
    void stop_reconstruction();

private:
    void generateMissingSilhouettes();
    // Predicts, refines, saves and installs camera b's silhouette; false when
    // GrabCut or the save failed.
    bool completeSilhouette(int b, const std::vector<cv::Point3f>& inside);

    Calibration_Info* calibration_;
    std::vector<cv::Point3f> hullPoints_;
    ProjectInfo* projectInfo_;
    GlobalLocks* locks_;
};

} // namespace hv

#endif
