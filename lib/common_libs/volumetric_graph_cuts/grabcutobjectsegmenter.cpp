/*
 * Keeps one image with its class mask and refines the mask in place with a single GrabCut pass.
 * The mask starts as probable object everywhere, marker pixels overwrite cells with definite
 * classes, segment reassigns the probable ones, and writeSilhouette reduces the four classes to
 * two grey values. Each step works on the mask left by the one before, so the order matters.
 */
#include "grabcutobjectsegmenter.h"

#include "markerraster.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>

namespace hv
{

GrabCutObjectSegmenter::GrabCutObjectSegmenter() = default;

GrabCutObjectSegmenter::~GrabCutObjectSegmenter() = default;

void GrabCutObjectSegmenter::setImage(const cv::Mat& image)
{
    image_ = image;
    if (mask_.rows != image.rows || mask_.cols != image.cols || mask_.type() != CV_8U)
        mask_.create(image.rows, image.cols, CV_8U);
    mask_.setTo(cv::Scalar(cv::GC_PR_FGD));
}

void GrabCutObjectSegmenter::setMask(const cv::Mat& mask)
{
    // Shares the pixel buffer with the argument: later marker writes and segmentation show up in
    // the caller's matrix too.
    mask_ = mask;
}

void GrabCutObjectSegmenter::setMaskFromMarkers(float scale, int width, int height, const cv::Rect& box,
                                                const std::vector<std::vector<QPointF>>& strokes,
                                                const std::vector<unsigned char>& kinds,
                                                const std::vector<unsigned char>& active,
                                                const std::vector<int>& widths)
{
    const cv::Mat red = rasterizeMarkerStrokes(width, height, MarkerStrokes{strokes, kinds, active, widths});
    if (!red.empty() && !mask_.empty()) {
        // Cells that receive no marker code keep their class. With scale 0.25 the columns 8 to 11
        // all land in cell column 2, and the pixel visited last decides.
        visitMarkerPixels(scale, box, red, mask_.cols, mask_.rows, [this](int col, int row, MarkerCode code) {
            mask_.at<unsigned char>(row, col) = code == MarkerCode::Object ? cv::GC_FGD : cv::GC_BGD;
        });
    }
    box_ = box;
}

bool GrabCutObjectSegmenter::segment()
{
    if (image_.empty() || image_.type() != CV_8UC3 || mask_.size() != image_.size() || mask_.type() != CV_8U)
        return false;
    bool background = false;
    bool object = false;
    // Stops after the first row by which both sides have been seen.
    for (int y = 0; y < mask_.rows && !(background && object); ++y) {
        const unsigned char* row = mask_.ptr<unsigned char>(y);
        for (int x = 0; x < mask_.cols; ++x) {
            const bool isBackground = row[x] == cv::GC_BGD || row[x] == cv::GC_PR_BGD;
            background = background || isBackground;
            object = object || !isBackground;
        }
    }
    // GrabCut cannot build a colour model from an empty side.
    if (!background || !object)
        return false;
    // GrabCut's k-means start draws from OpenCV's global generator, so seeding it here ties the
    // result to this object's own random sequence.
    cv::theRNG().state = random_.next();
    // In mask mode OpenCV ignores the rectangle and rebuilds both colour models from the mask.
    // Definite classes stay fixed; only probable pixels can change side.
    cv::grabCut(image_, mask_, box_, backgroundModel_, objectModel_, 1, cv::GC_INIT_WITH_MASK);
    return true;
}

bool GrabCutObjectSegmenter::writeSilhouette(Silhoutte& silhouette) const
{
    if (mask_.empty())
        return false;
    cv::Mat result(mask_.rows, mask_.cols, CV_8U, cv::Scalar(100));
    long long backgroundPixels = 0;
    for (int y = 0; y < mask_.rows; ++y) {
        const unsigned char* in = mask_.ptr<unsigned char>(y);
        unsigned char* out = result.ptr<unsigned char>(y);
        for (int x = 0; x < mask_.cols; ++x) {
            if (in[x] == cv::GC_BGD || in[x] == cv::GC_PR_BGD) {
                out[x] = 0;
                ++backgroundPixels;
            }
        }
    }
    std::cout << " num background pixs : " << backgroundPixels << std::endl;
    return silhouette.set_mask_from_grey_image(result, std::string(), 100, 0);
}

} // namespace hv
