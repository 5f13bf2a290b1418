#ifndef HV_UTIL_WORKERTHREAD_H
#define HV_UTIL_WORKERTHREAD_H

#include <QDeadlineTimer>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#define HV_UTIL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HV_UTIL_TSAN 1
#endif
#endif
#ifdef HV_UTIL_TSAN
#include <QThreadStorage>

#include <sanitizer/tsan_interface.h>
#endif

namespace hv
{
namespace util
{

// Base of every worker thread: a QThread whose end is a hand-over that
// ThreadSanitizer can see.
//
// A worker writes its results in run() and its owner reads them after wait()
// or in a slot of finished(). QtCore orders the two through its own futex
// mutex, which ThreadSanitizer cannot see (Debian's QtCore is not
// instrumented): a wait() on a thread that has already ended returns after a
// flag check only, and every result would be reported as racing with its
// reader. Under ThreadSanitizer the worker's thread therefore releases twice:
//   - in the first, direct, slot of finished(), for the queued slots of
//     finished(): the first of them on the owner's thread acquires it, so
//     every later one sees the end of run() too;
//   - at the very end of the thread, for wait(): after finished() and every
//     direct slot of it (a QSignalSpy, say) have run, when QtCore destroys
//     the thread's QThreadStorage values just before it wakes wait(). A wait()
//     that returns true acquires it, so everything the thread did is
//     ordered before the owner reads, reuses or destroys it.
// Everything else stays checked. Without ThreadSanitizer this is a plain
// QThread.
//
// wait() hides QThread::wait(): a caller that waits through a QThread pointer
// calls handOver() itself before it reads the results.
class WorkerThread : public QThread
{
public:
    explicit WorkerThread(QObject* parent = nullptr) : QThread(parent)
    {
#ifdef HV_UTIL_TSAN
        // Connected before any other slot, so the release precedes every
        // queued finished() and the acquire, posted before them, comes first
        // among them. Posted rather than queued on finished: setting up a
        // queued connection's first call makes QtCore read this object's
        // meta-object on the worker's thread after the release, which would
        // race with the owner reusing the object's memory after wait().
        connect(
            this, &QThread::finished, this,
            [this]() {
                __tsan_release(this);
                QMetaObject::invokeMethod(
                    this, [this]() { handOver(); }, Qt::QueuedConnection);
                endsOfRun().setLocalData(new EndOfRun{this});
            },
            Qt::DirectConnection);
#endif
    }

    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever))
    {
        const bool ended = QThread::wait(deadline);
        if (ended)
            handOver();
        return ended;
    }

    bool wait(unsigned long time)
    {
        const bool ended = QThread::wait(time);
        if (ended)
            handOver();
        return ended;
    }

    // Orders the calling thread after the end of the last run() (call it
    // only once the thread is known to have ended).
    void handOver() const
    {
#ifdef HV_UTIL_TSAN
        __tsan_acquire(const_cast<WorkerThread*>(this));
#endif
    }

#ifdef HV_UTIL_TSAN
private:
    // Releases the thread's end once QtCore destroys it with the thread's
    // other QThreadStorage values: after the last direct slot of finished(),
    // before wait() is woken.
    struct EndOfRun {
        const WorkerThread* thread;
        ~EndOfRun() { __tsan_release(const_cast<WorkerThread*>(thread)); }
    };
    static QThreadStorage<EndOfRun*>& endsOfRun()
    {
        // Never destroyed: a thread may still end while statics are torn down.
        static auto* storage = new QThreadStorage<EndOfRun*>;
        return *storage;
    }
#endif
};

} // namespace util
} // namespace hv

#endif
