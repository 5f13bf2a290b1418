#ifndef HVRECONSTRUCT3DGUI_H
#define HVRECONSTRUCT3DGUI_H

#include "publishsettings.h"
#include "toolstate.h"
#include "user_interface/visualization_2d/markerscene.h"

#include <QFutureSynchronizer>
#include <QIcon>
#include <QMouseEvent>
#include <QMainWindow>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QStringList>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CalibratedImageLoaderThread;
class ColorPickerLabel;
class Display3DWindow;
class GraphicsPixmapItem;
class FtpWindow;
class Calibration_Info;
class ContextData;
class HvIconContainer;
class HvIconScene;
class HvImageIcon;
class HvImageScene;
class ImageCreatorThread;
class ImageLoaderThread;
class MarkerGraphicsView;
class MetaInfo;
class ModelExportSettings;
class ProjectDataLoaderThread;
class ProjectDataThread;
class ProjectDataWriterThread;
class ProjectFile;
class ProjectInfoLoaderThread;
class ProjectInfoThread;
class ProjectInfoWriterThread;
class ProjectWizard;
class TabDialog;
class TexturedModelExportSettings;
class TPCalibrationThread;
class UndistortedImageCreatorThread;
class UpdateManagerThread;
class UpdateNotificationWidget;
class QAction;
class QActionGroup;
class QCheckBox;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSizeGrip;
class QSlider;
class QToolBar;
class QToolButton;
class QUndoGroup;
class QWidgetAction;

namespace hv
{
class GlobalLocks;
class ImageCompressor;
class ProjectData;
class ProjectInfo;
class SharedData2D;
namespace gui
{
class AlignmentPort;
class HullMesherPort;
class RefinerPort;
class TexturerPort;
class PropagationPort;
class SingleViewPort;
class WorkerFactory;
class WorkerPort;
} // namespace gui
} // namespace hv

// The main window: it owns the run's shared objects and workers and drives the
// workflow from a folder of photographs to a textured model. Everything is made
// once by the constructor and reused for every project; a project is opened
// by the wizard or from its file, and unloading empties the shared objects
// rather than replacing them.
//
// The window draws its own frame: "maximised" means sized to the screen's free
// area at that area's top-left, "restored" 60 % of it.
//
// Threading: GUI thread only. Workers report through queued signals; before
// the shared objects are emptied every running stage is asked to stop and
// waited for. Desktop interaction (boxes, dialogs, the browser, the screen's
// free area) goes through hv::gui::ui().
class HvReconstruct3DGui : public QMainWindow
{
    Q_OBJECT

public:
    explicit HvReconstruct3DGui(hv::gui::WorkerFactory& workers);
    ~HvReconstruct3DGui() override;

    // Objects and state reachable for the program entry and for tests.
    hv::gui::ToolState& tools() { return toolState; }
    hv::ProjectInfo* projectInfoObject() const { return projectInfo; }
    hv::ProjectData* projectDataObject() const { return projectData; }
    hv::SharedData2D* sharedData2DObject() const { return sharedData2D; }
    ContextData* contextDataObject() const { return contextData; }
    ImageCreatorThread* imageCreatorThread() const { return imageCreator; }
    ProjectWizard* projectWizard() const { return wizard; }
    ProjectInfoWriterThread* projectInfoWriter() const { return projectInfoWriterThread; }
    ImageLoaderThread* allImagesLoader() const { return allImagesLoaderThread; }
    const std::vector<HvImageIcon*>& allImageIcons() const { return allIcons; }
    const std::vector<HvImageIcon*>& alignedImageIcons() const { return alignedIcons; }
    bool isProjectOpen() const { return projectOpen; }
    bool isMaximized() const { return windowMaximized; }
    int alignedIndex() const { return currentAlignedIndex; }
    int imageIndex() const { return currentImageIndex; }
    hv::gui::AlignmentPort* alignmentStage() const { return alignment.get(); }
    hv::gui::AlignmentPort* planeAlignmentStage() const { return planeAlignment.get(); }
    hv::gui::SingleViewPort* singleViewStage() const { return singleView.get(); }
    hv::gui::PropagationPort* propagationStage() const { return propagation.get(); }
    bool isImageLocked() const { return imageLocked; }
    bool areMasksAvailable() const { return masksAvailable; }
    hv::ImageCompressor* imageCompressorThread() const { return imageCompressor; }
    UndistortedImageCreatorThread* undistortionThread() const { return undistortedImageCreator; }
    Calibration_Info* calibrationObject() const { return calibrationInfo; }
    UpdateManagerThread* updateChecker() const { return updateManagerThread; }
    // The last sample-set window made; null before the first.
    FtpWindow* sampleDownloader() const { return sampleDownloaderWindow; }
    bool isSampleDownloaderOpen() const { return sampleDownloaderOpen; }
    // The model stages.
    hv::gui::HullMesherPort* hullMeshStage() const { return hullMesher.get(); }
    hv::gui::RefinerPort* refinementStage() const { return refiner.get(); }
    hv::gui::TexturerPort* texturingStage() const { return texturer.get(); }
    // The 3D-editing check timer; null before the first refinement command.
    QTimer* editingCheckTimer() const { return editCheckTimer; }

