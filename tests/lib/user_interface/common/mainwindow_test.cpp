// The main window on the test run's display: frame geometry, start state,
// actions, the tool-state rule and the project lifecycle through the wizard.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "support/datasets.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/imageloaderthread.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using hv::gui::Tool;
using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;

namespace
{

struct WindowFixture : ::testing::Test {
    WindowFixture() : scope(ui), window(workers) {}
    QString status(int process, int step) const
    {
        MetaInfo meta;
        meta.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
        return meta.processInfo(process, step);
    }
    // Waits until the condition holds, running the event loop.
    static bool waitFor(const std::function<bool()>& condition, int ms = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < ms)
            QTest::qWait(10);
        return condition();
    }

    ScriptedUi ui;
    ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(WindowFixture, MaximisingUsesTheAvailableArea)
{
    struct Case {
        QRect area;
        QRect maximised;
        QRect restored;
    };
    const Case cases[] = {
        {QRect(0, 0, 1366, 728), QRect(0, 0, 1366, 728), QRect(0, 0, 780, 420)},
        {QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), QRect(0, 0, 1140, 600)},
        {QRect(0, 30, 1920, 1010), QRect(0, 30, 1920, 1010), QRect(0, 30, 1140, 600)},
    };
    window.setMinimumSize(0, 0);
    for (const Case& c : cases) {
        ui.setAvailableGeometry(c.area);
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

TEST_F(WindowFixture, OnlyTheTitleBandStartsADrag)
{
    ui.setAvailableGeometry(QRect(0, 0, 1920, 1040));
    window.setMinimumSize(0, 0);
    window.maximizeWin();
    window.maximizeWin(); // restored, at (0, 0)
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
    press(30);
    EXPECT_EQ(window.pos(), QPoint(0, 0));
    press(29);
    EXPECT_EQ(window.pos(), QPoint(50, 0));
}

TEST_F(WindowFixture, StartStateEnablesOnlyTheProjectCommandsAndHelp)
{
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("00 of 00"));
    EXPECT_EQ(window.progressBar->value(), -1);
    EXPECT_FALSE(window.isProjectOpen());
    EXPECT_EQ(window.alignedIndex(), -1);
    QStringList enabled;
    for (QAction* a : window.findChildren<QAction*>()) {
        if (a->objectName().isEmpty() || a->associatedWidgets().isEmpty() || !a->isEnabled())
            continue;
        enabled << a->objectName();
    }
    enabled.sort();
    EXPECT_EQ(enabled, (QStringList{"aboutAction", "checkUpdatesAction", "downloadSamplesAction", "loadProjectAction",
                                    "loadProjectToolAction", "newProjectAction", "onlineManualAction", "quitAction",
                                    "reportBugAction", "settingsAction"}));
    for (const auto& [name, state] : window.tools().snapshot().toStdMap()) {
        if (name == QLatin1String("progressBar") || name == QLatin1String("imageLayerButton") ||
            name == QLatin1String("markerLayerButton") || name == QLatin1String("markersWithMaskButton"))
            continue; // the progress bar and the hidden layer buttons are not commands
        if (name == QLatin1String("selectSegmentedRadio") || name == QLatin1String("spareToolAction"))
            continue;
        EXPECT_EQ(state, QStringLiteral("D")) << name.toStdString();
    }
    EXPECT_EQ(window.tools().snapshot().value(QStringLiteral("selectSegmentedRadio")), QStringLiteral("D+"));
    EXPECT_TRUE(window.collapseButton->isEnabled());
    EXPECT_EQ(window.newProjectAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    EXPECT_EQ(window.addImagesAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_EQ(window.addImagesToolAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
}

TEST_F(WindowFixture, ShortcutsRunTheirCommandOnce)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Ctrl+P is also the key of the unplaced "select top"; it opens a new project.
    ui.expectExec([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    // Disabled add-images actions ignore Ctrl+A; enabled, one press asks once.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    window.addImagesAction->setEnabled(true);
    window.addImagesToolAction->setEnabled(true);
    ui.expectOpenFiles(QStringLiteral("Open Images"), {});
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    // Keys of unplaced actions do nothing.
    for (const char* key : {"Ctrl+S", "Ctrl+U", "Alt+P", "Ctrl+N", "Ctrl+R"})
        QTest::keySequence(&window, QKeySequence(QString::fromLatin1(key)));
    ui.verify();
    int dialogs = 0;
    for (const ScriptedUi::Call& c : ui.calls())
        dialogs += c.kind == QLatin1String("openFiles");
    EXPECT_EQ(dialogs, 1);
}

TEST_F(WindowFixture, UnplacedActions)
{
    struct Case {
        QAction* action;
        const char* text;
        const char* shortcut;
        bool enabled;
    };
    const Case cases[] = {
        {window.displayImageAction, "display image", "", true},
        {window.removeAllImagesAction, "&Remove all Images...", "", true},
        {window.parameterizeTextureAction, "Parameterize Texture", "", false},
        {window.denseReconstructionAction, "Dense Reconstruction", "", false},
        {window.viewNormalsAction, "View Normals", "Ctrl+N", true},
        {window.saveProjectAction, "Save Project", "Ctrl+S", false},
        {window.clearSelectionAction, "Clear Selection Data.", "Ctrl+R", false},
        {window.selectTopAction, "select top", "Ctrl+P", false},
        {window.publishModelAction, "Publish Model", "Alt+P", false},
        {window.unloadProjectAction, "Unload Existing Project", "Ctrl+U", false},
        {window.surfaceModeAction, "Surface", "", true},
        {window.superPixelGrabCutAction, "SuperPixel Grab Cut Propagation", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(c.action->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut))) << c.text;
        EXPECT_EQ(c.action->isEnabled(), c.enabled) << c.text;
        EXPECT_TRUE(c.action->associatedWidgets().isEmpty()) << c.text << " is placed nowhere";
    }
    EXPECT_TRUE(window.surfaceModeAction->isChecked());
    ui.expectAbout();
    window.displayImageAction->trigger();
    window.unloadProjectAction->setEnabled(true);
    window.unloadProjectAction->trigger();
    EXPECT_EQ(window.statusLabel->text(), status(3, 1));
}

// Every workflow tool enabled and, where checkable, checked.
void allOn(hv::gui::ToolState& tools)
{
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i) {
        tools.enable(static_cast<Tool>(i), true);
        tools.check(static_cast<Tool>(i), true);
    }
}

void allOff(hv::gui::ToolState& tools)
{
    for (int i = 0; i < static_cast<int>(Tool::Count); ++i) {
        tools.enable(static_cast<Tool>(i), false);
        tools.check(static_cast<Tool>(i), false);
    }
}

TEST_F(WindowFixture, ActivateValidOperationsKeepsItsInvariants)
{
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    hv::gui::ToolState& tools = window.tools();
    for (int flags = 0; flags < 64; ++flags) {
        for (int model = 0; model < 2; ++model) {
            for (bool on : {false, true}) {
                // Without a hull the lock toggle of the baseline switches nothing.
                data.visualHullSurfaceValid = false;
                on ? allOn(tools) : allOff(tools);
                info.imagesPresent = flags & 1;
                info.imagesShown = flags & 2;
                info.calibrated = flags & 4;
                info.boxDefined = flags & 8;
                data.visualHullSurfaceValid = flags & 16;
                data.optimizedMeshValid = flags & 32;
                data.activeMesh = model;
                window.activateValidOperations();
                const std::string where = "flags " + std::to_string(flags) + " model " + std::to_string(model) +
                                          (on ? " from all on" : " from all off");
                const bool modelShown =
                    (data.visualHullSurfaceValid && model == 0) || (data.optimizedMeshValid && model == 1);
                EXPECT_FALSE(tools.isEnabled(Tool::Execute3DButton)) << where;
                EXPECT_FALSE(tools.isEnabled(Tool::TexturedSurfaceAction)) << where;
                const bool align = info.imagesPresent && info.imagesShown && !info.calibrated;
                EXPECT_EQ(tools.isEnabled(Tool::AlignButton), align) << where;
                EXPECT_EQ(tools.isEnabled(Tool::AlignImagesAction), align) << where;
                if (info.calibrated) {
                    EXPECT_FALSE(tools.isEnabled(Tool::AddImagesAction)) << where;
                    EXPECT_FALSE(tools.isChecked(Tool::AlignButton)) << where;
                    EXPECT_TRUE(tools.isEnabled(Tool::Mask3DButton)) << where;
                } else {
                    EXPECT_EQ(tools.isEnabled(Tool::AddImagesAction), on) << where;
                }
                EXPECT_EQ(tools.isEnabled(Tool::Mask2DAction), on || (info.calibrated && info.boxDefined)) << where;
                EXPECT_EQ(tools.isEnabled(Tool::RefineButton), on || modelShown) << where;
                EXPECT_EQ(tools.isEnabled(Tool::TexturingAction), on || modelShown) << where;
                EXPECT_EQ(tools.isEnabled(Tool::MaskLayerButton),
                          tools.isEnabled(Tool::RefineButton) || tools.isEnabled(Tool::TexturingAction))
                    << where;
            }
        }
    }
}

TEST_F(WindowFixture, FamilySlotsSwitchExactlyTheirTools)
{
    // A slot's effect from both baselines: the tools it names change, nothing else.
    struct Row {
        const char* slot;
        std::function<void()> run;
        std::vector<Tool> touched;
        bool turnsOn;
    };
    const std::vector<Row> rows = {
        {"disableCalibration",
         [this] { window.disableCalibration(); },
         {Tool::AlignButton, Tool::AlignImagesAction},
         false},
        {"enable3DMaskButton", [this] { window.enable3DMaskButton(); }, {Tool::Mask3DButton, Tool::Mask3DAction}, true},
        {"disableTexturing",
         [this] { window.disableTexturing(); },
         {Tool::TextureButton, Tool::TexturingAction},
         false},
        {"disableImageLocker",
         [this] { window.disableImageLocker(); },
         {Tool::LockImageAction, Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction, Tool::ExecuteMaskButton,
          Tool::ConfirmMaskButton},
         false},
        {"enableMeshViewTools",
         [this] { window.enableMeshViewTools(); },
         {Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction},
         true},
        {"enable3dEditting",
         [this] { window.enable3dEditting(); },
         {Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction},
         true},
        {"disableAllActions",
         [this] { window.disableAllActions(); },
         {Tool::LockImageAction, Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction, Tool::EraserAction,
          Tool::UndoAction, Tool::RedoAction, Tool::ViewCamerasAction, Tool::WireframeAction, Tool::SurfaceAction,
          Tool::TexturedSurfaceAction, Tool::BoxModeAction, Tool::RubberBandSelectAction,
          Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction},
         false},
        {"enableImageTools",
         [this] { window.enableImageTools(); },
         {Tool::ClearMarkersButton, Tool::ExecuteMaskButton, Tool::BackgroundMarkerAction, Tool::ForegroundMarkerAction,
          Tool::BoxSelectAction},
         true},
    };
    hv::gui::ToolState& tools = window.tools();
    for (const Row& row : rows) {
        for (bool on : {false, true}) {
            on ? allOn(tools) : allOff(tools);
            const QMap<QString, QString> before = tools.snapshot();
            row.run();
            const QMap<QString, QString> after = tools.snapshot();
            for (auto it = after.begin(); it != after.end(); ++it) {
                const QString was = before.value(it.key());
                EXPECT_EQ(was.mid(1), it.value().mid(1))
                    << row.slot << " changed a check: " << it.key().toStdString() << ' ' << was.toStdString() << "->"
                    << it.value().toStdString();
            }
            for (Tool t : row.touched)
                EXPECT_EQ(tools.isEnabled(t), row.turnsOn) << row.slot;
            int changed = 0;
            for (auto it = after.begin(); it != after.end(); ++it)
                changed += before.value(it.key()).at(0) != it.value().at(0);
            const int expectedChanges = on == row.turnsOn ? 0 : static_cast<int>(row.touched.size());
            EXPECT_EQ(changed, expectedChanges) << row.slot << (on ? " from all on" : " from all off");
        }
    }
}

TEST_F(WindowFixture, LoadCancelledShowsTheWelcomeText)
{
    ui.expectOpenFile(QStringLiteral("Open Project"), QString());
    window.loadProjectAction->trigger();
    EXPECT_EQ(window.statusLabel->text(), status(10, 0));
    EXPECT_FALSE(window.isProjectOpen());
    EXPECT_TRUE(window.contextDataObject()->calibrationStop.isInterrupted());
}

// Creates a project from the photographs through the wizard as a user would.
void createThroughWizard(ScriptedUi& ui, const QString& folder, const QString& name, const QStringList& photos)
{
    ui.expectExec([&ui, folder, name, photos](QDialog& dialog) {
        auto& wizard = static_cast<ProjectWizard&>(dialog);
        ProjectInfoPage* page = wizard.page();
        page->nameEdit()->setText(name);
        ui.expectDirectory(QStringLiteral("Select a directory to store"), folder);
        page->browseButton()->click();
        ui.expectOpenFiles(QStringLiteral("Open Images"), photos);
        page->addImagesButton()->click();
        EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
        wizard.accept();
        return static_cast<int>(QDialog::Accepted);
    });
}

TEST_F(WindowFixture, TempleThroughTheWizardThenUnloadAndLoad)
{
    QStringList photos;
    for (int i = 1; i <= 16; ++i) {
        MORVEX_REQUIRE_DATASET_FILE(
            path, "templeSparseRing",
            QStringLiteral("images/templeSR%1.png").arg(i, 4, 10, QLatin1Char('0')).toStdString());
        photos << QString::fromStdString(path);
    }
    QTemporaryDir folder;
    createThroughWizard(ui, folder.path(), QStringLiteral("temple"), photos);
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 16; }));
    hv::ProjectInfo& info = *window.projectInfoObject();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(info.imageFileNames[static_cast<std::size_t>(i)], QStringLiteral("image%1.jpg").arg(i));
        EXPECT_DOUBLE_EQ(info.initialFocalLengths[static_cast<std::size_t>(i)], 960.0);
    }
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("09 of 16"));
    EXPECT_EQ(window.statusLabel->text(), status(2, 1));
    EXPECT_TRUE(window.alignButton->isEnabled());
    EXPECT_TRUE(window.addImagesAction->isEnabled());
    EXPECT_TRUE(window.isProjectOpen());
    window.projectInfoWriter()->wait();
    ASSERT_TRUE(QFile::exists(info.projectFilePath));
    const QString projectFile = info.projectFilePath;

    // No keeps the project.
    ui.expectMessage(QStringLiteral("Are you sure you want to close current project? Your project is automatically "
                                    "saved till last completed process."),
                     QMessageBox::No);
    window.newProjectAction->trigger();
    EXPECT_TRUE(window.isProjectOpen());
    EXPECT_EQ(window.allImageIcons().size(), 16u);

    ImageCreatorThread* importer = window.imageCreatorThread();
    window.unloadProjectAction->trigger();
    EXPECT_FALSE(window.isProjectOpen());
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

