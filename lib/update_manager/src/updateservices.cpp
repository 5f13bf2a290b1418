/*
 * Downloads an update in two requests over one downloader: the signed manifest is collected in
 * memory, then the archive goes through a QSaveFile. stage_ says which answer is arriving, and the
 * downloader's slots branch on it. downloadUpdate() begins with the manifest; httpFinished()
 * checks it and requests the archive, or commits the archive when that was the answer. Failures
 * after the first request end in onFailed(), which clears the attempt before it asks the user what
 * to do.
 */
#include "updateservices.h"

#include "common_libs/updateinstall/updatesignature.h"
#include "user_interface/services/uiservices.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace
{

// Puts the manifest's three numbers into the type installedVersion() returns, so checkManifest()
// can compare the two with one operator.
hv::net::Version versionOf(const hv::update::UpdateManifest& manifest)
{
    return {manifest.major, manifest.minor, manifest.patch};
}

} // namespace

UpdateServices::UpdateServices(const hv::gui::Endpoints& endpoints, const QString& downloadFolder,
                               const QString& versionFile)
    : QDialog(nullptr), endpoints_(endpoints), downloadFolder_(downloadFolder),
      versionFile_(versionFile, hv::net::kUpdateProgramDefaultVersion), publicKey_(hv::update::configuredPublicKey())
{
    downloader_.setRedirectApproval([this](const QUrl& target) { return approveRedirect(target); });
    connect(&downloader_, &hv::net::Downloader::dataReceived, this, &UpdateServices::httpReadyRead);
    connect(&downloader_, &hv::net::Downloader::progress, this, &UpdateServices::downloadProgress);
    connect(&downloader_, &hv::net::Downloader::finished, this, &UpdateServices::httpFinished);
    connect(&downloader_, &hv::net::Downloader::failed, this, &UpdateServices::onFailed);
}

UpdateServices::~UpdateServices()
{
    // This also deletes a finished archive, not only a partial one, because discardArchive()
    // removes whatever lies at archivePath(). The archive must be used before the service is
    // destroyed.
    cancelDownload();
}

// The query is not part of path(), so "/files/morvex.zip.php?id=3" gives "morvex.zip". A path
// ending in a slash has no last segment and gives "index.xml".
QString UpdateServices::localArchiveName(const QUrl& address)
{
    QString name = QFileInfo(address.path()).fileName();
    name.remove(QStringLiteral(".php"), Qt::CaseSensitive);
    return name.isEmpty() ? QStringLiteral("index.xml") : name;
}

// The name survives a cancelled or failed attempt, so a non-empty path does not prove that the
// file exists.
QString UpdateServices::archivePath() const
{
    return archiveName_.isEmpty() ? QString() : QDir(downloadFolder_).filePath(archiveName_);
}

void UpdateServices::downloadUpdate()
{
    qDebug() << "Called Downloading";
    // Must come before archiveName_ changes: the previous archive is deleted under its own name.
    cancelDownload();
    const QUrl address(endpoints_.updateArchive);
    archiveName_ = localArchiveName(address);
    signedManifest_.clear();
    manifest_.reset();
    lastPercentage_ = 0;
    redirectRefused_ = false;
    QFile::remove(archivePath());
    qDebug() << "called in Download Function";
    // The archive appears only when it is complete: a failed or cancelled
    // download leaves nothing a later install could take for an update.
    archiveFile_ = std::make_unique<QSaveFile>(archivePath());
    // stage_ is still Idle here, so onFailed() would return at once. This failure therefore shows
    // its own message and emits both closing signals itself.
    if (!archiveFile_->open(QIODevice::WriteOnly)) {
        const QString reason = archiveFile_->errorString();
        archiveFile_.reset();
        qDebug() << "called in Download Function under";
        hv::gui::ui().message(this, QMessageBox::Information, QStringLiteral("Services"),
                              QStringLiteral("Unable to save the file %1: %2.").arg(archiveName_, reason),
                              QMessageBox::Ok, QMessageBox::Ok);
        // The window must not stay in its downloading state.
        Q_EMIT updateDownloadError();
        Q_EMIT compFileDwnldCompleted();
        return;
    }
    // What may be downloaded is known only from the signed manifest: it comes first.
    stage_ = Stage::Manifest;
    // An attempt that broke off leaves its bytes here; without clearing, the new manifest would be
    // appended to them.
    pendingManifest_.clear();
    downloader_.setMaximumBytes(hv::update::UpdateManifest::maximumSignedManifestBytes);
    downloader_.start(QUrl(endpoints_.updateArchiveSignature));
}

