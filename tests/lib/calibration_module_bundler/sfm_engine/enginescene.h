#ifndef SFM_ENGINE_SYNTHETICSCENE_H
#define SFM_ENGINE_SYNTHETICSCENE_H

// A synthetic scene with known cameras, points and matches for the engine's
// tests: cameras on an arc looking at the origin, points in a box (or on a
// plane), keys from exact projections plus a little noise, and a match table
// with the true matches, injected wrong matches and double matches.

#include "scenesupport.h"

#include <set>
#include <vector>

namespace sfmtest
{

struct SceneOptions {
    int num_cameras = 5;
    int num_points = 160;
    double arc_degrees = 15.0;  // angle between neighbouring cameras
    double distance = 5.0;      // camera distance from the origin
    double box = 1.2;           // half side of the point box
    bool planar = false;        // points on the plane z = 0
    double noise = 0.2;         // key noise, pixels (uniform in +-noise)
    int extra_keys = 20;        // unmatched keys per image
    int outliers_per_pair = 12; // wrong matches, far from the epipolar geometry
    int doubles_per_pair = 5;   // second matches of an already matched second-image key
    unsigned seed = 7;
};

struct SyntheticScene {
    int width = 1200;
    int height = 900;
    double focal = 900.0;
    std::vector<CameraParams> cameras; // centre in position
    std::vector<v3_t> points;
    std::vector<std::vector<int>> keyOfPoint; // [image][point] -> key, -1 not visible
    // Every point seen by two or more images, as its set of (image, key).
    std::set<std::set<std::pair<int, int>>> truthTracks;
    // Number of matched wrong pairs injected per ordered pair (i < j).
    int injectedOutliers = 0;
    int injectedDoubles = 0;

    // Points visible in both images.
    int SharedPoints(int a, int b) const;
};

// Builds the scene and fills the engine's images (keys) and its match table
// (pairs (i, j) with i < j only, as the calibrator's import leaves it).
SyntheticScene BuildScene(BundlerApp& engine, const SceneOptions& options);

// Projection of X in camera cam (centred, y-up pixel coordinates).
v2_t Project(const CameraParams& cam, const v3_t& X);

// The engine's tracks as sets of (image, key).
std::set<std::set<std::pair<int, int>>> TrackSets(const BundlerApp& engine);

} // namespace sfmtest

#endif
