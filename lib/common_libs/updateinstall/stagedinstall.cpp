#include "stagedinstall.h"

#include "filenames.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QLockFile>
#include <QSet>

#include <filesystem>
#include <system_error>

namespace hv::update
{

namespace
{

constexpr char kJournalName[] = ".update-journal";
constexpr char kLockName[] = ".update-lock";
// One swap at a time per folder (the journal is one file), so one name does;
// the folder is made only once the journal names it, so a kill never leaves
// a backup folder that no journal speaks of.
constexpr char kBackupName[] = ".update-backup";
constexpr char kMagic[] = "MorvexInstallJournal 1";
// A journal line is short; this is room for several hundred thousand files.
constexpr qint64 kMaxJournalBytes = qint64(64) << 20;

struct JournalEntry {
    QString target; // relative to the installation folder
    QString staged; // relative to the installation folder
    QString backup; // name inside the backup folder; empty when no file was there before
};

struct Journal {
    bool committed = false;
    QString backupFolder;                  // one component, ".update-..."
    std::optional<ReleaseVersion> version; // recorded once every file is in place
    QStringList stagingFolders;            // each one component, ".update-..."
    QStringList createdFolders;            // relative, in creation order
    QVector<JournalEntry> files;           // in swap order
};

bool lexists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::filesystem::path nativePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// One rename that replaces whatever file is at to: the name is never missing.
// (QFile::rename refuses an existing target, and falls back to copying.)
bool renameOver(const QString& from, const QString& to)
{
    std::error_code failure;
    std::filesystem::rename(nativePath(from), nativePath(to), failure);
    return !failure;
}

bool hardLink(const QString& existing, const QString& link)
{
    std::error_code failure;
    std::filesystem::create_hard_link(nativePath(existing), nativePath(link), failure);
    return !failure;
}

// Removes path and everything below it. A symbolic link is removed itself and
// never followed, at the top as below it (QDir::removeRecursively unlinks the
// links it meets, but would empty the folder a link at the top leads to).
bool removeEntry(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return QFile::remove(path);
    return !info.exists() || QDir(path).removeRecursively();
}

// A relative path whose every component is a plain file name.
bool isRelativeInside(const QString& path)
{
    if (path.isEmpty())
        return false;
    for (const QString& part : path.split(QLatin1Char('/')))
        if (!isPlainFileName(part))
            return false;
    return true;
}

// True when the relative path reaches its place through no symbolic link:
// no component of it that exists is a link. With plain components only, it
// then lies inside the folder in fact, not just by its name.
bool reachedWithoutLinks(const QDir& installDir, const QString& relative)
{
    QString path = installDir.absolutePath();
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink())
            return false;
        if (!info.exists())
            return true;
    }
    return true;
}

// The only folders recovery deletes whole: our own, directly in the installation folder.
bool isOwnFolderName(const QString& name)
{
    return isPlainFileName(name) && name.startsWith(QLatin1String(".update-")) && name != QLatin1String(kJournalName) &&
           name != QLatin1String(kLockName);
}

bool isStagingFolderName(const QString& name)
{
    return isOwnFolderName(name) && name.startsWith(QLatin1String(stagingFolderPrefix));
}

QByteArray serialize(const Journal& j)
{
    QByteArray out = QByteArray(kMagic) + '\n';
    out += QByteArray("state ") + (j.committed ? "committed" : "swapping") + '\n';
    out += "backup " + j.backupFolder.toUtf8() + '\n';
    if (j.version)
        out += "version " + j.version->toString().toLatin1() + '\n';
    for (const QString& s : j.stagingFolders)
        out += "staging " + s.toUtf8() + '\n';
    for (const QString& f : j.createdFolders)
        out += "folder " + f.toUtf8() + '\n';
    for (const JournalEntry& e : j.files)
        out += "file " + e.target.toUtf8() + '\t' + e.staged.toUtf8() + '\t' +
               (e.backup.isEmpty() ? QByteArray("-") : e.backup.toUtf8()) + '\n';
    out += "end\n";
    return out;
}

