// The update program's download side against a server on 127.0.0.1: the
// signed manifest and the archive, the redirect question, Retry and Cancel,
// closing during a download, the version recorded only after a successful
// install and only as signed, rollbacks and oversized answers refused, and
// the window's word when the server cannot be reached.
#include "update_manager/src/morvexupdatemanager.h"
#include "update_manager/src/updateservices.h"

#include "testkit/gui/scriptedui.h"
#include "testkit/net/localhttpserver.h"
#include "testkit/update/signingkeys.h"
#include "testkit/update/updatearchivewriter.h"
#include "testkit/update/updatefiles.h"
#include "testkit/update/updatewindowprobe.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using morvex::test::UpdateArchiveWriter;
using morvex::testkit::HttpAnswer;
using morvex::testkit::LocalHttpServer;
using morvex::testkit::waitUntil;

namespace
{

// The minor numbers are chosen so that order depends on comparing numbers: 12 is above 9, but as
// text "1.12.3" would sort before "1.9.0". The signed version must be newer than the installed
// one, or the manifest is refused before the archive is asked for.
const hv::net::Version kServerVersion{1, 12, 3};
const hv::net::Version kInstalled{1, 9, 0};
// What a hostile version document announces to freeze the program.
const hv::net::Version kFrozen{2147483647, 2147483647, 2147483647};

// Scripted answers, and a hook run when a box whose text holds a part is shown
// (the test changes the server between two attempts there).
class HookedUi : public morvex::test::ScriptedUi
{
public:
    // One hook is kept at a time, so a second call replaces the first. It is not cleared after
    // running and fires again for a later box with the same text; whatever it captures by
    // reference must live as long as boxes can appear.
    void onBox(const QString& part, std::function<void()> hook)
    {
        part_ = part;
        hook_ = std::move(hook);
    }
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        // The hook runs before the scripted answer is returned, so a server changed here is
        // already changed when the code that asked acts on the answer. Testing hook_ first
        // matters: part_ starts empty, every text contains an empty string, and calling an empty
        // std::function throws.
        if (hook_ && text.contains(part_))
            hook_();
        return ScriptedUi::message(parent, icon, title, text, buttons, defaultButton);
    }

private:
    QString part_;
    std::function<void()> hook_;
};

// The status keeps HttpAnswer's default. With announceLength false the answer goes out without
// Content-Length, so the receiver learns the size only when the body ends.
HttpAnswer ok(const QByteArray& body, bool announceLength = true)
{
    HttpAnswer a;
    a.body = body;
    a.announceLength = announceLength;
    return a;
}

HttpAnswer status(int code)
{
    HttpAnswer a;
    a.status = code;
    a.body = "no";
    return a;
}

using morvex::test::button;
using morvex::test::statusText;

// Each test gets its own install folder, key pair, server and scripted answers. Tests describe a
// situation by replacing single answers of the working set that SetUp puts in place, then drive a
// real window through its buttons.
class UpdateDownloadTest : public ::testing::Test
{
protected:
    // Two table tests call this again at the top of every round, so it has to be repeatable: it
    // rewrites the same files and answers over what the last round left. It does not write the
    // version file, so a test that depends on the installed version writes it itself.
    void SetUp() override
    {
        ASSERT_TRUE(install_.isValid());
        morvex::test::writeFile(installPath(QStringLiteral("Morvex")), "old program");
        morvex::test::writeFile(installPath(QStringLiteral("settings.ini")), "only here");
        // Three kinds of file are covered: "Morvex" exists and is replaced, "new.qm" is missing
        // and is added, and "settings.ini" is in the folder but not in the archive, so an install
        // must leave it alone.
        files_ = {{QStringLiteral("Morvex"), morvex::test::patternBytes(40000, 1)},
                  {QStringLiteral("new.qm"), QByteArray("new")}};
        UpdateArchiveWriter w;
        w.archive(files_, 8192);
        archive_ = w.bytes();
        server_.answer(QStringLiteral("/version.xml"), ok(hv::net::versionDocument(kServerVersion)));
        server_.answer(QStringLiteral("/update.php"), ok(archive_));
        // The manifest is made from the finished archive bytes, so this comes after archive_ is
        // filled. A test that serves other bytes must also serve a manifest for them, unless the
        // mismatch is what it tests.
        server_.answer(QStringLiteral("/update.sig"), ok(signedManifest(archive_, kServerVersion)));
    }

