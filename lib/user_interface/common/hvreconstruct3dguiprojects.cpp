// Project lifecycle and the all-images strip.
#include "hvreconstruct3dgui.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectfile.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "projectwizard.h"
#include "settingspanel.h"
#include "statusline.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/hviconcontainer.h"
#include "user_interface/visualization_2d/hviconscene.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/visualization_2d/hvimagescene.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/imageloaderthread.h"
#include "user_interface/worker_threads/projectdataloaderthread.h"
#include "user_interface/worker_threads/projectdatawriterthread.h"
#include "user_interface/worker_threads/projectinfoloaderthread.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"
#include "common_libs/utility-2d/imagecompressor.h"
#include "hvcamera/calibrationinfo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUndoGroup>
#include <QUndoStack>

#include <algorithm>

namespace
{
// Both states name the same picture, so a locked radio button looks alike whether it is checked or
// not.
const char* lockedRadioStyle = "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: "
                               "url(:/Selection_radio_icon1.png); } QRadioButton::indicator::unchecked{ width: 13px; "
                               "height: 13px;  image: url(:/Selection_radio_icon1.png); } ";
} // namespace

// Only an explicit Yes gives true. The callers return on anything else before they have unloaded
// anything, so a refusal leaves the open project as it was.
bool HvReconstruct3DGui::askToClose(const QString& question)
{
    return hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// Stores both numbers and redraws the label. Code that assigns imageCounterTotal directly has to
// reach setImagesIndex itself, or the label keeps its old text.
void HvReconstruct3DGui::setCounter(int current, int total)
{
    imageCounterCurrent = current;
    imageCounterTotal = total;
    setImagesIndex();
}

// Runs whether or not a project is open. The order matters: work is stopped and waited for first,
// then icons, project data and undo stacks are taken down, and the displays are told to clear at
// the end. It blocks the calling thread until the workers have ended; a wait on a thread that is
// not running returns at once.
void HvReconstruct3DGui::unloadProject()
{
    // Every stage ends before the shared objects it works on are emptied.
    ++projectGeneration;
    stopAllStages();
    // The stop is requested before the wait, which would otherwise last as long as the whole
    // import.
    imageCreator->requestStop();
    imageCreator->wait();
    // The undistortion tests this flag between images.
    contextData->calibrationStop.interrupt();
    // Comes after the interrupt above, since that flag is what lets a running undistortion end
    // early.
    waitForAlignmentThreads();
    projectInfoLoaderThread->wait();
    projectDataLoaderThread->wait();
    projectInfoWriterThread->wait();
    projectDataWriterThread->wait();
    allImagesLoaderThread->wait();

    // New Project and Load Project unload first; with nothing open there is
    // nothing to report, and "Project Unloaded." would greet a user who never
    // opened a project.
    const bool wasOpen = projectOpen;
    setCounter(0, 0);
    projectOpen = false;
    progressBar->reset();
    if (wasOpen)
        displayProcessInfo(3, 0);
    resetImageView();
    contextData->interruptAll();
    contextData->projectOpen = false;
    // Has to run before projectInfo is cleared: it reads imagesPresent, calibrated and
    // alignedImagesShown to decide which icons to delete, and they must still describe the project
    // being closed.
    unloadAllIcons();
    projectInfo->clear();
    imageCreator->clear();
    alignment->clearMatcher();
    untoggle3dSelectTools();
    disableAllActions();
    disableAllButtons();
    loadProjectAction->setEnabled(true);
    newProjectAction->setEnabled(true);
    saveProjectAction->setEnabled(false);
    // -1 stands for no image selected. nextImage then goes to index 0, while prevImage does
    // nothing because it needs an index above 0.
    currentAlignedIndex = -1;
    currentImageIndex = -1;
    // The stacks leave the undo group here but are not deleted; createUndoStacks does that when it
    // replaces them.
    for (QUndoStack* stack : sharedData2D->undoStacks)
        undoGroup->removeStack(stack);
    projectData->clear();
    progressBar->show();
    Q_EMIT percentageCompleted(0);
    // A transparent picture takes the place of the last photograph, and the scene shrinks to its
    // 500 by 500 size. fitPhotograph sets the scene to the real size again with the next picture.
    QPixmap blank(500, 500);
    blank.fill(Qt::transparent);
    allImagesItem->setPixmap(blank);
    allImagesScene->setSceneRect(allImagesItem->boundingRect());
    if (wasOpen) {
        statusLabel->setWordWrap(true);
        statusLabel->setText(hv::gui::statusLineText(metaInfo->processInfo(3, 1)));
    }
    viewAlignedImagesAction->setEnabled(false);
    viewAllImagesAction->setEnabled(false);
    recenterCameraAction->setEnabled(false);
    sparsePointsAction->setChecked(false);
    sparsePointsAction->setEnabled(false);
    initialModelAction->setChecked(false);
    refinedModelAction->setChecked(false);
    // The aligned photograph is drawn by the marker item, not by the all-images
    // item blanked above: it must drop its picture too, or the old project's
    // photograph stays on screen behind the next wizard.
    Q_EMIT clearCamerasSignal();
    Q_EMIT clearImageDisplay();
    Q_EMIT clear3DHullDisplay();
    Q_EMIT update3DDisplaySignal();
}

// Unloads first in either case, asking only when a project is open, then runs the wizard.
// Everything after the wizard depends on its having been accepted.
void HvReconstruct3DGui::createNewProject()
{
    if (projectOpen) {
        if (!askToClose(tr("Are you sure you want to close current project? Your project is automatically saved till "
                           "last completed process.")))
            return;
        unloadProject();
        modelStageReached = false;
        masksAvailable = false;
        selectSegmentedRadio->setEnabled(false);
        selectSegmentedRadio->setStyleSheet(QString::fromLatin1(lockedRadioStyle));
        for (QPushButton* b : {alignButton, mask3DButton, mask2DButton, refineButton, textureButton})
            b->setChecked(false);
        Q_EMIT unloadAllImagesSignal();
    } else {
        unloadProject();
        masksAvailable = false;
    }
    nextImageButton->setEnabled(false);
    prevImageButton->setEnabled(false);
    maskLayerButton->setEnabled(false);
    setCounter(0, 0);
    Q_EMIT percentageCompleted(0);
    progressBar->show();
    displayProcessInfo(0, 1);

    // The wizard is emptied and its create button disabled before exec, because isAccepted is read
    // as soon as exec returns and there is no later moment to prepare it.
    Q_EMIT wizard->clearDataSignal();
    wizard->setCreateBtnDisable();
    hv::gui::ui().exec(*wizard);
    Q_EMIT percentageCompleted(0);
    progressBar->show();
    // The former project is already gone at this point, so cancelling the wizard leaves no project
    // open rather than going back to the old one.
    if (!wizard->isAccepted()) {
        Q_EMIT unloadAllImagesSignal();
        displayProcessInfo(0, 3);
        Q_EMIT percentageCompleted(0);
        return;
    }
    projectOpen = true;
    loadFailed = false;
    saveProjectAction->setEnabled(true);
    projectInfo->createProjectFolders();
    Q_EMIT activateValidOperationsSignal();
    unloadProjectAction->setEnabled(true);
    contextData->projectOpen = true;
    // unloadProject has set the interrupts through interruptAll. Unless they are reset, the stages
    // of the new project would start with a stop request still standing.
    contextData->resetInterrupts();
    displayProcessInfo(0, 2);
    // Only the total is new; the current number is passed back unchanged. With 0 still there and
    // 40 images chosen, the label reads "00 of 40".
    setCounter(imageCounterCurrent, wizard->getImageCount());
    nextImageButton->setEnabled(true);
    prevImageButton->setEnabled(true);
    viewAllImagesAction->setChecked(true);
    addImagesAction->setEnabled(true);
    addImagesToolAction->setEnabled(true);
}

// The open project is unloaded before the file dialog appears, so cancelling the dialog also
// leaves no project open.
void HvReconstruct3DGui::loadExistingProject()
{
    if (projectOpen && !askToClose(tr("Are you sure you want to close current project?")))
        return;
    unloadProject();
    selectSegmentedRadio->setEnabled(false);
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(lockedRadioStyle));
    nextImageButton->setEnabled(false);
    prevImageButton->setEnabled(false);
    Q_EMIT percentageCompleted(0);
    progressBar->show();
    for (QPushButton* b : {refineButton, textureButton, mask2DButton, alignButton, mask3DButton})
        b->setChecked(false);
    masksAvailable = false;

    const QString file = hv::gui::ui().openFile(this, tr("Open Project"), QString(), tr("Project (*.hvp);;"));
    // An empty name means that no file was chosen.
    if (!file.isEmpty()) {
        projectOpen = true;
        // Cleared before the load is requested, because loadProjectData and restoreStageTools both
        // give up while it is set.
        loadFailed = false;
        // The path comes first because setPathsFromProjectFile works from it, and both precede the
        // signal so that the load finds the paths in place.
        projectInfo->projectFilePath = file;
        projectInfo->setPathsFromProjectFile();
        Q_EMIT loadProjectInfoSignal();
        Q_EMIT sceneStyleRendering();
        rubberBandSelectAction->setEnabled(true);
        boundingCubeSelectAction->setEnabled(true);
        executeFilterAction->setEnabled(true);
        contextData->projectOpen = true;
        // Lifts the interrupts that unloadProject has just set, as createNewProject does.
        contextData->resetInterrupts();
    } else {
        displayProcessInfo(10, 0);
    }
    Q_EMIT percentageCompleted(0);
    if (refineButton->isEnabled() || texturingAction->isEnabled()) {
        masksAvailable = true;
        maskLayerButton->setEnabled(true);
        modelStageReached = true;
    } else {
        maskLayerButton->setEnabled(false);
    }
}

