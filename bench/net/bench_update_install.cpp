// Downloads a large signed update archive from a server on 127.0.0.1 through
// the update program's download service, installs it as the program does and
// prints the time of each step and the memory growth: the peak of the
// process's anonymous memory (heap) over the steps, sampled every 2 ms, and
// the growth of the peak resident size (the archive's SHA-256 against the
// signed manifest is computed 1 MB at a time).
// Usage: bench_update_install [megabytes [files]]; 300 MB in 60 files with
// 1 MB chunks by default. Writes below the system's temporary folder.
#include "update_manager/src/datadecompressor.h"
#include "update_manager/src/morvexupdatemanager.h"
#include "update_manager/src/updateservices.h"

#include "common_libs/updateinstall/updatemanifest.h"
#include "testkit/update/updatearchivewriter.h"
#include "testkit/update/updatefiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Answers GET /update.php with the archive file, read 1 MB at a time, and any
// other target with the signed manifest; from its own thread, one connection
// at a time, for the given number of connections.
class ArchiveServer
{
public:
    // The thread accepts exactly this many connections and then ends. The count must match what
    // the client opens: with fewer, the destructor's join keeps waiting in accept(); with more,
    // the extra ones get no answer.
    ArchiveServer(std::string archivePath, QByteArray signature, int connections)
        : archivePath_(std::move(archivePath)), signature_(std::move(signature)), connections_(connections)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started after the port is known and the socket listens, because the thread uses the
        // members set above.
        thread_ = std::thread([this] {
            for (int i = 0; i < connections_; ++i)
                serveOne();
        });
    }
    ~ArchiveServer()
    {
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    // Repeats send() until the whole buffer is out, moving past what the kernel accepted each
    // time. On an error it returns without a report, and the client then sees a body shorter than
    // its Content-Length.
    static void sendAll(int client, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(client, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
    }
    void serveOne()
    {
        const int client = ::accept(fd_, nullptr, nullptr);
        // The zeroed buffer and the size - 1 in recv() keep a terminator at the end, which the
        // std::string built from it needs.
        char request[4096] = {};
        ::recv(client, request, sizeof request - 1, 0);
        // The space after the path makes the match exact: "/update.php?x=1" or "/update.sig" falls
        // through to the signed manifest.
        const bool archive = std::string(request).find("GET /update.php ") == 0;
        // Opening at the end makes tellg() the file size; seekg(0) below goes back before the body
        // is read.
        std::ifstream file(archivePath_, std::ios::binary | std::ios::ate);
        const long long size = archive ? static_cast<long long>(file.tellg()) : signature_.size();
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        sendAll(client, head.data(), head.size());
        if (!archive) {
            sendAll(client, signature_.constData(), static_cast<size_t>(signature_.size()));
        } else {
            file.seekg(0);
            std::vector<char> chunk(1 << 20);
            // A final short read sets the stream's fail state but still delivers bytes, so
            // gcount() keeps the loop going for them. With 2.5 MB, two reads succeed, the third
            // fails with half a megabyte to send, and the fourth yields 0 and ends the loop.
            while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0)
                sendAll(client, chunk.data(), static_cast<size_t>(file.gcount()));
        }
        ::close(client);
    }

    std::string archivePath_;
    QByteArray signature_;
    int connections_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A /proc/self/status field in kB.
qint64 statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The added colon keeps a field from matching a longer name that begins the same way. stoll()
    // skips the blanks before the number and stops at the unit.
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
}

