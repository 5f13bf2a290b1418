#ifndef HV_UTIL_SAVEFILECOMMIT_H
#define HV_UTIL_SAVEFILECOMMIT_H

// Ending a QSaveFile write, and saying why a file write failed in words a
// user can act on.
//
// QSaveFile::commit() closes the file before it renames it into place, and
// the flush of that close can fail (a full disk) without commit() noticing:
// the cut file then replaces the whole one. commitSaveFile() flushes first
// and commits only what reached the disk. Qt reports such failures as
// "Unknown error"; writeFailure() asks the volume instead and names a full
// disk as such. Both must be asked while the failed file is still open, so
// that what it took of the disk is still taken.
//
// Header only: the network, file and worker libraries share it, and this
// library itself stays free of Qt.

#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QString>

namespace hv::util
{

// Less room than this after a failed write is a full volume: a write fails
// there once the next block no longer fits.
inline constexpr qint64 kFullVolumeBytes = 64 * 1024;

// Why the last write to file failed.
inline QString writeFailure(const QFileDevice& file)
{
    QStorageInfo volume(QFileInfo(file.fileName()).absolutePath());
    volume.refresh();
    if (volume.isValid() && volume.bytesAvailable() < kFullVolumeBytes)
        return QStringLiteral("the disk is full");
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("the file cannot be written") : reason;
}

// Flushes and commits file; on failure cancels it (the previous file, if
// any, stays as it was) and sets why.
inline bool commitSaveFile(QSaveFile& file, QString& why)
{
    if (file.error() != QFileDevice::NoError || !file.flush()) {
        why = writeFailure(file);
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        why = file.errorString();
        return false;
    }
    return true;
}

} // namespace hv::util

#endif
