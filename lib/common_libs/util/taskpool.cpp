#include "taskpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// How long an idle worker, and a caller whose loop still has running bodies,
// keeps polling before it blocks. Loops that follow each other within this
// time find the workers awake and need no wake-up through the kernel; longer
// polling did not pay on a loaded machine and holds cores that serial work
// elsewhere could use.
constexpr auto kSpinTime = std::chrono::microseconds(50);

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Polls ready() until it holds or kSpinTime has passed; true when it holds.
template <class Ready> bool spinUntil(const Ready& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (ready())
                return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
    }
}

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
    // Indices are handed out in runs of `grain`: one shared counter step per
    // index made the threads of a loop of short bodies fight over its cache
    // line.
    int grain = 1;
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
            const int begin = next.fetch_add(grain, std::memory_order_relaxed);
            if (begin >= n)
                return;
            const int end = std::min(n, begin + grain);
            for (int i = begin; i < end; ++i)
                runOne(i);
            if (finished.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == n) {
                std::lock_guard<std::mutex> lock(mutex);
                allDone.notify_all();
            }
        }
    }

    void runOne(int i)
    {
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
    }
};

} // namespace

struct TaskPool::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Loop>> tickets;
    // tickets.size(), readable without the lock by polling workers.
    std::atomic<int> pending{0};
    // Workers blocked on `wake` (guarded by `mutex`): only these need a
    // notification, the polling ones find new tickets by themselves.
    int sleepers = 0;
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
        pending.store(0);
    }

    void workerLoop()
    {
        for (;;) {
            std::shared_ptr<Loop> loop;
            bool passOn = false;
            spinUntil([this] { return pending.load(std::memory_order_relaxed) > 0; });
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!stopping && tickets.empty()) {
                    ++sleepers;
                    wake.wait(lock, [this] { return stopping || !tickets.empty(); });
                    --sleepers;
                }
                if (stopping)
                    return;
                loop = std::move(tickets.front());
                tickets.pop_front();
                pending.fetch_sub(1, std::memory_order_relaxed);
                passOn = !tickets.empty() && sleepers > 0;
            }
            // Wake-ups are passed along from worker to worker, so the thread
            // that started the loop pays for one of them only.
            if (passOn)
                wake.notify_one();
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
    // About eight runs per thread keeps bodies of uneven cost balanced.
    loop->grain = std::max(1, n / (parallel * 8));
    int sleeping = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (int k = 1; k < parallel; ++k)
            impl_->tickets.push_back(loop);
        impl_->pending.fetch_add(parallel - 1, std::memory_order_relaxed);
        sleeping = impl_->sleepers;
    }
    // Only blocked workers need waking, and only the first of them by this
    // thread: each woken worker wakes the next while tickets are left.
    // Waking the whole pool from here cost the calling thread a sixth of an
    // adjustment's time.
    if (sleeping > 0)
        impl_->wake.notify_one();

    loop->work();
    spinUntil([&] { return loop->finished.load(std::memory_order_acquire) == n; });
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
        impl_->pending.store(static_cast<int>(t.size()), std::memory_order_relaxed);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace util
} // namespace hv
