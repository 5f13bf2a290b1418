// The image alignment stage: the compressor step, the calibrator run, the
// recorded result and the undistorted copies of the aligned photographs.
#include "hvreconstruct3dgui.h"

#include "settingspanel.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/utility-2d/imagecompressor.h"
#include "hvcamera/calibrationinfo.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/hviconcontainer.h"
#include "user_interface/visualization_2d/hviconscene.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/projectdataloaderthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUndoGroup>
#include <QUndoStack>

#include <algorithm>

using hv::gui::Stage;
using hv::gui::Tool;

namespace
{
// Fewer cameras place nothing relative to each other.
constexpr int minimumAlignedCameras = 2;
} // namespace

// The chain set up here is: a click starts the compressor, its completion fires startCalibration,
// runCalibration() starts one of two ports, and that port's finished signal leads to
// alignmentFinished(). From there the undistortion thread is started, whose own finished signal
// ends in undistortionFinished(). Each step is started by the end of the one before, so the window
// stays usable between them.
void HvReconstruct3DGui::connectAlignment()
{
    using W = HvReconstruct3DGui;
    connect(alignButton, &QPushButton::clicked, this, &W::compressImagesAndInitiateCalibration);
    connect(alignImagesAction, &QAction::triggered, this, &W::compressImagesAndInitiateCalibration);
    connect(imageCompressor, &hv::ImageCompressor::completed, this, &W::startCalibration);
    // startCalibration is itself a signal: the compressor's completion is forwarded through it, so
    // anything else that emits it enters the run by the same checks in runCalibration().
    connect(this, &W::startCalibration, this, &W::runCalibration);

    connect(alignment.get(), &hv::gui::WorkerPort::started, this, &W::showProgressBar);
    connect(alignment.get(), &hv::gui::WorkerPort::started, this, &W::preProcessCalibrationStarted);
    connect(alignment.get(), &hv::gui::WorkerPort::displayProcessInfoSignal, this, &W::displayProcessInfo);
    // Both ports share the progress bar and the end handler. The lambda captures the port because
    // finished carries no sender, and alignmentFinished() has to know which calibrator ended.
    for (hv::gui::AlignmentPort* port : {alignment.get(), planeAlignment.get()}) {
        connect(port, &hv::gui::WorkerPort::percentageCompleted, progressBar, &QProgressBar::setValue);
        connect(port, &hv::gui::WorkerPort::finished, this, [this, port] { alignmentFinished(port); });
    }

    connect(alignment.get(), &hv::gui::AlignmentPort::updateSparseModelSignal, display3D,
            &Display3DWindow::render_new_data_sparse);
    // QThread::finished comes at the end of a stopped run too, so undistortionFinished() must tell
    // the two apart itself.
    connect(undistortedImageCreator, &QThread::finished, this, &W::undistortionFinished);
    connect(this, &W::switchToCalibratedImagesSignal, this, &W::switchTocalibratedImages);
    connect(this, &W::loadCalibratedImagesSignal, this, &W::loadCalibratedImageIcons);
    connect(this, &W::refreshImageIconsSignal, this, &W::refreshImageIconsSlot);
    // The order of these two connections counts: displayCalibratedImage() first sets the former
    // icon back to normal, then setToHighlighted() marks the new one. Reversed, choosing the
    // camera already shown would leave its icon unmarked.
    connect(sharedData2D, &hv::SharedData2D::displayCameraSignal, this, &W::displayCalibratedImage);
    connect(sharedData2D, &hv::SharedData2D::displayCameraSignal, this, qOverload<int>(&W::setToHighlighted));
    connect(undistortedImageCreator, &UndistortedImageCreatorThread::percentageCompleted, progressBar,
            &QProgressBar::setValue);
}