    QByteArray signedManifest(const QByteArray& archive, const hv::net::Version& v) const
    {
        return keys_.manifest(archive, v.major, v.minor, v.patch);
    }

    QString installPath(const QString& name) const { return QDir(install_.path()).filePath(name); }
    QString versionPath() const { return installPath(QStringLiteral("morvvr.bin")); }

    hv::gui::Endpoints endpoints() const
    {
        hv::gui::Endpoints e;
        e.versionDocument = server_.url(QStringLiteral("/version.xml")).toString();
        e.updateArchive = server_.url(QStringLiteral("/update.php")).toString();
        e.updateArchiveSignature = server_.url(QStringLiteral("/update.sig")).toString();
        return e;
    }

    // The window asks for the version document without being told to, once the event loop runs, so
    // the server's answer must be set before this call. The public key has to be in place before a
    // download starts, because the manifests here are signed with the fixture's own keys. The
    // timeout keeps a silent server from holding up a test.
    std::unique_ptr<MorvexUpdateManager> makeWindow()
    {
        auto window = std::make_unique<MorvexUpdateManager>(install_.path(), endpoints());
        window->setPublicKey(keys_.publicKey);
        window->downloadService().setTimeout(3000);
        return window;
    }

    // Ticks the box and presses "Download".
    static void startDownload(MorvexUpdateManager& window)
    {
        window.findChild<QCheckBox*>()->setChecked(true);
        QTest::mouseClick(button(window, QStringLiteral("Download")), Qt::LeftButton);
    }

    // 9.9.9 is a version no test writes, so getting it back cannot pass for the installed or the
    // signed version.
    hv::net::Version recordedVersion() const
    {
        return hv::net::VersionFile(versionPath(), hv::net::Version{9, 9, 9}).read();
    }

    QTemporaryDir install_;
    QVector<UpdateArchiveWriter::File> files_;
    QByteArray archive_;
    morvex::test::SigningKeys keys_;
    LocalHttpServer server_;
    HookedUi ui_;
    // Declared after ui_ on purpose: members are destroyed in reverse order, so the scope that
    // refers to ui_ ends while ui_ still exists.
    morvex::test::ScopedUiServices scopedUi_{ui_};
};

