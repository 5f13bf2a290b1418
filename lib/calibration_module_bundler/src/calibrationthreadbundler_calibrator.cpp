// The calibration thread's calls into the structure-from-motion calibrator.
//
// The calibrator class is not part of the library yet: until it is, the thread
// runs the matching stage only, and these calls do nothing beyond saying so.

#include "calibrationthreadbundler.h"

#include <iostream>

void CalibrationThreadBundler::forwardProjectData(hv::ProjectData*)
{
}

void CalibrationThreadBundler::forwardContextData(ContextData*)
{
}

void CalibrationThreadBundler::calibrateWith(const std::string&, const std::string&)
{
    std::cout << " calibration: no structure-from-motion stage available " << std::endl;
}

void CalibrationThreadBundler::clearCalibrator()
{
}
