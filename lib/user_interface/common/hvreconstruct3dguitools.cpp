// The workflow tool state: which stages and tools are usable.
#include "hvreconstruct3dgui.h"

#include "user_interface/visualization_3d/display3dwindow.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/utility-2d/imagecompressor.h"
#include "settingspanel.h"
#include "user_interface/workers/workerport.h"

#include <QAction>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <iostream>

using hv::gui::Stage;
using hv::gui::Tool;

namespace
{
// Both indicator states name the same picture, so a radio button with this style looks the same
// checked or unchecked.
const char* lockedRadioStyle =
    "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: url(:/Selection_radio_icon1.png); } "
    "QRadioButton::indicator::unchecked{ width: 13px; height: 13px;  image: url(:/Selection_radio_icon1.png); } ";
// Holds the same rules as lockedRadioStyle apart from spacing. enableRadioBtn applies this one and
// enableOperationsLockImageToggle the other, so a change to the locked look has to be made in
// both.
const char* lockedRadioStyleSpaced =
    "QRadioButton::indicator::checked { width: 13px; height: 13px;  image: url(:/Selection_radio_icon1.png); } "
    "QRadioButton::indicator::unchecked {width: 13px; height: 13px; image: url(:/Selection_radio_icon1.png); }";
// Gives the two states different pictures again; enableRadioBtn(false) applies it to end the
// locked look.
const char* normalRadioStyle =
    "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: url(:/Selection_radio_icon.png); } "
    "QRadioButton::indicator::unchecked{ width: 13px; height: 13px;  image: url(:/deSelect_radio_icon.png); } ";
} // namespace

// A new style sheet replaces the one set before, so the locked and normal styles never add up on
// the radio button.
void HvReconstruct3DGui::setRadioStyle(const QString& style)
{
    selectSegmentedRadio->setStyleSheet(style);
}

// Works out the usable stages afresh from projectInfo and projectData. The order counts: later
// steps override earlier ones, and the closing test reads back the tool state that the steps
// before it have left.
void HvReconstruct3DGui::activateValidOperations()
{
    toolState.enable(Tool::Execute3DButton, false);
    // Alignment needs images that are both present and shown. This is a first answer, which the
    // calibrated branch below takes back.
    toolState.pair(Stage::Alignment, projectInfo->imagesPresent && projectInfo->imagesShown);
    if (projectInfo->calibrated) {
        // Turns the stage on but never off: without a defined box, Mask2D stays as earlier calls
        // left it.
        if (projectInfo->boxDefined)
            toolState.pair(Stage::Mask2D, true);
        Q_EMIT enableImageNavigationSignal();
        toolState.pair(Stage::Mask3D, true);
        // Has to follow the Alignment line above, which may just have enabled the stage because
        // the images are still shown.
        toolState.pair(Stage::Alignment, false);
        toolState.check(Tool::AlignButton, false);
        toolState.enable(Tool::AddImagesAction, false);
        toolState.enable(Tool::AddImagesToolAction, false);
    }
    toolState.enable(Tool::TexturedSurfaceAction, false);
    // activeMesh picks the mesh that counts: 0 for the visual hull, 1 for the optimized mesh. With
    // both valid and activeMesh at 1, hullShown is false and refinedShown true, so the loop body
    // runs once.
    const bool hullShown = projectData->visualHullSurfaceValid && projectData->activeMesh == 0;
    const bool refinedShown = projectData->optimizedMeshValid && projectData->activeMesh == 1;
    // When neither mesh is shown, Refinement and Texturing are not switched off here; they keep
    // the state they had.
    for (bool shown : {hullShown, refinedShown}) {
        if (!shown)
            continue;
        toolState.pair(Stage::Refinement, true);
        std::cout << " enable texture as valid operation " << std::endl;
        toolState.pair(Stage::Texturing, true);
    }
    settingsFollowStage();
    // Asks the tools and not the mesh flags, so a tool left enabled by an earlier call counts too,
    // for example TexturingAction after enableTextureGenerator.
    if (!toolState.isEnabled(Tool::RefineButton) && !toolState.isEnabled(Tool::TexturingAction)) {
        // masksAvailable is left alone on this path, so a later enableImageMask can still bring
        // the mask layer button back.
        toolState.enable(Tool::MaskLayerButton, false);
        return;
    }
    masksAvailable = true;
    toolState.enable(Tool::MaskLayerButton, true);
    // Reached with at least one of the two tools enabled; the early return above leaves
    // modelStageReached as it was.
    modelStageReached = true;
}

