#include "versionrecord.h"

#include <QSaveFile>

namespace hv::update
{

QString ReleaseVersion::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

QByteArray versionDocument(const ReleaseVersion& version)
{
    // The numbers are plain integers: nothing to escape.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Applications><Application>"
           "<ApplicationName>Morvex</ApplicationName><ApplicationVersion><MajorVersion>" +
           QByteArray::number(version.major) + "</MajorVersion><MinorVersion>" + QByteArray::number(version.minor) +
           "</MinorVersion><PatchVersion>" + QByteArray::number(version.patch) +
           "</PatchVersion></ApplicationVersion></Application></Applications>";
}

bool writeVersionFile(const QString& path, const ReleaseVersion& version, QString* error)
{
    QSaveFile file(path);
    const QByteArray bytes = versionDocument(version).toHex();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace hv::update