hv::net::Version UpdateServices::installedVersion() const
{
    // A version file that is missing or damaged must not open the way back
    // to anything older than the program that is running.
    return std::max(versionFile_.read(), hv::net::builtVersion());
}

std::optional<hv::update::UpdateManifest> UpdateServices::checkManifest(const QByteArray& signedManifest,
                                                                        QString* error) const
{
    std::optional<hv::update::UpdateManifest> manifest =
        hv::update::openSignedManifest(signedManifest, publicKey_, error);
    // The version is looked at only after the signature has been accepted. A null manifest means
    // openSignedManifest() was given error to explain the refusal.
    if (!manifest)
        return std::nullopt;
    // Replaying an older, genuinely signed update must not go back in time,
    // nor may the same one be installed twice.
    const hv::net::Version installed = installedVersion();
    // The comparison is strict: 1.4.0 offered over an installed 1.4.0 is refused, 1.4.1 passes.
    if (!(versionOf(*manifest) > installed)) {
        if (error)
            *error = QStringLiteral("the update offered is version %1, which is not newer than the installed "
                                    "version %2")
                         .arg(manifest->versionString(), installed.toString());
        return std::nullopt;
    }
    return manifest;
}

void UpdateServices::cancelDownload()
{
    downloader_.cancel();
    // Once Idle, a late call of httpReadyRead(), httpFinished() or onFailed() has no effect.
    stage_ = Stage::Idle;
    discardArchive();
}

void UpdateServices::discardArchive()
{
    // A file still open here was never committed, so only its temporary data is dropped. The
    // removal further down is for an archive already committed.
    if (archiveFile_) {
        archiveFile_->cancelWriting();
        archiveFile_.reset();
    }
    if (!archiveName_.isEmpty())
        QFile::remove(archivePath());
    signedManifest_.clear();
    manifest_.reset();
}

