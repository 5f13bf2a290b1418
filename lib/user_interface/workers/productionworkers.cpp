// The production ports: adapters that start the engine threads and forward
// their signals to the window in the order the engine emits them.
#include "workerport.h"

#include "calibration_module_bundler/src/bundlercalibrator.h"
#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/contextdata.h"
#include "hvcamera/texturedplanecalibrator.h"
#include "user_interface/worker_threads/tpcalibrationthread.h"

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

} // namespace

std::unique_ptr<AlignmentPort> ProductionWorkers::createAlignment(const AlignmentInputs& inputs)
{
    return std::make_unique<BundlerAlignment>(inputs);
}

std::unique_ptr<AlignmentPort> ProductionWorkers::createPlaneAlignment(const AlignmentInputs& inputs)
{
    return std::make_unique<PlaneAlignment>(inputs);
}

} // namespace gui
} // namespace hv
