// Imports a photo set through the main window, as the wizard does, and prints
// the wall time from Create to the finished thumbnail strip and the GUI
// thread's longest stall (the largest gap between ticks of a 10 ms timer).
// Usage: bench_import [photo folder ...]; by default sceauxCastle and
// templeSparseRing of the shared photo sets. Needs a display.
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/workers/workerport.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "guibench.h"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace
{

int importFolder(const QString& imagesFolder)
{
    const QStringList photos = photosIn(imagesFolder);
    if (photos.isEmpty())
        return 1;
    QTemporaryDir project;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope(ui);
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window(workers);
    window.show();

    StallMeter meter;
    queueWizard(ui, project.path(), photos, meter);
    window.newProjectAction->trigger();
    runUntil([&] { return window.allImageIcons().size() >= static_cast<std::size_t>(photos.size()); }, 3600);
    const qint64 wall = meter.clock.elapsed();
    meter.ticker.stop();
    const qint64 longestStall = meter.longest;
    window.projectInfoWriter()->wait();
    std::printf("%s: %d photographs, wall %.3f s, longest GUI stall %lld ms\n", qPrintable(imagesFolder),
                static_cast<int>(photos.size()), wall / 1000.0, static_cast<long long>(longestStall));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList folders;
    for (int i = 1; i < argc; ++i)
        folders << QString::fromLocal8Bit(argv[i]);
    if (folders.isEmpty())
        folders << datasets() + QStringLiteral("/sceauxCastle/images")
                << datasets() + QStringLiteral("/templeSparseRing/images");
    int result = 0;
    for (const QString& f : folders)
        result |= importFolder(f);
    return result;
}
