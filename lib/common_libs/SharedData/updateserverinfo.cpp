/*
 * Composes the patch and version addresses from the compile-time server name; the scheme, port
 * 8080 and both paths are fixed here.
 */
#include "updateserverinfo.h"

#ifndef MORVEX_UPDATE_SERVER
#define MORVEX_UPDATE_SERVER "updates.morvex3d.com"
#endif

UpdateServerInfo::UpdateServerInfo()
{
    const QString server = QStringLiteral(MORVEX_UPDATE_SERVER);
    const QString base = QStringLiteral("http://") + server + QStringLiteral(":8080");
    patchUrl = base + QStringLiteral("/downloads/ProductUpdate.hvpatch");
    versionUrl = base + QStringLiteral("/ProductInfo.xml");
    localRoot = QStringLiteral("D:\\");
}
