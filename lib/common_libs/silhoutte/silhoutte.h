#pragma once

#include "silhoutte_export.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace hv
{

// The object mask of one image: an 8-bit mask over the object's bounding region
// plus a margin, its placement in the scaled image, the outlines and contours
// derived from it, the user's marker points, the image path and the scale
// between image pixels and mask pixels.
//
// Frames: image pixels (x, y); scaled image pixels (x * scale, y * scale);
// mask pixels (scaled image pixels minus origin).
//
// The member order is shared with every user of the record and must not change.
class HVSILHOUTTE_EXPORT Silhoutte
{
public:
    Silhoutte();
    // Member-wise; the mask pixels are shared with the source (reference counted).
    Silhoutte(const Silhoutte& other);
    Silhoutte& operator=(const Silhoutte& other);
    ~Silhoutte();

    void set_scale(float s);
    float get_scale() const;

    // Deep copy of the mask.
    void get_mask(cv::Mat& out) const;

    // Whether the image pixel (x, y) lies on a non-zero mask byte.
    bool is_inside(const cv::Point2f& p) const;
    // The same test for a projected point, in double precision.
    bool is_inside_projection(const Eigen::Vector2d& p) const;

    // Rectangle in image pixels; stored multiplied by the scale.
    void set_bounding_box(const cv::Rect& r);
    // The stored rectangle divided by the scale (image pixels).
    void get_bounding_box(cv::Rect& r) const;

    std::string get_image_path() const;
    void set_image_path(std::string path);

    // Every outline point in image pixels, one flat list.
    std::vector<cv::Point2f> get_outline_points() const;
    // One list per outline (outer boundaries and holes), image pixels.
    std::vector<std::vector<cv::Point2f>> get_contours() const;
    // The full contour tree in image pixels with its hierarchy.
    void get_mask_contours(std::vector<std::vector<cv::Point2f>>& contoursOut,
                           std::vector<cv::Vec4i>& hierarchyOut) const;

    // Marker points in image pixels; stored scaled and truncated.
    void set_markers(const std::vector<cv::Point2f>& foreground, const std::vector<cv::Point2f>& background);

    // Grows n rings of background pixels around the outline; the points of the
    // last ring in scaled image pixels.
    void get_outer_ring_points(std::vector<cv::Point2f>& out, int n) const;

    // Forgets the mask and everything derived from it.
    void clear();

    // Writes the ".hvsil" file; false when it cannot be written.
    bool save_to_file(std::string path) const;
    // Reads a ".hvsil" file; false (record cleared) when it is missing or
    // malformed, or when its image path holds a control character or a "." or
    // ".." part (full paths are accepted: the carve step writes them).
    bool load_from_file(std::string path);
    // Why the last load_from_file failed, to show to the user; empty after a
    // load that succeeded.
    std::string errorText() const;

    // Build the mask from a binary-looking image (binarised in place).
    bool set_mask_from_colour_image(cv::Mat& image, std::string path, const cv::Vec3b& objectColour,
                                    const cv::Vec3b& backgroundColour);
    bool set_mask_from_grey_image(cv::Mat& image, std::string path, unsigned char objectValue,
                                  unsigned char backgroundValue);

    // Rebuilds the mask with OpenCV's GrabCut over the photograph at the image
    // path, scaled by the record's scale: the stored rectangle (pulled in to
    // keep 2 pixels from the left and top edges and 3 from the right and
    // bottom ones, and stored back) seeds it, then the foreground markers and
    // the background markers refine it. With restrictToMask, only foreground
    // markers on the current mask count and the background markers are
    // replaced by the ring 10 pixels outside it.
    // False, with the record cleared, when the photograph cannot be read or
    // the pulled-in rectangle is empty. OpenCV errors propagate (cv::Exception).
    bool build_silhoutte_from_grab_cut(bool restrictToMask);

    // Derives outlines and contours from the mask.
    void compute_contours();

    // The record holds a usable mask.
    bool is_valid() const;

private:
    void clearDerived();
    // Places the mask region around the object's extremes with the margin and
    // clears the mask; false (record cleared) when the region is too small.
    bool placeMaskRegion(int cmin, int cmax, int rmin, int rmax);

    int height;
    int width;
    std::vector<cv::Point> reservedPoints;
    std::vector<cv::Point2f> outlinePoints;
    std::vector<std::vector<cv::Point2f>> outlines;
    std::vector<bool> outlineIsOuter;
    std::vector<std::vector<cv::Point2f>> contours;
    std::vector<cv::Vec4i> contourHierarchy;
    cv::Mat mask;
    bool reservedFlag;
    cv::Point2f origin;
    std::string imagePath;
    int margin;
    bool valid;
    bool reservedFlag2;
    cv::Rect boundingBox;
    std::vector<cv::Point> foregroundMarkers;
    std::vector<cv::Point> backgroundMarkers;
    float scale;
    // Kept after the record's own members so that their order does not change.
    std::string loadError;
};

} // namespace hv
