// Viewing edges of the polyhedral hull: every contour vertex's viewing ray cut
// against the reference camera's cone by epipolar slabs, then clipped by the
// other listed cameras.
#include "epvh.h"

#include "common_libs/utility-2d/geometry2d.h"
#include "hvcamera/calibrationinfo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <queue>

namespace hv
{

namespace
{

// Epipolar coordinate of the line through the epipole with direction h: tan
// of its angle to m. A line perpendicular to m gets +-FLT_MAX by the sign of
// the numerator, so that no NaN or infinity reaches a sort; a direction of
// zero length (the point is the epipole) has no line and gives false.
bool epipolarCoordinate(const Eigen::Vector2d& h, const Eigen::Vector2d& m, float& coordinate)
{
    // num is the cross product of m and h and den their dot product, so num / den is the tangent
    // of the angle from m to h. With m = (1, 0), both h = (2, 1) and h = (-2, -1) give 0.5:
    // opposite directions lie on one epipolar line and share its coordinate.
    const double num = h.y() * m.x() - m.y() * h.x();
    const double den = m.x() * h.x() + m.y() * h.y();
    if (den == 0.0) {
        if (num == 0.0)
            return false;
        coordinate = num > 0.0 ? FLT_MAX : -FLT_MAX;
        return true;
    }
    const double c = num / den;
    // Clamping in double before narrowing keeps a huge quotient finite as a float. A NaN passes
    // through both min and max unchanged, so the return value is still taken from c.
    coordinate = float(std::max(std::min(c, double(FLT_MAX)), -double(FLT_MAX)));
    return !std::isnan(c);
}

// Ties a flat contour vertex to its epipolar coordinate, so that the vertex is still known after
// sorting.
struct Keyed {
    int index;
    float coordinate;
};

void sortByCoordinate(std::vector<Keyed>& v)
{
    // Vertices with equal coordinates keep their flat order, which makes the slab numbering
    // repeatable.
    std::stable_sort(v.begin(), v.end(), [](const Keyed& a, const Keyed& b) { return a.coordinate < b.coordinate; });
}

} // namespace

// The cone faces and edge indices must exist before this runs. The reference cone comes first
// because it turns the unbounded viewing rays into segments with two end points, and clipByCamera
// needs both ends to project them into the next image.
void EPVH::computeViewingEdges()
{
    for (size_t i = 0; i < cameras_.size(); ++i) {
        const int a = cameras_[i];
        const int ref = referenceCameras_[size_t(a)];
        std::vector<ViewingEdge> lists(vertexTable_[size_t(a)].size());
        // With no other camera the cone is unbounded: no viewing edge ends.
        if (ref >= 0) {
            intersectWithReferenceCone(a, ref, lists);
            for (size_t j = 0; j < cameras_.size(); ++j)
                if (j != i && cameras_[j] != ref)
                    clipByCamera(a, cameras_[j], lists);
        }
        viewingEdges_[size_t(a)] = lists;
        // The non-empty edges are stored as copies, by camera and then by flat vertex, so a later
        // change to viewingEdges_ does not reach them. The list is appended to and has to be empty
        // when the method starts.
        for (const ViewingEdge& edge : lists)
            if (!edge.empty())
                nonEmptyViewingEdges_.push_back(edge);
    }
}

// The result is the sort key that orders the edges within one slab. The contour is closed, so the
// last point's edge runs back to point 0, and both end points get the same offset and scale as in
// contourPoint.
float EPVH::slabEdgeDistance(const Eigen::Vector2d& e, const Eigen::Vector2d& m, int b, int contour, int point) const
{
    const std::vector<cv::Point2f>& c = contours_[size_t(b)][size_t(contour)];
    const cv::Point2f off = contourOffset_[size_t(b)];
    const float sc = contourScale_[size_t(b)];
    const cv::Point2f pa = (c[size_t(point)] + off) * sc;
    const cv::Point2f pb = (c[(size_t(point) + 1) % c.size()] + off) * sc;
    const double ea[2] = {e.x(), e.y()};
    const double ma[2] = {m.x(), m.y()};
    const double aa[2] = {pa.x, pa.y};
    const double ba[2] = {pb.x, pb.y};
    double x[2];
    intersectLineSegment(ea, ma, aa, ba, x);
    return float(std::hypot(e.x() - x[0], e.y() - x[1]));
}

// The slab builder and the ray lookup both take e and m from here. Their coordinates can be
// compared because they are measured from the same epipole and against the same axis.
void EPVH::epipolarFrame(int a, int b, Eigen::Vector3d& centreA, Eigen::Vector2d& e, Eigen::Vector2d& m) const
{
    cameraModel_->get_camera_center(a, centreA);
    cameraModel_->projectPointU(centreA, b, e);
    m = Eigen::Vector2d(cameraModel_->get_image_width(b) * 0.5, cameraModel_->get_image_height(b) * 0.5) - e;
}

// Table entries are (point, contour), the reverse of the contour-then-edge order in FaceRef. The
// offset is added before scaling: a coordinate of 10 with offset 2 and scale 2 becomes 24, not 22.
Eigen::Vector2d EPVH::contourPoint(int c, int f) const
{
    const std::pair<int, int>& v = vertexTable_[size_t(c)][size_t(f)];
    const cv::Point2f p = (contours_[size_t(c)][size_t(v.second)][size_t(v.first)] + contourOffset_[size_t(c)]) *
                          contourScale_[size_t(c)];
    return Eigen::Vector2d(p.x, p.y);
}

// Every outline point of b that has a coordinate becomes a slab boundary. Between two neighbouring
// boundaries no outline edge begins or ends, so the edges crossing a slab keep one order from the
// epipole outwards, provided they meet only at outline points. That order is found once here and
// reused for every ray of a that falls into the slab.
void EPVH::buildEpipolarSlabs(int a, int b, std::vector<std::vector<std::pair<int, float>>>& slabs,
                              std::vector<float>& boundaries)
{
    slabs.clear();
    boundaries.clear();
    Eigen::Vector3d centreA;
    Eigen::Vector2d e, m;
    epipolarFrame(a, b, centreA, e, m);

    const auto& table = vertexTable_[size_t(b)];
    const auto& contours = contours_[size_t(b)];
    const auto imagePoint = [&](int g) { return contourPoint(b, g); };

    std::vector<Keyed> sorted;
    sorted.reserve(table.size());
    std::vector<int> pos(table.size(), -1);
    for (size_t g = 0; g < table.size(); ++g) {
        float c = 0.0f;
        // A point at the epipole lies on every epipolar line and bounds none.
        if (epipolarCoordinate(imagePoint(int(g)) - e, m, c))
            sorted.push_back({int(g), c});
    }
    sortByCoordinate(sorted);
    for (size_t j = 0; j < sorted.size(); ++j) {
        boundaries.push_back(sorted[j].coordinate);
        pos[size_t(sorted[j].index)] = int(j);
    }

    // Flat index of the first point of every contour, to find a point's successor.
    std::vector<int> first(contours.size(), 0);
    // Running sums of the contour sizes: sizes 4, 6 and 5 give 0, 4 and 10. This relies on the
    // vertex table listing contour after contour, point after point. For contour 1, point 5, the
    // successor is 4 + (5 + 1) % 6 = 4, the first point of that contour again.
    for (size_t k = 1; k < contours.size(); ++k)
        first[k] = first[k - 1] + int(contours[k - 1].size());

    using Entry = std::pair<float, int>; // (distance, flat point)
    std::vector<std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>> heaps(sorted.size());
    for (size_t j = 0; j < sorted.size(); ++j) {
        const int g = sorted[j].index;
        const int k = table[size_t(g)].second;
        const int q = table[size_t(g)].first;
        const int mk = int(contours[size_t(k)].size());
        const int next = first[size_t(k)] + (q + 1) % mk;
        const int nPos = pos[size_t(next)];
        // The successor lies at the epipole and has no place among the boundaries, so this edge
        // spans no range of slabs.
        if (nPos < 0)
            continue;
        // An edge is entered in each slab between the sorted places of its two ends: places 2 and
        // 5 give slabs 2, 3 and 4. The order of the ends does not matter.
        const int lo = std::min(int(j), nPos);
        const int hi = std::max(int(j), nPos);
        for (int s = lo; s < hi; ++s) {
            // The midpoint of the two boundary points gives a sample line for the slab. Distances
            // of different edges are comparable only because all of them are measured along this
            // same line.
            const Eigen::Vector2d mid =
                0.5 * (imagePoint(sorted[size_t(s)].index) + imagePoint(sorted[size_t(s + 1)].index));
            heaps[size_t(s)].push({slabEdgeDistance(e, mid, b, k, q), g});
        }
    }
    // There is one list per boundary, so the last one stays empty because no boundary follows it.
    // Entries come off the heap nearest first, equal distances by lower flat point, and are turned
    // round to (point, distance).
    slabs.resize(sorted.size());
    for (size_t s = 0; s < heaps.size(); ++s)
        for (; !heaps[s].empty(); heaps[s].pop())
            slabs[s].emplace_back(heaps[s].top().second, heaps[s].top().first);
}

// The first loop records the ray of every contour vertex on its two neighbouring faces and
// computes the epipolar coordinate of the ray in b. The second loop looks up the slab of each ray
// and pairs the crossings with that slab's edges into segments. A ray without a coordinate or a
// slab keeps the empty list set by assign.
void EPVH::intersectWithReferenceCone(int a, int b, std::vector<ViewingEdge>& out)
{
    std::vector<std::vector<std::pair<int, float>>> slabs;
    std::vector<float> boundaries;
    buildEpipolarSlabs(a, b, slabs, boundaries);
    Eigen::Vector3d o;
    Eigen::Vector2d e, m;
    epipolarFrame(a, b, o, e, m);

    const auto& table = vertexTable_[size_t(a)];
    const auto& contours = contours_[size_t(a)];
    out.assign(table.size(), {});
    std::vector<Eigen::Vector3d> rays(table.size());
    std::vector<Keyed> sorted;
    sorted.reserve(table.size());
    for (size_t f = 0; f < table.size(); ++f) {
        const int q = table[f].first;
        const int k = table[f].second;
        const int mk = int(contours[size_t(k)].size());
        const Eigen::Vector3d d = cameraModel_->getRay(a, contourPoint(a, int(f)));
        rays[f] = d;
        ConeFace* after = face(a, k, q);
        // Adding mk keeps the index from going negative: for q = 0 and mk = 4 the face before is
        // 3.
        ConeFace* before = face(a, k, (q - 1 + mk) % mk);
        after->startRay = d;
        after->startViewingEdge = -1;
        after->endViewingEdge = -1;
        before->endRay = d;
        // On a closed contour each face is the one before exactly one vertex, so this reaches all
        // faces of a.
        before->camera = a;
        // The vanishing point of the ray, kept homogeneous: the coordinate
        // depends only on the line's direction, so no division is needed.
        const Eigen::Vector3d v = cameraModel_->projectHomogeneous(Eigen::Vector4d(d.x(), d.y(), d.z(), 0.0), b);
        const Eigen::Vector2d h(v.x() - e.x() * v.z(), v.y() - e.y() * v.z());
        float c = 0.0f;
        if (epipolarCoordinate(h, m, c))
            sorted.push_back({int(f), c});
    }
    sortByCoordinate(sorted);

    // With no boundaries the count is -1 and the search loop does not run.
    const int slabCount = int(boundaries.size()) - 1;
    int slot = 0;
    for (const Keyed& ray : sorted) {
        const size_t f = size_t(ray.index);
        const int q = table[f].first;
        const int k = table[f].second;
        const int mk = int(contours[size_t(k)].size());
        const Eigen::Vector3d& d = rays[f];
        ViewingEdge segments;
        bool open = false;
        for (int s = slot; s < slabCount; ++s) {
            if (boundaries[size_t(s)] > ray.coordinate)
                break;
            // A slab includes its lower boundary and excludes its upper one, so slabs of zero
            // width are passed over. With boundaries 0.1, 0.4, 0.4, 0.9 a ray at 0.4 skips slabs 0
            // and 1 and lands in slab 2.
            if (!(ray.coordinate < boundaries[size_t(s + 1)]))
                continue;
            for (const auto& entry : slabs[size_t(s)]) {
                const auto& edge = vertexTable_[size_t(b)][size_t(entry.first)];
                const double lambda = rayFaceParameter(o, d, b, edge.second, edge.first);
                const Eigen::Vector3d x = o + lambda * d;
                // Crossings alternate between entering and leaving the cone: four of them give the
                // segments 1-2 and 3-4.
                if (!open) {
                    ViewingEdgeSegment seg;
                    seg.startPoint = x;
                    seg.startDepth = lambda;
                    seg.faceBefore = {a, k, (q - 1 + mk) % mk};
                    seg.faceAfter = {a, k, q};
                    seg.startGenerator = {b, edge.second, edge.first};
                    segments.push_back(seg);
                    open = true;
                } else {
                    ViewingEdgeSegment& seg = segments.back();
                    seg.endPoint = x;
                    seg.endDepth = lambda;
                    seg.endGenerator = {b, edge.second, edge.first};
                    open = false;
                }
            }
            // The rays come in ascending order, so the next one cannot lie in an earlier slab and
            // its search resumes here.
            slot = s;
            break;
        }
        // A crossing left without its partner (the ray grazes a vertex of the
        // reference outline, or starts inside its cone) would leave a segment
        // with no end: it is dropped.
        if (open)
            segments.pop_back();
        out[f] = segments;
    }
}

// Solves (o + s*d - cc) . normal = 0 for s, where the camera centre cc lies on the face's plane.
// With o at the origin, d = (0, 0, 1), cc = (0, 0, 5) and normal (0, 0, 1), s is 5. The result
// counts lengths of d, so it is a distance only for a unit d. A degenerate face has a zero normal
// and takes the parallel case.
double EPVH::rayFaceParameter(const Eigen::Vector3d& o, const Eigen::Vector3d& d, int camera, int contour,
                              int edge) const
{
    const ConeFace* fc = face(camera, contour, edge);
    if (!fc)
        return -1.0;
    Eigen::Vector3d cc;
    cameraModel_->get_camera_center(camera, cc);
    const double den = fc->normal.dot(d);
    if (den == 0.0)
        return -1.0;
    return -((o - cc).dot(fc->normal)) / den;
}

double EPVH::segmentFaceParameter(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, int camera, int contour,
                                  int edge) const
{
    return rayFaceParameter(p0, p1 - p0, camera, contour, edge);
}

// One segment can turn into none, one or several, so each list is rebuilt and swapped in rather
// than edited while it is being read.
void EPVH::clipByCamera(int /*a: the lists already name their camera*/, int b, std::vector<ViewingEdge>& lists)
{
    for (ViewingEdge& list : lists) {
        ViewingEdge clipped;
        for (const ViewingEdgeSegment& seg : list)
            clipSegmentByCamera(seg, b, clipped);
        list.swap(clipped);
    }
}

// The cut is found in b's image but placed in space by intersecting with the cone face. A fraction
// along the projected segment is in general not the same fraction along the 3D segment, so the
// image positions in spans are not used.
void EPVH::clipSegmentByCamera(const ViewingEdgeSegment& segment, int b, ViewingEdge& out)
{
    cv::Point2f p0, p1;
    cameraModel_->projectPointU(segment.startPoint, b, p0);
    cameraModel_->projectPointU(segment.endPoint, b, p1);
    std::vector<cv::Vec4f> spans;
    std::vector<SilhouetteEdgeIndex::EdgeId> ids;
    edgeIndices_[size_t(b)].clipSegment(p0, p1, spans, ids);
    const Eigen::Vector3d d = segment.endPoint - segment.startPoint;
    // Span i owns ids 2i (its start) and 2i + 1 (its end). An id of -1 means that the end was not
    // cut, and the copied point and generator stay as they are.
    for (size_t i = 0; i < spans.size() && 2 * i + 1 < ids.size(); ++i) {
        ViewingEdgeSegment t = segment;
        const auto& startId = ids[2 * i];
        const auto& endId = ids[2 * i + 1];
        if (startId.first != -1) {
            t.startGenerator = {b, startId.first, startId.second};
            t.startPoint =
                segment.startPoint +
                segmentFaceParameter(segment.startPoint, segment.endPoint, b, startId.first, startId.second) * d;
        }
        if (endId.first != -1) {
            t.endGenerator = {b, endId.first, endId.second};
            // Both ends are measured from the uncut segment, because d and the parameter refer to
            // its original end points and not to the already moved t.startPoint.
            t.endPoint = segment.startPoint +
                         segmentFaceParameter(segment.startPoint, segment.endPoint, b, endId.first, endId.second) * d;
        }
        out.push_back(t);
    }
}

// Has to run after computeViewingEdges, which resets the numbers of the faces to -1 while cutting.
// All segments on one ray share the same two own faces, so the first segment is enough. A ray
// without segments leaves its faces unnumbered.
void EPVH::numberViewingEdges()
{
    for (size_t j = 0; j < viewingEdges_.size(); ++j)
        for (size_t f = 0; f < viewingEdges_[j].size(); ++f) {
            const ViewingEdge& edge = viewingEdges_[j][f];
            if (edge.empty())
                continue;
            if (ConeFace* after = face(edge.front().faceAfter))
                after->startViewingEdge = int(f);
            if (ConeFace* before = face(edge.front().faceBefore))
                before->endViewingEdge = int(f);
        }
}

} // namespace hv
