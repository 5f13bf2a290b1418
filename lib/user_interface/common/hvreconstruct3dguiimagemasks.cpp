// The image-mask stage of the main window: locking an aligned image for
// marking, the marker tools, one image's mask and its confirmation, the
// images that take part, and the propagation of the masks to every aligned
// image.
#include "hvreconstruct3dgui.h"

#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "hvcamera/calibrationinfo.h"
#include "settingspanel.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/visualization_2d/colorpickerlabel.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/workers/workerport.h"

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iostream>

using hv::gui::Stage;

namespace
{
const char* activeRadioStyle = "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: "
                               "url(:/Selection_radio_icon.png); } QRadioButton::indicator::unchecked{ width: 13px; "
                               "height: 13px;  image: url(:/deSelect_radio_icon.png); } ";
// Holds the same rules as the style above except for spacing. The toggle handler applies this one,
// while unlocking and starting the extraction apply the other.
const char* handlerRadioStyle = "QRadioButton::indicator::checked { width: 13px; height: 13px;  image: "
                                "url(:/Selection_radio_icon.png); } QRadioButton::indicator::unchecked {width: 13px; "
                                "height: 13px; image: url(:/deSelect_radio_icon.png); }";

// An index outside the list, negative ones included, reads as not set. The flag lists may
// therefore be shorter than the number of images, and a missing entry means no.
bool flagAt(const std::vector<unsigned char>& flags, int i)
{
    return i >= 0 && static_cast<std::size_t>(i) < flags.size() && flags[static_cast<std::size_t>(i)] != 0;
}

// A negative index is dropped without effect. An index past the end grows the list: with two
// entries, setting index 4 makes it five long, with 2 and 3 filled in as not set.
void setFlagAt(std::vector<unsigned char>& flags, int i, bool on)
{
    if (i < 0)
        return;
    if (static_cast<std::size_t>(i) >= flags.size())
        flags.resize(static_cast<std::size_t>(i) + 1, 0);
    flags[static_cast<std::size_t>(i)] = on ? 1 : 0;
}
} // namespace

