// The model stages of the main window: the hull mesh built after mask
// propagation, the surface refinement with its pause, and the texturing.
#include "hvreconstruct3dgui.h"

#include "settingspanel.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/workers/workerport.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <vtkPolyData.h>

#include <algorithm>

namespace
{
// Both indicator states point to the same image, so a radio given this style looks alike whether
// checked or not. It is applied together with disabling the radio.
const char* inactiveRadioStyle = "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: "
                                 "url(:/Selection_radio_icon1.png); } QRadioButton::indicator::unchecked{ width: "
                                 "13px; height: 13px;  image: url(:/Selection_radio_icon1.png); } ";
// A refined mesh with this many faces or more is too heavy for the 3D
// selection tools.
constexpr int editableFaceLimit = 150000;
// The pause pixmap is scaled to this size and enableMeshRefinerPause fixes the execute button to
// it, so icon and button change together.
const QSize pauseFaceSize(24, 24);
} // namespace

// Needs the three workers, the progress bar and the settings dialog to exist already. Call it once
// per window: a second call would double the connections, and a doubled finish slot would take the
// end of a closed project's run for a live one, because endOfClosedProject answers true only once
// per entry.
void HvReconstruct3DGui::connectReconstruction()
{
    using W = HvReconstruct3DGui;
    using P = hv::gui::WorkerPort;
    pauseIcon = QIcon(
        QPixmap(QStringLiteral(":/pause.png")).scaled(pauseFaceSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));

    connect(projectData, &hv::ProjectData::hasNewDataVisualHullPoints, this, &W::generateMesh);
    connect(this, &W::generateMeshSignal, this, &W::generateMesh);

    connect(hullMesher.get(), &P::finished, this, &W::hullMeshFinished);
    connect(hullMesher.get(), &P::percentageCompleted, progressBar, &QProgressBar::setValue);
    connect(hullMesher.get(), &P::displayProcessInfoSignal, this, &W::displayProcessInfo);

    connect(refiner.get(), &P::displayProcessInfoSignal, this, &W::displayProcessInfo);
    // Qt calls slots in the order they were connected, so enableMeshRefinerPause runs first and
    // the disabling slots have the last word on any widget they share with it.
    for (void (W::*slot)() :
         {&W::enableMeshRefinerPause, &W::disableImageLocker, &W::disableCalibration, &W::disableTexturing,
          &W::disable3DMaskButton, &W::disableSilhouetteComputation, &W::disable3DEditting})
        connect(refiner.get(), &P::started, this, slot);
    connect(refiner.get(), &hv::gui::RefinerPort::meshInitializedSignal, settingsDialog,
            &TabDialog::skipVHInitializationSignal);
    // This slot is connected ahead of stopChecking3DEditingTools and clears both the stop flag and
    // refinementPaused, so a later slot on the same signal can no longer learn from them how the
    // run ended.
    connect(refiner.get(), &P::finished, this, &W::postProcessMeshReineFinish);
    connect(refiner.get(), &P::finished, this, &W::stopChecking3DEditingTools);
    // Refinement results are saved when the refiner announces them. postProcessMeshReineFinish
    // emits no save itself, unlike the finish slots of the hull mesh and the texture.
    connect(refiner.get(), &hv::gui::RefinerPort::hasNewDataToSaveSignal, this, &W::saveProjectInfoSignal);
    connect(refiner.get(), &hv::gui::RefinerPort::hasNewDataToSaveSignal, this, &W::saveProjectDataSignal);
    connect(refiner.get(), &P::percentageCompleted, progressBar, &QProgressBar::setValue);

    connect(texturer.get(), &P::displayProcessInfoSignal, this, &W::displayProcessInfo);
    connect(texturer.get(), &P::percentageCompleted, progressBar, &QProgressBar::setValue);
    for (void (W::*slot)() : {&W::preProcessComputeTexture, &W::disable3DMaskButton, &W::disableSilhouetteComputation,
                              &W::disableReconstruction, &W::disableImageLocker})
        connect(texturer.get(), &P::started, this, slot);
    connect(texturer.get(), &P::finished, this, &W::texturingFinished);
}

