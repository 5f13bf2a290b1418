#ifndef PROJECTDATALOADERTHREAD_H
#define PROJECTDATALOADERTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <QString>

#include <vector>

namespace hv
{
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

class ProjectInfoLoaderThread;

// Reads the geometry file of a loaded project and rebuilds what is not
// stored: thumbnails, the camera model's image paths and sizes, the
// per-camera lists, the voxel grid of the 3D box, the silhouettes and the
// dense point cloud that the 3D view draws (handed over as a new object; the
// view takes it on the GUI thread when it draws the dense points).
//
// Reports under process 1: step 0 at the start, step 1 when the project is
// loaded, step 2 (with progress 0) when the load is aborted: the project
// file failed to load (when the loader of the project file is set), the
// geometry file is damaged or missing, or the project file's lists do not
// agree with each other or with the cameras. A photograph or aligned image
// that is missing or damaged does not abort the load: it is listed by
// damagedImages() and gets no thumbnail.
class HVWORKERS_EXPORT ProjectDataLoaderThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ProjectDataLoaderThread();
    ~ProjectDataLoaderThread() override;

    void setProjectData(hv::ProjectData* data);
    void setProjectInfo(hv::ProjectInfo* info);
    void setSharedData2D(hv::SharedData2D* data);
    // The loader of the project file that runs before this one.
    void setProjectInfoLoader(const ProjectInfoLoaderThread* loader);

    bool lastLoadSucceeded() const;
    QString errorString() const;
    // "<file>: <reason>" for every photograph and aligned image of the last
    // load that is missing, empty, cannot be decoded or is cut short; each
    // has an empty thumbnail. Read after finished().
    std::vector<QString> damagedImages() const;
    // Whether one of them is an aligned image, which the alignment makes.
    bool alignedImagesDamaged() const;

Q_SIGNALS:
    void percentageCompleted(int);
    void showSparsePoint();
    void displayProcessInfoSignal(int, int);

protected:
    void run() override;

private:
    bool load();
    bool abort(const QString& why);

    hv::ProjectData* projectData;
    hv::ProjectInfo* projectInfo;
    hv::SharedData2D* sharedData2D;
    const ProjectInfoLoaderThread* infoLoader;
    int progressStart;
    int progressEnd;
    int processNumber;
    bool succeeded;
    QString lastError;
    std::vector<QString> damaged;
    bool alignedDamaged;
};

#endif
