// What QtCore orders between threads, seen by ThreadSanitizer through the
// preloaded hooks (qthandovers.cpp). Each case hands plain, unsynchronised
// data from one thread to another through one QtCore door only; the threads
// are std::threads, so no QThread hand-over helps. Without the hooks every
// case is a report, and a report fails the test binary.
#include <gtest/gtest.h>

#include <QBasicMutex>
#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QWaitCondition>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "morvex_qthandovers_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::vector<int> filled(int value)
{
    return std::vector<int>(1024, value);
}

int sum(const std::vector<int>& values)
{
    return std::accumulate(values.begin(), values.end(), 0);
}

} // namespace

class Sender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ready();
};

// Reads what a thread wrote before it handed it over, on the main thread.
class Reader : public QObject
{
    Q_OBJECT
public:
    std::vector<int>* values = nullptr;
    int sum = 0;

public Q_SLOTS:
    void take()
    {
        sum = ::sum(*values);
        QCoreApplication::quit();
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        take();
        return true;
    }
};

// A queued signal, a queued call and a posted event each hand over what the
// emitting thread wrote before them.
TEST(QtHandOvers, QueuedDeliveriesHandOverWhatWasWrittenBefore)
{
    QCoreApplication& app = application();
    enum class Door { Signal, InvokeMethod, PostEvent };
    for (Door door : {Door::Signal, Door::InvokeMethod, Door::PostEvent}) {
        SCOPED_TRACE(static_cast<int>(door));
        std::vector<int> values;
        Sender sender;
        Reader reader;
        reader.values = &values;
        QObject::connect(&sender, &Sender::ready, &reader, &Reader::take, Qt::QueuedConnection);
        std::thread writer([&] {
            values = filled(3);
            switch (door) {
            case Door::Signal:
                Q_EMIT sender.ready();
                break;
            case Door::InvokeMethod:
                QMetaObject::invokeMethod(
                    &reader, [&reader] { reader.take(); }, Qt::QueuedConnection);
                break;
            case Door::PostEvent:
                QCoreApplication::postEvent(&reader, new QEvent(QEvent::User));
                break;
            }
        });
        app.exec();
        writer.join();
        EXPECT_EQ(reader.sum, 3 * 1024);
    }
}

// Many threads take the same lock, so that it is contended and QtCore's own
// paths take and give it back.
TEST(QtHandOvers, ContendedLocksOrderTheirHolders)
{
    constexpr int threads = 6;
    constexpr int rounds = 3000;
    QMutex mutex;
    static QBasicMutex basicMutex; // locked through its inline fast path
    QMutex recursiveMutex(QMutex::Recursive);
    QReadWriteLock readWriteLock;
    long byMutex = 0;
    long byBasicMutex = 0;
    long byRecursiveMutex = 0;
    long byReadWriteLock = 0;
    std::atomic<long> readTotal{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                {
                    QMutexLocker locker(&mutex);
                    ++byMutex;
                }
                basicMutex.lock();
                ++byBasicMutex;
                basicMutex.unlock();
                if (recursiveMutex.tryLock(1000)) {
                    QMutexLocker again(&recursiveMutex);
                    ++byRecursiveMutex;
                    recursiveMutex.unlock();
                }
                if (t % 2 == 0) {
                    QWriteLocker locker(&readWriteLock);
                    ++byReadWriteLock;
                } else {
                    QReadLocker locker(&readWriteLock);
                    readTotal += byReadWriteLock;
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(byMutex, threads * rounds);
    EXPECT_EQ(byBasicMutex, threads * rounds);
    EXPECT_EQ(byRecursiveMutex, threads * rounds);
    EXPECT_EQ(byReadWriteLock, threads / 2 * rounds);
    EXPECT_GE(readTotal.load(), 0);
}

// A producer hands each value to a consumer through a wait condition (under a
// mutex and under a read-write lock) and through a semaphore.
TEST(QtHandOvers, WaitConditionsAndSemaphoresHandOverToTheWaiter)
{
    constexpr int items = 200;
    QMutex mutex;
    QReadWriteLock readWriteLock;
    QWaitCondition byMutex;
    QWaitCondition byReadWriteLock;
    QSemaphore filledSlots;
    QSemaphore freeSlots(1);
    std::vector<int> slotByMutex;
    std::vector<int> slotByReadWriteLock;
    std::vector<int> slotBySemaphore;
    bool fullByMutex = false;
    bool fullByReadWriteLock = false;
    long consumed = 0;

    std::thread consumer([&] {
        for (int i = 0; i < items; ++i) {
            {
                QMutexLocker locker(&mutex);
                while (!fullByMutex)
                    byMutex.wait(&mutex);
                consumed += sum(slotByMutex);
                fullByMutex = false;
                byMutex.wakeAll();
            }
            {
                QWriteLocker locker(&readWriteLock);
                while (!fullByReadWriteLock)
                    byReadWriteLock.wait(&readWriteLock);
                consumed += sum(slotByReadWriteLock);
                fullByReadWriteLock = false;
                byReadWriteLock.wakeAll();
            }
            filledSlots.acquire();
            consumed += sum(slotBySemaphore);
            freeSlots.release();
        }
    });
    for (int i = 0; i < items; ++i) {
        {
            QMutexLocker locker(&mutex);
            while (fullByMutex)
                byMutex.wait(&mutex, 10000);
            slotByMutex = filled(1);
            fullByMutex = true;
            byMutex.wakeAll();
        }
        {
            QWriteLocker locker(&readWriteLock);
            while (fullByReadWriteLock)
                byReadWriteLock.wait(&readWriteLock, 10000);
            slotByReadWriteLock = filled(1);
            fullByReadWriteLock = true;
            byReadWriteLock.wakeAll();
        }
        ASSERT_TRUE(freeSlots.tryAcquire(1, 10000));
        slotBySemaphore = filled(1);
        filledSlots.release();
    }
    consumer.join();
    EXPECT_EQ(consumed, 3L * items * 1024);
}

#include "qthandovers_test.moc"
