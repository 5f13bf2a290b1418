// The main window's update check, update program start, update notice and
// sample-set downloader.
#include "hvreconstruct3dgui.h"

#include "checkforupdatesprocessbox.h"
#include "imagesetdwnloader.h"
#include "updatenotificationwidget.h"

#include "user_interface/services/endpoints.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/worker_threads/updatemanagerthread.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLabel>

// Meant to run once per window: a second call would connect the actions and the tray icon again,
// and one click would then run its slot twice.
void HvReconstruct3DGui::createUpdateCommands()
{
    // Made once, without a parent, for the whole run.
    updateManagerThread = new UpdateManagerThread;
    updateManagerThread->setVersionDocumentUrl(QUrl(hv::gui::Endpoints::load().versionDocument));
    updateNotificationWidget = new UpdateNotificationWidget;
    sampleDownloaderWindow = nullptr;
    // The lambda below captures these copies and not this. QObject emits destroyed from its own
    // destructor, when the members of HvReconstruct3DGui are already gone.
    UpdateManagerThread* checker = updateManagerThread;
    UpdateNotificationWidget* notice = updateNotificationWidget;
    // With no parent to delete them, both objects are freed here, together with the window.
    connect(this, &QObject::destroyed, [checker, notice] {
        delete checker;
        delete notice;
    });

    connect(downloadSamplesAction, &QAction::triggered, this, &HvReconstruct3DGui::dwnloadImagesets);
    connect(checkUpdatesAction, &QAction::triggered, this, &HvReconstruct3DGui::checkForUpdates);
    connect(updateManagerThread, &UpdateManagerThread::showUpdateNotificationSignal, this,
            &HvReconstruct3DGui::showUpdateNotification);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &HvReconstruct3DGui::startUpdater);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &HvReconstruct3DGui::iconActivated);
}

void HvReconstruct3DGui::showUpdateNotification()
{
    qDebug() << " show alert ";
    QApplication::alert(updateNotificationWidget, -1);
    if (!hv::gui::ui().trayAvailable()) {
        // No tray on this desktop: the status line carries the notice.
        statusLabel->setText(QStringLiteral("New Updates Available"));
        return;
    }
    // The icon is made visible first, because a tray message needs a visible icon to appear from.
    // The message asks for 3000 ms.
    trayIcon->setVisible(true);
    hv::gui::ui().trayMessage(*trayIcon, QStringLiteral("Update Notification"), QStringLiteral("New Updates Available"),
                              QSystemTrayIcon::Warning, 3000);
}

void HvReconstruct3DGui::checkForUpdates()
{
    qDebug() << " check for updates ";
    auto box = new CheckForUpdatesProcessBox(this, updateManagerThread);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    box->show();
    // Measured after show(), since the window frame is not part of the geometry until the window
    // is on screen.
    const QRect area = hv::gui::ui().availableGeometry();
    const QRect frame = box->frameGeometry();
    // Moves the box by the distance between the two centres. With an area from 0 to 1919 (centre
    // 959), a frame from 100 to 499 (centre 299) and x at 100, the new x is 959 - 299 + 100 = 760.
    box->move((area.left() + area.right()) / 2 - (frame.left() + frame.right()) / 2 + box->x(),
              (area.top() + area.bottom()) / 2 - (frame.top() + frame.bottom()) / 2 + box->y());
    updateManagerThread->checkForUpdates();
    connect(box, &CheckForUpdatesProcessBox::startUpdaterSignal, this, &HvReconstruct3DGui::startUpdater);
}

// Running work is ended before the update program starts. That program is started detached so that
// it outlives this one, which quits just when the start succeeded; on failure the user is told and
// the window stays.
void HvReconstruct3DGui::startUpdater()
{
    finishWorkForExit();
    // Looked up beside the executable, so the current directory has no influence on which program
    // is started.
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("MorvexUpdateManager"));
    if (!hv::gui::ui().startDetached(program, {})) {
        updateProcessError(QProcess::FailedToStart);
        hv::gui::ui().message(this, QMessageBox::Warning, QStringLiteral("Warning"),
                              QStringLiteral("The update program %1 could not be started.").arg(program),
                              QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    hv::gui::ui().quit(0);
}

void HvReconstruct3DGui::updateProcessError(QProcess::ProcessError error)
{
    qDebug() << " process error : " << static_cast<int>(error);
}

void HvReconstruct3DGui::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other activations, such as a single click, are ignored.
    if (reason == QSystemTrayIcon::DoubleClick)
        startUpdater();
}

void HvReconstruct3DGui::dwnloadImagesets()
{
    // The flag is shared with the window: its constructor sets it and an accepted close clears it,
    // so one downloader is open at a time.
    if (sampleDownloaderOpen)
        return;
    auto window = new FtpWindow(&sampleDownloaderOpen, hv::gui::Endpoints::load());
    window->hide();
    window->setParent(this);
    // setParent clears the window flags and would leave a child widget inside the main window. The
    // flag is therefore set after it, and show() follows because both calls hide the widget.
    window->setWindowFlags(Qt::Window);
    window->setWindowTitle(QStringLiteral("Download Sample Imagesets"));
    window->show();
    sampleDownloaderWindow = window;
}
