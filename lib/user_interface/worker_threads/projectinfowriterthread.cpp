#include "projectinfowriterthread.h"

#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/readerswriters/projectcommit.h"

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
    // Named after the geometry file on disk; left to the geometry save when
    // the aligned images changed since that file was written.
    return hv::ProjectCommit::saveProjectInfo(projectInfo, error);
}
