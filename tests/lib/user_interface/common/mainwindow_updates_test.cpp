// The main window's update and sample-set commands: the update program's
// start, the tray notice, the sample-set window opened once and the update
// check's box centred on the free area.
#include "testkit/gui/scriptedui.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/checkforupdatesprocessbox.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/imagesetdwnloader.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/updatemanagerthread.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QSystemTrayIcon>
#include <QTest>

using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;

namespace
{

// Google Test builds a new fixture for each test, so scripted expectations, recorded calls and
// window state from one test never reach the next. The constructor passes the script to the
// service scope and the workers to the window.
struct UpdateCommands : ::testing::Test {
    UpdateCommands() : scope(ui), window(workers) {}

    // The expected path is built from the running test's own directory, so the start expectations
    // hold wherever the binary is placed. The name carries no platform suffix.
    QString updater() const
    {
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("MorvexUpdateManager"));
    }

    // Declaration order matters: members are built top to bottom and destroyed in reverse. The
    // script and its scope therefore exist before the window is constructed and outlast it, as do
    // the workers the window is given.
    ScriptedUi ui;
    ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(UpdateCommands, TheUpdateProgramStartsAndTheRunEnds)
{
    ui.expectStart(updater(), {}, true);
    ui.expectQuit(0);
    window.startUpdater();
    ui.verify();

    // It cannot be started: a warning, and the run goes on.
    ui.expectStart(updater(), {}, false);
    ui.expectWarning(QStringLiteral("could not be started"));
    window.startUpdater();
    ui.verify();
    for (const ScriptedUi::Call& c : ui.calls())
        EXPECT_TRUE(c.kind != QLatin1String("quit") || c.text == QLatin1String("0"));
    // The record spans both starts. The successful one accounts for the single quit, so a count of
    // 2 would mean the run also ended after the failed start.
    EXPECT_EQ(std::count_if(ui.calls().begin(), ui.calls().end(),
                            [](const ScriptedUi::Call& c) { return c.kind == QLatin1String("quit"); }),
              1);
}

TEST_F(UpdateCommands, TheNoticeUsesTheTrayWhenThereIsOne)
{
    // No tray: the status line.
    Q_EMIT window.updateChecker()->showUpdateNotificationSignal();
    EXPECT_EQ(window.statusLabel->text(), QStringLiteral("New Updates Available"));
    EXPECT_FALSE(window.trayIcon->isVisible());

    ui.setTrayAvailable(true);
    ui.expectTrayMessage(QStringLiteral("Update Notification"), QStringLiteral("New Updates Available"));
    Q_EMIT window.updateChecker()->showUpdateNotificationSignal();
    ui.verify();

    // A click on the balloon and a double click start the update program; a
    // single click does nothing.
    window.iconActivated(QSystemTrayIcon::Trigger);
    // No start or quit is scripted for these two activation reasons.
    window.iconActivated(QSystemTrayIcon::Context);
    ui.verify();
    ui.expectStart(updater(), {}, true);
    ui.expectQuit(0);
    // Emitting the icon's own signal, rather than calling a window method, also tests that the
    // signal is connected.
    Q_EMIT window.trayIcon->messageClicked();
    ui.verify();
    ui.expectStart(updater(), {}, true);
    ui.expectQuit(0);
    Q_EMIT window.trayIcon->activated(QSystemTrayIcon::DoubleClick);
    ui.verify();
}

TEST_F(UpdateCommands, TheSampleSetWindowOpensOnce)
{
    QAction* action = window.findChild<QAction*>(QStringLiteral("downloadSamplesAction"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    FtpWindow* first = window.sampleDownloader();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(window.isSampleDownloaderOpen());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Download Sample Imagesets"));
    EXPECT_EQ(first->parent(), &window);
    EXPECT_TRUE(first->isVisible());
    action->trigger();
    EXPECT_EQ(window.sampleDownloader(), first);
    // The pointer check alone would miss a second window that was created but not stored; counting
    // the children catches it.
    EXPECT_EQ(window.findChildren<FtpWindow*>().size(), 1);
    // Closed, a new one is made next time.
    first->close();
    EXPECT_FALSE(window.isSampleDownloaderOpen());
    action->trigger();
    // After the close, the old pointer serves only as an address to compare and is not
    // dereferenced.
    EXPECT_NE(window.sampleDownloader(), first);
    window.sampleDownloader()->close();
}

TEST_F(UpdateCommands, TheCheckBoxIsCentredAndFailsOnAClosedPort)
{
    // A closed port: the check fails, and says so.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. The number has to be read before the close, because
    // a server that is not listening reports 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl nobody(QStringLiteral("http://127.0.0.1:%1/ProductInfo.xml").arg(closed.serverPort()));
    closed.close();
    window.updateChecker()->setVersionDocumentUrl(nobody);
    // Without this, a configured proxy could answer in place of the closed port.
    window.updateChecker()->setProxy(QNetworkProxy::NoProxy);
    ui.setAvailableGeometry(QRect(0, 0, 1200, 800));
    QAction* action = window.findChild<QAction*>(QStringLiteral("checkUpdatesAction"));
    ASSERT_NE(action, nullptr);
    // The spy must exist before the trigger, or an early failure signal would go unrecorded.
    QSignalSpy failed(window.updateChecker(), &UpdateManagerThread::checkForUpdateFailedSignal);
    action->trigger();
    const QList<CheckForUpdatesProcessBox*> boxes = window.findChildren<CheckForUpdatesProcessBox*>();
    // This has to be fatal, since taking the first element of an empty list is invalid.
    ASSERT_EQ(boxes.size(), 1);
    CheckForUpdatesProcessBox* box = boxes.first();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    const QRect frame = box->frameGeometry();
    // QRect's right edge is left + width - 1, so the 1200 by 800 area has its centre at 1199 / 2 =
    // 599 and 799 / 2 = 399. A frame 400 wide at left 400 ends at 799 and also gives 599. The
    // tolerance of 1 absorbs rounding.
    EXPECT_LE(std::abs((frame.left() + frame.right()) / 2 - 599), 1);
    EXPECT_LE(std::abs((frame.top() + frame.bottom()) / 2 - 399), 1);
    // Waiting runs the event loop, which lets the network failure arrive; it returns false if the
    // limit passes first.
    ASSERT_TRUE(failed.wait(morvex::testkit::waitLimit(20000)));
    EXPECT_EQ(box->messageText(), QStringLiteral("Could not check for updates."));
    box->cancelButton()->click();
    EXPECT_FALSE(box->isVisible());
}

} // namespace
