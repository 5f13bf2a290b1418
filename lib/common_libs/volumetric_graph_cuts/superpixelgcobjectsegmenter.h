#ifndef HV_SUPERPIXELGCOBJECTSEGMENTER_H
#define HV_SUPERPIXELGCOBJECTSEGMENTER_H

#include "hvsegmentation_export.h"
#include "common_libs/SharedData/seededrandom.h"

#include <opencv2/core/mat.hpp>

#include <QPointF>

#include <string>
#include <vector>

namespace hv
{

class Silhoutte;

// The object mask of one image from seeds on its superpixels: GrabCut carried
// over to superpixels. Each superpixel is a graph vertex with its mean colour;
// two 10-component colour mixtures (object, background) give the terminal
// weights, neighbouring superpixels are joined by contrast edges, and a
// minimum cut decides the free superpixels.
//
// Seed states, one byte per superpixel: 0 free background, 1 free object,
// 3 fixed background, 4 fixed object (any other value counts as object).
//
// Per image: loadSuperPixels, then setSeedsFromMarkers or setSeedStates, then
// segment, then writeSilhouette. Coordinates: strokes and box in
// full-resolution pixels; the label matrix and the mask at the image's
// silhouette scale (scaled pixels per full-resolution pixel, at most 1).
//
// Seeds survive only a reload of the same label file with the same count
// (running the single-view segmentation again on one image starts from the
// previous result); any other load starts every superpixel at 1.
//
// Bad input: loadSuperPixels refuses a missing, malformed or mismatched label
// file or lists (false, nothing loaded). segment may raise cv::Exception on a
// broken invariant; callers catch it. Not thread-safe; one object per thread.
class HVSEGMENTATION_EXPORT SuperPixelGCObjectSegmenter
{
public:
    // Superpixels each side needs before segment() cuts.
    static constexpr int minimumSeedSamples = 20;

    SuperPixelGCObjectSegmenter();

    bool loadSuperPixels(const std::string& labelPath, const std::vector<cv::Point2f>& centres,
                         const std::vector<cv::Point3f>& meanColours, const std::vector<std::vector<int>>& neighbours);
    // Ignored (false) unless it has one entry per superpixel.
    bool setSeedStates(const std::vector<unsigned char>& states);
    void setSeedsFromMarkers(float scale, int width, int height, const cv::Rect& box,
                             const std::vector<std::vector<QPointF>>& strokes, const std::vector<unsigned char>& kinds,
                             const std::vector<unsigned char>& active, const std::vector<int>& widths);
    // False without cutting when either side has fewer than
    // minimumSeedSamples superpixels.
    bool segment();
    // 100 object, 0 background at the label matrix's size; a result more than
    // 98 % background becomes all object. False when nothing is loaded.
    bool writeSilhouette(Silhoutte& silhouette) const;

    const cv::Mat& labels() const { return labels_; }
    const std::vector<unsigned char>& seedStates() const { return seedStates_; }
    int superPixelCount() const { return static_cast<int>(centres_.size()); }

private:
    double computeBeta() const;
    void learnInitialModels();

    cv::Mat labels_;
    std::vector<cv::Point2f> centres_;
    std::vector<cv::Point3f> meanColours_;
    std::vector<std::vector<int>> neighbours_;
    std::vector<unsigned char> seedStates_;
    cv::Mat backgroundModel_;
    cv::Mat objectModel_;
    double beta_;
    double edgeWeightFactor_;
    int iterations_;
    std::string labelPath_;
    SeededRandom random_;
};

} // namespace hv

#endif
