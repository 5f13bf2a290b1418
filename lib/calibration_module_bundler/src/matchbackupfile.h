#ifndef MATCHBACKUPFILE_H
#define MATCHBACKUPFILE_H

#include "hvsfmglobal.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace cv
{
class KeyPoint;
}

// The match backup file "backup.dat": a length-prefixed block (big-endian)
// holding the number of images, per image its key-point count and the (x, y)
// of every key point as doubles, the number of image pairs and then every
// pair's match list as 32-bit integers without a count.
class HVSFM_EXPORT MatchBackupFile
{
public:
    static const char* const fileName;

    // The block without its length prefix; empty when it would not fit into
    // one byte array.
    static QByteArray payload(const std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                              const std::vector<std::vector<int>>& matches);

    // Writes the file atomically (it replaces an earlier file only when it is
    // complete). On failure returns false with the reason in `error`.
    static bool write(const QString& path, const std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                      const std::vector<std::vector<int>>& matches, QString* error);
};

#endif
