#ifndef PROJECTDATATHREAD_H
#define PROJECTDATATHREAD_H

#include "workerthreads_export.h"

#include <QThread>

// A worker kept by the main window beside the project writers; its run has
// nothing to do.
class HVWORKERS_EXPORT ProjectDataThread : public QThread
{
    Q_OBJECT
public:
    ProjectDataThread();
    ~ProjectDataThread() override;

protected:
    void run() override;
};

#endif
