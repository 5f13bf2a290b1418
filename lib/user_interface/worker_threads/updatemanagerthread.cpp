/*
 * Fetches a version document, compares it with the version stored on disk and reports the outcome
 * by signals. Data chunks gather in receiveBuffer_; the end of the request goes through
 * requestFinished() to parseVersionFile(), which stores the server version and sets replyParsed_
 * so that timerCallForReadXMLFrmServer() lets one comparison through. A separate path serves the
 * HttpDownloaders: when the first finishes, printVersionData() compares its document with the
 * product information built into the program and may ask for an update notification.
 */
#include "updatemanagerthread.h"

#include "common_libs/SharedData/productinforeader.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

#include <iostream>

namespace
{

// The version document is a few hundred bytes; more is not one.
constexpr qint64 kMaxVersionDocumentBytes = 64 * 1024;

// Writes to Qt's debug output and to standard output; noquote() keeps Qt from putting quotation
// marks around the text.
void logLine(const QString& text)
{
    qDebug().noquote() << text;
    std::cout << text.toStdString() << std::endl;
}

// Serves both the downloaded document and the built-in resource, so the two are parsed by the same
// rules before they are compared.
hv::net::Version productVersion(const QByteArray& document)
{
    ProductInfo info;
    ProductInfoReader reader(&info);
    QXmlStreamReader xml(document);
    reader.read(xml);
    // A part that was not read (-1) counts as 0.
    return {std::max(0, info.majorVersion), std::max(0, info.minorVersion), std::max(0, info.patchVersion)};
}

} // namespace

UpdateManagerThread::UpdateManagerThread(QWidget* parent)
    : QDialog(parent), versionFile_(hv::net::versionFilePath(), hv::net::kMainProgramDefaultVersion)
{
    // Each downloader is given the address of a member array, the same one downloadedData()
    // returns for its index. Downloader 1 has no handler here for its end.
    downloaders_[0] = std::make_unique<hv::net::HttpDownloader>(&versionData_);
    downloaders_[1] = std::make_unique<hv::net::HttpDownloader>(&secondData_);
    downloaders_[2] = std::make_unique<hv::net::HttpDownloader>(&testData_);
    connect(downloaders_[0].get(), &hv::net::HttpDownloader::finished, this, &UpdateManagerThread::printVersionData);
    connect(downloaders_[2].get(), &hv::net::HttpDownloader::finished, this, &UpdateManagerThread::printdllTestData);

    versionRequest_.setMaximumBytes(kMaxVersionDocumentBytes);
    connect(&versionRequest_, &hv::net::Downloader::dataReceived, this,
            [this](const QByteArray& chunk) { receiveBuffer_.append(chunk); });
    connect(&versionRequest_, &hv::net::Downloader::finished, this,
            [this] { Q_EMIT requestFinished(pendingRequestId_, false); });
    connect(&versionRequest_, &hv::net::Downloader::failed, this, [this](const QString& reason) {
        logLine(QStringLiteral(" version request failed: ") + reason);
        Q_EMIT requestFinished(pendingRequestId_, true);
    });
    connect(this, &UpdateManagerThread::requestFinished, this, &UpdateManagerThread::parseVersionFile);
}

// Members are destroyed in reverse order of declaration, so the downloaders go before the arrays
// they point to.
UpdateManagerThread::~UpdateManagerThread() = default;

void UpdateManagerThread::setVersionFilePath(const QString& path)
{
    versionFile_ = hv::net::VersionFile(path, hv::net::kMainProgramDefaultVersion);
}

void UpdateManagerThread::setTimeout(int milliseconds)
{
    versionRequest_.setTimeout(milliseconds);
    for (auto& d : downloaders_)
        d->transfer().setTimeout(milliseconds);
}

void UpdateManagerThread::setProxy(const QNetworkProxy& proxy)
{
    versionRequest_.setProxy(proxy);
    for (auto& d : downloaders_)
        d->transfer().setProxy(proxy);
}

