// Frame rates of the 3D view: a 1280 x 720 Display3DWindow orbits 360 frames
// around a sparse point cloud, then around a 200 000-triangle mesh shown as
// the visual-hull mesh in each render style, and with camera glyphs; prints
// frames per second, the worst frame and the GL renderer.
// The cloud is a synthetic stand-in of the size of an aligned photo set's
// sparse points (5000 coloured points). Needs a display.
// Usage: bench_view3d [hull.ply [refined.ply]]: the given meshes (such as
// those bench_gui_responsiveness writes) are orbited afterwards as the
// initial and the refined model.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSurfaceFormat>

#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace
{

void fillCloud(vtkPolyData* cloud, int n)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto vertices = vtkSmartPointer<vtkCellArray>::New();
    auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours->SetName("colors");
    colours->SetNumberOfComponents(3);
    for (int i = 0; i < n; ++i) {
        const double a = i * 2.399963;
        const double z = 1.0 - 2.0 * (i + 0.5) / n;
        const double r = std::sqrt(1 - z * z) * (0.8 + 0.2 * std::sin(7 * a));
        const vtkIdType id = points->InsertNextPoint(0.5 * r * std::cos(a), 0.5 * r * std::sin(a), 0.5 * z);
        vertices->InsertNextCell(1, &id);
        colours->InsertNextTuple3(120 + 100 * z, 110, 90);
    }
    cloud->SetPoints(points);
    cloud->SetVerts(vertices);
    cloud->GetPointData()->SetScalars(colours);
    cloud->Modified();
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
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    morvex::testkit::RingScene scene(16);
    if (!scene.load(calibration))
        return 1;
    hv::ProjectData data;
    hv::SharedData2D shared;
    data.setCalibrationInfo(&calibration);
    Display3DWindow view;
    view.setCalibration(&calibration);
    view.setProjectData(&data);
    view.setSharedData2D(&shared);
    view.resize(1280, 720);
    view.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    vtkRenderWindow* window = view.renderWindow();

    fillCloud(data.sparsePoints, 5000);
    view.render_sparse_points();
    view.resetCamera();
    orbit("sparse cloud (5000 points)", view, window);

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
    orbit("surface with 16 camera glyphs", view, window);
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
