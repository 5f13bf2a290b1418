#ifndef MORVEX_TESTS_WINDOWSTEPS_H
#define MORVEX_TESTS_WINDOWSTEPS_H

#include "testkit/gui/scriptedui.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/toolstate.h"

#include <QMap>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class HvReconstruct3DGui;
class QGraphicsView;
class QTemporaryDir;

namespace morvex::test
{

// Queues the wizard's run as a user fills it in: the name, the folder and the photographs, then Finish.
void createThroughWizard(ScriptedUi& ui, const QString& folder, const QString& name, const QStringList& photos);

// n small PNG photographs "<prefix><i>.png" of distinct colours in dir.
QStringList writePhotos(const QTemporaryDir& dir, const QString& prefix, int n);

// Runs the event loop until the condition holds or the time is up; returns the
// condition. The default is for waits on a stage's worker, which on a busy
// machine or under a sanitizer may take many times its quiet time.
bool waitFor(const std::function<bool()>& condition, int ms = morvex::testkit::waitLimit(120000));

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

class FakeWorkers;
// A project of `photos` photographs in dir (640 x 480: a light disk of radii
// 100 and 120 at the centre on black) whose first `cameras` are aligned
// through the scripted alignment (a ring of cameras), up to the aligned strip.
void alignThroughFakes(ScriptedUi& ui, HvReconstruct3DGui& window, FakeWorkers& workers, const QTemporaryDir& dir,
                       int photos, int cameras);

// What a user sees of the window's state: the workflow tools
// (ToolState::snapshot()), the model and mode entries of the View menu, Save
// and Publish, and the 3D view's shown kinds ("shown <kind>" -> "yes").
QMap<QString, QString> viewState(HvReconstruct3DGui& window);

// Loads projectFile through File > Load Project into window and waits until
// the load has ended (true when it got that far).
bool loadThroughMenu(ScriptedUi& ui, HvReconstruct3DGui& window, const QString& projectFile, int ms = 60000);

// "refineButton D→E" for every entry that differs between the two states.
std::string stateDeltas(const QMap<QString, QString>& before, const QMap<QString, QString>& after);

// viewState() without the tools of the image on screen, which follow that
// image (locked or not, masked or not): a reopened window shows another one.
QMap<QString, QString> stageView(HvReconstruct3DGui& window);

// Saves window's project through File > Save Project, loads it into fresh (a
// new window, as after quitting and starting again) and returns the
// differences of their stageView(); "failed to load" when the load did not end.
std::string reopenedDeltas(ScriptedUi& ui, HvReconstruct3DGui& window, HvReconstruct3DGui& fresh);

// A drag of the left mouse button through the scene points of the view:
// pressed at the first, moved through the others, released at the last.
void dragInView(QGraphicsView& view, const std::vector<QPointF>& scenePoints);

} // namespace morvex::test

#endif
