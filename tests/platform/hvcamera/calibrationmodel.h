#ifndef HVCAMERA_TEST_CALIBRATIONMODEL_H
#define HVCAMERA_TEST_CALIBRATIONMODEL_H

#include "hvcamera/calibrationinfo.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <vector>

namespace hvcameratest
{

// A calibration with the silhouette records and flags it works on, as the
// project model owns them.
struct CalibrationModel {
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal{sils, flags};
};

} // namespace hvcameratest

#endif