// Samples RssAnon from a thread of its own, because the kernel's high-water mark covers the total
// resident size and not the anonymous part alone. A peak that comes and goes between two samples
// can be missed. The object measures once: after growthMb() the sampling does not resume.
class AnonPeak
{
public:
    // base_ is declared before peak_ and so is initialised first. Starting the peak at the base
    // keeps the growth from going below zero.
    AnonPeak() : base_(statusKb("RssAnon")), peak_(base_)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                // The sampling thread is the sole writer of peak_ once it runs, so a separate load
                // and store lose no update; the atomic is for the reader in growthMb().
                const qint64 now = statusKb("RssAnon");
                if (now > peak_.load())
                    peak_.store(now);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~AnonPeak() { stopNow(); }
    qint64 growthMb()
    {
        // Joining first makes the peak final before it is read. The division drops fractions: a
        // growth of 2047 kB is returned as 1 MB.
        stopNow();
        return (peak_.load() - base_) / 1024;
    }

private:
    // May run twice, from growthMb() and again from the destructor. After the first join the
    // thread is no longer joinable, so the second call does nothing more.
    void stopNow()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    qint64 base_;
    std::atomic<qint64> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin; the window then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 300;
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 60;
    const int chunk = 1024 * 1024;
    // By default 300 * 1048576 / 60 = 5242880 bytes, five full chunks for each file. The product
    // is computed in int, which holds up to 2047 megabytes, and a remainder of the division is
    // dropped from the archive.
    const int fileBytes = megabytes * chunk / fileCount;

