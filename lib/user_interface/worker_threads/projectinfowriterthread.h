#ifndef PROJECTINFOWRITERTHREAD_H
#define PROJECTINFOWRITERTHREAD_H

#include "projectwriterthread.h"

namespace hv
{
class ProjectInfo;
}

// Writes the XML project file of the project information off the GUI thread.
// The file names the geometry file on disk; when the aligned images changed
// since that geometry file was written, the file is left for the geometry
// save of the same stage, which writes both in order (see hv::ProjectCommit).
//
// requestSave() starts a save; a request that arrives while a save runs makes
// that save run once more when it ends, so the latest state always reaches
// the file. A failed save emits saveFailed with the reason.
class HVWORKERS_EXPORT ProjectInfoWriterThread : public ProjectWriterThread
{
    Q_OBJECT
public:
    ProjectInfoWriterThread();
    ~ProjectInfoWriterThread() override;

    void setProjectInfo(hv::ProjectInfo* info);

protected:
    // One save of the project file.
    bool saveOnce(QString& error) override;

private:
    hv::ProjectInfo* projectInfo;
};

#endif
