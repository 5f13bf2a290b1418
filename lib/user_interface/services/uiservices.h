#ifndef HV_GUI_UISERVICES_H
#define HV_GUI_UISERVICES_H

#include <QColor>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>

#include <optional>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace hv
{
namespace gui
{

// Everything the windows ask of the desktop: modal boxes and dialogs, the web
// browser, other programs, the end of the run and the screen's free area.
// The program uses QtUiServices; tests install a scripted stand-in for the
// length of a test (see setUiServices), so no modal box ever blocks a test.
//
// Threading: GUI thread only. Bad input is the callee's: a cancelled dialog
// gives an empty text or list, a colour dialog gives no value.
class UiServices
{
public:
    virtual ~UiServices() = default;

    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;

    virtual QString openFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) = 0;
    virtual QStringList openFiles(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter) = 0;
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) = 0;
    virtual QString directory(QWidget* parent, const QString& caption, const QString& folder) = 0;
    virtual std::optional<QColor> color(const QColor& initial, QWidget* parent, const QString& title) = 0;

    // Runs a dialog modally; returns its result code.
    virtual int exec(QDialog& dialog) = 0;
    // Runs a menu modally at a global position; returns the chosen action or null.
    virtual QAction* execMenu(QMenu& menu, const QPoint& globalPosition) = 0;

    // Opens the address in the desktop's program for it (the web browser for
    // a page); false when no program could be started for it.
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // Ends the event loop with the code.
    virtual void quit(int code) = 0;

    // The default screen's area without task bars.
    virtual QRect availableGeometry() = 0;
    virtual bool trayAvailable() = 0;
    virtual void trayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                             QSystemTrayIcon::MessageIcon icon, int milliseconds) = 0;
};

// The real desktop, through Qt.
class QtUiServices : public UiServices
{
public:
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
    QString openFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) override;
    QStringList openFiles(QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) override;
    QString directory(QWidget* parent, const QString& caption, const QString& folder) override;
    std::optional<QColor> color(const QColor& initial, QWidget* parent, const QString& title) override;
    int exec(QDialog& dialog) override;
    QAction* execMenu(QMenu& menu, const QPoint& globalPosition) override;
    bool openUrl(const QUrl& url) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
    void quit(int code) override;
    QRect availableGeometry() override;
    bool trayAvailable() override;
    void trayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon, int milliseconds) override;
};

// The services in use: QtUiServices unless a stand-in is installed.
UiServices& ui();

// Where a window at topLeft with the given size stays on the free area: one
// passing the right (bottom) end moves back to leave rightMargin (bottomMargin)
// pixels, one off the left (top) edge moves to 0; otherwise it stays.
QPoint keptOnArea(const QPoint& topLeft, const QSize& size, const QRect& area, int rightMargin, int bottomMargin);
// Installs services (null: back to Qt's); returns the ones they replace.
UiServices* setUiServices(UiServices* services);

} // namespace gui
} // namespace hv

#endif
