#include "update_manager/src/morvexupdatemanager.h"

#include <QApplication>
#include <QNetworkProxyFactory>

int main(int, char** argv)
{
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    QApplication app(argc, args);
    // The main program's identity: both read the same settings, among them
    // the update server's addresses.
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvex 3D Pro"));
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    MorvexUpdateManager window;
    window.show();
    return app.exec();
}
