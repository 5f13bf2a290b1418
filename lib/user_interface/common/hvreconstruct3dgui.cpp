/*
 * Builds the main window, joins its widgets to the worker threads and processing stages, and takes
 * everything down again. The model objects are raw pointers shared by widgets, scenes and threads,
 * so work is stopped and waited for before they are deleted. The stages are reached through
 * stagePorts, the one list used for stopping them and for clearing the progress bar. Loading is a
 * chain: the finished signal of the project info loader starts the data loader, whose own finished
 * signal fills the window. The window has no system frame, so dragging and maximizing are done by
 * hand.
 */
#include "hvreconstruct3dgui.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectfile.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "hvcamera/calibrationinfo.h"
#include "projectwizard.h"
#include "settingspanel.h"
#include "statusline.h"
#include "user_interface/services/endpoints.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/visualization_2d/colorpickerlabel.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/visualization_2d/markerscene.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/visualization_2d/hviconcontainer.h"
#include "user_interface/visualization_2d/hviconscene.h"
#include "user_interface/visualization_2d/hvimagescene.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/calibratedimageloaderthread.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/imageloaderthread.h"
#include "user_interface/worker_threads/projectdataloaderthread.h"
#include "user_interface/worker_threads/projectdatathread.h"
#include "user_interface/worker_threads/projectdatawriterthread.h"
#include "user_interface/worker_threads/projectinfoloaderthread.h"
#include "user_interface/worker_threads/projectinfothread.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"
#include "common_libs/utility-2d/imagecompressor.h"

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QSizeGrip>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>

HvReconstruct3DGui::HvReconstruct3DGui(hv::gui::WorkerFactory& workers)
    : QMainWindow(nullptr), undistortionStopped(false), projectGeneration(0), compressionGeneration(0),
      editCheckTimer(nullptr), separator("\\"), imageFolderName("images"), projectOpen(false),
      imageLocked(false), masksAvailable(false), modelStageReached(false), alignmentRequested(false),
      windowMaximized(false), workflowBarShown(true), sampleDownloaderOpen(false), dragging(false),
      currentAlignedIndex(-1), currentImageIndex(-1), imageCounterCurrent(0), imageCounterTotal(0),
      thumbnailProgressStart(0), thumbnailProgressEnd(0), savedStage(-1), loadFailed(false)
{
    // A QSettings object made without explicit names takes its storage place from these
    // application values, so changing them makes settings stored that way seem lost.
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvex 3D Pro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationDomain(hv::gui::Endpoints::load().organisationDomain);
    setWindowTitle(tr("Morvex 3D Demo - BETA"));
    windowLayout = new QHBoxLayout;
    titleBarLayout = new QHBoxLayout;
    setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);

    // The order of these calls matters. createWorkers() hands out scenes, dialogs and views that
    // must already exist, registerTools() copies the widget and action pointers as they are at
    // that moment, and createConnections() needs the threads and ports as senders. Something
    // created later than its registration or connection would enter as a null or unset pointer.
    createIcons();
    createActions();
    createMenus();
    setupUi();
    createWorkers(workers);
    registerTools();
    createConnections();
    createUpdateCommands();
    createExportParts();

    projectOpen = false;
    currentAlignedIndex = -1;
    masksAvailable = false;
    modelStageReached = false;
}

