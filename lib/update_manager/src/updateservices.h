#ifndef UPDATESERVICES_H
#define UPDATESERVICES_H

#include "common_libs/network/downloader.h"
#include "common_libs/network/versionfile.h"
#include "common_libs/updateinstall/updatemanifest.h"
#include "user_interface/services/endpoints.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkReply;
class QSaveFile;

// The update program's download service: fetches the signed manifest of the
// update (hv::update::UpdateManifest: version, size and SHA-256 of the
// archive) and then the update archive from the update server into a download
// folder, reports progress and the end of every attempt, offers "Retry" or
// "Cancel" after a failed one, and records the installed version in the local
// version file.
//
// The manifest comes first and is checked before any byte of the archive is
// asked for: a manifest that is not validly signed, or that offers a version
// not newer than the installed one, fails the download with its reason. The
// archive may then not exceed the size the manifest names (announced or
// received); a longer answer is cut off and fails, a shorter one fails. The
// version document of the server is never trusted for what is installed or
// recorded; only the signed version is. A same-origin redirect is followed only
// when the user agrees ("Redirect to %1 ?"); a redirect to another site is a
// failure and nothing is asked. A failed or cancelled download leaves no
// archive behind. Certificate errors are never ignored.
//
// A dialog that is never shown: it is the parent of its message boxes, which
// go through hv::gui::ui(). Threading: GUI thread only.
class UpdateServices : public QDialog
{
    Q_OBJECT

public:
    // downloadFolder receives the archive; versionFile is the local version
    // file ("morvvr.bin" in the program folder).
    UpdateServices(const hv::gui::Endpoints& endpoints, const QString& downloadFolder, const QString& versionFile);
    ~UpdateServices() override;

    // Starts a new download (a running one ends first, silently).
    void downloadUpdate();
    // Ends a running download and deletes what it received; no signal follows.
    void cancelDownload();
    bool isDownloading() const { return stage_ != Stage::Idle; }

    // The complete archive of the last successful download and its signed manifest.
    QString archivePath() const;
    QByteArray signedManifest() const { return signedManifest_; }

    // The Ed25519 public key updates must be signed with; the build setting by default.
    void setPublicKey(const QByteArray& publicKey) { publicKey_ = publicKey; }
    const QByteArray& publicKey() const { return publicKey_; }
    // Checks a served manifest: a valid signature and a version newer than the
    // installed one. No value, with the reason in *error, otherwise.
    std::optional<hv::update::UpdateManifest> checkManifest(const QByteArray& signedManifest, QString* error) const;
    // The installed version: what the local version file records (the default
    // when it has none), but never lower than the version this program was
    // built as.
    hv::net::Version installedVersion() const;

    // The local name of an archive address: its path's last segment without
    // ".php" (case-sensitive), or "index.xml" when nothing remains.
    static QString localArchiveName(const QUrl& address);

    // The version the server's (unsigned) version document announces: shown
    // and logged, never installed or recorded.
    void setServerVersion(const hv::net::Version& version) { serverVersion_ = version; }
    std::optional<hv::net::Version> serverVersion() const { return serverVersion_; }
    // Records the signed version of an installed update when it is newer
    // than the recorded one. False when the file cannot be written.
    bool updateVersionFile(const hv::net::Version& signedVersion);
    bool writeVersionFile(const hv::net::Version& version);

    // No data for this long fails the download.
    void setTimeout(int milliseconds) { downloader_.setTimeout(milliseconds); }

Q_SIGNALS:
    void percentageCompleted(int percentage);
    // Each attempt ends with this, preceded by updateDownloadError() when it failed.
    void compFileDwnldCompleted();
    void updateDownloadError();

public Q_SLOTS:
    // Left unconnected on purpose: no certificate error is ever ignored.
    void sslErrors(QNetworkReply*, const QList<QSslError>&) {}
    void httpReadyRead(const QByteArray& chunk);
    void httpFinished();
    void downloadProgress(qint64 received, qint64 total);

private:
    enum class Stage { Idle, Manifest, Archive };

    bool approveRedirect(const QUrl& target);
    void onFailed(const QString& reason);
    void discardArchive();

    hv::gui::Endpoints endpoints_;
    QString downloadFolder_;
    hv::net::VersionFile versionFile_;
    hv::net::Downloader downloader_;
    std::unique_ptr<QSaveFile> archiveFile_;
    QString archiveName_;
    QByteArray publicKey_;
    QByteArray signedManifest_;
    QByteArray pendingManifest_;
    std::optional<hv::update::UpdateManifest> manifest_;
    Stage stage_ = Stage::Idle;
    qint64 archiveBytes_ = 0;
    int lastPercentage_ = 0;
    bool redirectRefused_ = false;
    std::optional<hv::net::Version> serverVersion_;
};

#endif
