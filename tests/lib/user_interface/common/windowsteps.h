#ifndef MORVEX_TESTS_WINDOWSTEPS_H
#define MORVEX_TESTS_WINDOWSTEPS_H

#include "testkit/gui/scriptedui.h"
#include "user_interface/common/toolstate.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QTemporaryDir;

namespace morvex::test
{

// Queues the wizard's run as a user fills it in: the name, the folder and the photographs, then Finish.
void createThroughWizard(ScriptedUi& ui, const QString& folder, const QString& name, const QStringList& photos);

// n small PNG photographs "<prefix><i>.png" of distinct colours in dir.
QStringList writePhotos(const QTemporaryDir& dir, const QString& prefix, int n);

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int ms = 30000);

// One expected change of a workflow tool: its enabled state ('E', 'D' or '.'
// for unchanged) and its checked state ('+', '-' or '.').
struct ToolChange {
    hv::gui::Tool tool;
    char enabled;
    char checked;
};

// The same change for each of the tools.
std::vector<ToolChange> all(std::initializer_list<hv::gui::Tool> tools, char enabled, char checked = '.');

// A snapshot of the tool state (ToolState::snapshot()) with the changes applied.
QMap<QString, QString> applied(QMap<QString, QString> state, const hv::gui::ToolState& tools,
                               const std::vector<ToolChange>& changes);

// "refineButton D→E (expected D)" for every tool that did not end as expected.
std::string deltas(const QMap<QString, QString>& before, const QMap<QString, QString>& expected,
                   const QMap<QString, QString>& actual);

} // namespace morvex::test

#endif
