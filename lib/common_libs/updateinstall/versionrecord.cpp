/*
 * Converts a release version between dotted text, its XML document and the hexadecimal file that
 * records it. parseReleaseVersion accepts text only if all three numbers pass readVersionNumber,
 * and writeVersionFile stores what versionDocument produces.
 */
#include "versionrecord.h"

#include <QList>
#include <QSaveFile>

namespace hv::update
{

QString ReleaseVersion::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

namespace
{

bool readVersionNumber(const QByteArray& text, int& value)
{
    // Six digits reach at most 999999, which fits an int, so the loop needs no limit check. "0"
    // passes, while "07" is refused for its leading zero.
    if (text.isEmpty() || text.size() > 6 || (text.size() > 1 && text.at(0) == '0'))
        return false;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = number;
    return true;
}

} // namespace

bool parseReleaseVersion(const QByteArray& text, ReleaseVersion& version)
{
    // split keeps empty parts: "1..3" gives three and fails on the empty middle one, while "1.2"
    // fails on the count.
    const QList<QByteArray> parts = text.split('.');
    ReleaseVersion read;
    if (parts.size() != 3 || !readVersionNumber(parts[0], read.major) || !readVersionNumber(parts[1], read.minor) ||
        !readVersionNumber(parts[2], read.patch))
        return false;
    // Assigned only once all parts are read, so "1.2.x" does not leave a half-changed version with
    // the caller.
    version = read;
    return true;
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
