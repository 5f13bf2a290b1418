/*
 * Gathers the marks for one image and, on compute(), turns them into a mask by the method the mode
 * selects. GrabCut marks, rectangle and path go straight into the record, while watershed outlines
 * stay in a member here, so clearSilhoutte() does not drop them. The mode starts at -1, so
 * compute() returns false until setMode() has chosen 0 or 1.
 */
#include "silhoutteqt.h"

#include "watershedsegmentation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

SilhoutteQt::SilhoutteQt() : scale_(1.0), mode_(-1) {}

SilhoutteQt::~SilhoutteQt() = default;

void SilhoutteQt::clearSilhoutte()
{
    silhoutte_.clear();
}

void SilhoutteQt::setWatershedMarkers(const std::vector<std::vector<cv::Point2f>>& outlines)
{
    outlines_ = outlines;
}

void SilhoutteQt::setGrabCutMarkers(const std::vector<cv::Point2f>& foreground,
                                    const std::vector<cv::Point2f>& background)
{
    silhoutte_.set_markers(foreground, background);
}

void SilhoutteQt::setImagePath(std::string path)
{
    silhoutte_.set_image_path(std::move(path));
}

void SilhoutteQt::setBoundingBox(const cv::Rect& rect)
{
    silhoutte_.set_bounding_box(rect);
}

hv::Silhoutte SilhoutteQt::silhoutte() const
{
    return silhoutte_;
}

void SilhoutteQt::setMode(int mode)
{
    mode_ = mode;
}

int SilhoutteQt::mode() const
{
    return mode_;
}

bool SilhoutteQt::compute()
{
    if (mode_ == 0) {
        silhoutte_.clear();
        // Read after the clear, so this relies on clear() keeping the image path.
        const std::string path = silhoutte_.get_image_path();
        const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.empty())
            return false;
        cv::Mat image;
        cv::resize(photo, image, cv::Size(static_cast<int>(photo.cols * scale_), static_cast<int>(photo.rows * scale_)),
                   0, 0, cv::INTER_LINEAR);
        // The outlines go in unscaled, so they fit the image only while scale_ is 1.0.
        return segmentByWatershed(image, path, outlines_, silhoutte_);
    }
    if (mode_ == 1)
        return silhoutte_.build_silhoutte_from_grab_cut(false);
    return false;
}