HvReconstruct3DGui::~HvReconstruct3DGui()
{
    // Stages are asked to stop first, then the import and the calibration. Only then are the
    // threads waited for one by one; wait() returns at once for a thread that never started or has
    // already ended. Nothing may be deleted before this block is through, because the threads work
    // on the shared model objects.
    stopAllStages();
    imageCreator->requestStop();
    contextData->calibrationStop.interrupt();
    for (hv::util::WorkerThread* t : std::initializer_list<hv::util::WorkerThread*>{imageCreator, projectInfoLoaderThread, projectDataLoaderThread,
                                                      projectInfoWriterThread, projectDataWriterThread,
                                                      firstLoaderThread, allImagesLoaderThread, alignedLoaderThread,
                                                      imageCompressor, undistortedImageCreator, projectInfoThread,
                                                      projectDataThread})
        t->wait();
    confirmations.waitForFinished();

    // Objects made without a parent that no layout or scene has taken since.
    std::vector<QObject*> orphans;
    // The list is made while all these objects still exist, since parent() cannot be asked of a
    // deleted one. An object that has found a parent is left to that parent; deleting it here as
    // well is not needed. A new widget or thread made without a parent belongs in this list.
    for (QObject* o : std::initializer_list<QObject*>{
             firstLoaderThread, allImagesLoaderThread, alignedLoaderThread, imageCreator, projectInfoLoaderThread,
             projectInfoWriterThread, projectDataLoaderThread, projectDataWriterThread, projectInfoThread,
             projectDataThread, emptyIconScene, allIconsScene, alignedIconsScene, allImagesScene, thumbnailView,
             imageView, frontViewButton, sideViewButton, topViewButton, clearMarkersButton, markersWithMaskButton,
             reconstructionOkCheck, colorPicker, useForMaskingCheck, imageCounterLabel, selectSegmentedRadio,
             progressBar, penWidthButton, statusLabel, penWidthSlider, windowLayout, titleBarLayout})
        if (o && !o->parent())
            orphans.push_back(o);
    // The undo stacks a load or an alignment makes have no parent; those of
    // the marker item go with it.
    for (QUndoStack* stack : sharedData2D->undoStacks)
        if (stack && !stack->parent())
            orphans.push_back(stack);
    // The list is emptied so that nothing destroyed below can reach a deleted stack through
    // sharedData2D.
    sharedData2D->undoStacks.clear();
    // Has to be asked now: a scene deletes its items, and the orphaned scenes are deleted further
    // down. After that the item may be gone and could no longer be asked for its scene.
    const bool allImagesItemOwned = allImagesItem->scene() != nullptr;

    // These are plain pointers to the ports released in the next lines, so the list is cleared
    // before they dangle.
    stagePorts.clear();
    alignment.reset();
    planeAlignment.reset();
    hullMesher.reset();
    refiner.reset();
    texturer.reset();
    singleView.reset();
    propagation.reset();
    // These two are not in the orphan list above and are deleted directly, before the scenes and
    // widgets gathered there.
    delete undistortedImageCreator;
    delete imageCompressor;
    for (QObject* o : orphans)
        delete o;
    if (!allImagesItemOwned)
        delete allImagesItem;

    // The model objects the window made for its whole life.
    delete globalLocks;
    // calibrationInfo was built on members of projectData, and projectData was given sharedData2D,
    // so each goes before the object it was built on. Widgets left to the QObject tree are
    // destroyed only after this body has run, so their destructors must not use the model.
    delete calibrationInfo;
    delete contextData;
    delete projectData;
    delete sharedData2D;
    delete metaInfo;
    delete projectInfo;
}

void HvReconstruct3DGui::createWorkers(hv::gui::WorkerFactory& workers)
{
    // Each loader gets a scene and an icon list of its own: one set for the first icons, one for
    // all images, one for the aligned images. The loaders keep the addresses of lists that are
    // members of the window, which is one more reason to wait for them before it goes.
    firstLoaderThread = new ImageLoaderThread;
    firstLoaderThread->setScene(emptyIconScene);
    firstLoaderThread->setIconList(&firstIcons);
    allImagesLoaderThread = new ImageLoaderThread;
    allImagesLoaderThread->setScene(allIconsScene);
    allImagesLoaderThread->setIconList(&allIcons);
    alignedLoaderThread = new CalibratedImageLoaderThread;
    alignedLoaderThread->setIconList(&alignedIcons);
    alignedLoaderThread->setScene(alignedIconsScene);
    projectData = new hv::ProjectData;
    sharedData2D = new hv::SharedData2D;
    contextData = new ContextData;
    projectData->projectInfo = projectInfo;
    projectData->setSharedData2D(sharedData2D);
    // projectData must exist first, because the calibration object is constructed from two of its
    // members. The link back is made further down with setCalibrationInfo(), once both objects
    // exist.
    calibrationInfo = new Calibration_Info(projectData->silhouettes, projectData->imageSilhouetteFlags);
    projectInfoLoaderThread = new ProjectInfoLoaderThread;
    projectInfoWriterThread = new ProjectInfoWriterThread;
    projectDataLoaderThread = new ProjectDataLoaderThread;
    projectDataWriterThread = new ProjectDataWriterThread;
    projectInfoLoaderThread->setProjectInfo(projectInfo);
    projectInfoWriterThread->setProjectInfo(projectInfo);
    projectDataLoaderThread->setProjectInfo(projectInfo);
    projectDataLoaderThread->setProjectData(projectData);
    projectDataLoaderThread->setSharedData2D(sharedData2D);
    projectDataLoaderThread->setProjectInfoLoader(projectInfoLoaderThread);
    projectDataWriterThread->setProjectInfo(projectInfo);
    projectDataWriterThread->setProjectData(projectData);
    projectInfoThread = new ProjectInfoThread;
    projectInfoThread->setProjectInfo(projectInfo);
    imageCreator->setProjectInfo(projectInfo);
    projectDataThread = new ProjectDataThread;
    projectData->setCalibrationInfo(calibrationInfo);

    settingsDialog->setContextData(contextData);
    settingsDialog->setProjectInfo(projectInfo);
    display3D->setCalibration(calibrationInfo);
    display3D->setProjectInfo(projectInfo);
    display3D->setSharedData2D(sharedData2D);
    display3D->setProjectData(projectData);
    display3D->setContextData(contextData);
    markerItem->setSharedData2D(sharedData2D);
    markerItem->setProjectInfo(projectInfo);
    markerItem->setProjectData(projectData);
    markerItem->setCalibration(calibrationInfo);

    imageCompressor = new hv::ImageCompressor;
    undistortedImageCreator = new UndistortedImageCreatorThread;
    undistortedImageCreator->setProjectInfo(projectInfo);
    undistortedImageCreator->setCalibrationInfo(calibrationInfo);
    undistortedImageCreator->setSharedData2D(sharedData2D);
    undistortedImageCreator->setContextData(contextData);
    hv::gui::AlignmentInputs inputs;
    inputs.projectInfo = projectInfo;
    inputs.projectData = projectData;
    inputs.contextData = contextData;
    inputs.calibration = calibrationInfo;
    alignment = workers.createAlignment(inputs);
    planeAlignment = workers.createPlaneAlignment(inputs);
    // Points at one of the two alignments from the start, so it refers to a real port even before
    // an alignment has been chosen.
    runningAlignment = alignment.get();
    // A stage that is missing from this list is not stopped by stopAllStages() and does not clear
    // the progress bar when it starts. New ports must be added before createConnections() runs,
    // because the start signals are connected there by walking the list once.
    stagePorts = {alignment.get(), planeAlignment.get()};

    // The model stages; the texturing thread keeps the window's folder and name.
    hullMesher = workers.createHullMesher(inputs);
    refiner = workers.createRefiner(inputs);
    texturer = workers.createTexturer(inputs, QString::fromStdString(workingFolder),
                                      QString::fromStdString(projectName));
    stagePorts.insert(stagePorts.end(), {hullMesher.get(), refiner.get(), texturer.get()});

    // Image masks: the two stages share one superpixel generator.
    globalLocks = new hv::GlobalLocks;
    hv::gui::MaskingInputs masking;
    masking.projectInfo = projectInfo;
    masking.projectData = projectData;
    masking.sharedData2D = sharedData2D;
    masking.contextData = contextData;
    masking.calibration = calibrationInfo;
    hv::gui::MaskingPorts maskingPorts = workers.createMasking(masking);
    // The ports are moved out of the local struct into the window, which owns them from here on;
    // stagePorts receives plain pointers only after the move.
    singleView = std::move(maskingPorts.singleView);
    propagation = std::move(maskingPorts.propagation);
    stagePorts.push_back(singleView.get());
    stagePorts.push_back(propagation.get());
    // The picker receives the addresses of the two colours, not their values, so both sides work
    // on the same colours and sharedData2D has to stay alive while the picker is in use.
    colorPicker->setColors(&sharedData2D->foregroundColor, &sharedData2D->backgroundColor);
    initialMarkerItem->setSharedData2D(sharedData2D);
    initialMarkerItem->setCalibration(calibrationInfo);
    alignedMarkerScene->setSharedData2D(sharedData2D);
    initialMarkerScene->setSharedData2D(sharedData2D);
}