hv::net::HttpDownloader& UpdateManagerThread::downloader(int index)
{
    // An index out of range is clamped, not rejected: -1 gives downloader 0 and 7 gives downloader
    // 2. downloadedData() does the same, so both agree on the index.
    return *downloaders_[std::clamp(index, 0, 2)];
}

const QByteArray& UpdateManagerThread::downloadedData(int index) const
{
    const QByteArray* arrays[] = {&versionData_, &secondData_, &testData_};
    return *arrays[std::clamp(index, 0, 2)];
}

void UpdateManagerThread::checkForUpdates()
{
    // A new check replaces any running one; an older answer is not this one.
    ++pendingRequestId_;
    // Bytes left from an unfinished check would otherwise stand in front of the new document.
    receiveBuffer_.clear();
    replyParsed_ = false;
    versionRequest_.start(versionUrl_);
}

void UpdateManagerThread::parseVersionFile(int id, bool error)
{
    // Only the number of the latest check is accepted: after a second checkForUpdates() the
    // pending id is 2, and a call with id 1 changes nothing.
    if (id != pendingRequestId_)
        return;
    if (error) {
        Q_EMIT checkForUpdateFailedSignal();
        return;
    }
    const std::optional<hv::net::Version> version = hv::net::parseServerVersion(receiveBuffer_);
    receiveBuffer_.clear();
    if (!version) {
        logLine(QStringLiteral(" the version document holds no version"));
        Q_EMIT checkForUpdateFailedSignal();
        return;
    }
    setServerVersion(*version);
    logLine(QStringLiteral("Server Version: ") + version->toString());
    replyParsed_ = true;
    timerCallForReadXMLFrmServer();
}

void UpdateManagerThread::setServerVersion(const hv::net::Version& version)
{
    serverVersion_ = version;
    logLine(QStringLiteral("Load Version: ") + version.toString());
}

void UpdateManagerThread::timerCallForReadXMLFrmServer()
{
    // Without a freshly parsed reply the call does nothing, so calling this slot again does not
    // repeat the comparison.
    if (!replyParsed_)
        return;
    checkVersion();
    replyParsed_ = false;
}

void UpdateManagerThread::checkVersion()
{
    QString outcome;
    // The file is read anew for every comparison, so a version stored by writeVersionFile() counts
    // from the next check on.
    localVersion_ = versionFile_.read(&outcome);
    // When no server version was ever set, a default-constructed Version takes its place.
    const hv::net::Version server = serverVersion_.value_or(hv::net::Version{});
    logLine(QStringLiteral("localVersioni and serverVersioni: ") + localVersion_->toString() + QLatin1Char(' ') +
            server.toString());
    // Strictly greater: an equal or older server version counts as up to date. The text from
    // reading the file is logged only in that case.
    if (server > *localVersion_) {
        logLine(QStringLiteral("Updation Required"));
        Q_EMIT checkForUpdateDoneSignal(false);
        return;
    }
    Q_EMIT checkForUpdateDoneSignal(true);
    logLine(outcome);
}

void UpdateManagerThread::writeVersionFile(const hv::net::Version& version)
{
    versionFile_.write(version);
}

void UpdateManagerThread::printVersionData()
{
    logLine(QStringLiteral(" size of version info : ") + QString::number(versionData_.size()));
    const hv::net::Version offered = productVersion(versionData_);
    logLine(offered.toString());
    QFile resource(QStringLiteral(":/ProductInfo.xml"));
    const hv::net::Version current =
        resource.open(QIODevice::ReadOnly) ? productVersion(resource.readAll()) : hv::net::Version{};
    logLine(QStringLiteral(" current version info ") + current.toString());
    // Equal versions give no notification. If the resource cannot be opened, the offer is compared
    // with a default-constructed Version.
    if (current < offered)
        Q_EMIT showUpdateNotificationSignal();
}

void UpdateManagerThread::printdllTestData()
{
    logLine(QStringLiteral(" size of dlltest data : ") + QString::number(testData_.size()));
}
