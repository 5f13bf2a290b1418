// The image alignment stage of the main window, with scripted calibrators over
// the real shared objects and the real undistortion thread.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/utility-2d/imagecompressor.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/gui/fakeworker.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/ringscene.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkRenderWindow.h>
#include <vtkInteractorObserver.h>
#include <vtkRenderWindowInteractor.h>
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <functional>
#include <string>
#include <vector>

using hv::gui::Tool;
using morvex::test::FakeAlignment;
using morvex::test::waitFor;

namespace
{

// Takes the main window through photograph alignment and the box stage that follows, with
// calibrators whose start, result and end the test decides. Each test imports photographs into a
// new project; a script or the test body then fills the shared calibration object and the list of
// calibrated ids, and finish hands control back to the window. What happens next is the window's
// own work, partly on its undistortion and project writer threads, so results are read only after
// waiting for a thread or a condition. The second half runs the box stage as a table of user
// actions with the exact tool changes each may cause.
struct AlignmentFixture : ::testing::Test {
    AlignmentFixture() : scope(ui), window(workers) {}

    // A new project of n photographs, imported and shown in the strip.
    void createProject(int n)
    {
        // The helpers return void because the fatal ASSERT macros need it. Such a failure leaves
        // only the helper, not the test that called it.
        morvex::test::createThroughWizard(ui, dir.path(), QStringLiteral("fig"),
                                          morvex::test::writePhotos(dir, QStringLiteral("p"), n));
        window.newProjectAction->trigger();
        // The import goes on after the action returns, so the icon count is the sign that all n
        // photographs have arrived.
        ASSERT_TRUE(waitFor([this, n] { return window.allImageIcons().size() == static_cast<std::size_t>(n); }));
        // The writer thread has to be done before a test goes on to change the shared project
        // objects or relies on the project file.
        window.projectInfoWriter()->wait();
        ASSERT_TRUE(window.alignButton->isEnabled());
    }
    // What the calibration library leaves behind after a run that placed the
    // first `cameras` photographs.
    void placeCameras(int cameras)
    {
        morvex::testkit::RingScene scene(cameras);
        ASSERT_TRUE(scene.load(*window.calibrationObject()));
        // The ids are replaced, not appended to, so a second run in the same project starts clean.
        // For three cameras the list becomes 0, 1, 2, which means the first three photographs were
        // placed and the rest were not.
        std::vector<int>& ids = window.projectInfoObject()->calibratedImageIds;
        ids.clear();
        for (int i = 0; i < cameras; ++i)
            ids.push_back(i);
    }
    // Clicks the align button and waits for the calibrator to start.
    void align(FakeAlignment* port)
    {
        // The start count is compared with its value before the click because one calibrator may
        // run several times in a test. A plain check for a nonzero count would pass at once on the
        // second run.
        const int before = port->starts();
        window.alignButton->click();
        ASSERT_TRUE(waitFor([port, before] { return port->starts() == before + 1; }));
    }
    // A whole alignment of the first `cameras` of n photographs, up to the
    // aligned strip; fewer cameras than photographs is reported as a partial
    // alignment (any other message fails the test).
    void alignProject(int n, int cameras)
    {
        createProject(n);
        // The warning is announced only for a partial result: 3 cameras of 4 photographs gives
        // "Only 3 of the 4 images could be aligned", while 4 of 4 expects no message.
        if (cameras < n)
            ui.expectWarning(QStringLiteral("Only %1 of the %2 images could be aligned").arg(cameras).arg(n));
        // The script is kept by the calibrator after this helper has returned, so the camera count
        // is captured by value.
        workers.alignment->setScript([this, cameras] {
            placeCameras(cameras);
            Q_EMIT workers.alignment->updateSparseModelSignal();
        });
        align(workers.alignment);
        workers.alignment->finish();
        // The aligned icons depend on the undistorted copies, which are made on another thread
        // after finish, so the strip fills some time later.
        ASSERT_TRUE(waitFor(
            [this, cameras] { return window.alignedImageIcons().size() == static_cast<std::size_t>(cameras); }));
        // Tests that unload and reopen the project need the aligned state on disk first.
        window.projectInfoWriter()->wait();
    }

