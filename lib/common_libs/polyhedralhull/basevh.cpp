/*
 * Turns each listed camera's silhouette into a cone: a ring of linked faces per contour, each face
 * spanned by the viewing rays through the two ends of one contour edge. prepareCones sizes the
 * per-camera lists, picks reference cameras and calls buildCameraCone, which orients, cleans and
 * simplifies the contours before casting rays. computeFaceNormals reads those rays and so has to
 * run afterwards. The lists are indexed by camera number in the model, not by position in the
 * camera list, and the faces are owned by coneFaces_ while their neighbour links are plain
 * pointers.
 */
#include "basevh.h"

#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hv
{

namespace
{

// A repeated point gives a zero direction, whose dot product of 0 does not count as a spike in
// cleanContours; the distance test there deals with it.
cv::Point2f unitOrZero(const cv::Point2f& v)
{
    const float n = std::sqrt(v.x * v.x + v.y * v.y);
    return n > 0.0f ? cv::Point2f(v.x / n, v.y / n) : cv::Point2f(0.0f, 0.0f);
}

// Signed area in image pixels (y down): positive for an outline that turns
// clockwise on screen.
double signedArea(const std::vector<cv::Point2f>& c)
{
    double a = 0.0;
    for (size_t i = 0, m = c.size(); i < m; ++i) {
        const cv::Point2f& p = c[i];
        const cv::Point2f& q = c[(i + 1) % m];
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return 0.5 * a;
}

} // namespace

void cleanContours(std::vector<std::vector<cv::Point2f>>& contours, double angleDegrees)
{
    // For 2 degrees t is about -0.9994, so a point goes when the directions before and after it
    // are more than 178 degrees apart. An exact reversal has dot product -1 and is dropped.
    const float t = float(-std::cos(angleDegrees * M_PI / 180.0));
    size_t total = 0;
    double perimeter = 0.0;
    for (const std::vector<cv::Point2f>& c : contours) {
        const size_t m = c.size();
        total += m;
        for (size_t j = 0; j < m; ++j) {
            const cv::Point2f d = c[j] - c[(j + m - 1) % m];
            perimeter += double(std::sqrt(d.x * d.x + d.y * d.y));
        }
    }
    if (total < 4)
        return;
    // The threshold is shared by all contours: a total perimeter of 400 over 100 points has mean
    // edge 4 and gives 0.0004.
    const double dMin = perimeter / double(total) * 1e-4;
    for (std::vector<cv::Point2f>& c : contours) {
        const size_t m = c.size();
        std::vector<cv::Point2f> kept;
        kept.reserve(m);
        for (size_t j = 0; j < m; ++j) {
            // Directions come from the untouched contour, not from the points kept so far, so
            // dropping one point does not change the angle test of the next. This is why the
            // result is swapped in only after the pass.
            const cv::Point2f a = unitOrZero(c[j] - c[(j + m - 1) % m]);
            const cv::Point2f b = unitOrZero(c[(j + 1) % m] - c[j]);
            if (t > a.dot(b))
                continue;
            if (!kept.empty()) {
                const cv::Point2f d = c[j] - kept.back();
                if (dMin > double(std::sqrt(d.x * d.x + d.y * d.y)))
                    continue;
            }
            kept.push_back(c[j]);
        }
        c.swap(kept);
    }
}

BaseVH::~BaseVH() = default;

int BaseVH::cameraCount() const
{
    return cameraModel_ ? cameraModel_->get_cam_count() : 0;
}

// The pointer is borrowed from coneFaces_; clearCones, or buildCameraCone for the same camera,
// destroys the face behind it.
ConeFace* BaseVH::face(const FaceRef& r) const
{
    if (r.camera < 0 || r.camera >= int(coneFaces_.size()))
        return nullptr;
    const auto& perContour = coneFaces_[size_t(r.camera)];
    if (r.contour < 0 || r.contour >= int(perContour.size()))
        return nullptr;
    const auto& faces = perContour[size_t(r.contour)];
    if (r.edge < 0 || r.edge >= int(faces.size()))
        return nullptr;
    return faces[size_t(r.edge)].get();
}

// prepareCones only resizes these lists, which would keep old entries, so a fresh run depends on
// this. The model and the camera list stay.
void BaseVH::clearCones()
{
    referenceCameras_.clear();
    vertexTable_.clear();
    contours_.clear();
    hierarchy_.clear();
    coneFaces_.clear();
    contourOffset_.clear();
    contourScale_.clear();
}

void BaseVH::prepareCones()
{
    const size_t n = size_t(cameraCount());
    // Cameras that are not listed keep empty contours and faces, so any camera number of the model
    // can index these lists.
    contourScale_.resize(n, 1.0f);
    contours_.resize(n);
    hierarchy_.resize(n);
    vertexTable_.resize(n);
    coneFaces_.resize(n);
    contourOffset_.resize(n, cv::Point2f(0.0f, 0.0f));
    chooseReferenceCameras();
    for (int c : cameras_)
        buildCameraCone(c);
}

void BaseVH::chooseReferenceCameras()
{
    const int n = cameraCount();
    referenceCameras_.assign(size_t(n), -1);
    const auto centralRay = [this](int c) {
        const cv::Point2f centre(float(cameraModel_->get_image_width(c)) * 0.5f,
                                 float(cameraModel_->get_image_height(c)) * 0.5f);
        return cameraModel_->getRay(c, centre);
    };
    std::vector<Eigen::Vector3d> listedRays;
    for (int d : cameras_)
        listedRays.push_back(centralRay(d));
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d ri = centralRay(i);
        float best = 1.0f;
        int choice = -1;
        for (size_t k = 0; k < cameras_.size(); ++k) {
            // A camera is never its own reference: rounding can put |r.r|
            // just below 1.
            if (cameras_[k] == i)
                continue;
            // The absolute value treats opposite rays like parallel ones. Values of 0.9, 0.2 and
            // 0.2 choose the second camera, since a tie keeps the earlier one; if none is below 1
            // the choice stays -1.
            const float e = std::fabs(float(ri.dot(listedRays[k])));
            if (best > e) {
                best = e;
                choice = cameras_[k];
            }
        }
        referenceCameras_[size_t(i)] = choice;
    }
}

void BaseVH::buildCameraCone(int c)
{
    const size_t ci = size_t(c);
    contourOffset_[ci] = cv::Point2f(0.0f, 0.0f);
    std::vector<std::vector<cv::Point2f>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cameraModel_->silhoutte(c).get_mask_contours(contours, hierarchy);

    // Outer contours must turn one way and holes the other (inside on the
    // negative side of every edge); OpenCV's tracing gives the opposite sense,
    // which is checked here per contour rather than assumed.
    for (size_t k = 0; k < contours.size(); ++k) {
        // Entry 3 of an OpenCV hierarchy record is the parent contour. Even depth is an outline
        // (0, or 2 for an island in a hole), odd depth a hole; the depth bound ends the walk even
        // if the parents form a loop.
        int depth = 0;
        for (int p = k < hierarchy.size() ? hierarchy[k][3] : -1; p >= 0 && depth <= int(contours.size());
             p = size_t(p) < hierarchy.size() ? hierarchy[size_t(p)][3] : -1)
            ++depth;
        const bool outer = depth % 2 == 0;
        const double area = signedArea(contours[k]);
        // The square (0,0), (10,0), (10,10), (0,10) has area +100, so as an outer contour it is
        // reversed and as a hole it is kept.
        if ((outer && area > 0.0) || (!outer && area < 0.0))
            std::reverse(contours[k].begin(), contours[k].end());
    }

    cleanContours(contours, 2.0);
    contourScale_[ci] = 1.0f;
    for (std::vector<cv::Point2f>& contour : contours) {
        if (contour.size() > 20) {
            std::vector<cv::Point2f> simplified;
            // The 2 pixel tolerance applies only to contours of more than 20 points, so small
            // outlines keep their detail.
            cv::approxPolyDP(contour, simplified, 2.0, true);
            contour.swap(simplified);
        }
        // Fewer than three points span no area but would still give faces
        // and crossings; such a contour keeps its place, empty.
        if (contour.size() < 3)
            contour.clear();
    }
    hierarchy_[ci] = hierarchy;
    contours_[ci] = contours;

    auto& faces = coneFaces_[ci];
    faces.clear();
    faces.resize(contours.size());
    size_t total = 0;
    for (size_t k = 0; k < contours.size(); ++k) {
        const size_t m = contours[k].size();
        total += m;
        for (size_t j = 0; j < m; ++j) {
            auto f = std::make_unique<ConeFace>();
            f->camera = c;
            f->contour = int(k);
            f->edge = int(j);
            faces[k].push_back(std::move(f));
        }
        // Linking needs a second pass because the neighbours must exist first. With three edges,
        // face 0 has next 1 and previous 2.
        for (size_t j = 0; j < m; ++j) {
            faces[k][j]->next = faces[k][(j + 1) % m].get();
            faces[k][j]->previous = faces[k][(j + m - 1) % m].get();
        }
        for (size_t j = 0; j < m; ++j) {
            const cv::Point2f p = (contours[k][j] + contourOffset_[ci]) * contourScale_[ci];
            const Eigen::Vector3d r = cameraModel_->getRay(c, p);
            faces[k][j]->startRay = r;
            // The ray of vertex j starts face j and ends the face before it, so neighbouring faces
            // share exactly the same ray. With four edges, vertex 0 also ends face 3.
            faces[k][(j + m - 1) % m]->endRay = r;
        }
    }
    auto& table = vertexTable_[ci];
    table.clear();
    table.reserve(total);
    // Flat numbers run contour by contour and skip empty ones: with sizes 4, 0 and 3, flat vertex
    // 4 is point 0 of contour 2.
    for (size_t k = 0; k < contours.size(); ++k)
        for (size_t j = 0; j < contours[k].size(); ++j)
            table.emplace_back(int(j), int(k));
}

void BaseVH::computeFaceNormals()
{
    for (int c : cameras_)
        for (auto& contour : coneFaces_[size_t(c)])
            for (auto& f : contour) {
                // The order of the rays fixes the normal's side, so it depends on the contour
                // orientation set in buildCameraCone.
                const Eigen::Vector3d n = f->startRay.cross(f->endRay);
                const double len = n.norm();
                // A zero-length edge spans no plane; its zero normal makes
                // every plane crossing report "parallel".
                f->normal = len > 0.0 ? Eigen::Vector3d(n / len) : Eigen::Vector3d::Zero();
            }
}

} // namespace hv
