#ifndef CALIBRATIONTHREADBUNDLER_H
#define CALIBRATIONTHREADBUNDLER_H

#include "bundler_preprocesser.h"
#include "hvsfmglobal.h"

#include <QString>
#include <QThread>

#include <opencv2/core/types.hpp>

#include <cstdint>
#include <string>
#include <vector>

class ContextData;
class Matcher;

namespace hv
{
class BundlerCalibrator;
class ProjectData;
class ProjectInfo;
} // namespace hv

// The worker thread that aligns the photographs of a project: it lets the
// matcher detect and match features, writes the match backup, lets the
// calibrator run structure from motion and export the cameras, and removes
// the engine's working files.
//
// Every run works in a private folder of its own inside the project's data
// folder ("alignment-" plus a unique suffix): the calibrator is given it as
// its working folder, "backup.dat" is written there, and only the engine's
// working files inside it are removed at the end.
class HVSFM_EXPORT CalibrationThreadBundler : public QThread, public Bundler_Preprocesser
{
    Q_OBJECT
public:
    CalibrationThreadBundler();
    CalibrationThreadBundler(hv::BundlerCalibrator* calibrator, Matcher* matcher);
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
    std::string get_calibration_path();

    // Structure from motion and export on the calibrator.
    void runCalibration();

    virtual CalibrationThreadBundler& operator=(const CalibrationThreadBundler& other);
    virtual bool operator==(const CalibrationThreadBundler& other) const;

    // The private working folder of the last run; empty before the first run
    // that got past matching.
    QString runDirectory() const;

    // Whether the last run handed a calibration to the camera layer. False
    // after a stopped or failed run (and before the first run), so the caller
    // never takes a failed alignment for a finished one.
    bool lastRunSucceeded() const;

    // The engine's working files that a complete run removes from its folder.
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
    bool stopRequested() const;
    bool createRunDirectory();

    // The calls into the calibrator (calibrationthreadbundler_calibrator.cpp).
    void forwardProjectData(hv::ProjectData* data);
    void forwardContextData(ContextData* context);
    bool calibrateWith(const std::string& name, const std::string& directory);
    void clearCalibrator();

    std::string working_directory;
    std::string path_separator;
    std::string project_name;
    std::string calibration_path;
    std::vector<std::string> image_paths;
    std::vector<std::string> image_names;
    std::vector<std::vector<cv::KeyPoint>> key_point_lists;
    std::vector<std::vector<float>> descriptor_lists;
    std::int32_t image_count;
    hv::BundlerCalibrator* calibrator;
    hv::ProjectInfo* project_info;
    ContextData* context_data;
    Matcher* matcher;
    QString run_directory;
    bool run_succeeded = false;
};

#endif
