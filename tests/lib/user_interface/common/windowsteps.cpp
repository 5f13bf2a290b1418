/*
 * Drives the main window in tests through its own menu actions, buttons and dialogs, and describes
 * its state as text that can be compared. Answers to dialogs are queued in the ScriptedUi first,
 * then the action that opens them is triggered, and waitFor runs the event loop until the result
 * shows. States are maps from a name to "E" or "D", with "+" when checked. applied predicts such a
 * map from a list of changes, deltas compares it with the real one, and reopenedDeltas compares a
 * window with a second one that loaded its saved project.
 */
#include "windowsteps.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/fakeworker.h"
#include "testkit/ringscene.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/settingspanel.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace morvex::test
{

// Only queues the script; it runs when the next dialog is executed. The folder, name and photos
// are therefore captured by value, while ui is held by reference and must live until then.
void createThroughWizard(ScriptedUi& ui, const QString& folder, const QString& name, const QStringList& photos)
{
    ui.expectExec([&ui, folder, name, photos](QDialog& dialog) {
        // The cast is unchecked, so the next dialog executed after this call has to be the project
        // wizard.
        auto& wizard = static_cast<ProjectWizard&>(dialog);
        ProjectInfoPage* page = wizard.page();
        page->nameEdit()->setText(name);
        ui.expectDirectory(QStringLiteral("Select a directory to store the project"), folder);
        page->browseButton()->click();
        ui.expectOpenFiles(QStringLiteral("Open Images"), photos);
        page->addImagesButton()->click();
        // Finish must be usable once name, folder and images are all given.
        EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
        wizard.accept();
        return static_cast<int>(QDialog::Accepted);
    });
}

QStringList writePhotos(const QTemporaryDir& dir, const QString& prefix, int n)
{
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        // Red differs by photo, so no two files are alike: number 3 is (60, 100, 150). Up to 13
        // photos keep the value within 255.
        image.fill(QColor(20 * i, 100, 150));
        paths << dir.filePath(QStringLiteral("%1%2.png").arg(prefix).arg(i));
        EXPECT_TRUE(image.save(paths.back()));
    }
    return paths;
}

// Waits in steps of 10 ms with the event loop running, so queued signals and timers are served.
// The condition is evaluated repeatedly, and once more at the end, so it should have no side
// effects. A result that comes true during the last step still counts.
bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QTest::qWait(10);
    return condition();
}

std::vector<ToolChange> all(std::initializer_list<hv::gui::Tool> tools, char enabled, char checked)
{
    std::vector<ToolChange> result;
    for (hv::gui::Tool t : tools)
        result.push_back({t, enabled, checked});
    return result;
}

// Works on its own copy of the state. A '.' leaves the enabled letter alone, and a checked
// character other than '+' or '-' leaves the mark alone. For example "D" with 'E' and '+' becomes
// "E+", and a following '.' and '-' makes it "E".
QMap<QString, QString> applied(QMap<QString, QString> state, const hv::gui::ToolState& tools,
                               const std::vector<ToolChange>& changes)
{
    for (const ToolChange& c : changes) {
        const QString name = tools.name(c.tool);
        // A tool without a name has no entry in the map, so its change is passed over.
        if (name.isEmpty())
            continue;
        QString& value = state[name];
        if (c.enabled != '.')
            value[0] = QLatin1Char(c.enabled);
        // The mark is added only if it is missing, so repeating a change does not give "E++".
        if (c.checked == '+' && !value.endsWith(QLatin1Char('+')))
            value += QLatin1Char('+');
        if (c.checked == '-' && value.endsWith(QLatin1Char('+')))
            value.chop(1);
    }
    return state;
}

// Empty text means that all entries of actual are as expected. A name missing from expected reads
// as an empty value and is reported too. The before map only serves the message, as in "D→E
// (expected D)".
std::string deltas(const QMap<QString, QString>& before, const QMap<QString, QString>& expected,
                   const QMap<QString, QString>& actual)
{
    std::string text;
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (expected.value(it.key()) != it.value())
            text += " " + it.key().toStdString() + " " + before.value(it.key()).toStdString() + "→" +
                    it.value().toStdString() + " (expected " + expected.value(it.key()).toStdString() + ");";
    return text;
}

