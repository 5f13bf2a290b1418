#ifndef MORVEX_TESTKIT_SCRIPTEDUI_H
#define MORVEX_TESTKIT_SCRIPTEDUI_H

#include "user_interface/services/uiservices.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace morvex::test
{

// Desktop services for tests: every modal box, dialog, browser launch and
// program start is answered from a queue of expectations the test sets up.
// A call that does not match the next expectation fails the test, naming the
// call's title and text; expectations left at verify() (or destruction) fail
// too. Every call is recorded. The screen's free area is a setting.
class ScriptedUi : public hv::gui::UiServices
{
public:
    struct Call {
        QString kind;  // "message", "about", "openFile", "openFiles", "saveFile", "directory", "color", "exec",
                       // "execMenu", "openUrl", "startDetached", "quit", "trayMessage"
        QString title; // title or caption
        QString text;  // message text, url, program
        QString folder;
        QString filter;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    ScriptedUi();
    ~ScriptedUi() override;

    // A "Warning" question with Yes and No, default No, whose text is text.
    void expectMessage(const QString& text, QMessageBox::StandardButton answer);
    // A "Warning" question whose text is text, with the given buttons and default.
    void expectQuestion(const QString& text, QMessageBox::StandardButtons buttons,
                        QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton answer);
    // A "Warning" box with only Ok whose text contains part.
    void expectWarning(const QString& part);
    void expectAbout();
    void expectOpenFile(const QString& caption, const QString& answer);
    void expectOpenFiles(const QString& caption, const QStringList& answer);
    void expectDirectory(const QString& caption, const QString& answer);
    // A save dialog with that caption, start folder and filter, answered with answer.
    void expectSaveFile(const QString& caption, const QString& folder, const QString& filter, const QString& answer);
    void expectExec(std::function<int(QDialog&)> handler);
    void expectMenu(std::function<QAction*(QMenu&)> handler);
    void expectOpenUrl(const QString& url);
    // An openUrl() of that address that reports result (false: no browser started).
    void expectOpenUrl(const QString& url, bool result);
    void expectQuit();
    // quit() with that code.
    void expectQuit(int code);
    // A box of any icon with that title whose text contains part.
    void expectBox(const QString& title, const QString& part, QMessageBox::StandardButton answer);
    // startDetached() of that program with those arguments, answered with result.
    void expectStart(const QString& program, const QStringList& arguments, bool result);
    void expectTrayMessage(const QString& title, const QString& text);
    void setTrayAvailable(bool available) { trayAvailable_ = available; }

    void setAvailableGeometry(const QRect& area) { area_ = area; }
    const std::vector<Call>& calls() const { return calls_; }
    // Fails the running test for every expectation not yet met, then forgets them.
    void verify();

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
    QRect availableGeometry() override { return area_; }
    bool trayAvailable() override { return trayAvailable_; }
    void trayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon, int milliseconds) override;

private:
    struct Expectation {
        Call call;
        // Checks the call and gives the answer.
        std::function<bool(const Call&)> matches;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString answerText;
        QStringList answerList;
        std::function<int(QDialog&)> dialogHandler;
        std::function<QAction*(QMenu&)> menuHandler;
        bool result = true;
    };
    // Queues an expectation of a call of that kind (and title, when given).
    Expectation& expect(const char* kind, const QString& title);
    // The next expectation when it matches the call; else a failure and null.
    const Expectation* take(const Call& call);

    std::deque<Expectation> expected_;
    Expectation current_;
    std::vector<Call> calls_;
    QRect area_;
    bool trayAvailable_ = false;
};

// Installs services for the life of the guard and restores the previous ones;
// verifies a ScriptedUi on the way out.
class ScopedUiServices
{
public:
    explicit ScopedUiServices(ScriptedUi& services);
    ~ScopedUiServices();
    ScopedUiServices(const ScopedUiServices&) = delete;
    ScopedUiServices& operator=(const ScopedUiServices&) = delete;

private:
    ScriptedUi& services_;
    hv::gui::UiServices* previous_;
};

} // namespace morvex::test

#endif
