/*
 * Runs parallelFor loops on the shared task pool and checks how often, where and how many at once
 * their bodies run. The TaskPoolTest cases repeat with 1, 2 and 8 threads, while the two plain
 * tests pick their own count. Thread count is state of the whole pool, so the fixture and both
 * plain tests set it first and put it back to 0 at the end. Bodies that can run in parallel report
 * through atomics, which the calling thread reads after the loop returns.
 */
#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using hv::util::TaskPool;

namespace
{

class TaskPoolTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { TaskPool::setThreadCount(GetParam()); }
    void TearDown() override { TaskPool::setThreadCount(0); }
};

TEST_P(TaskPoolTest, EveryIndexRunsExactlyOnce)
{
    for (int n : {0, 1, 7, 1000}) {
        // Sized once at construction because atomics cannot be moved. With n = 0 there is no
        // element, so a body call would be out of range.
        std::vector<std::atomic<int>> hits(n);
        TaskPool::instance().parallelFor(n, [&](int i) { hits[i].fetch_add(1); });
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(hits[i].load(), 1) << "n " << n << " index " << i;
    }
}

TEST_P(TaskPoolTest, NestedLoopsFinish)
{
    std::atomic<int> sum{0};
    TaskPool::instance().parallelFor(
        16, [&](int i) { TaskPool::instance().parallelFor(16, [&](int j) { sum.fetch_add(i * 16 + j); }); });
    // i * 16 + j takes each value from 0 to 255 once, so a lost or repeated inner call changes the
    // sum of 32640.
    EXPECT_EQ(sum.load(), 255 * 256 / 2);
}

TEST_P(TaskPoolTest, LowestFailingIndexIsRethrownAndTheRestIsNotStarted)
{
    std::atomic<int> started{0};
    try {
        TaskPool::instance().parallelFor(10000, [&](int i) {
            started.fetch_add(1);
            // With several threads 6 may throw before 5 does, yet the caller must still see 5.
            if (i == 5 || i == 6)
                throw std::runtime_error(std::to_string(i));
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "5");
    }
    EXPECT_LT(started.load(), 10000);
    // The pool still works after a failed loop.
    std::atomic<int> count{0};
    TaskPool::instance().parallelFor(100, [&](int) { count.fetch_add(1); });
    EXPECT_EQ(count.load(), 100);
}

TEST_P(TaskPoolTest, NeverMoreBodiesAtOnceThanAllowed)
{
    for (int cap : {0, 1, 2}) {
        std::atomic<int> running{0}, peak{0};
        TaskPool::instance().parallelFor(
            64,
            [&](int) {
                const int now = running.fetch_add(1) + 1;
                int seen = peak.load();
                // A failed exchange reloads seen with the current peak, so the loop ends once the
                // peak is at least now.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                // Keeps bodies alive long enough to overlap; instant ones could hide a broken cap.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                running.fetch_sub(1);
            },
            cap);
        // A cap of 0 leaves only the pool's thread count as limit; cap 2 allows 2 bodies on 8
        // threads but 1 on a single thread.
        const int allowed = cap > 0 ? std::min(cap, GetParam()) : GetParam();
        EXPECT_LE(peak.load(), allowed) << "cap " << cap;
        EXPECT_GE(peak.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, TaskPoolTest, ::testing::Values(1, 2, 8));

TEST(TaskPool, OneThreadRunsInlineInIndexOrder)
{
    TaskPool::setThreadCount(1);
    EXPECT_EQ(TaskPool::instance().threadCount(), 1);
    const auto caller = std::this_thread::get_id();
    std::vector<int> order;
    TaskPool::instance().parallelFor(50, [&](int i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // The plain vector needs no lock because the bodies all run on the calling thread.
        order.push_back(i);
    });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    TaskPool::setThreadCount(0);
}

TEST(TaskPool, ConcurrentLoopsFromSeveralThreadsShareThePool)
{
    TaskPool::setThreadCount(4);
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] { TaskPool::instance().parallelFor(500, [&](int i) { total.fetch_add(i); }); });
    for (std::thread& t : callers)
        t.join();
    // Each caller adds 0 + ... + 499 = 124750, so six give 748500.
    EXPECT_EQ(total.load(), 6L * 499 * 500 / 2);
    TaskPool::setThreadCount(0);
}

} // namespace
