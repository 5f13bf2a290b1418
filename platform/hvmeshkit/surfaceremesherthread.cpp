/*
 * Runs the chain from triangle soup to map, repair, remeshing and back to soup on a worker thread.
 * The owner sets input, parameters and stop flag before starting; run() works on local copies of
 * the meshes, so the mutex is held only while data is copied or moved. The result is published
 * together with a success flag, which decides whether getOutputMesh() writes the output or the
 * input.
 */
#include "surfaceremesherthread.h"

#include "graphitemeshrepair.h"
#include "graphitesurfaceremesher.h"
#include "internal/meshlog.h"
#include "internal/trianglesoup.h"
#include "ogf/surface.h"

#include "common_libs/util/interruper.h"

#include <exception>
#include <mutex>

namespace hv
{

struct SurfaceRemesherThread::Impl {
    // Guards input, output and succeeded: the run writes them on its own thread while
    // the owner may read them from another once it has heard of the end.
    mutable std::mutex mutex;
    internal::TriangleSoup input;
    internal::TriangleSoup output;
    bool succeeded = false;
    RemeshingParameters params;
    util::Interruper* interrupt = nullptr;

    bool stopped() const { return interrupt && interrupt->isInterrupted(); }
};

SurfaceRemesherThread::SurfaceRemesherThread(QObject* parent) : hv::util::WorkerThread(parent), d_(new Impl) {}

SurfaceRemesherThread::~SurfaceRemesherThread()
{
    // run() uses d_, so it has to end before the members are destroyed.
    wait();
}

void SurfaceRemesherThread::setInputMesh(vtkPolyData* polydata)
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->input.clear();
    // The old result belongs to the previous input; with it cleared, getOutputMesh() returns the
    // new input until a run succeeds.
    d_->output.clear();
    d_->succeeded = false;
    internal::MeshLog log("remesher thread");
    internal::readInput(polydata, d_->input, log);
}

void SurfaceRemesherThread::setParams(const RemeshingParameters& params)
{
    // Written without the mutex, and run() reads it without one too, so it must not change during
    // a run.
    d_->params = params;
}

void SurfaceRemesherThread::setInterrupt(util::Interruper* interrupt)
{
    d_->interrupt = interrupt;
}

void SurfaceRemesherThread::getOutputMesh(vtkPolyData* polydata) const
{
    if (!polydata)
        return;
    std::lock_guard<std::mutex> lock(d_->mutex);
    internal::writeSoup(d_->succeeded ? d_->output : d_->input, polydata);
}

void SurfaceRemesherThread::run()
{
    internal::TriangleSoup input;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        // Reset first, so that a run that fails or is stopped does not leave an earlier result on
        // offer.
        d_->succeeded = false;
        d_->output.clear();
        input = d_->input;
    }
    bool ok = false;
    try {
        OGF::Surface surface;
        if (!d_->stopped()) {
            internal::soupToMap(input, surface);
            // A map without facets counts as failure and skips the later steps.
            ok = surface.nb_facets() > 0;
        }
        if (ok && !d_->stopped()) {
            GraphiteMeshRepair repair(surface);
            ok = repair.repair();
        }
        if (ok && !d_->stopped()) {
            GraphiteSurfaceRemesher remesher;
            remesher.set_params(d_->params);
            remesher.load_mesh(&surface);
            ok = remesher.remesh();
        }
        // A stop skips the remaining steps but leaves ok as the last finished step set it, so the
        // flag is tested once more before publishing.
        ok = ok && !d_->stopped();
        if (ok) {
            internal::TriangleSoup output;
            internal::mapToSoup(surface, output);
            std::lock_guard<std::mutex> lock(d_->mutex);
            d_->output = std::move(output);
            d_->succeeded = true;
        }
    } catch (const std::exception& e) {
        internal::MeshLog log("remesher thread");
        log.warn(std::string("failed: ") + e.what());
        ok = false;
    }
    // Emitted with the mutex released, so a directly connected slot can call getOutputMesh()
    // without deadlock.
    Q_EMIT remeshingFinished(ok);
}

} // namespace hv
