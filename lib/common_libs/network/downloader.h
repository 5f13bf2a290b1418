#ifndef HV_NET_DOWNLOADER_H
#define HV_NET_DOWNLOADER_H

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QIODevice;

namespace hv
{
namespace net
{

// Fetches one resource with GET and hands its body on as it arrives: written
// to a sink device when one is given, and emitted as dataReceived().
//
// Only http and https addresses are fetched. Redirects are followed within
// the same origin (scheme, host and port), at most kMaxRedirects; any other
// redirect fails. Certificate errors are never ignored. The answer counts
// only with status 200; any other status, a network error, a sink that
// refuses the data, no data for timeout() milliseconds, or a body larger than
// maximumBytes() (announced or received) ends the download with failed(). A
// cancel ends it silently.
//
// Threading: lives in the thread that creates it (the GUI thread); every
// signal arrives there. The body is streamed, never held whole.
class Downloader : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRedirects = 5;
    static constexpr int kDefaultTimeoutMs = 15000;

    explicit Downloader(QObject* parent = nullptr);
    ~Downloader() override;

    // No data for this long fails the download.
    void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    int timeout() const { return timeoutMs_; }
    // The largest body accepted, in bytes; negative: no limit (the default).
    // A larger Content-Length fails at once; without one, the download fails
    // before the first byte beyond the limit is handed on.
    void setMaximumBytes(qint64 bytes) { maximumBytes_ = bytes; }
    qint64 maximumBytes() const { return maximumBytes_; }
    void setProxy(const QNetworkProxy& proxy) { manager_.setProxy(proxy); }
    // Asked before a same-origin redirect is followed (it may ask the user);
    // false ends the download with failed(). Redirects to another origin are
    // refused without asking. Not set: every same-origin redirect is followed.
    void setRedirectApproval(std::function<bool(const QUrl& target)> approve) { approve_ = std::move(approve); }

    // Starts a download (ending any running one silently); sink, when given,
    // must be open for writing and outlive the download. False (and failed()
    // emitted later) for an address that is not http or https.
    bool start(const QUrl& url, QIODevice* sink = nullptr);
    // Ends the running download; no signal follows.
    void cancel();

    bool isRunning() const { return reply_ != nullptr; }
    // The address in use: the last one redirected to.
    QUrl url() const { return url_; }
    QString errorString() const { return error_; }
    // True when the last download failed because its body was larger than
    // maximumBytes() (announced or received).
    bool failedTooLarge() const { return tooLarge_; }
    int redirectCount() const { return redirects_; }

Q_SIGNALS:
    void dataReceived(const QByteArray& chunk);
    // total is -1 when the server announced no size.
    void progress(qint64 received, qint64 total);
    // A redirect was accepted; the new request follows at once.
    void redirected(const QUrl& target);
    void finished();
    void failed(const QString& reason);

private:
    void request();
    void onMetaData();
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void onStall();
    void fail(const QString& reason);
    void dropReply();

    QNetworkAccessManager manager_;
    QPointer<QNetworkReply> reply_;
    QPointer<QIODevice> sink_;
    QTimer stallTimer_;
    std::function<bool(const QUrl&)> approve_;
    QUrl url_;
    QString error_;
    int timeoutMs_ = kDefaultTimeoutMs;
    qint64 maximumBytes_ = -1;
    qint64 received_ = 0;
    int redirects_ = 0;
    bool accepted_ = false;
    bool tooLarge_ = false;
};

// True when both addresses share scheme, host and port.
bool sameOrigin(const QUrl& a, const QUrl& b);
// True for an http or https address with a host.
bool isFetchable(const QUrl& url);

} // namespace net
} // namespace hv

#endif