// Runs on the end of either calibrator. It first drops runs that an unload stopped, then lets
// updateStateToCalibration() judge the result and createUndistortedImages() carry on from the
// state it left.
void HvReconstruct3DGui::alignmentFinished(hv::gui::AlignmentPort* port)
{
    // The end of a run that an unload stopped arrives after the project is
    // gone, possibly while the next one loads: it must touch nothing.
    const auto stopped = std::find(stoppedStages.begin(), stoppedStages.end(), port);
    if (stopped != stoppedStages.end()) {
        // One entry absorbs one finished signal. If it stayed in the list, the next regular run of
        // the same port would be dropped as well.
        stoppedStages.erase(stopped);
        Q_EMIT percentageCompleted(0);
        return;
    }
    // updateStateToCalibration() asks this port whether its calibrator failed, so it must be set
    // before that call.
    runningAlignment = port;
    // A stopped run (unload, close) leaves the views alone: the project it
    // worked on is gone, and the next steps only clear its traces.
    if (port == alignment.get() && !contextData->calibrationStop.isInterrupted()) {
        setSparsePointsDisplayActChecked();
        // The points are shown; their entry lets the user come back to them.
        sparsePointsAction->setEnabled(true);
    }
    // This must come before createUndistortedImages(): it sets boxReady and builds the file names
    // that the next step reads. It also clears a stop request, so after a stopped run it is
    // boxReady being false that ends the next step.
    updateStateToCalibration();
    createUndistortedImages();
    if (port == alignment.get())
        saveProjectData();
}

// Hands the chosen photographs to the compressor thread and returns at once. The calibration
// itself follows from the completed signal, not from this method.
void HvReconstruct3DGui::compressImagesAndInitiateCalibration()
{
    // Read and cleared by switchTocalibratedImages(), which keeps the all-images strip in view at
    // its first call after this request.
    alignmentRequested = true;
    toolState.pair(Stage::Alignment, false);
    settingsDialog->disableTabs();
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<std::size_t>(compressionInputList.size()));
    for (const QString& path : compressionInputList)
        inputs.push_back(path.toLocal8Bit().toStdString());
    imageCompressor->setFilePrefix(projectName);
    imageCompressor->setRootFolder(workingFolder);
    imageCompressor->setInputImages(inputs);
    imageCompressor->setSubFolder(imageFolderName);
    // Remembers which project the compression belongs to. It is set before the thread starts, so
    // that it is in place whenever completed arrives.
    compressionGeneration = projectGeneration;
    imageCompressor->start(QThread::InheritPriority);
}

// Chooses the calibrator once the compressed images are there: planeAlignment when a pattern image
// was chosen and pattern calibration is on, otherwise alignment.
void HvReconstruct3DGui::runCalibration()
{
    // A compression begun under generation 3 that completes under generation 4 belongs to a
    // project no longer loaded, so no calibrator is started for it and the progress goes back to
    // 0.
    if (contextData->calibrationStop.isInterrupted() || compressionGeneration != projectGeneration) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    // Both conditions are needed: a chosen pattern image without pattern calibration still goes to
    // the general calibrator below.
    if (projectInfo->patternImageChosen && projectInfo->patternCalibration) {
        runningAlignment = planeAlignment.get();
        planeAlignment->start();
        return;
    }
    // Big images are merely noted in the debug output; the run that follows is the same for them.
    if (imageCreator->hasBigImages())
        qDebug() << " images are big ";
    contextData->calibrationStop.reset();
    runningAlignment = alignment.get();
    alignment->start();
}

// Keeps photographs from being added while the calibrator works on the present set.
// updateStateToCalibration() turns the two entries on again when the run fails.
void HvReconstruct3DGui::preProcessCalibrationStarted()
{
    toolState.enable(Tool::AddImagesAction, false);
    toolState.enable(Tool::AddImagesToolAction, false);
}

