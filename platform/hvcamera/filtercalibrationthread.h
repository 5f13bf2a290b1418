#pragma once

#include "hvcamera_export.h"
#include "common_libs/util/workerthread.h"

class Calibration_Info;

// Removes badly reprojected observations from a calibration: views behind
// their camera or farther than the threshold from their projection in the
// photograph, then points left with fewer than two views. Point ids change,
// so whoever starts it rebuilds every per-point list afterwards.
class HVCAMERA_EXPORT FilterCalibrationThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    explicit FilterCalibrationThread(QObject* parent = nullptr);

    void load_calibration(Calibration_Info* calibration);
    // Pixels; 4.0 by default.
    void setMaxReprojectionError(double pixels);

protected:
    void run() override;

private:
    Calibration_Info* calibration_ = nullptr;
    double maxError_ = 4.0;
};
