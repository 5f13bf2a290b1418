// The update program's installation: the signed manifest checked before
// unpacking (signature, archive, a newer version), the staged swap of the
// listed files with rollback, and the window's states.
#include "update_manager/src/morvexupdatemanager.h"

#include "testkit/gui/scriptedui.h"
#include "testkit/update/signingkeys.h"
#include "testkit/update/updatearchivewriter.h"
#include "testkit/update/updatefiles.h"
#include "testkit/update/updatewindowprobe.h"
#include "testkit/waitlimit.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using morvex::test::UpdateArchiveWriter;

namespace
{

using KeyPair = morvex::test::SigningKeys;

// Versions compare number by number, not as text: 1.12.3 is newer than 1.9.0 because 12 is greater
// than 9, although "1.12" sorts before "1.9" as a string. Tests that expect an install to succeed
// rely on this order.
const hv::net::Version kInstalled{1, 9, 0};
const hv::net::Version kSigned{1, 12, 3};

// Addresses nobody answers: the window's version request fails at once.
hv::gui::Endpoints offline()
{
    hv::gui::Endpoints e;
    e.versionDocument = QStringLiteral("http://127.0.0.1:9/version.xml");
    e.updateArchive = QStringLiteral("http://127.0.0.1:9/update.php");
    e.updateArchiveSignature = QStringLiteral("http://127.0.0.1:9/update.sig");
    return e;
}

using morvex::test::button;
using morvex::test::statusText;

// Gives each test its own install folder, download folder and signing keys, so nothing one test
// installs or deletes reaches the next. Tests pass the archive to the window through setArchive
// instead of downloading it.
class UpdateInstallTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so no test works on a folder that
    // could not be created.
    void SetUp() override
    {
        ASSERT_TRUE(install_.isValid());
        ASSERT_TRUE(downloads_.isValid());
        morvex::test::writeFile(installPath(QStringLiteral("Morvex")), "old program");
        morvex::test::writeFile(installPath(QStringLiteral("libhvsfm.so")), "old library");
        // This file is not among files_, so it shows whether an install touches something the
        // archive does not list.
        morvex::test::writeFile(installPath(QStringLiteral("settings.ini")), "only here");
        ASSERT_TRUE(hv::net::VersionFile(installPath(QStringLiteral("morvvr.bin")), {}).write(kInstalled));
        // Two entries replace files written above and the third, new.qm, does not exist yet, so
        // one install covers both replacing and adding. Its place at the end also matters to the
        // rollback test.
        files_ = {{QStringLiteral("Morvex"), morvex::test::patternBytes(50000, 1)},
                  {QStringLiteral("libhvsfm.so"), morvex::test::patternBytes(120000, 2)},
                  {QStringLiteral("new.qm"), QByteArray("new")}};
    }

    QString installPath(const QString& name) const { return QDir(install_.path()).filePath(name); }

    // Writes the archive into the download folder; returns its signed manifest.
    QByteArray writeArchive(const QByteArray& archive, const KeyPair& signer)
    {
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(morvex::test::writeFile(archivePath(), archive));
        // The manifest describes exactly the bytes passed in, even when they are not a readable
        // archive. The damaged archive test needs that to get past the signature check.
        return signer.manifest(archive, kSigned.major, kSigned.minor, kSigned.patch);
    }
    hv::net::Version recordedVersion() const
    {
        // The fallback 9.9.9 equals neither kInstalled nor kSigned, so a version file that was
        // lost or cannot be read fails the comparison instead of passing for one of them.
        return hv::net::VersionFile(installPath(QStringLiteral("morvvr.bin")), hv::net::Version{9, 9, 9}).read();
    }
    QString archivePath() const { return QDir(downloads_.path()).filePath(QStringLiteral("update")); }
    QByteArray soundArchive() const
    {
        UpdateArchiveWriter w;
        w.archive(files_, 16384);
        return w.bytes();
    }

    // Presses "Update Morvex" and waits for the install to end.
    void install(MorvexUpdateManager& window)
    {
        window.decomFileData();
        // The wait runs the event loop, so the install can report back to the window. It relies on
        // decomFileData setting this text before it returns; otherwise the condition would hold at
        // once. A time-out leaves only this helper, so callers still have to check the final
        // status themselves.
        QTRY_VERIFY_WITH_TIMEOUT(statusText(window) != QLatin1String("Updating Morvex......."), 20000);
    }

