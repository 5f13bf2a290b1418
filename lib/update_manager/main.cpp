#include "update_manager/src/morvexupdatemanager.h"

#include "common_libs/updateinstall/stagedinstall.h"
#include "user_interface/services/uiservices.h"

#include <QApplication>
#include <QDebug>
#include <QNetworkProxyFactory>

int main(int, char** argv)
{
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    QApplication app(argc, args);
    // An update killed while it swapped files is undone or finished before
    // anything else runs.
    const hv::update::InstallRecovery recovery =
        hv::update::recoverInterruptedInstall(QCoreApplication::applicationDirPath());
    if (recovery.outcome != hv::update::InstallRecovery::NothingToDo)
        qWarning().noquote() << recovery.message;
    // The main program's identity: both read the same settings, among them
    // the update server's addresses.
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvex 3D Pro"));
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    MorvexUpdateManager window;
    window.show();
    if (recovery.outcome == hv::update::InstallRecovery::Failed ||
        recovery.outcome == hv::update::InstallRecovery::Busy)
        hv::gui::ui().message(&window, QMessageBox::Warning, QStringLiteral("Warning"), recovery.message,
                              QMessageBox::Ok, QMessageBox::Ok);
    return app.exec();
}
