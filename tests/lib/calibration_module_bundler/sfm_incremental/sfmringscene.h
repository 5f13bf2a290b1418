#ifndef SFM_INCREMENTAL_RINGSCENE_H
#define SFM_INCREMENTAL_RINGSCENE_H

// A synthetic object photographed from a ring of cameras: points on a
// sphere-like surface, each seen by the cameras facing its side, keys from
// exact projections plus noise, and a match table of the true matches with a
// share of wrong ones mixed in.

#include "lib/calibration_module_bundler/sfm_engine/scenesupport.h"

#include <vector>

namespace sfmtest
{

using RingEngine = TestEngine;

struct RingOptions {
    int num_cameras = 12;
    int num_points = 400;
    double radius = 1.0;        // object radius
    double distance = 2.5;      // camera distance from the centre
    double noise = 0.3;         // key noise, pixels (uniform in +-noise)
    double outlier_share = 0.2; // wrong matches as a share of each pair's list
    double facing_cos = 0.2;    // a point is seen where its normal faces the camera this much
    int extra_keys = 30;        // unmatched keys per image
    int starved_camera = -1;    // this camera keeps only starved_points of its points
    int starved_points = 10;
    unsigned seed = 11;
};

struct RingScene {
    int width = 1600;
    int height = 1200;
    double focal = 800.0;
    std::vector<CameraParams> cameras; // centre in position
    std::vector<v3_t> points;
    // [image][key] -> true point, -1 for unmatched keys
    std::vector<std::vector<int>> pointOfKey;
    // Wrong matches put into the match table.
    int injectedOutliers = 0;
    int trueMatches = 0;
};

// Fills the engine's images and match table (pairs i < j) like the
// calibrator's import and sets the calibrator's options.
RingScene BuildRingScene(BundlerApp& engine, const RingOptions& options);

// Applies the calibrator's engine options.
void UseCalibratorOptions(BundlerApp& engine);

} // namespace sfmtest

#endif
