// The 3D-mask stage of the main window: the box around the object in the 3D
// view, its confirmation and the way on to 2D masking.
#include "hvreconstruct3dgui.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

namespace
{
const char* inactiveRadioStyle = "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: "
                                 "url(:/Selection_radio_icon1.png); } QRadioButton::indicator::unchecked{ width: "
                                 "13px; height: 13px;  image: url(:/Selection_radio_icon1.png); } ";
} // namespace

void HvReconstruct3DGui::enableSubmitHull()
{
    selectSegmentedRadio->setEnabled(false);
    selectSegmentedRadio->setStyleSheet(QString::fromLatin1(inactiveRadioStyle));
    useForMaskingCheck->setEnabled(false);
    if (viewAllImagesAction->isChecked()) {
        warningMessageThree();
        return;
    }
    // The image shown again and the box placed: the 3D view draws once.
    const Display3DWindow::RenderHold hold(display3D);
    projectData->workflowStage = 1;
    Q_EMIT refreshImageIconsSignal();
    display3D->add_hull();
    execute3DButton->setIcon(okIcon);
    for (QPushButton* b : {mask3DButton, mask2DButton, refineButton, textureButton})
        b->setEnabled(false);
    for (QAction* a : {mask3DAction, mask2DAction, refineSurfaceAction, texturingAction, lockImageAction})
        a->setEnabled(false);
    execute3DButton->setEnabled(true);
    boxModeAction->setEnabled(true);
}

void HvReconstruct3DGui::warningMessageThree()
{
    if (!askToSwitchToAlignedImages())
        return;
    enableSubmitHull();
}

void HvReconstruct3DGui::process3D(bool)
{
    boxModeAction->setEnabled(false);
    if (*contextData->currentProcess == 3) {
        pauseOrResumeRefinement();
        return;
    }
    if (*contextData->currentProcess != 1)
        return;
    // Applying the box moves, rebuilds and hides it: the 3D view draws once.
    const Display3DWindow::RenderHold hold(display3D);
    // A box too small to span a frame is refused by the view; the stage stays open.
    if (!display3D->save_hull_points()) {
        boxModeAction->setEnabled(true);
        return;
    }
    projectData->markCamerasNotSeeingHull();
    execute3DButton->setEnabled(false);
    for (QAction* a : {viewAllImagesAction, viewAlignedImagesAction, mask2DAction})
        a->setEnabled(true);
    mask2DButton->setEnabled(true);
    executeMaskButton->setEnabled(false);
    if (projectData->visualHullSurfaceValid) {
        refineButton->setEnabled(true);
        refineSurfaceAction->setEnabled(true);
        textureButton->setEnabled(true);
        texturingAction->setEnabled(true);
    }
    Q_EMIT clear3DHullDisplay();
}

void HvReconstruct3DGui::processSubmitHull()
{
    mask2DButton->setEnabled(true);
    mask2DAction->setEnabled(true);
    mask3DButton->setEnabled(true);
    mask3DButton->setChecked(false);
    mask3DAction->setEnabled(true);
    Q_EMIT saveProjectInfoSignal();
    Q_EMIT saveProjectDataSignal();
}
