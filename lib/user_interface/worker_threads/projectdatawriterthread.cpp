#include "projectdatawriterthread.h"

#include "geometryio.h"
#include "projectdata.h"
#include "projectinfo.h"

#include <QMutexLocker>

#include <iostream>

ProjectDataWriterThread::ProjectDataWriterThread()
    : QThread(nullptr),
      projectData(nullptr),
      projectInfo(nullptr),
      busy(false),
      again(false),
      succeeded(true)
{
}

ProjectDataWriterThread::~ProjectDataWriterThread()
{
    wait();
}

void ProjectDataWriterThread::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void ProjectDataWriterThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

bool ProjectDataWriterThread::lastSaveSucceeded() const
{
    QMutexLocker lock(&mutex);
    return succeeded;
}

QString ProjectDataWriterThread::errorString() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

void ProjectDataWriterThread::requestSave()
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

void ProjectDataWriterThread::run()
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

bool ProjectDataWriterThread::saveOnce(QString& error)
{
    std::cout << " writing project data " << std::endl;
    if (!projectData || !projectInfo) {
        error = QStringLiteral("No project to save.");
        return false;
    }
    hv::GeometryIO io;
    io.setProjectData(projectData);
    io.setProjectInfo(projectInfo);
    const bool ok = io.write();
    if (!ok)
        error = io.errorString();
    return ok;
}
