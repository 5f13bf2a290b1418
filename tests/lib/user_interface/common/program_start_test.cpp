// Both programs start, show their window on the display and end cleanly with
// exit code 0 when the window is closed the way a window manager closes it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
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

void startShowAndClose(const char* program, int* width, int* height)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        GTEST_SKIP() << "no X display (the test suite runs under xvfb-run)";
    QProcess proc;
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
    *width = attrs.width;
    *height = attrs.height;

    sendClose(d, w);
    const bool ended = proc.waitForFinished(20000);
    if (!ended)
        proc.kill();
    XCloseDisplay(d);
    ASSERT_TRUE(ended) << "the program did not end after its window was closed";
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
}

} // namespace

TEST(ProgramStart, MainProgramFillsScreenAndExitsCleanlyOnClose)
{
    int w = 0, h = 0;
    startShowAndClose(MORVEX_PROGRAM, &w, &h);
    if (HasFatalFailure() || IsSkipped())
        return;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const int screenW = DisplayWidth(d, DefaultScreen(d));
    const int screenH = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
    // Maximised to the available area (no window manager: the whole screen).
    EXPECT_EQ(w, screenW);
    EXPECT_EQ(h, screenH);
}

TEST(ProgramStart, UpdateProgramShowsFixedWindowAndExitsCleanlyOnClose)
{
    int w = 0, h = 0;
    startShowAndClose(MORVEX_UPDATE_PROGRAM, &w, &h);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 460);
}
