// The calibration thread's calls into the structure-from-motion calibrator.

#include "bundlercalibrator.h"
#include "calibrationthreadbundler.h"

#include "common_libs/util/interruper.h"

void CalibrationThreadBundler::forwardProjectData(hv::ProjectData* data)
{
    if (calibrator)
        calibrator->setDataSharingInterface(data);
}

void CalibrationThreadBundler::forwardContextData(ContextData* context)
{
    if (calibrator)
        calibrator->setContextData(context);
}

bool CalibrationThreadBundler::calibrateWith(const std::string& name, const std::string& directory,
                                             const hv::util::Interruper& stop)
{
    if (!calibrator)
        return false;
    calibrator->set_project_name(name);
    calibrator->set_working_directory(directory);
    return calibrator->calibrate(stop);
}

void CalibrationThreadBundler::clearCalibrator()
{
    if (calibrator)
        calibrator->clear();
}
