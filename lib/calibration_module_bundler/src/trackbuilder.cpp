/*
 * Holds the images, key points and pair matches of an earlier matching run, taken either from
 * memory or from a backup file. Both routes end in fill(), which checks the whole set before
 * storing it. The file route decodes the key points and merely compares the stored matches with
 * the caller's lists. Every rejection goes through refuse(), which empties the builder and records
 * the reason.
 */
#include "trackbuilder.h"

#include "featuretrack.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>

#include <cstdint>
#include <utility>

namespace hv
{

TrackBuilder::TrackBuilder() = default;

TrackBuilder::~TrackBuilder() = default;

void TrackBuilder::clear()
{
    image_set = TrackImageSet();
    keypoint_lists.clear();
    match_lists.clear();
}

bool TrackBuilder::refuse(const QString& reason)
{
    // clear() leaves error_ alone, so a message from an earlier attempt stays until fill() resets
    // it or a new refusal replaces it.
    clear();
    error_ = reason;
    return false;
}

bool TrackBuilder::fill(const std::vector<TrackImage>& images, const std::vector<std::vector<cv::KeyPoint>>& keys,
                        const std::vector<std::vector<int>>& matches)
{
    // The arguments must not refer to this builder's own lists, because they are emptied here
    // before being read.
    clear();
    error_.clear();
    const std::size_t n = images.size();
    if (keys.size() != n)
        return refuse(QStringLiteral("%1 key lists for %2 images").arg(keys.size()).arg(n));
    // Each unordered pair has one list, so 4 images need 6.
    const std::size_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    if (matches.size() != pairs)
        return refuse(QStringLiteral("%1 match lists for %2 image pairs").arg(matches.size()).arg(pairs));
    std::size_t p = 0;
    for (std::size_t j = 1; j < n; ++j) {
        // p runs in step with j (j - 1) / 2 + k: the order is (0, 1), (0, 2), (1, 2), (0, 3), and
        // pair (1, 3) is list 4.
        for (std::size_t k = 0; k < j; ++k, ++p) {
            const std::vector<int>& list = matches[p];
            if (list.size() % 2 != 0)
                return refuse(QStringLiteral("pair (%1, %2) has an odd match list").arg(k).arg(j));
            for (std::size_t q = 0; q < list.size(); q += 2) {
                // Even positions index the keys of image k, odd positions those of image j. The
                // sign is tested before the cast to an unsigned type.
                const bool inK = list[q] >= 0 && static_cast<std::size_t>(list[q]) < keys[k].size();
                const bool inJ = list[q + 1] >= 0 && static_cast<std::size_t>(list[q + 1]) < keys[j].size();
                if (!inK || !inJ)
                    return refuse(QStringLiteral("pair (%1, %2) names a key that is not there").arg(k).arg(j));
            }
        }
    }
    // Storing starts only after every list has passed, so a refusal never leaves part of a set.
    image_set.images = images;
    keypoint_lists.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        keypoint_lists[i].second = keys[i];
    match_lists = matches;
    return true;
}

bool TrackBuilder::readMatchBackup(const QString& path, const std::vector<TrackImage>& images,
                                   const std::vector<std::vector<int>>& matches)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    // Length prefix, then the payload; nothing is read beyond the file.
    const qint64 fileSize = file.size();
    QDataStream in(&file);
    in.setVersion(7);
    quint32 length = 0;
    in >> length;
    // The prefix itself takes 4 bytes, so a file of 104 bytes must state 100. Checking this first
    // also keeps a wrong length from driving the size of the read below.
    if (in.status() != QDataStream::Ok || static_cast<qint64>(length) + 4 != fileSize)
        return refuse(QStringLiteral("the length field does not match the file size"));
    const QByteArray payload = file.read(length);
    if (payload.size() != static_cast<int>(length))
        return refuse(QStringLiteral("the file ends early"));

    QDataStream block(payload);
    block.setVersion(QDataStream::Qt_4_8);
    // Each coordinate takes 8 bytes this way, which the 16 bytes per key in the size checks rely
    // on.
    block.setFloatingPointPrecision(QDataStream::DoublePrecision);
    // left counts the payload bytes not yet accounted for and must be lowered with every read,
    // since the final match check depends on it.
    qint64 left = payload.size();
    qint32 imageCount = 0;
    block >> imageCount;
    left -= 4;
    if (block.status() != QDataStream::Ok || imageCount < 0 || static_cast<std::size_t>(imageCount) != images.size())
        return refuse(QStringLiteral("the file holds %1 images, %2 expected").arg(imageCount).arg(images.size()));

    std::vector<std::vector<cv::KeyPoint>> keys(images.size());
    for (std::vector<cv::KeyPoint>& list : keys) {
        qint32 count = 0;
        block >> count;
        left -= 4;
        // The count is checked before the resize, so it cannot request more keys than the
        // remaining bytes hold. The product is formed in 64 bits to avoid overflow.
        if (block.status() != QDataStream::Ok || count < 0 || 16 * static_cast<qint64>(count) > left)
            return refuse(QStringLiteral("a key-point count does not fit the file"));
        list.resize(static_cast<std::size_t>(count));
        for (cv::KeyPoint& key : list) {
            double x = 0.0, y = 0.0;
            block >> x >> y;
            // Positions are narrowed to float, and the other key-point fields keep their defaults.
            key.pt = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
        }
        left -= 16 * static_cast<qint64>(count);
    }
    qint32 pairCount = 0;
    block >> pairCount;
    left -= 4;
    const std::size_t n = images.size();
    if (block.status() != QDataStream::Ok || pairCount < 0 ||
        static_cast<std::size_t>(pairCount) != (n < 2 ? 0 : n * (n - 1) / 2))
        return refuse(QStringLiteral("the file's pair count does not fit its images"));
    std::uint64_t total = 0;
    for (const std::vector<int>& list : matches)
        total += list.size();
    // Entries are 4 bytes each and run on without list boundaries, so only the total can be
    // compared here: 40 bytes left must meet 10 entries.
    if (left < 0 || static_cast<std::uint64_t>(left) != 4 * total)
        return refuse(QStringLiteral("the file holds %1 match entries, the match lists %2").arg(left / 4).arg(total));
    for (const std::vector<int>& list : matches) {
        for (int value : list) {
            qint32 stored = 0;
            block >> stored;
            // Equal totals do not prove equal lists, so each value is compared, in the order of
            // the pair lists.
            if (block.status() != QDataStream::Ok || stored != value)
                return refuse(QStringLiteral("the match lists are not those of the file"));
        }
    }
    // The key indices have not been checked against the decoded key counts yet; fill() does that.
    return fill(images, keys, matches);
}

} // namespace hv

namespace hv
{

FeatureTrack::FeatureTrack() = default;

FeatureTrack::~FeatureTrack() = default;

} // namespace hv
