#pragma once

#include "hvstereo_export.h"

#include <QObject>

#include <string>
#include <vector>

class Calibration_Info;

namespace hv
{
class ProjectData;
namespace util
{
class Interruper;
}
} // namespace hv

namespace PMVS3
{
class Coption;
}

// Turns a calibrated project into a dense, coloured, oriented point cloud in
// the project data: the calibration's sparse points split the views into
// clusters, and one patch matcher runs per cluster, publishing into a cluster
// slot of its own. Progress goes out through percentageCompleted inside the
// window set by setPercentageLimits.
//
// Configure with the setters, then call computeDensePoints, which runs
// entirely in the caller's thread. The calibration, the project data and the
// stop flag belong to the caller.
//
// Failures: a missing calibration or project data, or an error of the engine,
// ends the run without its final progress value, goes to the error stream
// and is reported through lastRunSucceeded() false and lastError(). A raised
// stop flag ends the run early with lastRunSucceeded() false and no error.
class HVSTEREO_EXPORT PMVSWrapper : public QObject
{
    Q_OBJECT
public:
    PMVSWrapper();
    ~PMVSWrapper() override;

    void setCalibration(Calibration_Info* calibration);
    void setProjectData(hv::ProjectData* projectData);
    void setInterrupt(hv::util::Interruper* interrupt);
    void setLevel(int level);
    void enableHullBound();
    void setPercentageLimits(int first, int last);

    void computeDensePoints();

    // Whether the last computeDensePoints ran to its end; false before the
    // first run and after a stopped or failed one.
    bool lastRunSucceeded() const { return runSucceeded_; }
    // Message of the last failure; empty after a success or a stop.
    const std::string& lastError() const { return lastError_; }
    // What the last clustered run's view clustering left out and why (the
    // same line goes to the log); empty before the first clustering.
    const std::string& clusteringReport() const { return clusteringReport_; }

    // Read by the caller and the tests; written by the setters.
    Calibration_Info* calibration = nullptr;
    hv::ProjectData* projectData = nullptr;
    hv::util::Interruper* interrupt = nullptr;
    // The clustered path; nothing in the program switches to the other one.
    bool useClustering = true;
    int level = 1;
    bool useHullBound = false;
    int firstPercentage = 0;
    int lastPercentage = 100;

Q_SIGNALS:
    void percentageCompleted(int);

private:
    bool stopRequested() const;
    // Both return false when a stop ended the run.
    bool runClustered();
    bool runUnclustered();
    std::vector<std::vector<int>> clusterViews(const std::vector<std::vector<double>>& points,
                                               const std::vector<std::vector<int>>& visibility);
    // cameras null: all cameras, without stop flag or progress window.
    void runMatcher(const PMVS3::Coption& option, const std::vector<int>* cameras, int percentage);

    bool runSucceeded_ = false;
    std::string lastError_;
    std::string clusteringReport_;
};
