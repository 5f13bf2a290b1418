#ifndef HV_HULLRECORDS_H
#define HV_HULLRECORDS_H

#include <Eigen/Core>

#include <vector>

namespace hv
{

struct HullVertex;

// Names one cone face: edge `edge` (from point edge to point edge + 1,
// cyclically) of contour `contour` of camera `camera`; -1 everywhere = none.
struct FaceRef {
    int camera = -1;
    int contour = -1;
    int edge = -1;
};

// One planar face of a camera's viewing cone, spanned by the camera centre
// and one contour edge. World frame; rays are unit directions. Owned by the
// hull; the vertex lists hold links only.
struct ConeFace {
    int camera = -1;
    int contour = -1;
    int edge = -1;
    int startViewingEdge = -1;                        // flat vertex index of the viewing edge through the start vertex
    int endViewingEdge = -1;                          // the same for the end vertex
    Eigen::Vector3d normal = Eigen::Vector3d::Zero(); // zero for a degenerate edge
    Eigen::Vector3d startRay = Eigen::Vector3d::Zero();
    Eigen::Vector3d endRay = Eigen::Vector3d::Zero();
    std::vector<HullVertex*> rayVertices;    // vertices on the viewing edge through the start vertex
    std::vector<HullVertex*> faceVertices;   // every vertex found on the face (a re-found triple point twice)
    std::vector<HullVertex*> tripleVertices; // triple points made by tracing on this face
    ConeFace* previous = nullptr;
    ConeFace* next = nullptr;
};

// A stretch of one contour vertex's viewing ray inside the cones seen so far.
// Depths are ray parameters against the reference camera and are kept when
// later cameras move the end points.
struct ViewingEdgeSegment {
    Eigen::Vector3d startPoint = Eigen::Vector3d::Zero();
    Eigen::Vector3d endPoint = Eigen::Vector3d::Zero();
    double startDepth = 0.0;
    double endDepth = 0.0;
    FaceRef faceBefore; // own face ending at the ray's contour vertex
    FaceRef faceAfter;  // own face starting there
    FaceRef startGenerator;
    FaceRef endGenerator;
    HullVertex* startVertex = nullptr;
    HullVertex* endVertex = nullptr;
};

// A vertex of the hull: the meeting point of three cone faces. Owned by the
// hull; every pointer here is a link.
struct HullVertex {
    HullVertex* linkA = nullptr;   // along the line where the first and third faces meet
    HullVertex* linkB = nullptr;   // along the line where the second and third faces meet
    HullVertex* partner = nullptr; // rest of the viewing edge, or the vertex tracing came from
    ConeFace* firstFace = nullptr;
    ConeFace* secondFace = nullptr;
    ConeFace* thirdFace = nullptr;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    int index = -1;
    bool onViewingEdge = false;
    int segmentEnd = -1; // 0 segment start, 1 segment end, -1 triple point

    bool hasFace(const ConeFace* f) const { return firstFace == f || secondFace == f || thirdFace == f; }
};

} // namespace hv

#endif
