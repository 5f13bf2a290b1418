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

// The hull mesh thread of the model layer.
class HullMesher : public HullMesherPort
{
public:
    explicit HullMesher(const AlignmentInputs& inputs)
    {
        model.setProjectData(inputs.projectData);
        connect(&model, &QThread::started, this, &WorkerPort::started);
        connect(&model, &QThread::finished, this, &WorkerPort::finished);
    }
    ~HullMesher() override { model.wait(); }

    void start() override { model.start(QThread::InheritPriority); }
    bool isRunning() const override { return model.isRunning(); }
    // Meshing has no stop flag; a run ends on its own and is waited for.
    void requestStop() override {}
    bool wait(int ms) override { return ms < 0 ? model.wait() : model.wait(static_cast<unsigned long>(ms)); }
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

// The surface refinement thread of the stereo layer.
class Refiner : public RefinerPort
{
public:
    explicit Refiner(const AlignmentInputs& inputs) : context(inputs.contextData)
    {
        thread.setCalibration(inputs.calibration);
        thread.setSharedData(inputs.projectData);
        thread.setProjectInfo(inputs.projectInfo);
        thread.setProjectData(inputs.projectData);
        thread.setContextData(inputs.contextData);
        connect(&thread, &QThread::started, this, &WorkerPort::started);
        connect(&thread, &QThread::finished, this, &WorkerPort::finished);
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

    void start() override { thread.start(QThread::InheritPriority); }
    bool isRunning() const override { return thread.isRunning(); }
    void requestStop() override
    {
        if (context)
            context->refinementStop.interrupt();
    }
    bool wait(int ms) override { return ms < 0 ? thread.wait() : thread.wait(static_cast<unsigned long>(ms)); }
    void resetIterations() override { thread.resetIterations(); }
    bool lastRunSucceeded() const override { return thread.lastRunSucceeded(); }

private:
    ContextData* context;
    hv::MeshRefinerThread thread;
};

// The texturing thread of the texture layer.
class Texturer : public TexturerPort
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
        // QThread's own started(): the engine's like-named signal comes from
        // inside its run and would announce the start twice.
        connect(&thread, &QThread::started, this, &WorkerPort::started);
        connect(&thread, &QThread::finished, this, &WorkerPort::finished);
        connect(&thread, &hv::TextureGeneratorThread::percentageCompleted, this, &WorkerPort::percentageCompleted);
        connect(&thread, &hv::TextureGeneratorThread::displayProcessInfoSignal, this,
                &WorkerPort::displayProcessInfoSignal);
    }
    ~Texturer() override
    {
        requestStop();
        thread.wait();
    }

    void start() override { thread.start(QThread::InheritPriority); }
    bool isRunning() const override { return thread.isRunning(); }
    void requestStop() override
    {
        if (context)
            context->texturingStop.interrupt();
    }
    bool wait(int ms) override { return ms < 0 ? thread.wait() : thread.wait(static_cast<unsigned long>(ms)); }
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
