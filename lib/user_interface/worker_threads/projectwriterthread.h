#ifndef PROJECTWRITERTHREAD_H
#define PROJECTWRITERTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <QMutex>
#include <QString>

// Runs one kind of project save off the GUI thread.
//
// requestSave() starts a save; a request that arrives while a save runs makes
// that save run once more when it ends, so the latest state always reaches
// the file. A failed save emits saveFailed with the reason. Subclasses write
// their file in saveOnce().
class HVWORKERS_EXPORT ProjectWriterThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ProjectWriterThread();
    ~ProjectWriterThread() override;

    bool lastSaveSucceeded() const;
    QString errorString() const;

public Q_SLOTS:
    void requestSave();

Q_SIGNALS:
    // Emitted in the writer thread as each save of the file begins.
    void saveStarted();
    void saveFailed(QString message);

protected:
    void run() override;
    // Runs in the requesting thread at every request, before the save starts.
    virtual void saveRequested() {}
    // One save of the file.
    virtual bool saveOnce(QString& error) = 0;

private:
    mutable QMutex mutex;
    bool busy;
    bool again;
    bool succeeded;
    QString lastError;
};

#endif