void HvReconstruct3DGui::connectImageMasks()
{
    using W = HvReconstruct3DGui;
    using G = GraphicsPixmapItem;

    // The lock: its toggled receivers run before its triggered ones.
    connect(lockImageAction, &QAction::toggled, this, &W::enableSVOperations);
    // The slot has two overloads, one taking the lock state and one taking an image index. The
    // explicit choice is needed to name the right one, and here it must be the lock state.
    connect(lockImageAction, &QAction::toggled, this, qOverload<bool>(&W::lockCalibratedImage));
    // While the lock is on, the 2D and 3D mask entries are off and the execute button is on;
    // unlocking turns all of this round. Setting the action's check state from code has the same
    // effect as a click, since toggled fires for both.
    connect(lockImageAction, &QAction::toggled, mask2DButton, &QWidget::setDisabled);
    connect(lockImageAction, &QAction::toggled, this, &W::enableOperationsLockImageToggle);
    connect(lockImageAction, &QAction::toggled, executeMaskButton, &QWidget::setEnabled);
    connect(lockImageAction, &QAction::toggled, mask3DButton, &QWidget::setDisabled);
    connect(lockImageAction, &QAction::toggled, mask3DAction, &QAction::setDisabled);
    connect(lockImageAction, &QAction::toggled, mask2DAction, &QAction::setDisabled);
    // The 2D button's check mark follows the lock, so releasing the lock also unchecks it.
    connect(lockImageAction, &QAction::toggled, mask2DButton, &QPushButton::setChecked);

    // The marker tools.
    connect(boxSelectAction, &QAction::toggled, this, &W::enableGCBoxSelection);
    connect(boxSelectAction, &QAction::toggled, this, qOverload<>(&W::boxMessage));
    connect(foregroundMarkerAction, &QAction::toggled, this, &W::enableGCForegroundSelection);
    connect(backgroundMarkerAction, &QAction::toggled, this, &W::enableGCBackgroundSelection);
    connect(eraserAction, &QAction::toggled, this, &W::enableEraser);
    // The methods are bound to triggered, so changing an action's check state from code does not
    // select a method.
    connect(grabCutPropagationAction, &QAction::triggered, this, &W::processGCPropagationAction);
    connect(volumetricGraphCutAction, &QAction::triggered, this, &W::processVolGCAction);
    connect(superPixelStackAction, &QAction::triggered, this, &W::processSPImageStackAction);
    connect(superPixelGrabCutAction, &QAction::triggered, this, &W::processSPGCPropagationAction);
    connect(penWidthSlider, &QSlider::valueChanged, markerItem, &G::setPenWidthFromSlider);

    // The layers of the marker item and the images that take part.
    connect(selectSegmentedRadio, &QRadioButton::toggled, this, &W::selectSegmentedImageHandler);
    // Bound to clicked, which a change from code does not emit. Selecting or deselecting all
    // images sets this box from code and would otherwise also run the handler for the current
    // image.
    connect(useForMaskingCheck, &QCheckBox::clicked, this, &W::handleIgnoreSilhouette);
    connect(maskLayerButton, &QPushButton::toggled, markerItem, qOverload<bool>(&G::displayMask));
    connect(imageLayerButton, &QPushButton::toggled, markerItem, qOverload<bool>(&G::displayImage));
    connect(markerLayerButton, &QPushButton::toggled, markerItem, qOverload<bool>(&G::displayMarkers));
    connect(clearMarkersButton, &QPushButton::clicked, markerItem, &G::clearMarkers);
    connect(markersWithMaskButton, &QPushButton::clicked, markerItem, &G::displayMarkersWithMask);
    connect(this, &W::clearCurrentSelectionSignal, markerItem, &G::clearMarkers);
    connect(this, &W::initializeMarkersSignal, markerItem, &G::initializeMarkerDataset);
    connect(this, &W::displayImageSignal, markerItem, qOverload<bool>(&G::displayImage));
    connect(this, &W::displayMarkersSignal, markerItem, qOverload<bool>(&G::displayMarkers));
    connect(this, &W::clearImageDisplay, markerItem, &G::removeDisplayImage);
    // The request goes to the button, whose toggled signal then shows the layer. If the button is
    // already checked nothing is emitted, so the marker item is not called a second time.
    connect(this, &W::displayMasksSignal, maskLayerButton, &QPushButton::setChecked);
    connect(this, &W::reloadSilhouetteSignal, markerItem, &G::reloadSilhouette);
    connect(colorPicker, &ColorPickerLabel::backgroundColorChanged, markerItem, &G::setBackgroundColor);
    connect(colorPicker, &ColorPickerLabel::foregroundColorChanged, markerItem, &G::setForegroundColor);
    // The window's request is passed on as the dialog's own signal, and the dialog's signal comes
    // back to the slots below. A choice made in either place thus takes the same path, and the
    // slots run once for it. The slots must not emit the window's signals, or the two would call
    // each other in a circle.
    connect(this, &W::selectAllImagesForMasksSignal, settingsDialog, &TabDialog::selectAllImagesForMasksSignal);
    connect(this, &W::unselectAllImagesForMasksSignal, settingsDialog, &TabDialog::unselectAllImagesForMasksSignal);
    connect(settingsDialog, &TabDialog::selectAllImagesForMasksSignal, this, &W::selectAllImagesForMasks);
    connect(settingsDialog, &TabDialog::unselectAllImagesForMasksSignal, this, &W::unselectAllImagesForMasks);
    // Confirmations are worked out on a pool thread. The default connection queues a signal
    // emitted there, so the slot and the pending counter it changes stay on the window's thread.
    connect(&sharedData2D->segmentationProgress, &SegmentationProgressInfo::silhouetteConfirmedSignal, this,
            &W::silhouetteConfirmed);

    // One image's mask.
    connect(singleView.get(), &hv::gui::WorkerPort::percentageCompleted, progressBar, &QProgressBar::setValue);
    // The end of a run that was stopped is filtered out first, so its result does not turn the
    // confirm button on. For a normal end the silhouette is reloaded before the mask layer is
    // asked for.
    connect(singleView.get(), &hv::gui::WorkerPort::finished, this, [this] {
        if (isEndOfStoppedStage(singleView.get()))
            return;
        markerItem->reloadSilhouette();
        enableConfirmSilhouette();
        enableSVButton();
        displayMasks();
        clearProgress();
    });
    connect(singleView.get(), &hv::gui::WorkerPort::displayProcessInfoSignal, this, &W::displayProcessInfo);

    // The propagation.
    connect(propagation.get(), &hv::gui::WorkerPort::started, this, &W::disable3DEditting);
    connect(propagation.get(), &hv::gui::WorkerPort::started, this, &W::preProcessMVSPGCStart);
    // Two kinds of stop are told apart: a port listed as stopped ends here, and an interrupted run
    // that is not listed is caught by the stop flag in the post-processing.
    connect(propagation.get(), &hv::gui::WorkerPort::finished, this, [this] {
        if (isEndOfStoppedStage(propagation.get()))
            return;
        postProcessMVSPGCFinish();
    });
    connect(propagation.get(), &hv::gui::WorkerPort::displayProcessInfoSignal, this, &W::displayProcessInfo);
    connect(propagation.get(), &hv::gui::PropagationPort::displaySilhouette, this, &W::displayCalibratedImage);
    connect(propagation.get(), &hv::gui::WorkerPort::percentageCompleted, progressBar, &QProgressBar::setValue);
    // The propagation can ask for the user's help with one image. It names the image by index,
    // hence the other overload of the lock.
    connect(propagation.get(), &hv::gui::PropagationPort::interveneSegmentation, this,
            qOverload<int>(&W::lockCalibratedImage));
}

