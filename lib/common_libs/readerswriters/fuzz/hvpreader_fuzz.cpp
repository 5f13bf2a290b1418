// Feeds arbitrary bytes to the project-file reader.
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/readerswriters/projectinfoio.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One directory serves all runs in the process, so each input overwrites the same file.
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath(QStringLiteral("fuzz.hvp"));
    {
        // The inner scope closes the file, and so flushes it, before load() opens it; Truncate
        // drops the tail of a longer earlier input.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    hv::ProjectInfo info;
    info.projectFolder = dir.path();
    info.projectFilePath = path;
    hv::ProjectInfoIO io(&info);
    io.load();
    return 0;
}
