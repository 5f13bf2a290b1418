#include "projectcommit.h"

#include "common_libs/SharedData/projectinfo.h"
#include "geometryio.h"
#include "projectinfoio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include <unistd.h>

namespace hv
{

namespace
{

// One save at a time in this process: the two writer threads of a stage must
// not interleave their steps.
std::mutex& saveLock()
{
    static std::mutex lock;
    return lock;
}

// Geometry saves asked for, and the last of them that a save has served.
std::atomic<unsigned long long> announcedSaves{0};
unsigned long long servedSaves = 0; // under saveLock

// Told under saveLock whenever servedSaves grows.
std::condition_variable& savesServed()
{
    static std::condition_variable served;
    return served;
}

const QString kUnmarked = QStringLiteral("unmarked");

QString keptPath(const QString& geometryPath, const GeometryMark& mark)
{
    return geometryPath + QLatin1Char('.') + (mark.present ? mark.checksum.left(16) : kUnmarked);
}

// A second name for the file's bytes, so that committing a new geometry file
// over the first name leaves them in place. A hard link costs nothing; a copy
// serves on file systems without links.
bool keepUnder(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

// Removes every kept geometry file of the project; run once the project file
// that names the new geometry file has committed.
void dropKept(const QString& geometryPath)
{
    const QFileInfo base(geometryPath);
    const QRegularExpression kept(QLatin1Char('^') + QRegularExpression::escape(base.fileName()) +
                                  QStringLiteral("\\.([0-9a-f]{16}|unmarked)$"));
    QDir folder = base.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        if (kept.match(name).hasMatch())
            folder.remove(name);
    }
}

// The mark of the committed project file, or how a project without a file
// or without a mark stands.
void committedMark(const ProjectInfo& info, GeometryMark& mark)
{
    mark = GeometryMark();
    if (!QFileInfo::exists(info.projectFilePath)) {
        // A new project: no geometry file belongs to it yet.
        mark.present = true;
        return;
    }
    // A damaged project file names nothing; it is saved over like one
    // written before marks existed.
    QString why;
    if (!ProjectInfoIO::readGeometryMark(info.projectFilePath, mark, why)) {
        std::cerr << " " << why.toStdString() << std::endl;
        mark = GeometryMark();
    }
}

} // namespace

QString ProjectCommit::alignedImagesText(const ProjectInfo& info)
{
    QStringList ids;
    if (info.calibrated) {
        for (int id : info.calibratedImageIds)
            ids << QString::number(id);
    }
    return ids.join(QLatin1Char(' '));
}

bool ProjectCommit::saveProject(ProjectInfo* info, ProjectData* data, QString& error)
{
    std::lock_guard<std::mutex> lock(saveLock());
    // Every request announced so far is served by this save, whether it
    // succeeds or not: a failed save must not hold back later project-file
    // saves.
    struct Served {
        unsigned long long serving = announcedSaves.load();
        ~Served()
        {
            servedSaves = std::max(servedSaves, serving);
            savesServed().notify_all();
        }
    } served;
    if (!info || !data) {
        error = QStringLiteral("No project to save.");
        return false;
    }
    const QString geometryPath = info->geometryFilePath();
    GeometryMark previous;
    committedMark(*info, previous);

    // Keep the geometry file the committed project file names until the new
    // project file has committed. A kept file left by an interrupted save
    // already holds it (the project file has not changed since).
    const bool namesGeometry = !previous.present || !previous.checksum.isEmpty();
    if (namesGeometry && QFileInfo::exists(geometryPath) && QFileInfo::exists(info->projectFilePath)) {
        const QString kept = keptPath(geometryPath, previous);
        if (!QFileInfo::exists(kept) && !keepUnder(geometryPath, kept)) {
            error = QStringLiteral("Cannot keep the previous geometry file as ") + kept;
            return false;
        }
    }

    GeometryIO geometry;
    geometry.setProjectData(data);
    geometry.setProjectInfo(info);
    if (!geometry.write()) {
        error = geometry.errorString();
        return false;
    }

    GeometryMark mark;
    mark.present = true;
    mark.checksum = geometry.writtenChecksum();
    mark.images = alignedImagesText(*info);
    ProjectInfoIO project(info);
    project.setGeometryMark(mark);
    if (!project.save()) {
        error = project.errorString();
        return false;
    }
    dropKept(geometryPath);
    return true;
}

void ProjectCommit::announceProjectSave()
{
    ++announcedSaves;
}

void ProjectCommit::waitForAnnouncedSaves(const std::function<bool()>& stop)
{
    const unsigned long long target = announcedSaves.load();
    std::unique_lock<std::mutex> lock(saveLock());
    while (servedSaves < target) {
        if (stop && stop())
            return;
        savesServed().wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool ProjectCommit::saveProjectInfo(ProjectInfo* info, QString& error, bool* deferred)
{
    if (deferred)
        *deferred = false;
    if (!info) {
        error = QStringLiteral("No project information to save.");
        return false;
    }
    std::lock_guard<std::mutex> lock(saveLock());
    GeometryMark mark;
    committedMark(*info, mark);
    // An unmarked project keeps working as it always did.
    const bool geometrySaveComing = announcedSaves.load() > servedSaves;
    if (geometrySaveComing || (mark.present && mark.images != alignedImagesText(*info))) {
        // A save that could not be written is still reported now.
        const QFileInfo folder(QFileInfo(info->projectFilePath).absolutePath());
        if (info->projectFilePath.isEmpty() || !folder.isDir() || !folder.isWritable()) {
            error = QStringLiteral("Cannot write the project file ") + info->projectFilePath +
                    QStringLiteral(": its folder cannot be written.");
            return false;
        }
        std::cout << " project file left to the geometry save " << std::endl;
        if (deferred)
            *deferred = true;
        return true;
    }
    ProjectInfoIO project(info);
    project.setGeometryMark(mark);
    if (!project.save()) {
        error = project.errorString();
        return false;
    }
    return true;
}

bool ProjectCommit::geometryFileToLoad(const ProjectInfo& info, QString& path, QString& error)
{
    path.clear();
    GeometryMark mark;
    if (!ProjectInfoIO::readGeometryMark(info.projectFilePath, mark, error))
        return false;
    const QString geometryPath = info.geometryFilePath();
    if (!mark.present) {
        // A save of an unmarked project that stopped before its project file
        // committed leaves the geometry file of that project kept.
        const QString kept = keptPath(geometryPath, mark);
        path = QFileInfo::exists(kept) ? kept : geometryPath;
        return true;
    }
    if (mark.checksum.isEmpty())
        return true;
    for (const QString& candidate : {geometryPath, keptPath(geometryPath, mark)}) {
        QString checksum;
        if (GeometryIO::fileChecksum(candidate, checksum) && checksum == mark.checksum) {
            path = candidate;
            return true;
        }
    }
    error = QStringLiteral("The geometry file ") + geometryPath +
            QStringLiteral(" is missing or is not the one the project file was saved with.");
    return false;
}

} // namespace hv