// Download, verify, unpack and install; the version is recorded only at the
// end, and it is the signed one, whatever the version document announces.
TEST_F(UpdateDownloadTest, DownloadsVerifiesInstallsAndRecordsTheSignedVersion)
{
    // Only the unsigned document says 2147483647.2147483647.2147483647; the manifest still signs
    // 1.12.3. Recording the announced number would leave no later version that counts as newer.
    server_.answer(QStringLiteral("/version.xml"), ok(hv::net::versionDocument(kFrozen)));
    for (const bool announceLength : {true, false}) {
        SCOPED_TRACE(announceLength ? "with Content-Length" : "without Content-Length");
        server_.answer(QStringLiteral("/update.php"), ok(archive_, announceLength));
        // Needed in the second round too: the first one recorded 1.12.3, and the same signed
        // 1.12.3 would then be refused as not newer. The program file is put back for a like
        // reason, since a leftover new one would hide an install that did nothing.
        ASSERT_TRUE(hv::net::VersionFile(versionPath(), {}).write({1, 9, 0}));
        morvex::test::writeFile(installPath(QStringLiteral("Morvex")), "old program");
        auto window = makeWindow();
        ASSERT_TRUE(waitUntil([&] { return window->downloadService().serverVersion().has_value(); }));
        EXPECT_EQ(*window->downloadService().serverVersion(), kFrozen);
        EXPECT_EQ(window->localVersion(), (hv::net::Version{1, 9, 0}));

        // The spies are attached before the click, so they count this attempt from its start,
        // including signals sent while the click is still being handled.
        QSignalSpy completed(&window->downloadService(), &UpdateServices::compFileDwnldCompleted);
        QSignalSpy failed(&window->downloadService(), &UpdateServices::updateDownloadError);
        startDownload(*window);
        // Checked without running the event loop, so the window must change its status and lock
        // the box within the click itself, not when the first answer arrives.
        EXPECT_EQ(statusText(*window), QStringLiteral("Downloading Updates......"));
        EXPECT_FALSE(window->findChild<QCheckBox*>()->isCheckable());
        ASSERT_TRUE(waitUntil([&] { return completed.count() == 1; }));
        EXPECT_EQ(failed.count(), 0);
        EXPECT_EQ(statusText(*window), QStringLiteral("Download completed."));
        // The label is found by position as well as text, so moving it in the window means
        // changing this rectangle.
        bool labelled = false;
        for (QLabel* label : window->findChildren<QLabel*>())
            labelled |= label->geometry() == QRect(10, 10, 300, 30) && label->text() == QLatin1String("update.php");
        EXPECT_TRUE(labelled) << "the archive label shows the address's file name";
        EXPECT_EQ(window->findChild<QProgressBar*>()->value(), 100);
        EXPECT_EQ(morvex::test::readFile(window->downloadService().archivePath()), archive_);
        // A finished and verified download must not move the version. If it did, a user who closed
        // the window before installing would be taken as up to date.
        EXPECT_EQ(recordedVersion(), (hv::net::Version{1, 9, 0})) << "recorded before the install";

        QPushButton* update = button(*window, QStringLiteral("Update Morvex"));
        ASSERT_TRUE(update->isEnabled());
        QTest::mouseClick(update, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return statusText(*window) == QLatin1String("Updating completed."); }));
        EXPECT_TRUE(button(*window, QStringLiteral("Done"))->isEnabled());
        for (const auto& f : files_)
            EXPECT_EQ(morvex::test::readFile(installPath(f.name)), f.content) << f.name.toStdString();
        EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("settings.ini"))), QByteArray("only here"));
        EXPECT_EQ(recordedVersion(), kServerVersion);
        // A successful install removes the downloaded archive, and the next round starts without
        // it.
        EXPECT_FALSE(QFileInfo::exists(window->downloadService().archivePath()));
    }
    EXPECT_TRUE(server_.requests().contains(QStringLiteral("/version.xml")));
    ui_.verify();
}