    // Members are built in this order and destroyed in reverse. The window comes last because it
    // is given the workers and runs with the scripted dialogs installed by scope; it is therefore
    // gone before any of them, and the temporary folder outlives them all.
    QTemporaryDir dir;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    morvex::test::FakeWorkers workers;
    HvReconstruct3DGui window;
};

// One successful run is looked at three times: while the calibrator is still running, directly
// after finish, and once the undistorted copies exist. The order of the checks matters, since
// several values, such as the strip in use and the counter label, change between the last two.
TEST_F(AlignmentFixture, AlignmentEndsInTheRecordedStateTheUndistortedCopiesAndTheSaves)
{
    createProject(3);
    FakeAlignment* sfm = workers.alignment;
    sfm->setScript([this, sfm] {
        placeCameras(3);
        // A batch of cameras and points is ready: the 3D view follows the run.
        vtkPolyData* sparse = window.projectDataObject()->sparsePoints;
        // The points are in place before the signal is sent, because the overlay text is made from
        // what the shared object holds by then. The loop inserts i = 0 to 39, hence the 40 in the
        // label.
        auto points = vtkSmartPointer<vtkPoints>::New();
        for (int i = 0; i < 40; ++i)
            points->InsertNextPoint(0.01 * i, 0.02 * i, 0.0);
        sparse->SetPoints(points);
        Q_EMIT sfm->updateSparseModelSignal();
    });
    align(sfm);
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_EQ(window.display3D->tools()->pointOverlayText(), QStringLiteral(" Number of Points: 40"));
    EXPECT_FALSE(window.alignButton->isEnabled());
    EXPECT_FALSE(window.addImagesAction->isEnabled()) << "no photographs are added while cameras are estimated";
    EXPECT_FALSE(window.addImagesToolAction->isEnabled());
    EXPECT_FALSE(window.progressBar->isHidden());
    EXPECT_EQ(window.imageCompressorThread()->processedImages().size(), 0u) << "the compressor step is a relay";

    // An aligned image left by an earlier alignment is gone before the new
    // cameras are saved: a run cut short must not leave it under them.
    const QString earlier =
        QDir(window.projectInfoObject()->imagesFolder).filePath(QStringLiteral("CalibratedImage7.jpg"));
    {
        // Number 7 lies beyond the three cameras of this run, so the file can only disappear by
        // being removed. The inner block closes it before the window gets to delete it, which
        // matters on platforms that refuse to delete an open file.
        QFile stale(earlier);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("an aligned image of the cameras before");
    }
    // Each handler appends its step as the signal is sent, so the vector holds the real sequence.
    // Comparing it whole also catches a step that is missing or sent twice.
    std::vector<std::string> order;
    QObject::connect(&window, &HvReconstruct3DGui::switchToCalibratedImagesSignal, &window,
                     [&order] { order.push_back("sparse points checked"); });
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectDataSignal, &window, [&order, &earlier] {
        order.push_back("state recorded");
        EXPECT_FALSE(QFileInfo::exists(earlier)) << "the aligned images before are removed before the save";
    });
    QObject::connect(&window, &HvReconstruct3DGui::createUndistortedImagesSignal, &window, [&order, this] {
        order.push_back("undistortion requested");
        EXPECT_FALSE(window.undistortionThread()->isRunning());
    });
    sfm->finish();
    EXPECT_EQ(order, (std::vector<std::string>{"sparse points checked", "state recorded", "undistortion requested"}));
    EXPECT_TRUE(window.sparsePointsAction->isChecked());
    EXPECT_TRUE(window.viewAllImagesAction->isChecked()) << "the all-images strip stays until the copies exist";
    // Zero goes with the all-images strip and one with the aligned strip, as the checked actions
    // beside both tests of this value show.
    EXPECT_EQ(window.sharedData2DObject()->thumbnailView, 0);

    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    EXPECT_TRUE(info.calibrated);
    EXPECT_TRUE(data.calibrated);
    EXPECT_TRUE(data.boxReady);
    EXPECT_EQ(data.imageSilhouetteFlags.size(), 3u);
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("00 of 03"));
    EXPECT_EQ(info.silhouetteFileNames.size(), 3u);

    // Waiting on the thread blocks this one without running its event loop. The icons are added on
    // this side, so they need the second wait, which lets pending events through.
    ASSERT_TRUE(window.undistortionThread()->wait(morvex::testkit::waitLimit(30000)));
    ASSERT_TRUE(waitFor([this] { return window.alignedImageIcons().size() == 3; }));
    window.projectInfoWriter()->wait();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFileInfo::exists(info.calibratedImagePath(i))) << i;
    EXPECT_EQ(window.sharedData2DObject()->alignedThumbnails.size(), 3u);
    EXPECT_EQ(window.sharedData2DObject()->undoStacks.size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(info.projectFilePath));

    // The aligned strip replaces the all-images strip, the middle image shown.
    EXPECT_TRUE(window.viewAlignedImagesAction->isChecked());
    EXPECT_EQ(window.sharedData2DObject()->thumbnailView, 1);
    // The middle of three images is index 1. The label counts from one and pads to two digits, so
    // it reads 02 of 03; the 00 seen earlier meant that no image was shown yet.
    EXPECT_EQ(window.alignedIndex(), 1);
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("02 of 03"));
    EXPECT_EQ(window.markerItem->imageWidth(), 32) << "the undistorted copy of the photograph";
    EXPECT_TRUE(window.viewCamerasAction->isEnabled());
}

