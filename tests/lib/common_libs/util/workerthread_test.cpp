#include "common_libs/util/workerthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <vector>

namespace
{

// Writes its result in run() and nowhere else; the test reads and rewrites it
// on the owner's thread. Under ThreadSanitizer a hand-over it cannot see is a
// report, and the report fails the test binary.
class ResultWorker : public hv::util::WorkerThread
{
public:
    std::vector<int> result;

protected:
    void run() override { result.assign(4096, 7); }
};

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "hvutil_workerthread_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void checkAndReuse(ResultWorker& worker)
{
    ASSERT_EQ(worker.result.size(), 4096u);
    EXPECT_EQ(worker.result.front(), 7);
    EXPECT_EQ(worker.result.back(), 7);
    worker.result.clear();
}

TEST(WorkerThread, ResultsAreHandedOverByAWaitOnAnEndedThread)
{
    // The thread has ended before wait() is called: QtCore then returns after
    // a flag check only, the case ThreadSanitizer cannot see by itself.
    ResultWorker worker;
    for (int round = 0; round < 10; ++round) {
        worker.start();
        while (!worker.isFinished())
            QThread::usleep(200);
        ASSERT_TRUE(worker.wait());
        checkAndReuse(worker);
    }
}

TEST(WorkerThread, WhatTheDirectSlotsOfFinishedWriteIsHandedOverByWait)
{
    // A direct slot of finished() (a QSignalSpy is one) runs on the worker's
    // thread after the base's own first slot. The thread has ended before
    // wait() is called, so only the base's hand-over orders the slot's write
    // before the owner's read.
    ResultWorker worker;
    std::vector<int> ends;
    QObject::connect(
        &worker, &QThread::finished, &worker, [&ends]() { ends.push_back(static_cast<int>(ends.size())); },
        Qt::DirectConnection);
    for (int round = 0; round < 10; ++round) {
        worker.start();
        while (!worker.isFinished())
            QThread::usleep(200);
        ASSERT_TRUE(worker.wait());
        ASSERT_EQ(ends.size(), 1u);
        ends.clear();
        checkAndReuse(worker);
    }
}

TEST(WorkerThread, ResultsAreHandedOverToTheSlotsOfFinished)
{
    QCoreApplication& app = application();
    ResultWorker worker;
    int reads = 0;
    QObject::connect(&worker, &QThread::finished, &app, [&]() {
        checkAndReuse(worker);
        ++reads;
    });
    for (int round = 0; round < 10; ++round) {
        QEventLoop loop;
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
        worker.start();
        loop.exec();
    }
    worker.wait();
    EXPECT_EQ(reads, 10);
}

} // namespace
