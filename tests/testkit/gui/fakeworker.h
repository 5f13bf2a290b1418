#ifndef MORVEX_TESTKIT_FAKEWORKER_H
#define MORVEX_TESTKIT_FAKEWORKER_H

#include "user_interface/workers/workerport.h"

#include <functional>
#include <utility>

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

private:
    std::function<void()> script_;
    bool running_ = false;
    int starts_ = 0;
    int stops_ = 0;
};

} // namespace morvex::test

#endif
