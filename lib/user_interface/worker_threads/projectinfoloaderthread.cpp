/*
 * Reads the project file on a worker thread and keeps the outcome for later callers. run() fills
 * the project information, stores success and reason together under the mutex, then signals; both
 * getters take that mutex.
 */
#include "projectinfoloaderthread.h"

#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/readerswriters/projectinfoio.h"

#include <QMutexLocker>

#include <iostream>

ProjectInfoLoaderThread::ProjectInfoLoaderThread()
    : hv::util::WorkerThread(nullptr), projectInfo(nullptr), succeeded(true)
{
}

ProjectInfoLoaderThread::~ProjectInfoLoaderThread()
{
    wait();
}

void ProjectInfoLoaderThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

bool ProjectInfoLoaderThread::lastLoadSucceeded() const
{
    QMutexLocker lock(&mutex);
    return succeeded;
}

QString ProjectInfoLoaderThread::errorString() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

void ProjectInfoLoaderThread::run()
{
    std::cout << " load project started " << std::endl;
    bool ok = false;
    // Kept when no project information was set, so that case also counts as a failed load.
    QString error = QStringLiteral("No project information to load into.");
    if (projectInfo) {
        hv::ProjectInfoIO io(projectInfo);
        ok = io.load();
        error = ok ? QString() : io.errorString();
    }
    {
        // Stored before the signals, so a slot calling the getters finds this load's outcome.
        QMutexLocker lock(&mutex);
        succeeded = ok;
        lastError = error;
    }
    std::cout << " load project completed " << std::endl;
    if (!ok)
        Q_EMIT loadFailed(error);
    // Emitted after a failure too, so it does not mean success.
    Q_EMIT percentageCompleted(5);
}
