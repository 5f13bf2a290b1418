// libFuzzer entry for the match backup file reader (configure with the "fuzz"
// preset). The bytes are the file. The images and the earlier run's match
// lists the reader compares the file with are made from the file itself as
// far as it can be walked, so that most inputs reach the match entries: the
// image count is the file's own, and the entries behind the key points are
// dealt out to the pairs, every eighth input one entry changed.
#include "calibration_module_bundler/src/trackbuilder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

std::int32_t bigEndianAt(const uint8_t* data, size_t size, size_t at, bool& ok)
{
    if (at + 4 > size) {
        ok = false;
        return 0;
    }
    return qFromBigEndian<qint32>(data + at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid() || size > (1u << 22))
        return 0;
    const QString path = dir.filePath(QStringLiteral("backup.dat"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    // The walk: length, image count, per image a count and 16 bytes a key,
    // the pair count, then 4 bytes a match entry.
    bool ok = true;
    size_t at = 4;
    const std::int32_t imageCount = bigEndianAt(data, size, at, ok);
    const int n = ok && imageCount >= 0 && imageCount <= 64 ? imageCount : static_cast<int>(size % 5);
    at += 4;
    for (int i = 0; ok && i < n; ++i) {
        const std::int32_t keys = bigEndianAt(data, size, at, ok);
        if (keys < 0 || static_cast<std::uint64_t>(keys) * 16 > size)
            ok = false;
        at += 4 + 16 * static_cast<size_t>(ok ? keys : 0);
    }
    at += 4;
    const size_t pairs = n < 2 ? 0 : static_cast<size_t>(n) * (n - 1) / 2;
    std::vector<int> entries;
    for (; ok && at + 4 <= size; at += 4)
        entries.push_back(qFromBigEndian<qint32>(data + at));
    // In file order: an even share for each pair, the rest to the last.
    std::vector<std::vector<int>> matches(pairs);
    const size_t share = pairs ? entries.size() / pairs / 2 * 2 : 0;
    for (size_t e = 0; pairs && e < entries.size(); ++e)
        matches[std::min(e / std::max<size_t>(share, 1), pairs - 1)].push_back(entries[e]);
    if (!matches.empty() && !matches[0].empty() && size % 8 == 0)
        matches[0][0] ^= 1;

    std::vector<hv::TrackImage> images(static_cast<size_t>(n));
    for (hv::TrackImage& image : images) {
        image.width = 640;
        image.height = 480;
        image.focal_length = 700;
    }
    hv::TrackBuilder builder;
    const bool taken = builder.readMatchBackup(path, images, matches);
    if (taken != builder.error().isEmpty() || (taken && builder.imageCount() != n))
        std::abort();
    if (taken) {
        // Every match names a key of its images.
        size_t p = 0;
        for (int j = 1; j < n; ++j)
            for (int k = 0; k < j; ++k, ++p)
                for (size_t q = 0; q + 1 < builder.matches()[p].size(); q += 2)
                    if (builder.matches()[p][q] < 0 || builder.matches()[p][q + 1] < 0 ||
                        builder.matches()[p][q] >= builder.keypointLists()[static_cast<size_t>(k)].size() ||
                        builder.matches()[p][q + 1] >= builder.keypointLists()[static_cast<size_t>(j)].size())
                        std::abort();
    }
    return 0;
}
