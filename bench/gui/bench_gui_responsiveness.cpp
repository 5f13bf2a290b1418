// Creates the temple project through the main window with the production
// stages and aligns it, through the undistorted copies and the aligned strip,
// then places the 3D box and applies it, gives every aligned image the
// threshold mask of its black background (a stand-in for the masks stage),
// and builds, refines and textures the model;
// prints, per stage, the wall time and the GUI thread's longest stall (the
// largest gap between ticks of a 10 ms timer).
// Usage: bench_gui_responsiveness [photo folder [mesh folder]]; by default
// the temple photographs of the shared photo sets. With a mesh folder the
// hull and refined meshes are written there as "hull.ply" and "refined.ply"
// (for bench_view3d). Needs a display.
#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/maskproject.h"
#include "user_interface/common/hvreconstruct3dgui.h"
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
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <vtkPLYWriter.h>
#include <vtkPolyData.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <functional>
#include <thread>

namespace
{

bool runUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < seconds * 1000LL)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Threshold masks of the black background, confirmed as a user would.
void writeThresholdMasks(HvReconstruct3DGui& window)
{
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();
    const int cameras = window.calibrationObject()->get_cam_count();
    // A project aligned in this run has no mask records yet.
    if (data.silhouettes.size() < static_cast<size_t>(cameras))
        data.silhouettes.resize(static_cast<size_t>(cameras));
    data.initializeSegmentationState(&info);
    for (int c = 0; c < cameras; ++c) {
        const cv::Mat photo =
            cv::imread(info.calibratedImagePath(c).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.empty())
            continue;
        cv::Mat mask = morvex::testkit::thresholdSilhouette(photo, 10, 10);
        const float s = info.silhouetteScale(c);
        if (s != 1.0f)
            cv::resize(mask, mask, cv::Size(), s, s, cv::INTER_NEAREST);
        hv::Silhoutte& silhouette = data.silhouettes[static_cast<size_t>(c)];
        silhouette.set_scale(s);
        if (silhouette.set_mask_from_grey_image(mask, info.calibratedImagePath(c).toStdString(), 255, 0))
            confirmSilhouetteTask(c, &info, &data, window.sharedData2DObject());
    }
    info.silhouettesListed = true;
}

// Hull mesh (started by the carved points, as at the end of a propagation),
// a full refinement and the texturing of the refined model.
bool runModelStages(HvReconstruct3DGui& window, StallMeter& meter, const QString& meshFolder)
{
    writeThresholdMasks(window);
    int hullEnds = 0, refinementEnds = 0, texturingEnds = 0;
    QObject::connect(window.hullMeshStage(), &hv::gui::WorkerPort::finished, [&] { ++hullEnds; });
    QObject::connect(window.refinementStage(), &hv::gui::WorkerPort::finished, [&] { ++refinementEnds; });
    QObject::connect(window.texturingStage(), &hv::gui::WorkerPort::finished, [&] { ++texturingEnds; });
    hv::ProjectInfo& info = *window.projectInfoObject();
    hv::ProjectData& data = *window.projectDataObject();

    meter.start();
    std::thread carve([&info, &data] { info.updateVisualHullPoints(&data); });
    const bool hull = runUntil([&] { return hullEnds > 0; }, 600);
    carve.join();
    if (!hull || !window.hullMeshStage()->lastRunSucceeded())
        return false;
    meter.report("hull points and mesh");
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
    QTimer settle;
    settle.start(200);
    runUntil([&] { return settle.remainingTime() <= 0; }, 5);
    meter.report("3D box placed and applied");
    std::printf("  placing the box %lld ms, applying it %lld ms\n", static_cast<long long>(placeMs),
                static_cast<long long>(applyMs));
    window.projectInfoWriter()->wait();
    if (!runModelStages(window, meter, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString()))
        return 1;
    std::printf("%d photographs, %d aligned\n", static_cast<int>(photos.size()),
                static_cast<int>(window.alignedImageIcons().size()));
    return 0;
}
