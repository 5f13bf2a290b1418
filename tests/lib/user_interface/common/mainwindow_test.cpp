// The main window on the test run's display: frame geometry, start state,
// actions, the tool-state rule and the project lifecycle through the wizard.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "support/datasets.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/statusline.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/imageloaderthread.h"
#include "lib/user_interface/worker_threads/savedstates.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPixmap>
#include <QRegularExpression>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using hv::gui::Tool;
using Change = morvex::test::ToolChange;
using morvex::test::all;
using morvex::test::applied;
using morvex::test::createThroughWizard;
using morvex::test::deltas;
using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;
using morvex::test::writePhotos;

namespace
{

// Members are built in the order they are declared and destroyed in reverse. The scripted answers
// and the services built on them therefore exist before the window's constructor runs, and they
// outlive its destructor. Moving window above any of the others would break this.
struct WindowFixture : ::testing::Test {
    WindowFixture() : scope(ui), window(workers) {}
    // Builds the expected status text from the compiled-in process table, looked up by process and
    // step. Tests name a pair such as (10, 0) instead of copying the wording, so a changed text in
    // the table does not break them.
    QString status(int process, int step) const
    {
        MetaInfo meta;
        meta.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
        return hv::gui::statusLineText(meta.processInfo(process, step));
    }
    // Forwards to the shared helper with a limit of 30000 ms unless the caller gives another. The
    // result says whether the condition came true, so callers wrap it in ASSERT_TRUE to end the
    // test when it did not.
    static bool waitFor(const std::function<bool()>& condition, int ms = 30000)
    {
        return morvex::test::waitFor(condition, ms);
    }

    ScriptedUi ui;
    ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

// Every resource name the program's code mentions is compiled in: pictures
// load (animations through the player that shows them), other files exist.
// Names without a suffix are folders and schemes, not files.
TEST(Resources, EveryNameTheCodeUsesIsCompiledIn)
{
    // Matches a string literal that begins with a colon and slash and captures what follows, so a
    // literal for the resource logo.png yields "logo.png". At least one character must follow the
    // slash. A bare prefix that code joins to a name at run time is therefore not picked up.
    const QRegularExpression quoted(QStringLiteral("\":/([^\"]+)\""));
    // The list depends on the image plugins present at run time. A suffix found in it is decoded
    // further down, while any other suffix is only checked for existence.
    const QList<QByteArray> pictureFormats = QImageReader::supportedImageFormats();
    QStringList names;
    // The scan reads the sources themselves, so the source tree has to be on the machine that runs
    // the test. Tests and other folders beside lib are not searched.
    QDirIterator it(QString::fromUtf8(MORVEX_SOURCE_DIR) + QStringLiteral("/lib"),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile source(it.next());
        // A source that cannot be opened ends the test. Skipping it would drop its names without
        // notice, and the test would pass on an incomplete list.
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << source.fileName().toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (auto m = quoted.globalMatch(text); m.hasNext();)
            names << m.next().captured(1);
    }
    // One name is often used in several places. Removing the repeats means a missing resource is
    // reported once and the picture count below counts distinct names.
    names.removeDuplicates();
    int pictures = 0;
    for (const QString& name : names) {
        // The suffix is the text after the last dot, lowered so that a name ending in .PNG is
        // still compared with the lower-case format names.
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix.isEmpty() || name.endsWith(QLatin1Char('/')))
            continue;
        const QString path = QStringLiteral(":/") + name;
        // There is no else after this block. An animation also goes through the still-picture
        // check below when gif is among the supported formats, and through the plain existence
        // check when it is not.
        if (suffix == QLatin1String("gif")) {
            QMovie movie(path);
            EXPECT_TRUE(movie.isValid()) << name.toStdString();
            // A QMovie has no current image until a frame has been decoded, so the jump to frame 0
            // has to come before the null check on currentImage.
            EXPECT_TRUE(movie.jumpToFrame(0)) << name.toStdString();
            EXPECT_FALSE(movie.currentImage().isNull()) << name.toStdString();
            // A file with a single frame would load and show, but it would not move. More than one
            // frame is required for it to count as an animation.
            EXPECT_GT(movie.frameCount(), 1) << name.toStdString();
        }
        if (pictureFormats.contains(suffix.toLatin1())) {
            ++pictures;
            const QPixmap pixmap(path);
            EXPECT_FALSE(pixmap.isNull()) << name.toStdString();
            EXPECT_GT(pixmap.width(), 8) << name.toStdString();
        } else {
            EXPECT_TRUE(QFile::exists(path)) << name.toStdString();
        }
    }
    // Guards the loop itself. If the folder were wrong or the pattern stopped matching, the list
    // would be empty and no check above would run. At least 91 distinct picture names must have
    // been found.
    EXPECT_GT(pictures, 90);
}

// Checks pictures in three ways: a fixed list of resource names, a sweep over the icons the window
// carries, and a list of members that must have an icon. The sweep cannot notice a missing icon,
// because it skips empty ones, and the last list covers that.
TEST_F(WindowFixture, EveryPictureTheWindowUsesIsDrawn)
{
    // Resource names are compared exactly, including spaces, case and subfolder, so "Img-00
    // copy.png" must be written here just as it is in the resource collection.
    const char* const pictures[] = {"2d-Masking-001.png",
                                    "2d-Masking-01 copy.png",
                                    "3d-masking-04 copy.png",
                                    "Box final.png",
                                    "Img-00 copy.png",
                                    "Mask-Layer-02.png",
                                    "Mirl.ico",
                                    "Morvex3D.png",
                                    "Selection_radio_icon.png",
                                    "Selection_radio_icon1.png",
                                    "Surface-Refinement-03 copy.png",
                                    "Texturing-03 copy.png",
                                    "apply_texture_tool.png",
                                    "apply_texture_tool_A.png",
                                    "background3d.jpg",
                                    "background_pen.png",
                                    "background_pen_A.png",
                                    "backward arrow copy.png",
                                    "backwardImage.png",
                                    "box3d_select.png",
                                    "box3d_select_A.png",
                                    "box_select.png",
                                    "box_select_A.png",
                                    "bulb.png",
                                    "calibrate_flow.png",
                                    "camera.png",
                                    "camera_A.png",
                                    "close.png",
                                    "collapse_workflow copy.png",
                                    "computeTexture.png",
                                    "cross.png",
                                    "deSelect_radio_icon.png",
                                    "dense_points.png",
                                    "eraser.png",
                                    "eraser_A.png",
                                    "execute_filter_3d.png",
                                    "execute_filter_3d_A.png",
                                    "expand_workflow copy.png",
                                    "foreground_pen.png",
                                    "foreground_pen_A.png",
                                    "forward arrow copy.png",
                                    "forwardImage.png",
                                    "generate_mesh_tool.png",
                                    "generate_mesh_tool_A.png",
                                    "image.png",
                                    "images/background.png",
                                    "images/banner.png",
                                    "images/logo1.png",
                                    "loadProject.png",
                                    "loadProject_A.png",
                                    "logo.png",
                                    "marker.png",
                                    "mask.png",
                                    "maximize.png",
                                    "min.png",
                                    "mouse_drag.png",
                                    "ok_tool.png",
                                    "ok_tool_A.png",
                                    "opentf.png",
                                    "opentf_A.png",
                                    "pen-width.png",
                                    "pen-width_A.png",
                                    "point_cloud_view.png",
                                    "point_cloud_view_A.png",
                                    "re-center.png",
                                    "re-center_A.png",
                                    "reconstruct_flow.png",
                                    "redo.png",
                                    "redo_A.png",
                                    "refresh_tool.png",
                                    "region_select_tool.png",
                                    "region_select_tool_A.png",
                                    "region_unselect_tool.png",
                                    "region_unselect_tool_A.png",
                                    "restore.png",
                                    "rubberband_select.png",
                                    "rubberband_select_A.png",
                                    "scene_mode.png",
                                    "scene_mode_A.png",
                                    "select_hull_flow.png",
                                    "select_region_flow.png",
                                    "select_top_tool.png",
                                    "surface_view.png",
                                    "surface_view_A.png",
                                    "texture_map.png",
                                    "thumbs-up.png",
                                    "thumbs-up_A.png",
                                    "undo.png",
                                    "undo_A.png",
                                    "view_icon_3.png",
                                    "view_icon_3_A.png",
                                    "view_x.png",
                                    "view_y.png",
                                    "view_z.png"};
    // The checks inside are EXPECT and not ASSERT, so one run reports each bad picture by name
    // instead of stopping at the first.
    for (const char* name : pictures) {
        const QImage image(QStringLiteral(":/") + QLatin1String(name));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_GT(image.width(), 8) << name;
    }
    // Every action and button that carries an icon shows one, enabled and disabled.
    std::vector<std::pair<QString, QIcon>> icons;
    // findChildren searches the whole tree below the window, so actions owned by nested menus or
    // panels are reached too. Icons are copied together with the object name, which identifies a
    // failure later.
    for (QAction* action : window.findChildren<QAction*>())
        if (!action->icon().isNull())
            icons.emplace_back(action->objectName(), action->icon());
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->icon().isNull())
            icons.emplace_back(button->objectName(), button->icon());
    // Without a lower bound the loop that follows could pass with nothing to check. Actions and
    // buttons are counted together here.
    EXPECT_GE(icons.size(), 50u);
    for (const auto& [name, icon] : icons) {
        // A QIcon made from a file name is not null even when the file cannot be read, so isNull
        // on the icon proves little. Asking for a 24 pixel pixmap makes it load the picture, once
        // for the normal and once for the disabled look.
        EXPECT_FALSE(icon.pixmap(24, QIcon::Normal).isNull()) << name.toStdString();
        EXPECT_FALSE(icon.pixmap(24, QIcon::Disabled).isNull()) << name.toStdString();
    }
    // Members that must carry an icon. Held as QObject pointers so that actions and buttons fit in
    // one array. When a new tool with an icon is added to the window, it belongs here, since the
    // sweep above ignores a tool whose icon is empty.
    const QObject* named[] = {window.addImagesToolAction,
                              window.loadProjectToolAction,
                              window.lockImageAction,
                              window.boxSelectAction,
                              window.foregroundMarkerAction,
                              window.backgroundMarkerAction,
                              window.eraserAction,
                              window.undoAction,
                              window.redoAction,
                              window.pointCloudAction,
                              window.wireframeAction,
                              window.surfaceAction,
                              window.texturedSurfaceAction,
                              window.viewCamerasAction,
                              window.recenterCameraAction,
                              window.boxModeAction,
                              window.rubberBandSelectAction,
                              window.boundingCubeSelectAction,
                              window.executeFilterAction,
                              window.alignImagesAction,
                              window.mask3DAction,
                              window.mask2DAction,
                              window.refineSurfaceAction,
                              window.texturingAction,
                              window.alignButton,
                              window.mask3DButton,
                              window.mask2DButton,
                              window.refineButton,
                              window.textureButton,
                              window.collapseButton,
                              window.expandButton,
                              window.prevImageButton,
                              window.nextImageButton,
                              window.maskLayerButton,
                              window.executeMaskButton,
                              window.confirmMaskButton,
                              window.execute3DButton,
                              window.imageLayerButton,
                              window.markerLayerButton,
                              window.frontViewButton,
                              window.sideViewButton,
                              window.topViewButton,
                              window.clearMarkersButton,
                              window.minimizeButton,
                              window.maximizeButton,
                              window.closeButton,
                              window.penWidthButton};
    for (const QObject* object : named) {
        QIcon icon;
        // Each entry is taken as an action first and as a button otherwise. An entry has to be one
        // of the two, because the result of the second cast is used directly.
        if (auto* action = qobject_cast<const QAction*>(object))
            icon = action->icon();
        else
            icon = qobject_cast<const QAbstractButton*>(object)->icon();
        EXPECT_FALSE(icon.isNull()) << object->objectName().toStdString();
    }
    EXPECT_FALSE(window.windowIcon().isNull());
}

