#ifndef HV_GUI_WORKERPORT_H
#define HV_GUI_WORKERPORT_H

#include <QObject>
#include <QString>

#include <memory>

class Calibration_Info;
class ContextData;
class vtkPolyData;

namespace hv
{
class ProjectData;
class ProjectInfo;
class SharedData2D;
namespace gui
{

// What the main window sees of one long-running stage: it starts it, asks
// whether it runs, asks it to stop and waits for it. The production adapter
// forwards an engine thread's signals in the order the thread emits them;
// tests substitute a scripted fake.
//
// Threading: every member is called on the GUI thread; the signals reach the
// window queued, in emission order. requestStop() raises the stage's own stop
// flag and returns at once (a stage is never terminated); wait() blocks until
// the stage has returned or the time is up.
class WorkerPort : public QObject
{
    Q_OBJECT
public:
    explicit WorkerPort(QObject* parent = nullptr) : QObject(parent) {}
    ~WorkerPort() override = default;
    WorkerPort(const WorkerPort&) = delete;
    WorkerPort& operator=(const WorkerPort&) = delete;

    virtual void start() = 0;
    virtual bool isRunning() const = 0;
    virtual void requestStop() = 0;
    // True when the stage is not running when the call returns; ms < 0 waits
    // without limit.
    virtual bool wait(int ms = -1) = 0;

Q_SIGNALS:
    void started();
    void finished();
    void percentageCompleted(int);
    void displayProcessInfoSignal(int, int);
};

// The image alignment by structure from motion: the feature matcher, the
// bundle calibrator and the thread that runs them over the project's
// photographs. requestStop() raises the calibration stop flag of the run's
// ContextData. updateSparseModelSignal() tells that a new batch of cameras and
// points has been swapped into the shared objects on the GUI thread's side and
// may be drawn.
class AlignmentPort : public WorkerPort
{
    Q_OBJECT
public:
    explicit AlignmentPort(QObject* parent = nullptr) : WorkerPort(parent) {}

    // Forgets the features and matches of the previous project (on unload).
    virtual void clearMatcher() = 0;
    // True when the last run ended without handing a calibration over for a
    // reason other than a stop (too few images, no initial pair, a failed or
    // diverged reconstruction). A run that placed only some images is not a
    // failure here. Read after finished().
    virtual bool calibratorFailed() const = 0;

Q_SIGNALS:
    void updateSparseModelSignal();
};

// The model stages: the hull mesh built from the visual-hull points, the
// surface refinement against the photographs and the texturing. Each port
// wraps one engine thread made once for the run; lastRunSucceeded() is read
// after finished() and tells a completed run from a failed or stopped one.
//
// The hull mesh: marching cubes, Poisson reconstruction, repair and
// remeshing of the carved voxel centres. The setters are called while the
// stage is not running; the points are copied, so the caller keeps its own.
// The stage has no stop flag: requestStop() does nothing and a run is waited
// for. The finished surface is handed to the project data, which announces it.
class HullMesherPort : public WorkerPort
{
    Q_OBJECT
public:
    explicit HullMesherPort(QObject* parent = nullptr) : WorkerPort(parent) {}
    virtual void setVoxelSideLengths(float x, float y, float z) = 0;
    virtual void setVoxelGridDimensions(int x, int y, int z) = 0;
    virtual void setVisualHullPoints(vtkPolyData* points) = 0;
    virtual void setUpdatePending() = 0;
    virtual bool lastRunSucceeded() const = 0;
};

// The surface refinement (dense points, then refinement iterations).
// requestStop() raises the refinement stop flag (a pause); starting again
// without resetIterations() continues after the last completed iteration.
// meshInitializedSignal(): the run has set up its starting surface;
// hasNewDataToSaveSignal(): a result worth saving is in the project data.
class RefinerPort : public WorkerPort
{
    Q_OBJECT
public:
    explicit RefinerPort(QObject* parent = nullptr) : WorkerPort(parent) {}
    virtual void resetIterations() = 0;
    virtual bool lastRunSucceeded() const = 0;

Q_SIGNALS:
    void meshInitializedSignal();
    void hasNewDataToSaveSignal();
};

// The texturing of one mesh: 0 the hull mesh, 1 the refined mesh (set while
// the stage is not running). requestStop() raises the texturing stop flag.
class TexturerPort : public WorkerPort
{
    Q_OBJECT
public:
    explicit TexturerPort(QObject* parent = nullptr) : WorkerPort(parent) {}
    virtual void setMeshType(int type) = 0;
    virtual bool lastRunSucceeded() const = 0;
};

// The shared objects of the run that an alignment works on; the window owns
// them and they outlive every port.
struct AlignmentInputs {
    hv::ProjectInfo* projectInfo = nullptr;
    hv::ProjectData* projectData = nullptr;
    ContextData* contextData = nullptr;
    Calibration_Info* calibration = nullptr;
};

// The mask of the one image locked in the 2D workspace, computed from the
// box and strokes drawn on it. finished() means the image's silhouette record
// holds the new mask (or, when the run failed, the previous one). The stage
// takes no stop flag: requestStop() does nothing and a run is waited for.
// The two selectors choose the path of the next run; they are called only
// while no run is going.
class SingleViewPort : public WorkerPort
{
    Q_OBJECT
public:
    explicit SingleViewPort(QObject* parent = nullptr) : WorkerPort(parent) {}

