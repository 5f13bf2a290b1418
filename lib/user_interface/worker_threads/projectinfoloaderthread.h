#ifndef PROJECTINFOLOADERTHREAD_H
#define PROJECTINFOLOADERTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <QMutex>
#include <QString>

namespace hv
{
class ProjectInfo;
}

// Reads the XML project file into the project information off the GUI
// thread. A failed read emits loadFailed with the reason; the data loader
// that runs next is told through lastLoadSucceeded().
class HVWORKERS_EXPORT ProjectInfoLoaderThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ProjectInfoLoaderThread();
    ~ProjectInfoLoaderThread() override;

    void setProjectInfo(hv::ProjectInfo* info);

    bool lastLoadSucceeded() const;
    QString errorString() const;

Q_SIGNALS:
    void percentageCompleted(int);
    void loadFailed(QString message);

protected:
    void run() override;

private:
    hv::ProjectInfo* projectInfo;
    mutable QMutex mutex;
    bool succeeded;
    QString lastError;
};

#endif