    QTemporaryDir install;
    QTemporaryDir downloads;
    const QString archivePath = QDir(downloads.path()).filePath(QStringLiteral("update"));
    {
        // The enclosing block closes the file at its end, so the whole archive is on disk before
        // it is hashed and served.
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        morvex::test::UpdateArchiveWriter w(&file);
        // The writer is called in the order of the archive's layout: the file count, the names of
        // all files, then for each file its size followed by its chunks, with a marker ahead of
        // each chunk.
        w.count(fileCount);
        for (int i = 0; i < fileCount; ++i)
            w.name(QStringLiteral("file%1.bin").arg(i));
        const QByteArray block = morvex::test::patternBytes(chunk, 7);
        for (int i = 0; i < fileCount; ++i) {
            w.size(fileBytes);
            for (int at = 0; at < fileBytes; at += chunk) {
                w.marker(1);
                // The last chunk is cut to what remains of the file. With 300 MB in 7 files, a
                // file has 44939257 bytes: 42 full chunks and a last one of 899065.
                w.chunk(block.left(std::min(chunk, fileBytes - at)));
            }
        }
    }
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0)
        return 1;
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
    // The publisher's signed manifest: version, size and SHA-256 of the archive.
    hv::update::UpdateManifest manifest;
    manifest.major = 1;
    manifest.minor = 12;
    manifest.patch = 3;
    manifest.sha256 = QByteArray(crypto_hash_sha256_BYTES, '\0');
    {
        QFile file(archivePath);
        file.open(QIODevice::ReadOnly);
        manifest.size = file.size();
        // Mapping lets the hash run over the whole archive in one call without a heap buffer of
        // its size. The mapping ends with the QFile at the close of this block.
        const uchar* data = file.map(0, file.size());
        crypto_hash_sha256(reinterpret_cast<unsigned char*>(manifest.sha256.data()), data,
                           static_cast<unsigned long long>(file.size()));
    }
    const QByteArray text = manifest.text();
    // crypto_sign() writes the signature followed by the message itself, so the buffer holds both,
    // and the combined length is known without asking for it.
    QByteArray signature(static_cast<int>(crypto_sign_BYTES) + text.size(), '\0');
    crypto_sign(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                reinterpret_cast<const unsigned char*>(text.constData()), static_cast<unsigned long long>(text.size()),
                reinterpret_cast<const unsigned char*>(secretKey.constData()));
    const qint64 archiveBytes = QFileInfo(archivePath).size();

    // The window asks for its version document too: three connections
    // (version document, signed manifest, archive).
    ArchiveServer server(archivePath.toStdString(), signature, 3);
    hv::gui::Endpoints endpoints;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    // The server answers any path but /update.php with the signed manifest, so this request gets
    // those bytes too and uses up one of the three connections.
    endpoints.versionDocument = base + QStringLiteral("/none");
    endpoints.updateArchive = base + QStringLiteral("/update.php");
    endpoints.updateArchiveSignature = base + QStringLiteral("/update.sig");
    MorvexUpdateManager window(install.path(), endpoints);
    // The public half of the key pair made above, so that a manifest signed in this run can be
    // checked against it.
    window.setPublicKey(publicKey);
    UpdateServices& services = window.downloadService();
    // VmHWM never falls by itself, so the resident growth counts just what rises above the highest
    // point already reached while the archive was prepared.
    const qint64 hwmBefore = statusKb("VmHWM");
    AnonPeak anon;
    QElapsedTimer clock;
    clock.start();
    {
        QEventLoop loop;
        bool failed = false;
        QObject::connect(&services, &UpdateServices::updateDownloadError, [&] { failed = true; });
        // Completion is what ends the loop. The error signal merely sets a flag, which is looked
        // at after exec() has returned.
        QObject::connect(&services, &UpdateServices::compFileDwnldCompleted, &loop, &QEventLoop::quit);
        services.downloadUpdate();
        loop.exec();
        if (failed)
            return 1;
    }
    // restart() returns the time of the step just ended and starts the next one, so the four steps
    // follow without gaps and their sum is the total.
    const qint64 downloadMs = clock.restart();
    const QString downloaded = services.archivePath();
    QString error;
    const std::optional<hv::update::UpdateManifest> signedManifest =
        services.checkManifest(services.signedManifest(), &error);
    // The short circuit matters: the manifest is dereferenced, and the archive compared with it,
    // only if checkManifest() returned one. Both steps report into the same error text.
    const bool verified = signedManifest && hv::update::archiveMatchesManifest(downloaded, *signedManifest, &error);
    const qint64 verifyMs = clock.restart();

    // The staging folder lies inside the install folder, so unpacked files start out below their
    // destination. QTemporaryDir replaces the XXXXXX with a unique suffix and removes the folder
    // at the end.
    QTemporaryDir staging(QDir(install.path()).filePath(QStringLiteral(".update-temp-XXXXXX")));
    DataDecompressor unpacker;
    unpacker.setFiles(QStringList{downloaded});
    unpacker.setOutputFolder(staging.path());
    unpacker.start();
    // Waits for the unpacking to end before its error text and entry names are read.
    unpacker.wait();
    const qint64 unpackMs = clock.restart();
    // After an unpacking error copyFiles() is not called and installed stays false, so a partly
    // filled staging folder is not copied.
    const bool installed =
        unpacker.errorString().isEmpty() && window.copyFiles(staging.path(), install.path(), unpacker.entryNames());
    const qint64 installMs = clock.restart();
    // Sampling stops here, before the report is formatted and printed.
    const qint64 anonMb = anon.growthMb();
    const qint64 hwmMb = (statusKb("VmHWM") - hwmBefore) / 1024;

    std::printf("archive: %.1f MB in %d files, 1 MB chunks\n", archiveBytes / 1048576.0, fileCount);
    std::printf("download: %lld ms\n", static_cast<long long>(downloadMs));
    std::printf("verify:  %lld ms (%s)\n", static_cast<long long>(verifyMs), verified ? "valid" : qPrintable(error));
    std::printf("unpack:  %lld ms (%s)\n", static_cast<long long>(unpackMs),
                unpacker.errorString().isEmpty() ? "complete" : qPrintable(unpacker.errorString()));
    std::printf("install: %lld ms (%s)\n", static_cast<long long>(installMs),
                installed ? "all files in place" : qPrintable(window.lastError()));
    std::printf("total:   %lld ms\n", static_cast<long long>(downloadMs + verifyMs + unpackMs + installMs));
    std::printf("peak anonymous memory growth: %lld MB; peak resident growth: %lld MB\n",
                static_cast<long long>(anonMb), static_cast<long long>(hwmMb));
    return verified && installed ? 0 : 1;
}
