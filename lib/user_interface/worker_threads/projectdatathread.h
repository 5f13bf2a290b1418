#ifndef PROJECTDATATHREAD_H
#define PROJECTDATATHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

// A worker kept by the main window beside the project writers. Its run does
// nothing by design: the writers do the saving; the main window only owns it.
class HVWORKERS_EXPORT ProjectDataThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ProjectDataThread();
    ~ProjectDataThread() override;

protected:
    void run() override;
};

#endif