// Turns the end of a run into project state. A stopped or failed run clears the calibration and
// returns; a good one sets the flags, sizes the per-image records and builds the names before it
// asks for a save.
void HvReconstruct3DGui::updateStateToCalibration()
{
    // Copied first because the stop request is reset further down, while the outcome still depends
    // on it.
    const bool stopped = contextData->calibrationStop.isInterrupted();
    // A run that was not stopped counts only when the calibrator handed over
    // cameras that can be placed relative to each other.
    const bool failed = !stopped && ((runningAlignment && runningAlignment->calibratorFailed()) ||
                                     calibrationInfo->get_cam_count() < minimumAlignedCameras);
    // One camera gives 1 < 2 and counts as failed, two are enough. With no running port the camera
    // count alone decides. A stopped run is never also a failed one, so the user gets no warning
    // for a stop.
    if (stopped || failed) {
        projectData->boxReady = false;
        projectInfo->calibrated = false;
        projectData->calibrated = false;
        // Without this reset the next request would be turned away by the check at the start of
        // runCalibration().
        contextData->calibrationStop.reset();
        calibrationInfo->clear();
        Q_EMIT percentageCompleted(0);
        if (failed) {
            hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                                  tr("The images could not be aligned: fewer than two cameras were found. Add "
                                     "more overlapping photographs or retake them, then align again."),
                                  QMessageBox::Ok, QMessageBox::Ok);
            // A failed run leaves the project open, so the alignment and the adding of photographs
            // are offered again, as the message suggests.
            toolState.pair(Stage::Alignment, true);
            toolState.enable(Tool::AddImagesAction, true);
            toolState.enable(Tool::AddImagesToolAction, true);
            settingsFollowStage();
        }
        return;
    }
    projectInfo->calibrated = true;
    projectData->boxReady = true;
    projectData->calibrated = true;
    // The number of aligned images is taken from their ids, not from the photographs in the
    // project, of which some may not have been placed.
    const int aligned = static_cast<int>(projectInfo->calibratedImageIds.size());
    setCounter(0, aligned);
    // resize() keeps the flags already there: going from 5 to 8 images appends three zeros, going
    // from 8 to 5 drops the last three.
    projectData->imageSilhouetteFlags.resize(static_cast<std::size_t>(aligned), 0);
    // One silhouette record per aligned image, for the masks to come.
    projectData->silhouettes.resize(static_cast<std::size_t>(aligned));
    // The aligned images of the cameras before go first: from the save below
    // on, the project holds the new cameras, and a run cut short must leave
    // their images missing (which a load reports), not the old ones.
    UndistortedImageCreatorThread::discardAlignedImages(*projectInfo);
    // Built before the save below: the project writer's thread reads them.
    projectInfo->buildCalibratedImagePaths();
    projectInfo->createLabelImageFileNames();
    projectInfo->createSilhouetteFileNames();
    projectInfo->resetSegmentationOrder();
    projectInfo->computeSilhouetteScales();
    // Asked for only now that flags, records and names agree with the new cameras, since the
    // writer may start on them right away.
    Q_EMIT saveProjectDataSignal();
    Q_EMIT createUndistortedImagesSignal();
}

// Prepares and starts the thread that writes the undistorted copies. The rest of the work waits
// for undistortionFinished().
void HvReconstruct3DGui::createUndistortedImages()
{
    // updateStateToCalibration() has already cleared the stop it dealt with, so a request found
    // here is one that is still open.
    if (contextData->calibrationStop.isInterrupted()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    // A failed or stopped run ends here, because updateStateToCalibration() has set boxReady to
    // false.
    if (!projectData->boxReady || calibrationInfo->get_cam_count() < 1)
        return;
    // The names follow the ids of this run, whichever calibrator produced
    // them: updateStateToCalibration() built them before it asked for a save,
    // which may be writing them now.
    const int n = static_cast<int>(projectInfo->calibratedImageFileNames.size());
    // Entry i must be the file of aligned image i, the same index that showCalibratedImage() later
    // uses to load it.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        paths.push_back(projectInfo->calibratedImagePath(i).toStdString());
    calibrationInfo->setUndistortedImagePaths(paths);
    // One undo stack per aligned image, made before the strip is built, as buildAlignedStrip()
    // puts the stacks into the undo group.
    projectData->resetUndoStacks(n);
    undistortedImageCreator->start(QThread::InheritPriority);
}

// Last step of an alignment: reports images that could not be prepared, saves the project info and
// shows the aligned strip. Problems with single images do not hold back the rest.
void HvReconstruct3DGui::undistortionFinished()
{
    // After an unload the project is gone: nothing of this run is saved.
    if (undistortionStopped || contextData->calibrationStop.isInterrupted()) {
        // The mark is good for one run. Left set, it would make the next, regular run end here
        // without a save or a strip.
        undistortionStopped = false;
        Q_EMIT percentageCompleted(0);
        return;
    }
    const std::vector<QString> problems = undistortedImageCreator->problems();
    if (!problems.empty()) {
        QStringList lines;
        for (const QString& p : problems)
            lines << p;
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("Some aligned images could not be prepared:\n%1").arg(lines.join(QLatin1Char('\n'))),
                              QMessageBox::Ok, QMessageBox::Ok);
    }
    saveProjectInfo();
    loadCalibratedImageIcons();
    clearProgress();
    // A run that placed only some of the photographs is a partial alignment:
    // the user is told which share the model is built from, so that it is not
    // taken for a whole one.
    const int aligned = static_cast<int>(projectInfo->calibratedImageIds.size());
    const int photographs = static_cast<int>(projectInfo->imageFileNames.size());
    // With 50 photographs and 38 aligned images the message reads "Only 38 of the 50"; when the
    // numbers are equal nothing is said.
    if (aligned < photographs) {
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("Only %1 of the %2 images could be aligned; the others are left out of the model. "
                                 "To include them, add photographs that overlap them and align again.")
                                  .arg(aligned)
                                  .arg(photographs),
                              QMessageBox::Ok, QMessageBox::Ok);
    }
}

