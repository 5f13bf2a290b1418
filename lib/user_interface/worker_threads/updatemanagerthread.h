#ifndef UPDATEMANAGERTHREAD_H
#define UPDATEMANAGERTHREAD_H

#include "workerthreads_export.h"

#include "common_libs/network/downloader.h"
#include "common_libs/network/httpdownloader.h"
#include "common_libs/network/versionfile.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The update checker: asks the update server for its version document,
// compares the announced version with the local version file and reports
// whether an update is required. A dialog class that is never shown and runs
// no thread of its own; the main window keeps one for the whole run.
//
// One check: checkForUpdates() issues the request; its end arrives at
// parseVersionFile(), which reads the document and runs the comparison once
// (checkVersion()); the result is checkForUpdateDoneSignal(true when up to
// date). A network error, a status other than 200, no data for timeout()
// milliseconds, a document without version elements or one larger than
// 64 KiB end the check with checkForUpdateFailedSignal() instead. Every
// document is read into a fresh buffer with fresh texts.
//
// The three HttpDownloaders are created and wired but never given an address
// by the program; downloader(i) lets a caller do so.
//
// Threading: GUI thread only.
class HVWORKERS_EXPORT UpdateManagerThread : public QDialog
{
    Q_OBJECT

public:
    explicit UpdateManagerThread(QWidget* parent = nullptr);
    ~UpdateManagerThread() override;

    // Where the version document is asked for (the Endpoints setting).
    void setVersionDocumentUrl(const QUrl& url) { versionUrl_ = url; }
    QUrl versionDocumentUrl() const { return versionUrl_; }
    // The version file; by default "morvvr.bin" in the program folder.
    void setVersionFilePath(const QString& path);
    QString versionFilePath() const { return versionFile_.path(); }
    // No data for this long fails a check.
    void setTimeout(int milliseconds);
    void setProxy(const QNetworkProxy& proxy);

    void checkForUpdates();
    void checkVersion();
    void setServerVersion(const hv::net::Version& version);
    void writeVersionFile(const hv::net::Version& version);

    std::optional<hv::net::Version> serverVersion() const { return serverVersion_; }
    std::optional<hv::net::Version> localVersion() const { return localVersion_; }
    int pendingRequestId() const { return pendingRequestId_; }

    // 0: version information, 1: the second array, 2: test data.
    hv::net::HttpDownloader& downloader(int index);
    const QByteArray& downloadedData(int index) const;

Q_SIGNALS:
    void showUpdateNotificationSignal();
    void checkForUpdateDoneSignal(bool upToDate);
    void checkForUpdateFailedSignal();
    // The version request numbered id has ended.
    void requestFinished(int id, bool error);

public Q_SLOTS:
    void printVersionData();
    void printdllTestData();
    void parseVersionFile(int id, bool error);
    // The version request's data goes straight into the receive buffer and
    // its end to parseVersionFile(); these two take no part in a check.
    void httpReadyRead() {}
    void httpFinished() {}
    void timerCallForReadXMLFrmServer();

private:
    hv::net::Downloader versionRequest_;
    QByteArray receiveBuffer_;
    QUrl versionUrl_;
    int pendingRequestId_ = 0;
    bool replyParsed_ = false;
    std::optional<hv::net::Version> serverVersion_;
    std::optional<hv::net::Version> localVersion_;
    hv::net::VersionFile versionFile_;
    QByteArray versionData_;
    QByteArray secondData_;
    QByteArray testData_;
    std::unique_ptr<hv::net::HttpDownloader> downloaders_[3];
};

#endif
