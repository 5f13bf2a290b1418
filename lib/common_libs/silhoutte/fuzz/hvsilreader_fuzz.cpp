// Feeds arbitrary bytes to the silhouette-file reader.
#include "common_libs/silhoutte/silhoutte.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the folder is made on the first call and shared by later inputs.
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath(QStringLiteral("fuzz.hvsil"));
    {
        // The inner scope destroys the file object before the load, which flushes the bytes to
        // disk; Truncate drops whatever a longer earlier input left in the same file.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    hv::Silhoutte silhouette;
    if (silhouette.load_from_file(path.toStdString())) {
        // A record that loads must answer its queries.
        cv::Rect box;
        silhouette.get_bounding_box(box);
        silhouette.is_inside(cv::Point2f(static_cast<float>(box.x), static_cast<float>(box.y)));
        silhouette.get_outline_points();
    }
    return 0;
}
