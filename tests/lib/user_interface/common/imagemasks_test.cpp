// The image-mask stage of the main window with scripted masking stages over
// the real shared objects, the real marker item and the real confirmation
// task: locking, marking, one image's mask, its confirmation, the images that
// take part and the propagation.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/gui/fakeworker.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/statusline.h"
#include "user_interface/common/settingspanel.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QUndoStack>

#include <string>
#include <vector>

using hv::gui::Tool;
using morvex::test::waitFor;

namespace
{

// Per-image vectors in the tests are filled to this size, and the script of the propagation writes
// one mask for each image but the confirmed one, so 4 cameras give 3 masks. With fewer than two,
// the next-image arithmetic (current + 1) % cameras would land on the same image again.
constexpr int cameras = 4;

// The tests act as a user would, by clicking the window's real widgets, and they decide by hand
// when a masking stage ends by calling finish() on the fake worker. They then read the outcome
// from the shared project objects. Between a start and finish() the run is held open, which is
// what lets the tools be checked while a stage is busy.
struct ImageMasksFixture : ::testing::Test {
    // The references are bound to objects that the window hands out, not to copies, so a write
    // through info or data is at once what the window sees. This needs window to be built before
    // them, and C++ builds members in the order of their declaration, not in the order of this
    // list.
    ImageMasksFixture()
        : scope(ui), window(workers), info(*window.projectInfoObject()), data(*window.projectDataObject()),
          shared(*window.sharedData2DObject()), context(*window.contextDataObject())
    {
        // Expected status texts are looked up in this table by process and step, so the tests name
        // a pair such as (10, 5) and do not repeat the wording.
        meta.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    }

    // An aligned project of four cameras whose 3D box is confirmed (a coarse
    // grid keeps the confirmations quick); the masking stage is open.
    void boxedProject()
    {
        morvex::test::alignThroughFakes(ui, window, workers, dir, cameras, cameras);
        for (int a = 0; a < 3; ++a)
            info.boxDivisions[a] = 8;
        // The flag is written straight into the project, past the window, so
        // activateValidOperations() has to be called afterwards to make the window work out its
        // tools again. In the other order the tools would still be judged by a project without a
        // box.
        info.boxDefined = true;
        window.activateValidOperations();
        // A failing ASSERT leaves just the helper it stands in, not the test that called it. Here
        // the script below would then not be set, and the test would go on without masks from the
        // single-view stage.
        ASSERT_TRUE(window.mask2DButton->isEnabled());
        // The single-view stage writes the disk of the current image as its mask.
        workers.singleView->setScript([this] { writeDiskMask(shared.currentCamera); });
    }
    // Stands in for the result of a masking engine. The single-view script calls it for the image
    // on screen, the propagation script for the other images, and one test calls it directly to
    // have something to confirm without running a stage.
    void writeDiskMask(int image)
    {
        // The size is given as rows, then columns, while the points below are x, then y. The
        // centre (320, 240) is therefore the middle of an image 640 wide and 480 high.
        cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
        // The half axes 100 and 120 cover x from 220 to 420 and y from 120 to 360. The marker test
        // relies on this: its box and foreground stroke fit the shape, its background stroke lies
        // outside, and the overlay is sampled once inside at (320, 240) and once outside at (20,
        // 20).
        cv::ellipse(mask, cv::Point(320, 240), cv::Size(100, 120), 0, 0, 360, cv::Scalar(255), cv::FILLED);
        hv::Silhoutte& silhouette = data.silhouettes[static_cast<std::size_t>(image)];
        silhouette.set_scale(1.f);
        // The filled ellipse is drawn without smoothing, so the mask holds just the two values 255
        // and 0 that are passed here. The silhouette is tied to the path of the calibrated image
        // with the same index.
        ASSERT_TRUE(silhouette.set_mask_from_grey_image(mask, info.calibratedImagePath(image).toStdString(), 255, 0));
        // As the engine does once a mask is written.
        data.imageSilhouetteFlags[static_cast<std::size_t>(image)] = 1;
    }
    // As the status line shows it.
    QString status(int process, int step) const { return hv::gui::statusLineText(meta.processInfo(process, step)); }
    // Locks the current image through the tool-bar action.
    void lock()
    {
        // A disabled QAction ignores trigger(), so the action is switched on first. That lets a
        // test lock the image whatever state the stage has left the action in.
        window.lockImageAction->setEnabled(true);
        window.lockImageAction->trigger();
        ASSERT_TRUE(window.isImageLocked());
    }
    // Marks, computes and confirms the current image, up to the confirmation's signal.
    void maskAndConfirmCurrent()
    {
        // The order matters because click() on a disabled button does nothing: locking switches on
        // the execute button, and the end of the stage switches on the confirm button.
        lock();
        window.executeMaskButton->click();
        workers.singleView->finish();
        ASSERT_TRUE(window.confirmMaskButton->isEnabled());
        window.confirmMaskButton->click();
        // Confirming switches 2D masking off at once and the confirmation's signal switches it on
        // again, so the button tells when the task on the pool thread is through. Without the wait
        // a following click on it would be lost.
        ASSERT_TRUE(waitFor([this] { return window.mask2DButton->isEnabled(); }));
    }
    // The tool state with the given (name, state) entries replaced.
    static QMap<QString, QString> with(QMap<QString, QString> states,
                                       const std::vector<std::pair<Tool, QString>>& changes,
                                       const hv::gui::ToolState& tools)
    {
        // The map is passed by value, so the caller's snapshot stays as it was. As the tests
        // compare whole snapshots, a tool that changes without being listed fails the comparison
        // just as a listed tool with the wrong state does.
        for (const auto& [tool, state] : changes)
            states[tools.name(tool)] = state;
        return states;
    }

