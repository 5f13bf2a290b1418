// The production ports: adapters that start the engine threads and forward
// their signals to the window in the order the engine emits them.
#include "workerport.h"

#include "calibration_module_bundler/src/bundlercalibrator.h"
#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/contextdata.h"
#include "hvcamera/texturedplanecalibrator.h"
#include "reconstruction_module/StereoReconstruction/meshrefinerthread.h"
#include "three-D-module/model/reconstructedmodel.h"
#include "three-D-module/texture-3d/texture/texturegeneratorthread.h"
#include "user_interface/worker_threads/mvspgcpropagationthread.h"
#include "user_interface/worker_threads/singleviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"
#include "user_interface/worker_threads/tpcalibrationthread.h"

#include <vtkPolyData.h>

namespace hv
{
namespace gui
{

namespace
{

// Structure from motion over the calibration library: one matcher, one
// calibrator and one thread, made once and reused for every project.
class BundlerAlignment : public AlignmentPort
{
public:
    explicit BundlerAlignment(const AlignmentInputs& inputs)
        : context(inputs.contextData), calibrator(&matcher), thread(&calibrator, &matcher)
    {
        calibrator.setCalibration(inputs.calibration);
        calibrator.setProjectInfo(inputs.projectInfo);
        thread.setSharedData(inputs.projectData);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setContextData(inputs.contextData);
        // Signals of the engine objects come from the alignment thread; a
        // signal-to-signal connection queues them onto this port's thread in
        // emission order.
        connect(&thread, &QThread::started, this, &WorkerPort::started);
        connect(&thread, &QThread::finished, this, &WorkerPort::finished);
        connect(&matcher, &Matcher::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&matcher, &Matcher::displayProcessInfoSignal, this, &WorkerPort::displayProcessInfoSignal);
        connect(&calibrator, &hv::BundlerCalibrator::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&calibrator, &hv::BundlerCalibrator::displayProcessInfoSignal, this,
                &WorkerPort::displayProcessInfoSignal);
        connect(&calibrator, &hv::BundlerCalibrator::updateSparseModelSignal, this,
                &AlignmentPort::updateSparseModelSignal);
        connect(&thread, &CalibrationThreadBundler::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&thread, &CalibrationThreadBundler::displayProcessInfoSignal, this,
                &WorkerPort::displayProcessInfoSignal);
    }

    ~BundlerAlignment() override
    {
        // The engine objects are members: the run must end before they go.
        requestStop();
        thread.wait();
    }

    void start() override { thread.start(QThread::InheritPriority); }
    bool isRunning() const override { return thread.isRunning(); }
    void requestStop() override
    {
        if (context)
            context->calibrationStop.interrupt();
    }
    bool wait(int ms) override { return ms < 0 ? thread.wait() : thread.wait(static_cast<unsigned long>(ms)); }
    void clearMatcher() override { matcher.clear(); }
    bool calibratorFailed() const override { return !thread.lastRunSucceeded() && !thread.lastRunPartial(); }

private:
    ContextData* context;
    Matcher matcher;
    hv::BundlerCalibrator calibrator;
    CalibrationThreadBundler thread;
};

// Alignment against a textured calibration pattern.
class PlaneAlignment : public AlignmentPort
{
public:
    explicit PlaneAlignment(const AlignmentInputs& inputs)
    {
        thread.setCalibrator(&calibrator);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setProjectData(inputs.projectData);
        connect(&thread, &QThread::started, this, &WorkerPort::started);
        connect(&thread, &QThread::finished, this, &WorkerPort::finished);
        connect(&calibrator, &hv::TexturedPlaneCalibrator::percentageCompleted, this, &WorkerPort::percentageCompleted);
    }
    ~PlaneAlignment() override { thread.wait(); }

