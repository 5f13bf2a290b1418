#ifndef HV_SUPERPIXELLABELS_H
#define HV_SUPERPIXELLABELS_H

#include "hvsegmentation_export.h"

#include <opencv2/core/mat.hpp>

#include <QString>

#include <vector>

// The superpixel label file: int32 rows, int32 columns, then rows x columns
// int32 labels row after row, all little-endian, nothing else.
//
// Both functions treat the file as outside input and never throw.

// Writes through QSaveFile: the previous file stays whole when the write
// fails. The matrix must be CV_32S; false (and a log line) otherwise, or when
// the file cannot be written.
HVSEGMENTATION_EXPORT bool writeSuperPixelLabels(const QString& path, const cv::Mat& labels);

// Reads a label file into labels (CV_32S, reallocated only when its size or
// type differs). Requires 0 < rows, columns <= 16384, a file of exactly
// 8 + 4 * rows * columns bytes, a complete read and every label >= 0, and
// below labelCount when that is >= 0. A missing file reads as 0 x 0; any
// failure leaves labels empty (0 x 0) and returns false.
HVSEGMENTATION_EXPORT bool readSuperPixelLabelImage(const QString& path, cv::Mat& labels, int labelCount = -1);

namespace hv
{
// The project keeps each superpixel's neighbour list as floats (its geometry
// file stores per-superpixel float lists). Indices up to 2^24 are exact.
HVSEGMENTATION_EXPORT std::vector<std::vector<float>>
neighbourListsToStored(const std::vector<std::vector<int>>& lists);
// False (out emptied) when an entry is not a whole number in (k, count) for
// the list of superpixel k.
HVSEGMENTATION_EXPORT bool neighbourListsFromStored(const std::vector<std::vector<float>>& stored, int count,
                                                    std::vector<std::vector<int>>& out);
} // namespace hv

#endif
