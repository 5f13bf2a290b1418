// Frame rates of the 3D view: a 1280 x 720 Display3DWindow orbits 360 frames
// around the temple's sparse cloud, then around a 200 000-triangle mesh shown
// as the visual-hull mesh in each render style, and with camera glyphs;
// prints frames per second, the worst frame and the GL renderer.
// The cloud is the temple's own: the bench aligns the photographs of
// templeSparseRing once with the production alignment stage before it draws.
// Needs a display.
// Usage: bench_view3d [hull.ply [refined.ply]]: the given meshes (such as
// those bench_gui_responsiveness writes) are orbited afterwards as the
// initial and the refined model.
#include "calibration_module_bundler/src/imagepropertyextractor.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/workers/workerport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace
{

// The photo set's shared folder: MORVEX_DATASETS, else the folder the build was configured with.
QString templePhotos()
{
    const QString env = qEnvironmentVariable("MORVEX_DATASETS");
    return (env.isEmpty() ? QStringLiteral(MORVEX_DATASETS_BUILD) : env) + QStringLiteral("/templeSparseRing/images");
}

// Aligns the photographs of folder as the program does (copies "image<i>.jpg"
// in a project folder, initial focal lengths from the photographs, the
// production alignment stage); the sparse cloud lands in data and the
// cameras in calibration. False when the folder has fewer than two photographs
// or the run places fewer than two cameras.
bool alignPhotos(const QString& folder, const QString& projectFolder, hv::ProjectInfo& info, hv::ProjectData& data,
                 Calibration_Info& calibration)
{
    const QDir photos(folder);
    const QStringList names = photos.entryList({"*.png", "*.jpg", "*.JPG"}, QDir::Files, QDir::Name);
    const QDir root(projectFolder);
    if (names.size() < 2 || !root.mkpath(QStringLiteral("images")))
        return false;
    info.projectFolder = projectFolder;
    info.imagesFolder = root.filePath(QStringLiteral("images"));
    info.dataFolder = root.filePath(QStringLiteral("data"));
    for (int i = 0; i < names.size(); ++i) {
        const QString name = QStringLiteral("image%1.jpg").arg(i);
        if (!QFile::copy(photos.filePath(names[i]), QDir(info.imagesFolder).filePath(name)))
            return false;
        info.imageFileNames.push_back(name);
        info.initialFocalLengths.push_back(
            Image_Property_Extractor(photos.filePath(names[i]).toStdString()).get_focal_length_x());
    }
    ContextData context;
    hv::gui::ProductionWorkers workers;
    const std::unique_ptr<hv::gui::AlignmentPort> alignment =
        workers.createAlignment({&info, &data, &context, &calibration});
    alignment->start();
    while (!alignment->wait(20))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return calibration.get_cam_count() >= 2;
}

void fillMesh(vtkPolyData* mesh)
{
    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetRadius(0.5);
    sphere->SetThetaResolution(318);
    sphere->SetPhiResolution(317);
    sphere->Update();
    mesh->DeepCopy(sphere->GetOutput());
    mesh->Modified();
}

std::string rendererName(vtkRenderWindow* window)
{
    std::istringstream report(window->ReportCapabilities());
    std::string line;
    while (std::getline(report, line))
        if (line.find("OpenGL renderer string") != std::string::npos)
            return line.substr(line.find(':') + 1);
    return " unknown";
}

void orbit(const char* what, Display3DWindow& view, vtkRenderWindow* window)
{
    vtkCamera* camera = view.currentRenderer()->GetActiveCamera();
    QElapsedTimer total;
    QElapsedTimer frame;
    qint64 worst = 0;
    total.start();
    for (int i = 0; i < 360; ++i) {
        frame.start();
        camera->Azimuth(1.0);
        window->Render();
        QCoreApplication::processEvents();
        worst = std::max(worst, frame.nsecsElapsed());
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    std::printf("%-34s %7.1f fps   worst frame %6.1f ms\n", what, 360 / seconds, worst / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    const QString folder = templePhotos();
    QTemporaryDir project;
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    Calibration_Info calibration(data.silhouettes, data.imageSilhouetteFlags);
    data.setCalibrationInfo(&calibration);
    data.projectInfo = &info;
    if (!project.isValid() || !alignPhotos(folder, project.path(), info, data, calibration)) {
        std::fprintf(stderr, "%s: could not be aligned\n", qPrintable(folder));
        return 1;
    }
    Display3DWindow view;
    view.setCalibration(&calibration);
    view.setProjectData(&data);
    view.setSharedData2D(&shared);
    view.resize(1280, 720);
    view.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    vtkRenderWindow* window = view.renderWindow();

    view.render_sparse_points();
    view.resetCamera();
    const long long cloud = data.sparsePointsSnapshot()->GetNumberOfPoints();
    const std::string what = "sparse cloud (" + std::to_string(cloud) + " points)";
    orbit(what.c_str(), view, window);

    fillMesh(data.visualHullSurface);
    view.render_visual_hull_mesh();
    view.resetCamera();
    std::printf("mesh: %lld triangles\n", static_cast<long long>(data.visualHullSurface->GetNumberOfCells()));
    const std::pair<const char*, std::function<void()>> styles[] = {
        {"mesh as points", [&] { view.renderPointClouds(); }},
        {"mesh as wireframe", [&] { view.renderWireFrame(); }},
        {"mesh as surface", [&] { view.renderSurface(); }}};
    for (const auto& [name, apply] : styles) {
        apply();
        orbit(name, view, window);
    }
    view.renderCameras(true);
    view.resetCamera();
    const std::string glyphs = "surface with " + std::to_string(calibration.get_cam_count()) + " camera glyphs";
    orbit(glyphs.c_str(), view, window);
    view.renderCameras(false);

    for (int a = 1; a < argc && a <= 2; ++a) {
        auto reader = vtkSmartPointer<vtkPLYReader>::New();
        reader->SetFileName(argv[a]);
        reader->Update();
        vtkPolyData* mesh = reader->GetOutput();
        if (mesh->GetNumberOfCells() == 0) {
            std::fprintf(stderr, "%s: no faces\n", argv[a]);
            return 1;
        }
        const bool hull = a == 1;
        if (hull) {
            data.setVisualHullSurface(mesh);
            view.render_visual_hull_mesh();
        } else {
            data.setOptimizedMesh(mesh);
            view.render_optimized_mesh();
        }
        view.resetCamera();
        std::printf("%s: %lld faces\n", hull ? "initial model" : "refined model",
                    static_cast<long long>(mesh->GetNumberOfCells()));
        for (const auto& [name, apply] : styles) {
            apply();
            orbit(name, view, window);
        }
    }
    std::printf("GL renderer:%s\n", rendererName(window).c_str());
    return 0;
}