// What passes the manifest but not the install: a signed archive that is
// damaged installs nothing and records nothing; without the server's version
// document the signed version is installed and recorded all the same.
TEST_F(UpdateDownloadTest, VersionIsRecordedOnlyAfterASuccessfulInstall)
{
    // The last ten bytes are cut off before signing, so signature and size both match the damaged
    // bytes. Only the unpacking can notice the damage, which is the step this case is after.
    const QByteArray damaged = archive_.left(archive_.size() - 10);
    struct Case {
        const char* name;
        QByteArray archive;
        bool versionDocument;
        bool installs;
    };
    const Case cases[] = {
        {"signed but damaged", damaged, true, false},
        {"no version document", archive_, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(QStringLiteral("/update.php"), ok(c.archive));
        server_.answer(QStringLiteral("/update.sig"), ok(signedManifest(c.archive, kServerVersion)));
        if (c.versionDocument)
            server_.answer(QStringLiteral("/version.xml"), ok(hv::net::versionDocument(kServerVersion)));
        else
            server_.answer(QStringLiteral("/version.xml"), status(404));
        ASSERT_TRUE(hv::net::VersionFile(versionPath(), {}).write(kInstalled));
        morvex::test::writeFile(installPath(QStringLiteral("Morvex")), "old program");
        if (!c.installs)
            ui_.expectBox(QStringLiteral("Warning"), QStringLiteral("damaged"), QMessageBox::Ok);

        auto window = makeWindow();
        QSignalSpy completed(&window->downloadService(), &UpdateServices::compFileDwnldCompleted);
        // The server's list of requests grows over the rounds, so a new request shows only as a
        // count above this one. Waiting for serverVersion() would not do here, because the 404
        // case never gets one.
        const int versionAsks = server_.requests().count(QStringLiteral("/version.xml"));
        ASSERT_TRUE(waitUntil([&] { return server_.requests().count(QStringLiteral("/version.xml")) > versionAsks; }));
        startDownload(*window);
        ASSERT_TRUE(waitUntil([&] { return completed.count() == 1; }));
        QTest::mouseClick(button(*window, QStringLiteral("Update Morvex")), Qt::LeftButton);
        // One wait serves both outcomes, since success and failure each replace the "Updating"
        // text. It relies on the click having set that text before the first check; otherwise the
        // wait would end before the install began.
        ASSERT_TRUE(waitUntil([&] { return statusText(*window) != QLatin1String("Updating Morvex......."); }));

        // The comparison is itself compared with installs, so the damaged case demands that the
        // new content is absent and the good case that it is present.
        EXPECT_EQ(morvex::test::readFile(installPath(QStringLiteral("Morvex"))) == files_[0].content, c.installs);
        EXPECT_EQ(recordedVersion(), c.installs ? kServerVersion : kInstalled);
        EXPECT_FALSE(QFileInfo::exists(window->downloadService().archivePath()));
        ui_.verify();
    }
}

// The signed manifest decides what may be downloaded, before the archive is
// asked for: a genuinely signed older update served with a version document
// that announces the largest version (the freeze), or with an honest one (the
// rollback), the installed version replayed, a foreign key and a signature of
// the older form that names no version are all refused with their reason. The
// archive may not pass the size the manifest names, announced or not, however
// long the answer. Each ends in the Retry question; the install and the
// recorded version stay as they were.
TEST_F(UpdateDownloadTest, RollbacksFreezesForgeriesAndOversizedArchivesAreRefused)
{
    UpdateArchiveWriter olderWriter;
    olderWriter.archive({{QStringLiteral("Morvex"), QByteArray("the older build")}}, 8192);
    const QByteArray older = olderWriter.bytes(); // genuine, and older
    // The genuine archive followed by 8 MiB (8 << 20 is 8388608 bytes) of other data. The
    // beginning is right, so a download that looked only at the first bytes would accept it.
    const QByteArray endless = archive_ + morvex::test::patternBytes(8 << 20, 9);
    // The field reason is a part of the text expected in the "Services" box. archiveAsked tells
    // the two stages apart: false when the manifest alone must end the attempt, true when the
    // refusal can only come from the archive's own bytes or size.
    struct Case {
        const char* name;
        hv::net::Version announced;
        QByteArray manifest;
        QByteArray body;
        bool announceLength;
        QString reason;
        bool archiveAsked;
    };
    // In the first two cases the signature is genuine and 1.0.0 is compared with the installed
    // 1.9.0, whatever is announced. The replay signs exactly 1.9.0, so an equal version must be
    // refused as well. The foreign key signs the right archive and version, leaving the key as the
    // only difference. The last case signs the archive plus the four bytes of "more" but serves it
    // without them and without a length, so the shortage shows only when the answer ends.
    const Case cases[] = {
        {"freeze", kFrozen, signedManifest(older, {1, 0, 0}), older, true,
         QStringLiteral("version 1.0.0, which is not newer than the installed version 1.9.0"), false},
        {"rollback", kServerVersion, signedManifest(older, {1, 0, 0}), older, true,
         QStringLiteral("version 1.0.0, which is not newer"), false},
        {"installed version replayed", kFrozen, signedManifest(archive_, kInstalled), archive_, true,
         QStringLiteral("version 1.9.0, which is not newer"), false},
        {"foreign key", kServerVersion, morvex::test::SigningKeys().manifest(archive_, 1, 12, 3), archive_, true,
         QStringLiteral("signature is not valid"), false},
        {"signature naming no version", kFrozen, keys_.sign(archive_), archive_, true, QStringLiteral("not signed"),
         false},
        {"endless answer without a size", kServerVersion, signedManifest(archive_, kServerVersion), endless, false,
         QStringLiteral("larger than %1 bytes").arg(archive_.size()), true},
        {"announced size above the signed one", kServerVersion, signedManifest(archive_, kServerVersion), endless, true,
         QStringLiteral("larger than %1 bytes").arg(archive_.size()), true},
        {"shorter than signed", kServerVersion, signedManifest(archive_ + "more", kServerVersion), archive_, false,
         QStringLiteral("shorter than its signature names"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This comes before the case's own answers, because it puts the working ones back and
        // would overwrite them.
        SetUp();
        server_.answer(QStringLiteral("/version.xml"), ok(hv::net::versionDocument(c.announced)));
        server_.answer(QStringLiteral("/update.sig"), ok(c.manifest));
        server_.answer(QStringLiteral("/update.php"), ok(c.body, c.announceLength));
        ASSERT_TRUE(hv::net::VersionFile(versionPath(), {}).write(kInstalled));
        // Taken after the version file is written, so the comparison at the end covers that file
        // along with the program files.
        const auto before = morvex::test::snapshot(install_.path());
        // The order expected from the program: first the reason, then the question whether to
        // retry, and after "Cancel" a quit with exit code 0.
        ui_.expectBox(QStringLiteral("Services"), c.reason, QMessageBox::Ok);
        ui_.expectBox(QStringLiteral("Downloading Error."), QStringLiteral("click on Retry"), QMessageBox::Cancel);
        ui_.expectQuit(0);

        auto window = makeWindow();
        const int archiveAsks = server_.requests().count(QStringLiteral("/update.php"));
        startDownload(*window);
        // This relies on the click having started the attempt. The boxes must have been answered
        // by the time isDownloading() turns false, since they are verified straight after it.
        ASSERT_TRUE(waitUntil([&] { return !window->downloadService().isDownloading(); }));
        ui_.verify();
        EXPECT_EQ(server_.requests().count(QStringLiteral("/update.php")) > archiveAsks, c.archiveAsked);
        const QString folder = QFileInfo(window->downloadService().archivePath()).path();
        // Hidden entries are listed too, so a partial file under a dotted name would be found. A
        // folder that has been removed also lists as empty and passes.
        EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        EXPECT_FALSE(button(*window, QStringLiteral("Update Morvex"))->isEnabled());
        EXPECT_EQ(morvex::test::snapshot(install_.path()), before);
        EXPECT_EQ(recordedVersion(), kInstalled);
    }
}

// Failed downloads: the reason, then "Retry" or "Cancel". Cancel leaves no
// archive and ends the program through its event loop with 0, reporting nothing.
TEST_F(UpdateDownloadTest, FailedDownloadsAskRetryOrCancel)
{
    // The function serve changes one answer of the working set. For redirectAnswer only empty or
    // not empty counts: it switches the redirect question on, and the scripted button is "No"
    // either way.
    struct Case {
        const char* name;
        std::function<void()> serve;
        QString redirectAnswer; // empty: no redirect question expected
        QString failure;        // part of "Download failed: %1."; empty: no such box
    };
    // Same server and port, but the name localhost in place of 127.0.0.1. An origin is compared by
    // its written host, not by the address it resolves to, so this counts as another site.
    const QString foreign =
        QStringLiteral("http://localhost:%1/update.php").arg(server_.port()); // another host: another origin
    HttpAnswer dropped = ok(archive_);
    // The answer promises the whole archive but the connection ends after 100, so the download
    // fails midway and not at the start.
    dropped.dropAfter = 100;
    // A refused redirect has no failure box: the user has just said "No" and goes straight to the
    // Retry question. A foreign redirect is the reverse, refused with a reason and never asked
    // about. The functions capture dropped and foreign by reference, so both must outlive the
    // loop.
    const Case cases[] = {
        {"404",
         [&] { server_.answer(QStringLiteral("/update.php"), status(404)); },
         {},
         QStringLiteral("Download failed: ")},
        {"500",
         [&] { server_.answer(QStringLiteral("/update.php"), status(500)); },
         {},
         QStringLiteral("Download failed: ")},
        {"connection dropped",
         [&] { server_.answer(QStringLiteral("/update.php"), dropped); },
         {},
         QStringLiteral("Download failed: ")},
        {"signature missing",
         [&] { server_.answer(QStringLiteral("/update.sig"), status(404)); },
         {},
         QStringLiteral("Download failed: ")},
        {"redirect refused",
         [&] { server_.redirect(QStringLiteral("/update.php"), "/moved/update.php"); },
         QStringLiteral("No"),
         {}},
        {"foreign redirect",
         [&] { server_.redirect(QStringLiteral("/update.php"), foreign.toUtf8()); },
         {},
         QStringLiteral("another site")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Runs after SetUp, which undoes the previous case; without that, the missing signature
        // would carry over into the redirect cases and end them too early.
        c.serve();
        if (!c.redirectAnswer.isEmpty())
            ui_.expectBox(
                QStringLiteral("Services"),
                QStringLiteral("Redirect to %1 ?").arg(server_.url(QStringLiteral("/moved/update.php")).toString()),
                QMessageBox::No);
        if (!c.failure.isEmpty())
            ui_.expectBox(QStringLiteral("Services"), c.failure, QMessageBox::Ok);
        ui_.expectBox(QStringLiteral("Downloading Error."), QStringLiteral("click on Retry"), QMessageBox::Cancel);
        ui_.expectQuit(0);

        auto window = makeWindow();
        QSignalSpy completed(&window->downloadService(), &UpdateServices::compFileDwnldCompleted);
        QSignalSpy failed(&window->downloadService(), &UpdateServices::updateDownloadError);
        startDownload(*window);
        ASSERT_TRUE(waitUntil([&] { return !window->downloadService().isDownloading(); }));
        // Lets the event loop run a little longer, so a signal sent late, after the attempt has
        // ended, is still counted. "Cancel" must send neither of the two.
        QTest::qWait(50);
        EXPECT_EQ(completed.count() + failed.count(), 0);
        const QString folder = QFileInfo(window->downloadService().archivePath()).path();
        EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        // The request list spans the rounds, so this also shows that no earlier case went to the
        // moved address.
        EXPECT_FALSE(server_.requests().contains(QStringLiteral("/moved/update.php")));
        ui_.verify();
    }
}

// "Retry" reports once, after the new attempt, which succeeds here; a
// same-origin redirect accepted with "Yes" is followed.
TEST_F(UpdateDownloadTest, RetryReportsTheNewAttemptAndAcceptedRedirectsAreFollowed)
{
    server_.answer(QStringLiteral("/update.php"), status(404));
    ui_.expectBox(QStringLiteral("Services"), QStringLiteral("Download failed: "), QMessageBox::Ok);
    // The server changes while the Retry question is being shown, between the two attempts: the
    // first meets the 404, the second the 301 and then the archive. Setting the redirect earlier
    // would leave nothing to retry.
    ui_.onBox(QStringLiteral("click on Retry"), [&] {
        server_.redirect(QStringLiteral("/update.php"), "/moved/update.php", 301);
        server_.answer(QStringLiteral("/moved/update.php"), ok(archive_));
    });
    ui_.expectBox(QStringLiteral("Downloading Error."),
                  QStringLiteral("some error while downloading the updates. To download click on Retry"),
                  QMessageBox::Retry);
    ui_.expectBox(QStringLiteral("Services"),
                  QStringLiteral("Redirect to %1 ?").arg(server_.url(QStringLiteral("/moved/update.php")).toString()),
                  QMessageBox::Yes);

    auto window = makeWindow();
    QSignalSpy completed(&window->downloadService(), &UpdateServices::compFileDwnldCompleted);
    QSignalSpy failed(&window->downloadService(), &UpdateServices::updateDownloadError);
    startDownload(*window);
    ASSERT_TRUE(waitUntil([&] { return completed.count() == 1; }));
    // The wait above ends at the first signal. Running on for 50 ms and counting again catches a
    // second report, such as one for the failed attempt and one for the retry.
    QTest::qWait(50);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(statusText(*window), QStringLiteral("Download completed."));
    EXPECT_TRUE(button(*window, QStringLiteral("Update Morvex"))->isEnabled());
    EXPECT_EQ(morvex::test::readFile(window->downloadService().archivePath()), archive_);
    ui_.verify();
}

// Closing the window during a download aborts it and leaves no partial file.
TEST_F(UpdateDownloadTest, ClosingDuringADownloadLeavesNoPartialArchive)
{
    const QByteArray big = morvex::test::patternBytes(400000, 7);
    // The body is sent slowly so that it is still arriving when the window closes; sent at once,
    // the download could finish first and the test would prove nothing.
    server_.answer(QStringLiteral("/update.php"), morvex::testkit::trickledAnswer(big, 4000, 20));
    // The larger body needs its own manifest, because the usual one names the size of archive_ and
    // this body would be cut off as too large.
    server_.answer(QStringLiteral("/update.sig"), ok(signedManifest(big, kServerVersion)));
    auto window = makeWindow();
    window->show();
    startDownload(*window);
    QProgressBar* bar = window->findChild<QProgressBar*>();
    // A bar above zero means archive data has arrived, so there is something to clean up; one
    // percent of this body is 4000 bytes. Closing earlier might meet only the manifest request.
    ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; }));
    ASSERT_TRUE(window->downloadService().isDownloading());
    const QString folder = QFileInfo(window->downloadService().archivePath()).path();
    window->close();
    // There is no wait after close(), so aborting the transfer and removing the partial file must
    // both be done when it returns.
    EXPECT_FALSE(window->downloadService().isDownloading());
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    ui_.verify();
}

// When the update server cannot be reached, the window says so with the
// reason and offers "Retry", which asks again; once the server answers, the
// message goes and the announced version is known.
TEST_F(UpdateDownloadTest, AnUnreachableServerIsSaidInTheWindowWithARetry)
{
    // Closed before the window is made, so its very first question fails. The window keeps the
    // address it was given, and the test counts on reopen() listening at that same address.
    server_.close();
    auto window = makeWindow();
    window->show();
    QLabel* message = nullptr;
    // Only visible labels count, because a hidden one may already hold text. The label found here
    // is checked again after both retries, so the window has to show and hide one label, not
    // create a new one for each attempt.
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QLatin1String("cannot be reached")))
                message = label;
        return message != nullptr;
    }));
    EXPECT_TRUE(message->text().contains(QLatin1String("refused"), Qt::CaseInsensitive))
        << message->text().toStdString();
    QPushButton* retry = button(*window, QStringLiteral("Retry"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isVisible() && retry->isEnabled());
    EXPECT_FALSE(window->downloadService().serverVersion().has_value());

    // Still unreachable: the message stays, with Retry.
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return message->isVisible() && retry->isVisible(); }));

    ASSERT_TRUE(server_.reopen());
    QTest::mouseClick(retry, Qt::LeftButton);
    // The version is checked first, as the sign that the answer was handled; the message and the
    // button must be gone by then, with no further wait.
    ASSERT_TRUE(waitUntil([&] { return window->downloadService().serverVersion().has_value(); }));
    EXPECT_EQ(*window->downloadService().serverVersion(), kServerVersion);
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(retry->isVisible());
    ui_.verify();
}

