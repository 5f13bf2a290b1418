// Both programs start, show their window on the display and end cleanly with
// exit code 0 when the window is closed the way a window manager closes it.
#include "support/datasets.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{

// Finds a top-level window whose _NET_WM_PID is pid and that is mapped.
Window findWindowOfProcess(Display* d, qint64 pid)
{
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* prop = nullptr;
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &prop) == Success &&
            prop && items == 1) {
            const unsigned long windowPid = *reinterpret_cast<unsigned long*>(prop);
            XWindowAttributes attrs;
            if (static_cast<qint64>(windowPid) == pid && XGetWindowAttributes(d, children[i], &attrs) &&
                attrs.map_state == IsViewable)
                found = children[i];
        }
        if (prop)
            XFree(prop);
    }
    if (children)
        XFree(children);
    return found;
}

void sendClose(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// What the test saw of a program's window and of the screen it was shown on.
struct Shown {
    int width = 0;
    int height = 0;
    // The window (or a window inside it) held the keyboard focus without a click.
    bool focused = false;
    int screenWidth = 0;
    int screenHeight = 0;
};

// Windows of other tests' programs come and go on the shared display while the
// tree is walked; Xlib's default handler would end this process on the first
// BadWindow and leave the started program running. Such errors only mean the
// window is gone.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// One connection to the X display, closed when the test ends. The test keeps it
// open from before the program starts until it has read everything it needs:
// a server that loses its last client may reset, and a second connection opened
// right after the program's window closed could find no display.
class DisplayConnection
{
public:
    DisplayConnection() : display_(XOpenDisplay(nullptr)), previousHandler_(XSetErrorHandler(ignoreXError)) {}
    ~DisplayConnection()
    {
        if (display_)
            XCloseDisplay(display_);
        XSetErrorHandler(previousHandler_);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
    XErrorHandler previousHandler_;
};

// environment: the program's environment.
void startShowAndClose(const char* program, Shown* shown,
                       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    const DisplayConnection connection;
    Display* d = connection.get();
    MORVEX_REQUIRE_DISPLAY(d);
    shown->screenWidth = DisplayWidth(d, DefaultScreen(d));
    shown->screenHeight = DisplayHeight(d, DefaultScreen(d));

    QProcess proc;
    proc.setProcessEnvironment(environment);
    proc.setProcessChannelMode(QProcess::ForwardedChannels);
    proc.start(QString::fromUtf8(program), QStringList());
    ASSERT_TRUE(proc.waitForStarted(10000));

    Window w = 0;
    QElapsedTimer timer;
    timer.start();
    while (!w && timer.elapsed() < 30000 && proc.state() == QProcess::Running) {
        QThread::msleep(100);
        w = findWindowOfProcess(d, proc.processId());
    }
    ASSERT_NE(w, 0u) << "no window shown";
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    shown->width = attrs.width;
    shown->height = attrs.height;
    // No window manager activates anything here: the program must take the
    // keyboard itself, or its shortcuts do nothing until the user clicks.
    timer.restart();
    while (!shown->focused && timer.elapsed() < 10000) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        for (Window w2 = focus; w2 && !shown->focused;) {
            shown->focused = w2 == w;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (shown->focused || w2 == PointerRoot || !XQueryTree(d, w2, &root, &parent, &children, &count))
                break;
            if (children)
                XFree(children);
            w2 = parent == root ? 0 : parent;
        }
        if (!shown->focused)
            QThread::msleep(100);
    }

    sendClose(d, w);
    const bool ended = proc.waitForFinished(20000);
    if (!ended)
        proc.kill();
    ASSERT_TRUE(ended) << "the program did not end after its window was closed";
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
}

} // namespace

TEST(ProgramStart, MainProgramFillsScreenAndExitsCleanlyOnClose)
{
    Shown shown;
    startShowAndClose(MORVEX_PROGRAM, &shown);
    if (HasFatalFailure() || IsSkipped())
        return;
    // Maximised to the available area (no window manager: the whole screen).
    EXPECT_EQ(shown.width, shown.screenWidth);
    EXPECT_EQ(shown.height, shown.screenHeight);
    EXPECT_TRUE(shown.focused) << "the keys go to the window from the start";
}

TEST(ProgramStart, UpdateProgramShowsFixedWindowAndExitsCleanlyOnClose)
{
    // The update program asks its server for the version at start: here an
    // address nobody answers, so the test stays off the network.
    QTemporaryDir folder;
    const QString ini = QDir(folder.path()).filePath(QStringLiteral("endpoints.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("versionDocument"), QStringLiteral("http://127.0.0.1:9/version.xml"));
        settings.setValue(QStringLiteral("updateArchive"), QStringLiteral("http://127.0.0.1:9/update.php"));
        settings.setValue(QStringLiteral("updateArchiveSignature"), QStringLiteral("http://127.0.0.1:9/update.sig"));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MORVEX_ENDPOINTS"), ini);
    Shown shown;
    startShowAndClose(MORVEX_UPDATE_PROGRAM, &shown, environment);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(shown.width, 400);
    EXPECT_EQ(shown.height, 460);
}
