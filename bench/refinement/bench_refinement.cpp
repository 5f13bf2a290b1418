// Hull mesh and surface refinement figures on a Middlebury photo set:
//   bench_refinement <templeSparseRing folder> <output folder> [--sinc]
// builds the project the refinement finds (true cameras, threshold masks,
// the README box grown by 5 %, voxel side = x width / 100, visual-hull
// points), then times the hull mesh with its stages (marching cubes with
// decimation, Poisson, repair, remesh) and a full refinement with the real
// dense engine, split into the dense step and the 9 iterations (remeshing,
// association, displacement, smoothing). Smoothing is "Laplacian" unless
// --sinc asks for the default windowed-sinc filter. Prints seconds, mesh
// sizes, the median distance of the dense points in the box to both meshes,
// and the peak resident memory; writes "hull.ply" and "refined.ply" to the
// output folder.

#include "reconstruction_module/StereoReconstruction/meshrefinerthread.h"

#include "common_libs/SharedData/contextdata.h"
#include "testkit/hullproject.h"
#include "testkit/plyfile.h"
#include "testkit/polydatamesh.h"
#include "three-D-module/model/reconstructedmodel.h"

#include <QCoreApplication>
#include <QDir>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool writePly(const QString& path, vtkPolyData* mesh)
{
    std::string error;
    if (morvex::testkit::writeMeshPly(path.toStdString(), morvex::testkit::triangleMeshOf(mesh), &error))
        return true;
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), error.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_refinement <templeSparseRing folder> <output folder> [--sinc]\n");
        return 2;
    }
    const bool sinc = argc > 3 && std::strcmp(argv[3], "--sinc") == 0;
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot make %s\n", argv[2]);
        return 2;
    }

    auto start = std::chrono::steady_clock::now();
    morvex::testkit::SetHullProject p;
    if (!p.open(argv[1], {-0.073568, 0.021728, -0.012445}, {0.028855, 0.181892, 0.062736}, 0.05, 100, 3)) {
        std::fprintf(stderr, "cannot open the set: %s\n", p.error().c_str());
        return 1;
    }
    std::printf("setup (masks, visual-hull points, sparse points): %.2f s, grid %d x %d x %d, %lld hull points\n",
                seconds(start), p.divisions[0], p.divisions[1], p.divisions[2],
                static_cast<long long>(p.data.visualHullPoints->GetNumberOfPoints()));

    hv::ReconstructedModel model;
    model.setProjectData(&p.data);
    model.setVoxelGridDimensions(p.divisions[0], p.divisions[1], p.divisions[2]);
    model.setVoxelSideLengths(p.voxelSide, p.voxelSide, p.voxelSide);
    model.setVisualHullPoints(p.data.visualHullPoints);
    start = std::chrono::steady_clock::now();
    model.start();
    model.wait();
    const double hullSeconds = seconds(start);
    if (!model.lastRunSucceeded()) {
        std::fprintf(stderr, "the hull mesh failed\n");
        return 1;
    }
    vtkSmartPointer<vtkPolyData> hull = p.data.visualHullSurfaceSnapshot();
    const auto& h = model.lastStageSeconds();
    std::printf("hull mesh: %.3f s (marching cubes %.3f, Poisson %.3f, repair %.3f, remesh %.3f), %lld triangles\n",
                hullSeconds, h.marchingCubes, h.poisson, h.repair, h.remesh,
                static_cast<long long>(hull->GetNumberOfCells()));

    ContextData context;
    context.refinementSettings.smoothingFilter = sinc ? 1 : 0;
    hv::MeshRefinerThread thread;
    thread.setCalibration(p.calibration.get());
    thread.setSharedData(&p.data);
    thread.setProjectInfo(&p.info);
    thread.setProjectData(&p.data);
    thread.setContextData(&context);
    thread.resetIterations();
    start = std::chrono::steady_clock::now();
    thread.start();
    thread.wait();
    const double refineSeconds = seconds(start);
    if (!thread.lastRunSucceeded()) {
        std::fprintf(stderr, "the refinement failed\n");
        return 1;
    }
    vtkSmartPointer<vtkPolyData> refined = p.data.optimizedMeshSnapshot();
    const auto& r = thread.stereoRefiner().lastStageSeconds();
    std::printf("refinement (%s): %.2f s: dense step %.2f s (%zu points); 9 iterations %.2f s (remeshing %.2f, "
                "association %.2f, displacement %.2f, smoothing %.2f), %lld triangles\n",
                sinc ? "windowed sinc" : "Laplacian", refineSeconds, r.densePoints, p.data.densePoints.size(),
                r.iterations, r.remeshing, r.association, r.displacement, r.smoothing,
                static_cast<long long>(refined->GetNumberOfCells()));
    std::printf("median distance of the dense points in the box: to the hull mesh %.5f, to the refined mesh %.5f\n",
                morvex::testkit::medianDistanceToMesh(hull, p.densePointsInBox()),
                morvex::testkit::medianDistanceToMesh(refined, p.densePointsInBox()));
    std::printf("peak resident memory: %.1f MB\n", peakMegabytes());

    const bool written = writePly(out.filePath("hull.ply"), hull) && writePly(out.filePath("refined.ply"), refined);
    return written ? 0 : 1;
}
