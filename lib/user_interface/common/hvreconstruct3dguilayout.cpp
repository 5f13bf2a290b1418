// The main window's icons, actions, menus and widgets.
#include "hvreconstruct3dgui.h"

#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "settingspanel.h"

#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectfile.h"
#include "common_libs/SharedData/projectinfo.h"
#include "projectwizard.h"
#include "user_interface/visualization_2d/hviconcontainer.h"
#include "user_interface/visualization_2d/hviconscene.h"
#include "user_interface/visualization_2d/hvimagescene.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/visualization_2d/markerscene.h"
#include "user_interface/visualization_2d/colorpickerlabel.h"
#include "user_interface/worker_threads/imagecreatorthread.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QUndoGroup>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace
{

// Builds an icon with one picture for normal use and a second for when its action or button is
// disabled. Qt picks between them itself, so switching the face takes nothing more than
// setEnabled. No picture is given for the On state, so checking a control does not change its
// face. createIcons passes the file with the _A suffix as the normal picture and the plain name as
// the disabled one; swapping the two arguments would invert the look.
QIcon twoStateIcon(const char* normal, const char* disabled)
{
    QIcon icon(QString::fromLatin1(normal));
    icon.addFile(QString::fromLatin1(disabled), QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// Like twoStateIcon, but the normal picture is forced to size x size pixels. The aspect ratio is
// ignored, so a picture that is not square gets stretched. The disabled picture is added at its
// own size and left for QIcon to fit when painting. A null disabled name is allowed: Qt then
// derives the greyed look from the normal picture.
QIcon scaledIcon(const char* normal, const char* disabled, int size)
{
    QIcon icon(QPixmap(QString::fromLatin1(normal)).scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    if (disabled)
        icon.addFile(QString::fromLatin1(disabled), QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// A style sheet fragment meant to be joined to others with +. The combined strings below are built
// from it at start-up, and objects in one source file are initialised in the order they are
// defined, so it has to stay above them.
const QString hoverRule = QStringLiteral(
    "QPushButton:hover{ border: 1px solid #AAAAAA;  border-radius: 6px; background-color: QLinearGradient(x1: 0, y1: "
    "0, x2: 0, y2: 1, stop: 0 rgba(200, 200, 200, 200), stop: 0.5 rgba(0, 0, 0, 0), stop: 1 rgba(0, 0, 0, 0)) ;}");
const QString checkedRule = QStringLiteral(
    " QPushButton:checked { border: 1px solid #171717;  border-radius: 6px; background-color: #777777 ;} ");
// The order of the pieces matters. Both rules are equally specific, so where they set the same
// property the later one wins: a button that is checked and under the mouse takes its background
// from hoverRule. setupWorkflowBar joins the checked rule last, so there the checked look wins
// instead.
const QString orangeChecked =
    QStringLiteral("QPushButton:checked { color: black; background-color: #e04e10; border: yellow; }  ") + hoverRule;
const QString plainChecked =
    QStringLiteral("QPushButton:checked { color: black; background-color: #none; border: yellow; }  ") + hoverRule;
const QString navigationStyle = QStringLiteral("QPushButton { background-color: #232323; } ") + hoverRule;
const QString menuStyle =
    QStringLiteral(" QMenu { background-color: #232323 ; color: #737373; border: 1px solid #000000 ; };  ");

// Common recipe for the small picture buttons: w and h become a fixed size, so layouts neither
// stretch nor shrink them. The button is returned without a parent; it gets one when a layout that
// belongs to a widget takes it in. Until then the caller's pointer is the sole handle on it.
QPushButton* flatButton(const QString& name, int w, int h, const QString& style, const QString& tip)
{
    auto* b = new QPushButton;
    b->setObjectName(name);
    b->setFlat(true);
    b->setFixedSize(w, h);
    b->setStyleSheet(style);
    b->setToolTip(tip);
    return b;
}

} // namespace

// Has to run before createActions, because QAction::setIcon stores a copy of the QIcon: a member
// loaded afterwards would not reach an action that already took the empty icon. The close, restore
// and minimize icons are loaded in createMenus, and okIcon in setupBottomBar.
void HvReconstruct3DGui::createIcons()
{
    addImagesIcon = twoStateIcon(":/opentf_A.png", ":/opentf.png");
    loadProjectIcon = twoStateIcon(":/loadProject_A.png", ":/loadProject.png");
    lockedIcon = twoStateIcon(":/region_select_tool_A.png", ":/region_select_tool.png");
    unlockedIcon = twoStateIcon(":/region_unselect_tool_A.png", ":/region_unselect_tool.png");
    boxSelectIcon = twoStateIcon(":/box_select_A.png", ":/box_select.png");
    foregroundPenIcon = twoStateIcon(":/foreground_pen_A.png", ":/foreground_pen.png");
    backgroundPenIcon = twoStateIcon(":/background_pen_A.png", ":/background_pen.png");
    penWidthIcon = twoStateIcon(":/pen-width_A.png", ":/pen-width.png");
    eraserIcon = twoStateIcon(":/eraser_A.png", ":/eraser.png");
    undoIcon = twoStateIcon(":/undo_A.png", ":/undo.png");
    redoIcon = twoStateIcon(":/redo_A.png", ":/redo.png");
    pointCloudIcon = twoStateIcon(":/point_cloud_view_A.png", ":/point_cloud_view.png");
    wireframeIcon = twoStateIcon(":/generate_mesh_tool_A.png", ":/generate_mesh_tool.png");
    surfaceIcon = twoStateIcon(":/surface_view_A.png", ":/surface_view.png");
    texturedSurfaceIcon = twoStateIcon(":/apply_texture_tool_A.png", ":/apply_texture_tool.png");
    cameraIcon = twoStateIcon(":/camera_A.png", ":/camera.png");
    recenterIcon = twoStateIcon(":/re-center_A.png", ":/re-center.png");
    sceneModeIcon = twoStateIcon(":/scene_mode_A.png", ":/scene_mode.png");
    rubberBandIcon = twoStateIcon(":/rubberband_select_A.png", ":/rubberband_select.png");
    cubeSelectIcon = twoStateIcon(":/box3d_select_A.png", ":/box3d_select.png");
    executeFilterIcon = twoStateIcon(":/execute_filter_3d_A.png", ":/execute_filter_3d.png");
}

namespace
{

// One line of the action table in createActions. member is the address of the window's own
// pointer, which lets the loop store the new action straight into the class. text is passed
// through tr(), name is used untranslated as the object name, and a null shortcut means the action
// has none.
struct ActionRow {
    QAction** member;
    const char* name;
    const char* text;
    const char* shortcut;
    bool checkable;
    bool enabled;
};

} // namespace

// Creates the window's actions from a table, then adds icons and part of the connections. It needs
// the icons from createIcons and must itself come before createMenus and setupUi, which hand these
// pointers to menus and the tool bar. The few tool bar actions with an icon but no text are made
// in setupUi instead.
void HvReconstruct3DGui::createActions()
{
    undoGroup = new QUndoGroup(this);
    // The two flags at the end of a row are checkable, then enabled. The "Box Mode" row, for
    // example, ends in "Ctrl+D", true, false: a checkable action on Ctrl+D that starts disabled. A
    // new row also needs a matching QAction* member, and it does nothing when chosen until its
    // triggered signal is connected.
    const ActionRow rows[] = {
        {&newProjectAction, "newProjectAction", "New Project", "Ctrl+P", false, true},
        {&loadProjectAction, "loadProjectAction", "Load Project", "Ctrl+L", false, true},
        {&addImagesAction, "addImagesAction", "&Add More Images", "Ctrl+A", false, false},
        {&exportSurfaceAction, "exportSurfaceAction", "Export Model Surface", "Ctrl+M", false, false},
        {&exportTexturedModelAction, "exportTexturedModelAction", "Export Model with Texture", "Ctrl+T", false, false},
        {&importModelAction, "importModelAction", "Import Model", "Ctrl+I", false, false},
        {&quitAction, "quitAction", "Quit", nullptr, false, true},
        {&boxSelectAction, "boxSelectAction", "Box Select", nullptr, true, false},
        {&foregroundMarkerAction, "foregroundMarkerAction", "Foreground Marker", nullptr, true, false},
        {&backgroundMarkerAction, "backgroundMarkerAction", "Background Marker", nullptr, true, false},
        {&eraserAction, "eraserAction", "Eraser", nullptr, true, false},
        {&rubberBandSelectAction, "rubberBandSelectAction", "&Rubber Band Select", nullptr, true, false},
        {&boundingCubeSelectAction, "boundingCubeSelectAction", "&Bounding Cube Select", nullptr, true, false},
        {&executeFilterAction, "executeFilterAction", "&Execute Filter", nullptr, false, false},
        {&pointCloudAction, "pointCloudAction", "Point Cloud", nullptr, false, false},
        {&wireframeAction, "wireframeAction", "Wireframe", nullptr, false, false},
        {&surfaceAction, "surfaceAction", "Surface", nullptr, false, false},
        {&texturedSurfaceAction, "texturedSurfaceAction", "Textured Surface", nullptr, false, false},
        {&viewAllImagesAction, "viewAllImagesAction", "View All Images", nullptr, true, false},
        {&viewAlignedImagesAction, "viewAlignedImagesAction", "View Aligned Images", nullptr, true, false},
        {&sparsePointsAction, "sparsePointsAction", "Sparse Points", nullptr, true, false},
        {&initialModelAction, "initialModelAction", "Initial Model", nullptr, true, false},
        {&refinedModelAction, "refinedModelAction", "Refined Model", nullptr, true, false},
        {&alignImagesAction, "alignImagesAction", "&Image Alignment", nullptr, false, false},
        {&mask3DAction, "mask3DAction", "&3D Masking", nullptr, false, false},
        {&mask2DAction, "mask2DAction", "&2D Masking", nullptr, false, false},
        {&refineSurfaceAction, "refineSurfaceAction", "&Surface Refinement", nullptr, false, false},
        {&texturingAction, "texturingAction", "&Texturing", nullptr, false, false},
        {&settingsAction, "settingsAction", "&Settings", nullptr, false, true},
        {&downloadSamplesAction, "downloadSamplesAction", "Download Sample Imagesets", nullptr, false, true},
        {&onlineManualAction, "onlineManualAction", "Online Manual", nullptr, false, true},
        {&aboutAction, "aboutAction", "&About", nullptr, false, true},
        {&reportBugAction, "reportBugAction", "Report Bug/Idea", nullptr, false, true},
        {&checkUpdatesAction, "checkUpdatesAction", "Check For Updates", nullptr, false, true},
        {&boxModeAction, "boxModeAction", "Box Mode", "Ctrl+D", true, false},
        {&viewCamerasAction, "viewCamerasAction", "View Cameras", nullptr, true, false},
        {&recenterCameraAction, "recenterCameraAction", "ReCenter Camera", nullptr, false, false},
        {&displayImageAction, "displayImageAction", "display image", nullptr, false, true},
        {&removeAllImagesAction, "removeAllImagesAction", "&Remove all Images...", nullptr, false, true},
        {&parameterizeTextureAction, "parameterizeTextureAction", "Parameterize Texture", nullptr, false, false},
        {&denseReconstructionAction, "denseReconstructionAction", "Dense Reconstruction", nullptr, false, false},
        {&viewNormalsAction, "viewNormalsAction", "View Normals", "Ctrl+N", true, true},
        {&lightAction, "lightAction", "Switch on light.", nullptr, false, true},
        {&saveProjectAction, "saveProjectAction", "Save Project", "Ctrl+S", false, false},
        {&submitSelectionAction, "submitSelectionAction", "Submit Selection Data.", nullptr, false, false},
        {&clearSelectionAction, "clearSelectionAction", "Clear Selection Data.", "Ctrl+R", false, false},
        {&saveHullPointsAction, "saveHullPointsAction", "Save Hull Points.", nullptr, false, true},
        {&selectTopAction, "selectTopAction", "select top", "Ctrl+P", false, false},
        {&publishModelAction, "publishModelAction", "Publish Model", "Alt+P", false, false},
        {&unloadProjectAction, "unloadProjectAction", "Unload Existing Project", "Ctrl+U", false, false},
        {&decimateMeshAction, "decimateMeshAction", "&Decimate Mesh", nullptr, false, true},
        {&calibrationSettingsAction, "calibrationSettingsAction", "Calibration Settings", nullptr, false, true},
        {&imageSettingsAction, "imageSettingsAction", "Image Settings", nullptr, false, true},
        {&meshTextureSettingsAction, "meshTextureSettingsAction", "Mesh and Texture Settings", nullptr, false, true},
        {&publishSettingsAction, "publishSettingsAction", "Publish Settings", nullptr, false, true},
        {&densePointsAction, "densePointsAction", "Dense Points", nullptr, true, true},
        {&visualHullPointsAction, "visualHullPointsAction", "Visual Hull Points", nullptr, true, true},
        {&hullMeshTextureAction, "hullMeshTextureAction", "Visual Hull Mesh With Texture", nullptr, true, true},
        {&optimizedMeshTextureAction, "optimizedMeshTextureAction", "Optimized Mesh with Texture", nullptr, true, true},
        {&pointCloudModeAction, "pointCloudModeAction", "point cloud", nullptr, true, true},
        {&wireframeModeAction, "wireframeModeAction", "wireframe", nullptr, true, true},
        {&surfaceModeAction, "surfaceModeAction", "Surface", nullptr, true, true},
        {&texturedSurfaceModeAction, "texturedSurfaceModeAction", "Textured Surface", nullptr, true, true},
        {&grabCutPropagationAction, "grabCutPropagationAction", "Grab Cut Propagation", nullptr, true, true},
        {&volumetricGraphCutAction, "volumetricGraphCutAction", "Volumetric Graph Cut", nullptr, true, true},
        {&superPixelStackAction, "superPixelStackAction", "SuperPixel Image Stack", nullptr, true, true},
        {&superPixelGrabCutAction, "superPixelGrabCutAction", "SuperPixel Grab Cut Propagation", nullptr, true, true},
    };
    for (const ActionRow& s : rows) {
        // The window is the parent, so it deletes the actions. Being a child is not enough for a
        // shortcut to work, though: Qt requires the action to be added to a widget first, which
        // happens when a menu or the tool bar takes it.
        auto* a = new QAction(tr(s.text), this);
        a->setObjectName(QString::fromLatin1(s.name));
        if (s.shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(s.shortcut)));
        a->setCheckable(s.checkable);
        a->setEnabled(s.enabled);
        *s.member = a;
    }
    // Undo and redo are not in the table because the undo group has to build them. The group
    // enables or disables them to follow its active undo stack and appends the command's text to
    // the given prefix, so a setEnabled call made by hand would be overwritten at the next change
    // of that state.
    undoAction = undoGroup->createUndoAction(this, tr("&Undo"));
    undoAction->setObjectName(QStringLiteral("undoAction"));
    undoAction->setIcon(undoIcon);
    undoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    // Forces the icon to show in menus even on platforms or styles where menu icons are hidden by
    // default.
    undoAction->setIconVisibleInMenu(true);
    redoAction = undoGroup->createRedoAction(this, tr("&Redo"));
    redoAction->setObjectName(QStringLiteral("redoAction"));
    redoAction->setIcon(redoIcon);
    redoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    redoAction->setIconVisibleInMenu(true);

    // createMenus loads closeIcon from its file and sets it on this action again. Since the action
    // keeps a copy, a later change of the member does not show up here without that second call.
    quitAction->setIcon(closeIcon);
    // A tooltip defaults to the action's text. Setting it explicitly pins it, so a later setText
    // would leave the old tooltip in place.
    for (QAction* a : {boxSelectAction, foregroundMarkerAction, backgroundMarkerAction, eraserAction})
        a->setToolTip(a->text());
    boxSelectAction->setIcon(boxSelectIcon);
    foregroundMarkerAction->setIcon(foregroundPenIcon);
    backgroundMarkerAction->setIcon(backgroundPenIcon);
    eraserAction->setIcon(eraserIcon);
    rubberBandSelectAction->setIcon(rubberBandIcon);
    boundingCubeSelectAction->setIcon(cubeSelectIcon);
    executeFilterAction->setIcon(executeFilterIcon);
    pointCloudAction->setIcon(pointCloudIcon);
    wireframeAction->setIcon(wireframeIcon);
    surfaceAction->setIcon(surfaceIcon);
    texturedSurfaceAction->setIcon(texturedSurfaceIcon);
    // These workflow icons have a single picture, so their disabled look is the greyed one Qt
    // generates. The workflow bar buttons use separate disabled pictures, and the 2D masking
    // button also has a different normal picture from its menu entry, so changing a picture here
    // does not change the bar.
    alignImagesAction->setIcon(QIcon(QStringLiteral(":/calibrate_flow.png")));
    mask3DAction->setIcon(QIcon(QStringLiteral(":/select_hull_flow.png")));
    mask2DAction->setIcon(QIcon(QStringLiteral(":/select_region_flow.png")));
    refineSurfaceAction->setIcon(QIcon(QStringLiteral(":/reconstruct_flow.png")));
    texturingAction->setIcon(QIcon(QStringLiteral(":/computeTexture.png")));
    // Box mode carries the scene mode picture; boxSelectIcon belongs to boxSelectAction, which is
    // a different tool from this one.
    boxModeAction->setIcon(sceneModeIcon);
    viewCamerasAction->setIcon(cameraIcon);
    recenterCameraAction->setIcon(recenterIcon);
    parameterizeTextureAction->setIcon(QIcon(QStringLiteral(":/texture_map.png")));
    denseReconstructionAction->setIcon(QIcon(QStringLiteral(":/dense_points.png")));
    lightAction->setIcon(QIcon(QStringLiteral(":/bulb.png")));
    saveProjectAction->setIcon(QIcon(QStringLiteral(":/mouse_drag.png")));
    submitSelectionAction->setIcon(QIcon(QStringLiteral(":/ok_tool.png")));
    clearSelectionAction->setIcon(QIcon(QStringLiteral(":/refresh_tool.png")));
    selectTopAction->setIcon(QIcon(QStringLiteral(":/select_top_tool.png")));

    // Just a part of the table is wired here. quitAction, for instance, gets its connection in
    // createMenus. A slot or signal on the receiving side may take fewer arguments than
    // triggered(bool) sends, so the checked flag can simply be dropped.
    connect(displayImageAction, &QAction::triggered, this, &HvReconstruct3DGui::about);
    connect(removeAllImagesAction, &QAction::triggered, this, &HvReconstruct3DGui::removeAllImages);
    connect(aboutAction, &QAction::triggered, this, &HvReconstruct3DGui::about);
    connect(parameterizeTextureAction, &QAction::triggered, this, &HvReconstruct3DGui::parameterizeTexture);
    connect(viewAllImagesAction, &QAction::triggered, this, &HvReconstruct3DGui::switchToAllImagesSignal);
    connect(viewAlignedImagesAction, &QAction::triggered, this, &HvReconstruct3DGui::switchToCalibratedImagesSignal);
    connect(reportBugAction, &QAction::triggered, this, &HvReconstruct3DGui::goToSupportMorvexWebPage);
    connect(onlineManualAction, &QAction::triggered, this, &HvReconstruct3DGui::goToOnlineMorveManual);
}

// Builds the menu bar, the small window menu, the exclusive action groups and the tray icon. The
// actions must already exist, since their pointers are passed on without a check. setupTitleRow
// later places both menu bars, so this must also come before setupUi.
void HvReconstruct3DGui::createMenus()
{
    // The three window icons are loaded before the window menu below, because addAction copies the
    // icon it is given. The title row buttons load the same picture files for themselves.
    closeIcon = QIcon(QStringLiteral(":/close.png"));
    restoreIcon = QIcon(QStringLiteral(":/restore.png"));
    minimizeIcon = QIcon(QStringLiteral(":/min.png"));
    quitAction->setIcon(closeIcon);

    // Style sheets pass down from parent to child, and the menus created through menuBar() are its
    // children. The QMenu::item rules in this sheet therefore reach them and their submenus, while
    // menuStyle, set on the menus further down, supplies background, text colour and border.
    menuBar()->setStyleSheet(QStringLiteral(
        " QMenuBar { background-color:  #232323; } QMenuBar::item:selected { border: 1px solid #AAAAAA; "
        "background-color: QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(200, 200, 200, 200), stop: 0.5 "
        "rgba(0, 0, 0, 0), stop: 1 rgba(0, 0, 0, 0)) ; } QMenuBar::item { background-color: #232323; color: #dddbdb; "
        "} QMenu::item:enabled{ color: #dddbdb ;} QMenu::item:selected{ background-color: rgba(212, 227, 233, 255); "
        "color: #000000 ;} "));
    // A second, separate menu bar for the window menu. It has no parent yet and becomes part of
    // the window when setupTitleRow puts it in the title row. Being outside menuBar(), it does not
    // inherit that bar's sheet and repeats the item rules it needs.
    systemMenuBar = new QMenuBar;
    systemMenuBar->setFixedWidth(35);
    systemMenuBar->setStyleSheet(QStringLiteral(
        " QMenuBar { background-color: #232323; } QMenuBar::item:selected { border: 0px solid #232323; } "
        "QMenuBar::item { background-color: #232323; color: #dddbdb; } QMenu::item:enabled{ color: #dddbdb ;} "
        "QMenu::item:selected{ background-color: rgba(212, 227, 233, 255); color: #000000 ;} "));
    // In a QMenuBar, an entry that has an icon shows the icon and not its text, so the title here
    // is only a placeholder and 35 pixels are enough for the whole bar.
    QMenu* windowMenu = systemMenuBar->addMenu(QIcon(QStringLiteral(":/Mirl.ico")), QStringLiteral("&"));
    windowMenu->setStyleSheet(menuStyle);
    QAction* minimize = windowMenu->addAction(minimizeIcon, tr("&Minimize"));
    restoreAction = windowMenu->addAction(restoreIcon, tr("&Restore"));
    windowMenu->addSeparator();
    // The "Alt+F4" in this label is plain text; no shortcut is set on the entry. Like quitAction
    // and the close button in the title row, it goes through QWidget::close, which sends a close
    // event, so a handler for that event covers all three.
    QAction* closeEntry = windowMenu->addAction(closeIcon, tr("&Close     Alt+F4"));
    connect(minimize, &QAction::triggered, this, &HvReconstruct3DGui::minimizeWin);
    connect(restoreAction, &QAction::triggered, this, &HvReconstruct3DGui::maximizeWin);
    connect(closeEntry, &QAction::triggered, this, &QWidget::close);

    fileMenu = menuBar()->addMenu(tr("&File"));
    // The menus share these action objects with the tool bar where both show the same command.
    // Enabling, checking or renaming an action once therefore changes it in both places. The list
    // order is the order in the menu.
    fileMenu->addActions({newProjectAction, loadProjectAction, saveProjectAction, addImagesAction, exportSurfaceAction,
                          exportTexturedModelAction, importModelAction, quitAction});
    menuBar()->addSeparator();
    QMenu* toolMenu = menuBar()->addMenu(tr("&Tool"));
    QMenu* imageEditorMenu = toolMenu->addMenu(tr("&Image Editor"));
    imageEditorMenu->addActions(
        {boxSelectAction, foregroundMarkerAction, backgroundMarkerAction, eraserAction, undoAction, redoAction});
    QMenu* modelEditorMenu = toolMenu->addMenu(tr("&Model Editor"));
    modelEditorMenu->addActions({rubberBandSelectAction, boundingCubeSelectAction, executeFilterAction});
    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    // The Modes submenu uses the plain, non-checkable actions that also sit on the tool bar. They
    // are not the ones with ModeAction in their names, which belong to renderModeGroup below and
    // are put in no menu here.
    viewMenu->addMenu(tr("&Modes"))
        ->addActions({pointCloudAction, wireframeAction, surfaceAction, texturedSurfaceAction});
    viewMenu->addMenu(tr("&Image"))->addActions({viewAllImagesAction, viewAlignedImagesAction});
    viewMenu->addMenu(tr("&Model"))->addActions({sparsePointsAction, initialModelAction, refinedModelAction});
    QMenu* workflowMenu = menuBar()->addMenu(tr("&Workflow"));
    workflowMenu->addActions({alignImagesAction, mask3DAction, mask2DAction, refineSurfaceAction, texturingAction});
    QMenu* settingsMenu = menuBar()->addMenu(tr("&Settings"));
    settingsMenu->addAction(settingsAction);
    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->setEnabled(true);
    helpMenu->addActions({downloadSamplesAction, onlineManualAction, aboutAction, reportBugAction, checkUpdatesAction});
    // The submenus are left out on purpose of this list: they are children of the menus in it and
    // inherit the sheet.
    for (QMenu* m : {fileMenu, toolMenu, viewMenu, workflowMenu, settingsMenu, helpMenu})
        m->setStyleSheet(menuStyle);

    // A QActionGroup is exclusive by default: checking one member unchecks the one checked before,
    // and a click cannot uncheck the current one. Neither action is checked here, so the group
    // starts with no choice made.
    imageSetGroup = new QActionGroup(this);
    for (QAction* a : {viewAllImagesAction, viewAlignedImagesAction})
        imageSetGroup->addAction(a);
    renderModeGroup = new QActionGroup(this);
    for (QAction* a : {pointCloudModeAction, wireframeModeAction, surfaceModeAction, texturedSurfaceModeAction}) {
        a->setCheckable(true);
        renderModeGroup->addAction(a);
    }
    // Gives the render mode group a selected member from the start. setChecked emits toggled but
    // not triggered, so a slot connected to triggered does not run because of this line.
    surfaceModeAction->setChecked(true);
    // Sparse points, the initial model and the refined model also appear under View, Model; the
    // other members are in the group without being in a menu here. All of them exclude one
    // another, so checking a hidden member also clears the tick in the menu. None is checked at
    // the start.
    modelViewGroup = new QActionGroup(this);
    for (QAction* a : {sparsePointsAction, densePointsAction, visualHullPointsAction, initialModelAction,
                       hullMeshTextureAction, refinedModelAction, optimizedMeshTextureAction}) {
        a->setCheckable(true);
        modelViewGroup->addAction(a);
    }
    // Makes the segmentation methods exclude one another. No method is checked here, so code that
    // asks the group for its checkedAction gets null until one has been chosen.
    segmentationMethodGroup = new QActionGroup(this);
    for (QAction* a :
         {grabCutPropagationAction, volumetricGraphCutAction, superPixelStackAction, superPixelGrabCutAction}) {
        a->setCheckable(true);
        segmentationMethodGroup->addAction(a);
    }
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    // A tray icon stays invisible until show() is called on it, which does not happen in this
    // function. Setting the context menu does not pass ownership, which is why the menu is given
    // the window as its parent.
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/logo.png")), this);
    trayMenu = new QMenu(this);
    trayMenu->addSeparator();
    trayIcon->setContextMenu(trayMenu);
}

// Fills the top row of mainColumn with both menu bars on the left and the window buttons on the
// right. titleBarLayout and systemMenuBar must exist before the call, and mainColumn must already
// have its layout.
void HvReconstruct3DGui::setupTitleRow(QWidget* mainColumn)
{
    // The cast is not checked at run time: the layout of mainColumn has to be a QVBoxLayout.
    // setupUi creates it as one just before calling this method; a different layout class there
    // would make this pointer invalid to use.
    auto* column = static_cast<QVBoxLayout*>(mainColumn->layout());
    titleBarLayout->setSpacing(0);
    titleBarLayout->setContentsMargins(0, 0, 0, 5);
    menuBar()->setFixedWidth(350);
    // The fixed width of 350 sets minimum and maximum at once and so outranks the Expanding
    // policy. Spare width goes to the stretch added below, which pushes the buttons to the right
    // edge. A longer set of menu titles may need a larger width, or the bar folds the rest into
    // its extension menu.
    menuBar()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleBarLayout->addWidget(systemMenuBar, 0, Qt::AlignLeft);
    titleBarLayout->addWidget(menuBar(), 0, Qt::AlignLeft);
    titleBarLayout->addStretch(1);
    const QString style =
        QStringLiteral("QPushButton {   border: 1px solid rgb(100, 100, 100); } QPushButton:checked { "
                       "background-color: #232323; }  QPushButton:hover{ border: 1px solid #04a3eb;}");
    minimizeButton = flatButton(QStringLiteral("minimizeButton"), 20, 20, style, tr("Minimize"));
    maximizeButton = flatButton(QStringLiteral("maximizeButton"), 20, 20, style, tr("Restore"));
    closeButton = flatButton(QStringLiteral("closeButton"), 20, 20, style, tr("Close"));
    // flatButton turns the flat flag on; the title row buttons are the exception and clear it
    // again.
    for (QPushButton* b : {minimizeButton, maximizeButton, closeButton})
        b->setFlat(false);
    minimizeButton->setIcon(QIcon(QStringLiteral(":/min.png")));
    maximizeButton->setIcon(QIcon(QStringLiteral(":/restore.png")));
    closeButton->setIcon(QIcon(QStringLiteral(":/close.png")));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addWidget(minimizeButton);
    buttons->addWidget(maximizeButton);
    buttons->addWidget(closeButton);
    titleBarLayout->addLayout(buttons);
    // The maximize button and the Restore entry of the window menu share the slot maximizeWin,
    // just as both minimize controls share minimizeWin, so a change in either slot affects button
    // and menu alike.
    connect(minimizeButton, &QPushButton::clicked, this, &HvReconstruct3DGui::minimizeWin);
    connect(maximizeButton, &QPushButton::clicked, this, &HvReconstruct3DGui::maximizeWin);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Adding the layout to the column makes its widgets children of mainColumn. This includes the
    // window's menu bar, which thereby sits in the title row instead of in the menu area of
    // QMainWindow.
    column->addLayout(titleBarLayout);
}

// Builds the tool bar but does not dock it: setupUi puts it in an ordinary layout, so it cannot be
// dragged or floated as one added through addToolBar could. The tool actions without text and
// penWidthButton must exist before this call, and setupUi creates them first.
void HvReconstruct3DGui::setupToolBar()
{
    mainToolBar = new QToolBar;
    mainToolBar->setStyleSheet(QStringLiteral(
        " QToolBar { border-top: 1px solid #414040; border-left: 1px solid QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, "
        "stop: 0 #414040, stop: 1 #000000); border-right: 0px solid QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: "
        "0 #414040, stop: 1 #000000);  border-bottom: 1px solid #000000; }  QToolBar::separator { width: 1px; "
        "background-color: QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #232323,stop: 0.2 #232323, stop: 0.5 "
        "#000000, stop: 0.8 #232323, stop: 1 #232323);  }"));
    // These two are separate objects from addImagesAction and loadProjectAction in the File menu.
    // Nothing here links the pairs, so code that enables or disables one has to do the same to the
    // other.
    mainToolBar->addAction(addImagesToolAction);
    mainToolBar->addAction(loadProjectToolAction);
    mainToolBar->addSeparator();
    mainToolBar->addActions({lockImageAction, boxSelectAction, foregroundMarkerAction, backgroundMarkerAction});
    // The pen width control is a real widget with a menu, not an action, so it goes in through
    // addWidget. The tool bar takes ownership of it, and the order of these calls fixes its place
    // between the background marker and the eraser.
    mainToolBar->addWidget(penWidthButton);
    mainToolBar->addActions({eraserAction, undoAction, redoAction});
    mainToolBar->addSeparator();
    mainToolBar->addActions({pointCloudAction, wireframeAction, surfaceAction, texturedSurfaceAction});
    mainToolBar->addSeparator();
    mainToolBar->addActions({boxModeAction, viewCamerasAction, recenterCameraAction, rubberBandSelectAction,
                             boundingCubeSelectAction, executeFilterAction});
}

// Creates the tall workflow bar and the small bar that holds the expand button. Both are direct
// children of the window and belong to no layout, so nothing moves them automatically:
// placeWorkflowBars has to position them. imageView must exist before the call, because the event
// filter is installed on it.
void HvReconstruct3DGui::setupWorkflowBar()
{
    // The checked rule comes last and has the same weight as the hover rule, so a checked stage
    // keeps its checked look while the mouse is over it. The leading space is harmless to the
    // style sheet parser.
    const QString workflowStyle = QStringLiteral(" ") + hoverRule + checkedRule;
    // One row per workflow button. As with the action table, member points to the class's own
    // pointer so that the loop can fill it in.
    struct Stage {
        QPushButton** member;
        const char* name;
        const char* normal;
        const char* disabled;
        const char* tip;
    };
    // The order of the rows is the order of the buttons from top to bottom, and it matches the
    // order of the actions in the Workflow menu. Keep the two lists in step when a stage is added
    // or moved.
    const Stage stages[] = {
        {&alignButton, "alignButton", ":/calibrate_flow.png", ":/Img-00 copy.png", "Image Alignment"},
        {&mask3DButton, "mask3DButton", ":/select_hull_flow.png", ":/3d-masking-04 copy.png", "3D Masking"},
        {&mask2DButton, "mask2DButton", ":/2d-Masking-001.png", ":/2d-Masking-01 copy.png", "2D Masking"},
        {&refineButton, "refineButton", ":/reconstruct_flow.png", ":/Surface-Refinement-03 copy.png",
         "Surface Refinement"},
        {&textureButton, "textureButton", ":/computeTexture.png", ":/Texturing-03 copy.png", "Texturing"},
    };
    // The dot in ".QWidget" restricts the rule to objects whose class is exactly QWidget. Without
    // it the border and background would also apply to subclasses, and so to the buttons inside
    // the bar. The other panel sheets in this window use the same selector for the same effect.
    const QString barStyle = QStringLiteral(
        ".QWidget { background-color: rgba(42,42,42,100); border-width: 1px; border-color: #000000; border-top: 1px "
        "solid QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #414040, stop: 1 #000000); border-bottom: 1px solid "
        "QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #414040, stop: 1 #000000); border-left: 1px solid "
        "#414040 ; border-style: outset; } ");
    workflowBar = new QWidget(this);
    workflowBar->setObjectName(QStringLiteral("workflowBar"));
    // The buttons need 5 x 40 + 35 = 235 of the 300 pixels in height, so one more stage of 40
    // pixels would fit (275) and a second would not (315). In width, the left margin of 5 set
    // below leaves 45 pixels for buttons 40 wide.
    workflowBar->setFixedSize(50, 300);
    workflowBar->setStyleSheet(barStyle);
    auto* outer = new QVBoxLayout(workflowBar);
    outer->setAlignment(Qt::AlignTop);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    inner->setFixedSize(50, 300);
    inner->setContentsMargins(5, 0, 0, 0);
    auto* stack = new QVBoxLayout(inner);
    stack->setSpacing(0);
    stack->setContentsMargins(0, 0, 0, 0);
    for (const Stage& s : stages) {
        QPushButton* b = flatButton(QString::fromLatin1(s.name), 40, 40, workflowStyle, tr(s.tip));
        // The stages can be checked, but they are in no button group here, so checking one does
        // not uncheck another. Code that marks the current stage has to clear the previous one
        // itself.
        b->setCheckable(true);
        b->setIconSize(QSize(40, 40));
        b->setIcon(scaledIcon(s.normal, s.disabled, 40));
        // The stages start out locked and show their disabled pictures; code that finishes a stage
        // or loads a project has to enable the next button explicitly.
        b->setEnabled(false);
        stack->addWidget(b);
        *s.member = b;
    }
    collapseButton =
        flatButton(QStringLiteral("collapseButton"), 40, 35,
                   QStringLiteral("QPushButton{padding: 0px 1px 0px 0px; } ") + hoverRule, tr("Collapse Workflow Bar"));
    collapseButton->setIcon(QIcon(QStringLiteral(":/collapse_workflow copy.png")));
    collapseButton->setIconSize(QSize(32, 32));
    stack->addWidget(collapseButton);
    outer->addWidget(inner);

    expandBar = new QWidget(this);
    expandBar->setObjectName(QStringLiteral("expandBar"));
    expandBar->setFixedSize(50, 47);
    expandBar->setStyleSheet(barStyle);
    // Negative margins move the left and top edges of the layout area 5 pixels outside the bar.
    // They cancel part of the default margins that expandLayout still has, which would otherwise
    // leave too little room for a 42 x 37 button in a 50 x 47 bar.
    expandBar->setContentsMargins(-5, -5, 0, 0);
    auto* expandLayout = new QHBoxLayout(expandBar);
    expandButton = flatButton(
        QStringLiteral("expandButton"), 42, 37,
        QStringLiteral(" QPushButton{padding: 0px 1px 0px 0; margin-left:1px;margin-top:2px; margin-right:1px} ") +
            hoverRule + checkedRule,
        tr("Expand Control Bar"));
    expandButton->setIcon(QIcon(QStringLiteral(":/expand_workflow copy.png")));
    expandButton->setIconSize(QSize(32, 32));
    expandLayout->addWidget(expandButton);
    // Called here because both bars have to exist and have their fixed sizes before they can be
    // positioned.
    placeWorkflowBars();
    // From now on the window's eventFilter sees the events of imageView before the view does. The
    // same filter is installed on penWidthMenu in setupUi, so it has to check which object an
    // event is for, and it must return false for events that should go on to the view.
    imageView->installEventFilter(this);
    // Collapse and expand share one slot, and clicked carries nothing but the checked flag. The
    // slot therefore has to find out from its own state, or from the sender, which way to switch.
    connect(collapseButton, &QPushButton::clicked, this, &HvReconstruct3DGui::handleCollapseButton);
    connect(expandButton, &QPushButton::clicked, this, &HvReconstruct3DGui::handleCollapseButton);
}

// Creates controls that other code can read and switch although they are in no layout. They have
// no parent, so the window does not delete them, and calling show() on one would open it as a
// separate top-level window. It must run before the start states at the end of setupUi, which
// disable clearMarkersButton and reconstructionOkCheck.
void HvReconstruct3DGui::setupHiddenButtons()
{
    // Built and switched by the tool state, but placed nowhere.
    imageLayerButton = flatButton(QStringLiteral("imageLayerButton"), 24, 24, orangeChecked, tr("Image Layer"));
    imageLayerButton->setCheckable(true);
    imageLayerButton->setAutoFillBackground(true);
    // Passing nullptr leaves out the disabled picture, so Qt greys the normal one when the button
    // is disabled.
    imageLayerButton->setIcon(scaledIcon(":/image.png", nullptr, 24));
    markerLayerButton = flatButton(QStringLiteral("markerLayerButton"), 24, 24, orangeChecked, tr("Marker Layer"));
    markerLayerButton->setCheckable(true);
    markerLayerButton->setIcon(scaledIcon(":/marker.png", nullptr, 24));
    frontViewButton = new QPushButton(scaledIcon(":/view_x.png", nullptr, 24), QString());
    sideViewButton = new QPushButton(scaledIcon(":/view_y.png", nullptr, 24), QString());
    topViewButton = new QPushButton(scaledIcon(":/view_z.png", nullptr, 24), QString());
    for (QPushButton* b : {frontViewButton, sideViewButton, topViewButton})
        b->setFixedSize(24, 24);
    clearMarkersButton = new QPushButton(QIcon(QStringLiteral(":/refresh_tool.png")), QString());
    clearMarkersButton->setObjectName(QStringLiteral("clearMarkersButton"));
    markersWithMaskButton = new QPushButton;
    markersWithMaskButton->setObjectName(QStringLiteral("markersWithMaskButton"));
    reconstructionOkCheck = new QCheckBox;
    reconstructionOkCheck->setObjectName(QStringLiteral("reconstructionOkCheck"));
    reconstructionOkCheck->setFixedSize(24, 24);
    colorPicker = new ColorPickerLabel;
    colorPicker->setObjectName(QStringLiteral("colorPicker"));
    colorPicker->setSwapImage(QImage(QStringLiteral(":/colorbutton_swap.png")));
}

// Builds the bottom row: image navigation and mask buttons in the left half, the 3D button, status
// text and progress bar in the right. It places widgets it does not create, namely
// selectSegmentedRadio, statusLabel and progressBar, so setupUi has to make those first. The
// widgets become children of the panels through the layouts.
void HvReconstruct3DGui::setupBottomBar(QWidget* bottomBar)
{
    prevImageButton = flatButton(QStringLiteral("prevImageButton"), 20, 20, navigationStyle, tr("Previous Image"));
    // The picture is prepared at 24 pixels, but the button sets no icon size and is itself 20
    // pixels wide. It is therefore drawn at the style's default icon size, and 24 is just the
    // resolution of the source.
    prevImageButton->setIcon(scaledIcon(":/backwardImage.png", ":/backward arrow copy.png", 24));
    nextImageButton = flatButton(QStringLiteral("nextImageButton"), 20, 20, navigationStyle, tr("Next Image"));
    nextImageButton->setIcon(scaledIcon(":/forwardImage.png", ":/forward arrow copy.png", 24));
    useForMaskingCheck = new QCheckBox;
    useForMaskingCheck->setObjectName(QStringLiteral("useForMaskingCheck"));
    useForMaskingCheck->setStyleSheet(QStringLiteral("QCheckBox::indicator:disabled{image: url(:/Box final.png)}"));
    useForMaskingCheck->setToolTip(tr("Use For Masking"));
    // The hints name these buttons by their pictures ("Execute icon", "thumbs
    // up icon", "Tick icon"): the pictures must show whole, and the tooltips
    // carry the same names.
    const QSize maskButton(28, 28);
    // A 24-pixel picture in a 28-pixel button leaves (28 - 24) / 2 = 2 pixels on each side for the
    // border, so the picture is not cut. Raise the button size along with the picture size.
    const int maskPicture = 24;
    maskLayerButton = flatButton(QStringLiteral("maskLayerButton"), maskButton.width(), maskButton.height(),
                                 plainChecked, tr("Image Mask Layer"));
    maskLayerButton->setCheckable(true);
    maskLayerButton->setIconSize(QSize(maskPicture, maskPicture));
    maskLayerButton->setIcon(twoStateIcon(":/mask.png", ":/Mask-Layer-02.png"));
    executeMaskButton = flatButton(QStringLiteral("executeMaskButton"), maskButton.width(), maskButton.height(),
                                   orangeChecked, tr("Execute: compute the mask of the locked image"));
    // QPushButton would otherwise draw the icon at the style's default size, however large the
    // picture and the button are, so the size has to be set on each of the three mask buttons.
    executeMaskButton->setIconSize(QSize(maskPicture, maskPicture));
    executeMaskButton->setIcon(twoStateIcon(":/view_icon_3_A.png", ":/view_icon_3.png"));
    confirmMaskButton = flatButton(QStringLiteral("confirmMaskButton"), maskButton.width(), maskButton.height(),
                                   orangeChecked, tr("Thumbs Up: confirm the mask"));
    confirmMaskButton->setIconSize(QSize(maskPicture, maskPicture));
    confirmMaskButton->setIcon(twoStateIcon(":/thumbs-up_A.png", ":/thumbs-up.png"));
    // The refinement gives this button a 24-pixel pause face and a fixed size
    // of 24; the tick is drawn no larger, so neither face is ever cut.
    execute3DButton = flatButton(QStringLiteral("execute3DButton"), 24, 24, orangeChecked,
                                 tr("Tick: confirm the 3D box; during the refinement, pause it"));
    execute3DButton->setIconSize(QSize(22, 22));
    // Unlike the other icons in this method, this one is stored in a member, so the tick is still
    // at hand after the button has been given another face.
    okIcon = twoStateIcon(":/ok_tool_A.png", ":/ok_tool.png");
    execute3DButton->setIcon(okIcon);

    imageCounterLabel = new QLabel;
    imageCounterLabel->setObjectName(QStringLiteral("imageCounterLabel"));
    imageCounterLabel->setStyleSheet(QStringLiteral("QLabel { font: 15px; color: #FFFFFF; } "));
    // The label exists at this point, the total is zeroed here and setupUi has already zeroed
    // imageCounterCurrent, so setImagesIndex does not run on uninitialised counters. Keep that
    // order.
    imageCounterTotal = 0;
    setImagesIndex();

    // The status line is the user's guide through the stages: the bar is tall
    // enough for three lines of it, so the longest hint reads whole in a
    // window of 1280 pixels.
    const int barHeight = std::max(42, 3 * statusLabel->fontMetrics().lineSpacing() + 8);
    auto* imageTools = new QWidget;
    // Both halves of the bottom bar use this height, so their borders line up. With a line spacing
    // of 17 it is 3 x 17 + 8 = 59; with 11 the sum is 41 and the minimum of 42 applies. It is
    // computed once, so a larger font set on the label later would not make the bar grow.
    imageTools->setFixedHeight(barHeight);
    imageTools->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imageTools->setContentsMargins(0, 0, 0, 0);
    imageTools->setStyleSheet(QStringLiteral(
        ".QWidget { border-top: 1px solid #414040 ; border-left: 1px solid QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, "
        "stop: 0 #414040, stop: 1 #000000); border-right: 1px solid QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: "
        "0 "
        "#232323,stop: 0.2 #232323, stop: 0.5 #000000, stop: 0.8 #232323, stop: 1 #232323) ; border-bottom: 1px solid "
        "#000000; } "));
    auto* tools = new QHBoxLayout(imageTools);
    tools->setSpacing(0);
    auto* bottomSpacer = new QWidget;
    bottomSpacer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    bottomSpacer->setStyleSheet(QStringLiteral(".QWidget { border-width: 0px; border-color: #000000;}"));
    tools->addWidget(bottomSpacer, 0, Qt::AlignLeft);
    auto* navigation = new QHBoxLayout;
    navigation->setSpacing(10);
    // The list type has to be spelled out because the elements are pointers to different widget
    // classes, from which the compiler cannot deduce a common type. The loops over plain QAction*
    // lists do not need this.
    for (QWidget* w : std::initializer_list<QWidget*>{prevImageButton, selectSegmentedRadio, useForMaskingCheck,
                                                      imageCounterLabel, nextImageButton})
        navigation->addWidget(w);
    tools->addLayout(navigation);
    tools->setAlignment(navigation, Qt::AlignCenter);
    auto* masks = new QHBoxLayout;
    masks->setSpacing(5);
    for (QWidget* w : std::initializer_list<QWidget*>{maskLayerButton, executeMaskButton, confirmMaskButton})
        masks->addWidget(w);
    tools->addLayout(masks);
    tools->setAlignment(masks, Qt::AlignRight);

    auto* statusPanel = new QWidget;
    statusPanel->setFixedHeight(barHeight);
    statusPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    statusPanel->setStyleSheet(QStringLiteral(
        ".QWidget { border-top: 1px solid #414040 ; border-left:  1px solid  #232323; border-right: 1px solid "
        "QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #414040, stop: 1 #000000); border-bottom: 1px solid "
        "#000000;}"));
    auto* statusRow = new QHBoxLayout(statusPanel);
    statusRow->setContentsMargins(4, 2, 4, 2);
    statusRow->addWidget(execute3DButton, 0, Qt::AlignLeft);
    auto* statusLine = new QWidget;
    statusLine->setStyleSheet(
        QStringLiteral(".QWidget { border-width: 0px; border-color: #000000; border-style: outset; } "));
    auto* line = new QHBoxLayout(statusLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    // The stretch factor gives the label all the width the progress bar, fixed at 80 pixels, does
    // not need. Word wrap relies on that: a narrower label would break a hint into more lines than
    // the bar has room for.
    line->addWidget(statusLabel, 1);
    line->addWidget(progressBar);
    statusRow->addWidget(statusLine, 1);

    auto* bar = new QHBoxLayout(bottomBar);
    bar->setSpacing(0);
    bar->setContentsMargins(0, 0, 0, 0);
    // Neither half has a stretch factor and both have an Expanding policy, so they share the width
    // of the window between them.
    bar->addWidget(imageTools);
    bar->addWidget(statusPanel);
}

// Assembles the whole window and is meant to run once, after createIcons, createActions and
// createMenus. The order inside matters as well: shared widgets and tool actions first, then the
// tool bar and hidden buttons, then the frame with title row, content and bottom bar, then the
// floating workflow bars, and finally the start states, which touch widgets from nearly all of
// these steps.
void HvReconstruct3DGui::setupUi()
{
    // Views and scenes.
    selectSegmentedRadio = new QRadioButton;
    selectSegmentedRadio->setObjectName(QStringLiteral("selectSegmentedRadio"));
    // Checked and unchecked use the same picture, so the radio button looks alike in both states
    // and its state has to be read from isChecked.
    selectSegmentedRadio->setStyleSheet(QStringLiteral(
        "QRadioButton::indicator::checked{ width: 13px; height: 13px;  image: url(:/Selection_radio_icon1.png); } "
        "QRadioButton::indicator::unchecked{ width: 13px; height: 13px;  image: url(:/Selection_radio_icon1.png);} "));
    selectSegmentedRadio->setToolTip(tr("Deselect All segmented images"));
    selectSegmentedRadio->setChecked(true);
    // There are separate scenes for the thumbnail strip, so changing what it shows is a matter of
    // calling setScene on the view. A view does not own its scene, so the scenes not on display
    // stay alive with their contents.
    emptyIconScene = new HvIconScene;
    allIconsScene = new HvIconScene;
    alignedIconsScene = new HvIconScene;
    allImagesScene = new HvImageScene;
    thumbnailView = new HvIconContainer;
    imageView = new MarkerGraphicsView;
    imageView->setObjectName(QStringLiteral("imageView"));
    allImagesItem = new QGraphicsPixmapItem;
    alignedMarkerScene = new MarkerScene(this);
    markerItem = new GraphicsPixmapItem;
    // addItem passes ownership of the item to the scene. The member pointer remains valid only as
    // long as the item is not deleted there, and clearing the scene would delete it.
    alignedMarkerScene->addItem(markerItem);
    initialMarkerScene = new MarkerScene(this);
    initialMarkerItem = new GraphicsPixmapItem;
    initialMarkerScene->addItem(initialMarkerItem);
    dragging = false;

    // Status line and tools.
    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setFixedSize(80, 15);
    progressBar->setContentsMargins(10, 0, 0, 2);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { color:#FFFFFF; }  QProgressBar:horizontal { border: 1px solid #494949; "
        "background-color:#232323 } QProgressBar::chunk {  background-color: #0490d0; margin: 0.5px; }"));
    // reset() puts the bar before its first step, so it shows no percentage text until a value is
    // set; a value of 0 would show 0%.
    progressBar->reset();
    penWidthButton = new QToolButton;
    penWidthButton->setObjectName(QStringLiteral("penWidthButton"));
    // The action has no text for Qt to build a tooltip from, so the tooltip has to be set
    // explicitly. The same holds for the load and lock actions below.
    addImagesToolAction = new QAction(addImagesIcon, QString(), this);
    addImagesToolAction->setObjectName(QStringLiteral("addImagesToolAction"));
    addImagesToolAction->setToolTip(tr("Add More Images"));
    addImagesToolAction->setEnabled(false);
    loadProjectToolAction = new QAction(loadProjectIcon, QString(), this);
    loadProjectToolAction->setObjectName(QStringLiteral("loadProjectToolAction"));
    loadProjectToolAction->setToolTip(tr("Load Project"));
    // Starts with the unlocked face. The icon has no separate On picture, so checking the action
    // does not change its look: code that locks the image must also set lockedIcon, and put
    // unlockedIcon back when it unlocks.
    lockImageAction = new QAction(unlockedIcon, QString(), this);
    lockImageAction->setObjectName(QStringLiteral("lockImageAction"));
    lockImageAction->setCheckable(true);
    lockImageAction->setToolTip(tr("Lock Image"));
    spareToolAction = new QAction(this);
    spareToolAction->setObjectName(QStringLiteral("spareToolAction"));
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // The whole width beside the progress bar: a hint takes at most three lines.
    statusLabel->setContentsMargins(10, 0, 10, 0);
    // setupBottomBar reads the font metrics of this label to work out the height of the bar, so
    // the label must be ready before that call.
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel->setWordWrap(true);
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    statusLabel->setStyleSheet(QStringLiteral("QLabel { color: #737373 ;background-color: #232323 ; }"));

    // Objects kept for the whole run.
    imageCreator = new ImageCreatorThread;
    projectInfo = new hv::ProjectInfo;
    metaInfo = new MetaInfo;
    // The ":/" prefix names a Qt resource compiled into the program, so this read does not depend
    // on the working directory or on installed files.
    metaInfo->loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    // The wizard receives pointers to the project info and the image creator, so both have to be
    // created first and must not be replaced without the wizard being told.
    wizard = new ProjectWizard(this, projectInfo, imageCreator);

    imageCounterCurrent = 0;
    penWidthSlider = new QSlider(Qt::Vertical);
    // The slider has 1000 steps on 100 pixels of height, so moving it by one pixel changes the
    // value by ten or more. Code that turns the value into a pen width should not expect the mouse
    // to reach each single step.
    penWidthSlider->setFixedSize(25, 100);
    penWidthSlider->setRange(0, 1000);
    penWidthSlider->setValue(0);
    qDebug() << " set up gui ";
    projectFile = std::make_unique<ProjectFile>();

    penWidthButton->setIcon(penWidthIcon);
    penWidthButton->setToolTip(tr("Pen Width"));
    // InstantPopup opens the menu as soon as the button is pressed, without the delay or separate
    // arrow of the other modes.
    penWidthButton->setPopupMode(QToolButton::InstantPopup);
    penWidthButton->setEnabled(false);
    penWidthMenu = new QMenu(this);
    penWidthAction = new QWidgetAction(this);
    penWidthSlider->setVisible(true);
    // QWidgetAction lets a menu hold an arbitrary widget, here the slider. It takes ownership of
    // the slider, so the slider must not be deleted separately or placed in a layout as well.
    penWidthAction->setDefaultWidget(penWidthSlider);
    penWidthMenu->addAction(penWidthAction);
    penWidthMenu->installEventFilter(this);
    // setMenu does not take ownership; the menu is deleted through its parent, the window.
    penWidthButton->setMenu(penWidthMenu);
    connect(penWidthButton, &QToolButton::clicked, this, &HvReconstruct3DGui::showPenWidthSelector);
    // The tool bar can be built from here on, since the last things it needs, the tool actions and
    // the finished pen width button, now exist.
    setupToolBar();
    setupHiddenButtons();

    auto* centralFrame = new QWidget;
    centralFrame->setStyleSheet(QStringLiteral(".QWidget { border: 1px solid #414040; } "));
    centralFrame->setContentsMargins(0, 0, 0, 0);
    auto* frameLayout = new QVBoxLayout(centralFrame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    const QString stripStyle = QStringLiteral(".QWidget { border: 0px solid #414040; }");
    // The empty strips keep 8 pixels free between the content and the top, left and right edges of
    // the frame. The size grip below takes the corresponding place at the bottom with 9 pixels.
    auto* topStrip = new QWidget;
    topStrip->setFixedHeight(8);
    topStrip->setStyleSheet(stripStyle);
    frameLayout->addWidget(topStrip);
    auto* row = new QHBoxLayout;
    auto* leftStrip = new QWidget;
    leftStrip->setFixedWidth(8);
    leftStrip->setStyleSheet(stripStyle);
    auto* rightStrip = new QWidget;
    rightStrip->setFixedWidth(8);
    rightStrip->setStyleSheet(stripStyle);
    auto* mainColumn = new QWidget;
    // Must be created before setupTitleRow, which fetches this layout from mainColumn. The rows
    // appear in the order they are added: title, tool strip, content, bottom bar.
    auto* column = new QVBoxLayout(mainColumn);
    column->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leftStrip);
    row->addWidget(mainColumn);
    row->addWidget(rightStrip);
    frameLayout->addLayout(row);
    // The grip resizes the window that contains it, so it works from inside the frame without any
    // connection. The alignment keeps it in the lower right corner.
    sizeGrip = new QSizeGrip(centralFrame);
    sizeGrip->setFixedHeight(9);
    frameLayout->addWidget(sizeGrip, 0, Qt::AlignRight | Qt::AlignBottom);

    setupTitleRow(mainColumn);
    auto* toolStrip = new QWidget;
    toolStrip->setStyleSheet(QStringLiteral(
        ".QWidget { border-top: 1px solid #414040 ; border-left:  0px solid  #232323; border-right: 1px solid "
        "QLinearGradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #414040, stop: 1 #000000); border-bottom: 1px solid "
        "#000000;}"));
    auto* toolRow = new QHBoxLayout(toolStrip);
    toolRow->setContentsMargins(0, 0, 0, 0);
    // With an alignment given, the tool bar keeps its preferred width instead of being stretched
    // over the row, which leaves the right end to the logo.
    toolRow->addWidget(mainToolBar, 0, Qt::AlignLeft);
    auto* logoLabel = new QLabel;
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/Morvex3D.png")));
    logoLabel->setMargin(5);
    toolRow->addWidget(logoLabel, 0, Qt::AlignRight);
    column->addWidget(toolStrip);

    auto* contentWidget = new QWidget;
    contentWidget->setStyleSheet(QStringLiteral(".QWidget { border: 0px solid #FF0000 ; } "));
    auto* content = new QHBoxLayout(contentWidget);
    content->setSpacing(0);
    content->setContentsMargins(2, 1, 1, 1);
    auto* area2D = new QVBoxLayout;
    area2D->addWidget(imageView);
    area2D->addWidget(thumbnailView);
    content->addLayout(area2D);
    settingsDialog = new TabDialog(QStringLiteral("."), this);
    // The 3D window gets a panel of its own, so the whole right half can be shown or hidden
    // through one widget while the 2D column next to it stays as it is.
    view3DPanel = new QWidget;
    auto* panelGrid = new QGridLayout(view3DPanel);
    panelGrid->setContentsMargins(0, 0, 0, 0);
    auto* panelColumn = new QVBoxLayout;
    display3D = new Display3DWindow;
    display3D->setObjectName(QStringLiteral("display3D"));
    display3D->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    panelColumn->addWidget(display3D);
    panelGrid->addLayout(panelColumn, 0, 0);
    content->addWidget(view3DPanel);
    // Among the rows of the column, this one alone has a stretch factor, so extra window height
    // goes to the image and 3D views.
    column->addWidget(contentWidget, 1);
    auto* bottomBar = new QWidget;
    setupBottomBar(bottomBar);
    column->addWidget(bottomBar);
    // The main window takes ownership of centralFrame and with it of the widgets placed in its
    // layouts.
    setCentralWidget(centralFrame);

    // With the Ignored policy the layout disregards the view's size hint, which grows with the
    // scene. Otherwise a large image could claim width from the 3D panel or push the window wider.
    imageView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    imageView->setDragMode(QGraphicsView::NoDrag);
    // The window opens on the scene for all images and an empty thumbnail strip. The marker scenes
    // and the other thumbnail scenes exist already but are not attached to a view yet.
    imageView->setScene(allImagesScene);
    thumbnailView->setFixedHeight(85);
    thumbnailView->setScene(emptyIconScene);
    // Without scroll bars the full 85 pixels of height are left for the thumbnails, but there is
    // also no bar for the user to drag, so reaching thumbnails outside the strip depends on other
    // input or on code.
    thumbnailView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnailView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnailView->setStyleSheet(QStringLiteral("QGraphicsView { background-color: #232323; border-top: 1px solid "
                                                "#000000; border-left: 1px solid #000000; border-style: outset;} "));
    allImagesScene->addItem(allImagesItem);
    // The selector matches the class name reported by Qt's meta-object system. Renaming the class
    // or moving it into a namespace would make the rule stop matching without any error.
    setStyleSheet(QStringLiteral("HvReconstruct3DGui{ background-color: #232323; }"));
    setContentsMargins(0, 0, 0, 0);
    // Comes after setCentralWidget so that the workflow bars, being younger children of the
    // window, are stacked above the central frame. Created earlier, they would be covered by it.
    setupWorkflowBar();

    // Start states.
    for (QWidget* w : std::initializer_list<QWidget*>{
             selectSegmentedRadio, useForMaskingCheck, clearMarkersButton, confirmMaskButton, execute3DButton,
             executeMaskButton, reconstructionOkCheck, nextImageButton, prevImageButton, maskLayerButton})
        w->setEnabled(false);
    // The table in createActions already starts the clear and submit actions disabled.
    // lockImageAction was created in this method with Qt's default, enabled, so for that one this
    // call makes the difference.
    for (QAction* a : {lockImageAction, clearSelectionAction, submitSelectionAction})
        a->setEnabled(false);
}
