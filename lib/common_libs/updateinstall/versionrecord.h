#ifndef HV_UPDATE_VERSIONRECORD_H
#define HV_UPDATE_VERSIONRECORD_H

#include <QByteArray>
#include <QString>

namespace hv::update
{

// The local version file of an installation: "morvvr.bin" in the program
// folder, the lower-case hexadecimal text of a compact XML document (no white
// space between its parts) naming the installed version. Both programs read
// it (hv::net::VersionFile); the swap of an update writes it once every file
// of the update is in place, and so does the recovery that completes a swap.
constexpr char versionFileName[] = "morvvr.bin";

// The version of a release: major.minor.patch, each a non-negative number.
struct ReleaseVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    QString toString() const;
};

// Reads "<major>.<minor>.<patch>": plain decimal digits (no sign, no leading
// zero but "0"), each at most 999999. False, and version unchanged, for
// anything else; outside input is survived.
bool parseReleaseVersion(const QByteArray& text, ReleaseVersion& version);

// The compact version document of a version.
QByteArray versionDocument(const ReleaseVersion& version);

// Replaces the file at path atomically with the hexadecimal text of the
// version's document. False, with the reason in *error, when it cannot.
bool writeVersionFile(const QString& path, const ReleaseVersion& version, QString* error = nullptr);

} // namespace hv::update

#endif
