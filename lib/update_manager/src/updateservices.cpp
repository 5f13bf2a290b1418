#include "updateservices.h"

#include "user_interface/services/uiservices.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace
{

// An Ed25519 signature is 64 bytes; anything much larger is not one.
constexpr int kMaxSignatureBytes = 4096;

} // namespace

UpdateServices::UpdateServices(const hv::gui::Endpoints& endpoints, const QString& downloadFolder,
                               const QString& versionFile)
    : QDialog(nullptr), endpoints_(endpoints), downloadFolder_(downloadFolder),
      versionFile_(versionFile, hv::net::kUpdateProgramDefaultVersion)
{
    downloader_.setRedirectApproval([this](const QUrl& target) { return approveRedirect(target); });
    connect(&downloader_, &hv::net::Downloader::dataReceived, this, &UpdateServices::httpReadyRead);
    connect(&downloader_, &hv::net::Downloader::progress, this, &UpdateServices::downloadProgress);
    connect(&downloader_, &hv::net::Downloader::finished, this, &UpdateServices::httpFinished);
    connect(&downloader_, &hv::net::Downloader::failed, this, &UpdateServices::onFailed);
}

UpdateServices::~UpdateServices()
{
    cancelDownload();
}

QString UpdateServices::localArchiveName(const QUrl& address)
{
    QString name = QFileInfo(address.path()).fileName();
    name.remove(QStringLiteral(".php"), Qt::CaseSensitive);
    return name.isEmpty() ? QStringLiteral("index.xml") : name;
}

QString UpdateServices::archivePath() const
{
    return archiveName_.isEmpty() ? QString() : QDir(downloadFolder_).filePath(archiveName_);
}

void UpdateServices::downloadUpdate()
{
    qDebug() << "Called Downloading";
    cancelDownload();
    const QUrl address(endpoints_.updateArchive);
    archiveName_ = localArchiveName(address);
    signature_.clear();
    lastPercentage_ = 0;
    redirectRefused_ = false;
    QFile::remove(archivePath());
    qDebug() << "called in Download Function";
    // The archive appears only when it is complete: a failed or cancelled
    // download leaves nothing a later install could take for an update.
    archiveFile_ = std::make_unique<QSaveFile>(archivePath());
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
    stage_ = Stage::Archive;
    downloader_.start(address);
}

void UpdateServices::cancelDownload()
{
    downloader_.cancel();
    stage_ = Stage::Idle;
    discardArchive();
}

void UpdateServices::discardArchive()
{
    if (archiveFile_) {
        archiveFile_->cancelWriting();
        archiveFile_.reset();
    }
    if (!archiveName_.isEmpty())
        QFile::remove(archivePath());
    signature_.clear();
}

bool UpdateServices::approveRedirect(const QUrl& target)
{
    const QMessageBox::StandardButton answer = hv::gui::ui().message(
        this, QMessageBox::Question, QStringLiteral("Services"),
        QStringLiteral("Redirect to %1 ?").arg(target.toString()), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    redirectRefused_ = answer != QMessageBox::Yes;
    return !redirectRefused_;
}

void UpdateServices::httpReadyRead(const QByteArray& chunk)
{
    if (stage_ == Stage::Archive) {
        if (archiveFile_->write(chunk) != chunk.size()) {
            const QString reason = archiveFile_->errorString();
            downloader_.cancel();
            onFailed(QStringLiteral("cannot write %1: %2").arg(archiveName_, reason));
        }
    } else if (stage_ == Stage::Signature) {
        pendingSignature_ += chunk;
        if (pendingSignature_.size() > kMaxSignatureBytes) {
            downloader_.cancel();
            onFailed(QStringLiteral("the signature is too large"));
        }
    }
}

void UpdateServices::downloadProgress(qint64 received, qint64 total)
{
    if (stage_ == Stage::Signature || total <= 0)
        return;
    lastPercentage_ = static_cast<int>(qBound<qint64>(0, received * 100 / total, 100));
    Q_EMIT percentageCompleted(lastPercentage_);
}

void UpdateServices::httpFinished()
{
    qDebug() << "called after Finished";
    if (stage_ == Stage::Archive) {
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
        stage_ = Stage::Signature;
        pendingSignature_.clear();
        downloader_.start(QUrl(endpoints_.updateArchiveSignature));
        return;
    }
    if (stage_ != Stage::Signature)
        return;
    stage_ = Stage::Idle;
    signature_ = pendingSignature_;
    Q_EMIT compFileDwnldCompleted();
}

void UpdateServices::onFailed(const QString& reason)
{
    if (stage_ == Stage::Idle)
        return;
    stage_ = Stage::Idle;
    downloader_.cancel();
    discardArchive();
    // A refused redirect was the user's choice: no failure to explain.
    if (!redirectRefused_)
        hv::gui::ui().message(this, QMessageBox::Information, QStringLiteral("Services"),
                              QStringLiteral("Download failed: %1.").arg(reason), QMessageBox::Ok, QMessageBox::Ok);
    const QMessageBox::StandardButton answer = hv::gui::ui().message(
        this, QMessageBox::Warning, QStringLiteral("Downloading Error."),
        QStringLiteral("The update Manager has faced some error while downlaoding the updates. To download click on "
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

bool UpdateServices::updateVersionFile()
{
    if (!serverVersion_) {
        qWarning() << "The update server's version is not known; the version file is left unchanged.";
        return false;
    }
    QString outcome;
    const hv::net::Version local = versionFile_.read(&outcome);
    if (*serverVersion_ > local)
        return writeVersionFile(*serverVersion_);
    qDebug() << outcome;
    return true;
}