// Gathers what the project loader found missing or damaged into one message, and stays silent when
// the list is empty. Damage to aligned images also makes the alignment available again.
void HvReconstruct3DGui::reportDamagedImages()
{
    const std::vector<QString> damaged = projectDataLoaderThread->damagedImages();
    if (damaged.empty())
        return;
    QStringList lines;
    for (const QString& line : damaged)
        lines << line;
    QString text = tr("Some images of the project are missing or damaged and are not used:\n%1")
                       .arg(lines.join(QLatin1Char('\n')));
    if (projectDataLoaderThread->alignedImagesDamaged()) {
        // The aligned images are made by the alignment; running it again
        // writes every one of them anew.
        toolState.pair(Stage::Alignment, true);
        text += QLatin1Char('\n') + tr("Align the images again to make the aligned images anew.");
    }
    hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"), text, QMessageBox::Ok, QMessageBox::Ok);
}

// Brings the menu entries in line with the sparse points on display. setChecked() does not emit
// triggered, so the render slots that connect3DView() ties to triggered do not run from here.
void HvReconstruct3DGui::setSparsePointsDisplayActChecked()
{
    sparsePointsAction->setChecked(true);
    viewAllImagesAction->setChecked(false);
    viewAlignedImagesAction->setChecked(true);
    // After an alignment run alignmentRequested is still set, so this first call clears it and
    // leaves the scenes alone; the emission in buildAlignedStrip() then makes the actual switch.
    Q_EMIT switchToCalibratedImagesSignal();
}

// Blocks the caller until the compressor and the undistortion thread have ended.
void HvReconstruct3DGui::waitForAlignmentThreads()
{
    imageCompressor->wait();
    // The finished signal of the thread reaches undistortionFinished() through the event loop,
    // after wait() has returned, so the mark has to be left for it. It is set only for a running
    // thread; otherwise no such signal would come to clear it, and the next run would be ignored.
    if (undistortedImageCreator->isRunning())
        undistortionStopped = true;
    undistortedImageCreator->wait();
}

// ---------------------------------------------------------------- aligned strip