    // Members are destroyed in reverse order, so the directory declared first is removed last,
    // after the window and the workers that may still use its files. For the same reason the fake
    // workers and the scripted services outlive the window.
    QTemporaryDir dir;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    morvex::test::FakeWorkers workers;
    HvReconstruct3DGui window;
    hv::ProjectInfo& info;
    hv::ProjectData& data;
    hv::SharedData2D& shared;
    ContextData& context;
    MetaInfo meta;
};

// Lock, mark, execute, confirm, propagate: what each step shows and switches.
TEST_F(ImageMasksFixture, LockMarkExecuteConfirmAndPropagate)
{
    boxedProject();
    const int current = window.alignedIndex();
    // The index is -1 when no image is on screen. Cast to std::size_t further down, that would
    // reach far outside the per-image vectors, so the test stops here instead.
    ASSERT_GE(current, 0);

    // 2D Masking with no confirmed image while the image is used for masking:
    // the lock is offered and nothing starts.
    const int pen = window.markerItem->penWidth();
    window.mask2DButton->click();
    EXPECT_EQ(window.statusLabel->text(), status(10, 5));
    EXPECT_EQ(*context.currentProcess, 2);
    EXPECT_EQ(data.workflowStage, 2);
    EXPECT_EQ(shared.segmentationMethod, 2);
    EXPECT_EQ(workers.singleView->path(), morvex::test::FakeSingleView::Path::SuperPixelGraphCut);
    EXPECT_EQ(workers.propagation->starts(), 0);
    EXPECT_TRUE(window.lockImageAction->isEnabled());
    EXPECT_FALSE(window.mask2DButton->isEnabled());
    EXPECT_FALSE(window.mask3DButton->isEnabled());
    // The slider has to take over the width the marker item already had, which is why it was read
    // before the click, and must not bring in a default of its own.
    EXPECT_EQ(window.penWidthSlider->value(), pen);

    // Locking: the marker tools become usable, navigation stops.
    window.lockImageAction->trigger();
    EXPECT_EQ(window.statusLabel->text(), status(10, 6));
    EXPECT_TRUE(window.isImageLocked());
    EXPECT_TRUE(shared.imageLocked);
    EXPECT_TRUE(window.markerLayerButton->isChecked());
    EXPECT_TRUE(window.markerItem->isMarkerLayerShown());
    for (QAction* a :
         {window.boxSelectAction, window.foregroundMarkerAction, window.backgroundMarkerAction, window.eraserAction}) {
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        // Locking offers the tools but picks none of them, so a drag means nothing until one is
        // chosen.
        EXPECT_FALSE(a->isChecked()) << a->objectName().toStdString();
    }
    EXPECT_TRUE(window.penWidthButton->isEnabled());
    EXPECT_TRUE(window.executeMaskButton->isEnabled());
    EXPECT_TRUE(window.mask2DButton->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{window.useForMaskingCheck, window.nextImageButton,
                                                      window.prevImageButton, window.selectSegmentedRadio})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // A locked image stays on screen.
    window.displayCalibratedImage((current + 1) % cameras);
    EXPECT_EQ(window.alignedIndex(), current);

    // The box, then a foreground and a background stroke through the view.
    window.boxSelectAction->trigger();
    // The mode is one number shared by all marker tools: 4 for the box, 2 for foreground, 1 for
    // background, 3 for the eraser and 0 for none. Choosing one tool therefore replaces the one
    // before, and the checks below follow both the number and the unchecking of the previous
    // action.
    EXPECT_EQ(shared.markerMode, 4);
    EXPECT_EQ(window.statusLabel->text(), status(10, 11));
    // The first and last points become opposite corners of the box, here (200, 100) and (450,
    // 400). The middle point is just a stop on the way.
    morvex::test::dragInView(*window.imageView, {{200, 100}, {300, 200}, {450, 400}});
    EXPECT_TRUE(shared.boxDrawn);
    // The view maps whole screen pixels back to the image: a few image pixels of slack.
    const cv::Rect box = data.foregroundRects[static_cast<std::size_t>(current)];
    // One screen pixel covers about 640 / width image pixels, and one more is allowed for
    // rounding. A viewport 320 wide gives 640 / 320 + 1 = 3 pixels of slack, one 640 wide gives 2.
    const double slack = 640.0 / window.imageView->viewport()->width() + 1.0;
    EXPECT_NEAR(box.x, 200, slack);
    EXPECT_NEAR(box.y, 100, slack);
    EXPECT_NEAR(box.br().x, 450, slack);
    EXPECT_NEAR(box.br().y, 400, slack);
    window.foregroundMarkerAction->trigger();
    EXPECT_EQ(shared.markerMode, 2);
    EXPECT_FALSE(window.boxSelectAction->isChecked());
    EXPECT_EQ(window.statusLabel->text(), status(10, 7));
    morvex::test::dragInView(*window.imageView, {{300, 240}, {320, 240}, {340, 240}});
    window.backgroundMarkerAction->trigger();
    EXPECT_EQ(shared.markerMode, 1);
    EXPECT_FALSE(window.foregroundMarkerAction->isChecked());
    EXPECT_EQ(window.statusLabel->text(), status(10, 8));
    morvex::test::dragInView(*window.imageView, {{60, 60}, {80, 60}, {100, 60}});
    // Each stroke keeps the marker mode it was drawn in, oldest first. The box was dragged before
    // both strokes but is stored as a rectangle, so it adds no entry here.
    EXPECT_EQ(data.markerStrokeKinds[static_cast<std::size_t>(current)], (std::vector<unsigned char>{2, 1}));
    EXPECT_TRUE(window.undoAction->isEnabled());
    // Undo keeps the stroke and clears its active flag, starting with the newest, so {1, 1}
    // becomes {1, 0}. Redo sets the flag again, and both lists keep the same length throughout.
    window.undoAction->trigger();
    EXPECT_EQ(data.markerStrokeActive[static_cast<std::size_t>(current)], (std::vector<unsigned char>{1, 0}));
    window.redoAction->trigger();
    EXPECT_EQ(data.markerStrokeActive[static_cast<std::size_t>(current)], (std::vector<unsigned char>{1, 1}));
    window.eraserAction->trigger();
    EXPECT_EQ(shared.markerMode, 3);
    EXPECT_FALSE(window.backgroundMarkerAction->isChecked());
    EXPECT_TRUE(window.markerItem->isEraser());
    // Triggering the active tool a second time unchecks it, which leaves no tool chosen and the
    // mode at 0.
    window.eraserAction->trigger();
    EXPECT_EQ(shared.markerMode, 0);

    // Execute: the stage runs on the locked image; its end shows the mask.
    window.executeMaskButton->click();
    EXPECT_EQ(window.statusLabel->text(), status(10, 9));
    EXPECT_EQ(workers.singleView->starts(), 1);
    EXPECT_FALSE(window.executeMaskButton->isEnabled());
    EXPECT_FALSE(window.confirmMaskButton->isEnabled());
    EXPECT_FALSE(window.lockImageAction->isEnabled());
    // Until this call the run counts as busy, with execute, confirm and lock all off, so that
    // neither a second run nor a confirmation of a half-made mask can be started.
    workers.singleView->finish();
    EXPECT_TRUE(window.confirmMaskButton->isEnabled());
    EXPECT_TRUE(window.executeMaskButton->isEnabled());
    EXPECT_TRUE(window.maskLayerButton->isEnabled());
    EXPECT_TRUE(window.maskLayerButton->isChecked());
    EXPECT_TRUE(window.areMasksAvailable());
    ASSERT_TRUE(window.markerItem->isMaskLayerShown());
    const QImage overlay = window.markerItem->maskOverlayImage();
    ASSERT_FALSE(overlay.isNull());
    // The two pixels just have to differ. The test does not fix the overlay's colours, so these
    // can change without breaking it.
    EXPECT_NE(overlay.pixelColor(320, 240), overlay.pixelColor(20, 20)) << "the disk is drawn apart from the rest";

    // Confirm: the image is unlocked at once; 2D masking and the lock wait
    // for the confirmation's signal, which comes once the file is written.
    std::vector<std::string> atSignal;
    // The signal comes from a pool thread. Naming the window as context makes Qt run the lambda on
    // the window's thread, where widgets may be read and the vector can be filled without a race.
    QObject::connect(&shared.segmentationProgress, &SegmentationProgressInfo::silhouetteConfirmedSignal, &window, [&] {
        atSignal.push_back(window.mask2DButton->isEnabled() && window.mask2DAction->isEnabled() ? "2D masking on"
                                                                                                : "2D masking off");
        atSignal.push_back(window.lockImageAction->isEnabled() ? "lock on" : "lock off");
        atSignal.push_back(QFile::exists(info.silhouettePath(current)) ? "saved" : "not saved");
    });
    window.confirmMaskButton->click();
    EXPECT_EQ(window.statusLabel->text(), status(10, 10));
    EXPECT_FALSE(window.isImageLocked());
    EXPECT_FALSE(shared.imageLocked);
    EXPECT_EQ(shared.markerMode, 0);
    EXPECT_EQ(data.propagationPending.load(), 1);
    EXPECT_FALSE(window.mask2DButton->isEnabled());
    EXPECT_FALSE(window.mask2DAction->isEnabled());
    EXPECT_FALSE(window.lockImageAction->isEnabled());
    EXPECT_FALSE(window.confirmMaskButton->isEnabled());
    EXPECT_FALSE(window.executeMaskButton->isEnabled());
    EXPECT_TRUE(window.useForMaskingCheck->isEnabled());
    EXPECT_TRUE(window.selectSegmentedRadio->isEnabled());
    for (QAction* a : {window.grabCutPropagationAction, window.volumetricGraphCutAction, window.superPixelStackAction,
                       window.superPixelGrabCutAction})
        EXPECT_TRUE(a->isEnabled());
    ASSERT_TRUE(waitFor([this] { return window.mask2DButton->isEnabled(); }));
    // The signal adds three entries each time, so a list of exactly three also shows that one
    // confirmation is announced once.
    EXPECT_EQ(atSignal, (std::vector<std::string>{"2D masking on", "lock on", "saved"}));
    EXPECT_EQ(info.silhouetteFixed[static_cast<std::size_t>(current)], 1);

    // Propagation: the stage runs and shows each mask as it arrives.
    workers.propagation->setScript([this, current] {
        for (int i = 0; i < cameras; ++i) {
            if (i == current)
                continue;
            // The mask is written before its signal is sent, because the window shows the image's
            // mask as soon as the signal arrives.
            writeDiskMask(i);
            Q_EMIT workers.propagation->displaySilhouette(i);
        }
    });
    std::vector<int> shown;
    QObject::connect(workers.propagation, &hv::gui::PropagationPort::displaySilhouette, &window,
                     [&shown, this] { shown.push_back(window.alignedIndex()); });
    window.mask2DButton->click();
    // The script runs as part of the start, so the masks have already been shown when click()
    // returns, while the run itself stays open until finish().
    ASSERT_EQ(workers.propagation->starts(), 1);
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(cameras - 1));
    // The masks arrive in rising order without the confirmed image, and the last one stays on
    // screen. That is image 3 unless 3 is the confirmed one, in which case it is image 2.
    EXPECT_EQ(window.alignedIndex(), current == cameras - 1 ? cameras - 2 : cameras - 1);
    for (QWidget* w :
         std::initializer_list<QWidget*>{window.mask3DButton, window.executeMaskButton, window.confirmMaskButton,
                                         window.refineButton, window.textureButton, window.mask2DButton})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    for (QAction* a : {window.lockImageAction, window.mask3DAction, window.mask2DAction, window.refineSurfaceAction,
                       window.texturingAction, window.unloadProjectAction, window.viewAllImagesAction,
                       window.rubberBandSelectAction})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    // Its end: the tools of the next stages, the masks shown, a save.
    QSignalSpy saves(&window, &HvReconstruct3DGui::saveProjectInfoSignal);
    // The two states are set to the opposite of what the end of the run must produce: the export
    // on, the mask layer off. Left alone, they might already match and the comparison would prove
    // nothing. The snapshot has to follow these changes.
    window.exportSurfaceAction->setEnabled(true);
    window.maskLayerButton->setChecked(false);
    const QMap<QString, QString> before = window.tools().snapshot();
    workers.propagation->finish();
    const hv::gui::ToolState& tools = window.tools();
    // In a state, E means enabled, D disabled, and a trailing + means checked. For the two view
    // actions just the first letter is exchanged, so D+ becomes E+ and whichever view was chosen
    // stays chosen.
    const QMap<QString, QString> expected = with(
        before,
        {{Tool::ExportSurfaceAction, "D"},
         {Tool::ExportTexturedModelAction, "D"},
         {Tool::RefineSurfaceAction, "E"},
         {Tool::Mask3DButton, "E"},
         {Tool::ViewAllImagesAction, QString(before.value(tools.name(Tool::ViewAllImagesAction))).replace('D', 'E')},
         {Tool::ViewAlignedImagesAction,
          QString(before.value(tools.name(Tool::ViewAlignedImagesAction))).replace('D', 'E')},
         {Tool::TextureButton, "E"},
         {Tool::TexturingAction, "E"},
         {Tool::LockImageAction, "E"},
         {Tool::Mask2DButton, "E"},
         {Tool::Mask2DAction, "E"},
         {Tool::Mask3DAction, "E"},
         {Tool::PointCloudAction, "E"},
         {Tool::SurfaceAction, "E"},
         {Tool::MaskLayerButton, before.value(tools.name(Tool::MaskLayerButton)).left(1) + "+"}},
        tools);
    EXPECT_EQ(tools.snapshot(), expected);
    EXPECT_FALSE(window.refineButton->isEnabled()) << "the refinement button waits for the hull mesh";
    EXPECT_TRUE(window.sparsePointsAction->isEnabled());
    EXPECT_FALSE(window.sparsePointsAction->isChecked());
    EXPECT_TRUE(window.initialModelAction->isEnabled());
    // The end of the run also moves the 3D view on: the sparse points remain available but are no
    // longer chosen, and the initial model is.
    EXPECT_TRUE(window.initialModelAction->isChecked());
    EXPECT_TRUE(window.unloadProjectAction->isEnabled());
    EXPECT_TRUE(window.settingsDialog->tabs()->isEnabled());
    EXPECT_FALSE(window.settingsDialog->tabs()->isTabEnabled(0));
    EXPECT_TRUE(window.settingsDialog->tabs()->isTabEnabled(1));
    EXPECT_TRUE(window.markerItem->isMaskLayerShown());
    EXPECT_EQ(saves.count(), 1);
    // The save runs on its own thread, so it is awaited before the fixture takes the project and
    // its directory away.
    window.projectInfoWriter()->wait();
}