// Unlike saveProjectInfo and saveProjectData, which request a save and return, this waits for both
// writers so that it can report how the save ended.
void HvReconstruct3DGui::saveProject()
{
    // Save writes now what the stages write at their ends: the project file
    // and, once aligned, the geometry file. Not while a load or an import
    // is filling the project, which would save it half made.
    if (!projectOpen || projectInfoLoaderThread->isRunning() || projectDataLoaderThread->isRunning() ||
        imageCreator->isRunning())
        return;
    // A running stage writes the project's objects without the writers'
    // locks; it saves the project itself when it ends. The refinement hands
    // its surface and its dense cloud over under the project data's locks,
    // which the writer takes too, so it can be saved alongside.
    const bool stageRunning = imageCompressor->isRunning() || undistortedImageCreator->isRunning() ||
                              std::any_of(stagePorts.begin(), stagePorts.end(), [this](hv::gui::WorkerPort* port) {
                                  return port != refiner.get() && port->isRunning();
                              });
    if (stageRunning) {
        statusLabel->setText(tr("The project is saved when the running stage ends."));
        return;
    }
    // Override cursors are stacked by Qt, so this call needs its matching restore below. A return
    // added between the two would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The window waits for the writers, a few seconds for a textured model:
    // the line is drawn now, or the user would see nothing until the end.
    statusLabel->setWordWrap(true);
    statusLabel->setText(tr("Saving project\u2026"));
    statusLabel->repaint();
    projectInfoWriterThread->requestSave();
    // For a project that is not aligned yet this requests nothing, and the wait on the data writer
    // returns at once unless an earlier save is still running.
    saveProjectData();
    projectInfoWriterThread->wait();
    projectDataWriterThread->wait();
    QApplication::restoreOverrideCursor();
    // A failure has been reported by the writer that failed.
    if (projectInfoWriterThread->lastSaveSucceeded() && projectDataWriterThread->lastSaveSucceeded())
        statusLabel->setText(tr("Project saved to %1").arg(QDir::toNativeSeparators(projectInfo->projectFilePath)));
    else
        statusLabel->setText(tr("The project was not saved."));
}

