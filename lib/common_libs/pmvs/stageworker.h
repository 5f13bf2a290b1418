#pragma once

#include "hvpmvs_export.h"

#include <exception>
#include <mutex>
#include <thread>

namespace PMVS3
{

// The first failure of a stage's workers. Workers record what they throw;
// the stage rethrows the first one after every worker has been joined, so a
// failure never escapes a thread and never ends the process.
class HVPMVS_EXPORT FirstError
{
public:
    void record(std::exception_ptr error)
    {
        std::lock_guard guard(mutex_);
        if (!error_)
            error_ = error;
    }
    void reset()
    {
        std::lock_guard guard(mutex_);
        error_ = nullptr;
    }
    // Rethrows the recorded failure (and forgets it); no-op without one.
    void rethrow()
    {
        std::exception_ptr error;
        {
            std::lock_guard guard(mutex_);
            std::swap(error, error_);
        }
        if (error)
            std::rethrow_exception(error);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

// One worker thread of a stage (expansion, the filters, the grid rebuild).
// start runs run() on a new std::thread; wait joins it. A worker object can
// be started again after wait, so a stage keeps its workers from phase to
// phase. What run throws goes to the stage's FirstError.
//
// Every derived class calls wait() in its own destructor: by the time the
// base destructor runs, the derived run() is gone.
class HVPMVS_EXPORT StageWorker
{
public:
    explicit StageWorker(FirstError& errors) : errors_(errors) {}
    virtual ~StageWorker() { wait(); }
    StageWorker(const StageWorker&) = delete;
    StageWorker& operator=(const StageWorker&) = delete;

    void start()
    {
        wait();
        thread_ = std::thread([this] {
            try {
                run();
            } catch (...) {
                errors_.record(std::current_exception());
            }
        });
    }
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }
    virtual void run() = 0;

private:
    FirstError& errors_;
    std::thread thread_;
};

} // namespace PMVS3
