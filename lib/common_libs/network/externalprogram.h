#ifndef HV_NET_EXTERNALPROGRAM_H
#define HV_NET_EXTERNALPROGRAM_H

#include <QString>
#include <QStringList>

namespace hv
{
namespace net
{

// Starts another program.
//
// Shell mode (shell true): an executable file is started detached (it
// inherits the working directory and environment) and the call returns at
// once; anything else is handed to the desktop (QDesktopServices::openUrl),
// which opens documents and web addresses with their application. Returns
// false when nothing could be started.
//
// Waiting mode (shell false): the program runs as a child with the caller's
// standard channels and the call returns when it has ended. A program that
// cannot be started prints "CreateProcess failed (%d).\n" with 2 for a
// missing program and 13 for one that may not be executed. Blocks: never call
// it on the GUI thread.
//
// Arguments are passed as a list, never through a command interpreter.
bool runExternalProgram(const QString& program, const QStringList& arguments, bool shell);
// The same with the arguments as one text, split like a command line.
bool runExternalProgram(const QByteArray& program, const QByteArray& arguments, bool shell);

} // namespace net
} // namespace hv

#endif
