#ifndef BUILDTEXTFROMCODES_H
#define BUILDTEXTFROMCODES_H

#include "hvmodelglobal.h"

#include <QString>
#include <QVector>

// Appends one character per code to out: the character whose 16-bit code is
// textCodeBase - code / textCodeDivisor (integer division, truncating toward
// zero). Built-in texts are stored as such code tables.
constexpr int textCodeBase = 9000;
constexpr int textCodeDivisor = 7;

HVMODEL_EXPORT void buildTextFromCodes(const QVector<int>& codes, QString& out);

#endif