// maximizeWin is a toggle, so each case calls it twice, once to fill the available area and once
// to return to the restored size. Both geometries are compared exactly.
TEST_F(WindowFixture, MaximisingUsesTheAvailableArea)
{
    // The area is what the scripted services report as available. The two other rectangles are the
    // geometry expected after the first and after the second toggle.
    struct Case {
        QRect area;
        QRect maximised;
        QRect restored;
    };
    // The restored sizes match 60 percent of the area rounded down to a multiple of 60: 1920 gives
    // 1152 and then 1140, 728 gives 436.8 and then 420. The third case starts at y = 30, as with a
    // panel along the top edge, and shows that both geometries begin at the corner of the area and
    // not at (0, 0).
    const Case cases[] = {
        {QRect(0, 0, 1366, 728), QRect(0, 0, 1366, 728), QRect(0, 0, 780, 420)},
        {QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), QRect(0, 0, 1140, 600)},
        {QRect(0, 30, 1920, 1010), QRect(0, 30, 1920, 1010), QRect(0, 30, 1140, 600)},
    };
    // Qt does not let a window become smaller than its minimum size. A minimum above 780 by 420
    // would change the restored geometry of the first case, so the limit is lifted.
    window.setMinimumSize(0, 0);
    for (const Case& c : cases) {
        ui.setAvailableGeometry(c.area);
        // Brings the window to the restored state first, because the toggle that follows would
        // otherwise restore instead of maximise. Each pass ends restored, so this matters for the
        // first case or after a failed one.
        if (window.isMaximized())
            window.maximizeWin();
        window.maximizeWin();
        EXPECT_TRUE(window.isMaximized());
        EXPECT_EQ(window.geometry(), c.maximised);
        window.maximizeWin();
        EXPECT_FALSE(window.isMaximized());
        EXPECT_EQ(window.geometry(), c.restored);
    }
}

// The band is 30 pixels high, rows 0 to 29. The test sits on its edge: a press at y = 30 must
// leave the window in place and a press at y = 29 must move it.
TEST_F(WindowFixture, OnlyTheTitleBandStartsADrag)
{
    // With this area the restored window is 1140 pixels wide, so the presses at x = 600 and the
    // moves to x = 650 fall inside it.
    ui.setAvailableGeometry(QRect(0, 0, 1920, 1040));
    window.setMinimumSize(0, 0);
    window.maximizeWin();
    window.maximizeWin(); // restored, at (0, 0)
    // Sends a full press, move and release at one height, 50 pixels to the right. Local and global
    // positions are given the same values, which is right only while the window stands at (0, 0).
    // sendEvent delivers at once, so the position can be read as soon as the lambda returns.
    const auto press = [this](int y) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(600, y), QPointF(600, y), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&window, &e);
        QMouseEvent m(QEvent::MouseMove, QPointF(650, y), QPointF(650, y), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&window, &m);
        QMouseEvent r(QEvent::MouseButtonRelease, QPointF(650, y), QPointF(650, y), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&window, &r);
    };
    // The press that must not move the window comes first. Once the second one has moved it to
    // (50, 0), local and global positions no longer agree, and another call of the lambda would
    // send inconsistent events.
    press(30);
    EXPECT_EQ(window.pos(), QPoint(0, 0));
    press(29);
    EXPECT_EQ(window.pos(), QPoint(50, 0));
}

