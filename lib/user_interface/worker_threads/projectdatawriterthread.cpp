#include "projectdatawriterthread.h"

#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <iostream>

ProjectDataWriterThread::ProjectDataWriterThread() : projectData(nullptr), projectInfo(nullptr) {}

ProjectDataWriterThread::~ProjectDataWriterThread()
{
    // A save still running calls saveOnce(): it must end while this object is whole.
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
