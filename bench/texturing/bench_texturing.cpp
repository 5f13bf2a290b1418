// Texturing of templeSparseRing's hull mesh from its 16 photographs:
//   bench_texturing [<datasets folder>] [<output folder>]
// builds the hull mesh from the set's true cameras and thresholded masks (the
// box of the set's readme + 5 %, 100 voxels on its longest side, marching
// cubes, smoothing and decimation to about 20 000 triangles), runs the
// texture generation thread on it and prints the time of the atlas, the
// visibility, the cameras, the hole filling and the whole run, with the peak
// memory. The textured mesh is written as OBJ + MTL + PNG into the output
// folder (default: the current folder).

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "hvcamera/calibrationinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "testkit/maskproject.h"
#include "testkit/middleburyset.h"
#include "testkit/texturedobj.h"
#include "three-D-module/texture-3d/texture/texturegeneratorthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkQuadricDecimation.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <sys/resource.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// The visual hull of the set's thresholded masks on a voxel grid over box
// (100 voxels on its longest side), as a smoothed, decimated triangle mesh.
vtkSmartPointer<vtkPolyData> hullMesh(const morvex::testkit::MiddleburySet& set, const Eigen::Vector3d& low,
                                      const Eigen::Vector3d& high)
{
    std::vector<cv::Mat> masks;
    for (const auto& camera : set.cameras)
        masks.push_back(morvex::testkit::thresholdSilhouette(
            cv::imread(camera.photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION), 10, 10));
    const double side = (high - low).maxCoeff() / 100.0;
    int n[3];
    for (int a = 0; a < 3; ++a)
        n[a] = static_cast<int>(std::ceil((high[a] - low[a]) / side));
    // One empty voxel around the grid closes the surface at the box's faces.
    auto volume = vtkSmartPointer<vtkImageData>::New();
    volume->SetDimensions(n[0] + 2, n[1] + 2, n[2] + 2);
    volume->SetOrigin(low.x() - 0.5 * side, low.y() - 0.5 * side, low.z() - 0.5 * side);
    volume->SetSpacing(side, side, side);
    volume->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* voxels = static_cast<unsigned char*>(volume->GetScalarPointer());
    for (int k = 0; k < n[2] + 2; ++k)
        for (int j = 0; j < n[1] + 2; ++j)
            for (int i = 0; i < n[0] + 2; ++i) {
                bool inside = i > 0 && j > 0 && k > 0 && i <= n[0] && j <= n[1] && k <= n[2];
                const Eigen::Vector3d X = low + side * Eigen::Vector3d(i - 0.5, j - 0.5, k - 0.5);
                for (size_t c = 0; c < masks.size() && inside; ++c) {
                    const Eigen::Vector2d u = set.project(static_cast<int>(c), X);
                    const int x = static_cast<int>(std::floor(u.x() + 0.5));
                    const int y = static_cast<int>(std::floor(u.y() + 0.5));
                    if (x >= 0 && y >= 0 && x < masks[c].cols && y < masks[c].rows)
                        inside = masks[c].at<unsigned char>(y, x) != 0;
                }
                voxels[i + static_cast<size_t>(n[0] + 2) * (j + static_cast<size_t>(n[1] + 2) * k)] = inside ? 100 : 0;
            }
    auto cubes = vtkSmartPointer<vtkMarchingCubes>::New();
    cubes->SetInputData(volume);
    cubes->SetValue(0, 50.0);
    cubes->ComputeNormalsOff();
    cubes->Update();
    auto smooth = vtkSmartPointer<vtkWindowedSincPolyDataFilter>::New();
    smooth->SetInputConnection(cubes->GetOutputPort());
    smooth->SetNumberOfIterations(20);
    smooth->SetPassBand(0.1);
    auto decimate = vtkSmartPointer<vtkQuadricDecimation>::New();
    decimate->SetInputConnection(smooth->GetOutputPort());
    const double faces = cubes->GetOutput()->GetNumberOfCells();
    decimate->SetTargetReduction(faces > 20000.0 ? 1.0 - 20000.0 / faces : 0.0);
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputConnection(decimate->GetOutputPort());
    normals->AutoOrientNormalsOn();
    normals->ConsistencyOn();
    normals->SplittingOff();
    normals->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(normals->GetOutput());
    return mesh;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* env = std::getenv("MORVEX_DATASETS");
    const std::string datasets = argc > 1 ? argv[1] : (env ? env : "../shared/datasets");
    const QString output = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();

    morvex::testkit::MiddleburySet set;
    if (!set.load(datasets + "/templeSparseRing")) {
        std::fprintf(stderr, "cannot open templeSparseRing under %s: %s\n", datasets.c_str(), set.error().c_str());
        return 1;
    }
    std::vector<hv::Silhoutte> silhouettes(set.cameras.size());
    std::vector<unsigned char> flags(set.cameras.size(), 0);
    Calibration_Info calibration(silhouettes, flags);
    if (!set.loadCameras(calibration)) {
        std::fprintf(stderr, "the calibration refused the cameras\n");
        return 1;
    }
    // The box of the set's readme, 5 % larger.
    const Eigen::Vector3d boxLow(-0.073568, 0.021728, -0.012445);
    const Eigen::Vector3d boxHigh(0.028855, 0.181892, 0.062736);
    const Eigen::Vector3d centre = 0.5 * (boxLow + boxHigh);
    const Eigen::Vector3d half = 0.5 * 1.05 * (boxHigh - boxLow);
    QElapsedTimer hullTimer;
    hullTimer.start();
    const vtkSmartPointer<vtkPolyData> mesh = hullMesh(set, centre - half, centre + half);
    std::printf("hull mesh: %lld points, %lld triangles, %.2f s\n", static_cast<long long>(mesh->GetNumberOfPoints()),
                static_cast<long long>(mesh->GetNumberOfCells()), hullTimer.nsecsElapsed() * 1e-9);
    hv::ProjectData data;
    data.setCalibrationInfo(&calibration);
    data.setVisualHullSurface(mesh);
    const double before = peakMegabytes();

    ContextData context;
    hv::TextureGeneratorThread thread;
    thread.setCalibration(&calibration);
    thread.setProjectData(&data);
    thread.setContextData(&context);
    thread.setMeshType(0);
    thread.start();
    thread.wait();
    if (!thread.lastRunSucceeded()) {
        std::fprintf(stderr, "texturing failed\n");
        return 1;
    }
    const hv::TextureGeneratorThread::Timings t = thread.lastTimings();
    std::printf("atlas        %7.3f s\n", t.atlas);
    std::printf("visibility   %7.3f s\n", t.visibility);
    std::printf("cameras      %7.3f s (%d photographs, %.3f s each)\n", t.cameras, calibration.get_cam_count(),
                t.cameras / std::max(1, calibration.get_cam_count()));
    std::printf("hole filling %7.3f s\n", t.holeFilling);
    std::printf("total        %7.3f s\n", t.total);
    std::printf("peak memory  %7.1f MB (%.1f MB before texturing)\n", peakMegabytes(), before);

    const hv::ProjectData::TexturedMesh textured = data.texturedMesh(0);
    QString error;
    const QString base = QDir(output).filePath("templeSparseRing_textured");
    if (!morvex::testkit::writeTexturedObj(base, textured.mesh, textured.picture, &error)) {
        std::fprintf(stderr, "cannot write the textured mesh: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("written: %s.obj, .mtl, .png\n", base.toLocal8Bit().constData());
    return 0;
}