TEST_F(AlignmentFixture, ARunWithoutTwoCamerasOrWithACalibratorFailureIsReportedAndAlignmentStaysAvailable)
{
    createProject(3);
    FakeAlignment* sfm = workers.alignment;
    struct Case {
        const char* what;
        int cameras;
        bool failed;
    };
    // The first two cases end without an error from the calibrator but with fewer than two
    // cameras. The last places all three cameras and reports failure, which shows that the failure
    // counts even when cameras are there. All three share one window, so each later case also
    // proves that alignment can be tried again.
    const Case cases[] = {{"one camera", 1, false}, {"no camera", 0, false}, {"calibrator failure", 3, true}};
    for (const Case& c : cases) {
        // The case is copied into the script, which the calibrator keeps beyond this pass of the
        // loop.
        sfm->setScript([this, c] {
            if (c.cameras > 0)
                placeCameras(c.cameras);
        });
        sfm->setFailed(c.failed);
        align(sfm);
        // The message belongs to the end of the run, so it is announced after the start and before
        // finish.
        ui.expectWarning(QStringLiteral("could not be aligned"));
        sfm->finish();
        EXPECT_FALSE(window.projectInfoObject()->calibrated) << c.what;
        EXPECT_EQ(window.calibrationObject()->get_cam_count(), 0) << c.what;
        EXPECT_TRUE(window.alignButton->isEnabled()) << c.what;
        EXPECT_TRUE(window.alignImagesAction->isEnabled()) << c.what;
        EXPECT_TRUE(window.addImagesAction->isEnabled()) << c.what;
        EXPECT_FALSE(window.undistortionThread()->isRunning()) << c.what;
        EXPECT_EQ(window.progressBar->value(), 0) << c.what;
    }
}

TEST_F(AlignmentFixture, TheStopFlagEndsTheStageQuietlyAtEachDecisionPoint)
{
    createProject(3);
    FakeAlignment* sfm = workers.alignment;
    ContextData& context = *window.contextDataObject();
    hv::ProjectInfo& info = *window.projectInfoObject();

    // Before the calibrator starts: nothing starts.
    context.calibrationStop.interrupt();
    window.runCalibration();
    EXPECT_EQ(sfm->starts(), 0);
    EXPECT_EQ(window.progressBar->value(), 0);
    // The flag is lowered by hand here because no calibrator ran; left raised, it would affect the
    // next part of the test.
    context.calibrationStop.reset();

    // When the calibrator ends: the recorded calibration is forgotten.
    sfm->setScript([this] { placeCameras(3); });
    align(sfm);
    // The flag goes up between start and finish, when the script has already placed three cameras.
    // The count of zero below therefore means they were discarded, not that they never existed.
    context.calibrationStop.interrupt();
    sfm->finish();
    EXPECT_FALSE(info.calibrated);
    EXPECT_FALSE(window.projectDataObject()->calibrated);
    EXPECT_EQ(window.calibrationObject()->get_cam_count(), 0);
    EXPECT_FALSE(context.calibrationStop.isInterrupted()) << "the stop path lowers the flag";
    EXPECT_FALSE(window.sparsePointsAction->isChecked());
    EXPECT_FALSE(window.undistortionThread()->isRunning());

    // Before the undistortion: nothing starts.
    placeCameras(3);
    window.projectDataObject()->boxReady = true;
    context.calibrationStop.interrupt();
    // The spy exists before the call and counts starts, so it would also notice a thread that
    // started and ended within the wait, which a look at isRunning afterwards could miss.
    QSignalSpy started(window.undistortionThread(), &QThread::started);
    window.createUndistortedImages();
    QTest::qWait(50);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(window.progressBar->value(), 0);
}

