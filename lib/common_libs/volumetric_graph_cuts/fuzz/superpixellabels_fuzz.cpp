// libFuzzer entry for the superpixel label file reader (configure with the
// "fuzz" preset). The first byte chooses the label count the reader checks
// against (none, or 0 to 254); the rest is the file. A file the reader takes
// must come back the same through the writer, and the neighbour lists of the
// geometry file are read from the same bytes as floats.
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"

#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid() || size == 0 || size > (1u << 22))
        return 0;
    const int labelCount = data[0] == 0xFF ? -1 : data[0];
    const QString path = dir.filePath(QStringLiteral("labels.hvsp"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    cv::Mat labels(3, 5, CV_32S, cv::Scalar(7));
    if (readSuperPixelLabelImage(path, labels, labelCount)) {
        if (labels.type() != CV_32S || labels.empty())
            std::abort();
        const QString again = dir.filePath(QStringLiteral("again.hvsp"));
        cv::Mat back;
        if (!writeSuperPixelLabels(again, labels) || !readSuperPixelLabelImage(again, back, labelCount) ||
            cv::countNonZero(back != labels) != 0)
            std::abort();
    } else if (!labels.empty()) {
        std::abort();
    }

    // The same bytes as float neighbour lists: 4 bytes a value, a list ending
    // at every value whose first byte is 0xFE.
    std::vector<std::vector<float>> stored(1);
    for (size_t at = 1; at + 4 <= size; at += 4) {
        float value;
        std::memcpy(&value, data + at, 4);
        stored.back().push_back(value);
        if (data[at] == 0xFE)
            stored.emplace_back();
    }
    std::vector<std::vector<int>> lists;
    if (hv::neighbourListsFromStored(stored, static_cast<int>(stored.size()), lists) &&
        hv::neighbourListsToStored(lists) != stored)
        std::abort();
    return 0;
}
