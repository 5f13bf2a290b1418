// The main window's 3D editing: the model-editor actions, the flattening run
// and the withdrawal of the editing tools while a selection or flatten runs.
#include "hvreconstruct3dgui.h"

#include "three-D-module/render-3d/flattenregionfilter.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <QAction>
#include <QMessageBox>

using hv::gui::Stage;
using hv::gui::Tool;

void HvReconstruct3DGui::connectModelEditing()
{
    using W = HvReconstruct3DGui;
    using D = Display3DWindow;
    connect(rubberBandSelectAction, &QAction::toggled, display3D, &D::enableSelectDataStyle);
    connect(boundingCubeSelectAction, &QAction::toggled, display3D, &D::enableVolumetricSelectStyle);

    connect(display3D, &D::preProcessFlattenFilterStartSignal, this, &W::preProcessFlattenFilterStart);
    connect(display3D, &D::postProcessFlattenFilterFinishSignal, this, &W::postProcessFlattenFilterFinish);
    // Without this a second flatten could be asked for while the first
    // still reads its mesh.
    connect(display3D, &D::enableSelection, this, &W::offer3dEditingTools);
    connect(display3D, &D::flattenFailedSignal, this, [this](const QString& reason) {
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"), reason, QMessageBox::Ok, QMessageBox::Ok);
    });
    // After the 3D tools have taken the flattened mesh into the project
    // data (their connection is made first), so the writer reads the new mesh.
    hv::Display3DTools* tools3d = display3D->tools();
    for (FlattenRegionFilter* filter : {tools3d->refinedMeshFilter(), tools3d->hullMeshFilter()})
        connect(filter, &QThread::finished, this, [this, filter]() {
            if (filter->lastRunRepaired())
                Q_EMIT saveProjectDataSignal();
        });
}

void HvReconstruct3DGui::preProcessFlattenFilterStart()
{
    toolState.pair(Stage::Refinement, false);
    toolState.pair(Stage::Mask2D, false);
}

void HvReconstruct3DGui::postProcessFlattenFilterFinish()
{
    toolState.pair(Stage::Refinement, true);
    toolState.pair(Stage::Mask2D, true);
}

void HvReconstruct3DGui::offer3dEditingTools(bool on)
{
    if (on) {
        for (Tool t : withdrawnEditingTools)
            toolState.enable(t, true);
        withdrawnEditingTools.clear();
        return;
    }
    for (Tool t : {Tool::RubberBandSelectAction, Tool::BoundingCubeSelectAction, Tool::ExecuteFilterAction}) {
        if (!toolState.isEnabled(t))
            continue;
        toolState.enable(t, false);
        withdrawnEditingTools.push_back(t);
    }
}