// An answer that is no version document is said for what it is, not as a
// server that cannot be reached, and "Retry" asks again.
TEST_F(UpdateDownloadTest, AnAnswerThatIsNoVersionDocumentIsSaidForWhatItIs)
{
    struct Case {
        const char* name;
        QByteArray body;
        QString said;
    };
    // The long answer begins with a valid document and adds 70 * 1024 = 71680 spaces, so its
    // length is the only ground for refusing it. The second is short enough but is a web page, as
    // a login portal might send.
    const Case cases[] = {
        {"too long", hv::net::versionDocument(kServerVersion) + QByteArray(70 * 1024, ' '),
         QStringLiteral("too long to be a version document")},
        {"not a version document", QByteArray("<html><body>Welcome</body></html>"),
         QStringLiteral("not a valid version document")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(QStringLiteral("/version.xml"), ok(c.body));
        auto window = makeWindow();
        window->show();
        QLabel* message = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QLabel* label : window->findChildren<QLabel*>())
                if (label->isVisible() && label->text().contains(c.said))
                    message = label;
            return message != nullptr;
        }));
        EXPECT_FALSE(message->text().contains(QLatin1String("cannot be reached"))) << message->text().toStdString();
        QPushButton* retry = button(*window, QStringLiteral("Retry"));
        ASSERT_TRUE(retry && retry->isVisible());
        EXPECT_FALSE(window->downloadService().serverVersion().has_value());

        // The good answer is set before "Retry" is pressed, so the new question meets it. The next
        // round puts its own bad answer in place before making its window.
        server_.answer(QStringLiteral("/version.xml"), ok(hv::net::versionDocument(kServerVersion)));
        QTest::mouseClick(retry, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return window->downloadService().serverVersion().has_value(); }));
        EXPECT_FALSE(message->isVisible());
    }
    ui_.verify();
}