    void start() override { thread.start(QThread::InheritPriority); }
    bool isRunning() const override { return thread.isRunning(); }
    // The pattern calibration has no stop flag: a run ends on its own and is waited for.
    void requestStop() override {}
    bool wait(int ms) override { return ms < 0 ? thread.wait() : thread.wait(static_cast<unsigned long>(ms)); }
    // No matcher, and no failure result: the cameras it placed are the result.
    void clearMatcher() override {}
    bool calibratorFailed() const override { return false; }

private:
    hv::TexturedPlaneCalibrator calibrator;
    TPCalibrationThread thread;
};

// The superpixel generator that both masking threads start and wait for
// inside their runs. Whoever lets go of it last waits for a run still going.
using SharedGenerator = std::shared_ptr<SuperPixelGeneratorThread>;

SharedGenerator makeSuperPixelGenerator(const MaskingInputs& inputs)
{
    SharedGenerator generator(new SuperPixelGeneratorThread, [](SuperPixelGeneratorThread* g) {
        g->wait();
        delete g;
    });
    generator->setProjectInfo(inputs.projectInfo);
    generator->setProjectData(inputs.projectData);
    return generator;
}

// What every port over one engine thread does alike: it relays the thread's
// start and end, starts it with the inherited priority and waits for it.
template <typename Port> class ThreadPort : public Port
{
public:
    void start() override { thread_->start(QThread::InheritPriority); }
    bool isRunning() const override { return thread_->isRunning(); }
    bool wait(int ms) override { return ms < 0 ? thread_->wait() : thread_->wait(static_cast<unsigned long>(ms)); }

protected:
    void bindThread(hv::util::WorkerThread& thread)
    {
        thread_ = &thread;
        QObject::connect(&thread, &QThread::started, this, &WorkerPort::started);
        QObject::connect(&thread, &QThread::finished, this, &WorkerPort::finished);
    }

private:
    hv::util::WorkerThread* thread_ = nullptr;
};

// The single-image mask over SingleViewObjectSegmenterThread.
class SingleViewSegmentation : public ThreadPort<SingleViewPort>
{
public:
    SingleViewSegmentation(const MaskingInputs& inputs, SharedGenerator generator) : generator(std::move(generator))
    {
        thread.setCalibrationInfo(inputs.calibration);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setProjectData(inputs.projectData);
        thread.setSuperPixelGenerator(this->generator.get());
        bindThread(thread);
        connect(&thread, &SingleViewObjectSegmenterThread::displayProcessInfoSignal, this,
                &WorkerPort::displayProcessInfoSignal);
        connect(this->generator.get(), &SuperPixelGeneratorThread::percentageCompleted, this,
                &WorkerPort::percentageCompleted);
    }
    ~SingleViewSegmentation() override { thread.wait(); }

    // One image takes a few seconds at most and has no stop flag: it is waited for.
    void requestStop() override {}
    void selectGrabCut() override { thread.selectGrabCut(); }
    void selectSuperPixelGraphCut() override { thread.selectSuperPixelGraphCut(); }

private:
    SharedGenerator generator;
    SingleViewObjectSegmenterThread thread;
};

// The propagation over MVSPGCPropagationThread.
class MaskPropagation : public ThreadPort<PropagationPort>
{
public:
    MaskPropagation(const MaskingInputs& inputs, SharedGenerator generator)
        : context(inputs.contextData), generator(std::move(generator))
    {
        thread.setCalibrationInfo(inputs.calibration);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setProjectData(inputs.projectData);
        thread.setSharedData2D(inputs.sharedData2D);
        thread.setContextData(inputs.contextData);
        thread.setSuperPixelGenerator(this->generator.get());
        bindThread(thread);
        connect(&thread, &MVSPGCPropagationThread::displayProcessInfoSignal, this,
                &WorkerPort::displayProcessInfoSignal);
        connect(&thread, &MVSPGCPropagationThread::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&thread, &MVSPGCPropagationThread::displaySilhouette, this, &PropagationPort::displaySilhouette);
        connect(&thread, &MVSPGCPropagationThread::interveneSegmentation, this,
                &PropagationPort::interveneSegmentation);
    }
    ~MaskPropagation() override
    {
        requestStop();
        thread.wait();
    }

    void requestStop() override
    {
        if (context)
            context->propagationStop.interrupt();
    }

private:
    ContextData* context;
    SharedGenerator generator;
    MVSPGCPropagationThread thread;
};

// The hull mesh over the model layer's thread.
class HullMesher : public ThreadPort<HullMesherPort>
{
public:
    explicit HullMesher(const AlignmentInputs& inputs)
    {
        model.setProjectData(inputs.projectData);
        bindThread(model);
    }
    ~HullMesher() override { model.wait(); }