// Fills the table through which tools are addressed by identifier instead of by pointer. A button
// and the menu action for the same command are separate entries, for example AlignButton and
// AlignImagesAction, so a state meant for the command has to be set for both. A tool that is
// created but not listed here cannot be reached through toolState.
void HvReconstruct3DGui::registerTools()
{
    using hv::gui::Tool;
    const std::pair<Tool, QWidget*> widgets[] = {
        {Tool::AlignButton, alignButton},
        {Tool::Mask3DButton, mask3DButton},
        {Tool::Mask2DButton, mask2DButton},
        {Tool::RefineButton, refineButton},
        {Tool::TextureButton, textureButton},
        {Tool::Execute3DButton, execute3DButton},
        {Tool::ExecuteMaskButton, executeMaskButton},
        {Tool::ConfirmMaskButton, confirmMaskButton},
        {Tool::MaskLayerButton, maskLayerButton},
        {Tool::NextImageButton, nextImageButton},
        {Tool::PrevImageButton, prevImageButton},
        {Tool::SelectSegmentedRadio, selectSegmentedRadio},
        {Tool::PenWidthButton, penWidthButton},
        {Tool::ClearMarkersButton, clearMarkersButton},
        {Tool::ImageLayerButton, imageLayerButton},
        {Tool::MarkerLayerButton, markerLayerButton},
        {Tool::MarkersWithMaskButton, markersWithMaskButton},
        {Tool::UseForMaskingCheck, useForMaskingCheck},
        {Tool::ColorPicker, colorPicker},
        {Tool::ProgressBar, progressBar},
    };
    for (const auto& w : widgets)
        toolState.add(w.first, w.second);
    const std::pair<Tool, QAction*> actions[] = {
        {Tool::AlignImagesAction, alignImagesAction},
        {Tool::Mask3DAction, mask3DAction},
        {Tool::Mask2DAction, mask2DAction},
        {Tool::RefineSurfaceAction, refineSurfaceAction},
        {Tool::TexturingAction, texturingAction},
        {Tool::LockImageAction, lockImageAction},
        {Tool::BoxSelectAction, boxSelectAction},
        {Tool::ForegroundMarkerAction, foregroundMarkerAction},
        {Tool::BackgroundMarkerAction, backgroundMarkerAction},
        {Tool::EraserAction, eraserAction},
        {Tool::UndoAction, undoAction},
        {Tool::RedoAction, redoAction},
        {Tool::BoxModeAction, boxModeAction},
        {Tool::PointCloudAction, pointCloudAction},
        {Tool::WireframeAction, wireframeAction},
        {Tool::SurfaceAction, surfaceAction},
        {Tool::TexturedSurfaceAction, texturedSurfaceAction},
        {Tool::ViewCamerasAction, viewCamerasAction},
        {Tool::RecenterCameraAction, recenterCameraAction},
        {Tool::RubberBandSelectAction, rubberBandSelectAction},
        {Tool::BoundingCubeSelectAction, boundingCubeSelectAction},
        {Tool::ExecuteFilterAction, executeFilterAction},
        {Tool::ViewAllImagesAction, viewAllImagesAction},
        {Tool::ViewAlignedImagesAction, viewAlignedImagesAction},
        {Tool::AddImagesAction, addImagesAction},
        {Tool::AddImagesToolAction, addImagesToolAction},
        {Tool::ExportSurfaceAction, exportSurfaceAction},
        {Tool::ExportTexturedModelAction, exportTexturedModelAction},
        {Tool::DenseReconstructionAction, denseReconstructionAction},
        {Tool::SpareToolAction, spareToolAction},
    };
    for (const auto& a : actions)
        toolState.add(a.first, a.second);
}

