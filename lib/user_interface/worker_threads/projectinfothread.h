/*
 * Declares a worker that saves the project information it points to but does not delete. Set the
 * pointer before starting: run() reads it without a lock.
 */
#ifndef PROJECTINFOTHREAD_H
#define PROJECTINFOTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

namespace hv
{
class ProjectInfo;
}

// Writes the XML project file, as ProjectInfoWriterThread does.
class HVWORKERS_EXPORT ProjectInfoThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ProjectInfoThread();
    ~ProjectInfoThread() override;

    void setProjectInfo(hv::ProjectInfo* info);

protected:
    void run() override;

private:
    hv::ProjectInfo* projectInfo;
};

#endif
