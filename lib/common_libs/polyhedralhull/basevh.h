#ifndef HV_BASEVH_H
#define HV_BASEVH_H

#include "hullrecords.h"
#include "polyhedralhull_export.h"

#include <opencv2/core/types.hpp>

#include <memory>
#include <utility>
#include <vector>

class Calibration_Info;

namespace hv
{

// Removes, in place, the points where an outline doubles back by more than
// 180 degrees minus `angleDegrees` (spike tips) and the points closer than
// 1e-4 of the mean edge length to the last point kept. A contour may end up
// empty; it keeps its place so that hierarchy indices stay valid. Fewer than
// four points over all contours: nothing changes.
HVPOLYHULL_EXPORT void cleanContours(std::vector<std::vector<cv::Point2f>>& contours, double angleDegrees);

// Base of the visual hulls: the camera model, the cameras that take part and
// their silhouette cones (cleaned contours, one ConeFace per contour edge).
//
// Frames: world coordinates of the camera model; contours in undistorted
// image pixels (an image point of camera c is (p + offset[c]) * scale[c]).
// Outer contours run so that the inside lies on the negative side of every
// edge in the sense of SilhouetteEdgeIndex::isExitCrossing.
//
// Threading: one thread at a time; the camera model is only read.
// Bad input: compute refuses a missing model and out-of-range or repeated
// cameras; a camera whose silhouette has no contours gets no faces.
class HVPOLYHULL_EXPORT BaseVH
{
public:
    BaseVH(const BaseVH&) = delete;
    BaseVH& operator=(const BaseVH&) = delete;

    virtual bool compute() = 0;

    // Not owned; must outlive every compute.
    void setCameraModel(const Calibration_Info* model) { cameraModel_ = model; }
    const Calibration_Info* cameraModel() const { return cameraModel_; }
    // Camera indices in processing order.
    void setCameras(std::vector<int> cameras) { cameras_ = std::move(cameras); }
    const std::vector<int>& cameras() const { return cameras_; }

    // ---- Steps of compute, public so that they can be driven one by one ----

    // Sizes the per-camera lists, chooses reference cameras and builds the
    // cone of every listed camera.
    void prepareCones();
    // For every camera, the listed camera (never itself) whose central ray
    // is closest to perpendicular to its own, or -1.
    void chooseReferenceCameras();
    // Contours, hierarchy, cone faces and vertex table of camera c.
    void buildCameraCone(int c);
    // Unit normal of every face of the listed cameras.
    void computeFaceNormals();

    // ---- Cones ---------------------------------------------------------------

    const std::vector<int>& referenceCameras() const { return referenceCameras_; }
    // Per flat vertex: (point index within its contour, contour index).
    const std::vector<std::pair<int, int>>& vertexTable(int c) const { return vertexTable_[size_t(c)]; }
    const std::vector<std::vector<cv::Point2f>>& contours(int c) const { return contours_[size_t(c)]; }
    const std::vector<cv::Vec4i>& hierarchy(int c) const { return hierarchy_[size_t(c)]; }
    // Per contour, one face per edge, indexed by the edge's start vertex.
    const std::vector<std::vector<std::unique_ptr<ConeFace>>>& coneFaces(int c) const { return coneFaces_[size_t(c)]; }
    // The face named by r, or null when r names none.
    ConeFace* face(const FaceRef& r) const;
    ConeFace* face(int camera, int contour, int edge) const { return face(FaceRef{camera, contour, edge}); }

protected:
    BaseVH() = default;
    // Not virtual: hulls are never deleted through the base.
    ~BaseVH();

    // Drops cones, contours and tables.
    void clearCones();
    int cameraCount() const;

    const Calibration_Info* cameraModel_ = nullptr;
    std::vector<int> cameras_;
    std::vector<int> referenceCameras_;
    std::vector<std::vector<std::pair<int, int>>> vertexTable_;
    std::vector<std::vector<std::vector<cv::Point2f>>> contours_;
    std::vector<std::vector<cv::Vec4i>> hierarchy_;
    std::vector<std::vector<std::vector<std::unique_ptr<ConeFace>>>> coneFaces_;
    std::vector<cv::Point2f> contourOffset_;
    std::vector<float> contourScale_;
};

} // namespace hv

#endif
