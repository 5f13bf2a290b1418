#include "stagedinstall.h"

#include "filenames.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace hv::update
{

namespace
{

constexpr char kJournalName[] = ".update-journal";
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
    QString backupFolder;        // one component, ".update-..."
    QStringList stagingFolders;  // each one component, ".update-..."
    QStringList createdFolders;  // relative, in creation order
    QVector<JournalEntry> files; // in swap order
};

bool lexists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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

// The only folders recovery deletes whole: our own, directly in the installation folder.
bool isOwnFolderName(const QString& name)
{
    return isPlainFileName(name) && name.startsWith(QLatin1String(".update-")) && name != QLatin1String(kJournalName);
}

QByteArray serialize(const Journal& j)
{
    QByteArray out = QByteArray(kMagic) + '\n';
    out += QByteArray("state ") + (j.committed ? "committed" : "swapping") + '\n';
    out += "backup " + j.backupFolder.toUtf8() + '\n';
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
        if (line.startsWith("staging ")) {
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
            // The backup exists only between moving the old file away and putting it back.
            const QString saved = backupDir.filePath(e.backup);
            if (!lexists(saved))
                continue;
            if (lexists(target) && !QFile::remove(target)) {
                restored = false;
                continue;
            }
            if (!QFile::rename(saved, target))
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

// Removes what the swap no longer needs; the journal goes last, and stays
// while a backup could not be removed, so that the next start tries again.
bool finish(const QDir& installDir, const Journal& j, bool removeStaging)
{
    if (!QDir(installDir.filePath(j.backupFolder)).removeRecursively())
        return false;
    if (removeStaging)
        for (const QString& s : j.stagingFolders)
            QDir(installDir.filePath(s)).removeRecursively();
    return QFile::remove(installDir.filePath(QLatin1String(kJournalName)));
}

bool failWith(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

QString installJournalPath(const QString& installFolder)
{
    return QDir(installFolder).filePath(QLatin1String(kJournalName));
}

InstallRecovery recoverInterruptedInstall(const QString& installFolder)
{
    InstallRecovery result;
    const QDir installDir(installFolder);
    const QString path = installJournalPath(installFolder);
    if (installFolder.isEmpty() || !lexists(path))
        return result;
    result.outcome = InstallRecovery::Failed;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes) {
        result.message = QStringLiteral("The install journal %1 cannot be read; the program folder may hold an "
                                        "unfinished update.")
                             .arg(QDir::toNativeSeparators(path));
        return result;
    }
    Journal journal;
    if (!parse(file.readAll(), journal)) {
        result.message = QStringLiteral("The install journal %1 is damaged; nothing was changed. The program "
                                        "folder may hold an unfinished update.")
                             .arg(QDir::toNativeSeparators(path));
        return result;
    }
    file.close();
    if (journal.committed) {
        finish(installDir, journal, true);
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

bool replaceFiles(const QString& installFolder, const QVector<StagedFile>& files, QString* error)
{
    const QDir installDir(QDir(installFolder).absolutePath());
    if (installFolder.isEmpty() || !installDir.exists())
        return failWith(error, QStringLiteral("Installation folder does not exist: ") + installFolder);
    if (lexists(installJournalPath(installFolder))) {
        const InstallRecovery recovery = recoverInterruptedInstall(installFolder);
        if (recovery.outcome == InstallRecovery::Failed)
            return failWith(error, recovery.message);
    }

    // Everything is planned and checked before the first change.
    Journal journal;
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
        QFile::remove(installJournalPath(installFolder));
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
            if (!QFile::rename(target, backupDir.filePath(e.backup)))
                return undo(QStringLiteral("Cannot replace file: ") + target);
        }
        if (!QFile::rename(files[i].stagedPath, target))
            return undo(QStringLiteral("Cannot write file: ") + target);
    }
    // Every file is in place: from now on a recovery completes instead of undoing.
    journal.committed = true;
    if (!writeJournal(installDir, journal, message)) {
        journal.committed = false;
        return undo(message);
    }
    if (!finish(installDir, journal, false))
        qDebug() << " update installed; some backups could not be removed from " << backupPath;
    return true;
}

} // namespace hv::update
