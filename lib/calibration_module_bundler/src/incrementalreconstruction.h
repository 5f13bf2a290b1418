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
        Failed         // a step failed (match table unreadable, adjustment failed)
    };

    explicit IncrementalReconstruction(BundlerApp& engine);

    // Runs the whole order. stop may be null; after_batch (may be empty)
    // receives the number of cameras after every batch, once the points of
    // the batch are final.
    Outcome run(const hv::util::Interruper* stop = nullptr,
                const std::function<void(int num_cameras)>& after_batch = {});

    // Pair with the most shared tracks among images with focal estimates,
    // listing every pair with more than 80 shared tracks at the moment it
    // becomes the best backup; falls back on the engine's unrestricted
    // choice when no pair qualifies.
    void chooseInitialPair(int& i_best, int& j_best, std::vector<std::pair<int, int>>& backups);
    // Cameras 0 and 1 from the pair i < j and one point per match of a posed
    // pair. False (and no points) when the pair cannot be posed.
    bool startTwoViewReconstruction(int i_best, int j_best);

    // Frees the working arrays.
    void releaseArrays();

    int num_cameras = 0;
    int num_points = 0;
    std::vector<int> added_order;
    std::vector<CameraParams> cameras;
    std::vector<v3_t> points;
    std::vector<v3_t> colours;
    PointViewList point_views;

private:
    void allocateArrays();

    BundlerApp& m_engine;
};

#endif
