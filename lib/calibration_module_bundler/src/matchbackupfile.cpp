/*
 * Packs key-point positions and match lists into one big-endian byte block and saves it behind a
 * length prefix. The block is built in memory first, so an oversized input is refused before any
 * file is opened. An empty block serves as the failure signal, which is unambiguous because a
 * valid one holds at least its two counts, 8 bytes.
 */
#include "matchbackupfile.h"

#include <opencv2/core/types.hpp>

#include <QDataStream>
#include <QSaveFile>

#include <cstdint>
#include <limits>

const char* const MatchBackupFile::fileName = "backup.dat";

QByteArray MatchBackupFile::payload(const std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                                    const std::vector<std::vector<int>>& matches)
{
    // Size first: counts are 32-bit and the whole block must fit a byte array.
    std::uint64_t size = 8;
    // Two images with 3 and 0 key points and one pair with 4 integers give 8 + (4 + 48) + (4 + 0)
    // + 16 = 80 bytes.
    for (const std::vector<cv::KeyPoint>& list : keyPoints)
        size += 4 + 16 * static_cast<std::uint64_t>(list.size());
    for (const std::vector<int>& list : matches)
        size += 4 * static_cast<std::uint64_t>(list.size());
    const std::uint64_t int32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // Staying below half the 32-bit range keeps the cast to int in the reserve call from
    // overflowing.
    if (size > int32Max / 2 || keyPoints.size() > int32Max || matches.size() > int32Max)
        return QByteArray();

    QByteArray block;
    block.reserve(static_cast<int>(size));
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_8);
    // Coordinates are floats in memory; this setting makes the stream widen them to 8 bytes, as
    // the 16 bytes per key point above assume.
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);

    out << static_cast<qint32>(keyPoints.size());
    for (const std::vector<cv::KeyPoint>& list : keyPoints) {
        out << static_cast<qint32>(list.size());
        for (const cv::KeyPoint& key : list)
            out << key.pt.x << key.pt.y;
    }
    out << static_cast<qint32>(matches.size());
    for (const std::vector<int>& list : matches) {
        for (int value : list)
            out << static_cast<qint32>(value);
    }
    return block;
}

bool MatchBackupFile::write(const QString& path, const std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                            const std::vector<std::vector<int>>& matches, QString* error)
{
    const QByteArray block = payload(keyPoints, matches);
    if (block.isEmpty()) {
        if (error)
            *error = QStringLiteral("the match lists are too large for the backup file");
        return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QDataStream out(&file);
    out.setVersion(7);
    out << block;
    // Without a commit QSaveFile discards its temporary file, so a failed stream leaves an earlier
    // backup in place.
    if (out.status() != QDataStream::Ok || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
