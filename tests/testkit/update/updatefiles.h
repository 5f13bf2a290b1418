#ifndef MORVEX_TESTKIT_UPDATEFILES_H
#define MORVEX_TESTKIT_UPDATEFILES_H

#include <QByteArray>
#include <QMap>
#include <QString>

namespace morvex::test
{

// Small file helpers of the update tests.

// Every file and folder below root with its content ("<dir>" for folders),
// hidden ones included.
QMap<QString, QByteArray> snapshot(const QString& root);
bool writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
// Deterministic bytes that do not compress much.
QByteArray patternBytes(int size, int seed);
// Peak resident memory of this process so far, in bytes.
qint64 peakResidentBytes();

} // namespace morvex::test

#endif