// Describes a window in which nothing has been opened, from two sides: the placed and named
// actions that are enabled, and the tool snapshot, in which the workflow tools are disabled apart
// from the exceptions named below.
TEST_F(WindowFixture, StartStateEnablesOnlyTheProjectCommandsAndHelp)
{
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("00 of 00"));
    // A QProgressBar that has not been given a value reports -1, one below its default minimum of
    // 0. The check shows that nothing has reported progress yet.
    EXPECT_EQ(window.progressBar->value(), -1);
    EXPECT_FALSE(window.isProjectOpen());
    EXPECT_EQ(window.alignedIndex(), -1);
    QStringList enabled;
    // Three kinds are left out: actions without an object name, actions placed on no widget, and
    // disabled ones. The second filter matters because some unplaced actions, such as
    // displayImageAction, start enabled although a user cannot reach them.
    for (QAction* a : window.findChildren<QAction*>()) {
        if (a->objectName().isEmpty() || a->associatedWidgets().isEmpty() || !a->isEnabled())
            continue;
        enabled << a->objectName();
    }
    // findChildren returns the actions in the order of the object tree. Sorting makes the
    // comparison independent of where an action was created, so the expected list has to stay in
    // alphabetical order.
    enabled.sort();
    EXPECT_EQ(enabled, (QStringList{"aboutAction", "checkUpdatesAction", "downloadSamplesAction", "loadProjectAction",
                                    "loadProjectToolAction", "newProjectAction", "onlineManualAction", "quitAction",
                                    "reportBugAction", "settingsAction"}));
    // Iterating a QMap gives values alone, so the snapshot is turned into a std::map to get the
    // name and the state together. A state starting with D stands for a disabled tool.
    for (const auto& [name, state] : window.tools().snapshot().toStdMap()) {
        if (name == QLatin1String("progressBar") || name == QLatin1String("imageLayerButton") ||
            name == QLatin1String("markerLayerButton") || name == QLatin1String("markersWithMaskButton") ||
            name == QLatin1String("colorPicker"))
            continue; // the progress bar and the hidden layer buttons and swatch are not commands
        // The radio is left out because its state is "D+" and not the plain "D" expected in this
        // loop. It is compared on its own afterwards.
        if (name == QLatin1String("selectSegmentedRadio") || name == QLatin1String("spareToolAction"))
            continue;
        EXPECT_EQ(state, QStringLiteral("D")) << name.toStdString();
    }
    EXPECT_EQ(window.tools().snapshot().value(QStringLiteral("selectSegmentedRadio")), QStringLiteral("D+"));
    EXPECT_TRUE(window.collapseButton->isEnabled());
    // Read together with the shortcut test that follows: both add-images actions carry Ctrl+A, and
    // selectTopAction has the same Ctrl+P as the new-project action.
    EXPECT_EQ(window.newProjectAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    EXPECT_EQ(window.addImagesAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_EQ(window.addImagesToolAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
}

// Sends real key presses to the window, because what is tested is Qt's shortcut handling and not
// the slots: which of two actions with the same key runs, and how often.
TEST_F(WindowFixture, ShortcutsRunTheirCommandOnce)
{
    window.show();
    window.activateWindow();
    // Qt delivers these shortcuts only to the active window. If activation fails the test stops
    // here, since the key presses after it would have no effect and say nothing about the window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Ctrl+P is also the key of the unplaced "select top"; it opens a new project.
    ui.expectExec([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    // The scripted dialog answers Rejected, so no project comes into being. The add-images actions
    // thus stay disabled for the Ctrl+A press that comes next.
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    // Disabled add-images actions ignore Ctrl+A; enabled, one press asks once.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    // Both actions are enabled although they share a key. Qt treats a key that two active
    // shortcuts claim as ambiguous and would run neither normally, so this is the state in which a
    // single dialog has to be shown.
    window.addImagesAction->setEnabled(true);
    window.addImagesToolAction->setEnabled(true);
    // One answer is prepared, an empty choice, which stands for a cancelled file dialog. No images
    // are imported as a result.
    ui.expectOpenFiles(QStringLiteral("Open Images"), {});
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    // Keys of unplaced actions do nothing, nor does the key of "Publish Model" while no mesh is shown.
    for (const char* key : {"Ctrl+S", "Ctrl+U", "Alt+P", "Ctrl+N", "Ctrl+R"})
        QTest::keySequence(&window, QKeySequence(QString::fromLatin1(key)));
    ui.verify();
    // Counts the file dialogs in the record of calls. Two Ctrl+A presses were sent, the first
    // while both actions were disabled, so a count of 1 shows that the first was ignored and the
    // second ran a single command.
    int dialogs = 0;
    for (const ScriptedUi::Call& c : ui.calls())
        dialogs += c.kind == QLatin1String("openFiles");
    EXPECT_EQ(dialogs, 1);
}

// Covers actions that exist as members but sit in no menu or tool bar. Qt runs an action's
// shortcut only when the action belongs to a widget, so the keys listed here do nothing, although
// they are set.
TEST_F(WindowFixture, UnplacedActions)
{
    struct Case {
        QAction* action;
        const char* text;
        const char* shortcut;
        bool enabled;
    };
    // An empty shortcut text compares equal to an action without a key. The enabled column records
    // the start state, so a changed default in the window shows up here even though no user sees
    // the action.
    const Case cases[] = {
        {window.displayImageAction, "display image", "", true},
        {window.removeAllImagesAction, "&Remove all Images...", "", true},
        {window.parameterizeTextureAction, "Parameterize Texture", "", false},
        {window.denseReconstructionAction, "Dense Reconstruction", "", false},
        {window.viewNormalsAction, "View Normals", "Ctrl+N", true},
        {window.clearSelectionAction, "Clear Selection Data.", "Ctrl+R", false},
        {window.selectTopAction, "select top", "Ctrl+P", false},
        {window.unloadProjectAction, "Unload Existing Project", "Ctrl+U", false},
        {window.surfaceModeAction, "Surface", "", true},
        {window.superPixelGrabCutAction, "SuperPixel Grab Cut Propagation", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(c.action->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut))) << c.text;
        EXPECT_EQ(c.action->isEnabled(), c.enabled) << c.text;
        // Placing one of these actions on a widget would also bring its key to life. For
        // selectTopAction that would mean a clash with the new-project key.
        EXPECT_TRUE(c.action->associatedWidgets().isEmpty()) << c.text << " is placed nowhere";
    }
    EXPECT_TRUE(window.surfaceModeAction->isChecked());
    // The expectation has to be registered before the trigger, because triggering
    // displayImageAction is what brings up the about box.
    ui.expectAbout();
    window.displayImageAction->trigger();
    // The action starts disabled, as the table above shows. Enabling it rules that out as the
    // reason why nothing happens when it is triggered.
    window.unloadProjectAction->setEnabled(true);
    // Puts a known text on the status line first. If unloading reported anything, the text would
    // differ from the one for (10, 0) afterwards.
    window.displayProcessInfo(10, 0);
    window.unloadProjectAction->trigger();
    EXPECT_EQ(window.statusLabel->text(), status(10, 0)) << "with nothing open, nothing is reported unloaded";
}

// Every workflow tool enabled and, where checkable, checked.
// Checks come first: a checked tool may switch others (the lock switches the
// masking pairs, the marker tools uncheck each other), and the enabled states
// set afterwards are the baseline.
void allOn(hv::gui::ToolState& tools)
{
    // Walks the ids as integers, which relies on Tool running without gaps from 0 with Count as
    // its last entry. A new tool has to be inserted before Count to be part of the baselines.
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i)
        tools.check(static_cast<Tool>(i), true);
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i)
        tools.enable(static_cast<Tool>(i), true);
}

// The counterpart of allOn, in the same order for the same reason: unchecking a tool can make a
// connected slot enable others, and the second loop then overrides that.
void allOff(hv::gui::ToolState& tools)
{
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i)
        tools.check(static_cast<Tool>(i), false);
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i)
        tools.enable(static_cast<Tool>(i), false);
}

// Every id the tool-state slots switch names a button or action the window has
// built; an unregistered id would make a switch silently do nothing.
TEST_F(WindowFixture, EveryWorkflowToolIsRegistered)
{
    const hv::gui::ToolState& tools = window.tools();
    QSet<QString> names;
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i) {
        const Tool tool = static_cast<Tool>(i);
        EXPECT_TRUE(tools.isRegistered(tool)) << "tool id " << i;
        EXPECT_FALSE(tools.name(tool).isEmpty()) << "tool id " << i;
        names.insert(tools.name(tool));
    }
    // A set drops equal names, so its size matches Count only when each id has a name of its own.
    // Snapshots are keyed by name, and two tools with one name would merge into a single entry
    // there.
    EXPECT_EQ(names.size(), static_cast<int>(Tool::Count)) << "two ids share one object name";
}

