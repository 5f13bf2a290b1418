#ifndef HV_UTIL_TASKPOOL_H
#define HV_UTIL_TASKPOOL_H

#include "hvutil_export.h"

#include <functional>
#include <memory>

namespace hv
{
namespace util
{

// The process's one pool of worker threads for parallel loops. Stages that run
// at the same time share it, so together they never ask for more threads than
// the machine has.
//
// Size: threadCount() loops run at once, the calling thread included (the pool
// owns threadCount() - 1 workers). It is the core count unless the environment
// variable MORVEX_THREADS (1..256) or setThreadCount() says otherwise; with one
// thread every loop runs inline on its caller, in index order.
//
// parallelFor runs fn(i) for every i in [0, n) and returns when all are done.
// The caller takes part, so a loop started from inside another loop's body
// (nesting) always makes progress. Indices are handed out in increasing order,
// in runs of about n / (8 * threads), but finish in any order: a body that
// writes only its own slot gives the same result for every thread count. An
// idle worker polls for new loops for about 50 microseconds before it blocks.
// When a body throws, indices not yet started are skipped and the exception of
// the lowest failing index is rethrown once every started body has returned.
//
// Thread safety: parallelFor may be called from any thread at any time.
// setThreadCount must not overlap a running loop (it is a setting, changed
// between stages).
class HVUTIL_EXPORT TaskPool
{
public:
    static TaskPool& instance();

    // n <= 0 restores the default size.
    static void setThreadCount(int n);

    int threadCount() const;

    // maxParallel > 0 caps how many bodies of this loop run at once.
    void parallelFor(int n, const std::function<void(int)>& fn, int maxParallel = 0);

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

private:
    TaskPool();
    ~TaskPool();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace util
} // namespace hv

#endif
