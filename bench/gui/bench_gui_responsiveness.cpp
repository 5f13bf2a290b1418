// Creates the temple project through the main window with the production
// stages and aligns it, through the undistorted copies and the aligned strip,
// then places the 3D box and applies it, locks the middle image, marks it (a
// box and a background stroke dragged at a user's pace), computes and
// confirms its mask and propagates the masks to every aligned image, then
// waits for the hull mesh that the propagation's end starts, refines the
// surface and textures the refined model;
// prints, per stage, the wall time and the GUI thread's longest stall (the
// largest gap between ticks of a 10 ms timer).
// Usage: bench_gui_responsiveness [photo folder [mesh folder]]; by default
// the temple photographs of the shared photo sets. With a mesh folder the
// hull and refined meshes are written there as "hull.ply" and "refined.ply"
// (for bench_view3d). Needs a display.
#include "common_libs/SharedData/projectdata.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "guibench.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <vtkPLYWriter.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

// A left-button drag through the scene points of the view, one mouse event
// every 10 ms as a hand would give them; returns when the button is released.
void dragAtUserPace(QGraphicsView& view, const std::vector<QPointF>& points)
{
    std::size_t next = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const QPoint at = view.mapFromScene(points[next]);
        const bool first = next == 0;
        const bool last = next + 1 == points.size();
        const QEvent::Type type = first ? QEvent::MouseButtonPress : QEvent::MouseMove;
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), first ? Qt::LeftButton : Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
        if (last) {
            QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &release);
        }
        ++next;
    });
    pace.start(10);
    runUntil([&] { return next >= points.size(); }, 60);
}

