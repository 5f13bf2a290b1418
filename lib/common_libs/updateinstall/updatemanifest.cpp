/*
 * Reads, checks and builds the signed description of an update archive. When an update is
 * received, openSignedManifest verifies the signature and hands the signed text to parseManifest,
 * and archiveMatchesManifest compares a file on disk with the resulting manifest. For publishing,
 * describeArchive fills a manifest from a file, and text() writes the form that parseManifest
 * accepts. Both directions hash through hashFile, so their digests are computed alike. The public
 * functions report failure as an empty or false result, with a reason when the caller passes an
 * error pointer.
 */
#include "updatemanifest.h"

#include "versionrecord.h"

#include <QFile>
#include <QList>

#include <sodium.h>

namespace hv::update
{

namespace
{

constexpr char kMagic[] = "MorvexUpdateManifest 1";

// Stores the reason if the caller wants one and yields the empty result, so a check in the
// functions below can fail in a single return statement.
std::optional<UpdateManifest> refuse(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

// Plain decimal digits, no leading zero but "0" itself, at most limit.
bool readNumber(const QByteArray& text, qint64 limit, qint64& value)
{
    if (text.isEmpty() || text.size() > 19 || (text.size() > 1 && text.at(0) == '0'))
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Checking after every digit keeps value at or below limit before the next multiplication,
        // so with the limit of 4294967296 passed below it cannot overflow. For example, 4294967297
        // is refused at its last digit, when 429496729 * 10 + 7 exceeds the limit.
        if (value > limit)
            return false;
    }
    return true;
}

bool readVersion(const QByteArray& text, UpdateManifest& m)
{
    // The text is parsed into a local first, so m stays as it was when the version is refused.
    ReleaseVersion version;
    if (!parseReleaseVersion(text, version))
        return false;
    m.major = version.major;
    m.minor = version.minor;
    m.patch = version.patch;
    return true;
}

bool isLowerHex(const QByteArray& text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

QString UpdateManifest::versionString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

QByteArray UpdateManifest::text() const
{
    return QByteArray(kMagic) + "\nversion " + versionString().toLatin1() + "\nsize " + QByteArray::number(size) +
           "\nsha256 " + sha256.toHex() + "\n";
}

std::optional<UpdateManifest> parseManifest(const QByteArray& text, QString* error)
{
    const QString bad = QStringLiteral("The update manifest is malformed.");
    if (text.size() > UpdateManifest::maximumSignedManifestBytes || !text.endsWith('\n'))
        return refuse(error, bad);
    // Without its final newline a well-formed text splits into exactly four lines. An extra blank
    // line at the end would give a fifth, empty element and be refused by the count.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    if (lines.size() != 4 || lines[0] != kMagic)
        return refuse(error, bad);
    UpdateManifest m;
    // The offset given to mid() is the length of the field name with its space: "version 1.12.3"
    // cut at 8 leaves "1.12.3". A second space would stay in the number and be refused there.
    if (!lines[1].startsWith("version ") || !readVersion(lines[1].mid(8), m))
        return refuse(error, bad);
    if (!lines[2].startsWith("size ") || !readNumber(lines[2].mid(5), UpdateManifest::maximumArchiveBytes, m.size))
        return refuse(error, bad);
    const QByteArray hex = lines[3].startsWith("sha256 ") ? lines[3].mid(7) : QByteArray();
    // QByteArray::fromHex skips characters that are not hex digits, so length and digits are
    // checked before decoding: 32 digest bytes need 64 digits. A line without the "sha256 " prefix
    // arrives here as an empty array and fails on its length.
    if (hex.size() != 2 * static_cast<int>(crypto_hash_sha256_BYTES) || !isLowerHex(hex))
        return refuse(error, bad);
    m.sha256 = QByteArray::fromHex(hex);
    return m;
}

std::optional<UpdateManifest> openSignedManifest(const QByteArray& signedManifest, const QByteArray& publicKey,
                                                 QString* error)
{
    if (publicKey.size() != static_cast<int>(crypto_sign_PUBLICKEYBYTES))
        return refuse(error, QStringLiteral("No valid update public key is configured."));
    // With 64 bytes or fewer there is no text behind the signature. The upper bound keeps the
    // buffer allocated below to at most 1024 - 64 = 960 bytes.
    if (signedManifest.size() <= static_cast<int>(crypto_sign_BYTES) ||
        signedManifest.size() > UpdateManifest::maximumSignedManifestBytes)
        return refuse(error, QStringLiteral("The update is not signed."));
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and calling it again is harmless.
    if (sodium_init() < 0)
        return refuse(error, QStringLiteral("The signature library could not be initialised."));
    // Only the text after a valid signature is read at all.
    QByteArray text(signedManifest.size() - static_cast<int>(crypto_sign_BYTES), Qt::Uninitialized);
    unsigned long long textLength = 0;
    if (crypto_sign_open(reinterpret_cast<unsigned char*>(text.data()), &textLength,
                         reinterpret_cast<const unsigned char*>(signedManifest.constData()),
                         static_cast<unsigned long long>(signedManifest.size()),
                         reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return refuse(error, QStringLiteral("The update signature is not valid."));
    text.truncate(static_cast<int>(textLength));
    return parseManifest(text, error);
}

namespace
{

// The SHA-256 of everything file still holds, read in pieces so that memory
// does not grow with its size; total receives the bytes read.
bool hashFile(QFile& file, QByteArray& digest, qint64& total, QString& error)
{
    if (sodium_init() < 0) {
        error = QStringLiteral("The signature library could not be initialised.");
        return false;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    total = 0;
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0) {
            error = QStringLiteral("Cannot read the update: ") + file.errorString();
            return false;
        }
        if (n == 0)
            break;
        // The last piece is usually shorter than the buffer, so only the n bytes just read are
        // hashed and counted. An archive of 2500000 bytes can come as 1048576, 1048576 and 402848.
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.constData()),
                                  static_cast<unsigned long long>(n));
        total += n;
    }
    digest = QByteArray(static_cast<int>(crypto_hash_sha256_BYTES), Qt::Uninitialized);
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char*>(digest.data()));
    return true;
}

} // namespace

std::optional<UpdateManifest> describeArchive(const QString& path, const QByteArray& version, QString* error)
{
    UpdateManifest m;
    if (!readVersion(version, m))
        return refuse(error, QStringLiteral("The version must be major.minor.patch in plain decimal numbers of at "
                                            "most %1, such as 1.12.3.")
                                 .arg(UpdateManifest::maximumVersionNumber));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(error, QStringLiteral("Cannot open the update: ") + file.errorString());
    // Refuses an oversized file before spending time on hashing it. The limit is tested again on
    // m.size afterwards, because the file may grow while it is read.
    if (file.size() > UpdateManifest::maximumArchiveBytes)
        return refuse(error,
                      QStringLiteral("The update is larger than %1 bytes.").arg(UpdateManifest::maximumArchiveBytes));
    QString reason;
    // Size and digest both come from the bytes actually hashed, not from file.size(), so the two
    // fields describe the same content.
    if (!hashFile(file, m.sha256, m.size, reason))
        return refuse(error, reason);
    if (m.size > UpdateManifest::maximumArchiveBytes)
        return refuse(error,
                      QStringLiteral("The update is larger than %1 bytes.").arg(UpdateManifest::maximumArchiveBytes));
    return m;
}

bool archiveMatchesManifest(const QString& path, const UpdateManifest& manifest, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open the update: ") + file.errorString());
    // The cheap comparison comes first: a file of the wrong length is refused without reading its
    // content.
    if (file.size() != manifest.size)
        return fail(QStringLiteral("The update is not the archive its signature names (%1 bytes instead of %2).")
                        .arg(file.size())
                        .arg(manifest.size));
    QByteArray digest;
    qint64 total = 0;
    QString reason;
    if (!hashFile(file, digest, total, reason))
        return fail(reason);
    // total counts the bytes that were hashed, so a file whose length changed after the first size
    // check is refused here as well.
    if (total != manifest.size || digest != manifest.sha256)
        return fail(QStringLiteral("The update is not the archive its signature names."));
    return true;
}

} // namespace hv::update
