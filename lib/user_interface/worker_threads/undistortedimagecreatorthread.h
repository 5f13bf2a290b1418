#ifndef UNDISTORTEDIMAGECREATORTHREAD_H
#define UNDISTORTEDIMAGECREATORTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <QString>

#include <vector>

class Calibration_Info;
class ContextData;

namespace hv
{
class ProjectInfo;
class SharedData2D;
} // namespace hv

// After an alignment, replaces every aligned photograph by a lens-undistorted
// copy: position i of the project's calibrated-image ids is camera i of the
// calibration, is written as "CalibratedImage<i>.jpg" into the images folder
// (keeping the source's size and intrinsic matrix), and gives aligned
// thumbnail i (64 x 64, stretched). Each copy is written beside its name and
// renamed into place, so a run that is stopped, killed or fails leaves every
// name with a whole image (the new one or the one before) or none.
//
// A new alignment puts its images in place of the old ones in two steps, so
// that a run cut short (a kill, a crash) never leaves images of the old
// cameras under the new ones, nor the other way round: the old images are
// removed (discardAlignedImages) before the new cameras are saved, and the
// run writes the new images only once the saves asked for before its start
// have ended. A run cut short leaves some images missing, which the project
// load reports.
//
// Bad input: a photograph that cannot be read is skipped and its thumbnail is
// plain grey, so the positions of cameras, names and thumbnails stay aligned;
// a copy that cannot be written is reported and its thumbnail is made from the
// undistorted image in memory. Both are listed by problems() after the run.
// Photographs are read without applying their EXIF orientation.
//
// Threading: between start() and finished() the run writes the calibrated
// image names of the project information and the aligned thumbnails of the
// shared 2D data without a lock and reads the calibration; the GUI thread
// leaves them alone until finished(). The run tests the calibration stop flag
// of the context (when given) before each image, and while it waits for the
// saves, and then ends early.
class HVWORKERS_EXPORT UndistortedImageCreatorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    UndistortedImageCreatorThread();
    ~UndistortedImageCreatorThread() override;

    void setProjectInfo(hv::ProjectInfo* info);
    void setSharedData2D(hv::SharedData2D* data);
    void setCalibrationInfo(Calibration_Info* calibration);
    void setContextData(ContextData* context);

    // Removes every aligned image ("CalibratedImage<i>.jpg") of the images
    // folder of info; false when one of them could not be removed.
    static bool discardAlignedImages(const hv::ProjectInfo& info);

    // "<file>: <reason>" for every image the last run skipped or could not
    // write; read after finished().
    std::vector<QString> problems() const { return problemList; }

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    void run() override;

private:
    void undistortOne(int position, int id);

    int firstPercentage;
    int lastPercentage;
    hv::ProjectInfo* projectInfo;
    hv::SharedData2D* sharedData;
    Calibration_Info* calibration;
    ContextData* contextData;
    std::vector<QString> problemList;
};

#endif
