#ifndef PROJECTINFOWRITERTHREAD_H
#define PROJECTINFOWRITERTHREAD_H

#include "hvmodelglobal.h"

#include <QMutex>
#include <QString>
#include <QThread>

namespace hv {
class ProjectInfo;
}

// Writes the XML project file of the project information off the GUI thread.
//
// requestSave() starts a save; a request that arrives while a save runs makes
// that save run once more when it ends, so the latest state always reaches
// the file. A failed save emits saveFailed with the reason.
class HVMODEL_EXPORT ProjectInfoWriterThread : public QThread {
    Q_OBJECT
public:
    ProjectInfoWriterThread();
    ~ProjectInfoWriterThread() override;

    void setProjectInfo(hv::ProjectInfo* info);

    bool lastSaveSucceeded() const;
    QString errorString() const;

public Q_SLOTS:
    void requestSave();

Q_SIGNALS:
    void saveFailed(QString message);

protected:
    void run() override;
    // One save of the project file.
    virtual bool saveOnce(QString& error);

private:
    hv::ProjectInfo* projectInfo;
    mutable QMutex mutex;
    bool busy;
    bool again;
    bool succeeded;
    QString lastError;
};

#endif