TEST_F(AlignmentFixture, BothPatternFlagsChooseThePatternCalibrator)
{
    createProject(3);
    hv::ProjectInfo& info = *window.projectInfoObject();
    info.patternCalibration = true; // pattern mode alone is not enough
    align(workers.alignment);
    EXPECT_EQ(workers.planeAlignment->starts(), 0);
    workers.alignment->requestStop(); // the stop path lowers the flag again
    // The button was disabled when the run began, and a click on a disabled button does nothing,
    // so it is enabled by hand for the second run.
    window.alignButton->setEnabled(true);

    info.patternImageChosen = true;
    align(workers.planeAlignment);
    // The count is still the one start from the first half: with both flags set, only the other
    // calibrator was started.
    EXPECT_EQ(workers.alignment->starts(), 1);
    workers.planeAlignment->setFailed(false);
    // No script is set for this calibrator. The cameras only have to be there before finish, when
    // the window reads the result.
    placeCameras(3);
    workers.planeAlignment->finish();
    EXPECT_TRUE(info.calibrated);
    EXPECT_EQ(info.calibratedImageFileNames.size(), 3u) << "names are built from the new ids";
    EXPECT_FALSE(window.sparsePointsAction->isChecked()) << "the sparse points come only from structure from motion";
    // The undistortion follows this calibrator too, and it is waited for so that it does not still
    // run when the window is destroyed.
    ASSERT_TRUE(window.undistortionThread()->wait(morvex::testkit::waitLimit(30000)));
}

TEST_F(AlignmentFixture, UnloadingDuringAlignmentStopsItAndLeavesTheProjectAsSaved)
{
    createProject(3);
    // The path is copied while the project is open, since it is needed for the dialog after the
    // unload.
    const QString projectFile = window.projectInfoObject()->projectFilePath;
    FakeAlignment* sfm = workers.alignment;
    sfm->setScript([this] { placeCameras(3); });
    align(sfm);
    // Creating the project may already have cleared the matcher, so the test compares with the
    // count at this point and expects exactly one more.
    const int clears = sfm->clears();
    window.unloadProjectAction->trigger();
    EXPECT_EQ(sfm->stops(), 1);
    EXPECT_FALSE(sfm->isRunning());
    EXPECT_EQ(sfm->clears(), clears + 1) << "the matcher forgets the project";
    EXPECT_FALSE(window.projectInfoObject()->calibrated);
    EXPECT_EQ(window.calibrationObject()->get_cam_count(), 0);
    EXPECT_FALSE(window.undistortionThread()->isRunning());
    // Events still queued by the stopped run get a chance to arrive before the project is opened,
    // so a late one would show in the checks below.
    QTest::qWait(50);

    // The project loads with its photographs, not aligned, alignment available.
    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 3; }));
    EXPECT_FALSE(window.projectInfoObject()->calibrated);
    EXPECT_TRUE(window.alignButton->isEnabled());
}

