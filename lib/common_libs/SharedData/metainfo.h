#ifndef METAINFO_H
#define METAINFO_H

#include "hvmodelglobal.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <vector>

class QXmlStreamReader;

// The status texts of the workflow: for a process number and a step, the text
// that the status label shows. Read once from the built-in table
// ":/processInfo.xml".
class HVMODEL_EXPORT MetaInfo
{
public:
    MetaInfo();
    virtual ~MetaInfo();

    // Reads the table at path; a file that cannot be opened or parsed leaves
    // the tables as they are (empty at start-up).
    void loadProcessInfo(const QString& path);

    // step < 0: the process's own text; step >= 0: the step's text. Unknown
    // entries give an empty text; a negative process, or a step of a process
    // without a slot, gives "status not available".
    QString processInfo(int process, int step) const;

    QMap<int, QString> processTexts;
    std::vector<QMap<int, QString>> stepTexts;
    std::int32_t processSlotCount;

private:
    void readProcesses(QXmlStreamReader& reader);
    void readProcess(QXmlStreamReader& reader);
    void readSteps(QXmlStreamReader& reader, int slot);
    void readStep(QXmlStreamReader& reader, int slot);
};

#endif
