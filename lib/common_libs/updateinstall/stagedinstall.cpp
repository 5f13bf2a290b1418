#include "stagedinstall.h"

#include "filenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace hv::update
{

namespace
{

struct Swapped {
    QString target;
    QString saved; // empty when there was no file before
};

class Swapper
{
public:
    Swapper(const QDir& installDir, QTemporaryDir& backup) : installDir_(installDir), backup_(backup) {}

    bool place(const StagedFile& file, int index, QString& error)
    {
        QString folderPath = installDir_.absolutePath();
        for (const QString& part : file.folderParts) {
            folderPath += QLatin1Char('/') + part;
            const QFileInfo folderInfo(folderPath);
            if (folderInfo.isDir() && !folderInfo.isSymLink())
                continue;
            if (folderInfo.exists() || folderInfo.isSymLink() || !QDir().mkdir(folderPath)) {
                error = QStringLiteral("Cannot create folder: ") + folderPath;
                return false;
            }
            createdFolders_ << folderPath;
        }
        const QString target = folderPath + QLatin1Char('/') + file.name;
        const QFileInfo targetInfo(target);
        Swapped record{target, QString()};
        if (targetInfo.exists() || targetInfo.isSymLink()) {
            if (!targetInfo.isFile() || targetInfo.isSymLink()) {
                error = QStringLiteral("Cannot replace ") + target + QStringLiteral(": it is not a file");
                return false;
            }
            QFile::setPermissions(file.stagedPath, QFile::permissions(target));
            record.saved = backup_.filePath(QString::number(index));
            if (!QFile::rename(target, record.saved)) {
                error = QStringLiteral("Cannot replace file: ") + target;
                return false;
            }
        }
        swapped_.push_back(record);
        if (!QFile::rename(file.stagedPath, target)) {
            error = QStringLiteral("Cannot write file: ") + target;
            return false;
        }
        return true;
    }

    // Puts every replaced file back, newest first. Returns false when one
    // could not be restored; the backup folder is then kept.
    bool rollBack()
    {
        bool restored = true;
        for (int k = swapped_.size() - 1; k >= 0; --k) {
            const Swapped& s = swapped_[k];
            const QFileInfo now(s.target);
            if ((now.exists() || now.isSymLink()) && !QFile::remove(s.target))
                restored = false;
            if (!s.saved.isEmpty() && !QFile::rename(s.saved, s.target))
                restored = false;
        }
        for (int k = createdFolders_.size() - 1; k >= 0; --k)
            QDir().rmdir(createdFolders_[k]);
        if (!restored)
            backup_.setAutoRemove(false);
        return restored;
    }

private:
    QDir installDir_;
    QTemporaryDir& backup_;
    QVector<Swapped> swapped_;
    QStringList createdFolders_;
};

} // namespace

bool replaceFiles(const QString& installFolder, const QVector<StagedFile>& files, QString* error)
{
    QString message;
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QDir installDir(installFolder);
    if (installFolder.isEmpty() || !installDir.exists())
        return fail(QStringLiteral("Installation folder does not exist: ") + installFolder);
    for (const StagedFile& file : files) {
        bool plain = isPlainFileName(file.name);
        for (const QString& part : file.folderParts)
            plain = plain && isPlainFileName(part);
        if (!plain)
            return fail(QStringLiteral("A file would lie outside the installation folder: ") + file.name);
    }

    QTemporaryDir backup(installDir.filePath(QStringLiteral(".update-backup-XXXXXX")));
    if (!backup.isValid())
        return fail(QStringLiteral("Cannot create the backup folder: ") + backup.errorString());
    Swapper swapper(installDir, backup);
    for (int i = 0; i < files.size(); ++i) {
        if (!swapper.place(files[i], i, message)) {
            if (!swapper.rollBack())
                message +=
                    QStringLiteral(" Some files could not be restored; the previous files are in ") + backup.path();
            return fail(message);
        }
    }
    return true;
}

} // namespace hv::update
