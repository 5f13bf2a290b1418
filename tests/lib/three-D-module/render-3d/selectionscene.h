// A VTK scene in a widget of its own on the test run's display: a sphere of
// radius 1 at the origin in front of a wall (z = -2), part of both hidden
// behind an occluding box at z = 2, seen from (0, 0, 8).
#ifndef MORVEX_TESTS_SELECTIONSCENE_H
#define MORVEX_TESTS_SELECTIONSCENE_H

#include <QPoint>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <vtkActor.h>
#include <vtkAppendPolyData.h>
#include <vtkCamera.h>
#include <vtkCubeSource.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkIdFilter.h>
#include <vtkPlaneSource.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <array>

namespace morvex::tests
{

// The sphere and the wall as one triangle mesh with a point-data array "ids"
// holding each point's own id.
inline vtkSmartPointer<vtkPolyData> sphereAndWall()
{
    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetRadius(1.0);
    sphere->SetThetaResolution(24);
    sphere->SetPhiResolution(24);
    auto wall = vtkSmartPointer<vtkPlaneSource>::New();
    wall->SetOrigin(-6, -5, -2);
    wall->SetPoint1(6, -5, -2);
    wall->SetPoint2(-6, 5, -2);
    wall->SetResolution(120, 100);
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(wall->GetOutputPort());
    auto both = vtkSmartPointer<vtkAppendPolyData>::New();
    both->AddInputConnection(sphere->GetOutputPort());
    both->AddInputConnection(triangles->GetOutputPort());
    auto ids = vtkSmartPointer<vtkIdFilter>::New();
    ids->SetInputConnection(both->GetOutputPort());
    ids->PointIdsOn();
    ids->CellIdsOff();
    ids->SetPointIdsArrayName("ids");
    ids->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(ids->GetOutput());
    return mesh;
}

struct SceneWidget {
    explicit SceneWidget(vtkSmartPointer<vtkPolyData> shown, bool occluder = true)
        : window(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New()), renderer(vtkSmartPointer<vtkRenderer>::New()),
          mesh(shown)
    {
        window->SetMultiSamples(0);
        widget.setRenderWindow(window);
        window->AddRenderer(renderer);
        meshActor = add(mesh);
        if (occluder) {
            auto box = vtkSmartPointer<vtkCubeSource>::New();
            box->SetCenter(0.6, 0.0, 2.0);
            box->SetXLength(0.8);
            box->SetYLength(0.8);
            box->SetZLength(0.2);
            box->Update();
            add(box->GetOutput());
        }
        vtkCamera* camera = renderer->GetActiveCamera();
        camera->SetPosition(0, 0, 8);
        camera->SetFocalPoint(0, 0, 0);
        camera->SetViewUp(0, 1, 0);
        widget.resize(400, 300);
        widget.show();
        exposed = QTest::qWaitForWindowExposed(&widget);
        render();
    }
    vtkActor* add(vtkPolyData* data)
    {
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        mapper->SetInputData(data);
        mapper->ScalarVisibilityOff();
        auto actor = vtkSmartPointer<vtkActor>::New();
        actor->SetMapper(mapper);
        renderer->AddActor(actor);
        return actor;
    }
    void render()
    {
        renderer->ResetCameraClippingRange();
        window->Render();
    }
    // Display coordinates (framebuffer pixels, origin lower left) of x.
    std::array<double, 3> display(const double x[3])
    {
        renderer->SetWorldPoint(x[0], x[1], x[2], 1.0);
        renderer->WorldToDisplay();
        std::array<double, 3> d;
        renderer->GetDisplayPoint(d.data());
        return d;
    }
    // The widget position (logical pixels, origin upper left) of a display point.
    QPoint widgetPoint(double dx, double dy)
    {
        const double ratio = widget.devicePixelRatioF();
        const int height = window->GetSize()[1];
        return QPoint(static_cast<int>(dx / ratio), static_cast<int>((height - 1 - dy) / ratio));
    }

    QVTKOpenGLNativeWidget widget;
    vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
    vtkSmartPointer<vtkRenderer> renderer;
    vtkSmartPointer<vtkPolyData> mesh;
    vtkActor* meshActor = nullptr;
    bool exposed = false;
};

} // namespace morvex::tests

#endif
