#ifndef SINGLEVIEWOBJECTSEGMENTERTHREAD_H
#define SINGLEVIEWOBJECTSEGMENTERTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/volumetric_graph_cuts/grabcutobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/util/workerthread.h"

class Calibration_Info;
class SuperPixelGeneratorThread;

namespace hv
{
class ProjectData;
class ProjectInfo;
} // namespace hv

// Computes the object mask of the image locked in the 2D workspace (the
// current camera of the shared 2D data) from the box and strokes the user drew
// on it, into that image's silhouette record, at the image's silhouette scale.
//
// Method 0: pixel GrabCut (no status). Any other method (the default, 1):
// superpixel graph cut; the project's superpixels are generated first when
// missing (status (7, 1), (7, 2)), then (7, 5) and, once the mask is written,
// (10, 9). The superpixel segmenter keeps its seeds between runs on the same
// image, so marking again refines the previous result.
//
// Bad input: no exception leaves run(). A missing or damaged label file, an
// unreadable photograph, GrabCut without object or background pixels, or an
// OpenCV error leave the previous mask and the silhouette-valid flag as they
// were, logged. The thread takes no lock and reads no stop flag; the GUI reads
// the result after finished().
class HVWORKERS_EXPORT SingleViewObjectSegmenterThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    SingleViewObjectSegmenterThread();
    ~SingleViewObjectSegmenterThread() override;

    void setProjectInfo(hv::ProjectInfo* info);
    void setProjectData(hv::ProjectData* data);
    void setCalibrationInfo(Calibration_Info* calibration);
    void setSuperPixelGenerator(SuperPixelGeneratorThread* generator);

    void selectGrabCut();
    void selectSuperPixelGraphCut();

Q_SIGNALS:
    void displayProcessInfoSignal(int, int);

protected:
    void run() override;

private:
    bool runGrabCut(float scale);
    bool runSuperPixelGraphCut(float scale);

    hv::ProjectInfo* projectInfo_;
    hv::ProjectData* projectData_;
    Calibration_Info* calibration_;
    int processNumber_;
    int method_;
    int image_;
    hv::GrabCutObjectSegmenter grabCutSegmenter_;
    hv::SuperPixelGCObjectSegmenter superPixelSegmenter_;
    SuperPixelGeneratorThread* superPixelGenerator_;
};

#endif
