#ifndef HV_NET_VERSIONFILE_H
#define HV_NET_VERSIONFILE_H

#include <QByteArray>
#include <QString>

#include <optional>
#include <tuple>

namespace hv
{
namespace net
{

// A program version: the integer triple major.minor.patch, compared
// lexicographically (1.10.0 is newer than 1.9.0, 2.0.0 newer than 1.10.0).
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;

    QString toString() const;
    friend bool operator<(const Version& a, const Version& b)
    {
        return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
    }
    friend bool operator==(const Version& a, const Version& b)
    {
        return std::tie(a.major, a.minor, a.patch) == std::tie(b.major, b.minor, b.patch);
    }
    friend bool operator!=(const Version& a, const Version& b) { return !(a == b); }
    friend bool operator>(const Version& a, const Version& b) { return b < a; }
};

// The versions written when the local file is missing or unreadable.
constexpr Version kMainProgramDefaultVersion{0, 0, 1};
constexpr Version kUpdateProgramDefaultVersion{0, 0, 2};

// The version this build of the programs is (the built-in ":/ProductInfo.xml").
// The update program never takes the installed version lower than it, whatever
// the local version file holds or lacks.
Version builtVersion();

// The number in an element text: leading white space skipped, an optional
// sign and the longest run of decimal digits after it; no digits give 0,
// values beyond int clamp, a negative number gives 0.
int versionNumber(const QString& text);

// The compact version document (no white space between its parts).
QByteArray versionDocument(const Version& version);

// The local version file "morvvr.bin" in the program folder
// (QCoreApplication::applicationDirPath(), never the working directory, which
// is inherited from whoever started the program).
QString versionFilePath();

// Reading and writing the local version file: the lower-case hexadecimal text
// of versionDocument(). The file is outside input: any bytes are survived.
//
// Threading: one thread at a time per file; no state is kept between calls
// (every document is read with fresh texts).
class VersionFile
{
public:
    VersionFile(QString path, Version defaultVersion);

    const QString& path() const { return path_; }
    const Version& defaultVersion() const { return default_; }

    // Replaces the file atomically; false (with "Couldn't open file" logged)
    // when it cannot be written.
    bool write(const Version& version) const;

    // The recorded version. A missing or unreadable file is (re)written with
    // the default version; content holding no version element, or broken
    // before one, yields the default version. outcome (optional) receives
    // "XML error: <text>" or "Reached end, done".
    Version read(QString* outcome = nullptr) const;

private:
    QString path_;
    Version default_;
};

// Reads a version document received from the update server, line by line:
// each version element must stand with its text and end tag within one line
// (a document all on one line reads as well). Texts start empty for every
// document; no version element at all gives no value.
std::optional<Version> parseServerVersion(const QByteArray& document);

} // namespace net
} // namespace hv

#endif