void HvReconstruct3DGui::saveProjectInfo()
{
    // A request during a running save makes that save run once more.
    projectInfoWriterThread->requestSave();
}

// Needs both the calibrated flag and at least one camera, so a project marked as calibrated but
// holding no cameras does not write a geometry file.
void HvReconstruct3DGui::saveProjectData()
{
    if (projectInfo->calibrated && calibrationInfo->get_cam_count() > 0)
        projectDataWriterThread->requestSave();
}

// Reading the project information has the first 5 percent of the progress bar; loadAllImages goes
// on from there with 5 to 25.
void HvReconstruct3DGui::loadProjectInfo()
{
    thumbnailProgressStart = 0;
    thumbnailProgressEnd = 5;
    projectInfoLoaderThread->start(QThread::InheritPriority);
}

// Project data is not read after a failed load. Opening or creating a project clears the flag.
void HvReconstruct3DGui::loadProjectData()
{
    if (loadFailed)
        return;
    projectDataLoaderThread->start(QThread::InheritPriority);
}

// Hands the chosen files to the import thread, leaving out those the project already refers to.
// loadNewImages later takes the pictures and thumbnails from that same thread object and extends
// the strip.
void HvReconstruct3DGui::addImages()
{
    const QStringList chosen =
        hv::gui::ui().openFiles(this, tr("Open Images"), QString(), ImageCreatorThread::photographFilter());
    // A provisional total, counted before known files are left out. With 10 images and 4 chosen,
    // one of them known, it shows 14; loadNewImages then corrects it to 13 if the other three are
    // imported.
    setCounter(1, imageCounterTotal + chosen.size());
    if (chosen.isEmpty())
        return;
    imagePathList.clear();
    std::vector<QString> paths;
    const auto& known = projectInfo->referenceImagePaths;
    for (const QString& p : chosen) {
        // Paths are compared as exact strings, so the same file reached by a differently written
        // path counts as new.
        if (std::find(known.begin(), known.end(), p) == known.end())
            paths.push_back(p);
    }
    // An import still running finishes first: the thread never takes a new list while it runs.
    imageCreator->wait();
    imageCreator->setImagePaths(paths);
    // The import fills the bar to 80 percent; loadNewImages uses the remaining 20 while it builds
    // the icons.
    imageCreator->setPercentageLimits(0, 80);
    projectInfo->imagesPresent = true;
    // loadNewImages returns early while this flag is true, so it must be lowered here or the
    // imported pictures would not reach the strip.
    projectInfo->imagesShown = false;
    statusLabel->setWordWrap(true);
    statusLabel->setText(hv::gui::statusLineText(metaInfo->processInfo(2, 0)));
    imageCreator->start(QThread::InheritPriority);
}