    // Members named by the workflow; public so tests can drive and inspect them.
    QAction* newProjectAction;
    QAction* loadProjectAction;
    QAction* addImagesAction;
    QAction* exportSurfaceAction;
    QAction* exportTexturedModelAction;
    QAction* importModelAction;
    QAction* quitAction;
    QAction* boxSelectAction;
    QAction* foregroundMarkerAction;
    QAction* backgroundMarkerAction;
    QAction* eraserAction;
    QAction* undoAction;
    QAction* redoAction;
    QAction* rubberBandSelectAction;
    QAction* boundingCubeSelectAction;
    QAction* executeFilterAction;
    QAction* pointCloudAction;
    QAction* wireframeAction;
    QAction* surfaceAction;
    QAction* texturedSurfaceAction;
    QAction* viewAllImagesAction;
    QAction* viewAlignedImagesAction;
    QAction* sparsePointsAction;
    QAction* initialModelAction;
    QAction* refinedModelAction;
    QAction* alignImagesAction;
    QAction* mask3DAction;
    QAction* mask2DAction;
    QAction* refineSurfaceAction;
    QAction* texturingAction;
    QAction* settingsAction;
    QAction* downloadSamplesAction;
    QAction* onlineManualAction;
    QAction* aboutAction;
    QAction* reportBugAction;
    QAction* checkUpdatesAction;
    QAction* addImagesToolAction;
    QAction* loadProjectToolAction;
    QAction* lockImageAction;
    QAction* boxModeAction;
    QAction* viewCamerasAction;
    QAction* recenterCameraAction;
    // Placed in no menu or tool bar.
    QAction* displayImageAction;
    QAction* removeAllImagesAction;
    QAction* parameterizeTextureAction;
    QAction* denseReconstructionAction;
    QAction* viewNormalsAction;
    QAction* lightAction;
    QAction* saveProjectAction;
    QAction* submitSelectionAction;
    QAction* clearSelectionAction;
    QAction* saveHullPointsAction;
    QAction* selectTopAction;
    QAction* publishModelAction;
    QAction* unloadProjectAction;
    QAction* decimateMeshAction;
    QAction* calibrationSettingsAction;
    QAction* imageSettingsAction;
    QAction* meshTextureSettingsAction;
    QAction* publishSettingsAction;
    QAction* densePointsAction;
    QAction* visualHullPointsAction;
    QAction* hullMeshTextureAction;
    QAction* optimizedMeshTextureAction;
    QAction* pointCloudModeAction;
    QAction* wireframeModeAction;
    QAction* surfaceModeAction;
    QAction* texturedSurfaceModeAction;
    QAction* grabCutPropagationAction;
    QAction* volumetricGraphCutAction;
    QAction* superPixelStackAction;
    QAction* superPixelGrabCutAction;
    QAction* spareToolAction;
    QAction* restoreAction;

