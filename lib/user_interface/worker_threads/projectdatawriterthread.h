#ifndef PROJECTDATAWRITERTHREAD_H
#define PROJECTDATAWRITERTHREAD_H

#include "projectwriterthread.h"

namespace hv
{
class ProjectData;
class ProjectInfo;
} // namespace hv

// Writes the geometry file of the project data off the GUI thread.
//
// requestSave() starts a save; a request that arrives while a save runs makes
// that save run once more when it ends, so the latest state always reaches
// the file. A failed save emits saveFailed with the reason.
class HVWORKERS_EXPORT ProjectDataWriterThread : public ProjectWriterThread
{
    Q_OBJECT
public:
    ProjectDataWriterThread();
    ~ProjectDataWriterThread() override;

    void setProjectData(hv::ProjectData* data);
    void setProjectInfo(hv::ProjectInfo* info);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    // One save of the geometry file.
    bool saveOnce(QString& error) override;

private:
    hv::ProjectData* projectData;
    hv::ProjectInfo* projectInfo;
};

#endif
