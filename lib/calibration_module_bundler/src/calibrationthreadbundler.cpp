/*
 * Runs a whole calibration on a worker thread: matching first, then the calibrator, with one stop
 * flag handed to both. The matcher owns the image paths, project folder and name, so the setters
 * mostly pass values through, and a value set while there is no matcher is dropped. The apps
 * therefore have to be set before the other setters are called. Each run that gets past matching
 * creates a private folder under the project's data folder, lets the engine work there and deletes
 * it on the way out. The success and partial flags describe the latest run and start out false
 * each time.
 */
#include "calibrationthreadbundler.h"

#include "calibrationstop.h"
#include "matchbackupfile.h"
#include "matcher.h"

#include "common_libs/SharedData/projectinfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <utility>

CalibrationThreadBundler::CalibrationThreadBundler()
    : hv::util::WorkerThread(nullptr), Bundler_Preprocesser(), calibrator(nullptr), project_info(nullptr),
      context_data(nullptr), matcher(nullptr)
{
}

CalibrationThreadBundler::CalibrationThreadBundler(hv::BundlerCalibrator* calibrator_, Matcher* matcher_)
    : CalibrationThreadBundler()
{
    calibrator = calibrator_;
    matcher = matcher_;
    // Moves the object's affinity to the thread it represents, so queued slots and events are no
    // longer delivered in the creating thread. Qt refuses to move an object that has a parent,
    // hence the null parent given to the base.
    moveToThread(this);
}

// Takes nothing from the source: the new object has no calibrator, matcher, project or context
// until they are set.
CalibrationThreadBundler::CalibrationThreadBundler(const CalibrationThreadBundler&) : CalibrationThreadBundler() {}

// Without a matcher the folder and the paths have no owner: they are dropped.
CalibrationThreadBundler::CalibrationThreadBundler(std::string, std::vector<std::string>) : CalibrationThreadBundler()
{
}

CalibrationThreadBundler::~CalibrationThreadBundler()
{
    // Destroying a QThread that is still running is fatal, so this blocks until run has returned.
    // It does not raise the stop flag; without a stop from elsewhere it lasts as long as the run.
    wait();
}

void CalibrationThreadBundler::setApps(hv::BundlerCalibrator* calibrator_, Matcher* matcher_)
{
    // Replaces the pointers only. Project information and context given earlier are not passed on
    // to a new matcher, so those setters have to be called again after a change.
    calibrator = calibrator_;
    matcher = matcher_;
}

void CalibrationThreadBundler::setSharedData(hv::ProjectData* data)
{
    forwardProjectData(data);
}

void CalibrationThreadBundler::setProjectInfo(hv::ProjectInfo* info)
{
    // Kept here even without a matcher, because run and createRunDirectory read it directly.
    project_info = info;
    if (matcher)
        matcher->setProjectInfo(info);
}

void CalibrationThreadBundler::setContextData(ContextData* context)
{
    context_data = context;
    forwardContextData(context);
    if (matcher)
        matcher->setContextData(context);
}

void CalibrationThreadBundler::setDirectoryPath(std::string path)
{
    if (matcher)
        matcher->setDirectoryPath(std::move(path));
}

void CalibrationThreadBundler::set_project_name(std::string name)
{
    if (matcher)
        matcher->set_project_name(std::move(name));
}

void CalibrationThreadBundler::setNameList(std::vector<std::string> names)
{
    if (matcher)
        matcher->setNameList(std::move(names));
}

void CalibrationThreadBundler::setPathList(std::vector<std::string> paths)
{
    if (matcher)
        matcher->setPathList(std::move(paths));
}

std::string CalibrationThreadBundler::get_calibration_path()
{
    return matcher ? matcher->get_calibration_path() : std::string();
}

void CalibrationThreadBundler::runCalibration()
{
    runCalibration(calibrationStopOf(context_data));
}

void CalibrationThreadBundler::runCalibration(const hv::util::Interruper& stop)
{
    // The matcher owns the folder and the name; without one both are empty.
    const std::string noName;
    const std::string& name = matcher ? matcher->projectName() : noName;
    const std::string& folder = matcher ? matcher->workingDirectory() : noName;
    // The engine writes its working files into the run's private folder.
    const std::string directory =
        run_directory.isEmpty() ? folder : QDir::toNativeSeparators(run_directory).toStdString();
    calibrateWith(name, directory, stop);
}

CalibrationThreadBundler& CalibrationThreadBundler::operator=(const CalibrationThreadBundler&)
{
    // Assignment leaves the target as it was; its apps and project are not replaced.
    return *this;
}

bool CalibrationThreadBundler::operator==(const CalibrationThreadBundler&) const
{
    // No two threads compare equal, not even one with itself, so searching a container by value
    // finds nothing.
    return false;
}

QString CalibrationThreadBundler::runDirectory() const
{
    return run_directory;
}

bool CalibrationThreadBundler::lastRunSucceeded() const
{
    // Meaningful once run has ended: run sets it to false at the start and again when the run was
    // stopped.
    return run_succeeded;
}