TEST_F(ImageMasksFixture, AnUnloadDuringPropagationStopsItBeforeTheProjectIsEmptied)
{
    boxedProject();
    maskAndConfirmCurrent();
    // Starts at 0, so the test also fails if the stop never reports an end. The handler below
    // notes how many aligned images exist at the very moment the worker finishes, which fixes the
    // order inside unloadProject(): 4 if the stop comes first, 0 if the project is emptied first.
    std::size_t alignedAtStop = 0;
    QObject::connect(workers.propagation, &hv::gui::WorkerPort::finished, &window,
                     [&] { alignedAtStop = info.calibratedImageIds.size(); });
    window.mask2DButton->click();
    ASSERT_TRUE(workers.propagation->isRunning());
    // A value other than 0 is needed here for the reset to be visible afterwards.
    window.progressBar->setValue(40);
    QSignalSpy finishedSteps(&window, &HvReconstruct3DGui::reloadSilhouetteSignal);

    window.unloadProject();
    EXPECT_EQ(workers.propagation->stops(), 1);
    EXPECT_EQ(alignedAtStop, static_cast<std::size_t>(cameras)) << "stopped before the project was emptied";
    EXPECT_TRUE(info.calibratedImageIds.empty());
    EXPECT_TRUE(context.propagationStop.isInterrupted());
    EXPECT_EQ(window.progressBar->value(), 0);
    // A stopped worker sends the same finished signal as one that has run to its end. The window
    // has to tell the two apart, or it would reload masks for a project that is going away.
    EXPECT_EQ(finishedSteps.count(), 0) << "the end of the stopped run is not taken as a finished propagation";
    EXPECT_FALSE(window.initialModelAction->isChecked());
}

