#ifndef INCREMENTALRECONSTRUCTION_H
#define INCREMENTALRECONSTRUCTION_H

#include "baseapp.h"
#include "camera.h"
#include "hvsfmglobal.h"
#include "matrix.h"

#include "common_libs/util/interruper.h"

#include <functional>
#include <utility>
#include <vector>

class BundlerApp;

namespace hv
{
class RunSfm;
}

// The calibrator's side of a reconstruction: after the images and matches
// have been put into the engine, it verifies the pairs, builds the tracks,
// chooses and poses the initial pair, grows the reconstruction batch by batch
// and retries the images that failed, testing a stop flag between steps.
// The result stays in the working arrays for the caller to hand on.
class HVSFM_EXPORT IncrementalReconstruction
{
public:
    enum class Outcome {
        Completed,     // the working arrays hold the reconstruction
        NoInitialPair, // no pair could be posed; nothing was reconstructed
        Stopped,       // the stop flag was raised; the arrays were freed
        Failed         // a step failed (match table unreadable, adjustment
                       // failed), or the model did not settle (see below)
    };

    // A finished model explains its views about as well as its start pair
    // explained the pair's own matches: the same key points carry the same
    // noise. One that grew around a wrong start (a focal estimate far off
    // the truth poses and triangulates the pair in a deformed frame that
    // two views cannot reveal, and each image resected into it inherits it)
    // ends in a local minimum with errors many times larger. A model whose
    // mean error exceeds settleFactor times its start's and settleFloor
    // pixels has not settled, and the run fails.
    static constexpr double settleFactor = 4.0;
    static constexpr double settleFloor = 0.5;

    explicit IncrementalReconstruction(BundlerApp& engine);

    // Runs the whole order. stop may be null; after_batch (may be empty)
    // receives the number of cameras after every batch, once the points of
    // the batch are final.
    Outcome run(const hv::util::Interruper* stop = nullptr,
                const std::function<void(int num_cameras)>& after_batch = {});

    // The engine's preset pair when both of its images are set (no backups);
    // else the pair with the most shared tracks (among images with focal
    // estimates when the engine restricts the choice to them), listing every
    // pair with more than 80 shared tracks at the moment it becomes the best
    // backup; falls back on the engine's unrestricted choice when no pair
    // qualifies.
    // restrict false considers images without focal estimates too and, when
    // no pair qualifies, falls back on images 0 and 1.
    void chooseInitialPair(int& i_best, int& j_best, std::vector<std::pair<int, int>>& backups, bool restrict = true);
    // Cameras 0 and 1 from the pair i < j, posed by the five-point estimate,
    // and one point per match of the pair whose two-view reprojection error
    // is at most the engine's pose-estimation threshold. The focal lengths
    // start at the estimates (initial_focals) and are tied to them only with
    // the engine's focal constraint. False when the pair cannot be posed
    // (no focal estimates, focal lengths locked, or no pose found); a later
    // attempt starts from a clean slate.
    bool startTwoViewReconstruction(int i_best, int j_best);
    // Bundle adjustment of the working reconstruction: through run_sfm when
    // set, else the engine's own. NaN when the adjustment failed.
    double adjust();

    // Per camera: the points it sees and those of them behind it.
    struct CameraSupport {
        int points = 0;
        int behind = 0;
    };
    std::vector<CameraSupport> cameraSupport() const;
    // Mean distance in pixels between the keys and the projections of their
    // points over every view of the working reconstruction (0 with none).
    double meanReprojectionError() const;
    // True when the registered cameras have (nearly) one centre: their RMS
    // spread is under a thousandth of the median camera-to-point distance.
    bool camerasCollapsed() const;
    // Leaves out the cameras flagged in drop (one flag per camera): their
    // views leave the points, a point left with fewer than two views loses
    // them all, and the remaining cameras move up in the added order.
    // Returns the number of cameras left out.
    int removeCameras(const std::vector<char>& drop);

    // Frees the working arrays.
    void releaseArrays();

    int num_cameras = 0;
    int num_points = 0;
    std::vector<int> added_order;
    std::vector<CameraParams> cameras;
    std::vector<v3_t> points;
    std::vector<v3_t> colours;
    PointViewList point_views;
    // Mean reprojection errors (pixels) after the start pair's adjustment
    // and of the finished model.
    double start_error = 0.0;
    double final_error = 0.0;
    // Focal lengths the last two-view start began with.
    double initial_focals[2] = {0.0, 0.0};
    // Adjusts through this object instead of the engine's own adjustment
    // when set (not owned).
    hv::RunSfm* run_sfm = nullptr;

private:
    void allocateArrays();
    void forgetEarlierStart();

    BundlerApp& m_engine;
};

#endif