// Runs the rule over 64 flag combinations, 2 model choices and 2 baselines, 256 runs in all.
// Starting from all on as well as all off separates a tool the rule sets from one it leaves alone:
// the first ends up the same from both, the second keeps its baseline.
TEST_F(WindowFixture, ActivateValidOperationsKeepsItsInvariants)
{
    // These are references to the window's own objects. Writing a field here changes what
    // activateValidOperations reads, without going through a project load.
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    hv::gui::ToolState& tools = window.tools();
    // Each bit is one condition: 1 images present, 2 images shown, 4 calibrated, 8 box defined, 16
    // hull valid, 32 refined mesh valid. For example, flags 3 is a project with its images shown
    // and not yet aligned, and flags 12 is calibrated with a box.
    for (int flags = 0; flags < 64; ++flags) {
        for (int model = 0; model < 2; ++model) {
            for (bool on : {false, true}) {
                // Without a hull the lock toggle of the baseline switches nothing.
                data.visualHullSurfaceValid = false;
                // The baseline has to be set before the flags below. Checking tools can run slots
                // of the window, and these should not see the combination under test.
                on ? allOn(tools) : allOff(tools);
                info.imagesPresent = flags & 1;
                info.imagesShown = flags & 2;
                info.calibrated = flags & 4;
                info.boxDefined = flags & 8;
                data.visualHullSurfaceValid = flags & 16;
                data.optimizedMeshValid = flags & 32;
                data.activeMesh = model;
                window.activateValidOperations();
                // Names the combination in each failure message, since a bare line number would
                // not tell which of the 256 runs failed.
                const std::string where = "flags " + std::to_string(flags) + " model " + std::to_string(model) +
                                          (on ? " from all on" : " from all off");
                // A surface counts only if it is the one selected: model 0 goes with the hull and
                // model 1 with the refined mesh. Flags 16 therefore show a model with activeMesh 0
                // but not with 1, while flags 48 show one for both.
                const bool modelShown =
                    (data.visualHullSurfaceValid && model == 0) || (data.optimizedMeshValid && model == 1);
                // Expected off from both baselines, so the rule switches these two off whatever
                // the flags are. Enabling them is left to other slots.
                EXPECT_FALSE(tools.isEnabled(Tool::Execute3DButton)) << where;
                EXPECT_FALSE(tools.isEnabled(Tool::TexturedSurfaceAction)) << where;
                // Compared without regard to the baseline, so the rule must switch alignment on as
                // well as off. Flags 3 enable it, and flags 7, the same project once calibrated,
                // disable it.
                const bool align = info.imagesPresent && info.imagesShown && !info.calibrated;
                EXPECT_EQ(tools.isEnabled(Tool::AlignButton), align) << where;
                EXPECT_EQ(tools.isEnabled(Tool::AlignImagesAction), align) << where;
                // Calibration closes the project to new images and opens the 3D masking step.
                // Without it, the add-images action just keeps the state of the baseline.
                if (info.calibrated) {
                    EXPECT_FALSE(tools.isEnabled(Tool::AddImagesAction)) << where;
                    EXPECT_FALSE(tools.isChecked(Tool::AlignButton)) << where;
                    EXPECT_TRUE(tools.isEnabled(Tool::Mask3DButton)) << where;
                } else {
                    EXPECT_EQ(tools.isEnabled(Tool::AddImagesAction), on) << where;
                }
                // The term "on ||" marks a tool that the rule may enable but does not disable.
                // From all off it needs calibration and a box, as in flags 12; from all on it
                // stays enabled even for flags 0.
                EXPECT_EQ(tools.isEnabled(Tool::Mask2DAction), on || (info.calibrated && info.boxDefined)) << where;
                EXPECT_EQ(tools.isEnabled(Tool::RefineButton), on || modelShown) << where;
                EXPECT_EQ(tools.isEnabled(Tool::TexturingAction), on || modelShown) << where;
                // The right side reads the tool state after the call, so this ties the three tools
                // to each other and not to the flags. From all off, it means the mask layer button
                // is enabled just when a model is shown.
                EXPECT_EQ(tools.isEnabled(Tool::MaskLayerButton),
                          tools.isEnabled(Tool::RefineButton) || tools.isEnabled(Tool::TexturingAction))
                    << where;
            }
        }
    }
}