bool CalibrationThreadBundler::lastRunPartial() const
{
    return run_partial;
}

void CalibrationThreadBundler::updateSparseModel()
{
    Q_EMIT updateSparseModelSignal();
}

const std::vector<const char*>& CalibrationThreadBundler::engineWorkingFileNames()
{
    static const std::vector<const char*> names = {"constraints.txt",
                                                   "matches.init.txt",
                                                   "matches.corresp.txt",
                                                   "nmatches.corresp.txt",
                                                   "matches.prune.txt",
                                                   "nmatches.prune.txt",
                                                   "matches.ransac.txt",
                                                   "nmatches.ransac.txt",
                                                   "options.txt",
                                                   "pairwise_scores.txt",
                                                   "list.txt"};
    return names;
}

void CalibrationThreadBundler::removeEngineWorkingFiles(const QString& folder)
{
    // QDir treats an empty path as the current directory, so without this return the files would
    // be deleted from wherever the program happens to run.
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    for (const char* name : engineWorkingFileNames()) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (QFile::exists(path))
            QFile::remove(path);
    }
}

bool CalibrationThreadBundler::createRunDirectory()
{
    // Cleared first so that a failure below leaves it empty instead of naming the previous run's
    // folder. The caller must have checked project_info, which is used here without a test.
    run_directory.clear();
    QString dataFolder = project_info->dataFolder;
    // With no data folder set and the project in /p, the fallback is /p/data. If both are empty,
    // the check below ends the run.
    if (dataFolder.isEmpty() && !project_info->projectFolder.isEmpty())
        dataFolder = QDir(project_info->projectFolder).filePath(QStringLiteral("data"));
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) {
        qDebug().noquote() << " Cannot create the data folder: " << dataFolder;
        return false;
    }

    // Qt replaces the trailing XXXXXX with random characters, so each run gets a folder name that
    // is not in use yet.
    QTemporaryDir folder(QDir(dataFolder).filePath(QStringLiteral("alignment-XXXXXX")));
    if (!folder.isValid()) {
        qDebug().noquote() << " Cannot create the working folder in " << dataFolder << " : " << folder.errorString();
        return false;
    }
    // Without this, the local QTemporaryDir would delete the folder as soon as this function
    // returns. From here on the caller is responsible for removing it.
    folder.setAutoRemove(false);
    run_directory = folder.path();
    return true;
}

void CalibrationThreadBundler::run()
{
    // Reset before the first possible return, so a run that ends early cannot show the outcome of
    // the one before.
    run_succeeded = false;
    run_partial = false;
    // The one stop flag of the run, handed down to the matcher and the calibrator.
    const hv::util::Interruper& stop = calibrationStopOf(context_data);
    if (stop.isInterrupted())
        return;
    if (context_data && context_data->currentProcess)
        *context_data->currentProcess = 0;
    if (!project_info || !matcher) {
        qDebug().noquote() << " calibration: no project information or matcher set ";
        return;
    }

    const int count = static_cast<int>(project_info->imageFileNames.size());
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(count));
    // The paths keep the order of imageFileNames, so a position in this list is also the image's
    // index in the project.
    for (int i = 0; i < count; ++i)
        paths.push_back(project_info->imagePath(i).toStdString());
    setPathList(paths);
    setDirectoryPath(project_info->projectFolder.toStdString());
    // Paths, folder and focal lengths all have to reach the matcher before its run starts.
    matcher->setInitFocalLentghs(project_info->initialFocalLengths);

    matcher->run(stop);
    // A stop during matching ends here, before the run folder is created, so there is no folder to
    // remove.
    if (stop.isInterrupted()) {
        clearCalibrator();
        return;
    }

    if (!createRunDirectory())
        return;
    // Nothing of the run's folder is read after the run: it goes however the
    // run ends, so that the project folder keeps only what the project needs.
    struct RunFolderRemoval {
        // Holds its own copy of the path, so removal does not depend on run_directory staying
        // unchanged. Being a local of run, it is destroyed only after runCalibration has returned
        // and covers both exits below.
        QString path;
        ~RunFolderRemoval() { QDir(path).removeRecursively(); }
    } removal{run_directory};

    QString error;
    const QString backupPath = QDir(run_directory).filePath(QString::fromLatin1(MatchBackupFile::fileName));
    // A failed write is only logged; the calibration goes ahead without the backup.
    if (!MatchBackupFile::write(backupPath, matcher->key_point_list(), matcher->get_matches(), &error))
        qDebug().noquote().nospace() << "Cannot open file for writing: " << error;

    runCalibration(stop);
    // The flag is checked again because a stop may arrive at any time during the calibration. A
    // stopped run counts as neither successful nor partial, whatever was recorded before the stop
    // was seen.
    if (stop.isInterrupted()) {
        run_succeeded = false;
        run_partial = false;
        clearCalibrator();
        return;
    }
}