bool UpdateServices::approveRedirect(const QUrl& target)
{
    const QMessageBox::StandardButton answer = hv::gui::ui().message(
        this, QMessageBox::Question, QStringLiteral("Services"),
        QStringLiteral("Redirect to %1 ?").arg(target.toString()), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Any answer but Yes refuses. The flag lets onFailed() leave out the explanation for a choice
    // the user made.
    redirectRefused_ = answer != QMessageBox::Yes;
    return !redirectRefused_;
}

void UpdateServices::httpReadyRead(const QByteArray& chunk)
{
    if (stage_ == Stage::Archive) {
        archiveBytes_ += chunk.size();
        if (archiveFile_->write(chunk) != chunk.size()) {
            // The reason is copied first because onFailed() destroys archiveFile_. Nothing may use
            // the file after that call, which may even have started a new attempt.
            const QString reason = archiveFile_->errorString();
            downloader_.cancel();
            onFailed(QStringLiteral("cannot write %1: %2").arg(archiveName_, reason));
        }
    } else if (stage_ == Stage::Manifest) {
        // The downloader bounds it.
        pendingManifest_ += chunk;
    }
}

void UpdateServices::downloadProgress(qint64 received, qint64 total)
{
    // The small manifest does not move the bar, and an unknown total must not reach the division
    // below.
    if (stage_ == Stage::Manifest || total <= 0)
        return;
    // 512 of 2048 bytes gives 25; the bounds hold the value within 0 to 100 if more arrives than
    // was announced.
    lastPercentage_ = static_cast<int>(qBound<qint64>(0, received * 100 / total, 100));
    Q_EMIT percentageCompleted(lastPercentage_);
}

void UpdateServices::httpFinished()
{
    qDebug() << "called after Finished";
    if (stage_ == Stage::Manifest) {
        QString reason;
        manifest_ = checkManifest(pendingManifest_, &reason);
        if (!manifest_) {
            onFailed(reason);
            return;
        }
        signedManifest_ = pendingManifest_;
        qDebug() << "Signed update version: " << manifest_->versionString();
        // The stage changes before the second start(), so the chunks that follow are counted and
        // written as archive data. The size limit changes from the manifest's fixed one to the
        // signed size.
        stage_ = Stage::Archive;
        archiveBytes_ = 0;
        downloader_.setMaximumBytes(manifest_->size);
        downloader_.start(QUrl(endpoints_.updateArchive));
        return;
    }
    if (stage_ != Stage::Archive)
        return;
    if (archiveBytes_ != manifest_->size) {
        onFailed(QStringLiteral("the update archive is shorter than its signature names (%1 of %2 bytes)")
                     .arg(archiveBytes_)
                     .arg(manifest_->size));
        return;
    }
    if (!archiveFile_->commit()) {
        const QString reason = archiveFile_->errorString();
        archiveFile_.reset();
        onFailed(QStringLiteral("cannot save %1: %2").arg(archiveName_, reason));
        return;
    }
    archiveFile_.reset();
    // Complete means finished without error, with or without an announced size.
    lastPercentage_ = 100;
    Q_EMIT percentageCompleted(100);
    // Idle is set before the signal, so a receiver asking isDownloading() gets false.
    stage_ = Stage::Idle;
    Q_EMIT compFileDwnldCompleted();
}

void UpdateServices::onFailed(const QString& reason)
{
    if (stage_ == Stage::Idle)
        return;
    // Set before cancel(), so a failure reported while cancelling is ignored and the user is asked
    // once.
    stage_ = Stage::Idle;
    downloader_.cancel();
    discardArchive();
    // A refused redirect was the user's choice: no failure to explain.
    QString text = reason;
    // The message adds its own full stop; "Timed out." would otherwise end in two.
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!redirectRefused_)
        hv::gui::ui().message(this, QMessageBox::Information, QStringLiteral("Services"),
                              QStringLiteral("Download failed: %1.").arg(text), QMessageBox::Ok, QMessageBox::Ok);
    const QMessageBox::StandardButton answer = hv::gui::ui().message(
        this, QMessageBox::Warning, QStringLiteral("Downloading Error."),
        QStringLiteral("The update Manager has faced some error while downloading the updates. To download click on "
                       "Retry.."),
        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
    if (answer == QMessageBox::Retry) {
        // The attempt that ended is reported once the new one ends.
        qDebug() << archiveName_;
        downloadUpdate();
        return;
    }
    if (answer == QMessageBox::Cancel) {
        // The partial archive is gone already; the program ends through its event loop.
        hv::gui::ui().quit(0);
        return;
    }
    Q_EMIT updateDownloadError();
    Q_EMIT compFileDwnldCompleted();
}

bool UpdateServices::writeVersionFile(const hv::net::Version& version)
{
    return versionFile_.write(version);
}

// Compares with the file alone, not with installedVersion(). With 1.2.0 in the file and a program
// built as 1.4.0, a signed 1.4.0 is still recorded. An equal or older version writes nothing and
// counts as success.
bool UpdateServices::updateVersionFile(const hv::net::Version& signedVersion)
{
    QString outcome;
    const hv::net::Version local = versionFile_.read(&outcome);
    if (signedVersion > local)
        return writeVersionFile(signedVersion);
    qDebug() << outcome;
    return true;
}
