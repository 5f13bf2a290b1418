#ifndef BUNDLERCALIBRATOR_H
#define BUNDLERCALIBRATOR_H

#include "bundlerapp.h"
#include "calibrationhandover.h"
#include "featuretrack.h"
#include "hvsfmglobal.h"
#include "runsfm.h"

#include <string>
#include <vector>

class Calibration_Info;
class ContextData;
class IncrementalReconstruction;
class Matcher;

namespace hv
{

class ProjectData;
class ProjectInfo;
class TrackBuilder;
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
// A model that diverged is not handed over as it is: cameras whose focal
// length is more than focalBounds times off its image's estimate, whose
// radial terms move some pixel by more than maxRadialDisplacement of its
// distance from the centre (no lens short of a fisheye does), that see fewer
// than minCameraPoints points or have most of them behind them are left out; what is left
// is handed over when it still holds two cameras and a rigid camera layout
// (a collapsed model, its cameras bunched together, fails). When cameras are
// left out, or images never registered, the run is partial (`Partial`), and
// `registeredImages` says how many images got a camera.
//
// Track-builder mode (the TrackBuilder constructor): key points, matches,
// image sizes, focal estimates and paths come from the track builder, and
// bundle adjustment runs through `run_sfm`; the sparse points are not
// published to the project data.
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
        Failed,        // a step or the hand-over failed, or the model diverged
        Partial        // handed over, but some images have no camera
    };

    // Bounds of a plausible camera of a finished run (see above).
    static constexpr double focalBounds = 5.0;
    static constexpr double maxRadialDisplacement = 0.5;
    static constexpr int minCameraPoints = 16;

    BundlerCalibrator();
    explicit BundlerCalibrator(Matcher* matcher);
    explicit BundlerCalibrator(hv::TrackBuilder& builder);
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
    // Images with a camera after the last run that handed a calibration over.
    int registeredImages() const;
    // Forgets the imported matches and the image records, so that the next
    // run imports everything again (after a stopped run).
    void clear();
    std::vector<int> getCalibratedImageIds();

    // Invalidates every engine image with a stored camera that sees fewer
    // than minPoints points, has a focal length outside [minFocal, maxFocal]
    // or a radial term beyond |maxDistortion|, and takes it out of the views
    // of the stored points it saw (its first entry in each).
    void removeBadImages(int minPoints, double maxDistortion, double minFocal, double maxFocal);

    // The run's steps, on the engine state after the geometric constraints.
    // The initial pair: the preset pair of the engine when set (message,
    // no candidates), else the pair with the most shared tracks that a
    // homography explains poorly, with the candidates (more than 80 shared
    // tracks) in ascending order of score.
    void pickInitialPair(int& first, int& second, std::vector<std::pair<int, int>>& candidates, bool restrict);
    // Cameras 0 and 1 and the first points from the pair into the caller's
    // arrays (cameras: 2, points and colours: one per track, point_views one
    // list per track). True when the pair was posed.
    bool setupInitialCameraPair(int first, int second, double& focal0, double& focal1, CameraParams* cameras,
                                v3_t* points, v3_t* colours, PointViewList& point_views, int& pointCount);
    // Bundle adjustment with outlier removal through `run_sfm` (arguments
    // as BundlerApp::RunSFM). NaN when the adjustment failed.
    double runBundleAdjustment(int num_points, int num_cameras, int first_camera, bool fix_points,
                               CameraParams* cameras, v3_t* points, const int* added_order, v3_t* colours,
                               PointViewList& point_views, double eps2, double* reduced_camera_matrix,
                               double* camera_information, double* point_information, double* coupling_matrix,
                               bool remove_outliers);

    bool OnInit() override;

Q_SIGNALS:
    void percentageCompleted(int);
    void calibrationStarted();
    void calibrationCompleted();
    void updateSparseModelSignal();
    void displayProcessInfoSignal(int, int);

private:
    void setCalibratorOptions();
    // Leaves out the implausible cameras of a finished reconstruction; false
    // when no model worth handing over is left.
    bool keepPlausibleCameras(IncrementalReconstruction& reconstruction);
    bool stopWithReset(const hv::util::Interruper& stop);
    void importKeypoints();
    void importKeypointsFromTrackBuilder();
    void importMatches();
    bool hasFeatureSource() const;
    std::vector<std::string> imagePaths() const;
    void releaseImages();
    void publishSparsePoints(int numPoints, const v3_t* points, const v3_t* colours, const PointViewList& pointViews,
                             int numCameras, const CameraParams* cameras);
    bool exportCalibration(int numCameras, const int* addedOrder, const CameraParams* cameras, int numPoints,
                           const v3_t* points, const v3_t* colours, const PointViewList& pointViews);

    hv::TrackBuilder* track_builder = nullptr;
    Calibration_Info* calibration = nullptr;
    hv::ProjectInfo* project_info = nullptr;
    ContextData* context_data = nullptr;
    std::vector<int> calibrated_image_ids;
    hv::RunSfm run_sfm;
    // Kept for callers that export tracks; the calibration road leaves it empty.
    hv::FeatureTrack feature_track;
    Matcher* matcher = nullptr;
    bool use_track_builder = false;
    // Stored and never read, by design: the engine writes only to its own
    // output folder option, and the calibration thread keeps the run's folder.
    std::string working_directory;
    std::string project_name;
    bool use_run_sfm = false;
    int process_id = 5;
    hv::ProjectData* project_data = nullptr;
    // Image sizes of the current run (decoded photograph, else the size the
    // detection saw).
    std::vector<CalibrationHandOver::ImageSize> image_sizes;
    Result last_result = Result::NotRun;
    int registered_images = 0;
};

} // namespace hv

#endif
