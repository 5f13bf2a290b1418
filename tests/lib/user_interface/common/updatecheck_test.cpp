// The update check against a local server: the checker's request, the
// comparison with the local version file, the box's three outcomes, its
// keep-on-screen rule, and the checker's three byte-array downloaders.
#include "testkit/gui/scriptedui.h"
#include "testkit/net/localhttpserver.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/checkforupdatesprocessbox.h"
#include "user_interface/worker_threads/updatemanagerthread.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;
using morvex::testkit::HttpAnswer;
using morvex::testkit::LocalHttpServer;
using morvex::testkit::waitUntil;

namespace
{

// The numbers have a blank on both sides, so the reader has to trim them. Each arg call fills the
// lowest marker left, which makes the order major, minor, patch: (1, 10, 0) gives " 10 " as the
// minor element.
QByteArray serverDocument(int major, int minor, int patch)
{
    // One element a line, as the server publishes it.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Applications>\n  <Application>\n"
                          "    <ApplicationName>Morvex</ApplicationName>\n    <ApplicationVersion>\n"
                          "      <MajorVersion> %1 </MajorVersion>\n      <MinorVersion> %2 </MinorVersion>\n"
                          "      <PatchVersion> %3 </PatchVersion>\n    </ApplicationVersion>\n  </Application>\n"
                          "</Applications>\n")
        .arg(major)
        .arg(minor)
        .arg(patch)
        .toUtf8();
}

// The boxes are declared last and so destroyed first, while the checker they were given still
// exists. The server also outlives the checker that sends requests to it.
struct UpdateCheck : ::testing::Test {
    UpdateCheck() : scope(ui)
    {
        // The version file lies in the temporary folder, so a test can write or remove it without
        // touching an installed one.
        checker.setVersionFilePath(dir.filePath(QStringLiteral("morvvr.bin")));
        // Requests must reach the local server directly, whatever proxy the machine is set up
        // with.
        checker.setProxy(QNetworkProxy::NoProxy);
        // A short limit keeps the stalled answer in AFailedCheckSaysSoAndOffersCancel from holding
        // up the run.
        checker.setTimeout(morvex::testkit::waitLimit(300));
    }

    // Runs one check of target through a box; the box is left for inspection.
    CheckForUpdatesProcessBox& check(const QString& target)
    {
        // The box has to exist before the check starts in order to follow it. Each one is held by
        // pointer, so references returned earlier stay valid when the vector grows.
        boxes.push_back(std::make_unique<CheckForUpdatesProcessBox>(nullptr, &checker));
        CheckForUpdatesProcessBox& box = *boxes.back();
        checker.setVersionDocumentUrl(server.url(target));
        // The spies are set before the request goes out, so an early signal cannot be missed.
        QSignalSpy done(&checker, &UpdateManagerThread::checkForUpdateDoneSignal);
        QSignalSpy failed(&checker, &UpdateManagerThread::checkForUpdateFailedSignal);
        checker.checkForUpdates();
        // No event loop has run since the start, so the box must still show the waiting picture.
        EXPECT_EQ(box.pictureName(), QStringLiteral(":/loading.gif"));
        EXPECT_TRUE(waitUntil([&] { return done.size() + failed.size() > 0; })) << target.toStdString();
        // A check ends in exactly one of the two signals, sent once. The wait above stops at the
        // first, and this catches both arriving together.
        EXPECT_EQ(done.size() + failed.size(), 1);
        return box;
    }

    QTemporaryDir dir;
    ScriptedUi ui;
    ScopedUiServices scope;
    LocalHttpServer server;
    UpdateManagerThread checker;
    std::vector<std::unique_ptr<CheckForUpdatesProcessBox>> boxes;
};