    QStringList leftovers() const
    {
        // The names begin with a dot, so without QDir::Hidden the list would be empty on Unix even
        // when staging folders were left behind.
        return QDir(install_.path())
            .entryList(QStringList{QStringLiteral(".update-*")},
                       QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir install_;
    QTemporaryDir downloads_;
    QVector<UpdateArchiveWriter::File> files_;
    KeyPair keys_;
    morvex::test::ScriptedUi ui_;
    // Declared after ui_ because it refers to it: members are built in this order and destroyed in
    // reverse, so the services are released while ui_ still exists.
    morvex::test::ScopedUiServices scopedUi_{ui_};
};

TEST_F(UpdateInstallTest, InstallsASignedArchive)
{
    MorvexUpdateManager window(install_.path(), offline());
    window.setPublicKey(keys_.publicKey);
    // The manifest is signed with the private half of the key set on the line before. The window
    // has to know that key before decomFileData checks the signature.
    window.setArchive(archivePath(), writeArchive(soundArchive(), keys_));
    install(window);

    EXPECT_EQ(statusText(window), QStringLiteral("Updating completed."));
    // Not the count of unpacked chunks that the bar showed last.
    EXPECT_EQ(window.findChild<QProgressBar*>()->value(), 100);
    EXPECT_TRUE(button(window, QStringLiteral("Done"))->isEnabled());
    // A finished update cannot be started again from the same window; only "Done" is left to
    // press.
    EXPECT_FALSE(button(window, QStringLiteral("Update Morvex"))->isEnabled());
    for (const auto& f : files_)
        EXPECT_EQ(morvex::test::readFile(installPath(f.name)), f.content) << f.name.toStdString();
    EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("settings.ini"))), QByteArray("only here"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    // The archive goes after a successful install as well as after a refusal.
    EXPECT_FALSE(QFile::exists(archivePath()));
    // The recorded version is what the next update is compared with. If it stayed at 1.9.0, this
    // same archive would count as newer again.
    EXPECT_EQ(recordedVersion(), kSigned);
    ui_.verify();
}

// Nothing is unpacked without a valid signature over a manifest that names
// this archive and a newer version: a genuinely signed older update (a
// rollback), the installed one again, or a signature in the older form that
// names no version are refused like forgeries. The archive is deleted.
TEST_F(UpdateInstallTest, RefusesForgeriesRollbacksAndUnversionedSignatures)
{
    // A key pair of its own, different from keys_, so its signatures are well formed but do not
    // match the public key the window is given.
    const KeyPair stranger;
    const QByteArray archive = soundArchive();
    QByteArray tampered = archive;
    // Flipping the lowest bit is sure to change the byte, whatever its value: 0x40 becomes 0x41
    // and 0x41 becomes 0x40. The length stays the same, so only the content gives the change away.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    struct Case {
        const char* name;
        QByteArray archive;
        QByteArray manifest;
        // Part of the expected warning. It shows which check refused the update, so a case cannot
        // pass because some other check happened to fail first.
        QString reason;
    };
    // Each case differs from an installable update in one respect only. With 1.9.0 installed,
    // 1.0.0 is refused as older and 1.9.0 as equal, so the version has to be strictly greater. The
    // last case has a genuine signature and a newer version, but describes other bytes.
    const Case cases[] = {
        {"tampered archive", tampered, keys_.manifest(archive, 1, 12, 3), QStringLiteral("not the archive")},
        {"foreign key", archive, stranger.manifest(archive, 1, 12, 3), QStringLiteral("signature is not valid")},
        {"no signature", archive, QByteArray(), QStringLiteral("not signed")},
        {"signature without a version", archive, keys_.sign(archive), QStringLiteral("not signed")},
        {"older version", archive, keys_.manifest(archive, 1, 0, 0),
         QStringLiteral("version 1.0.0, which is not newer than the installed version 1.9.0")},
        {"installed version again", archive, keys_.manifest(archive, 1, 9, 0),
         QStringLiteral("version 1.9.0, which is not newer")},
        {"manifest of another archive", archive, keys_.manifest(archive + "x", 1, 12, 3),
         QStringLiteral("not the archive")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = morvex::test::snapshot(install_.path());
        // Written anew for each case, because the refusal before it deleted the file.
        ASSERT_TRUE(morvex::test::writeFile(archivePath(), c.archive));
        MorvexUpdateManager window(install_.path(), offline());
        window.setPublicKey(keys_.publicKey);
        window.setArchive(archivePath(), c.manifest);
        ui_.expectWarning(c.reason);
        // Called directly and not through install(): these refusals are complete when the call
        // returns, so the warning and the folder can be checked without waiting.
        window.decomFileData();
        ui_.verify();
        EXPECT_EQ(morvex::test::snapshot(install_.path()), before);
        EXPECT_EQ(recordedVersion(), kInstalled);
        EXPECT_FALSE(QFile::exists(archivePath()));
        EXPECT_FALSE(button(window, QStringLiteral("Done"))->isEnabled());
    }
}

// A version file that is missing or holds no version counts as the version
// this program was built as, never as less: a genuinely signed update older
// than the running program is refused all the same.
TEST_F(UpdateInstallTest, AMissingOrDamagedVersionFileLetsNoOlderUpdateIn)
{
    const hv::net::Version built = hv::net::builtVersion();
    // If a damaged version file were read as 0.0.0, version 0.0.5 would count as newer and be
    // installed. Compared with the built version it is older and has to be refused.
    const hv::net::Version older{0, 0, 5}; // above the file's own defaults, below any release
    // The cases prove something only while the built version is above 0.0.5; otherwise accepting
    // the update would be correct.
    ASSERT_GT(built, older);
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // none: no file
    };
    const Case cases[] = {
        {"missing", std::nullopt}, {"not hexadecimal", QByteArray("zz garbage")}, {"empty", QByteArray()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString versionFile = installPath(QStringLiteral("morvvr.bin"));
        QFile::remove(versionFile);
        // Tests whether there is a value, not whether it has bytes: the "empty" case writes a file
        // of length zero, while "missing" leaves the file removed.
        if (c.content)
            ASSERT_TRUE(morvex::test::writeFile(versionFile, *c.content));
        const QByteArray archive = soundArchive();
        ASSERT_TRUE(morvex::test::writeFile(archivePath(), archive));
        MorvexUpdateManager window(install_.path(), offline());
        window.setPublicKey(keys_.publicKey);
        // Signed with the right key over the right archive, so the version is the only ground left
        // for refusing it.
        window.setArchive(archivePath(), keys_.manifest(archive, older.major, older.minor, older.patch));
        // The warning has to name the built version as the installed one, which shows where the
        // comparison took its value from.
        ui_.expectWarning(QStringLiteral("not newer than the installed version ") + built.toString());
        window.decomFileData();
        ui_.verify();
        EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("Morvex"))), QByteArray("old program"));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    }
}

