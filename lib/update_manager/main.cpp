#include "update_manager/src/morvexupdatemanager.h"

#include <QApplication>
#include <QNetworkProxyFactory>

int main(int, char** argv)
{
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    QApplication app(argc, args);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    MorvexUpdateManager window;
    window.show();
    return app.exec();
}
