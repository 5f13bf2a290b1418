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

// Stores the outcome that lastRunSucceeded and lastRunPartial report.
void CalibrationThreadBundler::calibrateWith(const std::string& name, const std::string& directory,
                                             const hv::util::Interruper& stop)
{
    // Cleared before the early return, so a run without a calibrator reads as failed instead of
    // keeping the previous run's outcome.
    run_succeeded = false;
    run_partial = false;
    if (!calibrator)
        return;
    calibrator->set_project_name(name);
    calibrator->set_working_directory(directory);
    const bool handedOver = calibrator->calibrate(stop);
    // lastResult counts only after a hand-over. The two flags are never both true: a partial
    // hand-over sets only run_partial, and no hand-over leaves both false.
    run_partial = handedOver && calibrator->lastResult() == hv::BundlerCalibrator::Result::Partial;
    run_succeeded = handedOver && !run_partial;
}

void CalibrationThreadBundler::clearCalibrator()
{
    if (calibrator)
        calibrator->clear();
}