// The publisher's tool: a key made with it, a description it signs, and the
// update program installs the archive; one byte changed in the description or
// in the archive, and it refuses. The secret key is readable by its owner
// alone and never overwritten.
TEST_F(UpdateInstallTest, WhatTheSigningToolSignsIsInstalledAndAChangedByteRefused)
{
    QTemporaryDir publisher;
    const QString key = publisher.filePath(QStringLiteral("release.key"));
    // Runs the signing tool to its end and returns its exit code, or -1 after a crash. The
    // separate value keeps a crash from passing where exit code 1 is expected.
    auto tool = [](const QStringList& arguments, QByteArray* output = nullptr) {
        QProcess process;
        process.start(QStringLiteral(MORVEX_SIGN_TOOL), arguments);
        EXPECT_TRUE(process.waitForFinished(morvex::testkit::waitLimit(30000)));
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    QByteArray printed;
    ASSERT_EQ(tool({QStringLiteral("keygen"), key}, &printed), 0);
    const QByteArray publicKey = QByteArray::fromHex(printed.trimmed());
    // 32 bytes are 64 hexadecimal digits. fromHex skips characters that are not hexadecimal, so
    // other output would show up here as a wrong length.
    ASSERT_EQ(publicKey.size(), 32) << printed.toStdString();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masking leaves only the group and other bits, and none of them may be set. The owner's own
    // bits are not checked.
    EXPECT_EQ(QFile::permissions(key) & others, QFileDevice::Permissions());
    const QByteArray secret = morvex::test::readFile(key);
    // A second keygen on the same path has to fail and leave the file as it was. A replaced key
    // could no longer sign updates for programs that hold the first public key.
    EXPECT_EQ(tool({QStringLiteral("keygen"), key}), 1);
    EXPECT_EQ(morvex::test::readFile(key), secret);
    QByteArray again;
    EXPECT_EQ(tool({QStringLiteral("public-key"), key}, &again), 0);
    // The public key can be had again from the key file alone, in the same form in which keygen
    // printed it.
    EXPECT_EQ(again, printed);

    const QByteArray archive = soundArchive();
    const QString release = publisher.filePath(QStringLiteral("update.bin"));
    const QString description = publisher.filePath(QStringLiteral("update.bin.sig"));
    ASSERT_TRUE(morvex::test::writeFile(release, archive));
    // "1.12" has only two numbers; the tool wants all three and exits with 1. The next call passes
    // 1.12.3 for the same files and succeeds.
    EXPECT_EQ(tool({QStringLiteral("sign"), key, QStringLiteral("1.12"), release, description}), 1);
    ASSERT_EQ(tool({QStringLiteral("sign"), key, kSigned.toString(), release, description}), 0);
    const QByteArray signedDescription = morvex::test::readFile(description);

    // Takes the bytes by value, so the archive and description that the other cases share stay
    // unchanged.
    auto flipped = [](QByteArray bytes, int at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray archive;
        QByteArray description;
        QString refusal; // empty: installed
    };
    // The case that installs has to come last. It replaces "old program", which the refused cases
    // still expect to find, and records 1.12.3, after which the same version would no longer be
    // newer.
    const Case cases[] = {
        {"a byte of the description changed", archive, flipped(signedDescription, signedDescription.size() - 20),
         QStringLiteral("signature is not valid")},
        {"a byte of the signature changed", archive, flipped(signedDescription, 3),
         QStringLiteral("signature is not valid")},
        {"a byte of the archive changed", flipped(archive, archive.size() / 2), signedDescription,
         QStringLiteral("not the archive")},
        {"as signed", archive, signedDescription, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(morvex::test::writeFile(archivePath(), c.archive));
        MorvexUpdateManager window(install_.path(), offline());
        window.setPublicKey(publicKey);
        window.setArchive(archivePath(), c.description);
        // A refusal is complete when decomFileData returns, while an accepted archive is installed
        // in the background and needs the wait in install().
        if (!c.refusal.isEmpty()) {
            ui_.expectWarning(c.refusal);
            window.decomFileData();
            ui_.verify();
            EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("Morvex"))), QByteArray("old program"));
            continue;
        }
        install(window);
        ui_.verify();
        EXPECT_EQ(statusText(window), QStringLiteral("Updating completed."));
        for (const auto& f : files_)
            EXPECT_EQ(morvex::test::readFile(installPath(f.name)), f.content) << f.name.toStdString();
        EXPECT_EQ(recordedVersion(), kSigned);
    }
}

