#ifndef BUNDLERCALIBRATOR_H
#define BUNDLERCALIBRATOR_H

#include "bundlerapp.h"
#include "calibrationhandover.h"
#include "hvsfmglobal.h"

#include <string>
#include <vector>

class Calibration_Info;
class ContextData;
class Matcher;

namespace hv
{

class ProjectData;
class ProjectInfo;
namespace util
{
class Interruper;
}

// The calibrator: the structure-from-motion engine fed with the matcher's key
// points and matches. `calibrate` imports them, reconstructs the cameras and
// points incrementally (progress 60 .. 100, status (5, 2)), publishes the
// sparse points after every batch of cameras, and hands the result to the
// camera layer and the project information (status (5, 3)).
//
// Every run reports its outcome: `calibrate` returns true only when the
// calibration reached the camera layer, and `lastResult` tells why not.
class HVSFM_EXPORT BundlerCalibrator : public BundlerApp
{
    Q_OBJECT

public:
    enum class Result {
        NotRun,
        Completed,
        Stopped,       // the calibration stop flag was raised
        TooFewImages,  // fewer than two images
        NoInitialPair, // no image pair could be posed
        Failed         // a step or the hand-over failed
    };

    BundlerCalibrator();
    explicit BundlerCalibrator(Matcher* matcher);
    ~BundlerCalibrator() override;

    void setCalibration(Calibration_Info* calibration);
    void setProjectInfo(hv::ProjectInfo* info);
    void setDataSharingInterface(hv::ProjectData* data);
    void setContextData(ContextData* context);
    void set_project_name(std::string name);
    void set_working_directory(std::string directory);

    // One calibration run on the calling thread. True when the cameras reached
    // the camera layer and the project information.
    bool calibrate();
    // The same run, stopped by `stop` (polled between the steps and handed to
    // the reconstruction) instead of the context's calibration flag.
    bool calibrate(const hv::util::Interruper& stop);
    Result lastResult() const;
    // Forgets the imported matches and the image records, so that the next
    // run imports everything again (after a stopped run).
    void clear();
    std::vector<int> getCalibratedImageIds();

    bool OnInit() override;

Q_SIGNALS:
    void percentageCompleted(int);
    void calibrationStarted();
    void calibrationCompleted();
    void updateSparseModelSignal();
    void displayProcessInfoSignal(int, int);

private:
    bool stopWithReset(const hv::util::Interruper& stop);
    void importKeypoints();
    void importMatches();
    void releaseImages();
    void publishSparsePoints(int numPoints, const v3_t* points, const v3_t* colours, const PointViewList& pointViews,
                             int numCameras, const CameraParams* cameras);
    bool exportCalibration(int numCameras, const int* addedOrder, const CameraParams* cameras, int numPoints,
                           const v3_t* points, const v3_t* colours, const PointViewList& pointViews);

    Calibration_Info* calibration = nullptr;
    hv::ProjectInfo* project_info = nullptr;
    ContextData* context_data = nullptr;
    std::vector<int> calibrated_image_ids;
    Matcher* matcher = nullptr;
    // Stored and never read, by design: the engine writes only to its own
    // output folder option, and the calibration thread keeps the run's folder.
    std::string working_directory;
    std::string project_name;
    int process_id = 5;
    hv::ProjectData* project_data = nullptr;
    // Image sizes of the current run (decoded photograph, else the size the
    // detection saw).
    std::vector<CalibrationHandOver::ImageSize> image_sizes;
    Result last_result = Result::NotRun;
};

} // namespace hv

#endif
