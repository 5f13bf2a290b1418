// Installs a large signed update archive as the update program does and
// prints the time of each step and the memory growth: the peak of the
// process's anonymous memory (heap) over the steps, sampled every 2 ms, and
// the growth of the peak resident size, which also counts the pages of the
// archive mapped for the signature check (file pages the kernel can drop).
// Usage: bench_update_install [megabytes [files]]; 300 MB in 60 files with
// 1 MB chunks by default. Writes below the system's temporary folder.
#include "update_manager/src/datadecompressor.h"
#include "update_manager/src/morvexupdatemanager.h"

#include "common_libs/updateinstall/updatesignature.h"
#include "testkit/update/updatearchivewriter.h"
#include "testkit/update/updatefiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace
{

// A /proc/self/status field in kB.
qint64 statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
}

class AnonPeak
{
public:
    AnonPeak() : base_(statusKb("RssAnon")), peak_(base_)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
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
        stopNow();
        return (peak_.load() - base_) / 1024;
    }

private:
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 300;
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 60;
    const int chunk = 1024 * 1024;
    const int fileBytes = megabytes * chunk / fileCount;

    QTemporaryDir install;
    QTemporaryDir downloads;
    const QString archivePath = QDir(downloads.path()).filePath(QStringLiteral("update"));
    {
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        morvex::test::UpdateArchiveWriter w(&file);
        w.count(fileCount);
        for (int i = 0; i < fileCount; ++i)
            w.name(QStringLiteral("file%1.bin").arg(i));
        const QByteArray block = morvex::test::patternBytes(chunk, 7);
        for (int i = 0; i < fileCount; ++i) {
            w.size(fileBytes);
            for (int at = 0; at < fileBytes; at += chunk) {
                w.marker(1);
                w.chunk(block.left(std::min(chunk, fileBytes - at)));
            }
        }
    }
    if (sodium_init() < 0)
        return 1;
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
    QByteArray signature(crypto_sign_BYTES, '\0');
    {
        QFile file(archivePath);
        file.open(QIODevice::ReadOnly);
        const uchar* data = file.map(0, file.size());
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, data,
                             static_cast<unsigned long long>(file.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
    }
    const qint64 archiveBytes = QFileInfo(archivePath).size();

    MorvexUpdateManager window(install.path());
    const qint64 hwmBefore = statusKb("VmHWM");
    AnonPeak anon;
    QElapsedTimer clock;
    clock.start();
    QString error;
    const bool verified = hv::update::verifyFileSignature(archivePath, signature, publicKey, &error);
    const qint64 verifyMs = clock.restart();

    QTemporaryDir staging(QDir(install.path()).filePath(QStringLiteral(".update-temp-XXXXXX")));
    DataDecompressor unpacker;
    unpacker.setFiles(QStringList{archivePath});
    unpacker.setOutputFolder(staging.path());
    unpacker.start();
    unpacker.wait();
    const qint64 unpackMs = clock.restart();
    const bool installed =
        unpacker.errorString().isEmpty() && window.copyFiles(staging.path(), install.path(), unpacker.entryNames());
    const qint64 installMs = clock.restart();
    const qint64 anonMb = anon.growthMb();
    const qint64 hwmMb = (statusKb("VmHWM") - hwmBefore) / 1024;

    std::printf("archive: %.1f MB in %d files, 1 MB chunks\n", archiveBytes / 1048576.0, fileCount);
    std::printf("download: not measured here (needs the downloader)\n");
    std::printf("verify:  %lld ms (%s)\n", static_cast<long long>(verifyMs), verified ? "valid" : qPrintable(error));
    std::printf("unpack:  %lld ms (%s)\n", static_cast<long long>(unpackMs),
                unpacker.errorString().isEmpty() ? "complete" : qPrintable(unpacker.errorString()));
    std::printf("install: %lld ms (%s)\n", static_cast<long long>(installMs),
                installed ? "all files in place" : qPrintable(window.lastError()));
    std::printf("total:   %lld ms\n", static_cast<long long>(verifyMs + unpackMs + installMs));
    std::printf("peak anonymous memory growth: %lld MB; peak resident growth (with mapped archive pages): %lld MB\n",
                static_cast<long long>(anonMb), static_cast<long long>(hwmMb));
    return verified && installed ? 0 : 1;
}