    QPushButton* alignButton;
    QPushButton* mask3DButton;
    QPushButton* mask2DButton;
    QPushButton* refineButton;
    QPushButton* textureButton;
    QPushButton* collapseButton;
    QPushButton* expandButton;
    QPushButton* prevImageButton;
    QPushButton* nextImageButton;
    QRadioButton* selectSegmentedRadio;
    QCheckBox* useForMaskingCheck;
    QCheckBox* reconstructionOkCheck;
    QPushButton* maskLayerButton;
    QPushButton* executeMaskButton;
    QPushButton* confirmMaskButton;
    QPushButton* execute3DButton;
    QPushButton* imageLayerButton;
    QPushButton* markerLayerButton;
    QPushButton* frontViewButton;
    QPushButton* sideViewButton;
    QPushButton* topViewButton;
    QPushButton* clearMarkersButton;
    QPushButton* markersWithMaskButton;
    QPushButton* minimizeButton;
    QPushButton* maximizeButton;
    QPushButton* closeButton;
    QToolButton* penWidthButton;
    QSlider* penWidthSlider;
    QMenu* penWidthMenu;
    QWidgetAction* penWidthAction;
    QToolBar* mainToolBar;
    QProgressBar* progressBar;
    QLabel* statusLabel;
    QLabel* imageCounterLabel;
    QWidget* workflowBar;
    QWidget* expandBar;
    QSizeGrip* sizeGrip;
    MarkerGraphicsView* imageView;
    HvIconContainer* thumbnailView;
    HvIconScene* emptyIconScene;
    HvIconScene* allIconsScene;
    HvIconScene* alignedIconsScene;
    HvImageScene* allImagesScene;
    QGraphicsPixmapItem* allImagesItem;
    MarkerScene* alignedMarkerScene;
    MarkerScene* initialMarkerScene;
    Display3DWindow* display3D;
    TabDialog* settingsDialog;
    QWidget* view3DPanel;
    GraphicsPixmapItem* markerItem;
    GraphicsPixmapItem* initialMarkerItem;
    ColorPickerLabel* colorPicker;
    QMenu* fileMenu;
    QMenu* helpMenu;
    QMenuBar* systemMenuBar;
    QSystemTrayIcon* trayIcon;

Q_SIGNALS:
    void saveProjectInfoSignal();
    void saveProjectDataSignal();
    void loadProjectInfoSignal();
    void loadProjectDataSignal();
    void enableImageNavigationSignal();
    void activateValidOperationsSignal();
    void loadCalibratedImagesSignal();
    void percentageCompleted(int);
    void resetProgressBar(int);
    void switchToAllImagesSignal();
    void switchToCalibratedImagesSignal();
    void unloadAllImagesSignal();
    void enableMeshViewSignal();
    void disableMeshViewSignal();
    void enableMarkerToolsSignal();
    void disableMarkerToolsSignal();
    void saveProjectSignal();
    void toggleLock(bool);
    void startCalibration();
    void createUndistortedImagesSignal();
    void switchToFastCalibrationSignal(bool);
    void update3DDisplaySignal();
    void clearCamerasSignal();
    void refreshImageIconsSignal();
    void clear3DHullDisplay();
    void sceneStyleRendering();
    // Model stages.
    void generateMeshSignal();
    // Image masks.
    void displayMarkersSignal(bool);
    void displayMasksSignal(bool);
    void selectAllImagesForMasksSignal();
    void unselectAllImagesForMasksSignal();
    void reloadSilhouetteSignal();
    void clearCurrentSelectionSignal();
    void initializeMarkersSignal(int);
    void displayImageSignal(bool);
    void clearImageDisplay();

public Q_SLOTS:
    // Frame.
    void maximizeWin();
    void minimizeWin();
    void menuBarMouseClick(QMouseEvent);

