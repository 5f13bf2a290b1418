#ifndef PRODUCTINFOREADER_H
#define PRODUCTINFOREADER_H

#include "hvmodelglobal.h"
#include "productinfo.h"

#include <QString>

class QXmlStreamReader;

// Fills a ProductInfo from a version document:
// Applications / Application / { ApplicationName, ApplicationVersion /
// { MajorVersion, MinorVersion, PatchVersion } }.
// Elements that are missing leave their fields as they were.
class HVMODEL_EXPORT ProductInfoReader
{
public:
    explicit ProductInfoReader(ProductInfo* target);

    void read(QXmlStreamReader& reader);

private:
    void readApplications(QXmlStreamReader& reader);
    void readApplication(QXmlStreamReader& reader);
    void readVersion(QXmlStreamReader& reader);

    ProductInfo* targetInfo;
    ProductInfo ownInfo;
    QString unusedText;
};

#endif