// A table of slots and the tools they may touch. Comparing complete snapshots means that an extra
// tool switched by a slot fails the row just as a missing one does.
TEST_F(WindowFixture, FamilySlotsSwitchExactlyTheirTools)
{
    // Each row runs from an all-off and an all-on-and-checked baseline (after
    // its setup); the tool state afterwards is the baseline with exactly the
    // row's changes. A row may depend on the baseline (on = all on).
    struct Row {
        // Used in the failure message alone. It also tells apart rows that run the same slot under
        // different conditions.
        const char* slot;
        // Runs after the baseline is set and before the snapshot is taken, so tools it switches
        // itself belong to the starting state and need no entry in the changes.
        std::function<void()> setup;
        std::function<void()> run;
        // Receives true for the all-on baseline. In a change, the first letter is the enabled
        // state, E or D, the second is the check state, where a minus means unchecked, and a dot
        // leaves that part as it was.
        std::function<std::vector<Change>(bool on)> changes;
    };
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    // Wraps a list that is the same for both baselines. The list is captured by value, so the row
    // keeps its own copy after the table has been built.
    const auto fixed = [](std::vector<Change> c) { return [c](bool) { return c; }; };
    const auto none = [] {};
    const std::vector<Tool> calibratedImageTools = {
        Tool::BoxSelectAction, Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction, Tool::EraserAction,
        Tool::ColorPicker,     Tool::MarkerLayerButton,      Tool::ImageLayerButton,       Tool::MarkersWithMaskButton,
        Tool::PenWidthButton};
    // Gives the tools of a list the same enabled state and leaves their check state alone, so one
    // list of tools serves both the enabling and the disabling row.
    const auto toolsOf = [](const std::vector<Tool>& tools, char enabled) {
        std::vector<Change> result;
        for (Tool t : tools)
            result.push_back({t, enabled, '.'});
        return result;
    };
    // The rows share one window, so their order matters. "enableImageMask without masks" needs a
    // window in which no slot has set the masks flag, and "enableImageMask with masks" needs the
    // two slots that set it to have run. The calibrated flag also carries over from row to row,
    // while the hull flag is cleared before each run. A new row that depends on such a flag should
    // set it in its setup.
    const std::vector<Row> rows = {
        // Runs first: a new window has no masks yet.
        {"enableImageMask without masks", none, [this] { window.enableImageMask(); },
         fixed(all({Tool::MaskLayerButton}, 'D'))},
        {"enableCalibration", none, [this] { window.enableCalibration(); },
         fixed(all({Tool::AlignButton, Tool::AlignImagesAction}, 'E'))},
        {"disableCalibration", none, [this] { window.disableCalibration(); },
         fixed(all({Tool::AlignButton, Tool::AlignImagesAction}, 'D'))},
        {"enable3DMaskButton", none, [this] { window.enable3DMaskButton(); },
         fixed(all({Tool::Mask3DButton, Tool::Mask3DAction}, 'E'))},
        {"disable3DMaskButton", none, [this] { window.disable3DMaskButton(); },
         fixed(all({Tool::Mask3DButton, Tool::Mask3DAction}, 'D'))},
        {"enableSilhouetteComputation", none, [this] { window.enableSilhouetteComputation(); },
         fixed(all({Tool::Mask2DButton, Tool::Mask2DAction}, 'E'))},
        {"enableMultiViewSilhouetteComputation", none, [this] { window.enableMultiViewSilhouetteComputation(); },
         fixed(all({Tool::Mask2DButton, Tool::Mask2DAction}, 'E'))},
        {"disableSilhouetteComputation", none, [this] { window.disableSilhouetteComputation(); },
         fixed(all({Tool::Mask2DButton, Tool::Mask2DAction}, 'D'))},
        {"disableMultiViewSilhouetteComputation", none, [this] { window.disableMultiViewSilhouetteComputation(); },
         fixed(all({Tool::Mask2DButton, Tool::Mask2DAction}, 'D'))},
        {"enableMeshRefiner", none, [this] { window.enableMeshRefiner(); },
         fixed(all({Tool::RefineButton, Tool::RefineSurfaceAction}, 'E'))},
        {"enableReconstruction", none, [this] { window.enableReconstruction(); },
         fixed(all({Tool::RefineButton, Tool::RefineSurfaceAction}, 'E'))},
        {"disableReconstruction, aligned images shown", [this] { window.viewAlignedImagesAction->setChecked(true); },
         [this] { window.disableReconstruction(); }, fixed(all({Tool::RefineButton, Tool::RefineSurfaceAction}, 'D'))},
        {"disableReconstruction, all images shown", [this] { window.viewAlignedImagesAction->setChecked(false); },
         [this] { window.disableReconstruction(); }, fixed({})},
        {"enableTextureGenerator", none, [this] { window.enableTextureGenerator(); },
         fixed({{Tool::TextureButton, 'E', '-'},
                {Tool::TexturingAction, 'E', '.'},
                {Tool::ExportSurfaceAction, 'D', '.'},
                {Tool::ExportTexturedModelAction, 'D', '.'}})},
        {"disableTextureGenerator, aligned images shown", [this] { window.viewAlignedImagesAction->setChecked(true); },
         [this] { window.disableTextureGenerator(); }, fixed(all({Tool::TextureButton, Tool::TexturingAction}, 'D'))},
        {"disableTextureGenerator, all images shown", [this] { window.viewAlignedImagesAction->setChecked(false); },
         [this] { window.disableTextureGenerator(); }, fixed({})},
        {"disableTexturing", none, [this] { window.disableTexturing(); },
         fixed(all({Tool::TextureButton, Tool::TexturingAction}, 'D'))},
        {"enableConfirmSilhouette", none, [this] { window.enableConfirmSilhouette(); },
         fixed(all({Tool::MaskLayerButton, Tool::ConfirmMaskButton}, 'E'))},
        {"disableConfirmSilhouette", none, [this] { window.disableConfirmSilhouette(); },
         fixed(all({Tool::LockImageAction, Tool::ConfirmMaskButton}, 'D'))},
        {"enableSVButton", none, [this] { window.enableSVButton(); },
         fixed(all({Tool::MaskLayerButton, Tool::ExecuteMaskButton}, 'E'))},
        {"disableSVButton", none, [this] { window.disableSVButton(); }, fixed(all({Tool::ExecuteMaskButton}, 'D'))},
        // enableConfirmSilhouette and enableSVButton above have set the masks flag.
        {"enableImageMask with masks", none, [this] { window.enableImageMask(); },
         fixed(all({Tool::MaskLayerButton}, 'E'))},
        {"enableImageLocker", none, [this] { window.enableImageLocker(); }, fixed(all({Tool::LockImageAction}, 'E'))},
        {"enableLockImage", none, [this] { window.enableLockImage(); }, fixed(all({Tool::LockImageAction}, 'E'))},
        {"disableImageLocker", none, [this] { window.disableImageLocker(); },
         fixed(all({Tool::LockImageAction, Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction,
                    Tool::ExecuteMaskButton, Tool::ConfirmMaskButton},
                   'D'))},
        {"disableImageMask", none, [this] { window.disableImageMask(); },
         fixed(all({Tool::MaskLayerButton, Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction}, 'D'))},
        {"enableImageNavigation, calibrated", [&info] { info.calibrated = true; },
         [this] { window.enableImageNavigation(); }, fixed(all({Tool::NextImageButton, Tool::PrevImageButton}, 'E'))},
        {"enableImageNavigation, not calibrated", [&info] { info.calibrated = false; },
         [this] { window.enableImageNavigation(); }, fixed({})},
        {"enableOperationsLockImageToggle(true), hull", [&data] { data.visualHullSurfaceValid = true; },
         [this] { window.enableOperationsLockImageToggle(true); },
         fixed(all({Tool::SelectSegmentedRadio, Tool::RefineButton, Tool::TextureButton, Tool::RefineSurfaceAction,
                    Tool::TexturingAction},
                   'D'))},
        {"enableOperationsLockImageToggle(false), hull", [&data] { data.visualHullSurfaceValid = true; },
         [this] { window.enableOperationsLockImageToggle(false); },
         [](bool) {
             // Releasing the lock enables the four refinement and texturing tools when a hull
             // exists. The list starts with these and gets the one tool that goes the other way
             // added below.
             std::vector<Change> c =
                 all({Tool::RefineButton, Tool::TextureButton, Tool::RefineSurfaceAction, Tool::TexturingAction}, 'E');
             // The radio is switched off here just as in the row with true, so the two directions
             // of the toggle are not mirror images of each other.
             c.push_back({Tool::SelectSegmentedRadio, 'D', '.'});
             return c;
         }},
        {"enableOperationsLockImageToggle(true), no hull", [&data] { data.visualHullSurfaceValid = false; },
         [this] { window.enableOperationsLockImageToggle(true); }, fixed({})},
        {"enableRadioBtn(true)", none, [this] { window.enableRadioBtn(true); },
         fixed(all({Tool::SelectSegmentedRadio}, 'D'))},
        {"enableRadioBtn(false)", none, [this] { window.enableRadioBtn(false); },
         fixed(all({Tool::SelectSegmentedRadio}, 'E'))},
        {"enableRenderStyles", none, [this] { window.enableRenderStyles(); },
         fixed(all({Tool::BoxModeAction, Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction,
                    Tool::ViewCamerasAction},
                   'E'))},
        {"enableMeshViewTools", none, [this] { window.enableMeshViewTools(); },
         fixed(all({Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction},
                   'E'))},
        {"disableMeshViewTools", none, [this] { window.disableMeshViewTools(); },
         fixed(all({Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction},
                   'D'))},
        {"enableMeshing", none, [this] { window.enableMeshing(); }, fixed(all({Tool::WireframeAction}, 'E'))},
        {"disableMeshing", none, [this] { window.disableMeshing(); }, fixed(all({Tool::WireframeAction}, 'D'))},
        {"enableDenseReconstruction", none, [this] { window.enableDenseReconstruction(); },
         fixed(all({Tool::DenseReconstructionAction}, 'E'))},
        {"disableDenseReconstruction", none, [this] { window.disableDenseReconstruction(); },
         fixed(all({Tool::DenseReconstructionAction}, 'D'))},
        {"enableProcess3D", none, [this] { window.enableProcess3D(); }, fixed(all({Tool::Execute3DButton}, 'E'))},
        {"disableProcess3D", none, [this] { window.disableProcess3D(); }, fixed(all({Tool::Execute3DButton}, 'D'))},
        {"disableSubmitHull", none, [this] { window.disableSubmitHull(); }, fixed(all({Tool::Execute3DButton}, 'D'))},
        {"submitHullPostProcess", none, [this] { window.submitHullPostProcess(); },
         fixed(all({Tool::Execute3DButton}, 'D'))},
        {"showProgressBar", none, [this] { window.showProgressBar(); }, fixed({})},
        {"hideProgressBar", none, [this] { window.hideProgressBar(); }, fixed({})},
        {"enableCalibratedImageOperations", none, [this] { window.enableCalibratedImageOperations(); },
         fixed(toolsOf(calibratedImageTools, 'E'))},
        {"disableCalibratedImageOperations", none, [this] { window.disableCalibratedImageOperations(); },
         fixed(toolsOf(calibratedImageTools, 'D'))},
        {"enableMarkerTools", none, [this] { window.enableMarkerTools(); },
         fixed(all({Tool::MarkerLayerButton, Tool::ImageLayerButton, Tool::MarkersWithMaskButton, Tool::PenWidthButton,
                    Tool::ColorPicker, Tool::BoxSelectAction, Tool::ForegroundMarkerAction,
                    Tool::BackgroundMarkerAction, Tool::EraserAction},
                   'E'))},
        {"disableMarkerTools", none, [this] { window.disableMarkerTools(); },
         fixed(all({Tool::MarkerLayerButton, Tool::ImageLayerButton, Tool::MarkersWithMaskButton,
                    Tool::ExecuteMaskButton, Tool::UndoAction, Tool::RedoAction, Tool::BoxSelectAction,
                    Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction, Tool::EraserAction},
                   'D'))},
        {"enableImageTools", none, [this] { window.enableImageTools(); },
         fixed(all({Tool::ClearMarkersButton, Tool::ExecuteMaskButton, Tool::BackgroundMarkerAction,
                    Tool::ForegroundMarkerAction, Tool::BoxSelectAction},
                   'E'))},
        {"disableImageTools", none, [this] { window.disableImageTools(); },
         fixed(all({Tool::ClearMarkersButton, Tool::ConfirmMaskButton, Tool::ExecuteMaskButton, Tool::MaskLayerButton,
                    Tool::PenWidthButton, Tool::SpareToolAction, Tool::ColorPicker, Tool::UndoAction, Tool::RedoAction,
                    Tool::BackgroundMarkerAction, Tool::ForegroundMarkerAction, Tool::BoxSelectAction},
                   'D'))},
        {"enable3dEditting", none, [this] { window.enable3dEditting(); },
         fixed(all({Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction}, 'E'))},
        {"disable3DEditting", none, [this] { window.disable3DEditting(); },
         fixed({{Tool::RubberBandSelectAction, 'D', '-'},
                {Tool::BoundingCubeSelectAction, 'D', '-'},
                {Tool::ExecuteFilterAction, 'D', '.'},
                {Tool::ViewAllImagesAction, 'D', '.'},
                {Tool::ViewAlignedImagesAction, 'D', '.'}})},
        {"untoggle3dSelectTools", none, [this] { window.untoggle3dSelectTools(); },
         fixed(all({Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction}, '.', '-'))},
        {"isOptimizeMeshEditable, small refined mesh", none, [this] { window.isOptimizeMeshEditable(); },
         fixed(all({Tool::ExecuteFilterAction, Tool::BoundingCubeSelectAction, Tool::RubberBandSelectAction}, 'E'))},
        {"checkFor3DEditingTools", none, [this] { window.checkFor3DEditingTools(); }, fixed({})},
        {"stopChecking3DEditingTools", none, [this] { window.stopChecking3DEditingTools(); }, fixed({})},
        {"disableAllButtons", none, [this] { window.disableAllButtons(); },
         fixed(all({Tool::UseForMaskingCheck, Tool::AlignButton, Tool::AlignImagesAction, Tool::Mask3DButton,
                    Tool::Mask3DAction, Tool::Mask2DButton, Tool::Mask2DAction, Tool::RefineButton,
                    Tool::RefineSurfaceAction, Tool::TextureButton, Tool::TexturingAction, Tool::ConfirmMaskButton,
                    Tool::ExecuteMaskButton, Tool::MarkerLayerButton, Tool::ImageLayerButton, Tool::MaskLayerButton,
                    Tool::MarkersWithMaskButton, Tool::Execute3DButton, Tool::LockImageAction},
                   'D'))},
        {"disableAllActions", none, [this] { window.disableAllActions(); },
         fixed(all({Tool::LockImageAction, Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction,
                    Tool::EraserAction, Tool::UndoAction, Tool::RedoAction, Tool::ViewCamerasAction,
                    Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction, Tool::BoxModeAction,
                    Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction},
                   'D'))},
    };
    hv::gui::ToolState& tools = window.tools();
    for (const Row& row : rows) {
        // Both baselines are needed. Enabling a tool that is already on, or disabling one that is
        // off, leaves no trace, so a change to E shows up from all off and a change to D from all
        // on.
        for (bool on : {false, true}) {
            // Without a hull the lock toggle of the baseline switches nothing.
            data.visualHullSurfaceValid = false;
            on ? allOn(tools) : allOff(tools);
            // Must stay between the baseline and the snapshot. Before the baseline its effect
            // would be overwritten, and after the snapshot its own switches would be counted as
            // the slot's.
            row.setup();
            const QMap<QString, QString> before = tools.snapshot();
            row.run();
            // The expected state is worked out from the snapshot taken before the run. With an
            // empty change list, as for showProgressBar, it equals that snapshot, and the row then
            // proves that the slot touches no tool.
            const QMap<QString, QString> expected = applied(before, tools, row.changes(on));
            const QMap<QString, QString> after = tools.snapshot();
            // The snapshots hold one entry per tool, too many to compare by eye, so the message
            // adds the differences between the three states.
            EXPECT_EQ(after, expected) << row.slot << (on ? " from all on:" : " from all off:")
                                       << deltas(before, expected, after);
        }
    }
    info.calibrated = false;
    data.visualHullSurfaceValid = false;
}