void HvReconstruct3DGui::buildAlignedStrip()
{
    // Switches the views first, while the new icons do not exist yet. The image counter gets its
    // proper total later, from showCalibratedImage().
    Q_EMIT switchToCalibratedImagesSignal();
    const int m = static_cast<int>(sharedData2D->alignedThumbnails.size());
    // The per-image undo stacks have just been made anew; the one the item
    // held is gone.
    markerItem->setUndoStack(nullptr);
    markerItem->initializeMarkerDataset(m);
    for (int i = 0; i < m; ++i) {
        // The icons are appended, so alignedIcons must be empty on entry for position i in the
        // list to match the index given to the icon below.
        auto* icon = new HvImageIcon;
        alignedIcons.push_back(icon);
        icon->setImagePath(projectInfo->imagePath(i).toStdString());
        icon->enableContextMenu();
        icon->setImage(sharedData2D->alignedThumbnails[static_cast<std::size_t>(i)]);
        icon->setIndex(i);
        icon->setProjectData(projectData);
        icon->setSharedData2D(sharedData2D);
        icon->setProjectInfo(projectInfo);
        alignedIconsScene->addItem(icon);
        // Slots run in the order they are connected: on a click on the current icon,
        // displayCalibratedImage() sets it to normal and the second slot highlights it again. The
        // other way round it would end up unmarked.
        connect(icon, &HvImageIcon::leftClicked, this, &HvReconstruct3DGui::displayCalibratedImage);
        connect(icon, &HvImageIcon::leftClicked, icon, &HvImageIcon::setToHighlighted);
    }
    placeStrip(alignedIcons, alignedIconsScene);
    // QUndoGroup::setActiveStack() ignores a stack outside the group, so the stacks are added
    // before showAlignedStrip() displays its first image.
    for (QUndoStack* stack : sharedData2D->undoStacks)
        undoGroup->addStack(stack);
}

// Replaces the aligned strip: icons of an earlier run are removed before new ones are built, so no
// image appears twice.
void HvReconstruct3DGui::loadCalibratedImageIcons()
{
    if (contextData->calibrationStop.isInterrupted()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    if (projectInfo->calibrated && projectInfo->alignedImagesShown) {
        for (HvImageIcon* icon : alignedIcons) {
            // removeItem() hands the icon back from the scene to the caller, which then has to
            // delete it.
            alignedIconsScene->removeItem(icon);
            delete icon;
        }
        alignedIcons.clear();
        projectInfo->alignedImagesShown = false;
    }
    if (projectInfo->calibrated)
        showAlignedStrip();
    // Sent for an uncalibrated project too, since the set of valid operations has to be refreshed
    // whether or not there is a strip.
    Q_EMIT activateValidOperationsSignal();
}

// Builds the strip and opens it at its middle image: 7 icons give index 3, 8 give index 4. An
// empty strip shows no image but is still recorded as shown.
void HvReconstruct3DGui::showAlignedStrip()
{
    buildAlignedStrip();
    if (!alignedIcons.empty()) {
        displayCalibratedImage(static_cast<int>(alignedIcons.size()) / 2);
        fitPhotograph(markerItem);
    }
    projectInfo->alignedImagesShown = true;
}

// The checked way to change the aligned image, used by the icons and by the 3D view. It refuses a
// locked view or an index outside the strip, unmarks the former image and camera, and leaves the
// display to showCalibratedImage().
void HvReconstruct3DGui::displayCalibratedImage(int index)
{
    if (imageLocked)
        return;
    if (index < 0 || static_cast<std::size_t>(index) >= alignedIcons.size())
        return;
    // The former index can be negative or come from a longer strip that has been replaced; then
    // there is nothing to unmark.
    if (currentAlignedIndex >= 0 && static_cast<std::size_t>(currentAlignedIndex) < alignedIcons.size()) {
        alignedIcons[static_cast<std::size_t>(currentAlignedIndex)]->setToNormal();
        Q_EMIT sharedData2D->unhighlightCamera3DSignal(currentAlignedIndex);
    }
    showCalibratedImage(index);
}

// Puts the image into the views without any check of its own: the caller must pass an index inside
// alignedIcons and must have unmarked the former image.
void HvReconstruct3DGui::showCalibratedImage(int index)
{
    const auto& ignored = projectInfo->silhouetteIgnored;
    // The list of ignored silhouettes may be shorter than the strip; an image beyond its end
    // counts as used for masking.
    const bool excluded =
        static_cast<std::size_t>(index) < ignored.size() && ignored[static_cast<std::size_t>(index)] != 0;
    useForMaskingCheck->setChecked(!excluded);
    currentAlignedIndex = index;
    // The index starts at 0 and the counter at 1, so index 0 of 12 images is shown as 1 of 12.
    setCounter(index + 1, static_cast<int>(alignedIcons.size()));
    sharedData2D->currentCamera = index;
    currentImagePath = projectInfo->calibratedImagePath(index).toStdString();
    markerItem->setImageIndex(index);
    markerItem->loadImageFile(projectInfo->calibratedImagePath(index));
    // An image without a stack of its own gets null, so the marker item does not keep the stack of
    // the image shown before.
    QUndoStack* stack = static_cast<std::size_t>(index) < sharedData2D->undoStacks.size()
                            ? sharedData2D->undoStacks[static_cast<std::size_t>(index)]
                            : nullptr;
    markerItem->setUndoStack(stack);
    if (stack)
        undoGroup->setActiveStack(stack);
    Q_EMIT sharedData2D->highlightCamera3DSignal(index);
    // Comes last, so that the 3D view is redrawn with the new current camera and its highlight.
    Q_EMIT update3DDisplaySignal();
}

void HvReconstruct3DGui::setToHighlighted(int index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < alignedIcons.size())
        alignedIcons[static_cast<std::size_t>(index)]->setToHighlighted();
}

