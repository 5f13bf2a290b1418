/*
 * Draws the outlines into a mask, numbers the connected strokes as seeds, lets the watershed grow
 * them over the image and paints the result as a colour picture for the record. The markers matrix
 * carries the state: 0 means undecided before the flood, which then overwrites it in place with
 * seed numbers, and -1 on boundaries.
 */
#include "watershedsegmentation.h"

#include "silhoutte.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>

bool segmentByWatershed(const cv::Mat& image, const std::string& imagePath,
                        const std::vector<std::vector<cv::Point2f>>& outlines, hv::Silhoutte& silhouette)
{
    if (outlines.empty() || image.empty() || image.type() != CV_8UC3)
        return false;
    cv::Mat outlineMask(image.size(), CV_8UC1, cv::Scalar(0));
    for (const std::vector<cv::Point2f>& outline : outlines) {
        const size_t n = outline.size();
        for (size_t k = 0; k < n; ++k) {
            const cv::Point2f& a = outline[k];
            // The modulo closes the outline: with n = 4, k = 3 joins point 3 back to point 0.
            const cv::Point2f& b = outline[(k + 1) % n];
            // Far-off points would overflow the integer rounding; lines to
            // them are clipped by the drawing anyway.
            if (!(std::fabs(a.x) < 1e7f && std::fabs(a.y) < 1e7f && std::fabs(b.x) < 1e7f && std::fabs(b.y) < 1e7f))
                continue;
            cv::line(outlineMask, cv::Point(cvRound(a.x), cvRound(a.y)), cv::Point(cvRound(b.x), cvRound(b.y)),
                     cv::Scalar(255), 5, cv::LINE_8);
        }
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // Strokes that touch or cross merge into one contour and so share one seed.
    cv::findContours(outlineMask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return false;

    cv::Mat markers(image.size(), CV_32SC1, cv::Scalar(0));
    int components = 0;
    // Follows the next-sibling links of the top level until -1, so holes get no number of their
    // own. Numbering starts at 1 because 0 means unlabelled, and follows the order of
    // findContours, not of the outlines list.
    for (int idx = 0; idx >= 0; idx = hierarchy[static_cast<size_t>(idx)][0], ++components)
        cv::drawContours(markers, contours, idx, cv::Scalar(components + 1), -1, cv::LINE_8, hierarchy, INT_MAX);
    cv::watershed(image, markers);

    cv::Mat picture(image.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    for (int r = 0; r < markers.rows; ++r) {
        const int* m = markers.ptr<int>(r);
        cv::Vec3b* p = picture.ptr<cv::Vec3b>(r);
        for (int c = 0; c < markers.cols; ++c) {
            if (m[c] == -1)
                p[c] = cv::Vec3b(0, 255, 255);
            else if (m[c] == 1)
                p[c] = cv::Vec3b(255, 255, 255);
        }
    }
    return silhouette.set_mask_from_colour_image(picture, imagePath, cv::Vec3b(255, 255, 255), cv::Vec3b(0, 0, 0));
}
