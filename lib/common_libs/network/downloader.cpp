/*
 * Runs one GET at a time on the event loop, as a chain of requests when the server redirects.
 * start() resets the state and request() connects a fresh reply to the slots: the metadata decides
 * whether the body counts, arriving data goes to the sink and then to listeners, and the end of
 * the reply leads to a redirect, a failure or completion. Each ending passes through dropReply(),
 * so a null reply_ is what marks the downloader as idle.
 */
#include "downloader.h"

#include "common_libs/util/savefilecommit.h"

#include <QDir>
#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace hv
{
namespace net
{

namespace
{

constexpr qint64 kReadBufferBytes = 1 << 20;

// An explicit port wins; 443 or 80 only fills a gap. An http address without a port and the same
// one with :80 therefore count as one origin.
int defaultPort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

bool isFetchable(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

Downloader::Downloader(QObject* parent) : QObject(parent)
{
    stallTimer_.setSingleShot(true);
    connect(&stallTimer_, &QTimer::timeout, this, &Downloader::onStall);
}

Downloader::~Downloader()
{
    // Cuts the connections before the members go, so aborting the reply cannot call a slot on a
    // half-destroyed object.
    dropReply();
}

bool Downloader::start(const QUrl& url, QIODevice* sink)
{
    dropReply();
    url_ = url;
    sink_ = sink;
    error_.clear();
    tooLarge_ = false;
    redirects_ = 0;
    if (!isFetchable(url)) {
        // Reported through the event loop like every other failure.
        const QString reason = QStringLiteral("not a web address: %1").arg(url.toDisplayString());
        QMetaObject::invokeMethod(
            this, [this, reason] { fail(reason); }, Qt::QueuedConnection);
        return false;
    }
    request();
    return true;
}

void Downloader::cancel()
{
    dropReply();
}

void Downloader::request()
{
    QNetworkRequest req(url_);
    // Redirects are ours to judge (origin and count).
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Reset for each request, because the reply after a redirect must earn its own acceptance and
    // byte count; redirects_ is reset only in start() and runs on through the chain.
    accepted_ = false;
    received_ = 0;
    reply_ = manager_.get(req);
    // Bounds what Qt holds for us: the network thread waits while the loop
    // writes, so a large body streams instead of piling up in memory.
    reply_->setReadBufferSize(kReadBufferBytes);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &Downloader::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, &Downloader::onProgress);
    connect(reply_, &QNetworkReply::finished, this, &Downloader::onFinished);
    // Started with the request, so a server that never sends anything is caught as well as one
    // that stops midway.
    stallTimer_.start(timeoutMs_);
}

void Downloader::onMetaData()
{
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    accepted_ = status.isValid() && status.toInt() == 200;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // Refuses on the announced size before any body is handed on: with a limit of 1000, a length
    // of 1000 passes and 1001 fails.
    if (accepted_ && maximumBytes_ >= 0 && length.isValid() && length.toLongLong() > maximumBytes_) {
        tooLarge_ = true;
        fail(QStringLiteral("the answer is larger than %1 bytes").arg(maximumBytes_));
    }
}

void Downloader::onReadyRead()
{
    if (!reply_)
        return;
    stallTimer_.start(timeoutMs_);
    if (!accepted_) {
        // The body of a redirect or an error page is not the resource.
        reply_->readAll();
        return;
    }
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty())
        return;
    // An answer without an announced size could go on for ever.
    received_ += chunk.size();
    // Checked before the write, so the sink never gets past the limit: at 900 of 1000 bytes, a
    // chunk of 200 is refused whole.
    if (maximumBytes_ >= 0 && received_ > maximumBytes_) {
        tooLarge_ = true;
        fail(QStringLiteral("the answer is larger than %1 bytes").arg(maximumBytes_));
        return;
    }
    // A short write is a failure, since the rest of the chunk would be lost. Writing comes before
    // the signal, so listeners only see data the sink has taken.
    if (sink_ && sink_->write(chunk) != chunk.size()) {
        const auto* file = qobject_cast<QFileDevice*>(sink_.data());
        fail(file ? QStringLiteral("cannot write %1: %2")
                        .arg(QDir::toNativeSeparators(file->fileName()), hv::util::writeFailure(*file))
                  : QStringLiteral("cannot write: %1").arg(sink_->errorString()));
        return;
    }
    Q_EMIT dataReceived(chunk);
}

void Downloader::onProgress(qint64 received, qint64 total)
{
    if (!reply_ || !accepted_)
        return;
    stallTimer_.start(timeoutMs_);
    // At the end Qt reports the received size as the total, announced or not.
    if (!reply_->header(QNetworkRequest::ContentLengthHeader).isValid())
        total = -1;
    Q_EMIT progress(received, total);
}

void Downloader::onFinished()
{
    // Remembers which reply ended, because reply_ can change while the approval below runs.
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    stallTimer_.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A 3xx answer without a target falls through to the checks below, where any status but 200
    // fails.
    if (status >= 300 && status < 400 && target.isValid()) {
        // The target may be relative, so it is resolved against the current address before the
        // origins are compared.
        const QUrl next = url_.resolved(target);
        if (!sameOrigin(url_, next)) {
            fail(QStringLiteral("redirect to another site refused: %1").arg(next.toDisplayString()));
            return;
        }
        // redirects_ counts the redirects already followed: with a maximum of 5, the fifth still
        // passes and the sixth fails.
        if (redirects_ >= kMaxRedirects) {
            fail(QStringLiteral("too many redirects"));
            return;
        }
        if (approve_) {
            // The approval may run a nested event loop (a question to the
            // user) in which the download can be cancelled or restarted.
            stallTimer_.stop();
            const bool approved = approve_(next);
            // Null after a cancel, another reply after a restart. Either way this answer is
            // obsolete, and failing here would end the newer download.
            if (reply_ != reply)
                return;
            if (!approved) {
                fail(QStringLiteral("redirect to %1 refused").arg(next.toDisplayString()));
                return;
            }
        }
        ++redirects_;
        dropReply();
        url_ = next;
        // Emitted before the new request, so a listener can discard what it has collected before
        // new data arrives.
        Q_EMIT redirected(next);
        request();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    if (status != 200) {
        fail(QStringLiteral("the server answered %1").arg(status));
        return;
    }
    // Takes what is still buffered when the reply ends; without it the tail of the body could be
    // lost.
    onReadyRead();
    if (!reply_)
        return; // the sink refused the last data
    // Dropped before the signal, so a slot on finished() sees an idle downloader and may start the
    // next download.
    dropReply();
    Q_EMIT finished();
}

void Downloader::onStall()
{
    if (reply_)
        fail(QStringLiteral("no answer for %1 ms").arg(timeoutMs_));
}

void Downloader::fail(const QString& reason)
{
    dropReply();
    error_ = reason;
    Q_EMIT failed(reason);
}

void Downloader::dropReply()
{
    stallTimer_.stop();
    if (!reply_)
        return;
    QNetworkReply* reply = reply_;
    // Cleared and disconnected before abort(), which emits finished() itself and would otherwise
    // re-enter onFinished(). Deletion is deferred because this often runs inside one of the
    // reply's own signals.
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

} // namespace net
} // namespace hv
