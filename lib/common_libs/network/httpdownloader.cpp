/*
 * Collects a download in the caller's byte array by relaying the signals of an inner Downloader.
 * Chunks are appended as they arrive, so the body is complete in the array when finished() is
 * emitted. A failure is signalled without its reason, which is logged here and stays readable
 * through transfer().errorString().
 */
#include "httpdownloader.h"

#include <QDebug>

namespace hv
{
namespace net
{

HttpDownloader::HttpDownloader(QByteArray* destination) : destination_(destination)
{
    connect(&downloader_, &Downloader::dataReceived, this, &HttpDownloader::httpReadyRead);
    connect(&downloader_, &Downloader::progress, this, &HttpDownloader::downloadProgress);
    connect(&downloader_, &Downloader::redirected, this, &HttpDownloader::onRedirected);
    connect(&downloader_, &Downloader::finished, this, &HttpDownloader::httpFinished);
    connect(&downloader_, &Downloader::failed, this, &HttpDownloader::onFailed);
}

void HttpDownloader::setUrl(const QString& address)
{
    url_ = QUrl(address);
}

void HttpDownloader::startDownload()
{
    cancelled_ = false;
    qDebug() << " starting the request " << url_;
    downloader_.start(url_);
}

void HttpDownloader::cancelDownload()
{
    cancelled_ = true;
    downloader_.cancel();
}

void HttpDownloader::httpReadyRead(const QByteArray& chunk)
{
    destination_->append(chunk);
}

void HttpDownloader::httpFinished()
{
    qDebug() << " request finished ";
    if (cancelled_)
        return;
    qDebug() << " data size : " << destination_->size();
    Q_EMIT finished();
}

void HttpDownloader::downloadProgress(qint64 received, qint64 total)
{
    // Without a known size (-1) no percentage is reported; the test also keeps zero out of the
    // division.
    if (total <= 0)
        return;
    const float fraction = static_cast<float>(received) / static_cast<float>(total);
    // Maps the fraction onto the range and cuts off decimals: 300 of 1200 bytes is 0.25, and 0.25
    // of 50 gives 12.
    const int percentage =
        progressStart_ + static_cast<int>(static_cast<float>(progressEnd_ - progressStart_) * fraction);
    qDebug() << " percentage : " << percentage;
    Q_EMIT percentageCompleted(percentage);
}

void HttpDownloader::onRedirected(const QUrl& target)
{
    url_ = target;
    // The body restarts at the new address, so anything already in the array must go, including
    // what it held before the start.
    destination_->clear();
    Q_EMIT redirected();
}

void HttpDownloader::onFailed(const QString& reason)
{
    qDebug() << " request finished ";
    if (cancelled_)
        return;
    Q_EMIT errorOccurred();
    qDebug() << reason;
}

} // namespace net
} // namespace hv