// The local name drops a final ".php", but only in lower case, so "update.PHP" stays whole. An
// address ending in a slash has no file name and gets "index.xml".
TEST(UpdateServicesTest, LocalNameAndPercentage)
{
    EXPECT_EQ(UpdateServices::localArchiveName(QUrl(QStringLiteral("http://h/a/update.php"))),
              QStringLiteral("update"));
    EXPECT_EQ(UpdateServices::localArchiveName(QUrl(QStringLiteral("http://h/a/"))), QStringLiteral("index.xml"));
    EXPECT_EQ(UpdateServices::localArchiveName(QUrl(QStringLiteral("http://h/a/update.PHP"))),
              QStringLiteral("update.PHP"));

    QTemporaryDir folder;
    UpdateServices services(hv::gui::Endpoints::defaults(), folder.path(), QDir(folder.path()).filePath("v"));
    QSignalSpy spy(&services, &UpdateServices::percentageCompleted);
    // Called directly, so no server is needed. 512 of 1024 gives 50 and 1024 of 1024 gives 100. A
    // total of 0 would mean dividing by zero, and Qt passes -1 for an unknown size, so both send
    // nothing: four calls, two signals.
    services.downloadProgress(512, 1024);
    services.downloadProgress(1024, 1024);
    services.downloadProgress(10, 0);
    services.downloadProgress(10, -1);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 50);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 100);
}