QStringList writePhotos(const QTemporaryDir& dir, const QString& prefix, int n)
{
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor(20 * i, 100, 150));
        paths << dir.filePath(QStringLiteral("%1%2.png").arg(prefix).arg(i));
        EXPECT_TRUE(image.save(paths.back()));
    }
    return paths;
}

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
    EXPECT_FALSE(window.imageCreatorThread()->isRunning());

    // A known photograph is skipped; a new one chosen twice is copied twice.
    const QStringList more = writePhotos(dir, QStringLiteral("b"), 3);
    QSignalSpy progress(&window, &HvReconstruct3DGui::percentageCompleted);
    ui.expectOpenFiles(QStringLiteral("Open Images"), {first[0], more[0], more[1], more[2], more[2]});
    window.addImagesToolAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 6; }));
    std::vector<int> values;
    for (const QList<QVariant>& args : progress)
        values.push_back(args.at(0).toInt());
    EXPECT_EQ(values, (std::vector<int>{85, 90, 95, 100, 100}));
    EXPECT_EQ(window.imageIndex(), 3);
    const auto& icons = window.allImageIcons();
    for (std::size_t i = 1; i < icons.size(); ++i)
        EXPECT_DOUBLE_EQ(icons[i]->x(), icons[i - 1]->x() + 74);
    EXPECT_EQ(window.projectInfoObject()->referenceImagePaths.size(), 6u);
}

