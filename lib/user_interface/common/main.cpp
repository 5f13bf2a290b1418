#include "hvreconstruct3dgui.h"
#include "common_libs/updateinstall/stagedinstall.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/workers/workerport.h"

#include <QApplication>
#include <QDebug>
#include <QNetworkProxyFactory>
#include <QScreen>
#include <QSurfaceFormat>

#include <QVTKOpenGLNativeWidget.h>

int main(int, char** argv)
{
    // VTK's Qt widget needs its surface format before the application exists.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());

    // The command line is not read: the application sees the program name only.
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    int result = 0;
    {
        QApplication app(argc, args);
        // An update killed while it swapped files is undone or finished
        // before any of them is loaded.
        const hv::update::InstallRecovery recovery =
            hv::update::recoverInterruptedInstall(QCoreApplication::applicationDirPath());
        if (recovery.outcome != hv::update::InstallRecovery::NothingToDo)
            qWarning().noquote() << recovery.message;
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        QApplication::addLibraryPath(QStringLiteral(":/plugins/imageformats"));

        hv::gui::ProductionWorkers workers;
        HvReconstruct3DGui window(workers);
        window.displayProcessInfo(10, 0);

        const QRect area = hv::gui::ui().availableGeometry();
        const int w = area.width();
        const int h = area.height();
        window.setMinimumSize((w / 100) * 60, (h / 100) * 60);
        window.maximizeWin();
        window.setMaximumSize(w, h);
        window.show();
        // Without a window manager to activate it (and on desktops that do not
        // for a frameless window) the keys would go nowhere until a click.
        window.raise();
        window.activateWindow();
        result = app.exec();
    }
    return result;
}