// Says whether this finished signal belongs to a stopped run, and uses up the entry while doing
// so. It must be asked once per signal: a second call for the same end would find nothing and
// report a normal finish.
bool HvReconstruct3DGui::isEndOfStoppedStage(hv::gui::WorkerPort* port)
{
    const auto stopped = std::find(stoppedStages.begin(), stoppedStages.end(), port);
    if (stopped == stoppedStages.end())
        return false;
    // One entry is removed, not all entries for the port. A port listed twice therefore has its
    // next two ends ignored.
    stoppedStages.erase(stopped);
    Q_EMIT percentageCompleted(0);
    return true;
}

bool HvReconstruct3DGui::isCurrentImageExcluded() const
{
    // With no current image the index lies outside the list and the answer is no.
    return flagAt(projectInfo->silhouetteIgnored, currentAlignedIndex);
}

void HvReconstruct3DGui::setMarkerActionsEnabled(bool on)
{
    for (QAction* a : {boxSelectAction, foregroundMarkerAction, backgroundMarkerAction, eraserAction})
        a->setEnabled(on);
}

void HvReconstruct3DGui::lockCalibratedImage(bool lock)
{
    // An excluded image takes no part in masking, so neither locking nor unlocking changes
    // anything for it here. The icon handler makes the same test and keeps showing the open lock.
    if (isCurrentImageExcluded())
        return;
    if (lock) {
        markerLayerButton->setChecked(true);
        // Emitted as well as checking the button, because a button that was already checked emits
        // no toggled signal and the markers would not be asked for.
        Q_EMIT displayMarkersSignal(true);
        imageLocked = true;
        sharedData2D->imageLocked = true;
        // Moving to another image and changing this one's exclusion are blocked during marking, so
        // the image that gets marked and confirmed stays the one that was locked.
        for (QWidget* w : std::initializer_list<QWidget*>{useForMaskingCheck, nextImageButton, prevImageButton})
            w->setEnabled(false);
        setMarkerActionsEnabled(true);
        penWidthButton->setEnabled(true);
        // Marking begins without a tool. Unchecking one that was still on runs its slot, which
        // also clears the mode belonging to it.
        for (QAction* a : {boxSelectAction, foregroundMarkerAction, backgroundMarkerAction, eraserAction})
            a->setChecked(false);
        return;
    }
    // Both copies of the lock state change together, the window's own and the one in the shared 2D
    // data. Changing one alone would let them disagree about whether the image is locked.
    imageLocked = false;
    sharedData2D->imageLocked = false;
    for (QWidget* w : std::initializer_list<QWidget*>{useForMaskingCheck, nextImageButton, prevImageButton})
        w->setEnabled(true);
    confirmMaskButton->setEnabled(false);
    setMarkerActionsEnabled(false);
    undoAction->setEnabled(false);
    redoAction->setEnabled(false);
    penWidthButton->setEnabled(false);
}