// Enables the tools of a loaded project and builds the status line from two parts: the message for
// the finished load and, when nextStepHint gives one, the next step.
void HvReconstruct3DGui::postProcessLoadProjectDataFinish()
{
    saveProjectAction->setEnabled(true);
    boxModeAction->setEnabled(true);
    viewCamerasAction->setEnabled(true);
    importModelAction->setEnabled(false);
    updateExportActions();
    clearProgress();
    // A returning user reads what to do next, as the last stage said when it ended.
    QString text = hv::gui::statusLineText(metaInfo->processInfo(1, 1));
    const std::pair<int, int> next = nextStepHint();
    if (next.first >= 0)
        text += QLatin1Char(' ') + hv::gui::statusLineText(metaInfo->processInfo(next.first, next.second));
    statusLabel->setWordWrap(true);
    statusLabel->setText(text);
}

// Returns the two arguments for metaInfo->processInfo, or {-1, -1} when the project holds nothing
// to go by; the caller tests the first number for a negative value. A calibrated project with a
// box gives {10, 4}, not {5, 4}, because the box is tested earlier.
std::pair<int, int> HvReconstruct3DGui::nextStepHint() const
{
    // The latest result the project holds decides, in the workflow's order.
    if (projectData->optimizedTextureValid)
        return {9, 1};
    if (projectData->optimizedMeshValid)
        return {8, 2};
    // Tested after both optimized results on purpose: a project with an optimized mesh and a
    // texture from the hull stage gives {8, 2}, since that texture belongs to the earlier model.
    if (projectData->visualHullTextureValid)
        return {9, 1};
    if (projectData->visualHullSurfaceValid)
        return {7, 11};
    if (projectInfo->boxDefined)
        return {10, 4};
    if (projectInfo->calibrated)
        return {5, 4};
    if (!projectInfo->imageFileNames.empty())
        return {2, 1};
    return {-1, -1};
}