TEST_F(WindowFixture, FamilySlotsWithEffectsBeyondTheTools)
{
    // The progress bar's visibility, the refinement stop flag, the selection
    // radio's style and the 3D-editing check timer.
    window.hideProgressBar();
    // isHidden tells whether the bar itself was hidden. isVisible would be false in both cases
    // here, because this test does not show the window the bar belongs to.
    EXPECT_TRUE(window.progressBar->isHidden());
    window.showProgressBar();
    EXPECT_FALSE(window.progressBar->isHidden());

    // Raises the stop flag first. A flag left over from an earlier stop would end the next
    // refinement at once, so making reconstruction available has to clear it.
    window.contextDataObject()->refinementStop.interrupt();
    window.enableReconstruction();
    EXPECT_FALSE(window.contextDataObject()->refinementStop.isInterrupted());

    // Passing true gives the radio its selected picture, and by the rows above also disables it.
    // Passing false puts the deselected picture back.
    window.enableRadioBtn(true);
    EXPECT_TRUE(window.selectSegmentedRadio->styleSheet().contains(QStringLiteral("Selection_radio_icon1.png")));
    EXPECT_FALSE(window.selectSegmentedRadio->styleSheet().contains(QStringLiteral("deSelect_radio_icon.png")));
    window.enableRadioBtn(false);
    EXPECT_TRUE(window.selectSegmentedRadio->styleSheet().contains(QStringLiteral("deSelect_radio_icon.png")));

    // One check timer for the run: every refinement command restarts it and
    // the end of a refinement stops it, however many commands came before.
    const auto timers = [this] {
        // Finds timers by their 100 ms interval among the window's direct children. Another timer
        // with the same interval would be found too, so the test compares counts before and after
        // instead of expecting exactly one.
        QList<QTimer*> found;
        for (QTimer* t : window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            if (t->interval() == 100)
                found.append(t);
        return found;
    };
    // Taken before the first check starts. The timer does not exist until then, as the null
    // pointer on the next line shows.
    const int before = timers().size();
    EXPECT_EQ(window.editingCheckTimer(), nullptr);
    // Start, stop, start and start again covers both a restart after a stop and a second start
    // while the timer is running. A timer created per call would leave three more here, where one
    // is allowed.
    window.checkFor3DEditingTools();
    window.stopChecking3DEditingTools();
    window.checkFor3DEditingTools();
    window.checkFor3DEditingTools();
    const QList<QTimer*> made = timers();
    ASSERT_EQ(made.size(), before + 1) << "the checks share one timer";
    ASSERT_NE(window.editingCheckTimer(), nullptr);
    EXPECT_TRUE(window.editingCheckTimer()->isActive());
    window.stopChecking3DEditingTools();
    // Goes through the timers found and not just the one the window returns, so a second timer
    // still running unnoticed would fail.
    for (QTimer* t : made)
        EXPECT_FALSE(t->isActive());
}

TEST_F(WindowFixture, LoadCancelledShowsTheWelcomeText)
{
    // An empty path stands for a cancelled dialog.
    ui.expectOpenFile(QStringLiteral("Open Project"), QString());
    window.loadProjectAction->trigger();
    EXPECT_EQ(window.statusLabel->text(), status(10, 0));
    EXPECT_FALSE(window.isProjectOpen());
    // The stop flag for the calibration is set even though no project was chosen, so the load
    // command raises it whether or not a file follows.
    EXPECT_TRUE(window.contextDataObject()->calibrationStop.isInterrupted());
}

// Creates a project from the photographs through the wizard as a user would.
TEST_F(WindowFixture, TempleThroughTheWizardThenUnloadAndLoad)
{
    // Collects the 16 photographs, numbered from 1 and padded to four digits, so i = 7 asks for
    // images/templeSR0007.png.
    QStringList photos;
    for (int i = 1; i <= 16; ++i) {
        // The macro takes the name path as its first argument and makes the located file available
        // under it, for use in the line that adds the photograph.
        MORVEX_REQUIRE_DATASET_FILE(
            path, "templeSparseRing",
            QStringLiteral("images/templeSR%1.png").arg(i, 4, 10, QLatin1Char('0')).toStdString());
        photos << QString::fromStdString(path);
    }
    QTemporaryDir folder;
    // The answers for the wizard are prepared before the trigger, since triggering the action is
    // what opens the wizard.
    createThroughWizard(ui, folder.path(), QStringLiteral("temple"), photos);
    window.newProjectAction->trigger();
    // The import works in the background, so the strip fills after trigger has returned. The count
    // of 16 is the sign that the import has arrived.
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 16; }));
    hv::ProjectInfo& info = *window.projectInfoObject();
    for (int i = 0; i < 16; ++i) {
        // The project numbers its own file names from 0 and does not keep those of the
        // photographs: templeSR0001.png becomes image0.jpg.
        EXPECT_EQ(info.imageFileNames[static_cast<std::size_t>(i)], QStringLiteral("image%1.jpg").arg(i));
        EXPECT_DOUBLE_EQ(info.initialFocalLengths[static_cast<std::size_t>(i)], 960.0);
    }
    // The strip opens on its middle image. With 16 images that is index 16 / 2 = 8, and the
    // counter starts at 1, so it reads 09.
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("09 of 16"));
    EXPECT_EQ(window.statusLabel->text(), status(2, 1));
    EXPECT_TRUE(window.alignButton->isEnabled());
    EXPECT_TRUE(window.addImagesAction->isEnabled());
    EXPECT_TRUE(window.isProjectOpen());
    // The project file is written on a thread of its own. Without the wait, the check for the file
    // could run before the write is complete.
    window.projectInfoWriter()->wait();
    ASSERT_TRUE(QFile::exists(info.projectFilePath));
    // A copy of the path, taken while the project is open, because unloading further down resets
    // the project data.
    const QString projectFile = info.projectFilePath;

    // No keeps the project.
    ui.expectMessage(QStringLiteral("Are you sure you want to close current project? Your project is automatically "
                                    "saved till last completed process."),
                     QMessageBox::No);
    // With a project open, the command asks before doing anything else. No wizard answers are
    // prepared this time, as the answer No must end the command there.
    window.newProjectAction->trigger();
    EXPECT_TRUE(window.isProjectOpen());
    EXPECT_EQ(window.allImageIcons().size(), 16u);

    // Remembered for the last check of the test, which expects the same thread object after the
    // project has been unloaded and loaded again.
    ImageCreatorThread* importer = window.imageCreatorThread();
    window.unloadProjectAction->trigger();
    EXPECT_FALSE(window.isProjectOpen());
    // The empty strip also matters for the load below. Its wait for 16 icons can then not be
    // satisfied by those of the first import.
    EXPECT_TRUE(window.allImageIcons().empty());
    EXPECT_TRUE(info.referenceImagePaths.empty());
    EXPECT_FALSE(window.alignButton->isEnabled());

    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 16; }));
    EXPECT_TRUE(window.alignButton->isEnabled());
    EXPECT_TRUE(window.alignImagesAction->isEnabled());
    EXPECT_EQ(window.imageCreatorThread(), importer) << "the same objects serve every project";
}