    // Pixel GrabCut over the photograph.
    virtual void selectGrabCut() = 0;
    // Graph cut over the image's superpixels (made first when missing).
    virtual void selectSuperPixelGraphCut() = 0;
};

// The propagation of the confirmed masks to every aligned image, ending with
// the carving of the visual-hull points. requestStop() raises the
// mask-propagation stop flag of the run's ContextData. displaySilhouette(n)
// tells that image n's silhouette record holds its new mask, which the run
// does not write again. interveneSegmentation(n) would ask the window to lock
// image n for the user; the engine never emits it.
class PropagationPort : public WorkerPort
{
    Q_OBJECT
public:
    explicit PropagationPort(QObject* parent = nullptr) : WorkerPort(parent) {}

Q_SIGNALS:
    void displaySilhouette(int);
    void interveneSegmentation(int);
};

// The shared objects the masking stages work on; the window owns them and
// they outlive every port.
struct MaskingInputs {
    hv::ProjectInfo* projectInfo = nullptr;
    hv::ProjectData* projectData = nullptr;
    hv::SharedData2D* sharedData2D = nullptr;
    ContextData* contextData = nullptr;
    Calibration_Info* calibration = nullptr;
};

// The two masking stages, made together because they share the superpixels
// of the project: whichever runs first makes them. The superpixel progress
// comes through the single-view port's percentageCompleted(), whichever stage
// runs.
struct MaskingPorts {
    std::unique_ptr<SingleViewPort> singleView;
    std::unique_ptr<PropagationPort> propagation;
};

// Makes the ports of the engine stages. The main window asks for each port once,
// at construction; the factory keeps no reference to what it made, and the
// window owns every port. Each window slice adds the create function of the
// stages it wires once their engine exists.
class WorkerFactory
{
public:
    virtual ~WorkerFactory() = default;
    // Structure from motion over the photographs.
    virtual std::unique_ptr<AlignmentPort> createAlignment(const AlignmentInputs& inputs) = 0;
    // The textured-plane calibration against the pattern image of the settings.
    virtual std::unique_ptr<AlignmentPort> createPlaneAlignment(const AlignmentInputs& inputs) = 0;
    // The model stages work on the same shared objects as the alignment.
    virtual std::unique_ptr<HullMesherPort> createHullMesher(const AlignmentInputs& inputs) = 0;
    virtual std::unique_ptr<RefinerPort> createRefiner(const AlignmentInputs& inputs) = 0;
    // The folder and project name are kept by the engine for its callers.
    virtual std::unique_ptr<TexturerPort> createTexturer(const AlignmentInputs& inputs, const QString& workingFolder,
                                                         const QString& projectName) = 0;
    // The single-image mask and the propagation, both non-null.
    virtual MaskingPorts createMasking(const MaskingInputs& inputs) = 0;
};

// The ports over the real engine threads; the program passes it to the window.
class ProductionWorkers : public WorkerFactory
{
public:
    ProductionWorkers() = default;
    ~ProductionWorkers() override = default;
    std::unique_ptr<AlignmentPort> createAlignment(const AlignmentInputs& inputs) override;
    std::unique_ptr<AlignmentPort> createPlaneAlignment(const AlignmentInputs& inputs) override;
    std::unique_ptr<HullMesherPort> createHullMesher(const AlignmentInputs& inputs) override;
    std::unique_ptr<RefinerPort> createRefiner(const AlignmentInputs& inputs) override;
    std::unique_ptr<TexturerPort> createTexturer(const AlignmentInputs& inputs, const QString& workingFolder,
                                                 const QString& projectName) override;
    MaskingPorts createMasking(const MaskingInputs& inputs) override;
};

} // namespace gui
} // namespace hv

#endif