TEST_F(AlignmentFixture, TheAlignedStripStepsHighlightsAndComesBackWithTheProject)
{
    // Four photographs with three aligned keep the two strips apart: the label must say 03, the
    // number of aligned images, and not 04.
    alignProject(4, 3);
    EXPECT_EQ(window.alignedIndex(), 1);
    window.nextImageButton->click();
    EXPECT_EQ(window.alignedIndex(), 2);
    EXPECT_EQ(window.imageCounterLabel->text(), QStringLiteral("03 of 03"));
    window.nextImageButton->click(); // the last image: no wrap-around
    EXPECT_EQ(window.alignedIndex(), 2);
    // Three clicks from index 2 go to 1, to 0, and then stay at 0, so the front end of the strip
    // does not wrap either.
    for (int i = 0; i < 3; ++i)
        window.prevImageButton->click();
    EXPECT_EQ(window.alignedIndex(), 0);
    EXPECT_EQ(window.sharedData2DObject()->currentCamera, 0);

    // A camera picked in the 3D view shows its image and highlights its icon.
    Q_EMIT window.sharedData2DObject()->displayCameraSignal(2);
    EXPECT_EQ(window.alignedIndex(), 2);
    EXPECT_EQ(window.markerItem->imageIndex(), 2);
    const QImage highlighted = window.alignedImageIcons()[2]->pixmap().toImage();
    EXPECT_EQ(highlighted.pixelColor(1, 1), QColor(4, 163, 235));
    // Valid indices are 0 to 2, so these two calls try the nearest value outside on each side.
    window.setToHighlighted(-1); // out of range: ignored
    window.setToHighlighted(3);
    window.refreshImageIconsSlot();
    EXPECT_EQ(window.alignedIndex(), 2);

    // One undo stack per camera, owned by the marker item.
    window.createUndoStacks();
    ASSERT_EQ(window.sharedData2DObject()->undoStacks.size(), 3u);
    for (QUndoStack* stack : window.sharedData2DObject()->undoStacks)
        EXPECT_EQ(stack->parent(), window.markerItem);

    // Unloaded and loaded again: the aligned strip and the sparse points come back.
    const QString projectFile = window.projectInfoObject()->projectFilePath;
    window.unloadProjectAction->trigger();
    // The sparse view stays from the alignment, so the load switches no kind.
    ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_TRUE(window.alignedImageIcons().empty());
    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.alignedImageIcons().size() == 3; }));
    EXPECT_TRUE(window.projectInfoObject()->calibrated);
    EXPECT_EQ(window.calibrationObject()->get_cam_count(), 3);
    EXPECT_TRUE(window.sparsePointsAction->isEnabled());
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_FALSE(window.alignButton->isEnabled());
    // A loaded project is navigated: a double click on a camera opens its image.
    EXPECT_STREQ(window.display3D->interactor()->GetInteractorStyle()->GetClassName(), "SceneInteractorStyle");
    EXPECT_EQ(window.display3D->interactionMode(), 0);

    // The glyphs of the cameras, on request.
    window.viewCamerasAction->setEnabled(true);
    window.viewCamerasAction->trigger();
    EXPECT_EQ(window.display3D->tools()->cameraCount(), 3);
    EXPECT_TRUE(window.display3D->tools()->camerasAreShown());
}

} // namespace

