// morvex_sign_update: the publisher's side of the update signatures.
//
//   morvex_sign_update keygen <secret key file>
//       Makes a new key pair. The secret key goes into the file, which is
//       created new and readable by its owner only; the public key is
//       printed: the value of the build setting MORVEX_UPDATE_PUBLIC_KEY.
//   morvex_sign_update public-key <secret key file>
//       Prints the public key that belongs to a secret key file.
//   morvex_sign_update sign <secret key file> <version> <archive> <output>
//       Writes the signed description of the archive as that version
//       (major.minor.patch): what the update server serves beside it.
//
// Exit code 0 on success, 1 on a failure (with the reason on the standard
// error), 2 on a wrong command line.
#include "common_libs/updateinstall/updatemanifest.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <sodium.h>

#include <cstdio>

namespace
{

// The secret key file: the 64-byte secret key as lower-case hexadecimal
// text and a line break.
constexpr int kSecretKeyFileBytes = 2 * crypto_sign_SECRETKEYBYTES + 1;

int usage()
{
    std::fputs("usage: morvex_sign_update keygen <secret key file>\n"
               "       morvex_sign_update public-key <secret key file>\n"
               "       morvex_sign_update sign <secret key file> <version> <archive> <output>\n",
               stderr);
    return 2;
}

int fail(const QString& reason)
{
    std::fprintf(stderr, "morvex_sign_update: %s\n", qPrintable(reason));
    return 1;
}

// Holds a secret key and wipes it when it goes.
struct SecretKey {
    unsigned char bytes[crypto_sign_SECRETKEYBYTES] = {};
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

QString argument(char* text)
{
    return QString::fromLocal8Bit(text);
}

bool readSecretKey(const QString& path, SecretKey& key, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text = file.read(kSecretKeyFileBytes + 1);
    const bool wellFormed = text.size() == kSecretKeyFileBytes && text.endsWith('\n');
    size_t length = 0;
    const bool decoded = wellFormed &&
                         sodium_hex2bin(key.bytes, sizeof key.bytes, text.constData(),
                                        static_cast<size_t>(text.size() - 1), nullptr, &length, nullptr) == 0 &&
                         length == sizeof key.bytes;
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    if (!decoded) {
        error = QStringLiteral("%1 is not a secret key file of this tool").arg(path);
        return false;
    }
    return true;
}

QByteArray publicKeyHex(const SecretKey& key)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publicKey, key.bytes);
    return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toHex();
}

int keygen(const QString& path)
{
    // Never over an existing key: a release signed with a lost key can no
    // longer be followed by another.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return fail(QStringLiteral("%1 exists; it was not overwritten").arg(path));
    SecretKey key;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(publicKey, key.bytes);
    QByteArray text(kSecretKeyFileBytes, '\0');
    sodium_bin2hex(text.data(), static_cast<size_t>(text.size()), key.bytes, sizeof key.bytes);
    text[kSecretKeyFileBytes - 1] = '\n';
    QSaveFile file(path);
    // The owner alone may read it, from its first byte on.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(text) == text.size() && file.commit();
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    if (!saved)
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    std::printf("%s\n", QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toHex().constData());
    return 0;
}

int printPublicKey(const QString& path)
{
    SecretKey key;
    QString error;
    if (!readSecretKey(path, key, error))
        return fail(error);
    std::printf("%s\n", publicKeyHex(key).constData());
    return 0;
}

int sign(const QString& keyPath, const QByteArray& version, const QString& archive, const QString& output)
{
    SecretKey key;
    QString error;
    if (!readSecretKey(keyPath, key, error))
        return fail(error);
    const std::optional<hv::update::UpdateManifest> manifest = hv::update::describeArchive(archive, version, &error);
    if (!manifest)
        return fail(error);
    const QByteArray text = manifest->text();
    QByteArray signedText(static_cast<int>(crypto_sign_BYTES) + text.size(), '\0');
    unsigned long long length = 0;
    crypto_sign(reinterpret_cast<unsigned char*>(signedText.data()), &length,
                reinterpret_cast<const unsigned char*>(text.constData()), static_cast<unsigned long long>(text.size()),
                key.bytes);
    signedText.truncate(static_cast<int>(length));
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(signedText) != signedText.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(output, file.errorString()));
    std::printf("signed %s as version %s (%lld bytes)\n", qPrintable(archive), qPrintable(manifest->versionString()),
                static_cast<long long>(manifest->size));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return fail(QStringLiteral("the signature library could not be initialised"));
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (command == "keygen" && argc == 3)
        return keygen(argument(argv[2]));
    if (command == "public-key" && argc == 3)
        return printPublicKey(argument(argv[2]));
    if (command == "sign" && argc == 6)
        return sign(argument(argv[2]), QByteArray(argv[3]), argument(argv[4]), argument(argv[5]));
    return usage();
}
