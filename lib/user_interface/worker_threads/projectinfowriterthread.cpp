#include "projectinfowriterthread.h"

#include "projectinfo.h"
#include "projectinfoio.h"

#include <QMutexLocker>

ProjectInfoWriterThread::ProjectInfoWriterThread()
    : QThread(nullptr),
      projectInfo(nullptr),
      busy(false),
      again(false),
      succeeded(true)
{
}

ProjectInfoWriterThread::~ProjectInfoWriterThread()
{
    wait();
}

void ProjectInfoWriterThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

bool ProjectInfoWriterThread::lastSaveSucceeded() const
{
    QMutexLocker lock(&mutex);
    return succeeded;
}

QString ProjectInfoWriterThread::errorString() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

void ProjectInfoWriterThread::requestSave()
{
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

void ProjectInfoWriterThread::run()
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
        QString error;
        const bool ok = saveOnce(error);
        {
            QMutexLocker lock(&mutex);
            succeeded = ok;
            lastError = error;
        }
        if (!ok)
            Q_EMIT saveFailed(error);
        QMutexLocker lock(&mutex);
        if (!again) {
            busy = false;
            return;
        }
    }
}

bool ProjectInfoWriterThread::saveOnce(QString& error)
{
    if (!projectInfo) {
        error = QStringLiteral("No project information to save.");
        return false;
    }
    hv::ProjectInfoIO io(projectInfo);
    const bool ok = io.save();
    if (!ok)
        error = io.errorString();
    return ok;
}
