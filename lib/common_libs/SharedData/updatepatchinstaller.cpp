/*
 * Installs a signed, compressed patch, taken from memory or from a file, into an existing
 * installation folder. The caller sets the folder, and the signature or key where needed, before
 * calling install(), which does the work in one pass: load, verify, unpack, check the entries,
 * stage the files, swap them in. Each stage relies on the one before it, and the first failure
 * ends the run with false and a message in errorString().
 */
#include "updatepatchinstaller.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVector>

#include "common_libs/updateinstall/filenames.h"
#include "common_libs/updateinstall/stagedinstall.h"
#include "common_libs/updateinstall/updatesignature.h"

namespace
{

// One file of the patch. The stream holds content, name and folder in that order;
// splitRelativeFolder fills folderParts, which stays empty for the installation folder itself.
struct PatchEntry {
    QByteArray content;
    QString name;
    QString folder;
    QStringList folderParts; // relative folder, one component per entry
};

// Smallest encoding of one entry: three 4-byte length fields.
constexpr qint64 minimumEntryBytes = 12;

// A folder must be "." or a relative path below the installation folder.
// Both separators are accepted; absolute paths, drive letters and ".."
// components are refused.
bool splitRelativeFolder(const QString& folder, QStringList& parts)
{
    parts.clear();
    if (folder == QLatin1String("."))
        return true;
    // A leading separator has to be caught before the split: skipping empty parts would otherwise
    // turn "/etc" into the harmless-looking relative folder "etc".
    if (folder.isEmpty() || folder.startsWith(QLatin1Char('/')) || folder.startsWith(QLatin1Char('\\')))
        return false;
    QString normalized = folder;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Doubled separators and "." components vanish, so "a\b/./c" becomes a, b, c. When a piece is
    // refused, parts may already hold the pieces before it and must not be used.
    const QStringList pieces = normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece == QLatin1String("."))
            continue;
        if (!hv::update::isPlainFileName(piece))
            return false;
        parts << piece;
    }
    return true;
}

} // namespace

// Keeps the pointer, not a copy, so the buffer must outlive the call of install(), which also
// writes the unpacked patch into it.
UpdatePatchInstaller::UpdatePatchInstaller(QByteArray* data)
    : patchData(data), dataInMemory(true), publicKey(hv::update::configuredPublicKey())
{
}

// Only stores the path; the file is opened and read in install().
UpdatePatchInstaller::UpdatePatchInstaller(const QString& path)
    : patchFilePath(path), patchData(nullptr), dataInMemory(false), publicKey(hv::update::configuredPublicKey())
{
}

void UpdatePatchInstaller::setInstallDirectory(const QString& directory)
{
    installDirectory = directory;
}

// With a patch file, an empty value makes install() look for a ".sig" file beside it. A patch in
// memory has no such fallback.
void UpdatePatchInstaller::setSignature(const QByteArray& value)
{
    signature = value;
}

