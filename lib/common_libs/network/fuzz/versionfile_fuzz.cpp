// Feeds arbitrary bytes to the reader of the local version file "morvvr.bin".
#include "common_libs/network/versionfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace
{

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

// Runs once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader logs every open to both channels.
    qInstallMessageHandler(quiet);
    // The message handler silences only qDebug(); the reader's second channel is std::cout, which
    // writes to stdout.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one folder serves the whole run and each input overwrites the same file.
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath(QStringLiteral("morvvr.bin"));
    {
        // The inner scope closes the file, which flushes the bytes to disk before the reader opens
        // it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QString outcome;
    const hv::net::Version version = hv::net::VersionFile(path, hv::net::kUpdateProgramDefaultVersion).read(&outcome);
    // Whatever the bytes, the numbers must not be negative and an outcome must be reported.
    if (version.major < 0 || version.minor < 0 || version.patch < 0 || outcome.isEmpty())
        __builtin_trap();
    return 0;
}
