/*
 * Folds save requests into a loop on one worker thread. requestSave() starts the thread or, while
 * busy is set, only raises again; run() repeats saveOnce() until it finds again clear. The mutex
 * guards the flags and the last result but is not held during a save.
 */
#include "projectwriterthread.h"

#include <QMutexLocker>

ProjectWriterThread::ProjectWriterThread() : hv::util::WorkerThread(nullptr), busy(false), again(false), succeeded(true)
{
}

ProjectWriterThread::~ProjectWriterThread()
{
    wait();
}

bool ProjectWriterThread::lastSaveSucceeded() const
{
    QMutexLocker lock(&mutex);
    return succeeded;
}

QString ProjectWriterThread::errorString() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

void ProjectWriterThread::requestSave()
{
    saveRequested();
    {
        QMutexLocker lock(&mutex);
        if (busy) {
            again = true;
            return;
        }
        busy = true;
    }
    // A run that has just decided to end may not have returned yet.
    wait();
    start(QThread::InheritPriority);
}

void ProjectWriterThread::run()
{
    {
        QMutexLocker lock(&mutex);
        busy = true;
    }
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            again = false;
        }
        Q_EMIT saveStarted();
        QString error;
        const bool ok = saveOnce(error);
        {
            QMutexLocker lock(&mutex);
            succeeded = ok;
            lastError = error;
        }
        if (!ok)
            Q_EMIT saveFailed(error);
        // Testing again and clearing busy under one lock means a request either gets another round
        // here or starts a new run.
        QMutexLocker lock(&mutex);
        if (!again) {
            busy = false;
            return;
        }
    }
}