// The lock used when the propagation asks for help. The image is displayed first so that the lock
// applies to the one named. The lock action is disabled but not toggled, so the receivers of its
// toggled signal do not run.
void HvReconstruct3DGui::lockCalibratedImage(int index)
{
    displayCalibratedImage(index);
    imageLocked = true;
    markerLayerButton->setChecked(true);
    Q_EMIT displayMarkersSignal(true);
    sharedData2D->imageLocked = true;
    lockImageAction->setEnabled(false);
}

// Releases the lock state directly, without touching the lock action and without the test for an
// excluded image. It also clears the marker mode, which the other unlocking path leaves to the
// tools.
void HvReconstruct3DGui::unlockCalibratedImage()
{
    imageLocked = false;
    sharedData2D->imageLocked = false;
    useForMaskingCheck->setEnabled(true);
    selectSegmentedRadio->setEnabled(true);
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(activeRadioStyle));
    nextImageButton->setEnabled(true);
    prevImageButton->setEnabled(true);
    undoAction->setEnabled(false);
    redoAction->setEnabled(false);
    sharedData2D->markerMode = 0;
}

// The four marker actions act as one exclusive group: checking one sets its
// mode and unchecks the others, and unchecking one clears the mode only when
// it was its own.
void HvReconstruct3DGui::selectMarkerTool(bool on, int mode, QAction* own, void (GraphicsPixmapItem::*pen)())
{
    // Going from foreground (2) to background (1) sets the mode to 1 and then unchecks the
    // foreground action, which comes back in here with mode 2. As 2 is not the current mode, the 1
    // stays; without the comparison the new tool would lose its mode at once.
    if (!on) {
        if (sharedData2D->markerMode == mode)
            sharedData2D->markerMode = 0;
        return;
    }
    // The mode is stored before the others are unchecked, since each unchecking calls this
    // function again and compares against it.
    sharedData2D->markerMode = mode;
    for (QAction* a : {boxSelectAction, foregroundMarkerAction, backgroundMarkerAction, eraserAction})
        if (a != own)
            a->setChecked(false);
    // The box passes no pen function, so choosing it leaves the marker item's pen as it was.
    if (pen)
        (markerItem->*pen)();
}

void HvReconstruct3DGui::enableGCBoxSelection(bool on)
{
    // The modes in use are 1 for background, 2 for foreground, 3 for the eraser and 4 for the box,
    // with 0 for no tool. The numbers go into the shared 2D data, so a change here has to be
    // matched wherever that mode is read.
    selectMarkerTool(on, 4, boxSelectAction, nullptr);
}

void HvReconstruct3DGui::enableGCBackgroundSelection(bool on)
{
    selectMarkerTool(on, 1, backgroundMarkerAction, &GraphicsPixmapItem::enableBackgroundMarker);
}

void HvReconstruct3DGui::enableGCForegroundSelection(bool on)
{
    selectMarkerTool(on, 2, foregroundMarkerAction, &GraphicsPixmapItem::enableForegroundMarker);
}

void HvReconstruct3DGui::enableEraser(bool on)
{
    selectMarkerTool(on, 3, eraserAction, &GraphicsPixmapItem::enableEraser);
}

void HvReconstruct3DGui::enableSVOperations(bool on)
{
    // The closed lock needs both a lock request and an image that takes part.
    lockImageAction->setIcon(on && !isCurrentImageExcluded() ? lockedIcon : unlockedIcon);
}

void HvReconstruct3DGui::disableSVOperations()
{
    lockImageAction->setIcon(unlockedIcon);
    executeMaskButton->setEnabled(false);
    confirmMaskButton->setEnabled(false);
}

void HvReconstruct3DGui::enableAllSegmentationActions()
{
    for (QAction* a :
         {grabCutPropagationAction, volumetricGraphCutAction, superPixelStackAction, superPixelGrabCutAction})
        a->setEnabled(true);
    qDebug() << " set checked false ";
    // Asks for the lock to be released once the methods can be chosen again. The counterpart below
    // disables the same four actions but leaves the lock as it is.
    Q_EMIT toggleLock(false);
}

void HvReconstruct3DGui::disableAllSegmentationActions()
{
    for (QAction* a :
         {grabCutPropagationAction, volumetricGraphCutAction, superPixelStackAction, superPixelGrabCutAction})
        a->setEnabled(false);
}