// At most one of the two pages ends up enabled, since one needs calibrated to be false and the
// other needs it to be true. With calibrated set and nothing running, the reconstruction page is
// open; once any of the five workers runs, both are closed.
void HvReconstruct3DGui::settingsFollowStage()
{
    // The alignment choice matters until the images are aligned, the
    // refinement choices from then on; a project reopened from its files
    // stands where the stage that made them left it. The stages that run
    // with these choices keep both pages locked until they end.
    const bool running = imageCompressor->isRunning() || alignment->isRunning() || planeAlignment->isRunning() ||
                         refiner->isRunning() || texturer->isRunning();
    QTabWidget* pages = settingsDialog->tabs();
    // Comes before the two setTabEnabled calls so that they have the last word on their pages.
    settingsDialog->enableTabs();
    // The index is looked up from the page itself, so the tabs can be reordered without touching
    // this code.
    pages->setTabEnabled(pages->indexOf(settingsDialog->calibrationPage()), !running && !projectInfo->calibrated);
    pages->setTabEnabled(pages->indexOf(settingsDialog->reconstructionPage()), !running && projectInfo->calibrated);
}

void HvReconstruct3DGui::enableCalibration()
{
    toolState.pair(Stage::Alignment, true);
}
void HvReconstruct3DGui::disableCalibration()
{
    toolState.pair(Stage::Alignment, false);
}
void HvReconstruct3DGui::enable3DMaskButton()
{
    toolState.pair(Stage::Mask3D, true);
}
void HvReconstruct3DGui::disable3DMaskButton()
{
    toolState.pair(Stage::Mask3D, false);
}
void HvReconstruct3DGui::enableSilhouetteComputation()
{
    toolState.pair(Stage::Mask2D, true);
}
void HvReconstruct3DGui::enableMultiViewSilhouetteComputation()
{
    enableSilhouetteComputation();
}
void HvReconstruct3DGui::disableSilhouetteComputation()
{
    toolState.pair(Stage::Mask2D, false);
}
void HvReconstruct3DGui::disableMultiViewSilhouetteComputation()
{
    disableSilhouetteComputation();
}
// Enables the stage and nothing more; enableReconstruction also resets refinementStop.
void HvReconstruct3DGui::enableMeshRefiner()
{
    toolState.pair(Stage::Refinement, true);
}

void HvReconstruct3DGui::enableReconstruction()
{
    std::cout << " enable reconstruction " << std::endl;
    toolState.pair(Stage::Refinement, true);
    // Resets the stop state along with enabling the stage, so that a stop left from an earlier run
    // does not carry over into the next one.
    contextData->refinementStop.reset();
}

// Acts just while the aligned images view is checked. In another view the call changes nothing and
// Refinement stays as it is.
void HvReconstruct3DGui::disableReconstruction()
{
    if (viewAlignedImagesAction->isChecked())
        toolState.pair(Stage::Refinement, false);
}

// Sets the button and the action one by one, and also unchecks the button, so texturing is offered
// as not yet chosen. The export actions are brought up to date last, after the tools have their
// new state.
void HvReconstruct3DGui::enableTextureGenerator()
{
    std::cout << " enable texture generator " << std::endl;
    toolState.enable(Tool::TextureButton, true);
    toolState.check(Tool::TextureButton, false);
    toolState.enable(Tool::TexturingAction, true);
    updateExportActions();
}

// Bound to the aligned images view, as disableReconstruction is. Use disableTexturing to switch
// the stage off whatever the view.
void HvReconstruct3DGui::disableTextureGenerator()
{
    if (viewAlignedImagesAction->isChecked())
        toolState.pair(Stage::Texturing, false);
}

