#ifndef TRACKBUILDER_H
#define TRACKBUILDER_H

#include "hvsfmglobal.h"

#include <QString>

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

namespace hv
{

// One photograph of a track builder: size and focal length in pixels (the
// focal length is the starting value of its camera), its name and full path.
struct TrackImage {
    double width = 0.0;
    double height = 0.0;
    double focal_length = 0.0;
    std::string name;
    std::string path;
};

struct TrackImageSet {
    std::string name;
    std::string folder;
    std::vector<TrackImage> images;
};

// Key points of one image in three lists. The calibrator numbers them second
// list first, then the first, then the third; the match lists use that
// numbering. Lists filled from an earlier run hold every key in `second`.
struct TrackKeypointLists {
    std::vector<cv::KeyPoint> first;
    std::vector<cv::KeyPoint> second;
    std::vector<cv::KeyPoint> third;

    int size() const { return static_cast<int>(first.size() + second.size() + third.size()); }
};

// The feature source of the calibrator's track-builder mode: the images, the
// key points (pixels, origin at the top-left pixel, y down) and the matches
// of every image pair of an earlier run, so that structure from motion can be
// run again without detecting and matching.
//
// Matches are held like the matcher's: one flat list per pair (k, j), k < j,
// pair number j (j - 1) / 2 + k, of (key in k, key in j) index pairs.
//
// Bad input: the fillers check sizes and key indices and refuse (false, the
// reason in error(), the builder left empty) rather than keep part of a set.
// Not thread-safe; fill it before the calibrator runs.
class HVSFM_EXPORT TrackBuilder
{
public:
    TrackBuilder();
    virtual ~TrackBuilder();

    // Takes an earlier run's features: one key list and one image per image,
    // one match list per pair.
    bool fill(const std::vector<TrackImage>& images, const std::vector<std::vector<cv::KeyPoint>>& keys,
              const std::vector<std::vector<int>>& matches);

    // Takes the key points of a match backup file ("backup.dat") written
    // after the matching of an earlier run for these images. Its match lists
    // carry no counts, so the pairs' matches come from the earlier run's
    // lists (`matches`), which must be the file's, entry for entry.
    bool readMatchBackup(const QString& path, const std::vector<TrackImage>& images,
                         const std::vector<std::vector<int>>& matches);

    void clear();

    int imageCount() const { return static_cast<int>(image_set.images.size()); }
    const TrackImageSet& imageSet() const { return image_set; }
    const std::vector<TrackKeypointLists>& keypointLists() const { return keypoint_lists; }
    const std::vector<std::vector<int>>& matches() const { return match_lists; }
    const QString& error() const { return error_; }

private:
    bool refuse(const QString& reason);

    TrackImageSet image_set;
    std::vector<TrackKeypointLists> keypoint_lists;
    std::vector<std::vector<int>> match_lists;
    QString error_;
};

} // namespace hv

#endif
