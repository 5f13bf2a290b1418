#ifndef LEGACYFEATURES_H
#define LEGACYFEATURES_H

#include "hvsfmglobal.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

namespace cv
{
class KeyPoint;
class Mat;
} // namespace cv

// Helpers of the file-based preprocessing entry points (key files, the match
// table, the engine's options file) and of their detector combinations.
//
// Every file lands in the run's working folder: a name is joined to the
// folder by QDir and written through QSaveFile; a name that is empty, "." or
// "..", or holds a separator (it would leave the folder) is refused, as is an
// empty folder. Writers return whether the file was committed. Text is
// written in the C locale. Stateless; safe from any thread.

// `folder`/`name`, or an empty string when the name or the folder is refused.
HVSFM_EXPORT QString workingFilePath(const std::string& folder, const std::string& name);
// The file name of an image path without folder (either separator) and
// without its last extension: "C:\a\img01.jpg" and "/a/img01.jpg" give "img01".
HVSFM_EXPORT std::string imageStem(const std::string& path);

// Key file of M-SURF key points: "N 128", then per key point a line "y x size
// angle" and 128 integers in lines of 20 (the last of 8). The 64 descriptor
// floats v become 128 integers: for v[k], integer 2k is round(512 * max(v, 0))
// and integer 2k + 1 is round(512 * max(-v, 0)), both clamped to 0..255, so
// the sign survives in non-negative bytes. Refuses (false, nothing written) a
// descriptor list of another length than 64 per key point or with a
// non-finite value.
HVSFM_EXPORT bool writeKeyFile(const QString& path, const std::vector<cv::KeyPoint>& keyPoints,
                               const std::vector<float>& descriptors);
// The 128 integers of one 64-float descriptor, as the key file holds them.
HVSFM_EXPORT std::array<int, 128> quantiseDescriptor(const float* values);

// Match table of `imageCount` images: for every pair (j, i), j < i, ordered
// by i then j, a line "j i", a line with the match count m and m lines "a b".
// `pairMatches` is indexed by pair number i * (i - 1) / 2 + j and holds flat
// (a, b) pairs; a missing entry or a trailing odd value counts as no match.
HVSFM_EXPORT bool writeMatchTable(const QString& path, const std::vector<std::vector<int>>& pairMatches,
                                  int imageCount);

// "options.txt" of the structure-from-motion engine in `workingDirectory`,
// ten lines. Refuses an empty project name or folder, or one holding a line
// break (it would add options).
HVSFM_EXPORT bool writeOptionFile(const std::string& projectName, const std::string& workingDirectory);

// The Gaussian scale of the older single-scale detection for an image of
// rows x cols: 2, enlarged by sqrt(rows * cols / 10^6) and rounded up when
// both sides exceed 1000 pixels.
HVSFM_EXPORT float legacyDetectorSigma(int rows, int cols);

// MSER regions of an 8-bit grey image as key points (the settings of the
// older combinations: delta 5, area 60..14400, variation 0.25, diversity
// 0.2, evolution 200, area threshold 1.01, margin 0.003, blur 5), in
// detector order. Empty for an empty image.
HVSFM_EXPORT std::vector<cv::KeyPoint> detectMserKeyPoints(const cv::Mat& grey);

// Both images one above the other (colour), each match (a, b) drawn as a
// line from key a of the first list to key b of the second, shifted down by
// the first image's height, with circles at both ends. Match indices outside
// the lists are skipped; an empty first or second image gives an empty result.
HVSFM_EXPORT cv::Mat composeCorrespondence(const cv::Mat& first, const cv::Mat& second,
                                           const std::vector<cv::KeyPoint>& firstKeys,
                                           const std::vector<cv::KeyPoint>& secondKeys,
                                           const std::vector<int>& matches);

// Reads an image as 8-bit grey (ignoring any orientation tag); empty when it
// cannot be read or decoded.
HVSFM_EXPORT cv::Mat readGreyPhoto(const std::string& path);

#endif