// Sets the tools from the validity flags of the loaded results. It does nothing after a failed
// load or once the project has been closed.
void HvReconstruct3DGui::restoreStageTools()
{
    if (loadFailed || !projectOpen)
        return;
    // The box is edited through 3D Masking, which offers box mode itself.
    boxModeAction->setEnabled(false);
    // Both values can be true, as a refined project may still hold its hull. The refined model
    // then decides, here and in the branch below.
    const bool refined = projectData->optimizedMeshValid || projectData->optimizedTextureValid;
    const bool hull = projectData->visualHullSurfaceValid || projectData->visualHullTextureValid;
    // The mesh editing tools work on the hull mesh; a refinement takes them
    // away until it is paused.
    for (QAction* a : {rubberBandSelectAction, boundingCubeSelectAction, executeFilterAction})
        a->setEnabled(hull && !refined);
    if (!refined && !hull)
        return;
    // The loader has shown the best model held, textured when it has its
    // texture: the entries of the View menu follow it as after its stage.
    for (QAction* a : {pointCloudAction, wireframeAction, surfaceAction, pointCloudModeAction, sparsePointsAction,
                       initialModelAction})
        a->setEnabled(true);
    if (refined) {
        refinedModelAction->setEnabled(true);
        refinedModelAction->setChecked(true);
        texturedSurfaceModeAction->setEnabled(false);
        // Follows the texture of the model being shown. With an optimized mesh but no optimized
        // texture the entry stays disabled, even if the hull texture is valid.
        texturedSurfaceAction->setEnabled(projectData->optimizedTextureValid);
    } else {
        initialModelAction->setChecked(true);
        texturedSurfaceModeAction->setEnabled(true);
        texturedSurfaceAction->setEnabled(projectData->visualHullTextureValid);
    }
}

void HvReconstruct3DGui::loadAllImages()
{
    if (!projectInfo->imagesPresent || projectInfo->imagesShown)
        return;
    allImagesLoaderThread->setProgressRange(5, 25);
    allImagesLoaderThread->start(QThread::InheritPriority);
    // Raised right after the start, so that a second call stops at the test above instead of
    // starting the loader again.
    projectInfo->imagesShown = true;
}

// Makes one undo stack for each camera. markerItem is their parent and deletes them with itself;
// deleting them here first is fine, because a QObject leaves its parent when it is destroyed.
void HvReconstruct3DGui::createUndoStacks()
{
    auto& stacks = sharedData2D->undoStacks;
    // The stacks they replace would otherwise live on with no one to reach them.
    for (QUndoStack* s : stacks)
        delete s;
    // A negative camera count becomes 0. Without that, the cast to an unsigned size would ask for
    // an enormous vector.
    stacks.assign(static_cast<std::size_t>(std::max(0, calibrationInfo->get_cam_count())), nullptr);
    for (QUndoStack*& s : stacks)
        s = new QUndoStack(markerItem);
}

// Pads one-digit numbers to two places: 7 and 12 give "07 of 12", while 120 stays as it is.
void HvReconstruct3DGui::setImagesIndex()
{
    const auto format = [](int v) { return v <= 9 ? QStringLiteral("0%1").arg(v) : QStringLiteral("%1").arg(v); };
    imageCounterLabel->setText(format(imageCounterCurrent) + QStringLiteral(" of ") + format(imageCounterTotal));
}