    // Status line, messages and help.
    void displayProcessInfo(int process, int step);
    void processMessage();
    void boxMessage(bool on);
    void tickMessage();
    void lockMessage();
    void lockingImageMessage(bool on);
    void foregroundMarkerMessage();
    void backgroundMarkerMessage();
    void executionMessage();
    void thumbsupMessage();
    void boxMessage();
    void about();
    void goToSupportMorvexWebPage();
    void goToOnlineMorveManual();
    void handleCollapseButton();
    void removeAllImages();
    void parameterizeTexture();
    void resizeProj();
    void openSettings();
    void showPenWidthSelector();

    // Tool state.
    void activateValidOperations();
    void settingsFollowStage();
    void enableCalibration();
    void disableCalibration();
    void enable3DMaskButton();
    void disable3DMaskButton();
    void enableSilhouetteComputation();
    void enableMultiViewSilhouetteComputation();
    void disableSilhouetteComputation();
    void disableMultiViewSilhouetteComputation();
    void enableMeshRefiner();
    void enableReconstruction();
    void disableReconstruction();
    void enableTextureGenerator();
    void disableTextureGenerator();
    void disableTexturing();
    void enableConfirmSilhouette();
    void disableConfirmSilhouette();
    void enableSVButton();
    void disableSVButton();
    void enableImageLocker();
    void enableLockImage();
    void disableImageLocker();
    void enableImageMask();
    void disableImageMask();
    void enableImageNavigation();
    void enableOperationsLockImageToggle(bool locked);
    void enableRadioBtn(bool locked);
    void enableRenderStyles();
    void enableMeshViewTools();
    void disableMeshViewTools();
    void enableMeshing();
    void disableMeshing();
    void enableDenseReconstruction();
    void disableDenseReconstruction();
    void enableProcess3D();
    void disableProcess3D();
    void disableSubmitHull();
    void submitHullPostProcess();
    void showProgressBar();
    void hideProgressBar();
    void enableCalibratedImageOperations();
    void disableCalibratedImageOperations();
    void enableMarkerTools();
    void disableMarkerTools();
    void enableImageTools();
    void disableImageTools();
    void enable3dEditting();
    void disable3DEditting();
    void untoggle3dSelectTools();
    void isOptimizeMeshEditable();
    void checkFor3DEditingTools();
    void stopChecking3DEditingTools();
    void disableAllButtons();
    void disableAllActions();
    void enableUnloadProject();
    void disableLoadProject();
    void disablecreateProject();

    // 3D editing: the flattening run brackets the stages that read the mesh;
    // while a selection is edited or a flatten runs the three editing
    // actions are withdrawn, and those withdrawn are offered back after.
    void preProcessFlattenFilterStart();
    void postProcessFlattenFilterFinish();
    void offer3dEditingTools(bool on);

    // Project lifecycle.
    void createNewProject();
    void loadExistingProject();
    void unloadProject();
    void saveProject();
    void saveProjectInfo();
    void saveProjectData();
    void loadProjectInfo();
    void loadProjectData();
    void addImages();
    void postProcessLoadProjectDataFinish();
    void loadAllImages();
    void createUndoStacks();

    // Image alignment.
    void compressImagesAndInitiateCalibration();
    void runCalibration();
    void preProcessCalibrationStarted();
    void updateStateToCalibration();
    void createUndistortedImages();
    void setSparsePointsDisplayActChecked();

    // 3D masking: the box around the object.
    void enableSubmitHull();
    void process3D(bool checked);
    void processSubmitHull();
    void warningMessageThree();

    // Model stages: the hull mesh, the surface refinement and the texturing.
    void generateMesh();
    void refineMesh();
    void enableMeshRefinerPause();
    void postProcessMeshReineFinish();
    void generateTexture();
    void preProcessComputeTexture();
    void postProcessComputeTexture();
    void warningMessageOne();
    void warningMessageTwo();
    // Reached by no connection.
    void runReconstruction();
    void changeProcess3DToPause();
    void generateTextureOpMesh();