// The hull mesh that the end of a propagation starts (counted by hullEnds
// from before the propagation), a full refinement and the texturing of the
// refined model; the meshes go to meshFolder when one is given.
bool runModelStages(HvReconstruct3DGui& window, StallMeter& meter, const int& hullEnds, const QString& meshFolder)
{
    int refinementEnds = 0, texturingEnds = 0;
    QObject::connect(window.refinementStage(), &hv::gui::WorkerPort::finished, [&] { ++refinementEnds; });
    QObject::connect(window.texturingStage(), &hv::gui::WorkerPort::finished, [&] { ++texturingEnds; });
    hv::ProjectData& data = *window.projectDataObject();

    meter.start();
    if (!runUntil([&] { return hullEnds > 0 && !window.hullMeshStage()->isRunning(); }, 600) ||
        !window.hullMeshStage()->lastRunSucceeded())
        return false;
    meter.report("hull mesh (after propagation)");
    std::printf("  hull mesh: %lld faces\n",
                static_cast<long long>(data.visualHullSurfaceSnapshot()->GetNumberOfCells()));

    // Every iteration hands a new refined mesh to the view.
    meter.start();
    window.refineButton->click();
    if (!runUntil([&] { return refinementEnds > 0; }, 1800) || !window.refinementStage()->lastRunSucceeded())
        return false;
    meter.report("refinement");
    std::printf("  refined mesh: %lld faces\n",
                static_cast<long long>(data.optimizedMeshSnapshot()->GetNumberOfCells()));

    window.refinedModelAction->trigger();
    meter.start();
    window.textureButton->click();
    if (!runUntil([&] { return texturingEnds > 0; }, 1800) || !window.texturingStage()->lastRunSucceeded())
        return false;
    meter.report("texturing");
    window.projectInfoWriter()->wait();
    if (meshFolder.isEmpty())
        return true;
    const std::pair<const char*, vtkSmartPointer<vtkPolyData>> meshes[] = {
        {"hull.ply", data.visualHullSurfaceSnapshot()}, {"refined.ply", data.optimizedMeshSnapshot()}};
    for (const auto& [name, mesh] : meshes) {
        auto writer = vtkSmartPointer<vtkPLYWriter>::New();
        writer->SetFileName(QDir(meshFolder).filePath(QString::fromLatin1(name)).toLocal8Bit().constData());
        writer->SetInputData(mesh);
        if (!writer->Write())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : datasets() + QStringLiteral("/templeSparseRing/images");
    const QStringList photos = photosIn(folder);
    if (photos.isEmpty())
        return 1;
    QTemporaryDir project;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope(ui);
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window(workers);
    window.resize(1280, 800);
    window.show();
    StallMeter meter;

    queueWizard(ui, project.path(), photos, meter);
    window.newProjectAction->trigger();
    if (!runUntil([&] { return window.allImageIcons().size() == static_cast<std::size_t>(photos.size()); }, 600))
        return 1;
    meter.report("import and thumbnails");
    window.projectInfoWriter()->wait();

    bool aligned = false;
    QObject::connect(window.alignmentStage(), &hv::gui::WorkerPort::finished, [&] { aligned = true; });
    meter.start();
    window.alignButton->click();
    if (!runUntil([&] { return aligned; }, 1800))
        return 1;
    meter.report("alignment");
    meter.start();
    if (!runUntil([&] { return !window.alignedImageIcons().empty(); }, 600))
        return 1;
    meter.report("undistortion, aligned strip");
    window.projectInfoWriter()->wait();

    // The box is placed and applied on the GUI thread: the two clicks are the stall.
    bool boxApplied = false;
    if (window.viewAllImagesAction->isChecked())
        window.viewAlignedImagesAction->trigger();
    meter.start();
    qint64 placeMs = 0;
    qint64 applyMs = 0;
    QTimer::singleShot(50, &window, [&] {
        QElapsedTimer click;
        click.start();
        window.mask3DButton->click();
        placeMs = click.elapsed();
    });
    QTimer::singleShot(300, &window, [&] {
        QElapsedTimer click;
        click.start();
        window.execute3DButton->click();
        applyMs = click.elapsed();
        boxApplied = true;
    });
    if (!runUntil([&] { return boxApplied && window.mask3DButton->isEnabled(); }, 60))
        return 1;
    bool settled = false;
    QTimer::singleShot(200, &window, [&] { settled = true; });
    runUntil([&] { return settled; }, 5);
    meter.report("3D box placed and applied");
    std::printf("  placing the box %lld ms, applying it %lld ms\n", static_cast<long long>(placeMs),
                static_cast<long long>(applyMs));
    window.projectInfoWriter()->wait();

    // Marking: the lock, then a box and a 200-point background stroke.
    window.mask2DButton->click();
    window.lockImageAction->trigger();
    meter.start();
    window.boxSelectAction->trigger();
    std::vector<QPointF> box;
    for (int k = 0; k <= 50; ++k)
        box.emplace_back(150 + 5 * k, 60 + 7 * k);
    dragAtUserPace(*window.imageView, box);
    window.backgroundMarkerAction->trigger();
    std::vector<QPointF> stroke;
    for (int k = 0; k < 200; ++k)
        stroke.emplace_back(10 + 3 * k, 12 + (k % 20));
    dragAtUserPace(*window.imageView, stroke);
    meter.report("marking");

    meter.start();
    window.executeMaskButton->click();
    if (!runUntil([&] { return window.confirmMaskButton->isEnabled(); }, 600))
        return 1;
    meter.report("single-image mask");
    meter.start();
    window.confirmMaskButton->click();
    if (!runUntil([&] { return window.mask2DButton->isEnabled(); }, 600))
        return 1;
    meter.report("confirmation");

    bool propagated = false;
    QObject::connect(window.propagationStage(), &hv::gui::WorkerPort::finished, [&] { propagated = true; });
    int hullEnds = 0;
    QObject::connect(window.hullMeshStage(), &hv::gui::WorkerPort::finished, [&] { ++hullEnds; });
    meter.start();
    window.mask2DButton->click();
    if (!runUntil([&] { return propagated; }, 1800))
        return 1;
    meter.report("propagation");
    window.projectInfoWriter()->wait();

    // The GUI thread's share of a propagation: showing one aligned image per
    // mask that arrives, and the end's mask overlay.
    qint64 showTotal = 0;
    qint64 showWorst = 0;
    const int images = static_cast<int>(window.alignedImageIcons().size());
    for (int i = 0; i < images; ++i) {
        QElapsedTimer show;
        show.start();
        window.displayCalibratedImage(i);
        showTotal += show.elapsed();
        showWorst = std::max(showWorst, show.elapsed());
    }
    QElapsedTimer overlay;
    overlay.start();
    window.markerItem->reloadSilhouette();
    std::printf("  showing an aligned image: mean %.1f ms, worst %lld ms; mask overlay %lld ms\n",
                images > 0 ? static_cast<double>(showTotal) / images : 0.0, static_cast<long long>(showWorst),
                static_cast<long long>(overlay.elapsed()));

    if (!runModelStages(window, meter, hullEnds, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString()))
        return 1;
    std::printf("%d photographs, %d aligned\n", static_cast<int>(photos.size()),
                static_cast<int>(window.alignedImageIcons().size()));
    return 0;
}
