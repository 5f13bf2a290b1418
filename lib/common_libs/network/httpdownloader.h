#ifndef HV_NET_HTTPDOWNLOADER_H
#define HV_NET_HTTPDOWNLOADER_H

#include "downloader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QAuthenticator;
class QNetworkReply;

namespace hv
{
namespace net
{

// Fetches one resource into a byte array its owner provides and reports the
// progress as a percentage between 0 and 50. Each start appends to what the
// array holds; an accepted redirect empties it first. The transfer rules
// (same-origin redirects at most five, status 200, the stall limit) are
// Downloader's.
//
// Threading: the thread that creates it. Bad input: an address that is not
// http or https fails with errorOccurred().
class HttpDownloader : public QObject
{
    Q_OBJECT

public:
    // destination is the caller's and must outlive the downloader.
    explicit HttpDownloader(QByteArray* destination);

    void setUrl(const QString& address);
    void startDownload();
    QUrl url() const { return url_; }
    Downloader& transfer() { return downloader_; }

Q_SIGNALS:
    void finished();
    void redirected();
    void errorOccurred();
    void percentageCompleted(int percentage);

public Q_SLOTS:
    void cancelDownload();
    void httpFinished();
    void httpReadyRead(const QByteArray& chunk);
    // Kept for the signal's connection; the percentage comes from downloadProgress.
    void updateDataReadProgress(qint64, qint64) {}
    // No credentials are ever given.
    void slotAuthenticationRequired(QNetworkReply*, QAuthenticator*) {}
    void downloadProgress(qint64 received, qint64 total);

private:
    void onRedirected(const QUrl& target);
    void onFailed(const QString& reason);

    Downloader downloader_;
    QByteArray* destination_;
    QUrl url_;
    bool cancelled_ = false;
    const int progressStart_ = 0;
    const int progressEnd_ = 50;
};

} // namespace net
} // namespace hv

#endif