void HvReconstruct3DGui::displayMasks()
{
    Q_EMIT displayMasksSignal(true);
}

void HvReconstruct3DGui::handleIgnoreSilhouette()
{
    // In this view mode the checkbox does not stand for an aligned image, so no flag is written.
    if (sharedData2D->thumbnailView == 0)
        return;
    const int index = currentAlignedIndex;
    // The box says that the image takes part while the stored flag says that it is left out, hence
    // the negation.
    setFlagAt(projectInfo->silhouetteIgnored, index, !useForMaskingCheck->isChecked());
    displayCalibratedImage(index);
    // The flag is already stored at this point. Leaving here just skips the icon, which may not
    // exist for the index.
    if (index < 0 || static_cast<std::size_t>(index) >= alignedIcons.size())
        return;
    HvImageIcon* icon = alignedIcons[static_cast<std::size_t>(index)];
    if (mask2DButton->isEnabled())
        icon->setMaskingFlag();
    else
        icon->clearMaskingFlag();
    icon->setToHighlighted();
}

void HvReconstruct3DGui::selectAllImagesForMasks()
{
    qDebug() << " select all ";
    useForMaskingCheck->setChecked(true);
    // Runs over the calibrated cameras and not over the icons, so the flag is cleared even for an
    // image whose icon has not been made. The test in the loop then skips the missing icon.
    for (int i = 0; i < calibrationInfo->get_cam_count(); ++i) {
        setFlagAt(projectInfo->silhouetteIgnored, i, false);
        if (static_cast<std::size_t>(i) < alignedIcons.size())
            alignedIcons[static_cast<std::size_t>(i)]->refreshToNormal(i);
    }
}

void HvReconstruct3DGui::unselectAllImagesForMasks()
{
    qDebug() << " unselect all ";
    useForMaskingCheck->setChecked(false);
    for (int i = 0; i < calibrationInfo->get_cam_count(); ++i) {
        // The mirror image of selecting all: true means left out. With three cameras and an empty
        // flag list the loop grows the list to three set entries.
        setFlagAt(projectInfo->silhouetteIgnored, i, true);
        if (static_cast<std::size_t>(i) < alignedIcons.size())
            alignedIcons[static_cast<std::size_t>(i)]->refreshToNormal(i);
    }
}

void HvReconstruct3DGui::selectSegmentedImageHandler(bool checked)
{
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(handlerRadioStyle));
    if (checked) {
        // The handler changes no flags itself. The signal travels through the settings dialog and
        // returns to the slot that does.
        Q_EMIT selectAllImagesForMasksSignal();
        selectSegmentedRadio->setToolTip(tr("Deselect All Segmented Images"));
    } else {
        selectSegmentedRadio->setToolTip(tr("Select All Segmented Images"));
        Q_EMIT unselectAllImagesForMasksSignal();
    }
}

void HvReconstruct3DGui::warningMessage()
{
    // Called by the extraction when all images are shown, and calls it again after a yes. The
    // circle ends because the switch to the aligned images has to uncheck the action tested there.
    // A no leaves the images unlocked and disables the lock.
    if (!askToSwitchToAlignedImages()) {
        lockImageAction->setEnabled(false);
        return;
    }
    runSilhouetteExtraction();
}

