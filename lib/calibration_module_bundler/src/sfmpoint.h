#ifndef SFMPOINT_H
#define SFMPOINT_H

#include "trackview.h"

#include <vector>

// A reconstructed point of a finished reconstruction.
struct SfmPoint {
    double pos[3] = {0.0, 0.0, 0.0};
    // 0..255, in the order of the key colours.
    float colour[3] = {0.0f, 0.0f, 0.0f};
    // Views as (image, key).
    std::vector<TrackView> views;
    // Number of views a scene file gave the point (before dropped views).
    int num_views = 0;
};

#endif