    // Image navigation, aligned-images strip.
    void displayCalibratedImage(int index);
    void setToHighlighted(int index);
    void refreshImageIconsSlot();
    void loadCalibratedImageIcons();
    void switchTocalibratedImages();
    void setSparsePointVisible();

    // Image navigation, all-images strip.
    void setImagesIndex();
    void displayImage(int index);
    void displayFromAllImages(int index);
    void connectAllImagesWithDisplay();
    void nextImage();
    void prevImage();
    void loadNewImages();
    void loadAllIcons();
    void unloadAllIcons();
    void switchToAllImages();
    void resetImageView();

    // Image masks: the lock and the marker tools.
    void lockCalibratedImage(bool lock);
    void lockCalibratedImage(int index);
    void unlockCalibratedImage();
    void enableGCBoxSelection(bool on);
    void enableGCForegroundSelection(bool on);
    void enableGCBackgroundSelection(bool on);
    void enableEraser(bool on);
    void enableSVOperations(bool on);
    void disableSVOperations();
    void enableAllSegmentationActions();
    void disableAllSegmentationActions();
    // Image masks: showing them and choosing the images that take part.
    void displayMasks();
    void handleIgnoreSilhouette();
    void selectAllImagesForMasks();
    void unselectAllImagesForMasks();
    void selectSegmentedImageHandler(bool checked);
    // Image masks: one image's mask, its confirmation and the propagation.
    void runSilhouetteExtraction();
    void runSingleSilhouetteExtraction();
    void confirmSilhouette();
    void preProcessMVSPGCStart();
    void postProcessMVSPGCFinish();
    void warningMessage();
    void processGCPropagationAction();
    void processSPGCPropagationAction();
    void processSPImageStackAction();
    void processVolGCAction();
    void stopGCPropagation();
    void enableGCPropagation();

    // Ends the run: stops the stages, waits for a running project save, then
    // leaves the event loop.
    void closeEvent(QCloseEvent* event) override;

    // Updates and sample sets.
    void showUpdateNotification();
    void checkForUpdates();
    // Ends the run like closing the window and starts the update program;
    // when it cannot be started the run goes on with a warning.
    void startUpdater();
    void updateProcessError(QProcess::ProcessError error);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void dwnloadImagesets();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Stops the stages and the image import and waits for a running save.
    void finishWorkForExit();
    void createUpdateCommands();
    void createIcons();
    void createActions();
    void createMenus();
    void setupUi();
    void createWorkers(hv::gui::WorkerFactory& workers);
    void createConnections();
    void registerTools();
    void connectModelEditing();
    void connectAlignment();
    void connect3DView();
    // The end of an alignment run, in the order the stage's finished() runs them.
    void alignmentFinished(hv::gui::AlignmentPort* port);
    void undistortionFinished();
    // Waits for the image threads of the alignment stage after the stop flags are raised.
    void waitForAlignmentThreads();

    // The model stages: their connections, the execute button in the
    // refinement state, and the ends of the three runs.
    void connectReconstruction();
    void pauseOrResumeRefinement();
    void hullMeshFinished();
    void texturingFinished();
    // True (and forgotten) when port was stopped by an unload or close: its
    // end belongs to a project that is gone.
    bool endOfClosedProject(hv::gui::WorkerPort* port);
    // The question before a stage command switches to the aligned images;
    // on Ok the switch is made and true returned.
    bool askToSwitchToAlignedImages();
    // True when a run of stage now keeps every later stage's result, or the
    // user agreed to lose it; false when the user cancelled.
    bool keepsLaterResults(hv::gui::Stage stage);

