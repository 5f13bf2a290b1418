// Installing signed update patches: the sound installation, refusal of
// unsigned, tampered and path-escaping patches, and rollback when a file
// cannot be put in place.
#include "common_libs/SharedData/updatepatchinstaller.h"
#include "common_libs/updateinstall/stagedinstall.h"

#include "testkit/update/updatefiles.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <sodium.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Builds signed patches in memory, hands them to UpdatePatchInstaller and compares the
// installation folder before and after. Entries are serialised by packEntries and compressed by
// makePatch; the signature then covers the compressed bytes, which are what the installer
// receives. Each test gets a new key pair and a temporary installation holding an executable
// program and one library. Folder, public key and, for a patch in memory, the signature are set
// before install() is called. Refusals and rollbacks are judged mainly by comparing snapshots of
// the folder.
struct Entry {
    QByteArray content;
    QString name;
    QString folder;
};

// The count is passed separately from the entries so that a test can declare a false one, such as
// 0x7fffffff for a single entry. The layout is the count, then content, name and folder for each
// entry, and this order must match what the installer reads.
QByteArray packEntries(const std::vector<Entry>& entries, qint32 declaredCount)
{
    QByteArray raw;
    QDataStream out(&raw, QIODevice::WriteOnly);
    // Fixes how QByteArray and QString are encoded, so the bytes do not depend on the Qt release
    // that builds the test. It has to agree with the version the installer reads.
    out.setVersion(QDataStream::Qt_4_8);
    out << declaredCount;
    for (const Entry& e : entries)
        out << e.content << e.name << e.folder;
    return raw;
}

// qCompress puts the unpacked length in four bytes ahead of the zlib data, so the result is what
// qUncompress expects and not a bare zlib stream.
QByteArray makePatch(const std::vector<Entry>& entries)
{
    return qCompress(packEntries(entries, static_cast<qint32>(entries.size())));
}

using morvex::test::readFile;
using morvex::test::snapshot;

// The assertions return from this helper alone, so after a failure the calling test is marked
// failed but runs on. An existing file is emptied before it is written.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(content), content.size());
}

class UpdatePatchInstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
        // failure. Later tests in the same process therefore get 1, which must pass.
        ASSERT_GE(sodium_init(), 0);
        // libsodium writes through raw pointers and cannot enlarge the arrays, so both need their
        // full size before the keys are made.
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        writeFile(root + "/Morvex", "old program");
        // The owner's execute bit is set so that tests can see whether it survives a replacement
        // and a rollback.
        QFile::setPermissions(root + "/Morvex", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir(root).mkdir("lib"));
        writeFile(root + "/lib/libhvmodel.so", "old library");
    }

    // The key is a parameter so that a test can sign with a foreign one; it must hold
    // crypto_sign_SECRETKEYBYTES bytes. A detached signature has a fixed length, so the length
    // output is passed as null.
    QByteArray sign(const QByteArray& data, const QByteArray& key) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()),
                             reinterpret_cast<const unsigned char*>(key.constData()));
        return sig;
    }

    // The patch is taken by value because the installer works on the array it is pointed to and
    // leaves the unpacked data in it. The caller's copy stays compressed and can be signed or
    // installed again.
    bool installInMemory(QByteArray patch, const QByteArray& signature, QString* error = nullptr)
    {
        UpdatePatchInstaller installer(&patch);
        installer.setInstallDirectory(root);
        installer.setPublicKey(publicKey);
        installer.setSignature(signature);
        const bool ok = installer.install();
        if (error)
            *error = installer.errorString();
        return ok;
    }

    // Deletes the installation when the fixture is destroyed. The fixture is built anew for each
    // test, so no test sees files from another.
    QTemporaryDir dir;
    QString root;
    QByteArray publicKey, secretKey;
};

TEST_F(UpdatePatchInstallerTest, SignedPatchReplacesFilesAndCreatesFolders)
{
    // The folder "." means the installation root. The last entry mixes separators:
    // "share\\doc/./x" has its backslash treated as a slash and its "." dropped, so the file lands
    // in share/doc/x.
    const QByteArray patch = makePatch({{"new program", "Morvex", "."},
                                        {"plugin bytes", "libjpeg.so", "plugins"},
                                        {"new library", "libhvmodel.so", "lib"},
                                        {"deep", "a.txt", "share\\doc/./x"}});
    // The installer changes this copy, while patch keeps the compressed bytes for signing and for
    // the comparison with qUncompress further down.
    QByteArray data = patch;
    UpdatePatchInstaller installer(&data);
    installer.setInstallDirectory(root);
    installer.setPublicKey(publicKey);
    installer.setSignature(sign(patch, secretKey));
    ASSERT_TRUE(installer.install()) << installer.errorString().toStdString();

    EXPECT_EQ(readFile(root + "/Morvex"), QByteArray("new program"));
    EXPECT_EQ(readFile(root + "/plugins/libjpeg.so"), QByteArray("plugin bytes"));
    EXPECT_EQ(readFile(root + "/lib/libhvmodel.so"), QByteArray("new library"));
    EXPECT_EQ(readFile(root + "/share/doc/x/a.txt"), QByteArray("deep"));
    // A replaced program keeps its permissions.
    EXPECT_TRUE(QFile::permissions(root + "/Morvex") & QFile::ExeOwner);
    // The caller's bytes now hold the unpacked patch.
    EXPECT_EQ(data, qUncompress(patch));
    // No staging or backup folder is left behind.
    EXPECT_EQ(QDir(root)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
                  .join(' ')
                  .toStdString(),
              "Morvex lib plugins share");
}