// The assertions leave only this function when they fail, so a caller that must stop has to check
// for failures itself.
void alignThroughFakes(ScriptedUi& ui, HvReconstruct3DGui& window, FakeWorkers& workers, const QTemporaryDir& dir,
                       int photos, int cameras)
{
    // Full-size photographs of the ring's cameras: a light disk, the object,
    // on black.
    QStringList paths;
    for (int i = 0; i < photos; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        // Green falls by 10 with each photo, so the files differ: number 2 is (200, 160, 150).
        painter.setBrush(QColor(200, 180 - 10 * i, 150));
        painter.drawEllipse(QPointF(320, 240), 100, 120);
        // Painting has to end before the image is saved.
        painter.end();
        paths << dir.filePath(QStringLiteral("disk%1.png").arg(i));
        EXPECT_TRUE(image.save(paths.back()));
    }
    createThroughWizard(ui, dir.path(), QStringLiteral("masks"), paths);
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([&] { return window.allImageIcons().size() == static_cast<std::size_t>(photos); }));
    // Waits for the writer thread, so the project information is no longer being written when
    // alignment begins.
    window.projectInfoWriter()->wait();
    // The script stays with the fake worker after this function returns, so cameras is captured by
    // value. window and workers are held by reference and must outlive it.
    workers.alignment->setScript([&window, &workers, cameras] {
        morvex::testkit::RingScene scene(cameras);
        ASSERT_TRUE(scene.load(*window.calibrationObject()));
        // As the calibrator does: the points of the cameras, shown as they come.
        window.projectDataObject()->updateSparsePoints();
        Q_EMIT workers.alignment->updateSparseModelSignal();
        std::vector<int>& ids = window.projectInfoObject()->calibratedImageIds;
        // Clearing first keeps a second alignment from adding to the ids of the first. The aligned
        // images are then 0 to cameras - 1.
        ids.clear();
        for (int i = 0; i < cameras; ++i)
            ids.push_back(i);
    });
    // Starts are counted from here, so the helper also works on a worker that has run before.
    const int before = workers.alignment->starts();
    window.alignButton->click();
    ASSERT_TRUE(waitFor([&] { return workers.alignment->starts() == before + 1; }));
    // The fake run ends only when told to. The aligned icons appear after that, one for each
    // camera.
    workers.alignment->finish();
    ASSERT_TRUE(waitFor([&] { return window.alignedImageIcons().size() == static_cast<std::size_t>(cameras); }));
    window.projectInfoWriter()->wait();
}

QMap<QString, QString> viewState(HvReconstruct3DGui& window)
{
    QMap<QString, QString> state = window.tools().snapshot();
    for (QAction* a : {window.sparsePointsAction, window.initialModelAction, window.refinedModelAction,
                       window.densePointsAction, window.hullMeshTextureAction, window.optimizedMeshTextureAction,
                       window.pointCloudModeAction, window.wireframeModeAction, window.surfaceModeAction,
                       window.texturedSurfaceModeAction, window.saveProjectAction, window.publishModelAction})
        state[a->objectName()] = QLatin1String(a->isEnabled() ? "E" : "D") + QLatin1String(a->isChecked() ? "+" : "");
    // The names are indexed by the value of Kind, so they must follow its order and there must be
    // one for each kind below KindCount.
    static const char* const kinds[] = {"Sparse",      "Dense",   "HullPoints",     "HullMesh",
                                        "HullTexture", "Refined", "RefinedTexture", "Visibility"};
    const hv::Display3DTools& view = *window.display3D->tools();
    for (int k = 0; k < hv::Display3DTools::KindCount; ++k)
        state[QStringLiteral("shown ") + QLatin1String(kinds[k])] =
            QLatin1String(view.isShown(static_cast<hv::Display3DTools::Kind>(k)) ? "yes" : "no");
    return state;
}