    // Meshing has no stop flag; a run ends on its own and is waited for.
    void requestStop() override {}
    void setVoxelSideLengths(float x, float y, float z) override { model.setVoxelSideLengths(x, y, z); }
    void setVoxelGridDimensions(int x, int y, int z) override { model.setVoxelGridDimensions(x, y, z); }
    void setVisualHullPoints(vtkPolyData* points) override
    {
        model.setVisualHullPoints(vtkSmartPointer<vtkPolyData>(points));
    }
    void setUpdatePending() override { model.setUpdatePending(); }
    bool lastRunSucceeded() const override { return model.lastRunSucceeded(); }

private:
    hv::ReconstructedModel model;
};

// The surface refinement over the stereo layer's thread.
class Refiner : public ThreadPort<RefinerPort>
{
public:
    explicit Refiner(const AlignmentInputs& inputs) : context(inputs.contextData)
    {
        thread.setCalibration(inputs.calibration);
        thread.setSharedData(inputs.projectData);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setProjectData(inputs.projectData);
        thread.setContextData(inputs.contextData);
        bindThread(thread);
        connect(&thread, &hv::MeshRefinerThread::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&thread, &hv::MeshRefinerThread::displayProcessInfoSignal, this, &WorkerPort::displayProcessInfoSignal);
        connect(&thread, &hv::MeshRefinerThread::meshInitializedSignal, this, &RefinerPort::meshInitializedSignal);
        connect(&thread, &hv::MeshRefinerThread::hasNewDataToSaveSignal, this, &RefinerPort::hasNewDataToSaveSignal);
    }
    ~Refiner() override
    {
        requestStop();
        thread.wait();
    }

    void requestStop() override
    {
        if (context)
            context->refinementStop.interrupt();
    }
    void resetIterations() override { thread.resetIterations(); }
    bool lastRunSucceeded() const override { return thread.lastRunSucceeded(); }

private:
    ContextData* context;
    hv::MeshRefinerThread thread;
};

// The texturing over the texture layer's thread. QThread's own started() is
// relayed: the engine's like-named signal comes from inside its run and
// would announce the start twice.
class Texturer : public ThreadPort<TexturerPort>
{
public:
    Texturer(const AlignmentInputs& inputs, const QString& workingFolder, const QString& projectName)
        : context(inputs.contextData)
    {
        thread.setProjectData(inputs.projectData);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setWorkingDirectory(workingFolder);
        thread.setProjectName(projectName);
        thread.setContextData(inputs.contextData);
        thread.setCalibration(inputs.calibration);
        bindThread(thread);
        connect(&thread, &hv::TextureGeneratorThread::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&thread, &hv::TextureGeneratorThread::displayProcessInfoSignal, this,
                &WorkerPort::displayProcessInfoSignal);
    }
    ~Texturer() override
    {
        requestStop();
        thread.wait();
    }

    void requestStop() override
    {
        if (context)
            context->texturingStop.interrupt();
    }
    void setMeshType(int type) override { thread.setMeshType(type); }
    bool lastRunSucceeded() const override { return thread.lastRunSucceeded(); }

private:
    ContextData* context;
    hv::TextureGeneratorThread thread;
};

} // namespace

std::unique_ptr<AlignmentPort> ProductionWorkers::createAlignment(const AlignmentInputs& inputs)
{
    return std::make_unique<BundlerAlignment>(inputs);
}

std::unique_ptr<AlignmentPort> ProductionWorkers::createPlaneAlignment(const AlignmentInputs& inputs)
{
    return std::make_unique<PlaneAlignment>(inputs);
}

MaskingPorts ProductionWorkers::createMasking(const MaskingInputs& inputs)
{
    const SharedGenerator generator = makeSuperPixelGenerator(inputs);
    MaskingPorts ports;
    ports.singleView = std::make_unique<SingleViewSegmentation>(inputs, generator);
    ports.propagation = std::make_unique<MaskPropagation>(inputs, generator);
    return ports;
}

std::unique_ptr<HullMesherPort> ProductionWorkers::createHullMesher(const AlignmentInputs& inputs)
{
    return std::make_unique<HullMesher>(inputs);
}

std::unique_ptr<RefinerPort> ProductionWorkers::createRefiner(const AlignmentInputs& inputs)
{
    return std::make_unique<Refiner>(inputs);
}

std::unique_ptr<TexturerPort> ProductionWorkers::createTexturer(const AlignmentInputs& inputs,
                                                                const QString& workingFolder,
                                                                const QString& projectName)
{
    return std::make_unique<Texturer>(inputs, workingFolder, projectName);
}

} // namespace gui
} // namespace hv
