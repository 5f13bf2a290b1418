// The sample-set downloader window against a local server: choosing a set,
// the archive on disk, progress, the overwrite question, closing during a
// download, failures and the keep-on-screen rule.
#include "testkit/gui/scriptedui.h"
#include "testkit/net/localhttpserver.h"
#include "testkit/smallvolume.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/imagesetdwnloader.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;
using morvex::testkit::HttpAnswer;
using morvex::testkit::LocalHttpServer;
using morvex::testkit::patternBytes;
using morvex::testkit::trickledAnswer;
using morvex::testkit::waitUntil;

namespace
{

// Gives the marker text when the file cannot be opened, so a comparison with the expected bytes
// fails for an absent archive and cannot mistake it for an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Joins the real downloader window to a local server, a temporary folder and scripted dialogs. The
// member order matters: the window is built last, from the address of open and a URL taken from
// server, and is destroyed first, while the flag, the dialogs and the server it uses still exist.
struct SampleSets : ::testing::Test {
    SampleSets() : scope(ui), window(&open, endpoints())
    {
        // Requests must reach the local server directly, whatever proxy the machine running the
        // tests is set up with.
        window.downloader().setProxy(QNetworkProxy::NoProxy);
        window.downloader().setTimeout(morvex::testkit::waitLimit(500));
    }

    // Runs in the constructor's initializer list, before the window exists, so it may use only
    // members declared ahead of window. Every endpoint except the sample download keeps its
    // default.
    hv::gui::Endpoints endpoints()
    {
        hv::gui::Endpoints e = hv::gui::Endpoints::defaults();
        e.sampleDownload = server.url(QStringLiteral("/samples/sample_download.php")).toString();
        return e;
    }

    // The name is the whole query string, the part by which the server tells the sets apart: Pizza
    // belongs to cover 2, face_img to cover 5. Register the answer before the download button is
    // clicked.
    void serve(const QString& name, const HttpAnswer& answer)
    {
        server.answer(QStringLiteral("/samples/sample_download.php?") + name, answer);
    }

    // Chooses Pizza and starts its download into the folder; then expects
    // the boxes that follow the folder.
    void startPizza(const std::function<void()>& expectAfterFolder = {})
    {
        window.coverButton(2)->click();
        // The dialogs open inside the click on the download button, so their answers have to be
        // queued before it, in the order they appear: the folder first, then any box that follows.
        ui.expectDirectory(QStringLiteral("Select a Directory"), folder.path());
        if (expectAfterFolder)
            expectAfterFolder();
        window.downloadButtonWidget()->click();
    }

    // True only if the button and the check box of every set are enabled, which is the state with
    // no set chosen and no download running.
    bool coversEnabled() const
    {
        for (int i = 0; i < FtpWindow::kSetCount; ++i)
            if (!window.coverButton(i)->isEnabled() || !window.coverBox(i)->isEnabled())
                return false;
        return true;
    }

    QString pizzaPath() const { return QDir(folder.path()).filePath(QStringLiteral("Pizza.zip")); }