// Where one signal has several slots, they run in the order in which they are connected here.
// Several commands rely on this and are built as a row of connections: a status text, a change of
// the tools, then the work. Moving a line within such a row changes what the command does, and
// calling createConnections() twice would run each of these slots twice.
void HvReconstruct3DGui::createConnections()
{
    using W = HvReconstruct3DGui;
    // Actions and buttons whose receivers exist.
    connect(newProjectAction, &QAction::triggered, this, &W::createNewProject);
    connect(newProjectAction, &QAction::triggered, this, &W::resizeProj);
    connect(loadProjectAction, &QAction::triggered, this, &W::loadExistingProject);
    connect(loadProjectToolAction, &QAction::triggered, this, &W::loadExistingProject);
    connect(addImagesAction, &QAction::triggered, this, &W::addImages);
    connect(addImagesToolAction, &QAction::triggered, this, &W::addImages);
    connect(saveProjectAction, &QAction::triggered, this, &W::saveProject);
    connect(settingsAction, &QAction::triggered, this, &W::openSettings);
    connect(unloadProjectAction, &QAction::triggered, this, &W::unloadProject);
    // toggled is used instead of triggered, so the text and the tool tip also follow when code
    // changes the check state. The overload must be named because boxMessage() also exists without
    // an argument.
    connect(boxModeAction, &QAction::toggled, this, qOverload<bool>(&W::boxMessage));
    connect(foregroundMarkerAction, &QAction::triggered, this, &W::foregroundMarkerMessage);
    connect(backgroundMarkerAction, &QAction::triggered, this, &W::backgroundMarkerMessage);
    // The filter takes the selection before the untoggling clears it.
    connect(executeFilterAction, &QAction::triggered, display3D, &Display3DWindow::applyFlatteningFilter);
    connect(executeFilterAction, &QAction::triggered, this, &W::untoggle3dSelectTools);
    connect(mask3DAction, &QAction::triggered, this, &W::processMessage);
    connect(mask3DAction, &QAction::triggered, this, &W::enableSubmitHull);
    connect(mask3DAction, &QAction::triggered, this, &W::disableImageMask);
    // The 2D masking and refinement commands first ask before their run
    // would discard a later stage's result; Cancel leaves everything as it was.
    const auto startMask2D = [this] {
        // The order is the message, the run, then the tools. The menu action and the button share
        // this function, so both entries behave alike; only the question before it is handled
        // separately.
        lockMessage();
        runSilhouetteExtraction();
        enableImageMask();
    };
    const auto startRefinement = [this] {
        refineMesh();
        checkFor3DEditingTools();
        disableReconstruction();
    };
    connect(mask2DAction, &QAction::triggered, this, [this, startMask2D] {
        if (keepsLaterResults(hv::gui::Stage::Mask2D))
            startMask2D();
    });
    connect(refineSurfaceAction, &QAction::triggered, this, [this, startRefinement] {
        if (keepsLaterResults(hv::gui::Stage::Refinement))
            startRefinement();
    });
    connect(texturingAction, &QAction::triggered, this, &W::generateTexture);
    connect(texturingAction, &QAction::triggered, this, &W::disableTextureGenerator);
    connect(lockImageAction, &QAction::triggered, this, &W::lockingImageMessage);
    connect(lockImageAction, &QAction::triggered, this, &W::enableRadioBtn);
    connect(mask3DButton, &QPushButton::clicked, this, &W::processMessage);
    connect(mask3DButton, &QPushButton::clicked, this, &W::enableSubmitHull);
    connect(mask3DButton, &QPushButton::clicked, this, &W::disableImageMask);
    // A click has already toggled the button; Cancel toggles it back.
    connect(mask2DButton, &QPushButton::clicked, this, [this, startMask2D](bool checked) {
        if (!keepsLaterResults(hv::gui::Stage::Mask2D)) {
            // If the button was off, the click has made checked true, and this sets it back to
            // false. setChecked() emits toggled but not clicked, so this handler is not entered
            // again.
            mask2DButton->setChecked(!checked);
            return;
        }
        startMask2D();
    });
    connect(refineButton, &QPushButton::clicked, this, [this, startRefinement](bool checked) {
        if (!keepsLaterResults(hv::gui::Stage::Refinement)) {
            refineButton->setChecked(!checked);
            return;
        }
        startRefinement();
    });
    connect(textureButton, &QPushButton::clicked, this, &W::generateTexture);
    connect(textureButton, &QPushButton::clicked, this, &W::disableTextureGenerator);
    connect(prevImageButton, &QPushButton::clicked, this, &W::prevImage);
    connect(nextImageButton, &QPushButton::clicked, this, &W::nextImage);
    // One click runs four slots in turn: the status text, locking the button, starting the mask of
    // the single image, then locking the confirm button. The button is locked before the run
    // starts, so a second click cannot start another one meanwhile.
    connect(executeMaskButton, &QPushButton::clicked, this, &W::executionMessage);
    connect(executeMaskButton, &QPushButton::clicked, this, &W::disableSVButton);
    connect(executeMaskButton, &QPushButton::clicked, this, &W::runSingleSilhouetteExtraction);
    connect(executeMaskButton, &QPushButton::clicked, this, &W::disableConfirmSilhouette);
    // One click runs five slots in turn. The lock on the image is released by the last one, after
    // confirmSilhouette() has been called.
    connect(confirmMaskButton, &QPushButton::clicked, this, &W::thumbsupMessage);
    connect(confirmMaskButton, &QPushButton::clicked, this, &W::enableAllSegmentationActions);
    connect(confirmMaskButton, &QPushButton::clicked, this, &W::disableSVOperations);
    connect(confirmMaskButton, &QPushButton::clicked, this, &W::confirmSilhouette);
    connect(confirmMaskButton, &QPushButton::clicked, this, &W::unlockCalibratedImage);
    connect(execute3DButton, &QPushButton::clicked, this, &W::tickMessage);
    connect(execute3DButton, &QPushButton::clicked, this, &W::process3D);
    addImagesToolAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    // Two window-wide actions on one key would be ambiguous and neither would
    // fire; the tool-bar twin shows the key and leaves the press to the menu's.
    addImagesToolAction->setShortcutContext(Qt::WidgetShortcut);

    // The window's own signals.
    connect(this, &W::saveProjectInfoSignal, this, &W::saveProjectInfo);
    connect(this, &W::saveProjectDataSignal, this, &W::saveProjectData);
    connect(this, &W::loadProjectInfoSignal, this, &W::loadProjectInfo);
    connect(this, &W::loadProjectDataSignal, this, &W::loadProjectData);
    connect(this, &W::enableImageNavigationSignal, this, &W::enableImageNavigation);
    connect(this, &W::activateValidOperationsSignal, this, &W::activateValidOperations);
    connect(this, &W::percentageCompleted, progressBar, &QProgressBar::setValue);
    // Switching to all images has a second step, which turns off the operations that need a
    // calibrated image. Code that wants both must emit the signal instead of calling
    // switchToAllImages() directly.
    connect(this, &W::switchToAllImagesSignal, this, &W::switchToAllImages);
    connect(this, &W::switchToAllImagesSignal, this, &W::disableCalibratedImageOperations);
    connect(this, &W::enableMeshViewSignal, this, &W::enableMeshViewTools);
    connect(this, &W::disableMeshViewSignal, this, &W::disableMeshViewTools);
    connect(this, &W::resetProgressBar, progressBar, &QProgressBar::setValue);
    connect(this, &W::saveProjectSignal, this, &W::saveProject);
    connect(this, &W::enableMarkerToolsSignal, this, &W::enableMarkerTools);
    connect(this, &W::disableMarkerToolsSignal, this, &W::disableMarkerTools);
    connect(this, &W::unloadAllImagesSignal, this, &W::unloadAllIcons);
    connect(this, &W::toggleLock, lockImageAction, &QAction::setChecked);

    // Project files.
    connect(projectInfoLoaderThread, &QThread::finished, this, [this]() {
        // finished is emitted after a failed run too, so success has to be asked for. Only a good
        // project info file leads on to loading the data.
        if (!projectInfoLoaderThread->lastLoadSucceeded()) {
            warnLoadFailure(projectInfoLoaderThread->errorString());
            return;
        }
        Q_EMIT loadProjectDataSignal();
    });
    connect(projectInfoLoaderThread, &QThread::finished, this, &W::disableLoadProject);
    connect(projectInfoLoaderThread, &QThread::finished, this, &W::disablecreateProject);
    connect(projectInfoLoaderThread, &ProjectInfoLoaderThread::percentageCompleted, progressBar,
            &QProgressBar::setValue);
    connect(projectDataLoaderThread, &QThread::finished, this, [this]() {
        if (loadFailed)
            return;
        // A load already given up was filtered out just above, so one failure is not reported a
        // second time by the data loader.
        if (!projectDataLoaderThread->lastLoadSucceeded()) {
            warnLoadFailure(projectDataLoaderThread->errorString());
            return;
        }
        // The project is shown in steps: the icons, the camera, navigation, then the permitted
        // operations. The signal is handled at once, as sender and receiver are the same object,
        // so restoreStageTools() acts after activateValidOperations() and has the last word on the
        // tools. Damaged images are reported at the very end, when the rest of the project is
        // already on screen.
        loadAllIcons();
        display3D->resetCamera();
        enableImageNavigation();
        enableUnloadProject();
        postProcessLoadProjectDataFinish();
        Q_EMIT activateValidOperationsSignal();
        restoreStageTools();
        reportDamagedImages();
    });
    connect(projectDataLoaderThread, &ProjectDataLoaderThread::showSparsePoint, this, &W::setSparsePointVisible);
    connect(projectDataLoaderThread, &ProjectDataLoaderThread::displayProcessInfoSignal, this, &W::displayProcessInfo);
    connect(projectDataLoaderThread, &ProjectDataLoaderThread::percentageCompleted, progressBar,
            &QProgressBar::setValue);
    connect(projectDataWriterThread, &QThread::finished, this, &W::enableUnloadProject);
    connect(projectInfoWriterThread, &QThread::finished, this, &W::disableLoadProject);
    connect(projectInfoWriterThread, &QThread::finished, this, &W::disablecreateProject);
    for (ProjectWriterThread* writer :
         std::initializer_list<ProjectWriterThread*>{projectInfoWriterThread, projectDataWriterThread})
        connect(writer, &ProjectWriterThread::saveFailed, this, [this](const QString& reason) {
            hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                                  tr("The project could not be saved: %1").arg(reason), QMessageBox::Ok,
                                  QMessageBox::Ok);
        });

    connectModelEditing();
    connectAlignment();
    connect3DView();
    connectReconstruction();
    connectImageMasks();
    // A stage starts from an empty bar: the 100 % the last stage ended on is
    // not this stage's progress. The hull mesh reports no progress, so a 0 %
    // there would stand still until it ends; it starts right after the
    // propagation has cleared the bar.
    for (hv::gui::WorkerPort* port : stagePorts)
        if (port != hullMesher.get())
            connect(port, &hv::gui::WorkerPort::started, progressBar, [this] { progressBar->setValue(0); });

    // Image import.
    connect(imageCreator, &QThread::finished, this, &W::loadNewImages);
    // An image the importer reports as big reaches the settings dialog directly, without a slot of
    // the window in between; the window's own signal of the same name is joined to the same
    // target.
    connect(imageCreator, &ImageCreatorThread::bigImageSignal, settingsDialog,
            &TabDialog::switchToFastCalibrationSignal);
    connect(this, &W::switchToFastCalibrationSignal, settingsDialog, &TabDialog::switchToFastCalibrationSignal);
    connect(imageCreator, &ImageCreatorThread::percentageCompleted, progressBar, &QProgressBar::setValue);

    // Loaders that nothing starts but loadAllImages.
    connect(allImagesLoaderThread, &QThread::finished, this, &W::loadCalibratedImagesSignal);
    // The end of the loader is passed on as the window's own signal, so the slots connected to
    // that signal above run without being listed again here.
    connect(allImagesLoaderThread, &QThread::finished, this, &W::activateValidOperationsSignal);
    connect(alignedLoaderThread, &QThread::finished, this, &W::loadProjectDataSignal);
    connect(allImagesLoaderThread, &ImageLoaderThread::percentageCompleted, progressBar, &QProgressBar::setValue);
}

