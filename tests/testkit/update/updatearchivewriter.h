#ifndef MORVEX_TESTKIT_UPDATEARCHIVEWRITER_H
#define MORVEX_TESTKIT_UPDATEARCHIVEWRITER_H

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVector>

class QIODevice;

namespace morvex::test
{

// Writes update archives as a publisher does: a QDataStream of Qt 4.8,
// big-endian, holding the entry count, the names, then per entry its size and
// its chunks, each a non-zero marker and qCompress output. The field writers
// put exactly what they are given, so a test can build damaged and hostile
// archives as easily as sound ones. Writes to any device (a file for large
// archives), or to an internal buffer read back with bytes().
class UpdateArchiveWriter
{
public:
    struct File {
        QString name;
        QByteArray content;
    };

    UpdateArchiveWriter();                           // into bytes()
    explicit UpdateArchiveWriter(QIODevice* device); // not owned, open for writing

    void count(qint32 n) { out_ << n; }
    void name(const QString& text) { out_ << text; }
    void size(qint32 bytes) { out_ << bytes; }
    void marker(qint32 value) { out_ << value; }
    // One chunk: the bytes compressed with qCompress, as a byte array.
    void chunk(const QByteArray& uncompressed) { out_ << qCompress(uncompressed); }
    // A byte array field holding exactly the given bytes.
    void byteArray(const QByteArray& bytes) { out_ << bytes; }
    void raw(const QByteArray& bytes) { out_.writeRawData(bytes.constData(), bytes.size()); }

    // One entry's size and chunks of at most chunkBytes, marker 1 before each,
    // and the 0 marker only for an empty file.
    void entry(const QByteArray& content, int chunkBytes);
    // A complete archive.
    void archive(const QVector<File>& files, int chunkBytes);

    const QByteArray& bytes() const { return buffer_; }

private:
    QByteArray buffer_;
    QDataStream out_;
};

} // namespace morvex::test

#endif
