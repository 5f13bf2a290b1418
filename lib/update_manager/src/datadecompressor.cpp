/*
 * Reads an update archive from front to back and writes its entries into the output folder,
 * stopping at the first fault. run() calls unpack(), which takes in the whole name table before
 * the first entry, so a bad name refuses the archive before a file is created. Each fault goes
 * through refuse(), and its false return passes straight up to run(). An entry's data goes from
 * the stream through compressedChunk_ and uncompressedChunk_ into a file that appears under its
 * name only when it is committed.
 */
#include "datadecompressor.h"

#include "common_libs/updateinstall/filenames.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

namespace
{

// QDataStream writes a null string or byte array as this length, with no bytes after it.
constexpr quint32 nullLength = 0xFFFFFFFFu;
// Smallest encoding of one entry: a name of one character (4 + 2 bytes), a
// size and a marker.
constexpr qint64 minimumEntryBytes = 14;

} // namespace

DataDecompressor::DataDecompressor() : hv::util::WorkerThread(nullptr) {}

DataDecompressor::~DataDecompressor()
{
    // run() uses the members, so they must not be destroyed until it has returned.
    wait();
}

void DataDecompressor::setFiles(const QStringList& files)
{
    files_ = files;
}

void DataDecompressor::setOutputFolder(const QString& folder)
{
    outputFolder_ = folder;
}

bool DataDecompressor::isCompleted() const
{
    return completed_.load();
}

QString DataDecompressor::errorString() const
{
    return error_;
}

QStringList DataDecompressor::entryNames() const
{
    return names_;
}

void DataDecompressor::run()
{
    completed_.store(false);
    chunkCounter_ = 0;
    error_.clear();
    names_.clear();
    if (files_.isEmpty()) {
        refuse(QStringLiteral("No update archive was given."));
    } else {
        const QString archivePath = files_.first();
        // A refusal may come after names have been read; dropping them keeps entryNames() empty
        // whenever errorString() gives a reason.
        if (!unpack(archivePath))
            names_.clear();
        // The archive is of no further use either way: unpacked, or refused.
        QFile::remove(archivePath);
    }
    compressedChunk_.clear();
    uncompressedChunk_.clear();
    // Raised after the results are final and before the signal, so whoever receives the signal
    // finds the mark up and the results settled.
    completed_.store(true);
    Q_EMIT startUpdatingUncompFile();
}

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool DataDecompressor::refuse(const QString& reason)
{
    error_ = reason;
    qDebug() << " update archive refused: " << reason;
    return false;
}

bool DataDecompressor::unpack(const QString& archivePath)
{
    if (outputFolder_.isEmpty() || !QFileInfo(outputFolder_).isDir())
        return refuse(QStringLiteral("The folder for the unpacked files does not exist."));
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("Cannot open the update archive: ") + archive.errorString());
    QDataStream in(&archive);
    in.setVersion(QDataStream::Qt_4_8);
    in.setByteOrder(QDataStream::BigEndian);

    in >> entryCount_;
    if (in.status() != QDataStream::Ok)
        return refuse(QStringLiteral("The update archive is truncated."));
    // After the 4-byte count each entry needs at least 14 bytes: an archive of 60 bytes leaves 56,
    // room for 4 entries, so a count of 5 is refused before any name is read.
    if (entryCount_ < 0 || entryCount_ > maximumEntryCount || entryCount_ > (archive.size() - 4) / minimumEntryBytes)
        return refuse(QStringLiteral("The update archive declares an impossible number of files."));
    if (!readNames(in))
        return false;
    for (entryIndex_ = 0; entryIndex_ < entryCount_; ++entryIndex_) {
        if (!unpackEntry(in, names_[entryIndex_]))
            return false;
    }
    return true;
}

bool DataDecompressor::readNames(QDataStream& in)
{
    QSet<QString> seen;
    for (qint32 i = 0; i < entryCount_; ++i) {
        QString name;
        if (!readName(in, name))
            return false;
        if (!hv::update::isPlainFileName(name))
            return refuse(QStringLiteral("The update archive names a file that is not a plain file name."));
        // Case is ignored so that no two entries can meet on a file system that ignores it.
        const QString folded = name.toCaseFolded();
        if (seen.contains(folded))
            return refuse(QStringLiteral("The update archive names a file twice: ") + name);
        seen.insert(folded);
        names_ << name;
    }
    return true;
}