void HvReconstruct3DGui::warnLoadFailure(const QString& reason)
{
    // Set before anything else, so the finished handler of the data loader returns early while the
    // failed load is being cleared away.
    loadFailed = true;
    displayProcessInfo(1, 2);
    Q_EMIT percentageCompleted(0);
    // No half-open project stays behind.
    unloadProject();
    // The message comes last because a message box runs its own event loop. By the time other
    // events can arrive, the project has been unloaded and the progress bar is at zero.
    hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                          tr("Project Load Aborted.") + QLatin1Char('\n') + reason, QMessageBox::Ok, QMessageBox::Ok);
}

// Works as a switch in both directions: windowMaximized tells which state is being left. In either
// case the window moves to the top left corner of the free area; its earlier position and size are
// not stored, so restoring gives a computed size instead.
void HvReconstruct3DGui::maximizeWin()
{
    const QRect area = hv::gui::ui().availableGeometry();
    move(area.topLeft());
    const int w = area.width();
    const int h = area.height();
    if (windowMaximized) {
        sizeGrip->setEnabled(true);
        sizeGrip->show();
        // The division comes first and is done in whole numbers: 1920 by 1080 gives 19 * 60 = 1140
        // by 10 * 60 = 600, a little under sixty per cent. The size grip is usable only in this
        // state and is hidden while the window fills the area.
        resize((w / 100) * 60, (h / 100) * 60);
        maximizeButton->setIcon(QIcon(QStringLiteral(":/maximize.png")));
        maximizeButton->setToolTip(tr("Maximize"));
        restoreAction->setIcon(QIcon(QStringLiteral(":/maximize.png")));
        restoreAction->setText(tr("Maximize"));
        windowMaximized = false;
        update();
    } else {
        resize(w, h);
        sizeGrip->setEnabled(false);
        sizeGrip->hide();
        maximizeButton->setIcon(QIcon(QStringLiteral(":/restore.png")));
        maximizeButton->setToolTip(tr("Restore"));
        restoreAction->setIcon(restoreIcon);
        restoreAction->setText(tr("Restore"));
        windowMaximized = true;
    }
}

