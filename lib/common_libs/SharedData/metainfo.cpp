/*
 * Reads the workflow's status texts from an XML table and looks them up by process and step. Each
 * reading method is entered on the start tag of its element, hands nested elements to the next
 * method down and returns on its own end tag. A process or step is stored only once its element
 * has been left, since its number and text may come in either order.
 */
#include "metainfo.h"

#include <QFile>
#include <QXmlStreamReader>

#include <iostream>

namespace
{

// Limits the step tables only; process texts sit in a map that takes any number from 0 up.
const int kProcessSlots = 11;

// The reader loops stop at their end element, at the end of the document or at
// a reader error, so a truncated table ends the reading.
bool stopped(const QXmlStreamReader& reader)
{
    return reader.atEnd() || reader.hasError();
}

bool atEndOf(const QXmlStreamReader& reader, const char* name)
{
    return reader.isEndElement() && reader.name() == QLatin1String(name);
}

} // namespace

MetaInfo::MetaInfo() : stepTexts(kProcessSlots), processSlotCount(kProcessSlots) {}

MetaInfo::~MetaInfo() = default;

void MetaInfo::loadProcessInfo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Processes")) {
            std::cout << " reading processes " << std::endl;
            readProcesses(reader);
        }
    }
}

void MetaInfo::readProcesses(QXmlStreamReader& reader)
{
    while (!stopped(reader)) {
        reader.readNext();
        if (atEndOf(reader, "Processes"))
            break;
        if (reader.isStartElement() && reader.name() == QLatin1String("Process"))
            readProcess(reader);
    }
}

namespace
{

// Text of a leaf element holding a decimal number; -1 when it is not one.
int readNumber(QXmlStreamReader& reader)
{
    // A minus sign is accepted, so "-5" gives -5; the callers discard every negative number, not
    // just -1.
    bool ok = false;
    const int value = reader.readElementText().trimmed().toInt(&ok);
    return ok ? value : -1;
}

} // namespace

void MetaInfo::readProcess(QXmlStreamReader& reader)
{
    int number = -1;
    QString text;
    while (!stopped(reader)) {
        reader.readNext();
        if (atEndOf(reader, "Process"))
            break;
        if (!reader.isStartElement())
            continue;
        // The number must come before SubProcesses: while it is still -1, the steps are not handed
        // to readSteps and their elements are passed over by this loop.
        const auto name = reader.name();
        if (name == QLatin1String("ProcessId")) {
            number = readNumber(reader);
        } else if (name == QLatin1String("ProcessInfo")) {
            text = reader.readElementText();
        } else if (name == QLatin1String("SubProcesses") && number >= 0) {
            // Steps of a process without a slot are passed over, not stored.
            readSteps(reader, number < processSlotCount && number < static_cast<int>(stepTexts.size()) ? number : -1);
        }
    }
    // A process without a usable number is dropped, and a repeated number replaces the earlier
    // text. This also runs when the document breaks off inside the element, storing what was read
    // so far.
    if (number >= 0)
        processTexts[number] = text;
}

void MetaInfo::readSteps(QXmlStreamReader& reader, int slot)
{
    while (!stopped(reader)) {
        reader.readNext();
        if (atEndOf(reader, "SubProcesses"))
            break;
        if (reader.isStartElement() && reader.name() == QLatin1String("SubProcess"))
            readStep(reader, slot);
    }
}

void MetaInfo::readStep(QXmlStreamReader& reader, int slot)
{
    int number = -1;
    QString text;
    while (!stopped(reader)) {
        reader.readNext();
        if (atEndOf(reader, "SubProcess"))
            break;
        if (!reader.isStartElement())
            continue;
        const auto name = reader.name();
        if (name == QLatin1String("SubProcessId"))
            number = readNumber(reader);
        else if (name == QLatin1String("SubProcessInfo"))
            text = reader.readElementText();
    }
    // Steps of a process without a slot arrive with slot -1: they are parsed to move the reader
    // forward, then dropped here.
    if (number >= 0 && slot >= 0)
        stepTexts[static_cast<size_t>(slot)][number] = text;
}

QString MetaInfo::processInfo(int process, int step) const
{
    // With 11 slots, (20, 0) gives the fixed text, while (20, -1) and (3, 99) give an empty text
    // unless the table has such an entry.
    if (process < 0 || (step >= 0 && (process >= processSlotCount || process >= static_cast<int>(stepTexts.size()))))
        return QStringLiteral("status not available");
    if (step < 0)
        return processTexts.value(process);
    return stepTexts[static_cast<size_t>(process)].value(step);
}