    void setupTitleRow(QWidget* mainColumn);
    // Puts the shown one of the workflow and expand bars over the top-left
    // corner of the image view, the other out of sight; the corner moves with
    // the layout (the tool strip's height depends on the fonts).
    void placeWorkflowBars();
    void setupWorkflowBar();
    void setupBottomBar(QWidget* bottomBar);
    void setupToolBar();
    void setupHiddenButtons();
    // Asks every running stage to stop, waits for it, and reports 0 progress.
    void stopAllStages();
    void warnLoadFailure(const QString& reason);
    // After a load: the view and model tools as the last stage the project
    // holds left them when it ran.
    void restoreStageTools();
    // After a load: names the photographs and aligned images that are missing
    // or damaged, and offers the alignment again when it made one of them.
    void reportDamagedImages();
    void placeStrip(std::vector<HvImageIcon*>& icons, HvIconScene* scene);
    void setRadioStyle(const QString& style);
    void setCounter(int current, int total);
    // Steps 2 to 7 of showing aligned image index (the current one stays until then).
    void showCalibratedImage(int index);
    // Builds the aligned strip from the aligned thumbnails.
    void buildAlignedStrip();
    // The aligned strip built and its middle image shown whole.
    void showAlignedStrip();
    // Shows the photograph item whole and centred in the image view.
    void fitPhotograph(QGraphicsItem* item);
    // The status pair of the hint for the next step of the open project's
    // stage; (-1, -1) for a project without images.
    std::pair<int, int> nextStepHint() const;
    // A finished run leaves no figure behind: the bar shows progress only
    // while work runs (a stopped or failed run reads 0).
    void clearProgress();
    bool askToClose(const QString& question);
    // Image masks.
    void connectImageMasks();
    // True when the end of this port's run belongs to a stage stopped by an
    // unload or close; the end is then consumed.
    bool isEndOfStoppedStage(hv::gui::WorkerPort* port);
    bool isCurrentImageExcluded() const;
    void setMarkerActionsEnabled(bool on);
    // Marker mode `mode` on or off through the action own; pen (may be null)
    // readies the marker item's pen.
    void selectMarkerTool(bool on, int mode, QAction* own, void (GraphicsPixmapItem::*pen)());
    void silhouetteConfirmed();
    // Waits for the confirmations still running; their signals then count for nothing.
    void finishConfirmations();

    hv::gui::ToolState toolState;
    // The 3D editing actions withdrawn by offer3dEditingTools(false).
    std::vector<hv::gui::Tool> withdrawnEditingTools;

    // Icons.
    QIcon addImagesIcon, loadProjectIcon, lockedIcon, unlockedIcon, boxSelectIcon, foregroundPenIcon, backgroundPenIcon,
        penWidthIcon, eraserIcon, undoIcon, redoIcon, pointCloudIcon, wireframeIcon, surfaceIcon, texturedSurfaceIcon,
        cameraIcon, recenterIcon, sceneModeIcon, rubberBandIcon, cubeSelectIcon, executeFilterIcon;
    QIcon closeIcon, restoreIcon, minimizeIcon;
    QIcon okIcon;

    QUndoGroup* undoGroup;
    QActionGroup* imageSetGroup;
    QActionGroup* renderModeGroup;
    QActionGroup* modelViewGroup;
    QActionGroup* segmentationMethodGroup;
    QMenu* trayMenu;
    QHBoxLayout* titleBarLayout;
    QHBoxLayout* windowLayout;

    // Shared model objects, made once, deleted with the window.
    hv::ProjectInfo* projectInfo;
    MetaInfo* metaInfo;
    hv::ProjectData* projectData;
    hv::SharedData2D* sharedData2D;
    ContextData* contextData;
    Calibration_Info* calibrationInfo;
    // The text record of the same name as the project file; Save writes the
    // project itself, so nothing writes the record.
    std::unique_ptr<ProjectFile> projectFile;

