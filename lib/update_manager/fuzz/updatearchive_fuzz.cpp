// Feeds arbitrary bytes to the update archive reader as a unit, before any
// signature check: the unpacker runs synchronously on the bytes as an archive
// file and writes into a fresh folder each time.
#include "update_manager/src/datadecompressor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace
{

class SynchronousUnpacker : public DataDecompressor
{
public:
    using DataDecompressor::run;
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString archive = dir.filePath(QStringLiteral("update"));
    const QString output = dir.filePath(QStringLiteral("out"));
    QDir(output).removeRecursively();
    if (!QDir().mkpath(output))
        return 0;
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    SynchronousUnpacker unpacker;
    unpacker.setFiles(QStringList{archive});
    unpacker.setOutputFolder(output);
    unpacker.run();
    // Nothing may appear outside the output folder, and a refusal names a reason.
    if (!unpacker.isCompleted() || QFileInfo::exists(archive))
        __builtin_trap();
    if (unpacker.errorString().isEmpty()) {
        for (const QString& name : unpacker.entryNames())
            if (!QFileInfo(QDir(output).filePath(name)).isFile())
                __builtin_trap();
    }
    if (QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() != 1)
        __builtin_trap();
    return 0;
}
