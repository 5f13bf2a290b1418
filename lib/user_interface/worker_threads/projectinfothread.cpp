/*
 * Saves the project file on a worker thread; a failed save is only logged, as no signal or stored
 * status carries it.
 */
#include "projectinfothread.h"

#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/readerswriters/projectinfoio.h"

#include <QDebug>

ProjectInfoThread::ProjectInfoThread() : hv::util::WorkerThread(nullptr), projectInfo(nullptr) {}

ProjectInfoThread::~ProjectInfoThread()
{
    wait();
}

void ProjectInfoThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void ProjectInfoThread::run()
{
    // Without project information nothing is written or logged.
    if (!projectInfo)
        return;
    hv::ProjectInfoIO io(projectInfo);
    if (!io.save())
        qWarning() << " project file not saved: " << io.errorString() << " ";
}