TEST_F(UpdateCheck, EqualVersionsAreUpToDateAndANewerOneOffersTheUpdate)
{
    HttpAnswer same;
    same.body = serverDocument(1, 2, 0);
    server.answer(QStringLiteral("/same.xml"), same);
    checker.writeVersionFile({1, 2, 0});
    CheckForUpdatesProcessBox& upToDate = check(QStringLiteral("/same.xml"));
    EXPECT_EQ(upToDate.pictureName(), QStringLiteral(":/uptodate.jpg"));
    // With nothing to install there is no OK button, only Cancel.
    EXPECT_EQ(upToDate.okButton(), nullptr);
    ASSERT_NE(upToDate.cancelButton(), nullptr);
    EXPECT_EQ(upToDate.size(), QSize(380, 250));
    // The updater must not be started by closing the box with Cancel.
    QSignalSpy noUpdate(&upToDate, &CheckForUpdatesProcessBox::startUpdaterSignal);
    upToDate.show();
    upToDate.cancelButton()->click();
    EXPECT_FALSE(upToDate.isVisible());
    EXPECT_EQ(noUpdate.size(), 0);

    // No local file: it is made with 0.0.1, and 1.1.0 is newer.
    QFile::remove(checker.versionFilePath());
    HttpAnswer newer;
    newer.body = serverDocument(1, 1, 0);
    server.answer(QStringLiteral("/newer.xml"), newer);
    CheckForUpdatesProcessBox& offer = check(QStringLiteral("/newer.xml"));
    EXPECT_TRUE(QFile::exists(checker.versionFilePath()));
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(checker.localVersion(), (hv::net::Version{0, 0, 1}));
    EXPECT_EQ(offer.pictureName(), QStringLiteral(":/warning_message.jpg"));
    ASSERT_NE(offer.okButton(), nullptr);
    ASSERT_NE(offer.cancelButton(), nullptr);
    QSignalSpy update(&offer, &CheckForUpdatesProcessBox::startUpdaterSignal);
    offer.show();
    // OK both closes the box and asks for the updater, once.
    offer.okButton()->click();
    EXPECT_FALSE(offer.isVisible());
    EXPECT_EQ(update.size(), 1);

    // Triples, not one decimal value: 1.10.0 is newer than 1.9.0, and a local
    // 2.0.0 is not older than 1.5.0.
    checker.writeVersionFile({1, 9, 0});
    HttpAnswer tenth;
    tenth.body = serverDocument(1, 10, 0);
    server.answer(QStringLiteral("/tenth.xml"), tenth);
    EXPECT_EQ(check(QStringLiteral("/tenth.xml")).pictureName(), QStringLiteral(":/warning_message.jpg"));
    checker.writeVersionFile({2, 0, 0});
    HttpAnswer older;
    older.body = serverDocument(1, 5, 0);
    server.answer(QStringLiteral("/older.xml"), older);
    // The major number decides alone: 2 against 1 means the local version is ahead, although the
    // server's minor 5 is higher than the local 0.
    EXPECT_EQ(check(QStringLiteral("/older.xml")).pictureName(), QStringLiteral(":/uptodate.jpg"));
}

TEST_F(UpdateCheck, AFailedCheckSaysSoAndOffersCancel)
{
    checker.writeVersionFile({1, 0, 0});
    HttpAnswer missing;
    missing.status = 404;
    server.answer(QStringLiteral("/404"), missing);
    HttpAnswer broken;
    broken.status = 500;
    // The body is a valid document with a far newer version. If the status were ignored, the box
    // would offer an update instead of reporting a failure. The later 9.0.0 bodies serve the same
    // purpose.
    broken.body = serverDocument(9, 0, 0);
    server.answer(QStringLiteral("/500"), broken);
    HttpAnswer dropped;
    dropped.body = serverDocument(9, 0, 0);
    // The connection ends before the document is complete, and a partial document must not be
    // used.
    dropped.dropAfter = 60;
    server.answer(QStringLiteral("/drop"), dropped);
    HttpAnswer page;
    // This answer arrives whole but has no version elements, which must count as a failure and not
    // as some default version.
    page.body = "<html><body>Welcome</body></html>\n";
    server.answer(QStringLiteral("/page"), page);
    HttpAnswer stalled;
    stalled.body = serverDocument(9, 0, 0);
    // The answer never completes, so only the checker's own time limit can end this check.
    stalled.stall = true;
    server.answer(QStringLiteral("/stall"), stalled);
    LocalHttpServer other;
    HttpAnswer elsewhere;
    elsewhere.body = serverDocument(9, 0, 0);
    other.answer(QStringLiteral("/v.xml"), elsewhere);
    // The redirect leads to a second server, which does hold a valid document. Following it would
    // therefore show up as an offered update.
    server.redirect(QStringLiteral("/foreign"), other.url(QStringLiteral("/v.xml")).toEncoded());
    // A document of a few hundred bytes followed by megabytes: no answer is read without end.
    HttpAnswer endless;
    endless.body = serverDocument(9, 0, 0) + QByteArray(4 << 20, '\n');
    // With no length announced, the limit has to act on the bytes as they arrive. The valid
    // document is followed by 4 << 20, or 4194304, line breaks.
    endless.announceLength = false;
    server.answer(QStringLiteral("/endless"), endless);
    // The same checker runs all these targets in turn, so a failed check must also leave it able
    // to start the next one.
    for (const char* target : {"/404", "/500", "/drop", "/page", "/stall", "/foreign", "/endless"}) {
        CheckForUpdatesProcessBox& box = check(QString::fromLatin1(target));
        EXPECT_EQ(box.messageText(), QStringLiteral("Could not check for updates.")) << target;
        EXPECT_EQ(box.okButton(), nullptr) << target;
        EXPECT_NE(box.cancelButton(), nullptr) << target;
    }
    // The second server was never contacted: the redirect was refused before a request, not after
    // reading the answer.
    EXPECT_TRUE(other.requests().isEmpty());

    // A redirect on the same server is followed.
    HttpAnswer moved;
    moved.body = serverDocument(1, 0, 0);
    server.answer(QStringLiteral("/updates/v.xml"), moved);
    // The target is relative and is resolved against /v.xml, which gives /updates/v.xml on the
    // same server.
    server.redirect(QStringLiteral("/v.xml"), "updates/v.xml");
    EXPECT_EQ(check(QStringLiteral("/v.xml")).pictureName(), QStringLiteral(":/uptodate.jpg"));
}

