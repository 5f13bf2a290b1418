#ifndef FEATURETRACK_H
#define FEATURETRACK_H

#include "hvsfmglobal.h"

#include <string>
#include <vector>

namespace hv
{

// A feature track of the calibrator: the views (image, key, position) of one
// scene point. The calibrator keeps one and nothing on its calibration road
// fills it; it is the record a track-exporting caller would read.
class HVSFM_EXPORT FeatureTrack
{
public:
    FeatureTrack();
    virtual ~FeatureTrack();

    std::vector<int> images;
    std::vector<int> keys;
    std::vector<float> positions; // x, y per view, pixels
    std::vector<unsigned char> colour;
    std::string image_set_name;
    std::string description;
    int point = -1; // reconstructed point of the track, -1 none
    int track = -1; // index of the track in the engine, -1 none
};

} // namespace hv

#endif