// While another program holds the program folder (here one that stages an
// update), "Update Morvex" says so and changes nothing; once that program is
// gone, its staging is cleared and the update installs.
TEST_F(UpdateInstallTest, AnUpdateRunningElsewhereIsWaitedFor)
{
    QProcess other;
    other.start(QStringLiteral(MORVEX_SWAP_CHILD), {QStringLiteral("stage"), install_.path()});
    ASSERT_TRUE(other.waitForStarted(morvex::testkit::waitLimit(10000)));
    // The child prints a line once it has got far enough. Output may arrive in pieces, hence the
    // loop; if the child ends or stays silent, the assertion stops the test instead of letting it
    // hang.
    while (!other.canReadLine())
        ASSERT_TRUE(other.waitForReadyRead(morvex::testkit::waitLimit(20000)));
    // Read after the child has reported, so the comparison below is with the folder as the child
    // left it and not with an assumed content.
    const auto program = morvex::test::readFile(installPath(QStringLiteral("Morvex")));
    {
        MorvexUpdateManager window(install_.path(), offline());
        window.setPublicKey(keys_.publicKey);
        window.setArchive(archivePath(), writeArchive(soundArchive(), keys_));
        ui_.expectWarning(QStringLiteral("Another program is installing an update"));
        window.decomFileData();
        ui_.verify();
        EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("Morvex"))), program);
        EXPECT_FALSE(button(window, QStringLiteral("Done"))->isEnabled());
    }
    // Killed and not asked to quit, so the child has no chance to clean up and its staging folder
    // stays behind. Waiting for its end makes sure it no longer holds the program folder.
    other.kill();
    ASSERT_TRUE(other.waitForFinished(morvex::testkit::waitLimit(20000)));

    // An update that was only staged has replaced no file, so there is nothing to restore and the
    // outcome is NothingToDo. The staging folder is removed all the same, as the next check shows.
    ASSERT_EQ(hv::update::recoverInterruptedInstall(install_.path()).outcome, hv::update::InstallRecovery::NothingToDo);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    MorvexUpdateManager window(install_.path(), offline());
    window.setPublicKey(keys_.publicKey);
    window.setArchive(archivePath(), writeArchive(soundArchive(), keys_));
    install(window);
    ui_.verify();
    EXPECT_EQ(statusText(window), QStringLiteral("Updating completed."));
    EXPECT_EQ(recordedVersion(), kSigned);
}