bool loadThroughMenu(ScriptedUi& ui, HvReconstruct3DGui& window, const QString& projectFile, int ms)
{
    bool ended = false;
    // The handler writes to a local variable, so it is connected before the load is triggered and
    // disconnected before this function returns.
    const QMetaObject::Connection end = QObject::connect(&window, &HvReconstruct3DGui::activateValidOperationsSignal,
                                                         &window, [&ended] { ended = true; });
    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    // The load ends with the tool state re-derived once the geometry is in.
    const bool done = waitFor([&] { return ended; }, ms);
    QObject::disconnect(end);
    // Lets work that was queued behind the signal run before the caller looks at the window.
    QTest::qWait(50);
    return done;
}

// Walks the names in before, so a name found only in after is not reported. Empty text means no
// difference.
std::string stateDeltas(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    std::string text;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (after.value(it.key()) != it.value())
            text += " " + it.key().toStdString() + " " + it.value().toStdString() + "→" +
                    after.value(it.key()).toStdString() + ";";
    return text;
}

// Reduces the state to what a saved project should bring back, leaving out what depends on the
// image being shown.
QMap<QString, QString> stageView(HvReconstruct3DGui& window)
{
    QMap<QString, QString> state = viewState(window);
    for (const char* imageTool : {"lockImageAction", "maskLayerButton", "selectSegmentedRadio", "useForMaskingCheck"})
        state.remove(QLatin1String(imageTool));
    // Which marker tool and layer are chosen belongs to the image as well.
    for (const char* marking : {"boxSelectAction", "foregroundMarkerAction", "backgroundMarkerAction", "eraserAction",
                                "markerLayerButton", "imageLayerButton", "markersWithMaskButton"}) {
        // Only the choice is dropped: "E+" becomes "E", so whether the tool can be used is still
        // compared.
        QString& value = state[QLatin1String(marking)];
        if (value.endsWith(QLatin1Char('+')))
            value.chop(1);
    }
    // The settings pages follow the stage as the tools do.
    const auto usable = [](const QWidget* page) { return QLatin1String(page->isEnabled() ? "E" : "D"); };
    // A disabled tab widget disables its pages as well, so switching all tabs off shows as "D" for
    // both.
    state.insert(QStringLiteral("settings: Image Alignment"), usable(window.settingsDialog->calibrationPage()));
    state.insert(QStringLiteral("settings: Surface Refinement"), usable(window.settingsDialog->reconstructionPage()));
    return state;
}

// The first view is taken before saving. A failed load returns text as well, so a caller that
// expects an empty result fails in that case too.
std::string reopenedDeltas(ScriptedUi& ui, HvReconstruct3DGui& window, HvReconstruct3DGui& fresh)
{
    const QMap<QString, QString> before = stageView(window);
    window.saveProjectAction->trigger();
    if (!loadThroughMenu(ui, fresh, window.projectInfoObject()->projectFilePath))
        return "failed to load";
    return stateDeltas(before, stageView(fresh));
}

// Presses at the first point, moves through the rest and releases at the last. A single point
// gives a click without a move, and an empty list does nothing.
void dragInView(QGraphicsView& view, const std::vector<QPointF>& scenePoints)
{
    if (scenePoints.empty())
        return;
    QWidget* viewport = view.viewport();
    // A graphics view takes its mouse input through the viewport, so the events go there, with
    // scene points turned into whole viewport pixels.
    auto send = [&](QEvent::Type type, const QPointF& scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPoint at = view.mapFromScene(scenePoint);
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, scenePoints.front(), Qt::LeftButton, Qt::LeftButton);
    // As in real Qt events, a move names no button of its own but lists the left one as held,
    // while the release names the left one and lists none as held.
    for (std::size_t i = 1; i < scenePoints.size(); ++i)
        send(QEvent::MouseMove, scenePoints[i], Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, scenePoints.back(), Qt::LeftButton, Qt::NoButton);
}

} // namespace morvex::test
