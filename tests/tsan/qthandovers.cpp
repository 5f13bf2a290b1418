// Shows ThreadSanitizer the hand-overs that happen inside QtCore.
//
// Preloaded (LD_PRELOAD) into every test of the ThreadSanitizer build and into
// the programs those tests start. Debian's QtCore is not instrumented: a QMutex
// locked through QMutexLocker, a QReadWriteLock, a QWaitCondition, a QSemaphore
// and a queued signal all order their threads through QtCore's own atomics and
// futexes, which the sanitizer cannot see, so every access under such a lock,
// and every value handed over by a queued signal, would be reported as a race.
// Calls from instrumented code into QtCore go through the PLT, so the
// definitions below take their place; each calls QtCore's own one
// (dlsym(RTLD_NEXT)) and tells the sanitizer what it orders:
//   - a lock acquires the lock's address once taken and releases it before it
//     is given back: the address is where QBasicMutex's inline atomics act, so
//     the uncontended path that instrumented code takes by itself and the
//     contended one inside QtCore share one sync object. A QReadWriteLock
//     keeps readers apart from each other: readers release on a second
//     address that only writers acquire.
//   - a signal releases its sender, QMetaObject::invokeMethod its receiver and
//     QCoreApplication::postEvent the event; every event, before QtCore
//     delivers it on the receiving thread, acquires its own address, and a
//     queued call acquires its sender and receiver (QtCore's event-notify
//     callback). So a value written before a signal is seen by its queued
//     slots, and one written after it still races with them.
// Calls inside QtCore are bound directly (-Bsymbolic-functions) and stay
// invisible: what QtCore hands to itself is its own affair.
//
// Nothing here is instrumented, and neither QtCore nor the sanitizer is
// linked: in a process without ThreadSanitizer the annotations are no-ops, in
// one without QtCore nothing is ever called. Test tooling only; never part of a program.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QWaitCondition>

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

using Annotation = void (*)(void*);

struct Annotations {
    Annotation acquire = nullptr;
    Annotation release = nullptr;
};

const Annotations& annotations()
{
    static const Annotations found = [] {
        Annotations a;
        a.acquire = reinterpret_cast<Annotation>(dlsym(RTLD_DEFAULT, "__tsan_acquire"));
        a.release = reinterpret_cast<Annotation>(dlsym(RTLD_DEFAULT, "__tsan_release"));
        if (!a.acquire || !a.release)
            a = Annotations();
        return a;
    }();
    return found;
}

void acquire(const void* address)
{
    if (address && annotations().acquire)
        annotations().acquire(const_cast<void*>(address));
}

void release(const void* address)
{
    if (address && annotations().release)
        annotations().release(const_cast<void*>(address));
}