// A signed archive that does not read to its end installs nothing.
TEST_F(UpdateInstallTest, DamagedArchiveInstallsNothing)
{
    const auto before = morvex::test::snapshot(install_.path());
    const QByteArray archive = soundArchive();
    MorvexUpdateManager window(install_.path(), offline());
    window.setPublicKey(keys_.publicKey);
    // The last 100 bytes are cut off before signing, so the signature and the archive's identity
    // are in order and the damage is found only while unpacking.
    window.setArchive(archivePath(), writeArchive(archive.left(archive.size() - 100), keys_));
    ui_.expectWarning(QStringLiteral("damaged"));
    // Unlike a refused manifest, this failure comes after the install has started, so the test has
    // to wait for it.
    install(window);
    ui_.verify();
    EXPECT_EQ(morvex::test::snapshot(install_.path()), before);
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_FALSE(button(window, QStringLiteral("Done"))->isEnabled());
}

// A file that cannot be replaced midway puts every file back as it was.
TEST_F(UpdateInstallTest, FailureMidwayRestoresEveryFile)
{
    // Puts a folder that is not empty where the file new.qm should go, so that file cannot be
    // moved into place. It is the last one listed, after the two that replace existing files,
    // which then have to be put back.
    ASSERT_TRUE(QDir(install_.path()).mkpath(QStringLiteral("new.qm/inside")));
    // Taken after the obstacle is created, so the folder new.qm belongs to the state that must be
    // restored.
    const auto before = morvex::test::snapshot(install_.path());
    MorvexUpdateManager window(install_.path(), offline());
    window.setPublicKey(keys_.publicKey);
    window.setArchive(archivePath(), writeArchive(soundArchive(), keys_));
    ui_.expectWarning(QStringLiteral("could not be installed"));
    install(window);
    ui_.verify();
    EXPECT_EQ(morvex::test::snapshot(install_.path()), before);
    EXPECT_FALSE(button(window, QStringLiteral("Done"))->isEnabled());
}

// A system-wide install (here a folder nobody can create files in) is left alone.
TEST_F(UpdateInstallTest, UnwritableInstallFolderChangesNothing)
{
    // Not even root can create files in /proc, whereas a folder with its write permission removed
    // would not stop a test run as root.
    MorvexUpdateManager window(QStringLiteral("/proc"), offline());
    window.setPublicKey(keys_.publicKey);
    window.setArchive(archivePath(), writeArchive(soundArchive(), keys_));
    ui_.expectWarning(QStringLiteral("cannot be written"));
    window.decomFileData();
    ui_.verify();
    // Here the folder is at fault and not the archive, so the archive is kept, unlike after a
    // refused signature or version.
    EXPECT_TRUE(QFile::exists(archivePath()));
}

