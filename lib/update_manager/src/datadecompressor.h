#ifndef DATADECOMPRESSOR_H
#define DATADECOMPRESSOR_H

#include "common_libs/util/workerthread.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// Unpacks an update archive into a folder, in its own thread.
//
// The archive is a QDataStream of Qt 4.8 (big-endian): an int32 entry count
// N, N names (QString: uint32 byte length, then UTF-16 big-endian), then per
// entry its int32 size followed by chunks, each an int32 non-zero marker and a
// QByteArray holding qCompress output (a big-endian uint32 uncompressed
// length, then a zlib stream). An entry ends without a marker once its chunks
// add up to its size, or at a 0 marker when they fall short of it.
//
// The archive is outside input. Every read is checked; the entry count, the
// name lengths, the chunk lengths and the uncompressed lengths are bounded
// before anything is allocated, so memory holds one compressed and one
// uncompressed chunk at a time whatever the archive's size. A name must be a
// plain file name (no separator, no "." or "..", no control character) and
// may not repeat, ignoring case; any fault refuses the whole archive. Files
// are created new in the output folder only, which the caller owns (a private
// folder); on a refusal the files written so far stay there for the caller to
// remove with the folder. The archive file is deleted at the end of every run.
//
// Threading: configure with setFiles and setOutputFolder, then start(). The
// results (completion mark, errorString, entryNames) are written before
// startUpdatingUncompFile() is emitted and are read after it has arrived.
class DataDecompressor : public hv::util::WorkerThread
{
    Q_OBJECT

public:
    // Bounds on what an archive may declare.
    static constexpr qint32 maximumEntryCount = 100000;
    static constexpr int maximumChunkBytes = 16 * 1024 * 1024; // compressed and uncompressed alike

    DataDecompressor();
    ~DataDecompressor() override;

    // The archives to unpack; only the first is read.
    void setFiles(const QStringList& files);
    // The existing folder the entries are written into.
    void setOutputFolder(const QString& folder);

    // The completion mark: lowered when a run starts, raised when it ends.
    bool isCompleted() const;
    // Empty after a run that unpacked the whole archive, else the reason.
    QString errorString() const;
    // The names of the archive's entries, in order, after a successful run.
    QStringList entryNames() const;

Q_SIGNALS:
    // The number of chunks unpacked so far in this run (a count).
    void percentageCompleted(int chunks);
    // The run has ended; see isCompleted() and errorString().
    void startUpdatingUncompFile();

protected:
    void run() override;

private:
    bool unpack(const QString& archivePath);
    bool readNames(QDataStream& in);
    bool readName(QDataStream& in, QString& name);
    bool unpackEntry(QDataStream& in, const QString& name);
    bool readChunk(QDataStream& in, qint64 remaining);
    bool refuse(const QString& reason);

    QStringList files_;
    QString outputFolder_;
    std::atomic<bool> completed_{false};
    QString error_;
    QStringList names_;
    int chunkCounter_ = 0;
    int entryIndex_ = 0;
    qint32 entryCount_ = 0;
    QString currentName_;
    QByteArray compressedChunk_;
    QByteArray uncompressedChunk_;
    qint32 entrySize_ = 0;
    qint32 marker_ = 0;
};

#endif