// While another program updates the folder (it holds the folder's lock), a
// patch changes nothing and says why; once the lock is gone it installs.
TEST_F(UpdatePatchInstallerTest, APatchWaitsForNoOtherUpdateOfTheFolder)
{
    const QByteArray patch = makePatch({{"new program", "Morvex", "."}});
    {
        // Holds the lock until the closing brace, where its destructor releases it for the second
        // attempt. Both holders live in one process here, so the lock has to exclude a second
        // holder within the same process too.
        const hv::update::InstallLock other(root);
        ASSERT_TRUE(other.isLocked());
        QString error;
        EXPECT_FALSE(installInMemory(patch, sign(patch, secretKey), &error));
        EXPECT_TRUE(error.contains(QLatin1String("Another program"))) << error.toStdString();
        EXPECT_EQ(readFile(root + "/Morvex"), QByteArray("old program"));
        // Hidden names must be listed because these begin with a dot. Just those that also contain
        // "temp" count, so another .update-* entry present while the lock is held does not fail
        // the test.
        EXPECT_TRUE(QDir(root)
                        .entryList({QStringLiteral(".update-*")}, QDir::AllEntries | QDir::Hidden)
                        .filter(QStringLiteral("temp"))
                        .isEmpty());
    }
    QString error;
    ASSERT_TRUE(installInMemory(patch, sign(patch, secretKey), &error)) << error.toStdString();
    EXPECT_EQ(readFile(root + "/Morvex"), QByteArray("new program"));
}

TEST_F(UpdatePatchInstallerTest, PatchFileWithSignatureBesideIt)
{
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    const QByteArray patch = makePatch({{"from file", "Morvex", "."}});
    const QString path = downloads.filePath("ProductUpdate.hvpatch");
    writeFile(path, patch);

    // Given a path, the installer looks for the signature in a file beside the patch, so
    // setSignature is not called. That file does not exist yet, and the installation must be
    // refused.
    UpdatePatchInstaller unsignedInstaller(path);
    unsignedInstaller.setInstallDirectory(root);
    unsignedInstaller.setPublicKey(publicKey);
    EXPECT_FALSE(unsignedInstaller.install());
    EXPECT_EQ(readFile(root + "/Morvex"), QByteArray("old program"));

    // The signature file is the patch path plus ".sig" and holds the raw signature bytes. Writing
    // it is the one change between the two attempts, which ties the earlier refusal to its
    // absence.
    writeFile(path + ".sig", sign(patch, secretKey));
    UpdatePatchInstaller installer(path);
    installer.setInstallDirectory(root);
    installer.setPublicKey(publicKey);
    ASSERT_TRUE(installer.install()) << installer.errorString().toStdString();
    EXPECT_EQ(readFile(root + "/Morvex"), QByteArray("from file"));

    // A patch that cannot be opened must end in a failure with a message, just as a refused one
    // does.
    UpdatePatchInstaller missing(downloads.filePath("absent.hvpatch"));
    missing.setInstallDirectory(root);
    missing.setPublicKey(publicKey);
    EXPECT_FALSE(missing.install());
    EXPECT_FALSE(missing.errorString().isEmpty());
}

