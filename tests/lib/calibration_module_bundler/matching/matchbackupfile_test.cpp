/*
 * Pins the byte layout of the match backup file: a length, the image count, each image's key count
 * and coordinates as doubles, the pair count, then all match indices in a row. The expected bytes
 * are assembled by hand, most significant byte first, so they do not depend on the serializer
 * under test. Pairs carry no length of their own. MatchBackupFile::payload gives the content
 * without the leading length, and write puts the file on disk or returns false with an error text.
 */
#include "calibration_module_bundler/src/matchbackupfile.h"

#include <gtest/gtest.h>

#include <opencv2/core/types.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace
{

QByteArray bigEndianDouble(double value)
{
    // Copying the bits is the well-defined way to view a double as an integer. Shifting then gives
    // the same bytes on any host: 1.5 becomes 3f f8 followed by six zero bytes.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((bits >> shift) & 0xff));
    return bytes;
}

QByteArray bigEndianInt(std::uint32_t value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((value >> shift) & 0xff));
    return bytes;
}

} // namespace

TEST(MatchBackupFileTest, TwoImagesOnePairGiveTheExact84ByteFile)
{
    const std::vector<std::vector<cv::KeyPoint>> keys = {
        {cv::KeyPoint(1.5f, 2.25f, 0.0f), cv::KeyPoint(639.0f, 0.0f, 0.0f), cv::KeyPoint(-0.125f, 479.5f, 0.0f)}, {}};
    const std::vector<std::vector<int>> matches = {{0, 7, 2, 123456}};

    // 80 counts the bytes after itself: 4 for the image count, 4 + 3 * 16 for the first image, 4
    // for the empty one, 4 for the pair count and 4 * 4 for the indices.
    QByteArray expected = bigEndianInt(80) + bigEndianInt(2) + bigEndianInt(3);
    for (const cv::KeyPoint& key : keys[0])
        expected += bigEndianDouble(key.pt.x) + bigEndianDouble(key.pt.y);
    expected += bigEndianInt(0) + bigEndianInt(1);
    for (int v : matches[0])
        expected += bigEndianInt(static_cast<std::uint32_t>(v));
    ASSERT_EQ(expected.size(), 84);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("backup.dat"));
    // An earlier, longer file is replaced whole.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(500, 'x'));
    old.close();

    QString error;
    ASSERT_TRUE(MatchBackupFile::write(path, keys, matches, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toHex(), expected.toHex());
}

TEST(MatchBackupFileTest, EmptyListsAndPairsWithoutMatches)
{
    // Three images, the middle one without keys; three pairs, two empty.
    const std::vector<std::vector<cv::KeyPoint>> keys = {
        {cv::KeyPoint(1, 1, 0)}, {}, {cv::KeyPoint(2, 2, 0), cv::KeyPoint(3, 3, 0)}};
    const std::vector<std::vector<int>> matches = {{}, {0, 1}, {}};
    const QByteArray payload = MatchBackupFile::payload(keys, matches);
    EXPECT_EQ(payload.size(), 4 + (4 + 16) + 4 + (4 + 32) + 4 + 8);
    // The last 12 bytes are the pair count 3 and the single match (0, 1). The two empty pairs show
    // up only in the count.
    EXPECT_EQ(payload.right(12).toHex(), (bigEndianInt(3) + bigEndianInt(0) + bigEndianInt(1)).toHex());

    // No images at all: the counts only.
    EXPECT_EQ(MatchBackupFile::payload({}, {}).toHex(), (bigEndianInt(0) + bigEndianInt(0)).toHex());
}

TEST(MatchBackupFileTest, AnUnwritablePlaceIsReported)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString error;
    EXPECT_FALSE(MatchBackupFile::write(folder.filePath(QStringLiteral("no/such/folder/backup.dat")),
                                        {{cv::KeyPoint(1, 1, 0)}}, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    // A failed write must not leave missing parent folders behind.
    EXPECT_FALSE(QDir(folder.path()).exists(QStringLiteral("no")));
}