bool DataDecompressor::readName(QDataStream& in, QString& name)
{
    // Read by hand so that the declared length is checked before any allocation.
    quint32 bytes = 0;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        return refuse(QStringLiteral("The update archive is truncated."));
    // The length is in bytes, two for each UTF-16 unit, so an odd one is no name and the limit in
    // characters is doubled.
    if (bytes == nullLength || bytes == 0 || bytes % 2 != 0 ||
        bytes > 2u * static_cast<quint32>(hv::update::maximumFileNameLength))
        return refuse(QStringLiteral("The update archive holds a file name of a bad length."));
    QByteArray raw(static_cast<int>(bytes), Qt::Uninitialized);
    if (in.readRawData(raw.data(), raw.size()) != raw.size())
        return refuse(QStringLiteral("The update archive is truncated."));
    // The bytes 00 61 00 62 give a raw size of 4 and a name of 2 characters, "ab".
    name.resize(raw.size() / 2);
    for (int k = 0; k < name.size(); ++k)
        name[k] = QChar(qFromBigEndian<quint16>(raw.constData() + 2 * k));
    currentName_ = name;
    return true;
}

bool DataDecompressor::unpackEntry(QDataStream& in, const QString& name)
{
    currentName_ = name;
    const QString path = QDir(outputFolder_).filePath(name);
    // exists() follows links and is false for a dangling one, so a link is asked about separately.
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink())
        return refuse(QStringLiteral("The unpacked file exists already: ") + name);
    // QSaveFile writes to a temporary file until commit(); a return before that discards it, so a
    // refused entry leaves nothing under its name.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly))
        return refuse(QStringLiteral("Cannot create the unpacked file ") + name + QStringLiteral(": ") +
                      output.errorString());

    in >> entrySize_ >> marker_;
    if (in.status() != QDataStream::Ok)
        return refuse(QStringLiteral("The update archive is truncated."));
    if (entrySize_ < 0)
        return refuse(QStringLiteral("The update archive declares a negative file size."));
    qint64 sum = 0;
    while (marker_ != 0) {
        // With a size of 10 and 6 bytes written, the next chunk may declare 4 at most, so sum
        // cannot pass entrySize_.
        if (!readChunk(in, entrySize_ - sum))
            return false;
        if (output.write(uncompressedChunk_) != uncompressedChunk_.size())
            return refuse(QStringLiteral("Cannot write the unpacked file ") + name + QStringLiteral(": ") +
                          output.errorString());
        ++chunkCounter_;
        Q_EMIT percentageCompleted(chunkCounter_);
        sum += uncompressedChunk_.size();
        // No marker follows the last chunk: reading one here would swallow the start of the next
        // entry's size.
        if (sum == entrySize_)
            break;
        in >> marker_;
        if (in.status() != QDataStream::Ok)
            return refuse(QStringLiteral("The update archive is truncated."));
    }
    if (!output.commit())
        return refuse(QStringLiteral("Cannot write the unpacked file ") + name + QStringLiteral(": ") +
                      output.errorString());
    return true;
}

bool DataDecompressor::readChunk(QDataStream& in, qint64 remaining)
{
    quint32 bytes = 0;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        return refuse(QStringLiteral("The update archive is truncated."));
    // A chunk carries at least its 4-byte uncompressed length.
    if (bytes == nullLength || bytes < 4 || bytes > static_cast<quint32>(maximumChunkBytes))
        return refuse(QStringLiteral("The update archive holds a chunk of a bad length."));
    compressedChunk_.resize(static_cast<int>(bytes));
    if (in.readRawData(compressedChunk_.data(), compressedChunk_.size()) != compressedChunk_.size())
        return refuse(QStringLiteral("The update archive is truncated."));
    // qUncompress allocates what the chunk declares; bound it first. An empty
    // chunk would add nothing to the entry, so none is accepted.
    const quint32 declared = qFromBigEndian<quint32>(compressedChunk_.constData());
    if (declared == 0 || declared > static_cast<quint32>(maximumChunkBytes) ||
        static_cast<qint64>(declared) > remaining)
        return refuse(QStringLiteral("The update archive holds a chunk larger than its file."));
    uncompressedChunk_ = qUncompress(compressedChunk_);
    // qUncompress returns an empty array for damaged data, which cannot match, since declared is
    // not 0 here.
    if (uncompressedChunk_.size() != static_cast<int>(declared))
        return refuse(QStringLiteral("The update archive holds a damaged chunk."));
    return true;
}
