#ifndef CALIBRATIONTHREADBUNDLER_H
#define CALIBRATIONTHREADBUNDLER_H

#include "bundler_preprocesser.h"
#include "hvsfmglobal.h"
#include "common_libs/util/workerthread.h"

#include <QString>

#include <string>
#include <vector>

class ContextData;
class Matcher;

namespace hv
{
class BundlerCalibrator;
class ProjectData;
class ProjectInfo;
namespace util
{
class Interruper;
}
} // namespace hv

// The worker thread that aligns the photographs of a project: it lets the
// matcher detect and match features, writes the match backup, lets the
// calibrator run structure from motion and export the cameras, and removes
// the engine's working files.
//
// Every run works in a private folder of its own inside the project's data
// folder ("alignment-" plus a unique suffix): the calibrator is given it as
// its working folder and "backup.dat" is written there. The folder is removed
// with everything in it when the run ends, complete, failed or stopped.
//
// The matcher owns the run's folder, project name, image paths and names: the
// thread's setters hand them to it and the thread asks it for them, so there
// is one copy. Without a matcher they have no owner and are dropped.
class HVSFM_EXPORT CalibrationThreadBundler : public hv::util::WorkerThread, public Bundler_Preprocesser
{
    Q_OBJECT
public:
    CalibrationThreadBundler();
    CalibrationThreadBundler(hv::BundlerCalibrator* calibrator, Matcher* matcher);
    // Does nothing by design: a thread object is never copied; this builds a
    // fresh one, as the default constructor does.
    CalibrationThreadBundler(const CalibrationThreadBundler& other);
    CalibrationThreadBundler(std::string directory, std::vector<std::string> paths);
    ~CalibrationThreadBundler() override;

    void setApps(hv::BundlerCalibrator* calibrator, Matcher* matcher);
    void setSharedData(hv::ProjectData* data);
    void setProjectInfo(hv::ProjectInfo* info);
    void setContextData(ContextData* context);
    void setDirectoryPath(std::string path);
    void set_project_name(std::string name);
    void setNameList(std::vector<std::string> names);
    void setPathList(std::vector<std::string> paths);
    // The matcher's; empty without a matcher.
    std::string get_calibration_path();

    // Structure from motion and export on the calibrator.
    void runCalibration();
    void runCalibration(const hv::util::Interruper& stop);

    // Older entry points, on the caller's thread, over the matcher's image
    // paths and in its working folder (nothing without a matcher):
    // - runFeatureDetection: single-scale Hessian (2000 strongest), MSER and
    //   Star (1000 strongest each), M-SURF descriptors and a key file
    //   "<image stem>.hvkey" per image; progress 0..25;
    // - runFeatureMatching: every pair into "matches.init.txt"; progress 25..50;
    // - create_option_file: "options.txt" of the engine.
    // A file that cannot be written is reported on standard output.
    void runFeatureDetection();
    void runFeatureMatching();
    void create_option_file();

    // Both do nothing by design: threads are never assigned, and no two are
    // equal (operator== is false even for the object itself).
    virtual CalibrationThreadBundler& operator=(const CalibrationThreadBundler& other);
    virtual bool operator==(const CalibrationThreadBundler& other) const;

    // The private working folder of the last run (gone once the run has
    // ended); empty before the first run that got past matching.
    QString runDirectory() const;

    // Whether the last run handed a calibration to the camera layer. False
    // after a stopped or failed run (and before the first run), so the caller
    // never takes a failed alignment for a finished one.
    bool lastRunSucceeded() const;
    // Whether the last run handed over a calibration in which some images
    // have no camera. Such a run is not a success: lastRunSucceeded is false.
    bool lastRunPartial() const;

    // The engine's working files, as the older entry points leave them.
    static const std::vector<const char*>& engineWorkingFileNames();
    // Removes those of them that exist in `folder`; nothing else is touched.
    static void removeEngineWorkingFiles(const QString& folder);

Q_SIGNALS:
    void calibrationStarted();
    void percentageCompleted(int);
    void calibrationCompleted();
    void updateSparseModelSignal();
    void displayProcessInfoSignal(int, int);

public Q_SLOTS:
    void updateSparseModel();

protected:
    void run() override;

private:
    bool createRunDirectory();

    // The calls into the calibrator (calibrationthreadbundler_calibrator.cpp).
    void forwardProjectData(hv::ProjectData* data);
    void forwardContextData(ContextData* context);
    // Sets run_succeeded and run_partial.
    void calibrateWith(const std::string& name, const std::string& directory, const hv::util::Interruper& stop);
    void clearCalibrator();

    hv::BundlerCalibrator* calibrator;
    hv::ProjectInfo* project_info;
    ContextData* context_data;
    Matcher* matcher;
    QString run_directory;
    // Features of the older entry points.
    std::vector<std::vector<cv::KeyPoint>> key_point_lists;
    std::vector<std::vector<float>> descriptor_lists;
    bool run_succeeded = false;
    bool run_partial = false;
};

#endif