bool parse(const QByteArray& bytes, Journal& j)
{
    if (!bytes.endsWith("\nend\n"))
        return false; // QSaveFile writes it whole, so a shorter one is not ours
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    if (lines.size() < 4 || lines[0] != kMagic || lines.last() != "end")
        return false;
    if (lines[1] == "state committed")
        j.committed = true;
    else if (lines[1] != "state swapping")
        return false;
    if (!lines[2].startsWith("backup "))
        return false;
    j.backupFolder = QString::fromUtf8(lines[2].mid(7));
    if (!isOwnFolderName(j.backupFolder))
        return false;
    for (int i = 3; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("version ")) {
            // Journals of earlier swaps have no version line.
            ReleaseVersion version;
            if (j.version || !parseReleaseVersion(line.mid(8), version))
                return false;
            j.version = version;
        } else if (line.startsWith("staging ")) {
            const QString name = QString::fromUtf8(line.mid(8));
            if (!isOwnFolderName(name) || name == j.backupFolder)
                return false;
            j.stagingFolders << name;
        } else if (line.startsWith("folder ")) {
            const QString path = QString::fromUtf8(line.mid(7));
            if (!isRelativeInside(path))
                return false;
            j.createdFolders << path;
        } else if (line.startsWith("file ")) {
            const QList<QByteArray> fields = line.mid(5).split('\t');
            if (fields.size() != 3)
                return false;
            JournalEntry e{QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                           fields[2] == "-" ? QString() : QString::fromUtf8(fields[2])};
            if (!isRelativeInside(e.target) || !isRelativeInside(e.staged) ||
                (!e.backup.isEmpty() && !isPlainFileName(e.backup)))
                return false;
            j.files.push_back(e);
        } else {
            return false;
        }
    }
    return true;
}

// Every path the journal names, as the file system has it now: none may be
// reached through a symbolic link, or a recovery would move or remove what
// lies outside the folder.
bool reachesNoLink(const QDir& installDir, const Journal& j)
{
    QStringList paths{j.backupFolder};
    paths << j.stagingFolders << j.createdFolders;
    for (const JournalEntry& e : j.files) {
        paths << e.target << e.staged;
        if (!e.backup.isEmpty())
            paths << j.backupFolder + QLatin1Char('/') + e.backup;
    }
    for (const QString& path : paths)
        if (!reachedWithoutLinks(installDir, path))
            return false;
    return true;
}

bool writeJournal(const QDir& installDir, const Journal& j, QString& error)
{
    QSaveFile file(installDir.filePath(QLatin1String(kJournalName)));
    const QByteArray bytes = serialize(j);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("Cannot write the install journal: ") + file.errorString();
        return false;
    }
    return true;
}

// Undoes whatever part of the swap took place. Each step only acts on what
// its own earlier step left, so running it again after a kill is safe.
bool rollBack(const QDir& installDir, const Journal& j)
{
    const QDir backupDir(installDir.filePath(j.backupFolder));
    bool restored = true;
    for (int k = j.files.size() - 1; k >= 0; --k) {
        const JournalEntry& e = j.files[k];
        const QString target = installDir.filePath(e.target);
        if (!e.backup.isEmpty()) {
            // The backup exists from the link that keeps the old file until it
            // is renamed back; the rename replaces the new file, so the name
            // stays. Killed between the link and the swap's own rename, both
            // names are the old file and the rename leaves both: the backup
            // folder goes with the rest.
            const QString saved = backupDir.filePath(e.backup);
            if (lexists(saved) && !renameOver(saved, target))
                restored = false;
        } else if (!lexists(installDir.filePath(e.staged)) && lexists(target)) {
            // No file was there before, and the staged one has moved in.
            if (!QFile::remove(target))
                restored = false;
        }
    }
    for (int k = j.createdFolders.size() - 1; k >= 0; --k)
        QDir().rmdir(installDir.filePath(j.createdFolders[k]));
    return restored;
}

// Records the version of a committed swap; false (and the journal stays, so
// that the next start tries again) when the version file cannot be written.
bool recordVersion(const QDir& installDir, const Journal& j)
{
    if (!j.committed || !j.version)
        return true;
    QString error;
    if (writeVersionFile(installDir.filePath(QLatin1String(versionFileName)), *j.version, &error))
        return true;
    qWarning().noquote()
        << QStringLiteral("The installed version %1 could not be recorded: %2").arg(j.version->toString(), error);
    return false;
}

