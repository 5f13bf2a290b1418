#ifndef MORVEX_TESTKIT_SIGNINGKEYS_H
#define MORVEX_TESTKIT_SIGNINGKEYS_H

#include <QByteArray>

#include <sodium.h>

namespace morvex::test
{

// An Ed25519 key pair made at test time, for signing update archives.
// The test links libsodium (morvex::sodium).
struct SigningKeys {
    QByteArray publicKey{static_cast<int>(crypto_sign_PUBLICKEYBYTES), '\0'};
    QByteArray secretKey{static_cast<int>(crypto_sign_SECRETKEYBYTES), '\0'};

    SigningKeys()
    {
        if (sodium_init() < 0)
            return;
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }

    // The detached signature of message.
    QByteArray sign(const QByteArray& message) const
    {
        QByteArray signature(static_cast<int>(crypto_sign_BYTES), '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

} // namespace morvex::test

#endif
