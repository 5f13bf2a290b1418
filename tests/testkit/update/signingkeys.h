#ifndef MORVEX_TESTKIT_SIGNINGKEYS_H
#define MORVEX_TESTKIT_SIGNINGKEYS_H

#include "common_libs/updateinstall/updatemanifest.h"

#include <QByteArray>

#include <sodium.h>

namespace morvex::test
{

// An Ed25519 key pair made at test time, for signing updates as their
// publisher does. The test links libsodium (morvex::sodium) and hvupdateinstall.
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

    // The served manifest of an update: the text naming version and archive,
    // signed (the signature followed by the text).
    QByteArray manifest(const QByteArray& archive, int major, int minor, int patch) const
    {
        hv::update::UpdateManifest m;
        m.major = major;
        m.minor = minor;
        m.patch = patch;
        m.size = archive.size();
        m.sha256 = QByteArray(static_cast<int>(crypto_hash_sha256_BYTES), '\0');
        crypto_hash_sha256(reinterpret_cast<unsigned char*>(m.sha256.data()),
                           reinterpret_cast<const unsigned char*>(archive.constData()),
                           static_cast<unsigned long long>(archive.size()));
        return signText(m.text());
    }

    // Any text signed in the served form.
    QByteArray signText(const QByteArray& text) const { return sign(text) + text; }
};

} // namespace morvex::test

#endif
