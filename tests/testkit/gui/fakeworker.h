#ifndef MORVEX_TESTKIT_FAKEWORKER_H
#define MORVEX_TESTKIT_FAKEWORKER_H

#include "common_libs/SharedData/contextdata.h"
#include "user_interface/workers/workerport.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace morvex::test
{

// A stage port that runs nothing by itself: start() emits started() and runs
// the test's script (on the GUI thread, over the real shared objects);
// finished() comes when the test calls finish(). requestStop() is recorded and
// ends the stage at once, as a stage that honours its stop flag would.
template <typename Port = hv::gui::WorkerPort> class FakeWorker : public Port
{
public:
    explicit FakeWorker(std::function<void()> script = {}) : script_(std::move(script)) {}

    void start() override
    {
        running_ = true;
        ++starts_;
        Q_EMIT this->started();
        if (script_)
            script_();
    }
    bool isRunning() const override { return running_; }
    void requestStop() override
    {
        ++stops_;
        finish();
    }
    bool wait(int) override { return !running_; }

    void finish()
    {
        if (!running_)
            return;
        running_ = false;
        Q_EMIT this->finished();
    }
    int starts() const { return starts_; }
    int stops() const { return stops_; }

protected:
    std::function<void()> script_;

private:
    bool running_ = false;
    int starts_ = 0;
    int stops_ = 0;
};

// The alignment stage, scripted: the test decides whether the calibrator
// failed, and counts the matcher resets. A stop raises the run's calibration
// stop flag first, as the real stage does.
class FakeAlignment : public FakeWorker<hv::gui::AlignmentPort>
{
public:
    explicit FakeAlignment(ContextData* context = nullptr) : context_(context) {}
    void requestStop() override
    {
        if (context_)
            context_->calibrationStop.interrupt();
        FakeWorker::requestStop();
    }
    void clearMatcher() override { ++clears_; }
    bool calibratorFailed() const override { return failed_; }

    void setScript(std::function<void()> script) { script_ = std::move(script); }
    void setFailed(bool failed) { failed_ = failed; }
    int clears() const { return clears_; }

private:
    ContextData* context_;
    bool failed_ = false;
    int clears_ = 0;
};

// The model stages, scripted. Each records what the window handed it; the
// test decides whether the last run succeeded. The refiner's and texturer's
// stops raise their stop flags first, as the real stages do.
class FakeHullMesher : public FakeWorker<hv::gui::HullMesherPort>
{
public:
    void setVoxelSideLengths(float x, float y, float z) override { sides = {x, y, z}; }
    void setVoxelGridDimensions(int x, int y, int z) override { dimensions = {x, y, z}; }
    void setVisualHullPoints(vtkPolyData* points) override
    {
        ++pointHandOvers;
        lastPoints = points;
    }
    void setUpdatePending() override { ++updatesPending; }
    bool lastRunSucceeded() const override { return succeeded; }
    void setScript(std::function<void()> script) { script_ = std::move(script); }

    std::array<float, 3> sides{};
    std::array<int, 3> dimensions{};
    vtkPolyData* lastPoints = nullptr;
    int pointHandOvers = 0;
    int updatesPending = 0;
    bool succeeded = true;
};

class FakeRefiner : public FakeWorker<hv::gui::RefinerPort>
{
public:
    explicit FakeRefiner(ContextData* context = nullptr) : context_(context) {}
    void requestStop() override
    {
        if (context_)
            context_->refinementStop.interrupt();
        FakeWorker::requestStop();
    }
    void resetIterations() override { ++resets; }
    bool lastRunSucceeded() const override { return succeeded; }
    void setScript(std::function<void()> script) { script_ = std::move(script); }
    int resets = 0;
    bool succeeded = true;

private:
    ContextData* context_;
};

class FakeTexturer : public FakeWorker<hv::gui::TexturerPort>
{
public:
    explicit FakeTexturer(ContextData* context = nullptr) : context_(context) {}
    void requestStop() override
    {
        if (context_)
            context_->texturingStop.interrupt();
        FakeWorker::requestStop();
    }
    void setMeshType(int type) override { meshTypes.push_back(type); }
    bool lastRunSucceeded() const override { return succeeded; }
    void setScript(std::function<void()> script) { script_ = std::move(script); }

    std::vector<int> meshTypes;
    bool succeeded = true;

private:
    ContextData* context_;
};

// The single-image mask, scripted: it records which path the window chose.
class FakeSingleView : public FakeWorker<hv::gui::SingleViewPort>
{
public:
    enum class Path { GrabCut, SuperPixelGraphCut };
    void selectGrabCut() override { path_ = Path::GrabCut; }
    void selectSuperPixelGraphCut() override { path_ = Path::SuperPixelGraphCut; }
    void setScript(std::function<void()> script) { script_ = std::move(script); }
    Path path() const { return path_; }

private:
    Path path_ = Path::SuperPixelGraphCut;
};

// The propagation, scripted. A stop raises the run's mask-propagation stop
// flag first, as the real stage does.
class FakePropagation : public FakeWorker<hv::gui::PropagationPort>
{
public:
    explicit FakePropagation(ContextData* context = nullptr) : context_(context) {}
    void requestStop() override
    {
        if (context_)
            context_->propagationStop.interrupt();
        FakeWorker::requestStop();
    }
    void setScript(std::function<void()> script) { script_ = std::move(script); }

private:
    ContextData* context_;
};

// A factory of scripted stages; it keeps a pointer to each port it made (the
// window owns them).
class FakeWorkers : public hv::gui::WorkerFactory
{
public:
    std::unique_ptr<hv::gui::AlignmentPort> createAlignment(const hv::gui::AlignmentInputs& inputs) override
    {
        alignmentInputs = inputs;
        auto port = std::make_unique<FakeAlignment>(inputs.contextData);
        alignment = port.get();
        return port;
    }
    std::unique_ptr<hv::gui::AlignmentPort> createPlaneAlignment(const hv::gui::AlignmentInputs& inputs) override
    {
        auto port = std::make_unique<FakeAlignment>(inputs.contextData);
        planeAlignment = port.get();
        return port;
    }
    std::unique_ptr<hv::gui::HullMesherPort> createHullMesher(const hv::gui::AlignmentInputs&) override
    {
        auto port = std::make_unique<FakeHullMesher>();
        hullMesher = port.get();
        return port;
    }
    std::unique_ptr<hv::gui::RefinerPort> createRefiner(const hv::gui::AlignmentInputs& inputs) override
    {
        auto port = std::make_unique<FakeRefiner>(inputs.contextData);
        refiner = port.get();
        return port;
    }
    std::unique_ptr<hv::gui::TexturerPort> createTexturer(const hv::gui::AlignmentInputs& inputs, const QString&,
                                                          const QString&) override
    {
        auto port = std::make_unique<FakeTexturer>(inputs.contextData);
        texturer = port.get();
        return port;
    }
    hv::gui::MaskingPorts createMasking(const hv::gui::MaskingInputs& inputs) override
    {
        maskingInputs = inputs;
        hv::gui::MaskingPorts ports;
        auto single = std::make_unique<FakeSingleView>();
        auto propagating = std::make_unique<FakePropagation>(inputs.contextData);
        singleView = single.get();
        propagation = propagating.get();
        ports.singleView = std::move(single);
        ports.propagation = std::move(propagating);
        return ports;
    }
    FakeAlignment* alignment = nullptr;
    FakeAlignment* planeAlignment = nullptr;
    FakeHullMesher* hullMesher = nullptr;
    FakeRefiner* refiner = nullptr;
    FakeTexturer* texturer = nullptr;
    hv::gui::AlignmentInputs alignmentInputs;
    FakeSingleView* singleView = nullptr;
    FakePropagation* propagation = nullptr;
    hv::gui::MaskingInputs maskingInputs;
};

} // namespace morvex::test

#endif
