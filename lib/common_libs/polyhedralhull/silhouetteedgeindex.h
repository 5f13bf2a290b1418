#ifndef HV_SILHOUETTEEDGEINDEX_H
#define HV_SILHOUETTEEDGEINDEX_H

#include "polyhedralhull_export.h"

#include <opencv2/core/types.hpp>

#include <utility>
#include <vector>

namespace hv
{

// One contour edge on one sweep axis: the edge runs from point `edge` to
// point edge + 1 of contour `contour`, cyclically; key is its lower end on
// the axis.
struct EdgeEvent {
    int contour;
    int edge;
    float key;
};

// Where a 2D segment crosses one camera's silhouette outline, and whether a
// point lies inside it. Image pixels (x right, y down). The contours are
// expected with the inside on the negative side of every edge (see
// isExitCrossing); the hull orients them so.
//
// Edges are sorted by their lower x and lower y; every position of each order
// has a bucket of the edges whose range covers it, so a query scans only the
// buckets between the segment's ends on its shorter axis and tests each edge
// once.
//
// Threading: a query changes the per-edge flags; one query at a time per
// index. Bad input: an index without edges answers "no crossing" and
// "outside"; an out-of-range edge is never an exit.
class HVPOLYHULL_EXPORT SilhouetteEdgeIndex
{
public:
    using EdgeId = std::pair<int, int>; // (contour, edge); (-1, -1) = none

    // Copies the contours and makes one x and one y event per edge.
    void build(const std::vector<std::vector<cv::Point2f>>& contours);
    // The contours' hierarchy (next, previous, first child, parent), set
    // after build.
    void setHierarchy(const std::vector<cv::Vec4i>& hierarchy);
    // Sorts the events and fills the buckets.
    void buildBuckets();

    // Start position of a scan for coordinate x over sorted events; -1 for
    // fewer than two events.
    static int findSlab(float x, const std::vector<EdgeEvent>& events);
    // Whether a crossing of edge (contour, edge) reached from `previous`
    // leaves the silhouette.
    bool isExitCrossing(const cv::Point2f& previous, int contour, int edge) const;
    // The first crossing along P->Q that leaves the silhouette: writes the
    // point and its edge ((-1, -1) and (-1, -1) when there is none); returns
    // the fraction of P->Q at the accepted crossing (at the last crossing when
    // none leaves), -1 without crossings.
    float firstExit(const cv::Point2f& p, const cv::Point2f& q, cv::Point2f& crossing, EdgeId& ids);
    // Appends the spans of P->Q inside the silhouette, (x0, y0, x1, y1) each,
    // and two ids per span: the edge where it starts and where it ends, -1
    // where it starts at P or ends at Q.
    bool clipSegment(const cv::Point2f& p, const cv::Point2f& q, std::vector<cv::Vec4f>& spans,
                     std::vector<EdgeId>& ids);
    // Inside test by the nesting of outer contours, holes and islands.
    bool contains(const cv::Point2f& point) const;

    const std::vector<EdgeEvent>& xEvents() const { return xEvents_; }
    const std::vector<EdgeEvent>& yEvents() const { return yEvents_; }
    const std::vector<std::vector<cv::Point2f>>& contours() const { return contours_; }

private:
    struct Crossing {
        float s; // 1 at P, 0 at Q
        int contour;
        int edge;
    };

    void scan(const cv::Point2f& p, const cv::Point2f& q, std::vector<Crossing>& crossings);
    bool siblingContains(int first, const cv::Point2f& point) const;

    std::vector<EdgeEvent> xEvents_;
    std::vector<EdgeEvent> yEvents_;
    std::vector<std::vector<EdgeId>> xBuckets_;
    std::vector<std::vector<EdgeId>> yBuckets_;
    std::vector<std::vector<bool>> untested_;
    std::vector<EdgeId> testedStack_;
    int top_ = -1;
    std::vector<std::vector<cv::Point2f>> contours_;
    std::vector<cv::Vec4i> hierarchy_;
};

} // namespace hv

#endif
