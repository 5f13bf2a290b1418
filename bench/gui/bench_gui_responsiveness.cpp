// Creates the temple project through the main window with the production
// stages and aligns it, through the undistorted copies and the aligned strip,
// then places the 3D box and applies it;
// prints, per stage, the wall time and the GUI thread's longest stall (the
// largest gap between ticks of a 10 ms timer).
// Usage: bench_gui_responsiveness [photo folder]; by default the temple
// photographs of the shared photo sets. Needs a display.
#include "testkit/gui/scriptedui.h"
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

#include <cstdio>
#include <functional>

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
    std::printf("%d photographs, %d aligned\n", static_cast<int>(photos.size()),
                static_cast<int>(window.alignedImageIcons().size()));
    return 0;
}
