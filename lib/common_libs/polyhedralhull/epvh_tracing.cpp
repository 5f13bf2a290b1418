// Hull vertices and edge tracing: the ends of the viewing-edge segments become
// vertices, then every vertex's two other edges are followed along the lines
// where its faces meet, to an existing vertex or to a new triple point.
#include "epvh.h"

#include "common_libs/utility-2d/geometry2d.h"
#include "hvcamera/calibrationinfo.h"

#include <Eigen/Geometry>

#include <cfloat>
#include <cmath>

namespace hv
{

namespace
{

// Parameter at which X + s*d meets the line C + sigma*r, both lying in the
// plane with the given normal. The two lines are coplanar, so the crossing is
// solved in the coordinate plane that drops the normal's largest component:
// for a face standing upright in x-y the x and y components alone would not
// determine it.
double coplanarRayLineParameter(const Eigen::Vector3d& x, const Eigen::Vector3d& d, const Eigen::Vector3d& c,
                                const Eigen::Vector3d& r, const Eigen::Vector3d& normal)
{
    int drop = 2;
    normal.cwiseAbs().maxCoeff(&drop);
    const int u = (drop + 1) % 3;
    const int v = (drop + 2) % 3;
    const double o2[2] = {x[u], x[v]};
    const double d2[2] = {d[u], d[v]};
    const double c2[2] = {c[u], c[v]};
    const double r2[2] = {r[u], r[v]};
    return rayLineIntersection(o2, d2, c2, r2);
}

} // namespace

void EPVH::createViewingEdgeVertices()
{
    for (auto& perCamera : viewingEdges_)
        for (ViewingEdge& edge : perCamera)
            for (ViewingEdgeSegment& seg : edge) {
                ConeFace* after = face(seg.faceAfter);
                ConeFace* before = face(seg.faceBefore);
                ConeFace* startGen = face(seg.startGenerator);
                ConeFace* endGen = face(seg.endGenerator);
                auto v0 = std::make_unique<HullVertex>();
                auto v1 = std::make_unique<HullVertex>();
                v0->position = seg.startPoint;
                v0->firstFace = after;
                v0->secondFace = before;
                v0->thirdFace = startGen;
                v0->segmentEnd = 0;
                v1->position = seg.endPoint;
                v1->firstFace = before;
                v1->secondFace = after;
                v1->thirdFace = endGen;
                v1->segmentEnd = 1;
                v0->onViewingEdge = v1->onViewingEdge = true;
                v0->partner = v1.get();
                v1->partner = v0.get();
                v0->index = int(vertices_.size());
                v1->index = v0->index + 1;
                seg.startVertex = v0.get();
                seg.endVertex = v1.get();
                after->rayVertices.push_back(v0.get());
                after->rayVertices.push_back(v1.get());
                after->faceVertices.push_back(v0.get());
                after->faceVertices.push_back(v1.get());
                if (startGen)
                    startGen->faceVertices.push_back(v0.get());
                if (endGen)
                    endGen->faceVertices.push_back(v1.get());
                vertices_.push_back(std::move(v0));
                vertices_.push_back(std::move(v1));
            }
}

Eigen::Vector3d EPVH::nextBoundingRay(const Eigen::Vector3d& x, const Eigen::Vector3d& d, const ConeFace& f,
                                      const ConeFace& g, int mode, unsigned char& code) const
{
    Eigen::Vector3d cf, cg;
    cameraModel_->get_camera_center(f.camera, cf);
    cameraModel_->get_camera_center(g.camera, cg);
    const double t[4] = {coplanarRayLineParameter(x, d, cf, f.startRay, f.normal),
                         coplanarRayLineParameter(x, d, cf, f.endRay, f.normal),
                         coplanarRayLineParameter(x, d, cg, g.startRay, g.normal),
                         coplanarRayLineParameter(x, d, cg, g.endRay, g.normal)};
    double best = DBL_MAX;
    code = 4;
    for (int i = 0; i < 4; ++i) {
        if (i == mode)
            continue;
        if (t[i] > 0.0 && t[i] < best) {
            best = t[i];
            code = static_cast<unsigned char>(i);
        }
    }
    // Without a bounding ray ahead the edge has no end: X itself comes back
    // and the caller finds no candidate face.
    return code == 4 ? x : Eigen::Vector3d(x + best * d);
}

bool EPVH::clipByOtherCameras(int cameraF, int cameraG, const Eigen::Vector3d& x, Eigen::Vector3d& end, int& camera,
                              int& contour, int& edge)
{
    camera = contour = edge = -1;
    for (int c : cameras_) {
        if (c == cameraF || c == cameraG)
            continue;
        cv::Point2f p0, p1, crossing;
        cameraModel_->projectPointU(x, c, p0);
        cameraModel_->projectPointU(end, c, p1);
        SilhouetteEdgeIndex::EdgeId ids;
        edgeIndices_[size_t(c)].firstExit(p0, p1, crossing, ids);
        if (ids.first == -1)
            continue;
        const double lambda = segmentFaceParameter(x, end, c, ids.first, ids.second);
        end = x + lambda * (end - x);
        camera = c;
        contour = ids.first;
        edge = ids.second;
    }
    return camera != -1;
}

HullVertex* EPVH::makeTriplePoint(const Eigen::Vector3d& position, ConeFace* first, ConeFace* second, ConeFace* third,
                                  HullVertex* partner)
{
    auto e = std::make_unique<HullVertex>();
    e->position = position;
    e->firstFace = first;
    e->secondFace = second;
    e->thirdFace = third;
    e->partner = partner;
    e->onViewingEdge = false;
    e->segmentEnd = -1;
    e->index = int(vertices_.size());
    HullVertex* raw = e.get();
    vertices_.push_back(std::move(e));
    for (ConeFace* x : {third, first, second}) {
        x->faceVertices.push_back(raw);
        x->tripleVertices.push_back(raw);
    }
    return raw;
}

namespace
{

// The vertices on which an edge bounded by `code` may end: the ray vertices
// of the bounding face (its start ray) or of its next face (its end ray).
// Null for code 4, where no ray bounds the edge.
const std::vector<HullVertex*>* candidateList(unsigned char code, ConeFace* f, ConeFace* g)
{
    ConeFace* bounding = code <= 1 ? f : (code <= 3 ? g : nullptr);
    if (!bounding)
        return nullptr;
    if (code == 0 || code == 2)
        return &bounding->rayVertices;
    return bounding->next ? &bounding->next->rayVertices : nullptr;
}

void linkBack(HullVertex* q, HullVertex* p, const ConeFace* f, const ConeFace* g, bool overwrite)
{
    if (q->firstFace == f || q->firstFace == g) {
        if (overwrite || !q->linkA)
            q->linkA = p;
    } else if (overwrite || !q->linkB) {
        q->linkB = p;
    }
}

bool onFaces(const HullVertex* q, const ConeFace* a, const ConeFace* b, const ConeFace* c)
{
    const auto in = [&](const ConeFace* x) { return x == a || x == b || x == c; };
    return in(q->firstFace) && in(q->secondFace) && in(q->thirdFace);
}

} // namespace

ConeFace* EPVH::closeEdge(HullVertex* p, ConeFace* f, ConeFace* g, const Eigen::Vector3d& d, int mode,
                          HullVertex*& link, Eigen::Vector3d& end)
{
    unsigned char code = 4;
    end = nextBoundingRay(p->position, d, *f, *g, mode, code);
    int cam = -1, contour = -1, edge = -1;
    if (!clipByOtherCameras(f->camera, g->camera, p->position, end, cam, contour, edge)) {
        // The edge ends on a viewing edge bounding f or g (none for code 4:
        // the link then stays open).
        if (const std::vector<HullVertex*>* list = candidateList(code, f, g))
            for (HullVertex* q : *list)
                if (q != p && q->hasFace(f) && q->hasFace(g)) {
                    link = q;
                    linkBack(q, p, f, g, false);
                }
        return nullptr;
    }
    ConeFace* dFace = face(cam, contour, edge);
    bool found = false;
    for (HullVertex* q : dFace->tripleVertices)
        if (onFaces(q, f, dFace, g)) {
            found = true;
            link = q;
            linkBack(q, p, f, g, true);
            q->thirdFace->faceVertices.push_back(q);
            q->firstFace->faceVertices.push_back(q);
            q->secondFace->faceVertices.push_back(q);
        }
    return found ? nullptr : dFace;
}

void EPVH::traceFrom(HullVertex* p)
{
    ++traceCounter_;
    for (;;) {
        if (traceCounter_ > traceLimit_)
            return;

        // First direction: along the line where the first and third faces
        // meet; a new triple point there is traced depth first.
        ConeFace* f = p->firstFace;
        ConeFace* g = p->thirdFace;
        if (!p->linkA && f && g) {
            const int mode = p->onViewingEdge ? (p->segmentEnd == 1 ? 1 : 0) : -1;
            Eigen::Vector3d end;
            if (ConeFace* cut = closeEdge(p, f, g, g->normal.cross(f->normal), mode, p->linkA, end)) {
                p->linkA = makeTriplePoint(end, f, g, cut, p);
                traceFrom(p->linkA);
            }
        }
        if (p->linkB)
            return;

        // Second direction: along the line where the second and third faces
        // meet; a new triple point there is traced next, in this loop.
        ConeFace* f2 = p->secondFace;
        if (!f2 || !g)
            return;
        const int mode = p->onViewingEdge ? (p->segmentEnd != 1 ? 1 : 0) : -1;
        Eigen::Vector3d end;
        ConeFace* cut = closeEdge(p, f2, g, f2->normal.cross(g->normal), mode, p->linkB, end);
        if (!cut)
            return;
        p->linkB = makeTriplePoint(end, g, f2, cut, p);
        p = p->linkB;
        ++traceCounter_;
    }
}

} // namespace hv