// Shows the full picture, read from the icon's file, and makes it the current one. An index
// outside allIcons is ignored, which covers an empty strip as well.
void HvReconstruct3DGui::displayImage(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= allIcons.size())
        return;
    HvImageIcon* icon = allIcons[static_cast<std::size_t>(index)];
    currentImagePath = icon->getImagePath();
    allImagesItem->setPixmap(QPixmap(QString::fromStdString(currentImagePath)));
    // Both positions are set to the same index, so nextImage and prevImage start from this number
    // whichever strip is in use.
    currentAlignedIndex = index;
    currentImageIndex = index;
    // The counter starts at 1 and the index at 0: index 4 is shown as 05.
    imageCounterCurrent = index + 1;
    setImagesIndex();
    // This only ever ticks the box. Moving on to an icon without the context menu leaves it
    // ticked; switchToAllImages is where it is unticked.
    if (icon->isContextMenuEnabled())
        useForMaskingCheck->setChecked(true);
}

// displayImage does not look at the image lock itself, so this entry tests it first.
void HvReconstruct3DGui::displayFromAllImages(int index)
{
    if (imageLocked)
        return;
    displayImage(index);
}

// Icons already connected by loadNewImages or loadAllIcons gain no second connection. Qt can
// recognise a repeat only for member functions, so a lambda in this place would be connected again
// at each call.
void HvReconstruct3DGui::connectAllImagesWithDisplay()
{
    // Unique connections: repeating this never makes a click display twice.
    for (HvImageIcon* icon : allIcons)
        connect(icon, &HvImageIcon::leftClicked, this, &HvReconstruct3DGui::displayImage, Qt::UniqueConnection);
}

// Steps forward in the strip that is showing: thumbnailView is 1 for the aligned images, and
// switchToAllImages sets it to 0. It stops at the last image without wrapping round; of 5 images,
// index 4 is the end.
void HvReconstruct3DGui::nextImage()
{
    if (imageLocked)
        return;
    if (sharedData2D->thumbnailView == 1) {
        imageCounterTotal = calibrationInfo->get_cam_count();
        // There may be fewer aligned icons than cameras while the strip is not filled, so the
        // index is checked against both before it is used.
        if (currentAlignedIndex < imageCounterTotal - 1 &&
            static_cast<std::size_t>(currentAlignedIndex + 1) < alignedIcons.size()) {
            alignedIcons[static_cast<std::size_t>(currentAlignedIndex + 1)]->setToHighlighted();
            displayCalibratedImage(currentAlignedIndex + 1);
        }
        return;
    }
    imageCounterTotal = static_cast<int>(allIcons.size());
    if (currentImageIndex < imageCounterTotal - 1)
        displayImage(currentImageIndex + 1);
}

// The counterpart of nextImage. It stops at index 0, and an index of -1 has no effect.
void HvReconstruct3DGui::prevImage()
{
    if (imageLocked)
        return;
    if (sharedData2D->thumbnailView == 1) {
        imageCounterTotal = calibrationInfo->get_cam_count();
        // The second test matters when the strip holds fewer icons than the current index
        // suggests, for example after it has been emptied.
        if (currentAlignedIndex > 0 && static_cast<std::size_t>(currentAlignedIndex - 1) < alignedIcons.size()) {
            alignedIcons[static_cast<std::size_t>(currentAlignedIndex - 1)]->setToHighlighted();
            displayCalibratedImage(currentAlignedIndex - 1);
        }
        return;
    }
    imageCounterTotal = static_cast<int>(allIcons.size());
    if (!allIcons.empty() && currentImageIndex > 0)
        displayImage(currentImageIndex - 1);
}