void HvReconstruct3DGui::minimizeWin()
{
    showMinimized();
}

void HvReconstruct3DGui::menuBarMouseClick(QMouseEvent) {}

void HvReconstruct3DGui::mousePressEvent(QMouseEvent* e)
{
    dragging = false;
    // The top 30 pixels, y from 0 to 29, act as the title bar. A press below them leaves dragging
    // false, so later mouse moves do nothing.
    if (e->pos().y() >= 30)
        return;
    // Qt's default double-click handler calls mousePressEvent(), so a double click arrives here as
    // well and is told apart by its type.
    if (e->type() == QEvent::MouseButtonDblClick) {
        maximizeWin();
        dragging = true;
        return;
    }
    dragOrigin = e->pos();
    dragging = true;
}

void HvReconstruct3DGui::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging)
        return;
    // Dragging a maximized window first restores it. That clears windowMaximized, so the next move
    // event goes on to the line below and the window follows the mouse.
    if (windowMaximized) {
        maximizeWin();
        return;
    }
    // The point that was pressed stays under the cursor: pressed at (200, 10) with the mouse now
    // at (700, 310) on the screen, the window goes to (500, 300).
    move(e->globalPos() - dragOrigin);
}

void HvReconstruct3DGui::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void HvReconstruct3DGui::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // Half the new width less 100 pixels goes to the overlays: a window 1200 wide passes 500.
    // display3D has to exist before the first resize event arrives.
    display3D->resizeOverlays(e->size().width() / 2 - 100);
}

