// Speed of the 3D editing on a 200 000-triangle mesh in a 1280 x 720 view:
// a rubber-band selection of about a tenth of the faces through real mouse
// events, one interaction event of the selection box (the recolouring and its
// render), and a flatten of 2 000 faces from request to the mesh shown again.
// Prints each (median and worst of the repeats). Needs a display.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "three-D-module/render-3d/rubberbandselectinteractorstyle.h"
#include "three-D-module/render-3d/vtkvisiblecellselector.h"
#include "three-D-module/render-3d/vtkvolumetricselectioninteractorstyle.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <QTest>

#include <vtkBoxRepresentation.h>
#include <vtkBoxWidget2.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkIdList.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// Delivers the event synchronously, so a clock around the call covers all that the handlers do
// before returning. As Qt expects, button is the one that changed (none for a move) and held is
// the state afterwards, so a release no longer lists its button.
void send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

// Takes the times by value, so sorting leaves the caller's order alone, and needs at least one.
// The median is the element at size / 2: the fourth of seven, the second of three. A target of 0
// or less marks a reference figure, printed without a verdict.
void report(const char* what, std::vector<double> ms, double target)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double worst = ms.back();
    if (target <= 0) {
        std::printf("%-34s median %8.1f ms  worst %8.1f ms\n", what, median, worst);
        return;
    }
    // The verdict rests on the worst repeat, so a single slow one misses the target even when the
    // median is well below it.
    std::printf("%-34s median %8.1f ms  worst %8.1f ms  (target %.0f ms: %s)\n", what, median, worst, target,
                worst <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    hv::ProjectData data;
    hv::SharedData2D shared;
    data.setCalibrationInfo(&calibration);
    Display3DWindow view;
    view.setCalibration(&calibration);
    view.setProjectData(&data);
    view.setSharedData2D(&shared);
    // Connected before the first mesh is set, so that the view is told of that one too.
    QObject::connect(&data, &hv::ProjectData::has_new_data_visual_hull_surface, &view,
                     &Display3DWindow::render_visual_hull_mesh);
    view.resize(1280, 720);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetRadius(0.5);
    // 318 points around and 317 from pole to pole, poles included, leave 315 rings. That gives 2 x
    // 318 x 314 triangles between the rings and 318 at each pole, 200 340 in all.
    sphere->SetThetaResolution(318);
    sphere->SetPhiResolution(317);
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(sphere->GetOutputPort());
    triangles->Update();
    data.setVisualHullSurface(triangles->GetOutput());
    // Lets pending events run before the camera is fitted to what the view shows.
    QCoreApplication::processEvents();
    view.resetCamera();
    // A plain pointer holds no reference to the mesh, so it is read again whenever the project
    // data gets a new surface.
    vtkPolyData* mesh = data.visualHullSurfaceSnapshot();
    const vtkIdType faces = mesh->GetNumberOfCells();
    std::printf("mesh: %lld triangles, %lld points; view 1280 x 720\n", static_cast<long long>(faces),
                static_cast<long long>(mesh->GetNumberOfPoints()));

    std::vector<double> renders;
    for (int r = 0; r < 7; ++r) {
        QElapsedTimer clock;
        clock.start();
        view.renderWindow()->Render();
        renders.push_back(clock.nsecsElapsed() / 1e6);
    }
    report("one render of the mesh (reference)", renders, 0);

    // Rubber band: a centred rectangle over about a tenth of the faces.
    view.enableSelectDataStyle(true);
    const QPoint centre(view.width() / 2, view.height() / 2);
    // Half the side of the rectangle, which is thus 156 x 156 pixels of the widget.
    const QPoint half(78, 78);
    std::vector<double> band;
    std::size_t selected = 0;
    for (int r = 0; r < 7; ++r) {
        send(view, QEvent::MouseButtonPress, centre - half, Qt::LeftButton, Qt::LeftButton);
        send(view, QEvent::MouseMove, centre, Qt::NoButton, Qt::LeftButton);
        send(view, QEvent::MouseMove, centre + half, Qt::NoButton, Qt::LeftButton);
        // Only the release is timed; the press and the moves that draw the band stay outside the
        // clock.
        QElapsedTimer clock;
        clock.start();
        send(view, QEvent::MouseButtonRelease, centre + half, Qt::LeftButton, Qt::NoButton);
        band.push_back(clock.nsecsElapsed() / 1e6);
        selected = view.rubberBandStyle()->selectedCells().size();
    }
    std::printf("rubber band selected %zu faces (%.1f %%)\n", selected, 100.0 * selected / faces);
    {
        // Counts renders in a drag of its own, so that the observer does not weigh on the times
        // above. StartEvent fires as a render of the window begins. This renders hides the vector
        // of times outside the block.
        int renders = 0;
        auto counter = vtkSmartPointer<vtkCallbackCommand>::New();
        counter->SetClientData(&renders);
        counter->SetCallback([](vtkObject*, unsigned long, void* client, void*) { ++*static_cast<int*>(client); });
        view.renderWindow()->AddObserver(vtkCommand::StartEvent, counter);
        send(view, QEvent::MouseButtonPress, centre - half, Qt::LeftButton, Qt::LeftButton);
        send(view, QEvent::MouseMove, centre, Qt::NoButton, Qt::LeftButton);
        send(view, QEvent::MouseMove, centre + half, Qt::NoButton, Qt::LeftButton);
        const int beforeRelease = renders;
        send(view, QEvent::MouseButtonRelease, centre + half, Qt::LeftButton, Qt::NoButton);
        std::printf("renders: %d during the drag, %d on release\n", beforeRelease, renders - beforeRelease);
        // The callback writes to a local variable of this block, so it must be gone before the
        // block ends; later renders would otherwise write through a dangling pointer.
        view.renderWindow()->RemoveObserver(counter);
    }
    // The part that is not drawing: the cell selector over the same rectangle.
    {
        auto selector = vtkSmartPointer<vtkVisibleCellSelector>::New();
        selector->SetInputData(mesh);
        selector->SetRenderer(view.currentRenderer());
        // Qt gives widget positions in logical pixels with y downwards, VTK counts device pixels
        // with y upwards. Hence the scaling and the flip, where the lower corner b supplies the
        // smaller y. At ratio 1 and 1280 x 720 the corners (562, 282) and (718, 438) become x 562
        // to 718 and y 281 to 437.
        const double ratio = view.devicePixelRatioF();
        const int height = view.renderWindow()->GetSize()[1];
        const QPoint a = centre - half;
        const QPoint b = centre + half;
        selector->SetSelection(static_cast<int>(a.x() * ratio), static_cast<int>(b.x() * ratio),
                               static_cast<int>(height - 1 - b.y() * ratio),
                               static_cast<int>(height - 1 - a.y() * ratio));
        selector->SelectionWindowOn();
        std::vector<double> runs;
        for (int r = 0; r < 7; ++r) {
            // Without this the pipeline finds the filter up to date from the second repeat on, and
            // Update() returns without selecting again.
            selector->Modified();
            QElapsedTimer clock;
            clock.start();
            selector->Update();
            runs.push_back(clock.nsecsElapsed() / 1e6);
        }
        report("  of which the cell selector", runs, 0);
    }
    report("rubber-band selection (release)", band, 100);

    // The selection box: one interaction event over the whole mesh.
    view.enableVolumetricSelectStyle(true);
    vtkBoxWidget2* box = view.volumetricStyle()->boxWidget();
    auto* representation = vtkBoxRepresentation::SafeDownCast(box->GetRepresentation());
    // PlaceWidget scales the bounds about their centre by this factor. 1 keeps them as given,
    // while 0.5 would shrink z from 0.2 to 0.6 down to 0.3 to 0.5.
    representation->SetPlaceFactor(1.0);
    std::vector<double> boxEvents;
    for (int r = 0; r < 7; ++r) {
        // The sphere's radius is 0.5, so only the lower z side cuts it. That side rises from 0.20
        // to 0.26 over the repeats, which makes each event select a different cap.
        double bounds[6] = {-0.6, 0.6, -0.6, 0.6, 0.2 + 0.01 * r, 0.6};
        representation->PlaceWidget(bounds);
        QElapsedTimer clock;
        clock.start();
        // Calls the observers directly, as dragging a handle would, and returns when they are
        // done.
        box->InvokeEvent(vtkCommand::InteractionEvent);
        boxEvents.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::vector<int> boxIds;
    // These are the faces of the last placement, from z = 0.26 upwards.
    view.volumetricStyle()->getSelectedCells(boxIds);
    std::printf("box selected %zu faces\n", boxIds.size());
    report("box interaction event", boxEvents, 100);
    view.enableVolumetricSelectStyle(false);

    // Flatten: the 2 000 faces nearest the top pole, through the window.
    std::vector<std::pair<double, int>> byHeight;
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType c = 0; c < faces; ++c) {
        mesh->GetCellPoints(c, ids);
        double z = 0;
        for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
            z += mesh->GetPoint(ids->GetId(k))[2];
        // The sum of the corner heights orders triangles just as their mean would, since all have
        // three corners. The minus sign puts the highest first: corners at 0.5, 0.49 and 0.49 give
        // -1.48, ahead of -0.6 for a face at 0.2. Equal heights fall back on the cell id, so the
        // choice is the same on every run.
        byHeight.push_back({-z, static_cast<int>(c)});
    }
    // Only the first 2000 entries get sorted, and the mesh must have at least that many faces.
    std::partial_sort(byHeight.begin(), byHeight.begin() + 2000, byHeight.end());
    std::vector<double> flatten;
    for (int r = 0; r < 3; ++r) {
        view.enableSelectDataStyle(true);
        std::vector<int> cap;
        for (int k = 0; k < 2000; ++k)
            cap.push_back(byHeight[k].second);
        // Replaces the style's selection in place, as if a rubber band had picked these faces. The
        // ids were taken from the untouched sphere, so they fit only while that mesh is the one
        // shown.
        view.rubberBandStyle()->selectedCells() = cap;
        // Set up before the request so that it is already listening. Its wait() below runs the
        // event loop, which the window needs to go on working, and gives up after 60 s.
        QSignalSpy shown(&data, &hv::ProjectData::has_new_data_visual_hull_surface);
        QElapsedTimer clock;
        clock.start();
        view.applyFlatteningFilter();
        // Until the flattened mesh is in the project data and on screen.
        if (!shown.wait(60000)) {
            std::fprintf(stderr, "flatten did not finish\n");
            return 1;
        }
        flatten.push_back(clock.nsecsElapsed() / 1e6);
        // Start each repeat from the untouched sphere.
        data.setVisualHullSurface(triangles->GetOutput());
        // Handles what the restored mesh has queued now, so that it is not charged to the next
        // repeat.
        QCoreApplication::processEvents();
        mesh = data.visualHullSurfaceSnapshot();
    }
    report("flatten of 2000 faces", flatten, 2000);
    return 0;
}