    // Threads owned by the window.
    ImageLoaderThread* firstLoaderThread;
    ImageLoaderThread* allImagesLoaderThread;
    CalibratedImageLoaderThread* alignedLoaderThread;
    ImageCreatorThread* imageCreator;
    ProjectInfoLoaderThread* projectInfoLoaderThread;
    ProjectInfoWriterThread* projectInfoWriterThread;
    ProjectDataLoaderThread* projectDataLoaderThread;
    ProjectDataWriterThread* projectDataWriterThread;
    ProjectInfoThread* projectInfoThread;
    ProjectDataThread* projectDataThread;
    hv::ImageCompressor* imageCompressor;
    UndistortedImageCreatorThread* undistortedImageCreator;
    std::unique_ptr<hv::gui::AlignmentPort> alignment;
    std::unique_ptr<hv::gui::AlignmentPort> planeAlignment;
    // The alignment port whose run was started last; its result is read when it ends.
    hv::gui::AlignmentPort* runningAlignment;
    std::unique_ptr<hv::gui::HullMesherPort> hullMesher;
    std::unique_ptr<hv::gui::RefinerPort> refiner;
    std::unique_ptr<hv::gui::TexturerPort> texturer;
    // The execute button's face while the refinement runs.
    QIcon pauseIcon;
    // Set by a pause; the end of that run enables the 3D editing tools.
    bool refinementPaused = false;
    std::unique_ptr<hv::gui::SingleViewPort> singleView;
    std::unique_ptr<hv::gui::PropagationPort> propagation;
    // Held for the multi-view segmenters, which take these locks; the window
    // itself takes none.
    hv::GlobalLocks* globalLocks = nullptr;
    // Mask confirmations running on the global pool, and how many of their
    // signals are still to come.
    QFutureSynchronizer<bool> confirmations;
    int confirmationsPending = 0;
    // Ports of the engine stages; each later slice adds its own.
    std::vector<hv::gui::WorkerPort*> stagePorts;
    // Stages stopped by an unload or close whose end has not been seen yet:
    // their end belongs to a project that is gone and is ignored.
    std::vector<hv::gui::WorkerPort*> stoppedStages;
    bool undistortionStopped;
    // Counts unloads; the compressor step remembers the count it started in,
    // so that its end after an unload starts no alignment.
    int projectGeneration;
    int compressionGeneration;

    ProjectWizard* wizard;
    UpdateManagerThread* updateManagerThread;
    UpdateNotificationWidget* updateNotificationWidget;
    FtpWindow* sampleDownloaderWindow;
    QTimer* editCheckTimer;

    std::vector<HvImageIcon*> firstIcons;
    std::vector<HvImageIcon*> allIcons;
    std::vector<HvImageIcon*> alignedIcons;

    std::string separator;
    std::string imageFolderName;
    std::string workingFolder;
    std::string projectName;
    QStringList compressionInputList;
    QStringList imagePathList;
    std::string currentImagePath;
    bool projectOpen;
    bool imageLocked;
    bool masksAvailable;
    bool modelStageReached;
    bool alignmentRequested;
    bool windowMaximized;
    bool workflowBarShown;
    bool sampleDownloaderOpen;
    bool dragging;
    QPoint dragOrigin;
    int currentAlignedIndex;
    int currentImageIndex;
    int imageCounterCurrent;
    int imageCounterTotal;
    int thumbnailProgressStart;
    int thumbnailProgressEnd;
    // Handed to the project record by saveProject; outside 0..5 the record keeps its stage.
    int savedStage;
    // A failed project load stops the loading chain.
    bool loadFailed;

    // Export and publishing of the model the 3D view shows.
public:
    ModelExportSettings* surfaceExportDialog() const { return modelExportSettings; }
    TexturedModelExportSettings* texturedExportDialog() const { return texturedModelExportSettings; }
    PublishSettings& publishRecord() { return publishSettings; }

public Q_SLOTS:
    void saveModel();
    void saveModelWithTexture();
    void publishModel();
    // Enables both export entries and "Publish Model" while a mesh is shown
    // in the 3D view; the textured entry also needs that mesh's texture.
    void updateExportActions();

private:
    // The dialogs, the publish record, the menu entry and the connections.
    void createExportParts();
    ModelExportSettings* modelExportSettings = nullptr;
    TexturedModelExportSettings* texturedModelExportSettings = nullptr;
    PublishSettings publishSettings;
};

#endif