// Entry into the mask stage, with two outcomes. If at least one confirmed mask takes part, the
// propagation starts right away; otherwise the window is set up for the user to lock an image and
// mark it.
void HvReconstruct3DGui::runSilhouetteExtraction()
{
    if (viewAllImagesAction->isChecked()) {
        warningMessage();
        return;
    }
    penWidthSlider->setValue(markerItem->penWidth());
    maskLayerButton->setEnabled(false);
    selectSegmentedRadio->setEnabled(true);
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(activeRadioStyle));
    useForMaskingCheck->setEnabled(true);
    lockImageAction->setEnabled(true);
    mask2DButton->setChecked(true);
    *contextData->currentProcess = 2;
    projectData->workflowStage = 2;
    Q_EMIT refreshImageIconsSignal();
    // The stage works with method 2, so another method chosen before is replaced here. The
    // comparison saves selecting it again in the worker when it is already set.
    if (sharedData2D->segmentationMethod != 2) {
        sharedData2D->segmentationMethod = 2;
        singleView->selectSuperPixelGraphCut();
    }
    // An enabled refine button also counts as proof that masks exist. Once noted, this stays set
    // for later runs, even when the button is disabled again.
    if (masksAvailable || refineButton->isEnabled()) {
        masksAvailable = true;
        maskLayerButton->setEnabled(true);
    } else {
        maskLayerButton->setEnabled(false);
    }

    // Counts the images whose mask is confirmed and which are not left out. With confirmed flags
    // 1, 1, 0 and ignore flags 0, 1 the first image counts, the second is excluded and the third
    // has no mask, so the result is 1 and the propagation starts.
    int usable = 0;
    const int aligned = static_cast<int>(projectInfo->calibratedImageFileNames.size());
    for (int i = 0; i < aligned; ++i)
        usable += flagAt(projectInfo->silhouetteFixed, i) && !flagAt(projectInfo->silhouetteIgnored, i) ? 1 : 0;
    if (usable > 0) {
        lockImageAction->setEnabled(false);
        toolState.pair(Stage::Mask2D, false);
        // The flag of an earlier stop must be cleared before the start. Left set, it would make
        // the post-processing take this run for an interrupted one and return without turning the
        // tools back on.
        contextData->propagationStop.reset();
        propagation->start();
        return;
    }

    // From here on there is nothing to propagate yet. The view switches and the later stages are
    // held back while the user marks an image, and the lock is the way forward.
    viewAllImagesAction->setEnabled(false);
    viewAlignedImagesAction->setEnabled(false);
    lockImageAction->setEnabled(true);
    for (Stage s : {Stage::Mask3D, Stage::Mask2D, Stage::Texturing, Stage::Refinement})
        toolState.pair(s, false);
    // With the current image taking part, or the 3D mask button checked, the stages stay withdrawn
    // and marking can begin.
    if (useForMaskingCheck->isChecked() || mask3DButton->isChecked())
        return;
    hv::gui::ui().message(this, QMessageBox::Information, tr("Warning"), tr("Select at least one image.  "),
                          QMessageBox::Ok, QMessageBox::Ok);
    // No image was chosen, so the two mask stages are given back. Texturing and refinement return
    // just when masks exist and the model stage had been reached before.
    toolState.pair(Stage::Mask3D, true);
    toolState.pair(Stage::Mask2D, true);
    mask2DButton->setChecked(false);
    if (masksAvailable && modelStageReached) {
        toolState.pair(Stage::Texturing, true);
        toolState.pair(Stage::Refinement, true);
    }
}

void HvReconstruct3DGui::runSingleSilhouetteExtraction()
{
    // Returns at once. The mask is picked up by the handler of the worker's finished signal.
    singleView->start();
}

void HvReconstruct3DGui::confirmSilhouette()
{
    // The index is copied before the task is queued, so the task keeps the image that was
    // confirmed even if another one is displayed meanwhile.
    const int index = currentAlignedIndex;
    // The propagation reads and clears this flag; it is set before the task
    // can announce the confirmation that lets a propagation start.
    projectData->propagationPending.store(1);
    // Only an index inside the camera range raises the counter and withdraws the tools. For any
    // other index the tools are left alone, so they do not end up waiting for a signal.
    const bool confirmable = index >= 0 && index < calibrationInfo->get_cam_count();
    if (confirmable)
        ++confirmationsPending;
    // The future is kept so that closing can wait for the task. The task works on the raw project
    // pointers, which must not be freed before that wait is over.
    confirmations.addFuture(QtConcurrent::run(&confirmSilhouetteTask, index, projectInfo, projectData, sharedData2D));
    // 2D masking and the lock wait for the task's signal: a propagation
    // started before would read a half-written confirmation.
    if (confirmable) {
        toolState.pair(Stage::Mask2D, false);
        lockImageAction->setEnabled(false);
    }
    // An existing visual hull is enough for refinement and texturing, so these two do not wait for
    // the confirmation.
    if (projectData->visualHullSurfaceValid) {
        std::cout << " has visual hull " << std::endl;
        toolState.pair(Stage::Refinement, true);
        toolState.pair(Stage::Texturing, true);
    }
}

void HvReconstruct3DGui::silhouetteConfirmed()
{
    // A confirmation of a project that has since been closed counts for nothing.
    if (confirmationsPending == 0)
        return;
    // Lowered once per signal, matching the one raise per confirmation. The test above keeps it
    // from going below zero.
    --confirmationsPending;
    enableMultiViewSilhouetteComputation();
    enableImageLocker();
}

