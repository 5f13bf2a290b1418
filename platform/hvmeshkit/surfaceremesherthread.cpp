#include "surfaceremesherthread.h"

#include "graphitemeshrepair.h"
#include "graphitesurfaceremesher.h"
#include "internal/meshlog.h"
#include "internal/trianglesoup.h"
#include "ogf/surface.h"

#include "common_libs/util/interruper.h"

#include <exception>

namespace hv
{

struct SurfaceRemesherThread::Impl
{
    internal::TriangleSoup input;
    internal::TriangleSoup output;
    bool succeeded = false;
    RemeshingParameters params;
    util::Interruper* interrupt = nullptr;

    bool stopped() const { return interrupt && interrupt->isInterrupted(); }
};

SurfaceRemesherThread::SurfaceRemesherThread(QObject* parent) : QThread(parent), d_(new Impl) {}

SurfaceRemesherThread::~SurfaceRemesherThread()
{
    wait();
}

void SurfaceRemesherThread::setInputMesh(vtkPolyData* polydata)
{
    d_->input.clear();
    d_->output.clear();
    d_->succeeded = false;
    if (!polydata)
        return;
    internal::SoupReadReport report;
    internal::readSoup(polydata, d_->input, report);
}

void SurfaceRemesherThread::setParams(const RemeshingParameters& params)
{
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
    internal::writeSoup(d_->succeeded ? d_->output : d_->input, polydata);
}

void SurfaceRemesherThread::run()
{
    d_->succeeded = false;
    d_->output.clear();
    bool ok = false;
    try {
        OGF::Surface surface;
        if (!d_->stopped()) {
            internal::soupToMap(d_->input, surface);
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
        ok = ok && !d_->stopped();
        if (ok) {
            internal::mapToSoup(surface, d_->output);
            d_->succeeded = true;
        }
    } catch (const std::exception& e) {
        internal::MeshLog log("remesher thread");
        log.warn(std::string("failed: ") + e.what());
        ok = false;
    }
    Q_EMIT remeshingFinished(ok);
}

} // namespace hv
