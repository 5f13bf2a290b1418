#ifndef HV_GRABCUTOBJECTSEGMENTER_H
#define HV_GRABCUTOBJECTSEGMENTER_H

#include "hvsegmentation_export.h"
#include "common_libs/SharedData/seededrandom.h"

#include <opencv2/core/mat.hpp>

#include <QPointF>

#include <vector>

namespace hv
{

class Silhoutte;

// The object mask of one image at pixel level with OpenCV's GrabCut, seeded
// from the user's box and strokes. Mask classes: 0 background, 1 object,
// 2 probable background, 3 probable object.
//
// Per image: setImage (mask reset to 3), setMaskFromMarkers, segment,
// writeSilhouette. Strokes and box in full-resolution pixels; image and mask
// at the image's silhouette scale.
//
// Bad input: segment returns false without running GrabCut when the mask has
// no background (0, 2) or no object (1, 3) pixel, or no image is set; OpenCV
// may still raise cv::Exception, which callers catch. Not thread-safe.
class HVSEGMENTATION_EXPORT GrabCutObjectSegmenter
{
public:
    GrabCutObjectSegmenter();
    virtual ~GrabCutObjectSegmenter();

    void setImage(const cv::Mat& image);
    void setMask(const cv::Mat& mask);
    cv::Mat& mask() { return mask_; }
    void setMaskFromMarkers(float scale, int width, int height, const cv::Rect& box,
                            const std::vector<std::vector<QPointF>>& strokes, const std::vector<unsigned char>& kinds,
                            const std::vector<unsigned char>& active, const std::vector<int>& widths);
    bool segment();
    // 100 object, 0 background (0 and 2); false when there is no mask.
    bool writeSilhouette(Silhoutte& silhouette) const;

private:
    cv::Mat image_;
    cv::Mat mask_;
    cv::Rect box_;
    cv::Mat backgroundModel_;
    cv::Mat objectModel_;
    SeededRandom random_;
};

} // namespace hv

#endif
