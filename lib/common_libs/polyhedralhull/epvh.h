#ifndef HV_EPVH_H
#define HV_EPVH_H

#include "basevh.h"
#include "silhouetteedgeindex.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace hv
{

// Exact polyhedral visual hull: the intersection of the silhouette cones of
// the listed cameras, as a graph of vertices where three cone faces meet.
// Each vertex knows its faces, its two traced neighbours (link A, link B) and
// its partner (the third edge).
//
// Frames: world coordinates of the camera model; image pixels of the
// undistorted frame. Threading: one thread at a time. Life cycle: compute
// frees the previous result first, so it may run again after new cameras are
// set. Bad input: no camera model, or a listed camera out of range or listed
// twice: compute returns false and builds nothing. A hull edge that cannot be
// closed leaves a null link and compute returns false; a tracing run over
// 5000 vertices stops and compute returns false at once; everything built so
// far stays readable.
class HVPOLYHULL_EXPORT EPVH : public BaseVH
{
public:
    using ViewingEdge = std::vector<ViewingEdgeSegment>;
    // A tracing run that enters more vertices than this has lost its way.
    static constexpr int defaultTraceLimit = 5000;

    EPVH();
    virtual ~EPVH();

    bool compute() override;

    // ---- Result ------------------------------------------------------------

    const std::vector<std::unique_ptr<HullVertex>>& vertices() const { return vertices_; }
    // Per camera index, per flat contour vertex.
    const std::vector<std::vector<ViewingEdge>>& viewingEdges() const { return viewingEdges_; }
    const std::vector<ViewingEdge>& nonEmptyViewingEdges() const { return nonEmptyViewingEdges_; }
    const std::vector<SilhouetteEdgeIndex>& edgeIndices() const { return edgeIndices_; }
    int traceCounter() const { return traceCounter_; }
    // The guard against a run that has lost its way; lowered only to show
    // what compute does when a run passes it.
    void setTraceLimit(int limit) { traceLimit_ = limit; }
    int traceLimit() const { return traceLimit_; }

    // ---- Steps of compute, public so that they can be driven one by one ----

    // Builds the edge index of every listed camera.
    void buildEdgeIndices();
    // Viewing edges of every listed camera.
    void computeViewingEdges();
    // The segments of every ray of camera a inside b's cone (out: per flat vertex of a).
    void intersectWithReferenceCone(int a, int b, std::vector<ViewingEdge>& out);
    // Epipolar slabs of b's outline seen from a's centre: ascending boundaries
    // and, per slab, the (flat point of b, distance from the epipole) of the
    // edges crossing it, nearest first.
    void buildEpipolarSlabs(int a, int b, std::vector<std::vector<std::pair<int, float>>>& slabs,
                            std::vector<float>& boundaries);
    // Distance from e to where the line e->M meets edge (contour, point) of b.
    float slabEdgeDistance(const Eigen::Vector2d& e, const Eigen::Vector2d& m, int b, int contour, int point) const;
    // Parameter of the crossing of O + s*d with the face's plane; -1 when parallel.
    double rayFaceParameter(const Eigen::Vector3d& o, const Eigen::Vector3d& d, int camera, int contour,
                            int edge) const;
    // The same along P0 -> P1 (0 at P0, 1 at P1).
    double segmentFaceParameter(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, int camera, int contour,
                                int edge) const;
    // Clips every segment of a's lists by camera b's silhouette.
    void clipByCamera(int a, int b, std::vector<ViewingEdge>& lists);
    void clipSegmentByCamera(const ViewingEdgeSegment& segment, int b, ViewingEdge& out);
    // Records on every cone face the viewing edges through its two vertices.
    void numberViewingEdges();
    // The two hull vertices of every viewing-edge segment.
    void createViewingEdgeVertices();
    // Traces the missing links of p and of every vertex the run makes.
    void traceFrom(HullVertex* p);
    // How far X + s*d runs inside faces F and G: the nearest bounding ray
    // ahead. code: 0/1 F's start/end ray, 2/3 G's, 4 none (X returned).
    // mode 0 or 1 excludes F's start or end ray, -1 nothing.
    Eigen::Vector3d nextBoundingRay(const Eigen::Vector3d& x, const Eigen::Vector3d& d, const ConeFace& f,
                                    const ConeFace& g, int mode, unsigned char& code) const;
    // The nearest cut of X -> end by any other listed camera's cone; shortens
    // end and names the cutting face.
    bool clipByOtherCameras(int cameraF, int cameraG, const Eigen::Vector3d& x, Eigen::Vector3d& end, int& camera,
                            int& contour, int& edge);

private:
    void clearResult();
    bool camerasValid() const;
    // Follows the edge of p along faces f and g (direction d) and links it
    // (through `link` and back) to the existing vertex where it ends. Returns
    // the face of another camera that cut it when a new triple point is due
    // at `end`, else null.
    ConeFace* closeEdge(HullVertex* p, ConeFace* f, ConeFace* g, const Eigen::Vector3d& d, int mode, HullVertex*& link,
                        Eigen::Vector3d& end);
    // Centre of a, its projection e into b (the epipole) and m = (b's image
    // centre) - e, the axis of b's epipolar coordinates.
    void epipolarFrame(int a, int b, Eigen::Vector3d& centreA, Eigen::Vector2d& e, Eigen::Vector2d& m) const;
    // Image position of flat contour vertex f of camera c (offset and scale applied).
    Eigen::Vector2d contourPoint(int c, int f) const;
    // A new triple point on faces (first, second, third), appended to the
    // vertex list and to the face and triple lists of its three faces.
    HullVertex* makeTriplePoint(const Eigen::Vector3d& position, ConeFace* first, ConeFace* second, ConeFace* third,
                                HullVertex* partner);

    std::vector<ViewingEdge> nonEmptyViewingEdges_;
    std::vector<std::vector<ViewingEdge>> viewingEdges_;
    std::vector<std::unique_ptr<HullVertex>> vertices_;
    std::vector<SilhouetteEdgeIndex> edgeIndices_;
    int traceCounter_ = 0;
    int traceLimit_ = defaultTraceLimit;
};

} // namespace hv

#endif
