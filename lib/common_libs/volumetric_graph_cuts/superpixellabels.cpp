/*
 * Stores superpixel label matrices in a small binary file and converts neighbour lists to and from
 * floats. Writing assembles the whole file in memory and replaces the target only on commit.
 * Reading checks the header, then the exact size, then each label, and empties the caller's matrix
 * on the first failure. The list converters mirror each other, with the checks on the way back.
 */
#include "superpixellabels.h"

#include <opencv2/core.hpp>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>

namespace
{
// Also bounds the payload: 4 * 16384 * 16384 bytes is 1 GiB, which fits a 32-bit signed size.
constexpr int maxLabelSide = 16384;
}

bool writeSuperPixelLabels(const QString& path, const cv::Mat& labels)
{
    if (labels.type() != CV_32S || labels.dims != 2) {
        qWarning() << "superpixel labels not written, the label matrix is not of 32-bit ints:" << path;
        return false;
    }
    const int rows = labels.rows;
    const int cols = labels.cols;
    QByteArray bytes;
    bytes.resize(static_cast<int>(8 + 4 * static_cast<qint64>(rows) * cols));
    char* out = bytes.data();
    qToLittleEndian<qint32>(rows, out);
    qToLittleEndian<qint32>(cols, out + 4);
    out += 8;
    for (int y = 0; y < rows; ++y) {
        const int* row = labels.ptr<int>(y);
        for (int x = 0; x < cols; ++x, out += 4)
            qToLittleEndian<qint32>(row[x], out);
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "superpixel labels not written:" << path << file.errorString();
        return false;
    }
    // A short write cancels the save, so the temporary content never replaces the existing file.
    if (file.write(bytes) != bytes.size()) {
        qWarning() << "superpixel labels not written:" << path << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning() << "superpixel labels not written:" << path << file.errorString();
        return false;
    }
    return true;
}

bool readSuperPixelLabelImage(const QString& path, cv::Mat& labels, int labelCount)
{
    // Rows may already be filled when a bad label turns up; emptying the matrix keeps a half-read
    // result from the caller.
    auto fail = [&labels]() {
        labels.release();
        labels = cv::Mat();
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail();
    char header[8];
    if (file.read(header, 8) != 8)
        return fail();
    const qint32 rows = qFromLittleEndian<qint32>(header);
    const qint32 cols = qFromLittleEndian<qint32>(header + 4);
    if (rows <= 0 || cols <= 0 || rows > maxLabelSide || cols > maxLabelSide)
        return fail();
    const qint64 payload = 4 * static_cast<qint64>(rows) * cols;
    // Checked before anything is allocated, so a damaged header cannot cause a large allocation. A
    // 2 x 3 matrix needs exactly 8 + 24 = 32 bytes.
    if (file.size() != 8 + payload)
        return fail();
    const QByteArray bytes = file.read(payload);
    if (bytes.size() != payload)
        return fail();

    // A matrix that already fits is overwritten in place, so other cv::Mat headers sharing its
    // buffer see the new labels.
    if (labels.rows != rows || labels.cols != cols || labels.type() != CV_32S || labels.dims != 2)
        labels.create(rows, cols, CV_32S);
    const char* in = bytes.constData();
    for (int y = 0; y < rows; ++y) {
        int* row = labels.ptr<int>(y);
        for (int x = 0; x < cols; ++x, in += 4) {
            const qint32 l = qFromLittleEndian<qint32>(in);
            if (l < 0 || (labelCount >= 0 && l >= labelCount))
                return fail();
            row[x] = l;
        }
    }
    return true;
}

namespace hv
{

std::vector<std::vector<float>> neighbourListsToStored(const std::vector<std::vector<int>>& lists)
{
    std::vector<std::vector<float>> stored(lists.size());
    for (size_t k = 0; k < lists.size(); ++k)
        stored[k].assign(lists[k].begin(), lists[k].end());
    return stored;
}

bool neighbourListsFromStored(const std::vector<std::vector<float>>& stored, int count,
                              std::vector<std::vector<int>>& out)
{
    out.clear();
    if (count < 0 || stored.size() != static_cast<size_t>(count))
        return false;
    std::vector<std::vector<int>> lists(stored.size());
    for (size_t k = 0; k < stored.size(); ++k) {
        lists[k].reserve(stored[k].size());
        // The negated comparisons below also reject NaN, for which both are false. With k = 2 and
        // count = 5 only 3 and 4 pass.
        for (float f : stored[k]) {
            // Written as whole numbers; anything else is a damaged table.
            if (!(f > static_cast<float>(k)) || !(f < static_cast<float>(count)) || std::floor(f) != f)
                return false;
            lists[k].push_back(static_cast<int>(f));
        }
    }
    // out receives the lists only after every entry has passed; until then it stays empty.
    out.swap(lists);
    return true;
}

} // namespace hv
