#ifndef HV_UPDATE_UPDATESIGNATURE_H
#define HV_UPDATE_UPDATESIGNATURE_H

#include <QByteArray>
#include <QString>

namespace hv::update
{

// The Ed25519 public key (32 bytes) that updates must be signed with, taken
// from the build setting MORVEX_UPDATE_PUBLIC_KEY (64 hex digits). Empty when
// the setting is empty or malformed; then every check fails.
QByteArray configuredPublicKey();

// Checks a detached Ed25519 signature (64 bytes) over size bytes at data.
// Returns false, with the reason in *error when given, on a missing or
// malformed key or signature and on a signature that does not match.
// Thread-safe.
bool verifyDetachedSignature(const uchar* data, qint64 size, const QByteArray& signature, const QByteArray& publicKey,
                             QString* error = nullptr);

// The same check over the whole file at path. The file is mapped, not read,
// so memory does not grow with its size. A file that cannot be opened or
// mapped fails the check.
bool verifyFileSignature(const QString& path, const QByteArray& signature, const QByteArray& publicKey,
                         QString* error = nullptr);

} // namespace hv::update

#endif