void HvReconstruct3DGui::disableTexturing()
{
    toolState.pair(Stage::Texturing, false);
}

// Besides the confirm button this records that masks exist. enableImageMask reads that flag, so
// the mask layer button can return after disableImageMask.
void HvReconstruct3DGui::enableConfirmSilhouette()
{
    masksAvailable = true;
    toolState.enable(Tool::MaskLayerButton, true);
    toolState.enable(Tool::ConfirmMaskButton, true);
}

// Not the exact reverse of enableConfirmSilhouette: the mask layer button and masksAvailable keep
// their values, while LockImageAction is switched off as well.
void HvReconstruct3DGui::disableConfirmSilhouette()
{
    toolState.enable(Tool::LockImageAction, false);
    toolState.enable(Tool::ConfirmMaskButton, false);
}

void HvReconstruct3DGui::enableSVButton()
{
    toolState.enable(Tool::MaskLayerButton, true);
    masksAvailable = true;
    toolState.enable(Tool::ExecuteMaskButton, true);
}

void HvReconstruct3DGui::disableSVButton()
{
    masksAvailable = true;
    toolState.enable(Tool::ExecuteMaskButton, false);
}

void HvReconstruct3DGui::enableImageLocker()
{
    toolState.enable(Tool::LockImageAction, true);
}
void HvReconstruct3DGui::enableLockImage()
{
    enableImageLocker();
}

// Reaches further than enableImageLocker, which gives back LockImageAction alone. The two view
// actions and the two mask buttons must be enabled again by other calls.
void HvReconstruct3DGui::disableImageLocker()
{
    for (Tool t : {Tool::LockImageAction, Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction,
                   Tool::ExecuteMaskButton, Tool::ConfirmMaskButton})
        toolState.enable(t, false);
}

// Passes the flag on instead of true, so before any masks are available this call keeps the button
// disabled.
void HvReconstruct3DGui::enableImageMask()
{
    toolState.enable(Tool::MaskLayerButton, masksAvailable);
}

// Leaves masksAvailable unchanged; that is what lets enableImageMask restore the mask layer button
// afterwards.
void HvReconstruct3DGui::disableImageMask()
{
    for (Tool t : {Tool::MaskLayerButton, Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction})
        toolState.enable(t, false);
}

// Before calibration the request is dropped and both buttons keep their state, so callers need not
// test for it.
void HvReconstruct3DGui::enableImageNavigation()
{
    if (!projectInfo->calibrated)
        return;
    toolState.enable(Tool::NextImageButton, true);
    toolState.enable(Tool::PrevImageButton, true);
}

// Does nothing without a valid visual hull. With locked true the refine and texture tools go off,
// with false they come on.
void HvReconstruct3DGui::enableOperationsLockImageToggle(bool locked)
{
    if (!projectData->visualHullSurfaceValid)
        return;
    // The radio button is disabled and drawn as locked for either value of locked;
    // enableRadioBtn(false) is the call that releases it.
    toolState.enable(Tool::SelectSegmentedRadio, false);
    setRadioStyle(QString::fromLatin1(lockedRadioStyle));
    for (Tool t : {Tool::RefineButton, Tool::TextureButton, Tool::RefineSurfaceAction, Tool::TexturingAction})
        toolState.enable(t, !locked);
}

// The argument means locked, not enabled: true disables the radio button and gives it the locked
// look, false enables it with the normal look.
void HvReconstruct3DGui::enableRadioBtn(bool locked)
{
    setRadioStyle(QString::fromLatin1(locked ? lockedRadioStyleSpaced : normalRadioStyle));
    toolState.enable(Tool::SelectSegmentedRadio, !locked);
}

// TexturedSurfaceAction is left out here; enableMeshViewTools is the call that enables it.
void HvReconstruct3DGui::enableRenderStyles()
{
    for (Tool t : {Tool::BoxModeAction, Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction,
                   Tool::ViewCamerasAction})
        toolState.enable(t, true);
}

// Shares PointCloudAction, WireframeAction and SurfaceAction with enableRenderStyles, but does not
// touch the box mode or the cameras.
void HvReconstruct3DGui::enableMeshViewTools()
{
    for (Tool t : {Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction})
        toolState.enable(t, true);
}