    // Has to stay declared before window: the window sets it through the pointer while being
    // constructed, and an initializer running after that would put it back to false.
    bool open = false;
    QTemporaryDir folder;
    ScriptedUi ui;
    ScopedUiServices scope;
    LocalHttpServer server;
    FtpWindow window;
};

TEST_F(SampleSets, ACoverChoosesItsSetAndASecondClickUndoesIt)
{
    EXPECT_TRUE(open);
    EXPECT_FALSE(window.downloadButtonWidget()->isEnabled());
    window.coverButton(2)->click();
    EXPECT_TRUE(window.coverBox(2)->isChecked());
    // Only the chosen cover stays enabled, which rules out a second choice but leaves the way to
    // undo the first.
    for (int i = 0; i < FtpWindow::kSetCount; ++i)
        EXPECT_EQ(window.coverButton(i)->isEnabled(), i == 2) << i;
    EXPECT_TRUE(window.downloadButtonWidget()->isEnabled());
    EXPECT_EQ(window.chosenUrl(), server.url(QStringLiteral("/samples/sample_download.php?Pizza")));
    window.coverButton(2)->click();
    EXPECT_FALSE(window.coverBox(2)->isChecked());
    EXPECT_TRUE(coversEnabled());
    EXPECT_FALSE(window.downloadButtonWidget()->isEnabled());
    // The check box itself chooses too.
    window.coverBox(5)->click();
    EXPECT_EQ(window.chosenUrl().query(), QStringLiteral("face_img"));
    EXPECT_FALSE(window.coverButton(0)->isEnabled());
}

TEST_F(SampleSets, TheArchiveArrivesWholeWithItsProgress)
{
    const QByteArray body = patternBytes(1024 * 200);
    HttpAnswer answer;
    answer.body = body;
    // The 204800 bytes go out in pieces of 20480, ten in all, so the window has progress to report
    // before the end.
    answer.trickleBytes = 1024 * 20;
    serve(QStringLiteral("Pizza"), answer);
    QSignalSpy percent(&window, &FtpWindow::percentageCompleted);
    startPizza([&] {
        ui.expectBox(QStringLiteral("Info"), QStringLiteral("Sample Imageset Downloading Completed"), QMessageBox::Ok);
    });
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    EXPECT_EQ(readAll(pizzaPath()), body);
    // Guards the access to the last but one report below. A finished download ends with 100 and
    // then a 0 that resets the bar.
    ASSERT_GE(percent.size(), 2);
    EXPECT_EQ(percent.at(percent.size() - 2).at(0).toInt(), 100);
    EXPECT_EQ(percent.last().at(0).toInt(), 0);
    EXPECT_TRUE(coversEnabled());
    // Comparing the whole listing also shows that no working file is left beside the archive.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("Pizza.zip")});

    // The percentage rule, and a second download moves the bar once per step.
    percent.clear();
    // Called directly, without a server: 512 of 1024 bytes must give one signal carrying 50 and
    // move the bar to the same value.
    window.downloadProgress(512, 1024);
    ASSERT_EQ(percent.size(), 1);
    EXPECT_EQ(percent.at(0).at(0).toInt(), 50);
    EXPECT_EQ(window.progressBar()->value(), 50);
}

TEST_F(SampleSets, NoAnnouncedSizeShowsABusyBarUntilTheEnd)
{
    HttpAnswer answer;
    answer.body = patternBytes(50000);
    answer.announceLength = false;
    answer.trickleBytes = 5000;
    serve(QStringLiteral("Pizza"), answer);
    QSignalSpy percent(&window, &FtpWindow::percentageCompleted);
    // Seen after the window has handled each progress report.
    QList<int> maxima;
    QObject::connect(&window.downloader(), &hv::net::Downloader::progress,
                     [&] { maxima.append(window.progressBar()->maximum()); });
    startPizza([&] {
        ui.expectBox(QStringLiteral("Info"), QStringLiteral("Sample Imageset Downloading Completed"), QMessageBox::Ok);
    });
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    EXPECT_EQ(readAll(pizzaPath()), answer.body);
    // Without this check the loop below would pass even if no progress had been reported.
    ASSERT_FALSE(maxima.isEmpty());
    // A progress bar whose minimum and maximum are both 0 is drawn by Qt as busy, without a
    // percentage.
    for (int maximum : maxima)
        EXPECT_EQ(maximum, 0) << "a busy bar while the size is unknown";
    EXPECT_TRUE(percent.isEmpty() || percent.last().at(0).toInt() == 0);
    // The normal range must be back, or the next download of known size would still show a busy
    // bar.
    EXPECT_EQ(window.progressBar()->maximum(), 100);
    EXPECT_TRUE(coversEnabled());
}

TEST_F(SampleSets, NoToOverwriteKeepsTheOldArchive)
{
    QFile old(pizzaPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old archive");
    old.close();
    startPizza([&] {
        ui.expectBox(
            QStringLiteral("Information"),
            QStringLiteral("There already exists a file called Pizza.zip in the current directory. Overwrite?"),
            QMessageBox::No);
    });
    EXPECT_FALSE(window.isDownloading());
    EXPECT_EQ(readAll(pizzaPath()), QByteArray("old archive"));
    // Refusing also releases the choice, so the next click on cover 2 chooses it again instead of
    // undoing it.
    EXPECT_TRUE(coversEnabled());
    // The question comes before any network traffic: a refusal costs the server no request.
    EXPECT_TRUE(server.requests().isEmpty());
    // No folder chosen: nothing happens either.
    window.coverButton(2)->click();
    ui.expectDirectory(QStringLiteral("Select a Directory"), QString());
    window.downloadButtonWidget()->click();
    EXPECT_FALSE(window.isDownloading());
    EXPECT_TRUE(coversEnabled());
}

TEST_F(SampleSets, ClosingDuringADownloadAsksFirst)
{
    // A large body sent in small pieces keeps the download running through both attempts to close.
    serve(QStringLiteral("Pizza"), trickledAnswer(patternBytes(400000), 2000, 20));
    window.show();
    startPizza();
    // Once the bar has moved, data has arrived, so the close below meets a download in progress.
    ASSERT_TRUE(waitUntil([&] { return window.progressBar()->value() > 0; }));
    // Answering No must refuse the close: the window stays visible, the transfer goes on and the
    // owner's flag remains true.
    ui.expectMessage(QStringLiteral("Are you sure you want to cancel download?"), QMessageBox::No);
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isDownloading());
    EXPECT_TRUE(open);

    ui.expectMessage(QStringLiteral("Are you sure you want to cancel download?"), QMessageBox::Yes);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isDownloading());
    EXPECT_FALSE(open);
    // Lets the event loop run a little longer, so that a late write or clean-up after the cancel
    // would show in the listing. Hidden files are listed too, in case a partial archive is kept as
    // one.
    QTest::qWait(100);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial archive";
}

