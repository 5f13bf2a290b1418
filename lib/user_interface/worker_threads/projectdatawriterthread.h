#ifndef PROJECTDATAWRITERTHREAD_H
#define PROJECTDATAWRITERTHREAD_H

#include "hvmodelglobal.h"

#include <QMutex>
#include <QString>
#include <QThread>

namespace hv {
class ProjectData;
class ProjectInfo;
}

// Writes the geometry file of the project data off the GUI thread.
//
// requestSave() starts a save; a request that arrives while a save runs makes
// that save run once more when it ends, so the latest state always reaches
// the file. A failed save emits saveFailed with the reason.
class HVMODEL_EXPORT ProjectDataWriterThread : public QThread {
    Q_OBJECT
public:
    ProjectDataWriterThread();
    ~ProjectDataWriterThread() override;

    void setProjectData(hv::ProjectData* data);
    void setProjectInfo(hv::ProjectInfo* info);

    bool lastSaveSucceeded() const;
    QString errorString() const;

public Q_SLOTS:
    void requestSave();

Q_SIGNALS:
    void saveFailed(QString message);
    void percentageCompleted(int);

protected:
    void run() override;
    // One save of the geometry file.
    virtual bool saveOnce(QString& error);

private:
    hv::ProjectData* projectData;
    hv::ProjectInfo* projectInfo;
    mutable QMutex mutex;
    bool busy;
    bool again;
    bool succeeded;
    QString lastError;
};

#endif
