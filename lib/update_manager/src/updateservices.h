#ifndef UPDATESERVICES_H
#define UPDATESERVICES_H

#include "common_libs/network/downloader.h"
#include "common_libs/network/versionfile.h"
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

// The update program's download service: fetches the update archive and its
// detached signature from the update server into a download folder, reports
// progress and the end of every attempt, offers "Retry" or "Cancel" after a
// failed one, and records the installed version in the local version file.
//
// A download counts as complete when the archive and its signature arrived
// without error (status 200, no stall); whether the archive is authentic is
// the signature's to decide, later. A same-origin redirect is followed only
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

    // The complete archive of the last successful download and its signature.
    QString archivePath() const;
    QByteArray archiveSignature() const { return signature_; }

    // The local name of an archive address: its path's last segment without
    // ".php" (case-sensitive), or "index.xml" when nothing remains.
    static QString localArchiveName(const QUrl& address);

    void setServerVersion(const hv::net::Version& version) { serverVersion_ = version; }
    std::optional<hv::net::Version> serverVersion() const { return serverVersion_; }
    // Records the server's version when it is newer than the recorded one.
    // False, with nothing written, when no server version is known or the
    // file cannot be written.
    bool updateVersionFile();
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
    enum class Stage { Idle, Archive, Signature };

    bool approveRedirect(const QUrl& target);
    void onFailed(const QString& reason);
    void discardArchive();

    hv::gui::Endpoints endpoints_;
    QString downloadFolder_;
    hv::net::VersionFile versionFile_;
    hv::net::Downloader downloader_;
    std::unique_ptr<QSaveFile> archiveFile_;
    QString archiveName_;
    QByteArray signature_;
    QByteArray pendingSignature_;
    Stage stage_ = Stage::Idle;
    int lastPercentage_ = 0;
    bool redirectRefused_ = false;
    std::optional<hv::net::Version> serverVersion_;
};

#endif
