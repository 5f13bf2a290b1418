#ifndef MVGCPROPAGATIONTHREAD_H
#define MVGCPROPAGATIONTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/volumetric_graph_cuts/grabcutobjectsegmenter.h"
#include "common_libs/util/workerthread.h"

#include <opencv2/core/mat.hpp>

class Calibration_Info;

namespace hv
{
class GlobalLocks;
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// Propagates object masks with the pixel-level GrabCut segmenter, one image
// at a time in the order of ProjectData::findNextPropagationCamera. Each
// image's initial mask is the footprint of the occupied box voxels (probable
// object; the rest certain background) with the foreground sparse points that
// every segmented mask accepts drawn as certain object; the user's marks on
// the image refine it and GrabCut cuts it. An accepted mask goes into the
// image's silhouette record, is shown, carves the occupancy grid and is saved
// as the image's ".hvsil" file. At the end the visual-hull points are rebuilt.
//
// The run asks the user to step in (interveneSegmentation) and stops when an
// initial or a final mask covers less than 5 % or more than 95 % of its
// image; then the hull is not rebuilt. The GrabCut stop flag of the project
// data ends the run after the image in hand (its mask is not written) and is
// cleared; the final steps follow.
//
// Frames: the camera layer's box grid and undistorted image frame; masks at
// the image's silhouette scale.
//
// Threading: run() in its own thread; the object stays in the thread that
// made it (setters before start()). A record is replaced under that image's
// write lock when global locks are set; the GUI reads image n's record after
// displaySilhouette(n). Carving uses the project's task pool.
//
// Bad input: no exception leaves run(). Without project, data or camera layer,
// or without a box grid, the run refuses (logged, no signal). An image that
// cannot be read, an OpenCV error or a mask file that cannot be written ends
// the run as a stop does: that image keeps its mask, the final steps follow.
class HVWORKERS_EXPORT MVGCPropagationThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    MVGCPropagationThread();
    ~MVGCPropagationThread() override;

    void setProjectInfo(hv::ProjectInfo* info);
    void setProjectData(hv::ProjectData* data);
    // Handed in by the main window; not read.
    void setSharedData2D(hv::SharedData2D* data);
    void setCalibrationInfo(Calibration_Info* calibration);
    // Optional; without them records are replaced without a lock.
    void setGlobalLocks(hv::GlobalLocks* locks);

Q_SIGNALS:
    void percentageCompleted(int);
    void displaySilhouette(int);
    void interveneSegmentation(int);

protected:
    void run() override;

private:
    bool buildInitialMask(int n);
    void carveHullVoxels(int n);

    enum class Outcome { Accepted, Stopped, Intervened };
    // Reads, seeds, cuts, saves and stores image e.
    Outcome propagateTo(int e);
    // Whether sparse point p projects inside the mask of every segmented
    // image of the processing order.
    bool insideSegmentedMasks(int p) const;

    hv::ProjectInfo* projectInfo_;
    hv::ProjectData* projectData_;
    hv::SharedData2D* sharedData2D_;
    Calibration_Info* calibration_;
    hv::GlobalLocks* locks_;
    hv::GrabCutObjectSegmenter segmenter_;
    int startPercentage_;
    int endPercentage_;
    cv::Mat image_;
    int grid_[3];
};

#endif
