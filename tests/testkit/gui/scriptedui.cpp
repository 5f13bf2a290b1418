/*
 * Plays the user and the desktop for tests of code that opens boxes, dialogs, menus and links. The
 * expect methods queue expectations, each with a matching rule and a canned answer; the service
 * methods pack their arguments into a Call and pass it to take(), which compares it with the front
 * of the queue alone, so the order of calls matters. After a mismatch the service falls back to a
 * cautious answer such as the default button, an empty path or false, and the code under test runs
 * on. ScopedUiServices puts such an object in place for one scope.
 */
#include "scriptedui.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QUrl>

namespace morvex::test
{

namespace
{
// Gives, for example, message "Warning": "Save?" in the failure texts. Folder, buttons and filter
// are left out, so a mismatch in those alone shows two equal descriptions.
QString describe(const ScriptedUi::Call& c)
{
    return c.kind + QStringLiteral(" \"") + c.title + QStringLiteral("\": \"") + c.text + QLatin1Char('"');
}
} // namespace

// A fixed screen area keeps window placement independent of the machine until a test sets another
// one.
ScriptedUi::ScriptedUi() : area_(0, 0, 1920, 1040) {}

ScriptedUi::~ScriptedUi()
{
    // Reports only what is left since the last verify(), because that call empties the queue.
    verify();
}

void ScriptedUi::verify()
{
    for (const Expectation& e : expected_)
        ADD_FAILURE() << "expected but not called: " << describe(e.call).toStdString();
    expected_.clear();
}

// The returned pointer refers to current_, so it is valid only until the next call of take().
const ScriptedUi::Expectation* ScriptedUi::take(const Call& call)
{
    // Recorded before any check, so calls() also lists the calls that failed.
    calls_.push_back(call);
    if (expected_.empty()) {
        ADD_FAILURE() << "unexpected " << describe(call).toStdString();
        return nullptr;
    }
    // Copied out because pop_front() destroys the queued element. It is popped even if the call
    // turns out not to match, so one wrong call uses up one expectation and the next call is
    // compared with the one after it.
    current_ = expected_.front();
    expected_.pop_front();
    if (current_.call.kind != call.kind || !current_.matches(call)) {
        ADD_FAILURE() << "expected " << describe(current_.call).toStdString() << ", got "
                      << describe(call).toStdString();
        return nullptr;
    }
    return &current_;
}

void ScriptedUi::expectMessage(const QString& text, QMessageBox::StandardButton answer)
{
    Expectation e;
    e.call.kind = QStringLiteral("message");
    e.call.title = QStringLiteral("Warning");
    e.call.text = text;
    // The lambda holds its own copy of the text, as it runs long after this method has returned.
    // Buttons and default are compared too, so a box that offers another choice does not match.
    e.matches = [text](const Call& c) {
        return c.title == QLatin1String("Warning") && c.text == text &&
               c.buttons == (QMessageBox::Yes | QMessageBox::No) && c.defaultButton == QMessageBox::No;
    };
    e.button = answer;
    expected_.push_back(e);
}

void ScriptedUi::expectQuestion(const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton answer)
{
    Expectation e;
    e.call.kind = QStringLiteral("message");
    e.call.title = QStringLiteral("Warning");
    e.call.text = text;
    e.matches = [text, buttons, defaultButton](const Call& c) {
        return c.title == QLatin1String("Warning") && c.text == text && c.buttons == buttons &&
               c.defaultButton == defaultButton;
    };
    e.button = answer;
    expected_.push_back(e);
}

void ScriptedUi::expectWarning(const QString& part)
{
    Expectation e;
    e.call.kind = QStringLiteral("message");
    e.call.title = QStringLiteral("Warning");
    e.call.text = part;
    // A part is enough here, so "disk" matches "The disk is full". The buttons of the call play no
    // role in the match.
    e.matches = [part](const Call& c) { return c.title == QLatin1String("Warning") && c.text.contains(part); };
    e.button = QMessageBox::Ok;
    expected_.push_back(e);
}

// Callers refine the returned element in place, by setting the answer or replacing the matching
// rule. The reference stays good while later expectations are added at the end of the deque, but
// not once take() pops the element.
ScriptedUi::Expectation& ScriptedUi::expect(const char* kind, const QString& title)
{
    Expectation e;
    e.call.kind = QLatin1String(kind);
    e.call.title = title;
    // A call of the kind matches when the expectation names no title, or the same one.
    e.matches = [title](const Call& c) { return title.isEmpty() || c.title == title; };
    expected_.push_back(e);
    return expected_.back();
}

void ScriptedUi::expectAbout()
{
    expect("about", QString());
}

void ScriptedUi::expectOpenFile(const QString& caption, const QString& answer)
{
    expect("openFile", caption).answerText = answer;
}

void ScriptedUi::expectOpenFiles(const QString& caption, const QStringList& answer)
{
    expect("openFiles", caption).answerList = answer;
}

void ScriptedUi::expectDirectory(const QString& caption, const QString& answer)
{
    expect("directory", caption).answerText = answer;
}

void ScriptedUi::expectSaveFile(const QString& caption, const QString& folder, const QString& filter,
                                const QString& answer)
{
    Expectation& e = expect("saveFile", caption);
    e.call.folder = folder;
    e.call.filter = filter;
    // Replaces the rule set by expect(): here an empty caption matches only an empty caption, not
    // every one.
    e.matches = [caption, folder, filter](const Call& c) {
        return c.title == caption && c.folder == folder && c.filter == filter;
    };
    e.answerText = answer;
}

void ScriptedUi::expectExec(std::function<int(QDialog&)> handler)
{
    // With no title to compare, the first dialog run at this point of the queue gets the handler,
    // which can work its widgets and returns the result code.
    expect("exec", QString()).dialogHandler = std::move(handler);
}

void ScriptedUi::expectMenu(std::function<QAction*(QMenu&)> handler)
{
    expect("execMenu", QString()).menuHandler = std::move(handler);
}

void ScriptedUi::expectOpenUrl(const QString& url)
{
    expectOpenUrl(url, true);
}

void ScriptedUi::expectOpenUrl(const QString& url, bool result)
{
    Expectation& e = expect("openUrl", QString());
    e.call.text = url;
    // Compared with QUrl::toString() of the opened address, so the expected text must be written
    // in that form.
    e.matches = [url](const Call& c) { return c.text == url; };
    e.result = result;
}

void ScriptedUi::expectQuit()
{
    // Accepts any exit code; the overload with a number compares it as text.
    expect("quit", QString());
}

void ScriptedUi::expectQuit(int code)
{
    Expectation& e = expect("quit", QString());
    e.call.text = QString::number(code);
    e.matches = [code](const Call& c) { return c.text == QString::number(code); };
}

void ScriptedUi::expectBox(const QString& title, const QString& part, QMessageBox::StandardButton answer)
{
    Expectation& e = expect("message", title);
    e.call.text = part;
    e.matches = [title, part](const Call& c) { return c.title == title && c.text.contains(part); };
    e.button = answer;
}

void ScriptedUi::expectStart(const QString& program, const QStringList& arguments, bool result)
{
    Expectation& e = expect("startDetached", QString());
    e.call.text = program;
    // Joined in the same way as in startDetached(), so that both sides compare as one string: -n
    // and 5 become "-n 5".
    e.call.filter = arguments.join(QLatin1Char(' '));
    e.matches = [program, arguments](const Call& c) {
        return c.text == program && c.filter == arguments.join(QLatin1Char(' '));
    };
    e.result = result;
}

void ScriptedUi::expectTrayMessage(const QString& title, const QString& text)
{
    Expectation& e = expect("trayMessage", title);
    e.call.text = text;
    e.matches = [title, text](const Call& c) { return c.title == title && c.text == text; };
}

QMessageBox::StandardButton ScriptedUi::message(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    Call c;
    c.kind = QStringLiteral("message");
    c.title = title;
    c.text = text;
    c.buttons = buttons;
    c.defaultButton = defaultButton;
    const Expectation* e = take(c);
    return e ? e->button : defaultButton;
}

void ScriptedUi::about(QWidget*, const QString& title, const QString& text)
{
    Call c;
    c.kind = QStringLiteral("about");
    c.title = title;
    c.text = text;
    take(c);
}

QString ScriptedUi::openFile(QWidget*, const QString& caption, const QString& folder, const QString& filter)
{
    // The values follow the order of the members of Call, with the empty third one being text; a
    // change of that order must be carried over here and to the similar calls below. Folder and
    // filter are recorded, though expectOpenFile() compares only the caption.
    Call c{QStringLiteral("openFile"), caption, QString(), folder, filter, {}, QMessageBox::NoButton};
    const Expectation* e = take(c);
    return e ? e->answerText : QString();
}

QStringList ScriptedUi::openFiles(QWidget*, const QString& caption, const QString& folder, const QString& filter)
{
    Call c{QStringLiteral("openFiles"), caption, QString(), folder, filter, {}, QMessageBox::NoButton};
    const Expectation* e = take(c);
    return e ? e->answerList : QStringList();
}

QString ScriptedUi::saveFile(QWidget*, const QString& caption, const QString& folder, const QString& filter)
{
    Call c{QStringLiteral("saveFile"), caption, QString(), folder, filter, {}, QMessageBox::NoButton};
    const Expectation* e = take(c);
    return e ? e->answerText : QString();
}

QString ScriptedUi::directory(QWidget*, const QString& caption, const QString& folder)
{
    Call c{QStringLiteral("directory"), caption, QString(), folder, QString(), {}, QMessageBox::NoButton};
    const Expectation* e = take(c);
    return e ? e->answerText : QString();
}

std::optional<QColor> ScriptedUi::color(const QColor&, QWidget*, const QString& title)
{
    Call c;
    c.kind = QStringLiteral("color");
    c.title = title;
    take(c);
    return std::nullopt;
}

int ScriptedUi::exec(QDialog& dialog)
{
    Call c;
    c.kind = QStringLiteral("exec");
    c.title = dialog.windowTitle();
    const Expectation* e = take(c);
    // An unexpected dialog, or one queued with an empty handler, is answered as if the user had
    // cancelled it.
    if (!e || !e->dialogHandler)
        return QDialog::Rejected;
    // Copied because the handler may lead to another service call, such as a message box raised by
    // the dialog. That call's take() assigns to current_ and would destroy the function while it
    // is running.
    const auto handler = e->dialogHandler;
    return handler(dialog);
}

QAction* ScriptedUi::execMenu(QMenu& menu, const QPoint&)
{
    Call c;
    c.kind = QStringLiteral("execMenu");
    const Expectation* e = take(c);
    // Null is also what QMenu::exec() gives when the user picks nothing.
    if (!e || !e->menuHandler)
        return nullptr;
    // Copied for the same reason as in exec(): the chosen action may call a service again.
    const auto handler = e->menuHandler;
    return handler(menu);
}

bool ScriptedUi::openUrl(const QUrl& url)
{
    Call c;
    c.kind = QStringLiteral("openUrl");
    c.text = url.toString();
    const Expectation* e = take(c);
    return e && e->result;
}

bool ScriptedUi::startDetached(const QString& program, const QStringList& arguments)
{
    Call c;
    c.kind = QStringLiteral("startDetached");
    c.text = program;
    // The arguments, joined, ride in the filter field.
    c.filter = arguments.join(QLatin1Char(' '));
    const Expectation* e = take(c);
    return e && e->result;
}

void ScriptedUi::quit(int code)
{
    Call c;
    c.kind = QStringLiteral("quit");
    // The code is only recorded; the test process goes on running.
    c.text = QString::number(code);
    take(c);
}

void ScriptedUi::trayMessage(QSystemTrayIcon&, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon,
                             int)
{
    Call c;
    c.kind = QStringLiteral("trayMessage");
    c.title = title;
    c.text = text;
    take(c);
}

// Installing the new services yields the previous ones, which are kept for the destructor. The
// guard holds a reference, so the ScriptedUi must outlive it; nested guards undo each other in
// reverse order.
ScopedUiServices::ScopedUiServices(ScriptedUi& services)
    : services_(services), previous_(hv::gui::setUiServices(&services))
{
}

ScopedUiServices::~ScopedUiServices()
{
    // Reports leftovers at the end of the scope and empties the queue, so the ScriptedUi's own
    // destructor does not report them again.
    services_.verify();
    hv::gui::setUiServices(previous_);
}

} // namespace morvex::test