namespace
{

// The scripted question is matched against this text, so it has to change together with the
// wording in the dialog.
const QString switchWarning = QStringLiteral(
    "System will switch to Aligned Image mode.This ineffect will load Aligned Images in image icon tray");

// The non-blank lines of a status text, trimmed, one per line.
std::string hintLines(const QString& text)
{
    // A text with blank lines and indented sentences is reduced to the sentences alone, so the
    // tests do not depend on its layout. A standard string is returned so that a failed comparison
    // prints readable text.
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines.join(QLatin1Char('\n')).toStdString();
}

// The steps share one window and each starts from the state the step before left, so they cannot
// be reordered or run alone. For example, the second click on 3D Masking finds the button checked
// by the cancelled first one.
TEST_F(AlignmentFixture, TheBoxStageSubmitsTheBoxSavesTheProjectAndOpensTwoDMasking)
{
    alignProject(4, 4);
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    data.updateSparsePoints();
    ASSERT_TRUE(window.mask3DButton->isEnabled());
    std::vector<std::string> saves;
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectInfoSignal, &window,
                     [&saves] { saves.push_back("info"); });
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectDataSignal, &window,
                     [&saves] { saves.push_back("data"); });

    int renders = 0; // of the 3D view, counted per step
    // Each step: its set-up, the user's action, then exactly these tool
    // changes, the hint of the status line and the step's own checks.
    struct Step {
        const char* what;
        std::function<void()> setup;
        std::function<void()> run;
        // In each entry the first character is the enabled state, E or D, and the second the
        // checked state, plus or minus; a dot leaves that state alone. One tool may appear twice,
        // and the entries add up: 3D Masking with D and then with minus ends disabled and
        // unchecked.
        std::vector<morvex::test::ToolChange> changes;
        QStringList hint;
        int renders; // of the 3D view
        std::function<void()> check;
    };
    // The status line shows a hint's first wording only, never the older one
    // stored after it.
    const QStringList placeHint = {
        QStringLiteral("Adjust red cube such that it tightly encloses complete object. Select Box Mode icon.")};
    const QString boxSentence = QStringLiteral(
        "Box Mode: Left Click- Rotation; Right Click- Zoom-In/Out; Scroll Wheel Click- Translation. Adjust scene by "
        "deselecting Box Mode.");
    const QString sceneSentence = QStringLiteral(
        "Scene Mode: Left Click- Rotation; Right Click- Zoom-In/Out; Scroll Wheel Click- Translation. When satisfied, "
        "click on Tick icon below 3D workspace.");
    const QStringList boxHint = {boxSentence};
    const QStringList sceneHint = {sceneSentence};
    // The first list is taken by value, so the shared lists passed in stay unchanged and can be
    // used in several steps.
    const auto concat = [](std::vector<morvex::test::ToolChange> a, const std::vector<morvex::test::ToolChange>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    using morvex::test::all;
    // 3D Masking is followed by disableImageMask, whatever the stage command did.
    const std::vector<morvex::test::ToolChange> imageMaskOff =
        all({Tool::MaskLayerButton, Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction}, 'D');
    const Step steps[] = {
        {"3D Masking with View All Images checked, Cancel",
         [this] {
             // Having this strip checked is what brings up the question about switching. The
             // change is made during set-up, before the snapshot, so it does not count as an
             // effect of the click.
             window.viewAllImagesAction->setChecked(true);
             ui.expectQuestion(switchWarning, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
                               QMessageBox::Cancel);
         },
         [this] { window.mask3DButton->click(); },
         concat({{Tool::Mask3DButton, '.', '+'},
                 {Tool::SelectSegmentedRadio, 'D', '.'},
                 {Tool::UseForMaskingCheck, 'D', '.'}},
                imageMaskOff),
         placeHint, 0,
         [this] {
             // Cancelling leaves the button checked and the hint in place, but the stage is not
             // entered: no box is shown, nothing is drawn and the current process does not become
             // 1.
             EXPECT_FALSE(window.display3D->isHullShown());
             EXPECT_NE(*window.contextDataObject()->currentProcess, 1);
         }},
        {"3D Masking again, Ok: the aligned images, then the box",
         [this] {
             ui.expectQuestion(switchWarning, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok);
         },
         [this] { window.mask3DButton->click(); },
         concat(concat(all({Tool::Mask3DButton, Tool::Mask3DAction, Tool::Mask2DButton, Tool::Mask2DAction,
                            Tool::RefineButton, Tool::RefineSurfaceAction, Tool::TextureButton, Tool::TexturingAction,
                            Tool::LockImageAction},
                           'D'),
                       {{Tool::Mask3DButton, '.', '-'},
                        {Tool::ViewAllImagesAction, '.', '-'},
                        {Tool::ViewAlignedImagesAction, '.', '+'},
                        {Tool::UseForMaskingCheck, '.', '+'},
                        {Tool::ViewCamerasAction, 'E', '.'},
                        {Tool::RecenterCameraAction, 'E', '.'},
                        {Tool::Execute3DButton, 'E', '.'},
                        {Tool::BoxModeAction, 'E', '.'}}),
                imageMaskOff),
         // The switch to the aligned images shows its own status after the hint.
         {QStringLiteral("Click on 3D Masking icon.")},
         1,
         [this, &data] {
             EXPECT_TRUE(window.display3D->isHullShown());
             EXPECT_EQ(*window.contextDataObject()->currentProcess, 1);
             EXPECT_EQ(data.workflowStage, 1);
         }},
        {"Box Mode on",
         [] {},
         [this] { window.boxModeAction->toggle(); },
         {{Tool::BoxModeAction, '.', '+'}},
         boxHint,
         1,
         [this] {
             // The tool tip names the mode the next toggle leads to, not the one in use: with Box
             // Mode on it says Scene Mode, and the other way round.
             EXPECT_EQ(window.display3D->interactionMode(), 1);
             EXPECT_EQ(window.boxModeAction->toolTip(), QStringLiteral("Scene Mode"));
         }},
        {"Box Mode off",
         [] {},
         [this] { window.boxModeAction->toggle(); },
         {{Tool::BoxModeAction, '.', '-'}},
         sceneHint,
         1,
         [this] {
             EXPECT_EQ(window.display3D->interactionMode(), 0);
             EXPECT_EQ(window.boxModeAction->toolTip(), QStringLiteral("Box Mode"));
         }},
        // With a hull surface already there, refinement and texturing open at once.
        {"the tick",
         [&data] { data.visualHullSurfaceValid = true; },
         [this, &saves, &renders] {
             // The list has been collecting since before the first step, so finding it empty after
             // the click also shows that no earlier step saved the project.
             window.execute3DButton->click();
             // The saves follow the stage's own updates, once the click has returned.
             EXPECT_TRUE(saves.empty());
             // The renders of the click itself; a paint of the widget may draw again while waiting.
             const int drawn = renders;
             ASSERT_TRUE(waitFor([&saves] { return saves.size() == 2; }));
             renders = drawn;
         },
         concat(all({Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction, Tool::Mask2DButton, Tool::Mask2DAction,
                     Tool::Mask3DAction, Tool::RefineButton, Tool::RefineSurfaceAction, Tool::TextureButton,
                     Tool::TexturingAction},
                    'E'),
                {{Tool::Mask3DButton, 'E', '-'},
                 {Tool::BoxModeAction, 'D', '.'},
                 {Tool::Execute3DButton, 'D', '.'},
                 {Tool::ExecuteMaskButton, 'D', '.'}}),
         {QStringLiteral("Click on 2D Masking icon.")},
         1,
         [this, &info, &data, &saves] {
             EXPECT_EQ(saves, (std::vector<std::string>{"info", "data"}));
             EXPECT_TRUE(info.boxDefined);
             EXPECT_TRUE(data.hullSet);
             EXPECT_TRUE(window.calibrationObject()->is_hull_created());
             EXPECT_FALSE(window.display3D->isHullShown());
             EXPECT_EQ(window.display3D->interactionMode(), 0);
         }},
    };
    auto counter = vtkSmartPointer<vtkCallbackCommand>::New();
    // VTK takes a plain function here, so the lambda can capture nothing; the address of the
    // counter travels as client data and comes back as the third argument.
    counter->SetClientData(&renders);
    counter->SetCallback([](vtkObject*, unsigned long, void* count, void*) { ++*static_cast<int*>(count); });
    window.display3D->renderWindow()->AddObserver(vtkCommand::StartEvent, counter);
    // The 3D view draws only on screen.
    window.show();
    // Nothing is drawn before the window is exposed, so without this wait the render counts of the
    // steps would depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    hv::gui::ToolState& tools = window.tools();
    for (const Step& step : steps) {
        step.setup();
        // The snapshot and the reset of the counter come after the set-up, so only the user's
        // action is measured.
        const QMap<QString, QString> before = tools.snapshot();
        renders = 0;
        step.run();
        EXPECT_EQ(renders, step.renders) << step.what;
        // Checking the dialogs inside the loop reports a missing one at the step that should have
        // shown it.
        ui.verify();
        // The expected state is the whole snapshot with the listed changes applied, so a tool that
        // changes without being listed fails the step as well.
        const QMap<QString, QString> expected = morvex::test::applied(before, tools, step.changes);
        const QMap<QString, QString> after = tools.snapshot();
        EXPECT_EQ(after, expected) << step.what << ":" << morvex::test::deltas(before, expected, after);
        EXPECT_EQ(hintLines(window.statusLabel->text()), step.hint.join(QLatin1Char('\n')).toStdString()) << step.what;
        step.check();
    }
    window.projectInfoWriter()->wait();
}

TEST_F(AlignmentFixture, ACollapsedBoxIsRefusedWithAWarningAndTheStageStaysOpen)
{
    alignProject(3, 3);
    hv::ProjectInfo& info = *window.projectInfoObject();
    window.projectDataObject()->updateSparsePoints();
    // Switching to the aligned strip first avoids the question about it, so the click below opens
    // the box directly and no answer is scripted.
    window.viewAlignedImagesAction->trigger();
    window.mask3DButton->click();
    ASSERT_TRUE(window.display3D->isHullShown());
    // A scale of zero along one axis flattens the box to no volume while the other two sides keep
    // their size.
    window.display3D->hullActor()->SetScale(0.0, 1.0, 1.0);
    ui.expectWarning(QStringLiteral("too small"));
    window.execute3DButton->click();
    ui.verify();
    EXPECT_FALSE(info.boxDefined);
    // The stage keeps its tools so that the user can enlarge the box and try again, and 2D
    // Masking, which an accepted box enables, stays closed.
    EXPECT_TRUE(window.execute3DButton->isEnabled());
    EXPECT_TRUE(window.boxModeAction->isEnabled());
    EXPECT_FALSE(window.mask2DButton->isEnabled());
}

} // namespace