// Redraws the icons in their normal state and then shows the current image again. It calls
// showCalibratedImage() directly, because the index has not changed and the lock was checked here.
void HvReconstruct3DGui::refreshImageIconsSlot()
{
    for (std::size_t i = 0; i < alignedIcons.size(); ++i)
        alignedIcons[i]->refreshToNormal(static_cast<int>(i));
    // With no current aligned image there is nothing to show again.
    if (imageLocked || currentAlignedIndex < 0 || static_cast<std::size_t>(currentAlignedIndex) >= alignedIcons.size())
        return;
    showCalibratedImage(currentAlignedIndex);
    alignedIcons[static_cast<std::size_t>(currentAlignedIndex)]->setToHighlighted();
}

// Moves the window over to the aligned images, except at the first call after an alignment
// request, when it only prepares the actions and clears the request.
void HvReconstruct3DGui::switchTocalibratedImages()
{
    for (QAction* a : {viewCamerasAction, recenterCameraAction, viewAllImagesAction, viewAlignedImagesAction})
        a->setEnabled(true);
    currentAlignedIndex = 0;
    if (alignmentRequested) {
        // The run has just started: the all-images strip stays until it has ended.
        viewAllImagesAction->setChecked(true);
        lockImageAction->setEnabled(false);
        alignmentRequested = false;
        return;
    }
    viewAlignedImagesAction->setChecked(true);
    thumbnailView->setScene(alignedIconsScene);
    imageView->setScene(alignedMarkerScene);
    sharedData2D->thumbnailView = 1;
    // A starting value; showCalibratedImage() sets the box from the ignored silhouettes as soon as
    // an image is displayed.
    useForMaskingCheck->setChecked(true);
    imageCounterTotal = static_cast<int>(alignedIcons.size());
    setImagesIndex();
    displayProcessInfo(5, 4);
}

// Checking the action from code does not emit triggered, so the points have to be rendered by an
// explicit call.
void HvReconstruct3DGui::setSparsePointVisible()
{
    sparsePointsAction->setChecked(true);
    sparsePointsAction->setEnabled(true);
    display3D->render_sparse_points();
}