TEST_F(ImageMasksFixture, ARaisedStopFlagOnlyResetsTheProgress)
{
    boxedProject();
    window.progressBar->setValue(70);
    context.propagationStop.interrupt();
    const QMap<QString, QString> before = window.tools().snapshot();
    QSignalSpy saves(&window, &HvReconstruct3DGui::saveProjectInfoSignal);
    // Called directly, with no run before it, so the raised flag alone decides. Without the flag
    // this step would switch the tools of the next stages, choose the initial model and save,
    // which is why these are the things compared.
    window.postProcessMVSPGCFinish();
    EXPECT_EQ(window.progressBar->value(), 0);
    EXPECT_EQ(window.tools().snapshot(), before);
    EXPECT_FALSE(window.initialModelAction->isChecked());
    EXPECT_EQ(saves.count(), 0);
}

TEST_F(ImageMasksFixture, ConfirmingTwiceSavesTwice)
{
    boxedProject();
    const int current = window.alignedIndex();
    writeDiskMask(current);
    // Counted on this thread: the task announces from a pool thread, and a
    // spy would be filled there while this thread reads it.
    int confirmed = 0;
    QObject::connect(&shared.segmentationProgress, &SegmentationProgressInfo::silhouetteConfirmedSignal, &window,
                     [&confirmed] { ++confirmed; }, Qt::QueuedConnection);
    window.confirmSilhouette();
    ASSERT_TRUE(waitFor([&] { return confirmed == 1; }));
    // Removing the file makes its later existence proof of a second write. The ASSERT also shows
    // that the first confirmation had written it.
    ASSERT_TRUE(QFile::remove(info.silhouettePath(current)));
    window.confirmSilhouette();
    ASSERT_TRUE(waitFor([&] { return confirmed == 2; }));
    EXPECT_TRUE(QFile::exists(info.silhouettePath(current)));
    EXPECT_TRUE(window.mask2DButton->isEnabled());

    // No image: the task does nothing, and 2D masking does not wait for it.
    window.unloadProject();
    ASSERT_EQ(window.alignedIndex(), -1);
    confirmed = 0;
    // Switched on by hand because the check below is about whether confirming without an image
    // switches it off, not about what unloading did to it.
    window.mask2DButton->setEnabled(true);
    window.confirmSilhouette();
    // Both steps are needed before a count of 0 means anything: first the pool must be done, so
    // that no task can still announce, then the events are processed, so that a queued
    // announcement would be counted.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(window.mask2DButton->isEnabled());
}

