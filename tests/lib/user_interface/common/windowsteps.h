#ifndef MORVEX_TESTS_WINDOWSTEPS_H
#define MORVEX_TESTS_WINDOWSTEPS_H

#include "testkit/gui/scriptedui.h"

#include <QString>
#include <QStringList>

#include <QPointF>

#include <functional>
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

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int ms = 30000);

class FakeWorkers;
// A project of `photos` photographs in dir (640 x 480: a light disk of radii
// 100 and 120 at the centre on black) whose first `cameras` are aligned
// through the scripted alignment (a ring of cameras), up to the aligned strip.
void alignThroughFakes(ScriptedUi& ui, HvReconstruct3DGui& window, FakeWorkers& workers, const QTemporaryDir& dir,
                       int photos, int cameras);

// A drag of the left mouse button through the scene points of the view:
// pressed at the first, moved through the others, released at the last.
void dragInView(QGraphicsView& view, const std::vector<QPointF>& scenePoints);

} // namespace morvex::test

#endif