// Follows the strip through three stages: two images from the wizard, a cancelled choice that adds
// none, and a mixed choice that adds four.
TEST_F(WindowFixture, AddingImagesSkipsKnownOnesAndRecentresTheStrip)
{
    QTemporaryDir dir;
    const QStringList first = writePhotos(dir, QStringLiteral("a"), 2);
    createThroughWizard(ui, dir.path(), QStringLiteral("pear"), first);
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 2; }));
    window.projectInfoWriter()->wait();

    // Cancelled: the counter shows 1 and the unchanged total; nothing starts.
    ui.expectOpenFiles(QStringLiteral("Open Images"), {});
    window.addImagesAction->trigger();
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("01 of 02"));
    // Cancelling must not start the import thread. The check can be made at once, because the
    // earlier import is over and trigger has already returned.
    EXPECT_FALSE(window.imageCreatorThread()->isRunning());

    // A known photograph is skipped; a new one chosen twice is copied twice.
    const QStringList more = writePhotos(dir, QStringLiteral("b"), 3);
    // Created after the first import, so the spy records progress from the second import and not
    // from the wizard's.
    QSignalSpy progress(&window, &HvReconstruct3DGui::percentageCompleted);
    // Of the five files chosen, first[0] is already in the project and is left out. The other four
    // entries are copied, the repeated one included, which takes the strip from 2 to 6.
    ui.expectOpenFiles(QStringLiteral("Open Images"), {first[0], more[0], more[1], more[2], more[2]});
    window.addImagesToolAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 6; }));
    std::vector<int> values;
    for (const QList<QVariant>& args : progress)
        values.push_back(args.at(0).toInt());
    // Order and repeats both count. Four values 5 apart lead up to 100, as many as there are
    // copies made, and 100 is then reported once more.
    EXPECT_EQ(values, (std::vector<int>{85, 90, 95, 100, 100}));
    // The middle of the strip again, now 6 / 2 = 3.
    EXPECT_EQ(window.imageIndex(), 3);
    const auto& icons = window.allImageIcons();
    // Each icon must stand 74 to the right of the one before it, across the seam between old and
    // new images too. The sixth icon is then 5 * 74 = 370 from the first.
    for (std::size_t i = 1; i < icons.size(); ++i)
        EXPECT_DOUBLE_EQ(icons[i]->x(), icons[i - 1]->x() + 74);
    EXPECT_EQ(window.projectInfoObject()->referenceImagePaths.size(), 6u);
}

TEST_F(WindowFixture, ConnectingTheStripAgainKeepsOneDisplayPerClick)
{
    QTemporaryDir dir;
    createThroughWizard(ui, dir.path(), QStringLiteral("plum"), writePhotos(dir, QStringLiteral("a"), 3));
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 3; }));
    window.projectInfoWriter()->wait();
    // The icon of the last of the three images. Its index, 2, differs from the 0 that the test's
    // own handler shows, so the final index tells which handler ran last.
    HvImageIcon* icon = window.allImageIcons()[2];
    // The strip has already been connected while the project was created, so this is a repeated
    // call, made before the test adds its handler.
    window.connectAllImagesWithDisplay();
    // Shows image 0 after every display the click has reached so far; a
    // display connected again after it would show image 2 last.
    QObject::connect(icon, &HvImageIcon::leftClicked, &window, [this] { window.displayImage(0); });
    // Qt runs the handlers of a signal in the order they were connected. A display added by this
    // call would run after the test's handler and leave index 2 on show.
    window.connectAllImagesWithDisplay();
    // Emitting the signal directly stands in for the mouse click. The handlers run in this thread
    // before the statement is over, so the index can be read right away.
    Q_EMIT icon->leftClicked(2);
    EXPECT_EQ(window.imageIndex(), 0);
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("01 of 03"));
}

// Feeds the loader a file that is not a complete XML document and checks that the window ends up
// as if nothing had been opened.
TEST_F(WindowFixture, AFailedLoadLeavesNoProjectOpen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("broken.hvp"));
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<not a project");
    // Closing flushes the text to disk. The loader opens the file by its path and would otherwise
    // possibly find it empty.
    broken.close();
    ui.expectOpenFile(QStringLiteral("Open Project"), file);
    ui.expectWarning(QStringLiteral("Project Load Aborted."));
    window.loadProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return !window.isProjectOpen(); }));
    // The condition above may hold as soon as it is first tested. The extra 100 ms lets queued
    // signals arrive, and the state is then checked once more to see that none of them opened a
    // project.
    QTest::qWait(100);
    EXPECT_FALSE(window.isProjectOpen());
    EXPECT_TRUE(window.allImageIcons().empty());
    EXPECT_FALSE(window.alignButton->isEnabled());
}