// QtCore's own definition of <symbol>. Without it the call cannot go on: the
// process stops with the name rather than jump to nothing.
template <typename Function> Function next(const char* symbol)
{
    void* found = dlsym(RTLD_NEXT, symbol);
    if (!found) {
        std::fprintf(stderr, "qthandovers: QtCore has no %s\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

// Readers of a QReadWriteLock release here, writers acquire it too.
const void* readersOf(const QReadWriteLock* lock)
{
    return reinterpret_cast<const char*>(lock) + 1;
}

// The read-write locks this thread holds, innermost last, with whether it
// holds each for writing: unlock() does not say which it gives back. Plain
// arrays: QtCore may still take a lock while the thread's C++ thread-locals
// are being destroyed, and these have no destructor to run first.
constexpr int heldLimit = 64;
thread_local const QReadWriteLock* heldLock[heldLimit];
thread_local bool heldForWriting[heldLimit];
thread_local int heldCount = 0;

void tookLock(const QReadWriteLock* lock, bool forWriting)
{
    acquire(lock);
    if (forWriting)
        acquire(readersOf(lock));
    // Deeper holds are not recorded; their unlock orders both ways.
    if (heldCount < heldLimit) {
        heldLock[heldCount] = lock;
        heldForWriting[heldCount] = forWriting;
    }
    ++heldCount;
}

// Releases the innermost hold of <lock> on this thread; forgets it when
// <forget>. Returns whether it was held for writing.
bool givingBackLock(const QReadWriteLock* lock, bool forget)
{
    for (int at = std::min(heldCount, heldLimit) - 1; at >= 0; --at) {
        if (heldLock[at] != lock)
            continue;
        const bool forWriting = heldForWriting[at];
        release(forWriting ? static_cast<const void*>(lock) : readersOf(lock));
        if (forget) {
            for (int next = at + 1; next < std::min(heldCount, heldLimit); ++next) {
                heldLock[next - 1] = heldLock[next];
                heldForWriting[next - 1] = heldForWriting[next];
            }
            --heldCount;
        }
        return forWriting;
    }
    // Not recorded (too deep, or not taken through this door): both ways.
    release(lock);
    release(readersOf(lock));
    if (forget && heldCount > heldLimit)
        --heldCount;
    return true;
}

// Offset of the sender in a queued call's event (QMetaCallEvent, private to
// QtCore): found once by building one through QtCore's own constructor with a
// sender that cannot be mistaken. Zero when it cannot be found; queued calls
// then acquire their receiver only.
std::size_t senderOffset()
{
    static const std::size_t offset = []() -> std::size_t {
        using Construct = void (*)(void*, void*, const QObject*, int, int);
        using Destroy = void (*)(void*);
        auto construct = reinterpret_cast<Construct>(
            dlsym(RTLD_DEFAULT, "_ZN14QMetaCallEventC1EPN9QtPrivate15QSlotObjectBaseEPK7QObjectii"));
        auto destroy = reinterpret_cast<Destroy>(dlsym(RTLD_DEFAULT, "_ZN14QMetaCallEventD1Ev"));
        if (!construct || !destroy)
            return 0;
        alignas(std::max_align_t) unsigned char storage[512] = {};
        const auto* marker = reinterpret_cast<const QObject*>(storage + 256);
        construct(storage, nullptr, marker, 0x5a5a, 0);
        std::size_t found = 0;
        for (std::size_t at = sizeof(QEvent); at + sizeof(void*) <= 256 && !found; at += alignof(void*)) {
            const QObject* value = nullptr;
            std::memcpy(&value, storage + at, sizeof(value));
            if (value == marker)
                found = at;
        }
        destroy(storage);
        return found;
    }();
    return offset;
}

bool beforeDelivery(void** data)
{
    const auto* receiver = static_cast<const QObject*>(data[0]);
    const auto* event = static_cast<const QEvent*>(data[1]);
    if (!event)
        return false;
    acquire(event);
    if (event->type() == QEvent::MetaCall) {
        acquire(receiver);
        if (const std::size_t at = senderOffset()) {
            const QObject* sender = nullptr;
            std::memcpy(&sender, reinterpret_cast<const unsigned char*>(event) + at, sizeof(sender));
            acquire(sender);
        }
    }
    return false; // never takes the event: QtCore delivers it as ever
}

void hookDelivery()
{
    using Register = bool (*)(int, bool (*)(void**));
    static const bool hooked = [] {
        auto registerCallback =
            reinterpret_cast<Register>(dlsym(RTLD_DEFAULT, "_ZN9QInternal16registerCallbackENS_8CallbackEPFbPPvE"));
        if (!registerCallback)
            return false;
        senderOffset();
        return registerCallback(QInternal::EventNotifyCallback, &beforeDelivery);
    }();
    (void)hooked;
}

// Processes with QtCore have it loaded by now; the others never call it.
__attribute__((constructor)) void atLoad()
{
    hookDelivery();
}

} // namespace

// ---- QMutex, and QBasicMutex's paths that are not inline ----

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = next<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    real(this);
    acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = next<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool taken = real(this, timeout);
    if (taken)
        acquire(this);
    return taken;
}

void QMutex::unlock() noexcept
{
    static const auto real = next<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    release(this);
    real(this);
}

void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = next<void (*)(QBasicMutex*)>("_ZN11QBasicMutex12lockInternalEv");
    real(this);
    acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = next<bool (*)(QBasicMutex*, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool taken = real(this, timeout);
    if (taken)
        acquire(this);
    return taken;
}

void QBasicMutex::unlockInternal() noexcept
{
    static const auto real = next<void (*)(QBasicMutex*)>("_ZN11QBasicMutex14unlockInternalEv");
    release(this);
    real(this);
}

// ---- QReadWriteLock ----

void QReadWriteLock::lockForRead()
{
    static const auto real = next<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock11lockForReadEv");
    real(this);
    tookLock(this, false);
}

bool QReadWriteLock::tryLockForRead()
{
    static const auto real = next<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock14tryLockForReadEv");
    const bool taken = real(this);
    if (taken)
        tookLock(this, false);
    return taken;
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static const auto real = next<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    const bool taken = real(this, timeout);
    if (taken)
        tookLock(this, false);
    return taken;
}

void QReadWriteLock::lockForWrite()
{
    static const auto real = next<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock12lockForWriteEv");
    real(this);
    tookLock(this, true);
}

bool QReadWriteLock::tryLockForWrite()
{
    static const auto real = next<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock15tryLockForWriteEv");
    const bool taken = real(this);
    if (taken)
        tookLock(this, true);
    return taken;
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static const auto real = next<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool taken = real(this, timeout);
    if (taken)
        tookLock(this, true);
    return taken;
}

void QReadWriteLock::unlock()
{
    static const auto real = next<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock6unlockEv");
    givingBackLock(this, true);
    real(this);
}

// ---- QWaitCondition: the lock is given back and taken again inside QtCore ----

bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    static const auto real =
        next<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    release(lockedMutex);
    const bool woken = real(this, lockedMutex, deadline);
    acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    static const auto real =
        next<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    release(lockedMutex);
    const bool woken = real(this, lockedMutex, time);
    acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedReadWriteLock, QDeadlineTimer deadline)
{
    static const auto real = next<bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    const bool forWriting = givingBackLock(lockedReadWriteLock, false);
    const bool woken = real(this, lockedReadWriteLock, deadline);
    acquire(lockedReadWriteLock);
    if (forWriting)
        acquire(readersOf(lockedReadWriteLock));
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedReadWriteLock, unsigned long time)
{
    static const auto real =
        next<bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long)>("_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    const bool forWriting = givingBackLock(lockedReadWriteLock, false);
    const bool woken = real(this, lockedReadWriteLock, time);
    acquire(lockedReadWriteLock);
    if (forWriting)
        acquire(readersOf(lockedReadWriteLock));
    return woken;
}

