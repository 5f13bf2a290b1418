#include "productinforeader.h"

#include <QDebug>
#include <QXmlStreamReader>

namespace
{

bool stopReading(const QXmlStreamReader& reader)
{
    return reader.atEnd() || reader.hasError();
}

bool isEndOf(const QXmlStreamReader& reader, const char* name)
{
    return reader.isEndElement() && reader.name() == QLatin1String(name);
}

bool isStartOf(const QXmlStreamReader& reader, const char* name)
{
    return reader.isStartElement() && reader.name() == QLatin1String(name);
}

// Text of the current element as a decimal integer; blanks around it are
// allowed. Leaves the reader on the element's end.
bool readInteger(QXmlStreamReader& reader, int32_t& value)
{
    const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

} // namespace

ProductInfoReader::ProductInfoReader(ProductInfo* target) : targetInfo(target) {}

void ProductInfoReader::read(QXmlStreamReader& reader)
{
    if (!targetInfo)
        return;
    while (!stopReading(reader)) {
        reader.readNext();
        if (reader.tokenType() != QXmlStreamReader::StartDocument)
            qDebug() << " inside ";
        if (isStartOf(reader, "Applications")) {
            qDebug() << " reading applications ";
            readApplications(reader);
        }
    }
}

// Each of the element readers below is entered on the start of its element
// and returns on its end (or at the end of the document / an error). The
// current token is examined before the next one is read, so that documents
// without whitespace between the elements are read alike.

void ProductInfoReader::readApplications(QXmlStreamReader& reader)
{
    reader.readNext();
    while (!stopReading(reader) && !isEndOf(reader, "Applications")) {
        if (isStartOf(reader, "Application"))
            readApplication(reader);
        reader.readNext();
    }
}

void ProductInfoReader::readApplication(QXmlStreamReader& reader)
{
    reader.readNext();
    while (!stopReading(reader) && !isEndOf(reader, "Application")) {
        if (isStartOf(reader, "ApplicationName"))
            targetInfo->applicationName = reader.readElementText(QXmlStreamReader::SkipChildElements);
        else if (isStartOf(reader, "ApplicationVersion"))
            readVersion(reader);
        reader.readNext();
    }
}

void ProductInfoReader::readVersion(QXmlStreamReader& reader)
{
    reader.readNext();
    while (!stopReading(reader) && !isEndOf(reader, "ApplicationVersion")) {
        if (isStartOf(reader, "MajorVersion"))
            readInteger(reader, targetInfo->majorVersion);
        else if (isStartOf(reader, "MinorVersion"))
            readInteger(reader, targetInfo->minorVersion);
        else if (isStartOf(reader, "PatchVersion"))
            readInteger(reader, targetInfo->patchVersion);
        reader.readNext();
    }
}
