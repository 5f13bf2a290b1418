#ifndef HV_UPDATE_UPDATEMANIFEST_H
#define HV_UPDATE_UPDATEMANIFEST_H

#include <QByteArray>
#include <QString>

#include <optional>

namespace hv::update
{

// What an update is, as its publisher signs it: the version it installs and
// the exact archive (size and SHA-256) that carries it. The version document
// of the update server is not signed; this is the only source of the version
// that is installed and recorded, and of the size a download may reach.
//
// Text form (ASCII, one field a line, "\n" ends every line, in this order):
//   MorvexUpdateManifest 1
//   version <major>.<minor>.<patch>
//   size <bytes>
//   sha256 <64 lower-case hex digits>
// Numbers are plain decimal digits (no sign, no leading zero but "0"); each
// version number is at most 999999 and the size at most maximumArchiveBytes.
// Anything else refuses the whole manifest.
//
// Served form: the 64-byte Ed25519 signature of the text followed by the
// text (libsodium's combined form), at most maximumSignedManifestBytes.
struct UpdateManifest {
    static constexpr int maximumSignedManifestBytes = 1024;
    static constexpr qint64 maximumArchiveBytes = qint64(4) << 30;
    static constexpr int maximumVersionNumber = 999999;

    int major = 0;
    int minor = 0;
    int patch = 0;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes

    QString versionString() const;
    QByteArray text() const;
};

// Parses the text form; no value (with the reason in *error) when it is not
// exactly that form. Pure; outside input is survived.
std::optional<UpdateManifest> parseManifest(const QByteArray& text, QString* error = nullptr);

// Checks the signature of a served manifest with the Ed25519 public key and
// parses the text it signs. No value, with the reason, when the key or the
// signature is missing or wrong, or the signed text is not a manifest.
std::optional<UpdateManifest> openSignedManifest(const QByteArray& signedManifest, const QByteArray& publicKey,
                                                 QString* error = nullptr);

// The manifest that describes the archive at path as the given version (text
// "major.minor.patch", the manifest's rule): its size and SHA-256, read in
// pieces. No value, with the reason in *error, for a malformed version or an
// archive that cannot be read or is larger than maximumArchiveBytes. What the
// publisher signs (tools/).
std::optional<UpdateManifest> describeArchive(const QString& path, const QByteArray& version, QString* error = nullptr);

// True when the file at path has exactly the manifest's size and SHA-256.
// The file is read in pieces; memory does not grow with its size.
bool archiveMatchesManifest(const QString& path, const UpdateManifest& manifest, QString* error = nullptr);

} // namespace hv::update

#endif