// Removes what the swap no longer needs; the journal goes last, and stays
// while a backup could not be removed, so that the next start tries again.
bool finish(const QDir& installDir, const Journal& j, bool removeStaging)
{
    if (!recordVersion(installDir, j))
        return false;
    if (!removeEntry(installDir.filePath(j.backupFolder)))
        return false;
    if (removeStaging)
        for (const QString& s : j.stagingFolders)
            removeEntry(installDir.filePath(s));
    return QFile::remove(installDir.filePath(QLatin1String(kJournalName)));
}

// The staging folders of programs killed while they staged. Only called with
// the folder's lock held, so none of them is in use.
void removeStrayStaging(const QDir& installDir)
{
    const QStringList names =
        installDir.entryList(QStringList{QLatin1String(stagingFolderPrefix) + QLatin1Char('*')},
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (isStagingFolderName(name))
            removeEntry(installDir.filePath(name));
}

bool failWith(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// What a user can do about a journal that cannot be acted on.
QString repairAdvice(const QDir& installDir, const QString& journalPath)
{
    return QStringLiteral("Until it is dealt with, no update can be installed. Reinstall Morvex 3D Pro to repair "
                          "the program folder %1, then delete the file %2.")
        .arg(QDir::toNativeSeparators(installDir.absolutePath()), QDir::toNativeSeparators(journalPath));
}

// The recovery of a journal, with the folder's lock held.
InstallRecovery recoverJournal(const QDir& installDir)
{
    InstallRecovery result;
    const QString path = installDir.filePath(QLatin1String(kJournalName));
    if (!lexists(path))
        return result;
    result.outcome = InstallRecovery::Failed;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes) {
        result.message = QStringLiteral("The install journal %1 cannot be read; the program folder may hold an "
                                        "unfinished update. ")
                             .arg(QDir::toNativeSeparators(path)) +
                         repairAdvice(installDir, path);
        return result;
    }
    Journal journal;
    if (!parse(file.readAll(), journal)) {
        result.message = QStringLiteral("The install journal %1 is damaged, so the update it describes can be "
                                        "neither finished nor undone; nothing was changed. ")
                             .arg(QDir::toNativeSeparators(path)) +
                         repairAdvice(installDir, path);
        return result;
    }
    file.close();
    if (!reachesNoLink(installDir, journal)) {
        result.message = QStringLiteral("The install journal %1 names a path that a symbolic link leads out of the "
                                        "program folder; nothing was changed. ")
                             .arg(QDir::toNativeSeparators(path)) +
                         repairAdvice(installDir, path);
        return result;
    }
    if (journal.committed) {
        if (!finish(installDir, journal, true)) {
            result.message = QStringLiteral("An interrupted update has put every file in place, but could not "
                                            "clear up after itself in %1. It will be tried again at the next start.")
                                 .arg(QDir::toNativeSeparators(installDir.absolutePath()));
            return result;
        }
        result.outcome = InstallRecovery::Completed;
        result.message = QStringLiteral("An interrupted update was completed.");
        return result;
    }
    if (!rollBack(installDir, journal)) {
        result.message = QStringLiteral("An interrupted update could not be undone: some files could not be "
                                        "restored from %1. They will be tried again at the next start.")
                             .arg(QDir::toNativeSeparators(installDir.filePath(journal.backupFolder)));
        return result;
    }
    finish(installDir, journal, true);
    result.outcome = InstallRecovery::RolledBack;
    result.message = QStringLiteral("An interrupted update was undone; the previous version is in place.");
    return result;
}

} // namespace

InstallLock::InstallLock(const QString& installFolder)
    : folder_(QDir(installFolder).absolutePath()),
      file_(std::make_unique<QLockFile>(QDir(folder_).filePath(QLatin1String(kLockName))))
{
    // A swap of a large update under load can take minutes: only a holder
    // that has ended makes the lock stale, never its age.
    file_->setStaleLockTime(0);
    if (file_->tryLock(0) || file_->error() != QLockFile::LockFailedError)
        return;
    // A holder killed between making the lock file and writing its process
    // into it leaves the file empty, which no process check can call stale.
    // Removing it takes the system's lock on the file first, which a running
    // holder keeps, so only a dead holder's file goes.
    qint64 pid = 0;
    QString host;
    QString application;
    if (!file_->getLockInfo(&pid, &host, &application) && file_->removeStaleLockFile())
        file_->tryLock(0);
}