// Lays the icons out in one row around the middle of the view and tells the scene where the row
// begins and ends. It places every icon anew, so it can be called again after icons have been
// added.
void HvReconstruct3DGui::placeStrip(std::vector<HvImageIcon*>& icons, HvIconScene* scene)
{
    const int n = static_cast<int>(icons.size());
    // 37 is half the step of 74 used below, and the two must change together to keep the row
    // centred. With a width of 800 and 4 icons, x0 is 400 - 148 + 5 = 257, and the icons stand at
    // 257, 331, 405 and 479. A long row gives a negative x0, which scene coordinates allow.
    const int x0 = thumbnailView->width() / 2 - 37 * n + 5;
    const int y0 = thumbnailView->pos().y();
    for (int i = 0; i < n; ++i)
        icons[static_cast<std::size_t>(i)]->setPos(x0 + 74 * i, y0);
    // front and back may not be called on an empty vector, so an empty strip leaves the scene's
    // range as it was.
    if (n > 0)
        scene->setIconRange(static_cast<int>(icons.front()->x()), static_cast<int>(icons.back()->x()));
}

// Adds the result of an import behind the icons already in the strip. Skipped files are reported
// first, so the user hears of them even when nothing was imported.
void HvReconstruct3DGui::loadNewImages()
{
    const std::vector<QString> skipped = imageCreator->skippedPaths();
    if (!skipped.empty()) {
        QStringList names;
        for (const QString& s : skipped)
            names << s;
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("These files could not be imported:\n%1").arg(names.join(QLatin1Char('\n'))),
                              QMessageBox::Ok, QMessageBox::Ok);
    }
    if (!projectInfo->imagesPresent || projectInfo->imagesShown)
        return;
    Q_EMIT switchToAllImagesSignal();
    const std::vector<QString> created = imageCreator->createdImagePaths();
    const std::vector<QImage> thumbs = imageCreator->thumbnails();
    projectInfo->imagesShown = true;
    // Paths and thumbnails are read in pairs, so the shorter list sets the number of icons.
    const int m = static_cast<int>(std::min(created.size(), thumbs.size()));
    const int k = static_cast<int>(allIcons.size());
    thumbnailProgressStart = 80;
    thumbnailProgressEnd = 100;
    imageCounterTotal = k + m;
    for (int j = 0; j < m; ++j) {
        auto* icon = new HvImageIcon;
        allIcons.push_back(icon);
        icon->setImagePath(created[static_cast<std::size_t>(j)].toStdString());
        icon->setPixmap(QPixmap::fromImage(thumbs[static_cast<std::size_t>(j)]));
        // The index must equal the position in allIcons, because displayImage uses it to look the
        // icon up. With 10 icons present, the first new one gets 10.
        icon->setIndex(k + j);
        allIconsScene->addItem(icon);
        connect(icon, &HvImageIcon::leftClicked, this, &HvReconstruct3DGui::displayImage);
        // The cast makes the division fractional; with integers it would give 0 until the last
        // icon. For 4 images the bar shows 85, 90, 95 and 100.
        Q_EMIT percentageCompleted(static_cast<int>(static_cast<double>(j + 1) / m * 20.0 + thumbnailProgressStart));
    }
    placeStrip(allIcons, allIconsScene);
    if (m > 0) {
        // Picks the middle of the whole strip, not of the new part: 10 old and 3 new icons give
        // index 6. It also redraws the counter with the total set above.
        displayImage((k + m) / 2);
        fitPhotograph(allImagesItem);
    }
    Q_EMIT percentageCompleted(thumbnailProgressEnd);
    Q_EMIT saveProjectInfoSignal();
    Q_EMIT activateValidOperationsSignal();
    displayProcessInfo(2, 1);
    clearProgress();
}