// Aligned images that a killed alignment left missing, or that were damaged
// since, are named after the load and never shown; the alignment, which
// makes them, is offered again.
TEST_F(WindowFixture, ALoadNamesMissingAndDamagedAlignedImagesAndOffersTheAlignmentAgain)
{
    namespace states = morvex::test::savedstates;
    QTemporaryDir dir;
    states::writePhotos(dir.path());
    QString projectFile;
    {
        // The session that builds the project lives in this inner block, so it is gone before the
        // window opens the same files.
        morvex::test::Session s;
        states::build(s, dir.path(), 2);
        // An empty text means the save succeeded. Comparing it as a string prints the reason when
        // it did not.
        ASSERT_EQ(states::save(s).toStdString(), "");
        projectFile = s.info.projectFilePath;
        // Two kinds of damage: image 1 is removed, and image 3 is cut to half its size, so the
        // file still exists but its data ends early. The warning has to name a different reason
        // for each.
        ASSERT_TRUE(QFile::remove(s.info.calibratedImagePath(1)));
        ASSERT_TRUE(QFile::resize(s.info.calibratedImagePath(3), QFileInfo(s.info.calibratedImagePath(3)).size() / 2));
    }
    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    // The expected text lists the damaged files in index order and ends with the advice. Images 0,
    // 2 and 4 are sound and must not be named.
    ui.expectWarning(QStringLiteral("CalibratedImage1.jpg: the file is missing\nCalibratedImage3.jpg: the image is "
                                    "cut short\nAlign the images again"));
    window.loadProjectAction->trigger();
    // The aligned strip still gets five icons. The damaged images keep their places, so the
    // position of an icon remains the index of its image.
    ASSERT_TRUE(waitFor([this] { return window.alignedImageIcons().size() == 5; }));
    QTest::qWait(100);
    EXPECT_TRUE(window.isProjectOpen());
    EXPECT_TRUE(window.alignButton->isEnabled());
    EXPECT_TRUE(window.alignImagesAction->isEnabled());
    // A damaged image is represented by a null thumbnail instead of being left out, which keeps
    // the list in step with the image indices. Entries 1 and 3 must be null and the other three
    // must not.
    const std::vector<QImage>& thumbnails = window.sharedData2DObject()->alignedThumbnails;
    ASSERT_EQ(thumbnails.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(thumbnails[i].isNull(), i == 1 || i == 3) << i;
}

TEST_F(WindowFixture, LoadAllImagesRunsTheLoaderOnceAndRelaysItsEnd)
{
    hv::ProjectInfo& info = *window.projectInfoObject();
    // Both spies are set up before the first call, so the counts at the end also cover the call
    // that must not start anything.
    QSignalSpy activate(&window, &HvReconstruct3DGui::activateValidOperationsSignal);
    QSignalSpy aligned(&window, &HvReconstruct3DGui::loadCalibratedImagesSignal);
    window.loadAllImages(); // no images: nothing starts
    EXPECT_FALSE(window.allImagesLoader()->isRunning());
    // Images present but not yet shown is the state in which the loader starts. The flags are set
    // by hand, so the test needs no project.
    info.imagesPresent = true;
    info.imagesShown = false;
    // QSignalSpy records directly in the thread that emits. The end of the loader is therefore
    // counted even though this thread only waits and runs no event loop.
    QSignalSpy finished(window.allImagesLoader(), &QThread::finished);
    window.loadAllImages();
    // The flag is set by the call itself and not at the end of the loader, so a second call made
    // while the loader runs finds it set already.
    EXPECT_TRUE(info.imagesShown);
    // Once the loader has ended, its progress and the relays of its end are
    // queued to this thread.
    ASSERT_TRUE(window.allImagesLoader()->wait(morvex::testkit::waitLimit(10000)));
    ASSERT_EQ(finished.count(), 1);
    // The relays cross from the loader's thread to this one and are delivered only when events are
    // processed. Without this line, the progress bar and the counts below would still show the
    // state before the load.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.progressBar->value(), 25);
    // The relay, and the aligned strip's builder that the second relay reaches.
    EXPECT_EQ(activate.count(), 2);
    EXPECT_EQ(aligned.count(), 1);
    // Images are still present, so it is the shown flag alone that keeps the loader from starting
    // again.
    window.loadAllImages(); // the strip is marked built
    EXPECT_FALSE(window.allImagesLoader()->isRunning());
}

// Holds every save of the project file at its start until released; counts
// the saves that began.
struct HeldWriter {
    // Hooks into the start signal of the given writer. From then on, each save blocks as it begins
    // until the gate gets a permit, which lets a test act while a write is in progress.
    explicit HeldWriter(ProjectWriterThread* writer)
    {
        // The connection must be direct. The lambda then runs in the thread that emits, the
        // writer's own, and holds it up. A queued call would run somewhere else, and the save
        // would carry on.
        QObject::connect(
            writer, &ProjectWriterThread::saveStarted, writer,
            [this] {
                // Counted before the wait, so a test can see that a save has begun while it is
                // still held.
                ++started;
                gate.acquire();
            },
            Qt::DirectConnection);
    }
    // Gives out plenty of permits, so that a test leaving early through a failed ASSERT does not
    // leave the writer blocked while the window is being destroyed.
    ~HeldWriter() { gate.release(100); }
    // Starts without permits. Each release(1) lets one save pass.
    QSemaphore gate;
    // Atomic because the writer's thread raises it while the test's thread reads it.
    std::atomic<int> started{0};
};

// Three requests must lead to two saves. The first is held, the next two arrive meanwhile and are
// merged into one more save, which starts when the first is done.
TEST_F(WindowFixture, SavesDuringAHeldWriteRunOnceMoreAfterIt)
{
    QTemporaryDir dir;
    // Setting the path is enough for a save, so the test needs no project or images.
    window.projectInfoObject()->projectFilePath = dir.filePath(QStringLiteral("held.hvp"));
    ProjectInfoWriterThread* writer = window.projectInfoWriter();
    HeldWriter held(writer);
    window.saveProjectInfo();
    // The later requests must fall into a write that has really begun. Without this wait all three
    // could be merged before the first one starts.
    ASSERT_TRUE(waitFor([&held] { return held.started == 1; }));
    window.saveProjectInfo();
    window.saveProjectInfo();
    // One permit lets the first save finish, and no more. The second save then stops at the gate,
    // where it can be counted.
    held.gate.release();
    ASSERT_TRUE(waitFor([&held] { return held.started == 2; }));
    held.gate.release();
    // The thread has to end before the count is final. A third save would either raise the count
    // or stay blocked at the gate until this wait runs out.
    ASSERT_TRUE(writer->wait(morvex::testkit::waitLimit(10000)));
    EXPECT_EQ(held.started, 2) << "two requests during the held write make one more save";
    EXPECT_TRUE(writer->lastSaveSucceeded()) << writer->errorString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(window.projectInfoObject()->projectFilePath));
}

// close has to block until the project file is on disk. The write is held, and a second thread
// lets it go after 300 ms while this thread is inside close.
TEST_F(WindowFixture, ClosingWaitsForARunningProjectWrite)
{
    QTemporaryDir dir;
    window.projectInfoObject()->projectFilePath = dir.filePath(QStringLiteral("closing.hvp"));
    ProjectInfoWriterThread* writer = window.projectInfoWriter();
    HeldWriter held(writer);
    window.saveProjectInfo();
    ASSERT_TRUE(waitFor([&held] { return held.started == 1; }));
    std::atomic<bool> released{false};
    // The release needs a thread of its own, because the thread running the test is busy in close
    // and could not open the gate itself.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the gate is opened. If close waits for the write, the flag is then certain to
        // be true by the time close returns.
        released = true;
        held.gate.release();
    });
    ui.expectQuit();
    window.close();
    // Both values are read straight after close and before the join. Once the releaser has been
    // joined, the flag is true in any case and would prove nothing.
    const bool releasedBeforeClose = released;
    const bool finishedAtClose = writer->isFinished();
    // Comes before the checks so that the thread has ended whatever they report. Destroying a
    // std::thread that is still joinable ends the program.
    releaser.join();
    EXPECT_TRUE(releasedBeforeClose) << "close returned while the write was held";
    EXPECT_TRUE(finishedAtClose);
    EXPECT_TRUE(QFileInfo::exists(window.projectInfoObject()->projectFilePath)) << "the held write reached the file";
}

// Triggers the four actions one after another on the same window, so each row also shows that the
// kind displayed by the row before it has been taken away.
TEST_F(WindowFixture, TheUnplacedModelActionsShowTheirKinds)
{
    using Kind = hv::Display3DTools::Kind;
    // Each action is paired with the one model kind that must be visible after it.
    const std::pair<QAction*, Kind> rows[] = {{window.densePointsAction, Kind::Dense},
                                              {window.visualHullPointsAction, Kind::HullPoints},
                                              {window.hullMeshTextureAction, Kind::HullTexture},
                                              {window.optimizedMeshTextureAction, Kind::RefinedTexture}};
    for (const auto& [action, kind] : rows) {
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        // Goes over the complete range of kinds and expects the result to be true for the paired
        // one and false for the rest, so nothing else may stay on show beside it.
        for (int k = 0; k < Kind::KindCount; ++k)
            EXPECT_EQ(window.display3D->tools()->isShown(static_cast<Kind>(k)), k == kind)
                << action->objectName().toStdString() << " kind " << k;
    }
}

TEST_F(WindowFixture, The3DOverlaysFollowTheWindowWidth)
{
    window.resize(1200, 700);
    // The window is not shown in this test, and Qt holds back resize events for hidden widgets.
    // The event is therefore sent by hand, with the new size first and the old one second.
    QResizeEvent event(QSize(1200, 700), QSize(800, 600));
    QApplication::sendEvent(&window, &event);
    // Half the width less 100 is the panel width the overlays are placed for.
    EXPECT_EQ(window.display3D->tools()->pointOverlayPosition(), (std::array<double, 2>{420, 35}));
    EXPECT_EQ(window.display3D->tools()->faceOverlayPosition(), (std::array<double, 2>{420, 20}));
}

// Closing with no project open and no write in progress. The request to quit goes to the scripted
// services, so it does not end the test program, and the fixture can be torn down as usual.
TEST_F(WindowFixture, ClosingStopsTheRunThroughTheServices)
{
    ui.expectQuit();
    window.close();
}

} // namespace