InstallLock::~InstallLock() = default;

bool InstallLock::isLocked() const
{
    return file_->isLocked();
}

bool InstallLock::isHeldElsewhere() const
{
    return !file_->isLocked() && file_->error() == QLockFile::LockFailedError;
}

QString installJournalPath(const QString& installFolder)
{
    return QDir(installFolder).filePath(QLatin1String(kJournalName));
}

InstallRecovery recoverInterruptedInstall(const QString& installFolder)
{
    InstallRecovery result;
    if (installFolder.isEmpty())
        return result;
    const QDir installDir(QDir(installFolder).absolutePath());
    const bool journal = lexists(installJournalPath(installDir.path()));
    const bool leftovers = lexists(installDir.filePath(QLatin1String(kLockName))) ||
                           !installDir
                                .entryList(QStringList{QLatin1String(stagingFolderPrefix) + QLatin1Char('*')},
                                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                                .isEmpty();
    // The usual start: nothing to look at, and no lock file is made (a
    // system-wide installation cannot hold one).
    if (!journal && !leftovers)
        return result;
    const InstallLock lock(installDir.path());
    if (!lock.isLocked()) {
        if (lock.isHeldElsewhere()) {
            result.outcome = InstallRecovery::Busy;
            result.message = QStringLiteral("Another program is installing an update into %1; the folder was left "
                                            "alone.")
                                 .arg(QDir::toNativeSeparators(installDir.path()));
        } else if (journal) {
            result.outcome = InstallRecovery::Failed;
            result.message = QStringLiteral("The program folder %1 holds an unfinished update, but cannot be locked "
                                            "to finish or undo it.")
                                 .arg(QDir::toNativeSeparators(installDir.path()));
        }
        return result;
    }
    result = recoverJournal(installDir);
    if (result.outcome != InstallRecovery::Failed)
        removeStrayStaging(installDir);
    return result;
}

bool replaceFiles(const QString& installFolder, const QVector<StagedFile>& files, QString* error,
                  const SwapOptions& options)
{
    const QDir installDir(QDir(installFolder).absolutePath());
    if (installFolder.isEmpty() || !installDir.exists())
        return failWith(error, QStringLiteral("Installation folder does not exist: ") + installFolder);
    std::optional<InstallLock> ownLock;
    if (!options.lock || !options.lock->isLocked() || options.lock->folder() != installDir.absolutePath()) {
        ownLock.emplace(installDir.path());
        if (!ownLock->isLocked())
            return failWith(error, ownLock->isHeldElsewhere()
                                       ? QStringLiteral("Another program is installing an update into %1; try "
                                                        "again once it has ended.")
                                             .arg(QDir::toNativeSeparators(installDir.path()))
                                       : QStringLiteral("The installation folder %1 cannot be locked.")
                                             .arg(QDir::toNativeSeparators(installDir.path())));
    }
    if (lexists(installJournalPath(installDir.path()))) {
        const InstallRecovery recovery = recoverJournal(installDir);
        if (recovery.outcome == InstallRecovery::Failed)
            return failWith(error, recovery.message);
    }

    // Everything is planned and checked before the first change.
    Journal journal;
    journal.version = options.version;
    QSet<QString> targets;
    QSet<QString> plannedFolders;
    QSet<QString> staging;
    for (int i = 0; i < files.size(); ++i) {
        const StagedFile& file = files[i];
        bool plain = isPlainFileName(file.name);
        for (const QString& part : file.folderParts)
            plain = plain && isPlainFileName(part);
        if (!plain)
            return failWith(error, QStringLiteral("A file would lie outside the installation folder: ") + file.name);
        const QString staged = installDir.relativeFilePath(QFileInfo(file.stagedPath).absoluteFilePath());
        if (!isRelativeInside(staged))
            return failWith(error,
                            QStringLiteral("A staged file lies outside the installation folder: ") + file.stagedPath);
        if (!QFileInfo(file.stagedPath).isFile())
            return failWith(error, QStringLiteral("A staged file is missing: ") + file.stagedPath);
        const QString first = staged.section(QLatin1Char('/'), 0, 0);
        if (staged.contains(QLatin1Char('/')) && isOwnFolderName(first) && !staging.contains(first)) {
            staging.insert(first);
            journal.stagingFolders << first;
        }
        QString folder;
        for (const QString& part : file.folderParts) {
            folder = folder.isEmpty() ? part : folder + QLatin1Char('/') + part;
            if (plannedFolders.contains(folder))
                continue;
            const QFileInfo info(installDir.filePath(folder));
            if (info.isDir() && !info.isSymLink())
                continue;
            if (lexists(info.filePath()))
                return failWith(error, QStringLiteral("Cannot create folder: ") + info.filePath());
            plannedFolders.insert(folder);
            journal.createdFolders << folder;
        }
        const QString target = folder.isEmpty() ? file.name : folder + QLatin1Char('/') + file.name;
        const QFileInfo targetInfo(installDir.filePath(target));
        bool hadFile = targets.contains(target);
        if (!hadFile && lexists(targetInfo.filePath())) {
            if (!targetInfo.isFile() || targetInfo.isSymLink())
                return failWith(error, QStringLiteral("Cannot replace ") + targetInfo.filePath() +
                                           QStringLiteral(": it is not a file"));
            hadFile = true;
        }
        targets.insert(target);
        journal.files.push_back({target, staged, hadFile ? QString::number(i) : QString()});
    }

    const QString backupPath = installDir.filePath(QLatin1String(kBackupName));
    if (lexists(backupPath))
        return failWith(error, QStringLiteral("The backup folder of an earlier update is in the way: %1")
                                   .arg(QDir::toNativeSeparators(backupPath)));
    journal.backupFolder = QLatin1String(kBackupName);
    QString message;
    if (!writeJournal(installDir, journal, message))
        return failWith(error, message);
    if (!installDir.mkdir(QLatin1String(kBackupName))) {
        QFile::remove(installJournalPath(installDir.path()));
        return failWith(error, QStringLiteral("Cannot create the backup folder: ") + backupPath);
    }

    auto undo = [&](const QString& reason) {
        if (rollBack(installDir, journal)) {
            finish(installDir, journal, false);
            return failWith(error, reason);
        }
        return failWith(error, reason + QStringLiteral(" Some files could not be restored; the previous files are "
                                                       "in %1 and will be restored at the next start.")
                                            .arg(QDir::toNativeSeparators(backupPath)));
    };
    for (const QString& folder : journal.createdFolders)
        if (!installDir.mkdir(folder))
            return undo(QStringLiteral("Cannot create folder: ") + installDir.filePath(folder));
    const QDir backupDir(backupPath);
    for (int i = 0; i < journal.files.size(); ++i) {
        const JournalEntry& e = journal.files[i];
        const QString target = installDir.filePath(e.target);
        if (!e.backup.isEmpty()) {
            if (!QFileInfo(target).isFile())
                return undo(QStringLiteral("Cannot replace file: ") + target);
            QFile::setPermissions(files[i].stagedPath, QFile::permissions(target));
            // The old file keeps its name until the new one takes it over.
            if (!hardLink(target, backupDir.filePath(e.backup)))
                return undo(QStringLiteral("Cannot keep the previous %1 aside (the folder's file system must "
                                           "support hard links).")
                                .arg(target));
        } else if (lexists(target)) {
            return undo(QStringLiteral("Cannot write file: %1 appeared during the update").arg(target));
        }
        if (!renameOver(files[i].stagedPath, target))
            return undo(QStringLiteral("Cannot write file: ") + target);
    }
    // Every file is in place: from now on a recovery completes instead of undoing.
    journal.committed = true;
    if (!writeJournal(installDir, journal, message)) {
        journal.committed = false;
        return undo(message);
    }
    if (!finish(installDir, journal, false))
        qDebug() << " update installed; the next start completes it in " << installDir.path();
    return true;
}

} // namespace hv::update