TEST_F(WindowFixture, AFailedLoadLeavesNoProjectOpen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("broken.hvp"));
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<not a project");
    broken.close();
    ui.expectOpenFile(QStringLiteral("Open Project"), file);
    ui.expectWarning(QStringLiteral("Project Load Aborted."));
    window.loadProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return !window.isProjectOpen(); }));
    QTest::qWait(100);
    EXPECT_FALSE(window.isProjectOpen());
    EXPECT_TRUE(window.allImageIcons().empty());
    EXPECT_FALSE(window.alignButton->isEnabled());
}

TEST_F(WindowFixture, LoadAllImagesRunsTheLoaderOnceAndRelaysItsEnd)
{
    hv::ProjectInfo& info = *window.projectInfoObject();
    QSignalSpy activate(&window, &HvReconstruct3DGui::activateValidOperationsSignal);
    QSignalSpy aligned(&window, &HvReconstruct3DGui::loadCalibratedImagesSignal);
    window.loadAllImages(); // no images: nothing starts
    EXPECT_FALSE(window.allImagesLoader()->isRunning());
    info.imagesPresent = true;
    info.imagesShown = false;
    QSignalSpy finished(window.allImagesLoader(), &QThread::finished);
    window.loadAllImages();
    EXPECT_TRUE(info.imagesShown);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    QTest::qWait(20);
    EXPECT_EQ(window.progressBar->value(), 25);
    EXPECT_EQ(activate.count(), 1);
    EXPECT_EQ(aligned.count(), 1);
    window.loadAllImages(); // the strip is marked built
    EXPECT_FALSE(window.allImagesLoader()->isRunning());
}

TEST_F(WindowFixture, ClosingStopsTheRunThroughTheServices)
{
    ui.expectQuit();
    window.close();
}

} // namespace