TEST_F(UpdateInstallTest, CopyFilesSwapsOnlyTheListedFiles)
{
    MorvexUpdateManager window(install_.path(), offline());
    // Lies inside the install folder and so on the same file system, where files can be moved by
    // renaming.
    QTemporaryDir source(QDir(install_.path()).filePath(QStringLiteral("staging-XXXXXX")));
    ASSERT_TRUE(source.isValid());
    morvex::test::writeFile(source.filePath(QStringLiteral("Morvex")), "new program");
    morvex::test::writeFile(source.filePath(QStringLiteral("added")), "added");
    // This file and the folder below are in the source but not in the list, so they must not turn
    // up in the install folder.
    morvex::test::writeFile(source.filePath(QStringLiteral("unlisted")), "never copied");
    QDir(source.path()).mkdir(QStringLiteral("folder"));

    ASSERT_TRUE(window.copyFiles(source.path(), install_.path(), {QStringLiteral("Morvex"), QStringLiteral("added")}))
        << window.lastError().toStdString();
    EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("Morvex"))), QByteArray("new program"));
    EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("added"))), QByteArray("added"));
    EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("settings.ini"))), QByteArray("only here"));
    EXPECT_FALSE(QFile::exists(installPath(QStringLiteral("unlisted"))));
    EXPECT_FALSE(QFile::exists(installPath(QStringLiteral("folder"))));

    // Names are outside input even here.
    EXPECT_FALSE(window.copyFiles(source.path(), install_.path(), {QStringLiteral("../escape")}));
    // A source folder that does not exist is an error even with an empty list, where there would
    // be nothing to copy.
    EXPECT_FALSE(window.copyFiles(installPath(QStringLiteral("missing")), install_.path(), {}));
}

TEST_F(UpdateInstallTest, RemoveFolderDeletesEverythingBelowButFollowsNoLink)
{
    MorvexUpdateManager window(install_.path(), offline());
    const QString folder = installPath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/a/b")));
    morvex::test::writeFile(folder + QStringLiteral("/a/b/f"), "x");
    // If hidden entries were passed over, the folder would not be empty at the end and could not
    // be removed.
    morvex::test::writeFile(folder + QStringLiteral("/.hidden"), "x");
    // The link leads to a folder outside the one being removed. Only the link itself may go:
    // descending into it would delete the file "kept" written below.
    ASSERT_TRUE(QFile::link(downloads_.path(), folder + QStringLiteral("/link")));
    morvex::test::writeFile(QDir(downloads_.path()).filePath(QStringLiteral("kept")), "kept");

    EXPECT_TRUE(window.removeFolder(folder));
    EXPECT_FALSE(QFile::exists(folder));
    EXPECT_TRUE(QFile::exists(QDir(downloads_.path()).filePath(QStringLiteral("kept"))));
}

TEST(UpdateWindowTest, ButtonsFollowTheCheckBox)
{
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scoped(ui);
    QTemporaryDir folder;
    MorvexUpdateManager window(folder.path(), offline());
    QPushButton* download = button(window, QStringLiteral("Download"));
    QPushButton* update = button(window, QStringLiteral("Update Morvex"));
    QPushButton* done = button(window, QStringLiteral("Done"));
    ASSERT_TRUE(download && update && done);
    // EXPECT_FALSE over the joined conditions holds only if all three buttons are disabled.
    EXPECT_FALSE(download->isEnabled() || update->isEnabled() || done->isEnabled());
    QCheckBox* box = window.findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    box->setChecked(true);
    EXPECT_TRUE(download->isEnabled());
    // Ticking the box releases only the download; the other two buttons stay disabled because
    // there is no archive yet.
    EXPECT_FALSE(update->isEnabled() || done->isEnabled());
    box->setChecked(false);
    EXPECT_FALSE(download->isEnabled());

    // "Update Morvex" without an archive changes only the status text.
    window.decomFileData();
    // The status keeps the text of a running update, so the install() helper of the other tests
    // would wait here until its time-out.
    EXPECT_EQ(statusText(window), QStringLiteral("Updating Morvex......."));
    // The folder was empty to begin with, so a size of 0 means that no staging folder or version
    // file was created.
    EXPECT_EQ(morvex::test::snapshot(folder.path()).size(), 0);
}

} // namespace
