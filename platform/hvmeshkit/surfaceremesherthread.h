#ifndef HV_SURFACEREMESHERTHREAD_H
#define HV_SURFACEREMESHERTHREAD_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/remeshingparameters.h"
#include "common_libs/util/workerthread.h"

#include <memory>

class vtkPolyData;

namespace hv
{
namespace util
{
class Interruper;
}

// Repairs and remeshes a copy of a mesh on its own thread: run() converts the input
// to a surface, repairs it, remeshes it with the given parameters and converts it back,
// testing the stop flag between these steps. remeshingFinished(true) follows a
// complete run; a stop or a failure gives remeshingFinished(false) and getOutputMesh()
// then hands back the input unchanged.
// Threading: setters and getOutputMesh() are called while the thread is not running;
// the destructor waits for a running run() to end.
class HVMESHKIT_EXPORT SurfaceRemesherThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    explicit SurfaceRemesherThread(QObject* parent = nullptr);
    ~SurfaceRemesherThread() override;

    // Copies the mesh; null clears the input.
    void setInputMesh(vtkPolyData* polydata);
    void setParams(const RemeshingParameters& params);
    // Null: never stopped. Not owned; must outlive the run.
    void setInterrupt(util::Interruper* interrupt);
    // The remeshed mesh after a successful run, the input otherwise.
    void getOutputMesh(vtkPolyData* polydata) const;

Q_SIGNALS:
    void remeshingFinished(bool success);

protected:
    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace hv

#endif
