#include "projectdatawriterthread.h"

#include "common_libs/readerswriters/projectcommit.h"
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

void ProjectDataWriterThread::saveRequested()
{
    hv::ProjectCommit::announceProjectSave();
}

bool ProjectDataWriterThread::saveOnce(QString& error)
{
    std::cout << " writing project data " << std::endl;
    // The project file is written after the geometry file and names it, so
    // that a save cut short leaves a pair of files that belong together.
    return hv::ProjectCommit::saveProject(projectInfo, projectData, error);
}