void HvReconstruct3DGui::disableMeshViewTools()
{
    for (Tool t : {Tool::PointCloudAction, Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction})
        toolState.enable(t, false);
}

// WireframeAction is also set by the mesh view and render style methods, and there is no count of
// requests: the last call decides.
void HvReconstruct3DGui::enableMeshing()
{
    toolState.enable(Tool::WireframeAction, true);
}
void HvReconstruct3DGui::disableMeshing()
{
    toolState.enable(Tool::WireframeAction, false);
}
void HvReconstruct3DGui::enableDenseReconstruction()
{
    toolState.enable(Tool::DenseReconstructionAction, true);
}
void HvReconstruct3DGui::disableDenseReconstruction()
{
    toolState.enable(Tool::DenseReconstructionAction, false);
}
void HvReconstruct3DGui::enableProcess3D()
{
    toolState.enable(Tool::Execute3DButton, true);
}
void HvReconstruct3DGui::disableProcess3D()
{
    toolState.enable(Tool::Execute3DButton, false);
}
void HvReconstruct3DGui::disableSubmitHull()
{
    disableProcess3D();
}
void HvReconstruct3DGui::submitHullPostProcess()
{
    disableProcess3D();
}
void HvReconstruct3DGui::showProgressBar()
{
    progressBar->setVisible(true);
}
void HvReconstruct3DGui::hideProgressBar()
{
    progressBar->setVisible(false);
}

namespace
{
// One list serves both the enabling and the disabling method, so a tool added here is switched in
// both directions.
const Tool calibratedImageTools[] = {
    Tool::BoxSelectAction, Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction, Tool::EraserAction,
    Tool::ColorPicker,     Tool::MarkerLayerButton,      Tool::ImageLayerButton,       Tool::MarkersWithMaskButton,
    Tool::PenWidthButton};
}

void HvReconstruct3DGui::enableCalibratedImageOperations()
{
    for (Tool t : calibratedImageTools)
        toolState.enable(t, true);
}

void HvReconstruct3DGui::disableCalibratedImageOperations()
{
    for (Tool t : calibratedImageTools)
        toolState.enable(t, false);
}

// Enables the same nine tools as enableCalibratedImageOperations, from a list of its own; keep the
// two in step when adding a tool.
void HvReconstruct3DGui::enableMarkerTools()
{
    std::cout << " enable marker tools " << std::endl;
    for (Tool t : {Tool::MarkerLayerButton, Tool::ImageLayerButton, Tool::MarkersWithMaskButton, Tool::PenWidthButton,
                   Tool::ColorPicker, Tool::BoxSelectAction, Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction,
                   Tool::EraserAction})
        toolState.enable(t, true);
}

// Not a mirror of enableMarkerTools: PenWidthButton and ColorPicker stay as they are, while
// ExecuteMaskButton, UndoAction and RedoAction go off too.
void HvReconstruct3DGui::disableMarkerTools()
{
    std::cout << " disable marker tools " << std::endl;
    for (Tool t : {Tool::MarkerLayerButton, Tool::ImageLayerButton, Tool::MarkersWithMaskButton,
                   Tool::ExecuteMaskButton, Tool::UndoAction, Tool::RedoAction, Tool::BoxSelectAction,
                   Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction, Tool::EraserAction})
        toolState.enable(t, false);
}

void HvReconstruct3DGui::enableImageTools()
{
    std::cout << " enabling image tools " << std::endl;
    for (Tool t : {Tool::ClearMarkersButton, Tool::ExecuteMaskButton, Tool::BackgroundMarkerAction,
                   Tool::ForegroundMarkerAction, Tool::BoxSelectAction})
        toolState.enable(t, true);
}

// Switches off more than enableImageTools gives back. The confirm, mask layer, pen width, colour,
// undo and redo tools need their own enabling calls afterwards.
void HvReconstruct3DGui::disableImageTools()
{
    std::cout << " disabling image tools " << std::endl;
    for (Tool t : {Tool::ClearMarkersButton, Tool::ConfirmMaskButton, Tool::ExecuteMaskButton, Tool::MaskLayerButton,
                   Tool::PenWidthButton, Tool::SpareToolAction, Tool::ColorPicker, Tool::UndoAction, Tool::RedoAction,
                   Tool::BackgroundMarkerAction, Tool::ForegroundMarkerAction, Tool::BoxSelectAction})
        toolState.enable(t, false);
}