// Blocks the calling thread until the queued confirmations are done. Zeroing the counter
// afterwards makes a signal that is still waiting in the event queue be ignored when it is
// delivered.
void HvReconstruct3DGui::finishConfirmations()
{
    confirmations.waitForFinished();
    confirmations.clearFutures();
    confirmationsPending = 0;
}

void HvReconstruct3DGui::preProcessMVSPGCStart()
{
    // Unloading the project is withdrawn together with the other stages, since the running
    // propagation still uses the project's data. The finish handler gives it back.
    for (QPushButton* b : {mask3DButton, executeMaskButton, confirmMaskButton, refineButton, textureButton})
        b->setEnabled(false);
    for (QAction* a : {lockImageAction, mask3DAction, refineSurfaceAction, texturingAction, unloadProjectAction})
        a->setEnabled(false);
}

void HvReconstruct3DGui::postProcessMVSPGCFinish()
{
    // An interrupted run has no result to show, so this resets the progress and leaves the tools
    // as they are.
    if (contextData->propagationStop.isInterrupted()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    // The run may have produced a new surface, so the export rule is checked here as well as on
    // the data signals.
    updateExportActions();
    std::cout << " enable mesh refiner post MVSPGC " << std::endl;
    for (QAction* a :
         {refineSurfaceAction, viewAllImagesAction, viewAlignedImagesAction, texturingAction, lockImageAction})
        a->setEnabled(true);
    mask3DButton->setEnabled(true);
    textureButton->setEnabled(true);
    settingsFollowStage();
    mask2DButton->setEnabled(true);
    // The button is enabled before it is unchecked, and it ends up off: the finished stage can be
    // entered again but is not active.
    mask2DButton->setChecked(false);
    mask2DAction->setEnabled(true);
    mask3DAction->setEnabled(true);
    for (QAction* a : {pointCloudAction, pointCloudModeAction, surfaceAction, texturedSurfaceModeAction,
                       sparsePointsAction, initialModelAction})
        a->setEnabled(true);
    sparsePointsAction->setChecked(false);
    initialModelAction->setChecked(true);
    unloadProjectAction->setEnabled(true);
    // The layer is switched on before the silhouette is reloaded, and the project info is saved
    // last, after the window has been brought up to date.
    Q_EMIT displayMasksSignal(true);
    Q_EMIT reloadSilhouetteSignal();
    Q_EMIT saveProjectInfoSignal();
    clearProgress();
}

void HvReconstruct3DGui::processSPImageStackAction()
{
    // Methods 0 and 3 store their number and disable the lock. Unlike methods 1 and 2 they select
    // nothing in the single-image worker and leave the 2D mask stage available.
    sharedData2D->segmentationMethod = 0;
    lockImageAction->setEnabled(false);
}

void HvReconstruct3DGui::processGCPropagationAction()
{
    sharedData2D->segmentationMethod = 1;
    lockImageAction->setEnabled(false);
    // The worker has to be switched along with the shared number; with just one of them changed,
    // the next single mask would be made by another method than the one recorded.
    singleView->selectGrabCut();
    toolState.pair(Stage::Mask2D, false);
}

void HvReconstruct3DGui::processSPGCPropagationAction()
{
    // The same number and worker choice that the mask stage sets by itself, so entering the stage
    // afterwards keeps this selection.
    sharedData2D->segmentationMethod = 2;
    lockImageAction->setEnabled(false);
    singleView->selectSuperPixelGraphCut();
    toolState.pair(Stage::Mask2D, false);
}

void HvReconstruct3DGui::processVolGCAction()
{
    sharedData2D->segmentationMethod = 3;
    lockImageAction->setEnabled(false);
}

// The GrabCut propagation's stop flag; nothing in this window starts that propagation.
void HvReconstruct3DGui::stopGCPropagation()
{
    projectData->grabCutPropagationStop.store(1);
}

void HvReconstruct3DGui::enableGCPropagation()
{
    // Takes back the request of the stop function above. The flag keeps its value until one of the
    // two is called, so a stop remains in force until it is cleared here.
    projectData->grabCutPropagationStop.store(0);
}
