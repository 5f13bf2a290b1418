#ifndef MVSPGCPROPAGATIONTHREAD_H
#define MVSPGCPROPAGATIONTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/util/workerthread.h"

#include <vector>

class Calibration_Info;
class ContextData;
class SuperPixelGeneratorThread;

namespace hv
{
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// Propagates the confirmed object masks to every other aligned image, one
// image at a time: the next image is the one that sees the most object points
// (ProjectData::findNextPropagationCamera). Its superpixels are seeded from the
// projection of the box's voxels still occupied (inside: free, outside: fixed
// background) and from the object points (fixed object), or from the user's
// marks on it when those seeds are too weak; the superpixel graph cut gives
// its mask. Free superpixels start on the background side when the object
// points fix enough superpixels to teach the object's colours alone; the cut
// is repeated, the colour models relearnt from the last cut, until the labels
// settle (at most maximumCutRounds cuts). Each accepted
// mask goes into the image's silhouette record, is saved as its ".hvsil"
// file, carves the box's voxel occupancy grid and marks more object points.
// A carve that keeps less than minimumKeptShare of the occupied voxels is
// undone (the grid goes back to what it was before that mask).
// At the end the visual-hull points are rebuilt from all masks.
//
// Frames: the box grid of the camera layer (its counts, side and voxel
// centres); strokes and projections in full-resolution pixels, multiplied by
// the image's silhouette scale for the label map.
//
// Threading: run() in its own thread; the box and carving loops use the
// project's task pool and give the same result for any thread count. No lock:
// image n's silhouette is written before displaySilhouette(n) is emitted and
// not again in the same run, so the GUI may copy it on that signal. The
// propagation-pending flag is read each round; the stop flag (ContextData's
// mask-propagation flag, when a context is set) is checked between steps and
// a stop emits nothing further.
//
// Bad input: no exception leaves run(). An image whose superpixels cannot be
// loaded, whose cut is declined or raises an OpenCV error, or whose ".hvsil"
// file cannot be saved is excluded, keeps clear flags and carves nothing.
class HVWORKERS_EXPORT MVSPGCPropagationThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    MVSPGCPropagationThread();
    ~MVSPGCPropagationThread() override;

    // Share of the occupied voxels a mask's carve must keep to be applied.
    static constexpr double minimumKeptShare = 0.02;
    // Most cuts per image: the first, then recuts until the labels settle.
    static constexpr int maximumCutRounds = 10;

    void setProjectInfo(hv::ProjectInfo* info);
    void setProjectData(hv::ProjectData* data);
    void setSharedData2D(hv::SharedData2D* data);
    void setContextData(ContextData* context);
    void setCalibrationInfo(Calibration_Info* calibration);
    void setSuperPixelGenerator(SuperPixelGeneratorThread* generator);

Q_SIGNALS:
    // Declared for the main window's image lock; never emitted.
    void interveneSegmentation(int);
    void percentageCompleted(int);
    void displaySilhouette(int);
    void displayProcessInfoSignal(int, int);

protected:
    void run() override;

private:
    bool buildSeedsFromHull(int n);
    void carveHullVoxels(int n);

    // Cuts the loaded image again, the colour models relearnt from the last
    // cut each time, until no free superpixel changes side.
    void refineCut();
    bool stopRequested() const;
    // Segments, writes and saves image e; false when it failed.
    bool propagateTo(int e);
    void excludeImage(int e);

    hv::ProjectInfo* projectInfo_;
    hv::ProjectData* projectData_;
    hv::SharedData2D* sharedData2D_;
    ContextData* context_;
    Calibration_Info* calibration_;
    hv::SuperPixelGCObjectSegmenter segmenter_;
    SuperPixelGeneratorThread* superPixelGenerator_;
    int startPercentage_;
    int endPercentage_;
    int processNumber_;
    std::vector<unsigned char> seedStates_;
    int grid_[3];
};

#endif
