#ifndef PRODUCTINFO_H
#define PRODUCTINFO_H

#include "hvmodelglobal.h"

#include <QString>

#include <cstdint>

// Name and version of an application, as read from a version document
// (the built-in ":/ProductInfo.xml" or the one the update server publishes).
// A version part of -1 has not been read.
class HVMODEL_EXPORT ProductInfo
{
public:
    ProductInfo();

    int32_t majorVersion;
    int32_t minorVersion;
    int32_t patchVersion;
    QString applicationName;
    QString reservedText;
    QString builtTextA;
    QString builtTextB;
};

#endif
