#ifndef SFMTRACK_H
#define SFMTRACK_H

#include "trackview.h"

#include <vector>

// One physical feature: the keys that see it, at most one per image.
struct SfmTrack {
    std::vector<TrackView> views;
    // Index of the reconstructed point of the track, -1 none. Some steps use
    // it as scratch and reset it to -1 when they are done.
    int point = -1;
};

#endif
