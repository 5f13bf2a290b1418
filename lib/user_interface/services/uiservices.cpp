/*
 * Puts the desktop requests of the windows behind one replaceable object. Callers go through ui(),
 * which returns the object last given to setUiServices(), or a Qt-backed one when none is
 * installed. Most methods of the Qt-backed one pass straight to a Qt call; openUrl() is the one
 * with logic of its own. The installed pointer is shared state without a lock and is not owned
 * here, so an installed object must stay alive until it is replaced.
 */
#include "uiservices.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace hv
{
namespace gui
{

namespace
{
UiServices* installed = nullptr;

QtUiServices& qtServices()
{
    static QtUiServices services;
    return services;
}
} // namespace

UiServices& ui()
{
    return installed ? *installed : qtServices();
}

// With area (0, 0) 1920 x 1040, size 300 x 200 and margins 10 and 20, the position (1800, 900)
// passes both far ends and becomes (1610, 820). A window ending exactly at the edge stays, without
// a margin.
QPoint keptOnArea(const QPoint& topLeft, const QSize& size, const QRect& area, int rightMargin, int bottomMargin)
{
    int x = topLeft.x();
    int y = topLeft.y();
    if (x + size.width() > area.left() + area.width())
        x = area.left() + area.width() - size.width() - rightMargin;
    else if (x < 0)
        x = 0;
    if (y + size.height() > area.top() + area.height())
        y = area.top() + area.height() - size.height() - bottomMargin;
    else if (y < 0)
        y = 0;
    return QPoint(x, y);
}

UiServices* setUiServices(UiServices* services)
{
    UiServices* previous = installed;
    installed = services;
    return previous;
}

QMessageBox::StandardButton QtUiServices::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void QtUiServices::about(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::about(parent, title, text);
}

QString QtUiServices::openFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList QtUiServices::openFiles(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString QtUiServices::saveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

QString QtUiServices::directory(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
}

std::optional<QColor> QtUiServices::color(const QColor& initial, QWidget* parent, const QString& title)
{
    const QColor chosen = QColorDialog::getColor(initial, parent, title);
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

int QtUiServices::exec(QDialog& dialog)
{
    return dialog.exec();
}

QAction* QtUiServices::execMenu(QMenu& menu, const QPoint& globalPosition)
{
    return menu.exec(globalPosition);
}

bool QtUiServices::openUrl(const QUrl& url)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // QDesktopServices counts a started xdg-open as success, also when it
    // then finds no program for the address; only its exit code tells. It
    // returns at once on a desktop that hands the address on, and stays with
    // a browser that it starts itself: one still running is taken as started.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty())
        return QDesktopServices::openUrl(url);
    // The process may outlive this call, so the application is its parent; the paths that see it
    // end delete it here.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(launcher);
    // QProcess starts the program without a shell, so characters such as "&" in the address reach
    // it unchanged as one argument.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QIODevice::NotOpen);
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    constexpr int launchWaitMs = 5000;
    // This blocks the GUI thread for up to five seconds. An exit within that time decides the
    // result: code 0 gives true, code 3 or a crash gives false.
    if (process->waitForFinished(launchWaitMs)) {
        const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        delete process;
        return opened;
    }
    // Destroying a QProcess kills its running child, so the object has to stay until finished()
    // lets the event loop delete it.
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     &QObject::deleteLater);
    return true;
#else
    return QDesktopServices::openUrl(url);
#endif
}

bool QtUiServices::startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

void QtUiServices::quit(int code)
{
    // Only asks the event loop to end: exit() returns, and the caller's remaining code still runs.
    QCoreApplication::exit(code);
}

QRect QtUiServices::availableGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the result is a null rectangle, which callers must expect.
    return screen ? screen->availableGeometry() : QRect();
}

bool QtUiServices::trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtUiServices::trayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                               QSystemTrayIcon::MessageIcon icon, int milliseconds)
{
    tray.showMessage(title, text, icon, milliseconds);
}

} // namespace gui
} // namespace hv