bool HvReconstruct3DGui::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imageView) {
        // The workflow bars are not laid out with the image view, so they are placed again
        // whenever it moves or changes size. The result is false so that the view still handles
        // the event itself.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            placeWorkflowBars();
        return false;
    }
    penWidthButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none;}"));
    if (event->type() == QEvent::Show && watched == penWidthButton->menu()) {
        penWidthMenu->move(202, 68);
        penWidthMenu->setFixedWidth(22);
        penWidthMenu->setStyleSheet(QStringLiteral("margin-left:1px; margin-right:1px"));
        // True ends the Show event here, after the menu has been given its place, width and
        // margins; the menu's own handler does not see it.
        return true;
    }
    return false;
}

void HvReconstruct3DGui::focusInEvent(QFocusEvent* e)
{
    QMainWindow::focusInEvent(e);
}

void HvReconstruct3DGui::focusOutEvent(QFocusEvent* e)
{
    QMainWindow::focusOutEvent(e);
}

void HvReconstruct3DGui::stopAllStages()
{
    for (hv::gui::WorkerPort* port : stagePorts) {
        // Idle ports are skipped and not marked as stopped; a mark left on one could be taken for
        // the end of a later, regular run.
        if (!port->isRunning())
            continue;
        // Marked first: a stage may report its end during requestStop().
        stoppedStages.push_back(port);
        port->requestStop();
        // Blocks the window's thread until the stage has ended. Signals the stage queued before
        // that are delivered only after this function has returned, which is why the mark in
        // stoppedStages is not taken back here.
        port->wait();
        Q_EMIT percentageCompleted(0);
    }
    finishConfirmations();
}

// Leaves no thread working on the model when the program quits. Import and stages are told to
// stop, whereas the two project writers are only waited for, because stopping them could leave an
// incomplete file. The destructor waits again, which costs nothing for threads that have ended.
void HvReconstruct3DGui::finishWorkForExit()
{
    stopAllStages();
    imageCreator->requestStop();
    imageCreator->wait();
    // Interrupted before the wait, so that waitForAlignmentThreads() need not sit through a
    // complete calibration.
    contextData->calibrationStop.interrupt();
    waitForAlignmentThreads();
    // A project file being written is finished before the run ends.
    projectInfoWriterThread->wait();
    projectDataWriterThread->wait();
}