// Ties the 3D window to the project data, the view actions and the ends of the stages. New data
// and menu entries lead to the same render slots, so a result looks alike however it was called
// up.
void HvReconstruct3DGui::connect3DView()
{
    using W = HvReconstruct3DGui;
    using D = Display3DWindow;
    connect(projectData, &hv::ProjectData::has_new_data_to_render_sparse, display3D, &D::render_sparse_points);
    connect(projectData, &hv::ProjectData::has_new_data_to_render_dense, display3D, &D::render_dense_points);
    connect(projectData, &hv::ProjectData::has_new_data_visual_hull_surface, display3D, &D::render_visual_hull_mesh);
    connect(projectData, &hv::ProjectData::has_new_data_visual_hull_surface_texture, display3D,
            &D::render_visual_hull_mesh_with_texture);
    connect(projectData, &hv::ProjectData::has_new_data_optimized_surface, display3D, &D::render_optimized_mesh);
    connect(projectData, &hv::ProjectData::has_new_data_optimized_surface_texture, display3D,
            &D::render_optimized_mesh_with_texture);
    connect(display3D, &D::untoggleSelectionToolsSignal, this, &W::untoggle3dSelectTools);
    connect(this, &W::update3DDisplaySignal, display3D, &D::updateDisplay);
    connect(this, &W::clearCamerasSignal, display3D, &D::clearCameras);
    connect(this, &W::clear3DHullDisplay, display3D, &D::removeHull);
    connect(this, &W::sceneStyleRendering, display3D, &D::EnableSceneStyleRendering);
    // Queued: the saves start once process3D() has marked the cameras that do
    // not see the box, so the writers never read the marks while they change
    // and the files hold them.
    connect(display3D, &D::postProcessHullSignal, this, &W::processSubmitHull, Qt::QueuedConnection);
    connect(display3D, &D::hullRefused, this, [this](const QString& reason) {
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"), reason, QMessageBox::Ok, QMessageBox::Ok);
    });
    // Uses toggled, unlike the view actions below, so the box style also follows when code checks
    // or unchecks the action.
    connect(boxModeAction, &QAction::toggled, display3D, qOverload<bool>(&D::EnableHullStyleRendering));

    // The table works because these slots share one signature, without arguments; the checked
    // value that triggered carries is dropped by the connection.
    const std::pair<QAction*, void (D::*)()> views[] = {
        {pointCloudAction, &D::renderPointClouds},
        {wireframeAction, &D::renderWireFrame},
        {surfaceAction, &D::renderSurface},
        {texturedSurfaceAction, &D::renderTexturedSurface},
        {sparsePointsAction, &D::render_sparse_points},
        {initialModelAction, &D::render_visual_hull_mesh},
        {refinedModelAction, &D::render_optimized_mesh},
        {densePointsAction, &D::render_dense_points},
        {visualHullPointsAction, &D::render_visual_hull_points},
        {hullMeshTextureAction, &D::render_visual_hull_mesh_with_texture},
        {optimizedMeshTextureAction, &D::render_optimized_mesh_with_texture},
        {recenterCameraAction, &D::resetCamera}};
    for (const auto& [action, slot] : views)
        connect(action, &QAction::triggered, display3D, slot);
    connect(viewCamerasAction, &QAction::triggered, display3D, &D::renderCameras);
    connect(frontViewButton, &QPushButton::clicked, display3D, &D::enableFrontView);
    connect(sideViewButton, &QPushButton::clicked, display3D, &D::enableSideView);
    connect(topViewButton, &QPushButton::clicked, display3D, &D::enableTopView);

    // A stage that ends with a new result frames it once; in between (the
    // batches of an alignment, the iterations of a refinement, a pause) the
    // camera stays where the user put it.
    const auto frameResult = [this](bool made) {
        // A stage can end after its project was closed; the camera then stays put, as there is no
        // result to frame.
        if (made && projectOpen)
            display3D->frameShownData();
    };
    // display3D is the context object of this and the following connections, so they end with the
    // window they act on.
    connect(alignment.get(), &hv::gui::WorkerPort::finished, display3D, [this, frameResult] {
        frameResult(!contextData->calibrationStop.isInterrupted() && !alignment->calibratorFailed());
    });
    connect(hullMesher.get(), &hv::gui::WorkerPort::finished, display3D,
            [this, frameResult] { frameResult(hullMesher->lastRunSucceeded()); });
    // A pause also ends the worker, with refinement still to be continued, so it must not count as
    // a new result. The stop request and the worker's own success are tested as well.
    connect(refiner.get(), &hv::gui::WorkerPort::finished, display3D, [this, frameResult] {
        frameResult(!refinementPaused && !contextData->refinementStop.isInterrupted() && refiner->lastRunSucceeded());
    });
    connect(texturer.get(), &hv::gui::WorkerPort::finished, display3D, [this, frameResult] {
        frameResult(!contextData->texturingStop.isInterrupted() && texturer->lastRunSucceeded());
    });
}
