#include "projectinfowriterthread.h"

#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/readerswriters/projectinfoio.h"

ProjectInfoWriterThread::ProjectInfoWriterThread() : projectInfo(nullptr) {}

ProjectInfoWriterThread::~ProjectInfoWriterThread()
{
    // A save still running calls saveOnce(): it must end while this object is whole.
    wait();
}

void ProjectInfoWriterThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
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
