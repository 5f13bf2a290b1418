#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

#include <functional>

namespace morvex::testkit
{

// Waits until the child's standard output, appended to output as it comes,
// satisfies enough, or the child has ended, or ms milliseconds have passed,
// whichever comes first. Returns whether enough was satisfied. A child that
// ends without the awaited output (killed, crashed, failed) ends the wait at
// once: what it printed last is in output and its standard error stays
// readable for the failure message.
//
// Test thread only; the child runs with separate channels (QProcess's default).
inline bool waitForOutputOrExit(QProcess& child, QByteArray& output,
                                const std::function<bool(const QByteArray&)>& enough, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        output += child.readAllStandardOutput();
        if (enough(output))
            return true;
        if (child.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // Returns early on new output and on the child's end.
        child.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Lets the child run for ms milliseconds, or less when it ends first.
// Returns whether it is still running; its output stays readable.
inline bool letRun(QProcess& child, int ms)
{
    return !child.waitForFinished(ms) && child.state() != QProcess::NotRunning;
}

} // namespace morvex::testkit
