#include "calibrationthreadbundler.h"

#include "matchbackupfile.h"
#include "matcher.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <utility>

CalibrationThreadBundler::CalibrationThreadBundler()
    : QThread(nullptr), Bundler_Preprocesser(), path_separator("\\"), image_count(0), calibrator(nullptr),
      project_info(nullptr), context_data(nullptr), matcher(nullptr)
{
}

CalibrationThreadBundler::CalibrationThreadBundler(hv::BundlerCalibrator* calibrator_, Matcher* matcher_)
    : CalibrationThreadBundler()
{
    calibrator = calibrator_;
    matcher = matcher_;
    moveToThread(this);
}

CalibrationThreadBundler::CalibrationThreadBundler(const CalibrationThreadBundler&) : CalibrationThreadBundler() {}

CalibrationThreadBundler::CalibrationThreadBundler(std::string directory, std::vector<std::string> paths)
    : CalibrationThreadBundler()
{
    working_directory = std::move(directory);
    image_paths = std::move(paths);
    image_count = static_cast<std::int32_t>(image_paths.size());
}

CalibrationThreadBundler::~CalibrationThreadBundler()
{
    wait();
}

void CalibrationThreadBundler::setApps(hv::BundlerCalibrator* calibrator_, Matcher* matcher_)
{
    calibrator = calibrator_;
    matcher = matcher_;
}

void CalibrationThreadBundler::setSharedData(hv::ProjectData* data)
{
    forwardProjectData(data);
}

void CalibrationThreadBundler::setProjectInfo(hv::ProjectInfo* info)
{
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
    working_directory = path;
    if (matcher)
        matcher->setDirectoryPath(std::move(path));
}

void CalibrationThreadBundler::set_project_name(std::string name)
{
    project_name = name;
    if (matcher)
        matcher->set_project_name(std::move(name));
}

void CalibrationThreadBundler::setNameList(std::vector<std::string> names)
{
    image_names = names;
    if (matcher)
        matcher->setNameList(std::move(names));
}

void CalibrationThreadBundler::setPathList(std::vector<std::string> paths)
{
    image_paths = paths;
    image_count = static_cast<std::int32_t>(image_paths.size());
    if (matcher)
        matcher->setPathList(std::move(paths));
}

std::string CalibrationThreadBundler::get_calibration_path()
{
    return calibration_path;
}

void CalibrationThreadBundler::runCalibration()
{
    // The engine writes its working files into the run's private folder.
    const std::string directory =
        run_directory.isEmpty() ? working_directory : QDir::toNativeSeparators(run_directory).toStdString();
    run_succeeded = calibrateWith(project_name, directory);
}

CalibrationThreadBundler& CalibrationThreadBundler::operator=(const CalibrationThreadBundler&)
{
    return *this;
}

bool CalibrationThreadBundler::operator==(const CalibrationThreadBundler&) const
{
    return false;
}

QString CalibrationThreadBundler::runDirectory() const
{
    return run_directory;
}

bool CalibrationThreadBundler::lastRunSucceeded() const
{
    return run_succeeded;
}

void CalibrationThreadBundler::updateSparseModel()
{
    Q_EMIT updateSparseModelSignal();
}

bool CalibrationThreadBundler::stopRequested() const
{
    return context_data && context_data->calibrationStop.isInterrupted();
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
    run_directory.clear();
    QString dataFolder = project_info->dataFolder;
    if (dataFolder.isEmpty() && !project_info->projectFolder.isEmpty())
        dataFolder = QDir(project_info->projectFolder).filePath(QStringLiteral("data"));
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) {
        qDebug().noquote() << " Cannot create the data folder: " << dataFolder;
        return false;
    }

    QTemporaryDir folder(QDir(dataFolder).filePath(QStringLiteral("alignment-XXXXXX")));
    if (!folder.isValid()) {
        qDebug().noquote() << " Cannot create the working folder in " << dataFolder << " : " << folder.errorString();
        return false;
    }
    folder.setAutoRemove(false);
    run_directory = folder.path();
    return true;
}

void CalibrationThreadBundler::run()
{
    run_succeeded = false;
    if (stopRequested())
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
    for (int i = 0; i < count; ++i)
        paths.push_back(project_info->imagePath(i).toStdString());
    setPathList(paths);
    setDirectoryPath(project_info->projectFolder.toStdString());
    matcher->setInitFocalLentghs(project_info->initialFocalLengths);

    matcher->run();
    if (stopRequested()) {
        clearCalibrator();
        return;
    }

    if (!createRunDirectory())
        return;

    QString error;
    const QString backupPath = QDir(run_directory).filePath(QString::fromLatin1(MatchBackupFile::fileName));
    if (!MatchBackupFile::write(backupPath, matcher->key_point_list(), matcher->get_matches(), &error))
        qDebug().noquote().nospace() << "Cannot open file for writing: " << error;

    runCalibration();
    if (stopRequested()) {
        run_succeeded = false;
        clearCalibrator();
        return;
    }

    removeEngineWorkingFiles(run_directory);
}