TEST_F(UpdatePatchInstallerTest, RefusedPatchesLeaveInstallationUntouched)
{
    QByteArray otherPublic(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray otherSecret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(otherPublic.data()),
                        reinterpret_cast<unsigned char*>(otherSecret.data()));

    const QByteArray good = makePatch({{"new program", "Morvex", "."}, {"x", "y.so", "lib"}});
    QByteArray tampered = good;
    // Flips a single bit and keeps the length, so the signature made for the good patch no longer
    // matches.
    tampered[tampered.size() - 3] = static_cast<char>(tampered[tampered.size() - 3] ^ 0x40);
    // The count takes 4 bytes and the content 4 + 11, which makes 19; cutting at 20 leaves one
    // byte of the name's length. The compression itself is intact, so the damage shows up when the
    // entries are read.
    const QByteArray truncated = qCompress(packEntries({{"new program", "Morvex", "."}}, 1).left(20));
    // With 2147483647 entries declared and one present, the installer has to stop at the end of
    // the data and cannot rely on the count for its loop or its memory.
    const QByteArray hugeCount = qCompress(packEntries({{"p", "Morvex", "."}}, 0x7fffffff));
    const QByteArray negativeCount = qCompress(packEntries({}, -1));
    const QByteArray notCompressed("not a patch at all");

    // A valid entry comes first, so an installer that wrote files before checking every path would
    // already have replaced Morvex, and the snapshot would differ.
    auto escaping = [](const QString& name, const QString& folder) {
        return makePatch({{"new program", "Morvex", "."}, {"evil", name, folder}});
    };

    struct Case {
        const char* label;
        QByteArray patch;
        QByteArray signature;
    };
    // A null signature asks the loop below to sign the patch properly, except in the row labelled
    // "unsigned", which is passed on without one. Renaming that label would have the row signed
    // and then installed.
    const std::vector<Case> cases = {
        {"unsigned", good, QByteArray()},
        {"short signature", good, sign(good, secretKey).left(32)},
        {"tampered", tampered, sign(good, secretKey)},
        {"other key", good, sign(good, otherSecret)},
        {"parent folder", escaping("evil.so", ".."), QByteArray()},
        {"parent inside folder", escaping("evil.so", "lib/../../out"), QByteArray()},
        {"absolute folder", escaping("evil.so", "/tmp"), QByteArray()},
        {"windows absolute folder", escaping("evil.so", "C:\\Windows"), QByteArray()},
        {"backslash root folder", escaping("evil.so", "\\share"), QByteArray()},
        {"name with separator", escaping("../evil.so", "."), QByteArray()},
        {"name with backslash", escaping("..\\evil.so", "."), QByteArray()},
        {"dot-dot name", escaping("..", "lib"), QByteArray()},
        {"empty name", escaping("", "."), QByteArray()},
        {"empty folder", escaping("evil.so", ""), QByteArray()},
        {"truncated", truncated, QByteArray()},
        {"huge count", hugeCount, QByteArray()},
        {"negative count", negativeCount, QByteArray()},
        {"not compressed", notCompressed, QByteArray()},
    };

    // Taken once and compared after each case, so a change that slips through also fails the cases
    // after it; the first failing label is the one to look at.
    const auto before = snapshot(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cases without their own signature are correctly signed: they must
        // be refused for their content.
        const QByteArray signature =
            c.signature.isNull() && QByteArray(c.label) != "unsigned" ? sign(c.patch, secretKey) : c.signature;
        QString error;
        EXPECT_FALSE(installInMemory(c.patch, signature, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(snapshot(root), before);
    }

    // Without a configured key nothing is accepted.
    QByteArray data = good;
    // The signature is genuine, so the empty key is the sole reason to refuse. The bytes must also
    // stay compressed, which shows that the refusal comes before the unpacked data replaces them.
    UpdatePatchInstaller noKey(&data);
    noKey.setInstallDirectory(root);
    noKey.setPublicKey(QByteArray());
    noKey.setSignature(sign(good, secretKey));
    EXPECT_FALSE(noKey.install());
    EXPECT_EQ(data, good);
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(UpdatePatchInstallerTest, FailureWhilePuttingFilesInPlaceRestoresOldFiles)
{
    // The third target is a folder, so it cannot be replaced by a file: the
    // first two entries are already in place by then and must be undone.
    ASSERT_TRUE(QDir(root).mkpath("plugins/blocked.so/inner"));
    // Taken after the blocking folder is made, so that folder and its inner one belong to the
    // state that must come back.
    const auto before = snapshot(root);
    // The order matters: a replaced file and a new file in new folders precede the blocked target,
    // so the rollback has both kinds to undo. The entry after it would change the library if the
    // installer carried on past the failure.
    const QByteArray patch = makePatch({{"new program", "Morvex", "."},
                                        {"fresh", "new.so", "added/deeper"},
                                        {"blocked", "blocked.so", "plugins"},
                                        {"never", "libhvmodel.so", "lib"}});
    QString error;
    EXPECT_FALSE(installInMemory(patch, sign(patch, secretKey), &error));
    EXPECT_TRUE(error.contains("blocked.so")) << error.toStdString();
    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(QFile::permissions(root + "/Morvex") & QFile::ExeOwner);
}

TEST_F(UpdatePatchInstallerTest, LaterEntryForSameFileWinsAndRollsBackInOrder)
{
    // Two entries for one target are accepted and applied in order, so the second content remains.
    const QByteArray patch = makePatch({{"first", "Morvex", "."}, {"second", "Morvex", "."}});
    ASSERT_TRUE(installInMemory(patch, sign(patch, secretKey)));
    EXPECT_EQ(readFile(root + "/Morvex"), QByteArray("second"));

    ASSERT_TRUE(QDir(root).mkpath("dir.so"));
    const auto before = snapshot(root);
    // Morvex holds "second" at this point and is replaced twice before dir.so, a folder, stops the
    // installation. The undo must lead back past "third" to "second"; restoring the backups in the
    // order they were made could leave "third" in place.
    const QByteArray failing = makePatch({{"third", "Morvex", "."}, {"fourth", "Morvex", "."}, {"x", "dir.so", "."}});
    EXPECT_FALSE(installInMemory(failing, sign(failing, secretKey)));
    EXPECT_EQ(snapshot(root), before);
}

} // namespace
