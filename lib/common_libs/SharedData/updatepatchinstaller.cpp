#include "updatepatchinstaller.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVector>

#include <sodium.h>

#ifndef MORVEX_UPDATE_PUBLIC_KEY
#define MORVEX_UPDATE_PUBLIC_KEY ""
#endif

namespace
{

struct PatchEntry {
    QByteArray content;
    QString name;
    QString folder;
    QStringList folderParts; // relative folder, one component per entry
};

// Smallest encoding of one entry: three 4-byte length fields.
constexpr qint64 minimumEntryBytes = 12;

bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0)
            return false;
    }
    return true;
}

// A folder must be "." or a relative path below the installation folder.
// Both separators are accepted; absolute paths, drive letters and ".."
// components are refused.
bool splitRelativeFolder(const QString& folder, QStringList& parts)
{
    parts.clear();
    if (folder == QLatin1String("."))
        return true;
    if (folder.isEmpty() || folder.startsWith(QLatin1Char('/')) || folder.startsWith(QLatin1Char('\\')))
        return false;
    QString normalized = folder;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList pieces = normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece == QLatin1String("."))
            continue;
        if (!isPlainName(piece))
            return false;
        parts << piece;
    }
    return true;
}

} // namespace

UpdatePatchInstaller::UpdatePatchInstaller(QByteArray* data)
    : patchData(data), dataInMemory(true), publicKey(QByteArray::fromHex(QByteArrayLiteral(MORVEX_UPDATE_PUBLIC_KEY)))
{
}

UpdatePatchInstaller::UpdatePatchInstaller(const QString& path)
    : patchFilePath(path), patchData(nullptr), dataInMemory(false),
      publicKey(QByteArray::fromHex(QByteArrayLiteral(MORVEX_UPDATE_PUBLIC_KEY)))
{
}

void UpdatePatchInstaller::setInstallDirectory(const QString& directory)
{
    installDirectory = directory;
}

void UpdatePatchInstaller::setSignature(const QByteArray& value)
{
    signature = value;
}

void UpdatePatchInstaller::setPublicKey(const QByteArray& value)
{
    publicKey = value;
}

QString UpdatePatchInstaller::errorString() const
{
    return lastError;
}