TEST_F(ImageMasksFixture, ThePropagationNeedsAConfirmedImageThatTakesPart)
{
    boxedProject();
    // Neither without a confirmed image nor with one left out; with the
    // current image left out the user is told.
    for (bool confirmedButLeftOut : {false, true}) {
        const int current = window.alignedIndex();
        if (confirmedButLeftOut) {
            // The first round runs with no confirmed image at all, the second with the current one
            // confirmed but left out. assign() also gives the vector its full size before it is
            // indexed.
            info.silhouetteFixed.assign(cameras, 0);
            info.silhouetteFixed[static_cast<std::size_t>(current)] = 1;
        }
        window.useForMaskingCheck->setEnabled(true);
        window.useForMaskingCheck->click();
        ASSERT_EQ(info.silhouetteIgnored[static_cast<std::size_t>(current)], 1);
        window.mask3DButton->setChecked(false);
        // The answer has to be lined up before the click, because the box opens while the click is
        // being handled. The two spaces at the end are part of the expected text.
        ui.expectBox(QStringLiteral("Warning"), QStringLiteral("Select at least one image.  "), QMessageBox::Ok);
        window.mask2DButton->click();
        ui.verify();
        EXPECT_EQ(workers.propagation->starts(), 0);
        // A refusal gives the tools back, so the user can change the selection and try again
        // without leaving the stage.
        EXPECT_TRUE(window.mask2DButton->isEnabled());
        EXPECT_FALSE(window.mask2DButton->isChecked());
        EXPECT_TRUE(window.mask2DAction->isEnabled());
        EXPECT_TRUE(window.mask3DButton->isEnabled());
        EXPECT_TRUE(window.mask3DAction->isEnabled());
        EXPECT_TRUE(window.lockImageAction->isEnabled());
        EXPECT_FALSE(window.viewAllImagesAction->isEnabled());
        EXPECT_FALSE(window.refineButton->isEnabled()) << "no model stage has been reached";
        // Takes the image back in, so that each round starts alike. After the second round the
        // image is both confirmed and taking part, which is what the start below depends on.
        window.useForMaskingCheck->click();
    }
    // Taking part again: it starts.
    window.mask2DButton->click();
    EXPECT_EQ(workers.propagation->starts(), 1);
    EXPECT_FALSE(context.propagationStop.isInterrupted());
    workers.propagation->finish();
}

