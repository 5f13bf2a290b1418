/*
 * Launches a program either detached or as a child that is waited for. Shell mode decides by the
 * form of the text: executable files and bare names are started directly, while other existing
 * paths and addresses go to the desktop.
 */
#include "externalprogram.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>

namespace hv
{
namespace net
{

bool runExternalProgram(const QString& program, const QStringList& arguments, bool shell)
{
    if (shell) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable())
            return QProcess::startDetached(program, arguments);
        // A bare name is looked up on the search path.
        if (!program.contains(QLatin1Char('/')) && !program.contains(QLatin1String("://")))
            return QProcess::startDetached(program, arguments);
        // Only a path has to exist; a text with a scheme cannot be checked on disk and is passed
        // on.
        if (!info.exists() && !program.contains(QLatin1String("://")))
            return false;
        return QDesktopServices::openUrl(QUrl::fromUserInput(program, QDir::currentPath()));
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        const QFileInfo info(program);
        const bool present = info.exists() || !QStandardPaths::findExecutable(program).isEmpty();
        std::printf("CreateProcess failed (%d).\n", present ? EACCES : ENOENT);
        std::fflush(stdout);
        return false;
    }
    process.waitForFinished(-1);
    // True means that the program started and has ended; its exit code is not examined.
    return true;
}

bool runExternalProgram(const QByteArray& program, const QByteArray& arguments, bool shell)
{
    // Double quotes keep spaces together: a "b c" becomes the two arguments a and b c.
    return runExternalProgram(QString::fromLocal8Bit(program),
                              QProcess::splitCommand(QString::fromLocal8Bit(arguments)), shell);
}

} // namespace net
} // namespace hv
