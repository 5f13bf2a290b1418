// Feeds arbitrary bytes to the reader of the endpoints settings file.
#include "user_interface/services/endpoints.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>

namespace
{

bool fetchable(const QString& address)
{
    const QUrl url(address);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static qint64 round = 0;
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath(QStringLiteral("endpoints.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        // QSettings keeps what it read of a path until its size or time
        // changes: a new time each round makes it read these bytes.
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(1000000000000 + 1000 * ++round),
                         QFileDevice::FileModificationTime);
    }
    const hv::gui::Endpoints e = hv::gui::Endpoints::loadFrom(path);
    // Whatever the file holds, every address stays one the programs may fetch.
    for (const QString& address :
         {e.forum, e.manual, e.versionDocument, e.updateArchive, e.updateArchiveSignature, e.sampleDownload})
        if (!fetchable(address))
            __builtin_trap();
    if (e.organisationDomain.isEmpty())
        __builtin_trap();
    (void)e.sampleSet(QStringLiteral("Pizza"));
    return 0;
}
