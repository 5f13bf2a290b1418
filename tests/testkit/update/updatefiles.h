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
// How many times more resident memory the same work takes in this build: the
// sanitizers keep shadow memory beside every byte and hold freed blocks back
// (4 under AddressSanitizer or ThreadSanitizer, else 1). A bound on memory
// growth is scaled by it; a whole refused 2 GB declaration still exceeds it.
qint64 residentMemoryFactor();

} // namespace morvex::test

#endif