TEST_F(ImageMasksFixture, WithAllImagesShownTheStageAsksToSwitchFirst)
{
    boxedProject();
    // With every image confirmed and none left out, the propagation has all it needs. The view of
    // all images is then the one thing that can hold it back.
    info.silhouetteFixed.assign(cameras, 1);
    window.viewAllImagesAction->setEnabled(true);
    window.viewAllImagesAction->trigger();
    ASSERT_TRUE(window.viewAllImagesAction->isChecked());
    const QString question = QStringLiteral(
        "System will switch to Aligned Image mode.This ineffect will load Aligned Images in image icon tray");

    window.lockImageAction->setEnabled(true);
    // The last argument is the answer given. Cancel must leave the view as it is and start
    // nothing, while the same question answered with Ok below switches the view and goes on to
    // start without another click.
    ui.expectQuestion(question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel);
    window.mask2DButton->click();
    ui.verify();
    EXPECT_FALSE(window.lockImageAction->isEnabled());
    EXPECT_EQ(workers.propagation->starts(), 0);
    EXPECT_TRUE(window.viewAllImagesAction->isChecked());

    ui.expectQuestion(question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok);
    window.mask2DButton->click();
    ui.verify();
    EXPECT_TRUE(window.viewAlignedImagesAction->isChecked());
    EXPECT_EQ(workers.propagation->starts(), 1) << "run once more after the switch";
    workers.propagation->finish();
}

