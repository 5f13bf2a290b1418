#include "versionfile.h"

#include "common_libs/updateinstall/versionrecord.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <climits>
#include <iostream>

namespace hv
{
namespace net
{

namespace
{

// The texts of the three numbers as one document gives them.
struct VersionTexts {
    QString major;
    QString minor;
    QString patch;
    bool seen = false;

    Version value() const { return {versionNumber(major), versionNumber(minor), versionNumber(patch)}; }
};

void logLine(const QString& text)
{
    qDebug().noquote() << text;
    std::cout << text.toStdString() << std::endl;
}

// Reads the version elements of one XML text into texts; returns the reader's
// outcome for the log.
QString readVersionElements(QXmlStreamReader& reader, VersionTexts& texts)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        QString* target = nullptr;
        if (name == QLatin1String("MajorVersion"))
            target = &texts.major;
        else if (name == QLatin1String("MinorVersion"))
            target = &texts.minor;
        else if (name == QLatin1String("PatchVersion"))
            target = &texts.patch;
        if (!target)
            continue;
        const QString text = reader.readElementText();
        // A text cut off by the end of the input (an element split across
        // lines) contributes nothing.
        if (reader.hasError())
            break;
        *target = text;
        texts.seen = true;
    }
    if (reader.hasError())
        return QStringLiteral("XML error: ") + reader.errorString();
    return QStringLiteral("Reached end, done");
}

} // namespace

QString Version::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

int versionNumber(const QString& text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return negative ? 0 : static_cast<int>(value);
}

QByteArray versionDocument(const Version& version)
{
    return hv::update::versionDocument({version.major, version.minor, version.patch});
}

Version builtVersion()
{
    return {MORVEX_BUILT_MAJOR, MORVEX_BUILT_MINOR, MORVEX_BUILT_PATCH};
}

QString versionFilePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(hv::update::versionFileName));
}

VersionFile::VersionFile(QString path, Version defaultVersion) : path_(std::move(path)), default_(defaultVersion) {}

bool VersionFile::write(const Version& version) const
{
    QString error;
    if (!hv::update::writeVersionFile(path_, {version.major, version.minor, version.patch}, &error)) {
        logLine(QStringLiteral("Couldn't open file"));
        return false;
    }
    logLine(QStringLiteral("File opened OK"));
    return true;
}

Version VersionFile::read(QString* outcome) const
{
    if (!QFileInfo::exists(path_))
        write(default_);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Couldn't open file"));
        write(default_);
        if (outcome)
            *outcome = QStringLiteral("XML error: ") + file.errorString();
        return default_;
    }
    logLine(QStringLiteral("File opened OK"));
    // A version file is a few hundred bytes; more is not one.
    constexpr qint64 kLimit = 64 * 1024;
    // fromHex skips what is not a hexadecimal digit and takes either case.
    const QByteArray xml = QByteArray::fromHex(file.read(kLimit));
    VersionTexts texts;
    QXmlStreamReader reader(xml);
    const QString result = readVersionElements(reader, texts);
    if (outcome)
        *outcome = result;
    return texts.seen ? texts.value() : default_;
}

std::optional<Version> parseServerVersion(const QByteArray& document)
{
    VersionTexts texts;
    for (const QByteArray& line : document.split('\n')) {
        // Each line is made a text first: the server's bytes are read as
        // UTF-8, never in a codec a declaration on the line would name.
        QXmlStreamReader reader(QString::fromUtf8(line));
        readVersionElements(reader, texts);
    }
    if (!texts.seen)
        return std::nullopt;
    return texts.value();
}

} // namespace net
} // namespace hv
