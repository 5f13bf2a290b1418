/*
 * Checks detached Ed25519 signatures with libsodium, over a block of memory or a whole file.
 * verifyFileSignature maps the file and passes the mapping to verifyDetachedSignature, which
 * checks the lengths of key and signature before it verifies. configuredPublicKey decodes the key
 * from the build setting; a result of the wrong length becomes an empty array, which that length
 * check then refuses.
 */
#include "updatesignature.h"

#include <QFile>

#include <sodium.h>

#ifndef MORVEX_UPDATE_PUBLIC_KEY
#define MORVEX_UPDATE_PUBLIC_KEY ""
#endif

namespace hv::update
{

namespace
{

bool failWith(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

QByteArray configuredPublicKey()
{
    const QByteArray key = QByteArray::fromHex(QByteArrayLiteral(MORVEX_UPDATE_PUBLIC_KEY));
    return key.size() == static_cast<int>(crypto_sign_PUBLICKEYBYTES) ? key : QByteArray();
}

bool verifyDetachedSignature(const uchar* data, qint64 size, const QByteArray& signature, const QByteArray& publicKey,
                             QString* error)
{
    if (publicKey.size() != static_cast<int>(crypto_sign_PUBLICKEYBYTES))
        return failWith(error, QStringLiteral("No valid update public key is configured."));
    if (signature.size() != static_cast<int>(crypto_sign_BYTES))
        return failWith(error, QStringLiteral("The update is not signed."));
    // Null data is accepted only with size 0, as verifyFileSignature passes it for an empty file.
    // A negative size has to stop here, since the cast to unsigned long long below would turn it
    // into a huge length.
    if (size < 0 || (size > 0 && !data))
        return failWith(error, QStringLiteral("The update data is not available."));
    if (sodium_init() < 0)
        return failWith(error, QStringLiteral("The signature library could not be initialised."));
    // libsodium wants a valid pointer even for an empty message.
    static const unsigned char empty = 0;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    size > 0 ? data : &empty, static_cast<unsigned long long>(size),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return failWith(error, QStringLiteral("The update signature is not valid."));
    return true;
}

bool verifyFileSignature(const QString& path, const QByteArray& signature, const QByteArray& publicKey, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, QStringLiteral("Cannot open the update: ") + file.errorString());
    const qint64 size = file.size();
    // A mapping of zero bytes cannot be made, so an empty file is verified as an empty message.
    if (size == 0)
        return verifyDetachedSignature(nullptr, 0, signature, publicKey, error);
    const uchar* mapped = file.map(0, size);
    if (!mapped)
        return failWith(error, QStringLiteral("Cannot map the update: ") + file.errorString());
    // The result is kept until after unmap, because the verification reads straight from the
    // mapped memory.
    const bool ok = verifyDetachedSignature(mapped, size, signature, publicKey, error);
    file.unmap(const_cast<uchar*>(mapped));
    return ok;
}

} // namespace hv::update
