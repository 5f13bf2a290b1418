#include "taskpool.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace hv
{
namespace util
{

namespace
{

int defaultThreadCount()
{
    if (const char* env = std::getenv("MORVEX_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && value >= 1 && value <= 256)
            return static_cast<int>(value);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// One parallelFor call. Workers hold it by shared pointer, so a worker that
// picks up a ticket after the loop has ended only finds no index left.
struct Loop {
    const std::function<void(int)>* fn = nullptr;
    int n = 0;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};

    // Indices are counted without the lock; the lock is only taken to keep
    // an error and by the index that completes the loop, so that the caller
    // cannot miss the wake-up.
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::condition_variable allDone;
    int failedIndex = INT_MAX;
    std::exception_ptr error;

    // Runs indices until none is left; returns when this thread has no more.
    void work()
    {
        for (;;) {
            const int i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n)
                return;
            std::exception_ptr thrown;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    (*fn)(i);
                } catch (...) {
                    thrown = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            if (thrown) {
                std::lock_guard<std::mutex> lock(mutex);
                if (i < failedIndex) {
                    failedIndex = i;
                    error = thrown;
                }
            }
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
                std::lock_guard<std::mutex> lock(mutex);
                allDone.notify_all();
            }
        }
    }
};

} // namespace

struct TaskPool::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Loop>> tickets;
    std::vector<std::thread> workers;
    bool stopping = false;
    int size = 1;

    void start(int count)
    {
        size = count;
        stopping = false;
        for (int k = 1; k < count; ++k)
            workers.emplace_back([this] { workerLoop(); });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers)
            t.join();
        workers.clear();
        tickets.clear();
    }

    void workerLoop()
    {
        for (;;) {
            std::shared_ptr<Loop> loop;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !tickets.empty(); });
                if (stopping)
                    return;
                loop = std::move(tickets.front());
                tickets.pop_front();
            }
            loop->work();
        }
    }
};

TaskPool::TaskPool() : impl_(new Impl)
{
    impl_->start(defaultThreadCount());
}

TaskPool::~TaskPool()
{
    impl_->stop();
}

TaskPool& TaskPool::instance()
{
    static TaskPool pool;
    return pool;
}

void TaskPool::setThreadCount(int n)
{
    TaskPool& pool = instance();
    const int count = n > 0 ? std::min(n, 256) : defaultThreadCount();
    if (count == pool.impl_->size)
        return;
    pool.impl_->stop();
    pool.impl_->start(count);
}

int TaskPool::threadCount() const
{
    return impl_->size;
}

void TaskPool::parallelFor(int n, const std::function<void(int)>& fn, int maxParallel)
{
    if (n <= 0)
        return;
    int parallel = impl_->size;
    if (maxParallel > 0)
        parallel = std::min(parallel, maxParallel);
    parallel = std::min(parallel, n);
    if (parallel <= 1) {
        for (int i = 0; i < n; ++i)
            fn(i);
        return;
    }

    auto loop = std::make_shared<Loop>();
    loop->fn = &fn;
    loop->n = n;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (int k = 1; k < parallel; ++k)
            impl_->tickets.push_back(loop);
    }
    // Wake only as many workers as there are tickets: waking the whole pool
    // for a short loop costs the calling thread more than the loop itself.
    if (parallel - 1 >= static_cast<int>(impl_->workers.size())) {
        impl_->wake.notify_all();
    } else {
        for (int k = 1; k < parallel; ++k)
            impl_->wake.notify_one();
    }

    loop->work();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(loop->mutex);
        loop->allDone.wait(lock, [&] { return loop->finished.load(std::memory_order_acquire) == n; });
        // The caller takes the error over: a worker may still hold the loop
        // and must not be the one that releases the exception.
        error = std::move(loop->error);
        loop->error = nullptr;
    }
    // Tickets nobody took are of no use any more.
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto& t = impl_->tickets;
        t.erase(std::remove(t.begin(), t.end(), loop), t.end());
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace util
} // namespace hv