TEST_F(UpdateCheck, AnOlderAnswerIsNotTakenForTheNewCheck)
{
    checker.writeVersionFile({1, 0, 0});
    QSignalSpy done(&checker, &UpdateManagerThread::checkForUpdateDoneSignal);
    QSignalSpy failed(&checker, &UpdateManagerThread::checkForUpdateFailedSignal);
    // The parser is called directly with the numbers on either side of the pending one, and with
    // both values of its flag. Neither may lead to a signal, as only the pending request counts.
    checker.parseVersionFile(checker.pendingRequestId() + 1, false);
    checker.parseVersionFile(checker.pendingRequestId() - 1, true);
    EXPECT_EQ(done.size() + failed.size(), 0);
}

TEST_F(UpdateCheck, TheBoxStaysOnTheFreeArea)
{
    ui.setAvailableGeometry(QRect(0, 0, 1000, 700));
    CheckForUpdatesProcessBox box(nullptr, &checker);
    // The outcome is handed to the box directly, so no request is needed to test its placing.
    box.CheckForUpdatesProcessCompleteSlot(true);
    struct Case {
        QPoint at;
        QPoint expected;
    };
    // For a box of 380 by 250 the right limit is 1000 - 380 - 15 = 605 and the lower one 700 - 250
    // - 35 = 415. Negative coordinates become 0. The last case fits, ending at 580 and 450, and
    // must not move.
    const Case cases[] = {
        {{900, 100}, {1000 - 380 - 15, 100}},
        {{100, 600}, {100, 700 - 250 - 35}},
        {{-20, -5}, {0, 0}},
        {{200, 200}, {200, 200}},
    };
    for (const Case& c : cases) {
        for (QEvent::Type type : {QEvent::Enter, QEvent::Leave}) {
            // The box is put back for each event type. Otherwise Leave would start from the place
            // Enter had already corrected and prove nothing.
            box.move(c.at);
            QEvent event(type);
            // sendEvent delivers the event before it returns, so the position can be read at once.
            QApplication::sendEvent(&box, &event);
            EXPECT_EQ(box.pos(), c.expected) << c.at.x() << "," << c.at.y();
        }
    }
}

TEST_F(UpdateCheck, TheFirstDownloaderComparesWithTheBuiltInVersion)
{
    server.answer(QStringLiteral("/higher"), [] {
        HttpAnswer a;
        a.body = serverDocument(1, 2, 0);
        return a;
    }());
    server.answer(QStringLiteral("/equal"), [] {
        HttpAnswer a;
        a.body = serverDocument(1, 1, 0);
        return a;
    }());
    server.answer(QStringLiteral("/lowermajor"), [] {
        HttpAnswer a;
        // Minor and patch are higher than in 1.1.0, but the lower major must win, so no notice is
        // due.
        a.body = serverDocument(0, 9, 5);
        return a;
    }());
    struct Case {
        const char* target;
        int notices;
    };
    // The comparison is strict: 1.2.0 gives one notice, while 1.1.0, equal to the built-in
    // version, gives none.
    for (const Case& c : {Case{"/higher", 1}, Case{"/equal", 0}, Case{"/lowermajor", 0}}) {
        // A fresh checker: a second start would append to the first array.
        UpdateManagerThread fresh;
        fresh.setProxy(QNetworkProxy::NoProxy);
        QSignalSpy notice(&fresh, &UpdateManagerThread::showUpdateNotificationSignal);
        hv::net::HttpDownloader& first = fresh.downloader(0);
        QSignalSpy firstDone(&first, &hv::net::HttpDownloader::finished);
        first.setUrl(server.url(QString::fromLatin1(c.target)).toString());
        first.startDownload();
        // The notice is counted only after the download has finished, and the comparison has to be
        // done by then.
        ASSERT_TRUE(firstDone.wait(5000)) << c.target;
        EXPECT_EQ(notice.size(), c.notices) << c.target;
    }

    // The third one only reports the size of what it fetched.
    HttpAnswer data;
    data.body = QByteArray(1234, 'x');
    server.answer(QStringLiteral("/data"), data);
    QSignalSpy notice(&checker, &UpdateManagerThread::showUpdateNotificationSignal);
    hv::net::HttpDownloader& third = checker.downloader(2);
    QSignalSpy thirdDone(&third, &hv::net::HttpDownloader::finished);
    // The size is only printed, so standard output is captured from before the download starts.
    testing::internal::CaptureStdout();
    third.setUrl(server.url(QStringLiteral("/data")).toString());
    third.startDownload();
    // The result is kept and asserted after the capture has ended. An assertion failing here would
    // leave the test with output still captured.
    const bool finished = thirdDone.wait(5000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished);
    EXPECT_NE(out.find(" size of dlltest data : 1234"), std::string::npos) << out;
    EXPECT_EQ(notice.size(), 0);
}

} // namespace