TEST_F(SampleSets, AFailedDownloadLeavesNoArchiveAndFreesTheCovers)
{
    HttpAnswer missing;
    missing.status = 404;
    serve(QStringLiteral("Pizza"), missing);
    HttpAnswer dropped;
    dropped.body = patternBytes(100000);
    // The connection ends after 30000 of 100000 bytes, so this failure comes with part of the
    // archive already received, unlike the 404.
    dropped.dropAfter = 30000;
    serve(QStringLiteral("face_img"), dropped);

    startPizza([&] { ui.expectBox(QStringLiteral("Services"), QStringLiteral("Download failed: "), QMessageBox::Ok); });
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    EXPECT_TRUE(coversEnabled());
    // The failed set is no longer chosen, which lets the test go on to cover 5.
    EXPECT_FALSE(window.coverBox(2)->isChecked());

    window.coverButton(5)->click();
    ui.expectDirectory(QStringLiteral("Select a Directory"), folder.path());
    ui.expectBox(QStringLiteral("Services"), QStringLiteral("Download failed: "), QMessageBox::Ok);
    window.downloadButtonWidget()->click();
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    ui.verify();
    EXPECT_TRUE(coversEnabled());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial archive";
}

// An answer past the cap fails: at once when its size is announced, and
// without one before the first byte past the cap reaches the disk; the
// window caps every download.
TEST_F(SampleSets, AnAnswerLargerThanTheCapFailsAndLeavesNoArchive)
{
    // Checks the window's own cap before the next line replaces it with one small enough to exceed
    // quickly.
    EXPECT_EQ(window.downloader().maximumBytes(), FtpWindow::kMaxArchiveBytes);
    window.downloader().setMaximumBytes(100000);
    HttpAnswer endless;
    endless.body = patternBytes(400000);
    endless.announceLength = false;
    // Five pieces make exactly 100000 bytes, which the cap still allows; the sixth is the first to
    // go past it.
    endless.trickleBytes = 20000;
    serve(QStringLiteral("Pizza"), endless);
    HttpAnswer announced;
    announced.body = patternBytes(400000);
    // Only the head: the size alone must end it.
    announced.stall = true;
    serve(QStringLiteral("face_img"), announced);

    // Counts what the downloader passes on, not what the server sends: the piece that crosses the
    // cap must not be handed over whole.
    qint64 handedOn = 0;
    QObject::connect(&window.downloader(), &hv::net::Downloader::dataReceived,
                     [&](const QByteArray& chunk) { handedOn += chunk.size(); });
    startPizza([&] {
        ui.expectBox(QStringLiteral("Services"),
                     QStringLiteral("Download failed: the answer is larger than 100000 bytes."), QMessageBox::Ok);
    });
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    ui.verify();
    EXPECT_LE(handedOn, 100000);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial archive";

    window.coverButton(5)->click();
    ui.expectDirectory(QStringLiteral("Select a Directory"), folder.path());
    // The wording matters here: a stalled answer could also end by timeout, and only this text
    // shows that the announced size ended it.
    ui.expectBox(QStringLiteral("Services"), QStringLiteral("Download failed: the answer is larger than 100000 bytes."),
                 QMessageBox::Ok);
    window.downloadButtonWidget()->click();
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    ui.verify();
    EXPECT_TRUE(coversEnabled());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial archive";
}