// Tells a finish slot whether the ended run is listed in stoppedStages. A true answer uses up the
// entry, so each finish slot asks once and keeps the result.
bool HvReconstruct3DGui::endOfClosedProject(hv::gui::WorkerPort* port)
{
    const auto stopped = std::find(stoppedStages.begin(), stoppedStages.end(), port);
    if (stopped == stoppedStages.end())
        return false;
    // Removing just this one entry lets the next run of the same worker be handled as a normal
    // end.
    stoppedStages.erase(stopped);
    return true;
}

// True means that the user agreed and the switch signal went out, not that the switch was
// verified. The callers start their stage again, and that stage tests viewAllImagesAction a second
// time.
bool HvReconstruct3DGui::askToSwitchToAlignedImages()
{
    const auto answer = hv::gui::ui().message(
        this, QMessageBox::Warning, tr("Warning"),
        tr("System will switch to Aligned Image mode.This ineffect will load Aligned Images in image icon tray"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer != QMessageBox::Ok)
        return false;
    Q_EMIT switchToCalibratedImagesSignal();
    return true;
}

// Returns true when the stage may go ahead, either because nothing would be lost or because the
// user accepted the loss. Stages other than Refinement and Mask2D pass without a question.
bool HvReconstruct3DGui::keepsLaterResults(hv::gui::Stage stage)
{
    QString lost;
    // A refined model without a valid texture is replaced without asking.
    if (stage == hv::gui::Stage::Refinement && projectData->optimizedTextureValid) {
        lost = tr("Surface Refinement replaces the refined model and discards its texture.");
    } else if (stage == hv::gui::Stage::Mask2D && projectData->visualHullSurfaceValid) {
        // Only a run that propagates builds a new hull mesh.
        const int aligned = static_cast<int>(projectInfo->calibratedImageFileNames.size());
        // The flag vectors may be shorter than the image list, and a missing entry counts as not
        // set. With five aligned images and three entries, images 3 and 4 read as false.
        const auto flag = [](const std::vector<unsigned char>& flags, int i) {
            return i < static_cast<int>(flags.size()) && flags[static_cast<std::size_t>(i)] != 0;
        };
        // One image that is fixed and not ignored is enough. With fixed 1,0,1 and ignored 1,0,0,
        // image 0 is passed over and image 2 sets the result.
        bool propagates = false;
        for (int i = 0; i < aligned && !propagates; ++i)
            propagates = flag(projectInfo->silhouetteFixed, i) && !flag(projectInfo->silhouetteIgnored, i);
        if (propagates)
            lost = tr("Propagating the masks builds a new hull mesh and discards the current one with its texture.");
    }
    if (lost.isEmpty())
        return true;
    // Cancel is the default button, so a hasty confirmation keeps the existing results.
    return hv::gui::ui().message(this, QMessageBox::Question, tr("Warning"), lost + QLatin1Char(' ') + tr("Continue?"),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

// ---------------------------------------------------------------- hull mesh

void HvReconstruct3DGui::generateMesh()
{
    // The voxels are cubes: the side divides the longest box edge into 100,
    // and each axis has as many voxels as the box stores for it.
    const float longest = *std::max_element(projectInfo->boxWidths, projectInfo->boxWidths + 3);
    // A box of 2.0 by 1.0 by 0.5 gives a side of 0.02. To span that box, boxDivisions has to hold
    // 100, 50 and 25, so the divisions must be derived with the same 100.
    const float side = longest / 100.0f;
    hullMesher->setVoxelSideLengths(side, side, side);
    hullMesher->setVoxelGridDimensions(projectInfo->boxDivisions[0], projectInfo->boxDivisions[1],
                                       projectInfo->boxDivisions[2]);
    vtkPolyData* points = projectData->visualHullPoints;
    if (!projectData->visualHullPointsValid || !points || points->GetNumberOfPoints() == 0)
        return;
    // A run in progress keeps its input; the points of this call are not lost
    // with it, since the next propagation announces them again.
    if (hullMesher->isRunning())
        return;
    // The input and the pending mark are set before start, so the new run finds them in place.
    hullMesher->setVisualHullPoints(points);
    hullMesher->setUpdatePending();
    hullMesher->start();
}

void HvReconstruct3DGui::hullMeshFinished()
{
    // Tested before anything else, so that a run left over from a closed project neither shows a
    // message nor triggers a save.
    if (endOfClosedProject(hullMesher.get()))
        return;
    if (!hullMesher->lastRunSucceeded()) {
        // The previous surface and the saved project stay as they were.
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("The hull mesh could not be built from the masks. Correct the masks and propagate "
                                 "them again."),
                              QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    enable3dEditting();
    enableMeshRefiner();
    enableMeshing();
    Q_EMIT saveProjectDataSignal();
    clearProgress();
}

// ---------------------------------------------------------------- refinement

void HvReconstruct3DGui::warningMessageOne()
{
    if (!askToSwitchToAlignedImages())
        return;
    // This enters refineMesh a second time. It gets past the image mode test only if the slots of
    // the switch signal have unchecked viewAllImagesAction by now.
    refineMesh();
    if (viewAlignedImagesAction->isChecked()) {
        refineButton->setEnabled(false);
        refineSurfaceAction->setEnabled(false);
    }
}

void HvReconstruct3DGui::refineMesh()
{
    // The test comes before any change of state, so cancelling the question leaves the stage and
    // the widgets as they were.
    if (viewAllImagesAction->isChecked()) {
        warningMessageOne();
        return;
    }
    // The stage is set before the refresh signal, so that slots reading it find the new value.
    projectData->workflowStage = 3;
    Q_EMIT refreshImageIconsSignal();
    for (QAction* a : {pointCloudAction, pointCloudModeAction, wireframeAction, wireframeModeAction, surfaceAction,
                       texturedSurfaceModeAction})
        a->setEnabled(false);
    selectSegmentedRadio->setEnabled(false);
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(inactiveRadioStyle));
    useForMaskingCheck->setEnabled(false);
    undoAction->setEnabled(false);
    redoAction->setEnabled(false);
    sparsePointsAction->setEnabled(true);
    initialModelAction->setChecked(false);
    // A running refinement keeps its stop flag. Resetting it here could cancel a pause that was
    // requested but not yet noticed by the run.
    if (refiner->isRunning())
        return;
    // An interrupt left from an earlier run would stop the new one, and the finish slot would take
    // it for stopped, so the flag is cleared before start.
    contextData->refinementStop.reset();
    refiner->resetIterations();
    refiner->start();
}

// Acts as a toggle: a running refiner is asked to stop, an idle one is started. The finish slot
// does the rest once the run has really ended.
void HvReconstruct3DGui::pauseOrResumeRefinement()
{
    Q_EMIT clear3DHullDisplay();
    if (refiner->isRunning()) {
        // The button is locked after one click, because the request takes effect only when the run
        // ends.
        execute3DButton->setIcon(okIcon);
        execute3DButton->setEnabled(false);
        // The run returns at its next test of the flag; the 3D editing tools
        // wait for that end (postProcessMeshReineFinish), since the refiner
        // may still replace the mesh until then.
        contextData->refinementStop.interrupt();
        // The stop flag says that the run was interrupted, while this one says that the user
        // paused it here. The finish slot offers the editing tools and the paused text only for
        // the latter.
        refinementPaused = true;
        return;
    }
    execute3DButton->setIcon(pauseIcon);
    // Unlike refineMesh, this path does not call resetIterations, so the refiner's iteration state
    // is left alone.
    contextData->refinementStop.reset();
    refiner->start();
}

// Runs when the refiner starts. It locks the other stages and the settings pages, leaves the
// sparse points and the initial model available for viewing, and turns the execute button into the
// pause button.
void HvReconstruct3DGui::enableMeshRefinerPause()
{
    boxModeAction->setEnabled(false);
    settingsDialog->calibrationPage()->setEnabled(false);
    settingsDialog->reconstructionPage()->setEnabled(false);
    sparsePointsAction->setEnabled(true);
    sparsePointsAction->setChecked(false);
    initialModelAction->setEnabled(true);
    surfaceModeAction->setEnabled(false);
    texturedSurfaceAction->setEnabled(false);
    execute3DButton->setIcon(pauseIcon);
    for (QAction* a : {rubberBandSelectAction, boundingCubeSelectAction, executeFilterAction, viewAllImagesAction,
                       viewAlignedImagesAction, mask3DAction, mask2DAction, refineSurfaceAction})
        a->setEnabled(false);
    for (QPushButton* b : {mask3DButton, mask2DButton, refineButton})
        b->setEnabled(false);
    execute3DButton->setFixedSize(pauseFaceSize);
    execute3DButton->setEnabled(true);
}

// Sorts the end of a run into closed project, stop, failure or success, and unlocks the window to
// match. The outcome is read into locals first, because the shared flags are cleared before the
// widgets are set.
void HvReconstruct3DGui::postProcessMeshReineFinish()
{
    settingsDialog->enableTabs();
    // Called on its own line, so the entry is used up even when no project is open. A leftover
    // entry would swallow the end of a later run.
    const bool closed = endOfClosedProject(refiner.get());
    if (closed || !contextData->projectOpen) {
        settingsDialog->reconstructionPage()->setEnabled(true);
        return;
    }
    const bool stopped = contextData->refinementStop.isInterrupted();
    // A stopped run is never counted as failed, even if the worker reports no success, so
    // texturing stays open after a pause.
    const bool failed = !stopped && !refiner->lastRunSucceeded();
    const bool paused = refinementPaused;
    refinementPaused = false;
    contextData->refinementStop.reset();

    mask3DButton->setEnabled(true);
    mask3DButton->setChecked(false);
    mask3DAction->setEnabled(true);
    for (QAction* a : {pointCloudAction, pointCloudModeAction, wireframeAction, wireframeModeAction, surfaceAction,
                       surfaceModeAction})
        a->setEnabled(true);
    refineButton->setEnabled(true);
    refineButton->setChecked(false);
    // A failed refinement opens no texturing; it can be run again.
    textureButton->setEnabled(!failed);
    initialModelAction->setEnabled(true);
    refinedModelAction->setEnabled(true);
    refinedModelAction->setChecked(true);
    boxModeAction->setEnabled(false);
    settingsFollowStage();
    viewAllImagesAction->setEnabled(true);
    viewAlignedImagesAction->setEnabled(true);
    executeMaskButton->setEnabled(false);
    refineSurfaceAction->setEnabled(true);
    texturingAction->setEnabled(!failed);
    updateExportActions();
    importModelAction->setEnabled(false);
    mask2DButton->setEnabled(true);
    mask2DAction->setEnabled(true);
    execute3DButton->setIcon(okIcon);
    execute3DButton->setEnabled(false);
    // The selection tools open only after a pause, not after a run that ended by itself. A mesh of
    // 149999 faces gets them, one of 150000 does not.
    if (paused && display3D->getNumberOfFaces() < editableFaceLimit) {
        for (QAction* a : {rubberBandSelectAction, executeFilterAction, boundingCubeSelectAction})
            a->setEnabled(true);
    }
    // A pause is no failure: the bar does not read 0 % of a run that did its
    // work, and the line says what became of it, for nothing resumes the run.
    if (!failed)
        clearProgress();
    if (paused) {
        statusLabel->setWordWrap(true);
        statusLabel->setText(tr("Refinement paused. The model refined so far is kept. Click on Texturing icon."));
    }
    // The message comes last, so the controls are already set for another attempt when it appears.
    if (failed)
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("Surface refinement failed. The last saved model is kept; run Surface Refinement "
                                 "again."),
                              QMessageBox::Ok, QMessageBox::Ok);
}

// Only locks the two entries to refinement; it starts no worker.
void HvReconstruct3DGui::runReconstruction()
{
    refineButton->setEnabled(false);
    refineSurfaceAction->setEnabled(false);
}

void HvReconstruct3DGui::changeProcess3DToPause()
{
    if (*contextData->currentProcess != 3)
        return;
    execute3DButton->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    contextData->refinementStop.reset();
}

// ---------------------------------------------------------------- texturing

void HvReconstruct3DGui::warningMessageTwo()
{
    if (!askToSwitchToAlignedImages())
        return;
    generateTexture();
    if (viewAlignedImagesAction->isChecked()) {
        textureButton->setEnabled(false);
        texturingAction->setEnabled(false);
    }
}

void HvReconstruct3DGui::generateTexture()
{
    selectSegmentedRadio->setEnabled(false);
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(inactiveRadioStyle));
    useForMaskingCheck->setEnabled(false);
    if (viewAllImagesAction->isChecked()) {
        warningMessageTwo();
        return;
    }
    settingsDialog->calibrationPage()->setEnabled(false);
    settingsDialog->reconstructionPage()->setEnabled(false);
    refinedModelAction->setEnabled(true);
    refinedModelAction->setChecked(true);
    sparsePointsAction->setEnabled(true);
    initialModelAction->setEnabled(true);
    boxModeAction->setEnabled(false);
    for (QAction* a : {pointCloudAction, wireframeAction, surfaceAction})
        a->setEnabled(true);
    texturedSurfaceAction->setEnabled(false);
    *contextData->currentProcess = 4;
    projectData->workflowStage = 4;
    Q_EMIT refreshImageIconsSignal();
    // The settings above are applied even when a run is in progress, but that run keeps its mesh
    // type and its stop flag.
    if (texturer->isRunning())
        return;
    contextData->texturingStop.reset();
    // The mesh type is handed over before start, so the run textures the mesh that is active at
    // this moment.
    texturer->setMeshType(projectData->activeMesh);
    texturer->start();
    if (contextData->texturingStop.isInterrupted())
        Q_EMIT percentageCompleted(0);
}

// Starts the texturer with the mesh type and stop flag as they stand. The widgets are handled by
// the slots connected to its started signal.
void HvReconstruct3DGui::generateTextureOpMesh()
{
    if (!texturer->isRunning())
        texturer->start();
}

void HvReconstruct3DGui::preProcessComputeTexture()
{
    if (!contextData->projectOpen)
        return;
    execute3DButton->setEnabled(false);
    for (QAction* a : {boundingCubeSelectAction, executeFilterAction, rubberBandSelectAction, viewAllImagesAction,
                       viewAlignedImagesAction})
        a->setEnabled(false);
}

void HvReconstruct3DGui::postProcessComputeTexture()
{
    // After a stop the textured view stays disabled, as generateTexture left it. The flag is not
    // cleared here; the next generateTexture does that.
    if (contextData->texturingStop.isInterrupted())
        return;
    for (QAction* a : {viewAllImagesAction, viewAlignedImagesAction, texturedSurfaceAction, pointCloudAction,
                       wireframeAction, surfaceAction})
        a->setEnabled(true);
    settingsFollowStage();
    refinedModelAction->setEnabled(true);
    refinedModelAction->setChecked(true);
    sparsePointsAction->setEnabled(true);
    initialModelAction->setEnabled(true);
    boxModeAction->setEnabled(false);
}

void HvReconstruct3DGui::texturingFinished()
{
    if (endOfClosedProject(texturer.get()))
        return;
    const bool stopped = contextData->texturingStop.isInterrupted();
    const bool made = texturer->lastRunSucceeded();
    enableTextureGenerator();
    // Only a finished texture is saved; a failed run leaves the saved project as it was.
    if (made)
        Q_EMIT saveProjectDataSignal();
    enable3DMaskButton();
    enableSilhouetteComputation();
    enableMeshRefiner();
    // This enables the textured view for every run that was not stopped, including a failed one,
    // so the failure branch below has to come after it to disable the view again.
    postProcessComputeTexture();
    if (made)
        clearProgress();
    // A stop was requested, so it ends without a message; only a run that neither succeeded nor
    // was stopped is reported.
    if (made || stopped)
        return;
    texturedSurfaceAction->setEnabled(false);
    hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                          tr("Texturing failed. The last saved model is kept; run Texturing again."), QMessageBox::Ok,
                          QMessageBox::Ok);
}
