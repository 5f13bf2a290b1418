#pragma once

#include <QMetaObject>

#include <atomic>

class QThread;

namespace morvex::testkit
{

// Makes everything a QThread's run wrote, its pool tasks included, visible to
// the thread sanitizer once QThread::wait() has returned. wait() synchronises
// through QtCore's own futex locks, which the sanitizer cannot see (QtCore is
// not instrumented): the fence stores with release on the finishing thread
// (QThread::finished, direct connection) and passed() loads with acquire.
//
// Make it before start() and ask passed() after wait(); it holds over several
// runs of the same thread. Test thread only; the thread must outlive it.
class ThreadEndFence
{
public:
    explicit ThreadEndFence(QThread& thread);
    ~ThreadEndFence();
    ThreadEndFence(const ThreadEndFence&) = delete;
    ThreadEndFence& operator=(const ThreadEndFence&) = delete;

    // True once the thread has ended a run since the fence was made.
    bool passed() const { return ended_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> ended_{false};
    QMetaObject::Connection connection_;
};

} // namespace morvex::testkit
