/*
 * Runs the hull computation from start to end: old results are dropped, the cameras checked, and
 * cones, normals, edge indices and viewing edges built in that order, since the later steps read
 * what the earlier ones stored. Tracing then starts from each vertex, and compute succeeds only if
 * each ends up with both links set.
 */
#include "epvh.h"

#include "hvcamera/calibrationinfo.h"

#include <algorithm>

namespace hv
{

EPVH::EPVH() = default;

EPVH::~EPVH() = default;

void EPVH::clearResult()
{
    nonEmptyViewingEdges_.clear();
    viewingEdges_.clear();
    vertices_.clear();
    edgeIndices_.clear();
    traceCounter_ = 0;
    clearCones();
}

bool EPVH::camerasValid() const
{
    if (!cameraModel_)
        return false;
    const int n = cameraModel_->get_cam_count();
    std::vector<bool> seen(size_t(std::max(n, 0)), false);
    for (int c : cameras_) {
        // A list such as {0, 2, 0} fails at its third entry; an empty list passes.
        if (c < 0 || c >= n || seen[size_t(c)])
            return false;
        seen[size_t(c)] = true;
    }
    return true;
}

void EPVH::buildEdgeIndices()
{
    edgeIndices_.assign(size_t(cameraCount()), SilhouetteEdgeIndex());
    for (int c : cameras_) {
        SilhouetteEdgeIndex& index = edgeIndices_[size_t(c)];
        index.build(contours_[size_t(c)]);
        index.setHierarchy(hierarchy_[size_t(c)]);
        index.buildBuckets();
    }
}

bool EPVH::compute()
{
    // A second run starts from nothing: the previous cones and vertices would
    // otherwise be duplicated.
    clearResult();
    if (!camerasValid())
        return false;

    prepareCones();
    computeFaceNormals();
    buildEdgeIndices();
    viewingEdges_.assign(size_t(cameraCount()), {});
    computeViewingEdges();
    numberViewingEdges();
    createViewingEdgeVertices();

    bool closed = true;
    for (size_t i = 0; i < vertices_.size(); ++i) {
        HullVertex* v = vertices_[i].get();
        // The trace limit applies per starting vertex. Exceeding it ends compute at once, while a
        // missing link only makes the final result false.
        traceCounter_ = 0;
        traceFrom(v);
        if (!v->linkA || !v->linkB)
            closed = false;
        if (traceCounter_ > traceLimit_)
            return false;
    }
    return closed;
}

} // namespace hv