TEST_F(ImageMasksFixture, LockingAndTheMarkerToolsKeepTheirRules)
{
    boxedProject();
    const int current = window.alignedIndex();

    // An excluded image cannot be locked: nothing of the window changes.
    info.silhouetteIgnored.assign(cameras, 0);
    info.silhouetteIgnored[static_cast<std::size_t>(current)] = 1;
    const QMap<QString, QString> before = window.tools().snapshot();
    // The literal true selects the overload that locks the image on screen. Further down an int
    // selects the one that first shows the image with that index, so the argument's type decides
    // what is locked.
    window.lockCalibratedImage(true);
    EXPECT_FALSE(window.isImageLocked());
    EXPECT_FALSE(shared.imageLocked);
    EXPECT_EQ(window.tools().snapshot(), before);
    info.silhouetteIgnored[static_cast<std::size_t>(current)] = 0;

    // Unchecking a tool that is not the current mode keeps the mode.
    struct Row {
        // Each slot is tried with its own mode current, which must fall to 0, and with another
        // mode current, which must stay. The second case protects a switch between tools: choosing
        // foreground unchecks the box, and that must not wipe out the new mode 2.
        int mode;
        void (HvReconstruct3DGui::*slot)(bool);
        int modeAfterUncheck;
    };
    const Row rows[] = {
        {4, &HvReconstruct3DGui::enableGCBoxSelection, 0},
        {1, &HvReconstruct3DGui::enableGCBoxSelection, 1},
        {1, &HvReconstruct3DGui::enableGCBackgroundSelection, 0},
        {2, &HvReconstruct3DGui::enableGCBackgroundSelection, 2},
        {2, &HvReconstruct3DGui::enableGCForegroundSelection, 0},
        {3, &HvReconstruct3DGui::enableGCForegroundSelection, 3},
        {3, &HvReconstruct3DGui::enableEraser, 0},
        {4, &HvReconstruct3DGui::enableEraser, 4},
    };
    for (const Row& row : rows) {
        shared.markerMode = row.mode;
        (window.*row.slot)(false);
        EXPECT_EQ(shared.markerMode, row.modeAfterUncheck) << row.mode;
    }

    // A lock from the propagation: the image is shown and locked, and the lock
    // action is off.
    const int other = (current + 1) % cameras;
    window.lockImageAction->setEnabled(true);
    window.lockCalibratedImage(other);
    EXPECT_EQ(window.alignedIndex(), other);
    EXPECT_TRUE(window.isImageLocked());
    EXPECT_TRUE(shared.imageLocked);
    EXPECT_TRUE(window.markerLayerButton->isChecked());
    EXPECT_FALSE(window.lockImageAction->isEnabled());
    window.unlockCalibratedImage();
    EXPECT_FALSE(window.isImageLocked());
    EXPECT_TRUE(window.nextImageButton->isEnabled());
}