void HvReconstruct3DGui::enable3dEditting()
{
    for (Tool t : {Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction})
        toolState.enable(t, true);
}

void HvReconstruct3DGui::disable3DEditting()
{
    // Unchecks the selection tools before disabling them, so that neither stays checked where the
    // user can no longer release it.
    untoggle3dSelectTools();
    for (Tool t : {Tool::ViewAllImagesAction, Tool::ViewAlignedImagesAction, Tool::RubberBandSelectAction,
                   Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction})
        toolState.enable(t, false);
}

// Tests each tool first, so a tool that is not checked is neither changed nor logged.
void HvReconstruct3DGui::untoggle3dSelectTools()
{
    if (toolState.isChecked(Tool::RubberBandSelectAction)) {
        std::cout << " unchecking rubberband select " << std::endl;
        toolState.check(Tool::RubberBandSelectAction, false);
    }
    if (toolState.isChecked(Tool::BoundingCubeSelectAction)) {
        std::cout << " unchecking bounding cube select " << std::endl;
        toolState.check(Tool::BoundingCubeSelectAction, false);
    }
}

// Sets the three editing tools in both directions from the display's answer, so it can be called
// repeatedly as the mesh changes.
void HvReconstruct3DGui::isOptimizeMeshEditable()
{
    const bool editable = display3D->isOptimizedMeshEditable();
    for (Tool t : {Tool::ExecuteFilterAction, Tool::BoundingCubeSelectAction, Tool::RubberBandSelectAction})
        toolState.enable(t, editable);
}

void HvReconstruct3DGui::checkFor3DEditingTools()
{
    // One timer for the run, restarted by each refinement command.
    if (!editCheckTimer)
        editCheckTimer = new QTimer(this);
    // The interval is 100 ms. Starting a timer that already runs stops it and begins a new
    // interval, so repeated calls never leave two timers running.
    editCheckTimer->start(100);
}

void HvReconstruct3DGui::stopChecking3DEditingTools()
{
    // The timer is made on the first start, so a stop may arrive while it is still null.
    if (editCheckTimer)
        editCheckTimer->stop();
}

// Covers the stages and the single buttons; masksAvailable is not cleared, so enableImageMask
// still works afterwards. LockImageAction is in this list and in that of disableAllActions.
void HvReconstruct3DGui::disableAllButtons()
{
    toolState.enable(Tool::UseForMaskingCheck, false);
    for (Stage s : {Stage::Alignment, Stage::Mask3D, Stage::Mask2D, Stage::Refinement, Stage::Texturing})
        toolState.pair(s, false);
    for (Tool t : {Tool::ConfirmMaskButton, Tool::ExecuteMaskButton, Tool::MarkerLayerButton, Tool::ImageLayerButton,
                   Tool::MaskLayerButton, Tool::MarkersWithMaskButton, Tool::Execute3DButton, Tool::LockImageAction})
        toolState.enable(t, false);
}

void HvReconstruct3DGui::disableAllActions()
{
    for (Tool t : {Tool::LockImageAction, Tool::ForegroundMarkerAction, Tool::BackgroundMarkerAction,
                   Tool::EraserAction, Tool::UndoAction, Tool::RedoAction, Tool::ViewCamerasAction,
                   Tool::WireframeAction, Tool::SurfaceAction, Tool::TexturedSurfaceAction, Tool::BoxModeAction,
                   Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction})
        toolState.enable(t, false);
}

void HvReconstruct3DGui::enableUnloadProject()
{
    // Goes straight to the action and not through toolState, unlike the tool switches above.
    unloadProjectAction->setEnabled(true);
}
// The loader and writer threads report their end here; nothing follows yet.
void HvReconstruct3DGui::disableLoadProject() {}
void HvReconstruct3DGui::disablecreateProject() {}
