#ifndef PROJECTDATAWRITERTHREAD_H
#define PROJECTDATAWRITERTHREAD_H

#include "projectwriterthread.h"

namespace hv
{
class ProjectData;
class ProjectInfo;
} // namespace hv

// Writes the geometry file of the project data off the GUI thread, and then
// the project file naming it (see hv::ProjectCommit), so that a save cut
// short at any moment leaves the project loadable in its previous or new
// state. A stage that changed the geometry requests this save before the
// project-file save (which then leaves the file to this one).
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
    // One save of the geometry file and the project file.
    bool saveOnce(QString& error) override;
    // From the request on, the project-file writer leaves the file to this save.
    void saveRequested() override;

private:
    hv::ProjectData* projectData;
    hv::ProjectInfo* projectInfo;
};

#endif