// Replaces the configured key that both constructors start with.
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
    // Records and logs the message and returns false, so that each failing step can leave with a
    // single return statement.
    auto fail = [this](const QString& message) {
        lastError = message;
        qDebug() << message;
        return false;
    };

    const QDir installDir(installDirectory);
    // The empty name needs its own test because QDir takes an empty path as the current directory,
    // which does exist.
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
        // readAll cannot report a failure itself; a read that broke off shows only in the file's
        // error state.
        if (file.error() != QFileDevice::NoError)
            return fail(QStringLiteral("Cannot read patch file: ") + file.errorString());
        qDebug() << "num compressed bytes : " << compressed.size();
        if (detachedSignature.isEmpty()) {
            QFile signatureFile(patchFilePath + QStringLiteral(".sig"));
            // A missing or unreadable signature file is no error at this point: the signature
            // stays empty and goes to the verification below like that. At most 65 bytes are read,
            // whatever the file's size.
            if (signatureFile.open(QIODevice::ReadOnly))
                detachedSignature = signatureFile.read(65);
        }
    }

    // 2. Nothing is unpacked before the signature has been checked.
    QString signatureError;
    if (!hv::update::verifyDetachedSignature(reinterpret_cast<const uchar*>(compressed.constData()), compressed.size(),
                                             detachedSignature, publicKey, &signatureError))
        return fail(signatureError);

    // In memory mode the unpacked bytes replace the caller's compressed ones; in file mode they go
    // into ownData. The stream below reads from this buffer, so it must stay unchanged until the
    // entries are parsed.
    QByteArray* uncompressed = dataInMemory ? patchData : &ownData;
    *uncompressed = qUncompress(compressed);
    compressed.clear();
    // qUncompress returns an empty array for damaged input, so a patch that unpacks to nothing is
    // refused the same way.
    if (uncompressed->isEmpty())
        return fail(QStringLiteral("The patch data is not valid."));

    // 3. Read and check every entry before anything is written.
    QDataStream in(uncompressed, QIODevice::ReadOnly);
    // Version and byte order fix how strings and byte arrays are encoded and must match the
    // program that writes the patch, whatever Qt version runs here.
    in.setVersion(QDataStream::Qt_4_8);
    in.setByteOrder(QDataStream::BigEndian);
    qint32 count = 0;
    in >> count;
    // Bounds the count by what the data could hold before reserve() allocates for it. A 40-byte
    // patch has 36 bytes after the count, room for at most 3 entries of 12 bytes. A count of zero
    // is accepted.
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
        if (!hv::update::isPlainFileName(entry.name) || !splitRelativeFolder(entry.folder, entry.folderParts))
            return fail(QStringLiteral("The patch names a file outside the installation folder: ") + entry.folder +
                        QLatin1Char('/') + entry.name);
        entries.push_back(std::move(entry));
    }

    // 4. Write every file into a staging folder beside the installed files,
    // under the folder's lock: no program's recovery at start may remove the
    // folder or act under the swap, and a recovery after a kill here finds the
    // folder by its name and removes it.
    hv::update::InstallLock lock(installDir.absolutePath());
    if (!lock.isLocked())
        return fail(lock.isHeldElsewhere()
                        ? QStringLiteral("Another program is installing an update into ") + installDirectory
                        : QStringLiteral("Cannot lock the installation folder: ") + installDirectory);
    // Declared after the lock and so destroyed before it: on every return the staging folder is
    // removed while the lock object still exists.
    QTemporaryDir staging(
        installDir.filePath(QLatin1String(hv::update::stagingFolderPrefix) + QStringLiteral("XXXXXX")));
    if (!staging.isValid())
        return fail(QStringLiteral("Cannot create the staging folder: ") + staging.errorString());
    for (int i = 0; i < entries.size(); ++i) {
        const PatchEntry& entry = entries[i];
        if (entry.folder != QLatin1String("."))
            qDebug() << " local directory : " << entry.folder;
        qDebug() << entry.name;
        // Staged files are named by their index, so entries with the same name in different
        // folders do not collide. Step 5 rebuilds these names from the same indexes, so the order
        // of entries must not change in between.
        QSaveFile out(staging.filePath(QString::number(i)));
        if (!out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Cannot open file for writing: ") + out.errorString());
        // QSaveFile gives the file its final name only in commit(), so a failed write leaves no
        // partial file under that name.
        if (out.write(entry.content) != entry.content.size() || !out.commit())
            return fail(QStringLiteral("Cannot write file: ") + entry.name + QStringLiteral(": ") + out.errorString());
        if (QFileInfo(out.fileName()).size() != entry.content.size())
            return fail(QStringLiteral("Staged file has the wrong size: ") + entry.name);
    }

    // 5. Swap the staged files into place, keeping the replaced ones aside
    // until every file is in place.
    QVector<hv::update::StagedFile> staged;
    staged.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i)
        staged.push_back({staging.filePath(QString::number(i)), entries[i].folderParts, entries[i].name});
    QString installError;
    hv::update::SwapOptions options;
    // Hands over the lock already held here, which covers staging and swap without a gap between
    // them.
    options.lock = &lock;
    if (!hv::update::replaceFiles(installDir.absolutePath(), staged, &installError, options))
        return fail(installError);
    return true;
}
