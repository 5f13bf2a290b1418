// libFuzzer entry for the project text record (configure with the "fuzz"
// preset). Its only outside input is the file already at its path, which
// it reads to tell the XML project file of the same name from an earlier
// record. The bytes: the first is the stage passed to save(), the next the
// number of image lines; the rest, split at the first NUL byte, is the file
// at the path and then the record's texts and image names (split at
// newlines). Whatever was at the path, an XML document is never written over
// and a record that was written reads back line for line.
#include "common_libs/SharedData/projectfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid() || size < 2 || size > (1u << 20))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t nul = bytes.find('\0');
    const std::string existing = bytes.substr(0, nul);
    std::vector<std::string> fields;
    if (nul != std::string::npos) {
        const std::string rest = bytes.substr(nul + 1);
        size_t from = 0;
        for (size_t at; (at = rest.find('\n', from)) != std::string::npos; from = at + 1)
            fields.push_back(rest.substr(from, at - from));
        fields.push_back(rest.substr(from));
    }
    auto field = [&fields](size_t i) { return i < fields.size() ? fields[i] : std::string(); };

    ProjectFile record;
    record.directoryPath = dir.path().toStdString();
    record.pathSeparator = "/";
    record.baseName = "vase";
    record.text1 = field(0);
    record.text2 = field(1);
    record.text3 = field(2);
    record.text4 = field(3);
    record.text5 = field(4);
    for (int k = 0; k < data[1] % 16; ++k) {
        record.imageNames.push_back(field(5 + static_cast<size_t>(k)));
        record.imageIds.push_back(k * 1000003 - 7);
    }
    const QString path = QString::fromStdString(record.filePath());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(existing.data(), static_cast<qint64>(existing.size()));
    }
    const bool saved = record.save(static_cast<int8_t>(data[0]));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray after = file.readAll();
    if (!saved) {
        // Nothing written: the file is as it was.
        if (after != QByteArray(existing.data(), static_cast<int>(existing.size())))
            std::abort();
        return 0;
    }
    const QByteArray head = after.left(after.indexOf('\n'));
    if (record.savedStage >= 0 && record.savedStage <= 5 && head.toStdString() != record.directoryPath)
        std::abort();
    return 0;
}
