#ifndef FISHEYEPARAMETERS_H
#define FISHEYEPARAMETERS_H

#include "hvsfmglobal.h"

#include <string>
#include <vector>

// The fisheye lens model of a parameter file.
struct FisheyeParameters {
    double centre_x = 0.0;
    double centre_y = 0.0;
    double radius = 0.0;
    double angle = 0.0; // degrees
    double focal = 0.0;
};

// Reads a fisheye parameter file ("FisheyeCenter: x y", "FisheyeRadius: r",
// "FisheyeAngle: a", "FisheyeFocal: f"). Unknown fields are skipped with a
// message; a missing file or a malformed known field gives false.
HVSFM_EXPORT bool ReadFisheyeParameters(const std::string& path, FisheyeParameters& params);

// The maximal runs of characters not in separators.
HVSFM_EXPORT std::vector<std::string> SplitString(const std::string& text, const std::string& separators);

#endif