// A disk that fills up during the download is named as full, with the
// archive that could not be written, and keeps no partial archive.
TEST_F(SampleSets, AFullDiskIsNamedWithTheArchive)
{
    morvex::testkit::SmallVolume volume(1 << 20);
    ASSERT_TRUE(volume.mounted()) << volume.error().toStdString();
    // By size alone the 600000 bytes would fit on the empty volume of 1048576, so the space has to
    // be taken up beforehand for the write to fail midway.
    ASSERT_TRUE(volume.fill(128 * 1024));
    serve(QStringLiteral("Pizza"), trickledAnswer(patternBytes(600000), 20000, 5));
    // The message shows the path with the platform's own separators, so the expected text has to
    // be built the same way.
    const QString archive = QDir::toNativeSeparators(QDir(volume.path()).filePath(QStringLiteral("Pizza.zip")));
    window.coverButton(2)->click();
    ui.expectDirectory(QStringLiteral("Select a Directory"), volume.path());
    ui.expectBox(QStringLiteral("Services"),
                 QStringLiteral("Download failed: cannot write %1: the disk is full.").arg(archive), QMessageBox::Ok);
    window.downloadButtonWidget()->click();
    ASSERT_TRUE(waitUntil([&] { return !window.isDownloading(); }));
    ui.verify();
    EXPECT_TRUE(coversEnabled());
    // The name filter keeps whatever else occupies the volume out of the listing.
    EXPECT_TRUE(QDir(volume.path()).entryList({QStringLiteral("Pizza*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "no partial archive";
}

TEST_F(SampleSets, AnUnwritableFolderIsReported)
{
    // A folder gone by the time of the download (permissions do not stop
    // every user that runs the tests).
    const QString locked = QDir(folder.path()).filePath(QStringLiteral("gone/away"));
    window.coverButton(2)->click();
    ui.expectDirectory(QStringLiteral("Select a Directory"), locked);
    ui.expectBox(QStringLiteral("Services"), QStringLiteral("Unable to save the file Pizza.zip: "), QMessageBox::Ok);
    window.downloadButtonWidget()->click();
    // No waiting is needed: the file is found unwritable within the click, before a request is
    // sent, as the empty request list below confirms.
    EXPECT_FALSE(window.isDownloading());
    EXPECT_TRUE(coversEnabled());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SampleSets, TheWindowStaysOnTheFreeArea)
{
    ui.setAvailableGeometry(QRect(0, 0, 1000, 700));
    // At this position a window of 400 by 350 would reach to 1200 by 850, beyond the free area of
    // 1000 by 700.
    window.move(800, 500);
    QEvent enter(QEvent::Enter);
    // Delivered directly and handled before the call returns, so the test needs no real pointer
    // and no wait.
    QApplication::sendEvent(&window, &enter);
    // Works out to (585, 305): the window's size and a margin of 15 at the right and 45 at the
    // bottom are taken off the free area.
    EXPECT_EQ(window.pos(), QPoint(1000 - 400 - 15, 700 - 350 - 45));
}

} // namespace
