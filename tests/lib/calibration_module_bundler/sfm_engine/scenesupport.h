#ifndef SFM_ENGINE_SCENESUPPORT_H
#define SFM_ENGINE_SCENESUPPORT_H

// Pieces shared by the synthetic scenes of the engine's tests: an engine
// without its legacy start-up, a camera looking at the origin, and the
// filling of an image's keys.

#include "calibration_module_bundler/src/bundlerapp.h"
#include "calibration_module_bundler/src/camera.h"

#include <vector>

class SfmRandom;

namespace sfmtest
{

// An engine with the legacy start-up replaced by nothing.
class TestEngine : public BundlerApp
{
public:
    bool OnInit() override { return true; }
};

// A uniform draw in [lo, hi).
double Uniform(SfmRandom& rng, double lo, double hi);

// A camera at centre c looking at the origin (y up).
CameraParams LookAtOrigin(const v3_t& c, double focal);

// Gives rec the scene's size and focal estimate and its keys: the keys of
// points (owner[k] is the point of keys[k]), then extra_keys unmatched keys
// anywhere in the image, shuffled so that key order says nothing about the
// points. Returns the point of each key of rec in its final order, -1 for the
// unmatched keys.
std::vector<int> FillImageKeys(SfmImageRecord& rec, SfmRandom& rng, std::vector<Keypoint> keys, std::vector<int> owner,
                               int extra_keys, int width, int height, double focal);

} // namespace sfmtest

#endif
