/*
 * Lets a test record a folder tree, write and read its files, make repeatable content and bound
 * the memory used.
 */
#include "updatefiles.h"

#include "testkit/waitlimit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/resource.h>

namespace morvex::test
{

// Keys are relative to root, so trees in different places compare equal when their contents match.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(base.relativeFilePath(path), it.fileInfo().isFile() ? readFile(path) : QByteArrayLiteral("<dir>"));
    }
    return tree;
}

// Replaces an existing file's content; a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, just like an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray patternBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned arithmetic wraps, so the same size and seed repeat the same bytes.
    quint32 state = 2463534242u + static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xff);
    }
    return bytes;
}

qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in units of 1024 bytes.
    return static_cast<qint64>(usage.ru_maxrss) * 1024;
}

qint64 residentMemoryFactor()
{
    return morvex::testkit::sanitizerSlowdown() > 1 ? 4 : 1;
}

} // namespace morvex::test
