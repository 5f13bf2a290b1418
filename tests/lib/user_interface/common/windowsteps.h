#ifndef MORVEX_TESTS_WINDOWSTEPS_H
#define MORVEX_TESTS_WINDOWSTEPS_H

#include "testkit/gui/scriptedui.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTemporaryDir;

namespace morvex::test
{

// Queues the wizard's run as a user fills it in: the name, the folder and the photographs, then Finish.
void createThroughWizard(ScriptedUi& ui, const QString& folder, const QString& name, const QStringList& photos);

// n small PNG photographs "<prefix><i>.png" of distinct colours in dir.
QStringList writePhotos(const QTemporaryDir& dir, const QString& prefix, int n);

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int ms = 30000);

} // namespace morvex::test

#endif