// Builds the strip for a loaded project from the stored thumbnails. Thumbnail i and image path i
// must belong to the same picture.
void HvReconstruct3DGui::loadAllIcons()
{
    if (!projectInfo->imagesPresent || projectInfo->imagesShown)
        return;
    Q_EMIT switchToAllImagesSignal();
    const int n = static_cast<int>(sharedData2D->allThumbnails.size());
    imageCounterTotal = n;
    setImagesIndex();
    for (int i = 0; i < n; ++i) {
        auto* icon = new HvImageIcon;
        allIcons.push_back(icon);
        icon->setImagePath(projectInfo->imagePath(i).toStdString());
        icon->setPixmap(QPixmap::fromImage(sharedData2D->allThumbnails[static_cast<std::size_t>(i)]));
        icon->setIndex(i);
        allIconsScene->addItem(icon);
        connect(icon, &HvImageIcon::leftClicked, this, &HvReconstruct3DGui::displayImage);
    }
    placeStrip(allIcons, allIconsScene);
    // From here on a repeated call returns at the top; without this it would append every icon a
    // second time.
    projectInfo->imagesShown = true;
    if (n > 0)
        displayImage(n / 2);
    fitPhotograph(allImagesItem);
    // The aligned strip is built just once, and only for a calibrated project. In the other cases
    // the alignment tool state is set and the work ends here.
    if (!projectInfo->calibrated || projectInfo->alignedImagesShown) {
        toolState.pair(hv::gui::Stage::Alignment, true);
        return;
    }
    showAlignedStrip();
}

// Fits the picture into the view with its proportions kept. An item that is in no scene skips the
// resizing of the scene.
void HvReconstruct3DGui::fitPhotograph(QGraphicsItem* item)
{
    // The scene is the photograph itself and nothing more: with a scene of
    // another size (the blank of an unload, the previous picture) the view
    // would scroll, and the photograph would sit off centre and cut.
    if (QGraphicsScene* scene = item->scene())
        scene->setSceneRect(item->boundingRect());
    imageView->fitInView(item, Qt::KeepAspectRatio);
}

// Lowers imagesShown even when there are no icons to delete, so that the next project can fill the
// strip.
void HvReconstruct3DGui::unloadAllIcons()
{
    projectInfo->imagesShown = false;
    if (!projectInfo->imagesPresent)
        return;
    for (HvImageIcon* icon : allIcons) {
        disconnect(icon, &HvImageIcon::leftClicked, this, &HvReconstruct3DGui::displayImage);
        // removeItem hands the icon back to the caller, which then has to delete it.
        allIconsScene->removeItem(icon);
        delete icon;
    }
    allIcons.clear();
    if (projectInfo->calibrated && projectInfo->alignedImagesShown) {
        for (HvImageIcon* icon : alignedIcons) {
            // Drops every connection from the icon to this window, whichever slots they lead to,
            // whereas the loop above names the one it removes.
            disconnect(icon, nullptr, this, nullptr);
            alignedIconsScene->removeItem(icon);
            delete icon;
        }
        alignedIcons.clear();
        projectInfo->alignedImagesShown = false;
    }
}

// Switches the thumbnail strip and the large view together, so that both show the same set of
// images. The value 0 in thumbnailView is what sends nextImage and prevImage to allIcons.
void HvReconstruct3DGui::switchToAllImages()
{
    Q_EMIT disableMarkerToolsSignal();
    thumbnailView->setScene(allIconsScene);
    imageView->setScene(allImagesScene);
    lockImageAction->setEnabled(false);
    sharedData2D->thumbnailView = 0;
    useForMaskingCheck->setChecked(false);
    useForMaskingCheck->setEnabled(false);
    // The total is only raised here: a count of 12 aligned images becomes 15 when the project has
    // 15. A larger number, such as the provisional one from addImages, is kept.
    if (imageCounterTotal < static_cast<int>(allIcons.size())) {
        imageCounterTotal = static_cast<int>(allIcons.size());
        setImagesIndex();
    }
}

// Returns to the plain image layer with no marker tool active. A change through setChecked emits
// toggled, so whatever is connected to these controls follows.
void HvReconstruct3DGui::resetImageView()
{
    if (lockImageAction->isChecked())
        lockImageAction->setChecked(false);
    if (markerLayerButton->isChecked())
        markerLayerButton->setChecked(false);
    if (maskLayerButton->isChecked())
        maskLayerButton->setChecked(false);
    if (!imageLayerButton->isChecked())
        imageLayerButton->setChecked(true);
    for (QAction* a : {boxSelectAction, foregroundMarkerAction, backgroundMarkerAction}) {
        if (a->isChecked())
            a->setChecked(false);
    }
}