void HvReconstruct3DGui::closeEvent(QCloseEvent* event)
{
    // All work ends before the event loop is told to quit. The event is accepted in every case, so
    // closing cannot be refused from here, and the window may stand still while a project file is
    // being finished.
    finishWorkForExit();
    hv::gui::ui().quit(0);
    event->accept();
}

void HvReconstruct3DGui::openSettings()
{
    settingsDialog->show();
}

// The two numbers select a text held by metaInfo, so a new pair needs an entry there as well. The
// group 10 used by the small slots below belongs to the tools; warnLoadFailure() uses step 2 of
// group 1.
void HvReconstruct3DGui::displayProcessInfo(int process, int step)
{
    statusLabel->setWordWrap(true);
    statusLabel->setText(hv::gui::statusLineText(metaInfo->processInfo(process, step)));
}

void HvReconstruct3DGui::clearProgress()
{
    progressBar->reset();
}

// From here to the second boxMessage(), each slot shows a line of group 10, with steps 1 to 11 in
// the order of the code. They change nothing in the project, which is why they can stand in front
// of the working slots in a row of connections.
void HvReconstruct3DGui::processMessage()
{
    displayProcessInfo(10, 1);
}
void HvReconstruct3DGui::boxMessage(bool on)
{
    displayProcessInfo(10, on ? 2 : 3);
    // The tool tip names the mode the next click leads to, not the current one: with the box mode
    // on it reads "Scene Mode".
    boxModeAction->setToolTip(on ? tr("Scene Mode") : tr("Box Mode"));
}
void HvReconstruct3DGui::tickMessage()
{
    displayProcessInfo(10, 4);
}
void HvReconstruct3DGui::lockMessage()
{
    displayProcessInfo(10, 5);
}
void HvReconstruct3DGui::lockingImageMessage(bool on)
{
    // Only locking has a text; unlocking leaves the status line as it is.
    if (on)
        displayProcessInfo(10, 6);
}
void HvReconstruct3DGui::foregroundMarkerMessage()
{
    displayProcessInfo(10, 7);
}
void HvReconstruct3DGui::backgroundMarkerMessage()
{
    displayProcessInfo(10, 8);
}
void HvReconstruct3DGui::executionMessage()
{
    displayProcessInfo(10, 9);
}
void HvReconstruct3DGui::thumbsupMessage()
{
    displayProcessInfo(10, 10);
}
// A separate message with its own step, unrelated to the check state that the version with an
// argument reports.
void HvReconstruct3DGui::boxMessage()
{
    displayProcessInfo(10, 11);
}

void HvReconstruct3DGui::about()
{
    hv::gui::ui().about(this, tr("About Morvex 3D Demo"),
                        tr("<b>Morvex 3D Demo</b> <p>Version Demo Beta 0.02x64</p> <p>Morvex 3D turns photographs "
                           "taken around an object into a textured 3D model.</p><p>Copyright Halvane.</p>"));
}

void HvReconstruct3DGui::goToSupportMorvexWebPage()
{
    const QUrl forum(hv::gui::Endpoints::load().forum);
    // Only the host is logged, not the complete address.
    qDebug() << " opening:: " << forum.host();
    hv::gui::ui().openUrl(forum);
}

void HvReconstruct3DGui::goToOnlineMorveManual()
{
    hv::gui::ui().openUrl(QUrl(hv::gui::Endpoints::load().manual));
}

// Changes only the flag; placeWorkflowBars() derives both positions from it, so a later move of
// the image view keeps the choice.
void HvReconstruct3DGui::handleCollapseButton()
{
    workflowBarShown = !workflowBarShown;
    placeWorkflowBars();
}

void HvReconstruct3DGui::placeWorkflowBars()
{
    // Below the tool strip, never over it: a fixed height would cover the
    // first tool-bar icons wherever the strip comes out taller than planned.
    const int top = imageView->mapTo(this, QPoint(0, 0)).y();
    // The bars change places instead of being hidden: one stands at x = 10 while the other waits
    // at x = -100, beyond the left edge. This works only as long as neither bar is wider than 100
    // pixels.
    workflowBar->move(workflowBarShown ? 10 : -100, top);
    expandBar->move(workflowBarShown ? -100 : 10, top);
}

// Declared commands that have no effect.
void HvReconstruct3DGui::removeAllImages() {}
void HvReconstruct3DGui::parameterizeTexture() {}
// createConnections() still connects this to the new project action after createNewProject(), so
// removing it means removing that connection too.
void HvReconstruct3DGui::resizeProj() {}
// Calls show() on the main window itself, which changes nothing while the window is visible; the
// pen width menu is not touched.
void HvReconstruct3DGui::showPenWidthSelector()
{
    show();
}
