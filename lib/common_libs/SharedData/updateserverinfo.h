#ifndef UPDATESERVERINFO_H
#define UPDATESERVERINFO_H

#include "hvmodelglobal.h"

#include <QString>

// Addresses of the update server: the patch and the version document.
// The server address is a build setting (MORVEX_UPDATE_SERVER).
class HVMODEL_EXPORT UpdateServerInfo
{
public:
    UpdateServerInfo();

    QString reservedText;
    QString patchUrl;
    QString versionUrl;
    QString localRoot;
};

#endif