// The real program, started the way the main program starts it, reads the
// addresses from the file MORVEX_ENDPOINTS names and asks this server.
TEST_F(UpdateDownloadTest, TheProgramAsksTheConfiguredServerForItsVersion)
{
    const QString ini = QDir(install_.path()).filePath(QStringLiteral("endpoints.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("versionDocument"), endpoints().versionDocument);
        settings.setValue(QStringLiteral("updateArchive"), endpoints().updateArchive);
        settings.setValue(QStringLiteral("updateArchiveSignature"), endpoints().updateArchiveSignature);
    }
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the current environment, so the program keeps the variables it needs to
    // start and the test's own environment stays as it was.
    environment.insert(QStringLiteral("MORVEX_ENDPOINTS"), ini);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QString::fromUtf8(MORVEX_UPDATE_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    // EXPECT and not ASSERT, because a failure here must still reach the lines below that stop the
    // program. The longer limit allows for the start of a whole process.
    EXPECT_TRUE(waitUntil([&] { return server_.requests().contains(QStringLiteral("/version.xml")); }, 20000));
    program.terminate();
    // A program that does not end within ten seconds of being asked is killed, so none is left
    // running when the QProcess object goes.
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

// An archive that cannot be saved is reported, and the window is told the
// attempt failed, so it does not stay in its downloading state.
TEST(UpdateServicesTest, AnArchiveThatCannotBeSavedEndsTheAttempt)
{
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scoped(ui);
    hv::gui::Endpoints endpoints;
    endpoints.updateArchive = QStringLiteral("http://127.0.0.1:9/update.php");
    // Nothing can be created under /proc, not even by root, so saving fails wherever the test runs
    // on Linux. The archive's address is only a filler: the attempt is expected to end before any
    // answer could matter.
    UpdateServices services(endpoints, QStringLiteral("/proc/no-such-folder"), QStringLiteral("/proc/morvvr.bin"));
    QStringList order;
    QObject::connect(&services, &UpdateServices::updateDownloadError, [&] { order << QStringLiteral("error"); });
    QObject::connect(&services, &UpdateServices::compFileDwnldCompleted, [&] { order << QStringLiteral("completed"); });
    ui.expectBox(QStringLiteral("Services"), QStringLiteral("Unable to save the file update: "), QMessageBox::Ok);
    services.downloadUpdate();
    // Both signals must have been sent by the time downloadUpdate() returns, the error first. The
    // completed signal therefore marks the end of an attempt, not its success, and a listener has
    // to take the error into account.
    EXPECT_EQ(order, (QStringList{QStringLiteral("error"), QStringLiteral("completed")}));
    EXPECT_FALSE(services.isDownloading());
    ui.verify();
}

} // namespace