TEST_F(ImageMasksFixture, TheImagesForMasksAreChosenThroughTheRadioAndTheSettingsRelays)
{
    boxedProject();
    window.selectSegmentedRadio->setChecked(false);
    EXPECT_EQ(info.silhouetteIgnored, std::vector<unsigned char>(cameras, 1));
    EXPECT_FALSE(window.useForMaskingCheck->isChecked());
    // The tip names what the next click will do, not the present state, so it offers to select
    // once all images have been left out.
    EXPECT_EQ(window.selectSegmentedRadio->toolTip(), QStringLiteral("Select All Segmented Images"));
    window.selectSegmentedRadio->setChecked(true);
    EXPECT_EQ(info.silhouetteIgnored, std::vector<unsigned char>(cameras, 0));
    EXPECT_TRUE(window.useForMaskingCheck->isChecked());
    EXPECT_EQ(window.selectSegmentedRadio->toolTip(), QStringLiteral("Deselect All Segmented Images"));

    // The settings dialog's own requests reach the window too.
    Q_EMIT window.settingsDialog->segmentationPage()->unselectAllImagesForMasksSignal();
    // Leaving out comes before taking in, because all images take part at this point and the other
    // order would begin with a request that changes nothing.
    EXPECT_EQ(info.silhouetteIgnored, std::vector<unsigned char>(cameras, 1));
    Q_EMIT window.settingsDialog->segmentationPage()->selectAllImagesForMasksSignal();
    EXPECT_EQ(info.silhouetteIgnored, std::vector<unsigned char>(cameras, 0));

    // One image left out through its check box, in the aligned strip only.
    const int current = window.alignedIndex();
    window.useForMaskingCheck->setEnabled(true);
    window.useForMaskingCheck->click();
    EXPECT_EQ(info.silhouetteIgnored[static_cast<std::size_t>(current)], 1);
    window.useForMaskingCheck->click();
    EXPECT_EQ(info.silhouetteIgnored[static_cast<std::size_t>(current)], 0);
}

TEST_F(ImageMasksFixture, TheMethodActionsAndTheUnreachedSwitches)
{
    boxedProject();
    using Path = morvex::test::FakeSingleView::Path;
    struct Row {
        QAction* action;
        int method;
        bool singleViewPath;
        Path path;
    };
    // Methods 1 and 2 work through the single-view stage: they set its path and switch 2D masking
    // off. Methods 0 and 3 leave both alone, so for them the path expected is simply the one set
    // at the top of the loop.
    const Row rows[] = {
        {window.superPixelStackAction, 0, false, Path::SuperPixelGraphCut},
        {window.grabCutPropagationAction, 1, true, Path::GrabCut},
        {window.superPixelGrabCutAction, 2, true, Path::SuperPixelGraphCut},
        {window.volumetricGraphCutAction, 3, false, Path::SuperPixelGraphCut},
    };
    for (const Row& row : rows) {
        // The tools and the path are put back for each row, so no row depends on the one before.
        // Otherwise the GrabCut path chosen by method 1 would still be there when method 3, which
        // does not touch it, is checked.
        window.lockImageAction->setEnabled(true);
        window.mask2DButton->setEnabled(true);
        window.mask2DAction->setEnabled(true);
        workers.singleView->selectSuperPixelGraphCut();
        row.action->trigger();
        EXPECT_EQ(shared.segmentationMethod, row.method);
        EXPECT_EQ(workers.singleView->path(), row.path) << row.method;
        EXPECT_FALSE(window.lockImageAction->isEnabled());
        EXPECT_EQ(window.mask2DButton->isEnabled(), !row.singleViewPath) << row.method;
        EXPECT_EQ(window.mask2DAction->isEnabled(), !row.singleViewPath) << row.method;
    }

    // Everything is enabled first, so that the disabling has something to change.
    window.enableAllSegmentationActions();
    window.disableAllSegmentationActions();
    for (QAction* a : {window.grabCutPropagationAction, window.volumetricGraphCutAction, window.superPixelStackAction,
                       window.superPixelGrabCutAction})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    window.stopGCPropagation();
    // This flag lives in the project data and is separate from the stop flag in the context that
    // an unload raises. Stopping sets it to 1, and enabling has to clear it to 0 again.
    EXPECT_EQ(data.grabCutPropagationStop.load(), 1);
    window.enableGCPropagation();
    EXPECT_EQ(data.grabCutPropagationStop.load(), 0);
}

} // namespace