// ---- QSemaphore ----

void QSemaphore::acquire(int n)
{
    static const auto real = next<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
    real(this, n);
    ::acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto real = next<bool (*)(QSemaphore*, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool taken = real(this, n);
    if (taken)
        ::acquire(this);
    return taken;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto real = next<bool (*)(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool taken = real(this, n, timeout);
    if (taken)
        ::acquire(this);
    return taken;
}

void QSemaphore::release(int n)
{
    static const auto real = next<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
    ::release(this);
    real(this, n);
}

// ---- Signals, queued calls and posted events ----

void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv)
{
    static const auto real =
        next<void (*)(QObject*, const QMetaObject*, int, void**)>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    release(sender);
    real(sender, meta, localSignalIndex, argv);
}

void QMetaObject::activate(QObject* sender, int signalOffset, int localSignalIndex, void** argv)
{
    static const auto real = next<void (*)(QObject*, int, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    release(sender);
    real(sender, signalOffset, localSignalIndex, argv);
}

void QMetaObject::activate(QObject* sender, int signalIndex, void** argv)
{
    static const auto real = next<void (*)(QObject*, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    release(sender);
    real(sender, signalIndex, argv);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    static const auto real = next<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    release(object);
    return real(object, slot, type, ret);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    static const auto real =
        next<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    release(event);
    real(receiver, event, priority);
}
