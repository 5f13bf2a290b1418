/*
 * Worker thread body that runs a calibration's observation filter and logs how many views and
 * points went; calibration and threshold are set before it starts.
 */
#include "filtercalibrationthread.h"

#include "calibrationinfo.h"

#include <QtGlobal>

FilterCalibrationThread::FilterCalibrationThread(QObject* parent) : hv::util::WorkerThread(parent) {}

void FilterCalibrationThread::load_calibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void FilterCalibrationThread::setMaxReprojectionError(double pixels)
{
    maxError_ = pixels;
}

void FilterCalibrationThread::run()
{
    if (!calibration_)
        return;
    // Totals are taken before the filter runs, because it changes the calibration and the log
    // compares against the earlier counts.
    const int viewsBefore = [this]() {
        int n = 0;
        for (const std::vector<int>& cams : calibration_->get_visibility_list())
            n += static_cast<int>(cams.size());
        return n;
    }();
    const int pointsBefore = calibration_->get_point_count();
    int droppedViews = 0, droppedPoints = 0;
    calibration_->filterObservations(maxError_, droppedViews, droppedPoints);
    qInfo("hvcamera: filter: %d of %d views and %d of %d points removed (threshold %.2f px)", droppedViews, viewsBefore,
          droppedPoints, pointsBefore, maxError_);
}