bool UpdatePatchInstaller::install()
{
    lastError.clear();
    auto fail = [this](const QString& message) {
        lastError = message;
        qDebug() << message;
        return false;
    };

    const QDir installDir(installDirectory);
    if (installDirectory.isEmpty() || !installDir.exists())
        return fail(QStringLiteral("Installation folder does not exist: ") + installDirectory);

    // 1. The compressed patch and its detached signature.
    QByteArray compressed;
    QByteArray detachedSignature = signature;
    if (dataInMemory) {
        if (!patchData)
            return fail(QStringLiteral("No patch data."));
        compressed = *patchData;
    } else {
        const QFileInfo info(patchFilePath);
        if (!info.exists() || !info.isFile()) {
            qDebug() << " patch file does not exist. " << patchFilePath;
            return fail(QStringLiteral("Patch file does not exist: ") + patchFilePath);
        }
        QFile file(patchFilePath);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot open file for reading: ") + file.errorString());
        compressed = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return fail(QStringLiteral("Cannot read patch file: ") + file.errorString());
        qDebug() << "num compressed bytes : " << compressed.size();
        if (detachedSignature.isEmpty()) {
            QFile signatureFile(patchFilePath + QStringLiteral(".sig"));
            if (signatureFile.open(QIODevice::ReadOnly))
                detachedSignature = signatureFile.read(crypto_sign_BYTES + 1);
        }
    }

    // 2. Nothing is unpacked before the signature has been checked.
    if (publicKey.size() != static_cast<int>(crypto_sign_PUBLICKEYBYTES))
        return fail(QStringLiteral("No valid update public key is configured."));
    if (detachedSignature.size() != static_cast<int>(crypto_sign_BYTES))
        return fail(QStringLiteral("The patch is not signed."));
    if (sodium_init() < 0)
        return fail(QStringLiteral("The signature library could not be initialised."));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(detachedSignature.constData()),
                                    reinterpret_cast<const unsigned char*>(compressed.constData()),
                                    static_cast<unsigned long long>(compressed.size()),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return fail(QStringLiteral("The patch signature is not valid."));

    QByteArray* uncompressed = dataInMemory ? patchData : &ownData;
    *uncompressed = qUncompress(compressed);
    compressed.clear();
    if (uncompressed->isEmpty())
        return fail(QStringLiteral("The patch data is not valid."));

    // 3. Read and check every entry before anything is written.
    QDataStream in(uncompressed, QIODevice::ReadOnly);
    in.setVersion(QDataStream::Qt_4_8);
    in.setByteOrder(QDataStream::BigEndian);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > (uncompressed->size() - 4) / minimumEntryBytes)
        return fail(QStringLiteral("The patch has an invalid file count."));
    qDebug() << " num Dlls " << count;

    QVector<PatchEntry> entries;
    entries.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        PatchEntry entry;
        in >> entry.content;
        if (in.status() != QDataStream::Ok)
            return fail(QStringLiteral("The patch is truncated."));
        qDebug() << " num dll bytes " << entry.content.size();
        in >> entry.name >> entry.folder;
        if (in.status() != QDataStream::Ok)
            return fail(QStringLiteral("The patch is truncated."));
        if (!isPlainName(entry.name) || !splitRelativeFolder(entry.folder, entry.folderParts))
            return fail(QStringLiteral("The patch names a file outside the installation folder: ") + entry.folder +
                        QLatin1Char('/') + entry.name);
        entries.push_back(std::move(entry));
    }

    // 4. Write every file into a staging folder beside the installed files.
    QTemporaryDir staging(installDir.filePath(QStringLiteral(".update-staging-XXXXXX")));
    if (!staging.isValid())
        return fail(QStringLiteral("Cannot create the staging folder: ") + staging.errorString());
    for (int i = 0; i < entries.size(); ++i) {
        const PatchEntry& entry = entries[i];
        if (entry.folder != QLatin1String("."))
            qDebug() << " local directory : " << entry.folder;
        qDebug() << entry.name;
        QSaveFile out(staging.filePath(QString::number(i)));
        if (!out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Cannot open file for writing: ") + out.errorString());
        if (out.write(entry.content) != entry.content.size() || !out.commit())
            return fail(QStringLiteral("Cannot write file: ") + entry.name + QStringLiteral(": ") + out.errorString());
        if (QFileInfo(out.fileName()).size() != entry.content.size())
            return fail(QStringLiteral("Staged file has the wrong size: ") + entry.name);
    }

    // 5. Swap the staged files into place, keeping the replaced ones aside
    // until every file is in place.
    QTemporaryDir backup(installDir.filePath(QStringLiteral(".update-backup-XXXXXX")));
    if (!backup.isValid())
        return fail(QStringLiteral("Cannot create the backup folder: ") + backup.errorString());

    struct Swapped {
        QString target;
        QString saved; // empty when there was no file before
    };
    QVector<Swapped> swapped;
    QStringList createdFolders;

    auto rollBack = [&]() {
        bool restored = true;
        for (int k = swapped.size() - 1; k >= 0; --k) {
            const Swapped& s = swapped[k];
            if (QFileInfo::exists(s.target) && !QFile::remove(s.target))
                restored = false;
            if (!s.saved.isEmpty() && !QFile::rename(s.saved, s.target))
                restored = false;
        }
        for (int k = createdFolders.size() - 1; k >= 0; --k)
            QDir().rmdir(createdFolders[k]);
        if (!restored) {
            // Keep the replaced files where they are so they can be recovered.
            backup.setAutoRemove(false);
            lastError +=
                QStringLiteral(" Some files could not be restored; the previous files are in ") + backup.path();
        }
    };
    auto failAndRollBack = [&](const QString& message) {
        lastError = message;
        rollBack();
        qDebug() << lastError;
        return false;
    };

    for (int i = 0; i < entries.size(); ++i) {
        const PatchEntry& entry = entries[i];
        QString folderPath = installDir.absolutePath();
        for (const QString& part : entry.folderParts) {
            folderPath += QLatin1Char('/') + part;
            const QFileInfo folderInfo(folderPath);
            if (folderInfo.isDir())
                continue;
            if (folderInfo.exists() || folderInfo.isSymLink() || !QDir().mkdir(folderPath))
                return failAndRollBack(QStringLiteral("Cannot create folder: ") + folderPath);
            createdFolders << folderPath;
        }
        const QString target = folderPath + QLatin1Char('/') + entry.name;
        const QString staged = staging.filePath(QString::number(i));
        const QFileInfo targetInfo(target);
        Swapped record{target, QString()};
        if (targetInfo.exists() || targetInfo.isSymLink()) {
            if (!targetInfo.isFile())
                return failAndRollBack(QStringLiteral("Cannot open file for writing: ") + target +
                                       QStringLiteral(" is not a file"));
            QFile::setPermissions(staged, QFile::permissions(target));
            record.saved = backup.filePath(QString::number(i));
            if (!QFile::rename(target, record.saved))
                return failAndRollBack(QStringLiteral("Cannot replace file: ") + target);
        }
        swapped.push_back(record);
        if (!QFile::rename(staged, target))
            return failAndRollBack(QStringLiteral("Cannot open file for writing: ") + target);
    }
    return true;
}
