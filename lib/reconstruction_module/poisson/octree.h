#ifndef HV_POISSON_OCTREE_H
#define HV_POISSON_OCTREE_H

#include "coredmeshdata.h"
#include "functiondata.h"
#include "hvpoisson_export.h"
#include "octnode.h"
#include "sparsematrix.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace hv
{
namespace poisson
{

// A crossing on the finest leaf edge that carries it; leaves sharing that edge
// produce the same key.
struct EdgeRoot {
    OctNode* node = nullptr;
    int edge = 0;
    long long key = 0;
};

// Value and gradient of the implicit function at a lattice corner.
struct ValueAndGradient {
    float value = 0;
    float gradient[3] = {0, 0, 0};
};

// A piece of an iso-curve on a leaf face, from one root key to another.
struct IsoSegment {
    long long from;
    long long to;
};

// The adaptive octree of Poisson surface reconstruction over the unit cube,
// degree-2 B-splines, 32-bit reals. One tree serves one run of the mesher:
// build from oriented samples, refine, compute the divergence, solve level by
// level, extract the iso-surface.
//
// Positions inside the tree are in the unit cube; the lattice of corner keys
// and sample tables has 2^(maxDepth+1) intervals per axis.
// Threading: every operation is called from one thread; some parallel loops
// inside (Laplacian rows, divergence, corner values, root positions) run on
// the process's task pool and only read the tree. The process-wide pools and
// OctNodeData::indexMode must not be used by another tree at the same time.
// Bad input: samples outside the cube or with short or invalid normals are
// skipped; running out of memory throws.
class HVPOISSON_EXPORT Octree
{
public:
    static constexpr int Degree = 2;

    NeighbourCache neighbourCache;
    ReadOnlyNeighbourCache readOnlyCache;
    float radius = 0;
    int width = 0;
    std::unique_ptr<std::vector<Point3f>> normals;
    float postNormalSmooth = 0;
    OctNode tree;
    FunctionData<2, float> fData;

    Octree();
    ~Octree();
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    int maxDepth() const { return fData.depth; }

    // Tree growth and splatting.
    int buildFromSamples(const std::vector<Point3f>& points, const std::vector<Point3f>& pointNormals, int maxDepth,
                         int splatDepth, float samplesPerNode, float boundingScale, Point3f& centre, float& scale,
                         int adaptiveSampleDepth, int normalsAsConfidence);
    void addSampleWeight(OctNode* node, const Point3f& position, float weight);
    float inverseDensity(OctNode* node, const Point3f& position);
    float estimateSampleDepth(OctNode* node, const Point3f& position, float samplesPerNode, double& depth,
                              double& weight);
    void NonLinearSplatOrientedPoint(OctNode* node, const Point3f& position, const Point3f& normal);
    void NonLinearSplatOrientedPoint(const Point3f& position, const Point3f& normal, int splatDepth,
                                     float samplesPerNode, int minDepth, int maxDepth);
    void refineNearSamples(int refineDistance);
    void refineNearDivergence(int refineDistance);
    void refineAround(OctNode* node, int targetDepth);

    // Divergence and solve.
    void computeDivergence();
    int solveAllDepths(int solverBlockDepth);
    int solveDepth(int depth, const SortedNodeList& list);
    int solveDepthInBlocks(int depth, int blockDepth, const SortedNodeList& list);
    int buildDepthMatrix(SymmetricSparseMatrix& matrix, int depth, const SortedNodeList& list);
    int buildBlockMatrix(SymmetricSparseMatrix& matrix, int depth, const std::vector<int>& variables, int count,
                         const OctNode* blockNode, float blockRadius, const SortedNodeList& list);
    // One Laplacian row of node (list position row) at its depth, as the row
    // builder gathers it; columnOffset is subtracted from the column indices.
    void gatherLaplacianRow(const OctNode* node, int columnOffset, std::vector<RowEntry>& row) const;

    // Evaluations of the solved function (sample tables with the value flag).
    float centreValue(const OctNode* node);
    float centreValue(const OctNode* node, ReadOnlyNeighbourCache& cache) const;
    float cornerValue(const OctNode* node, int corner);
    float cornerValue(const OctNode* node, int corner, ReadOnlyNeighbourCache& cache) const;
    float pointValue(const int grid[3]) const;
    ValueAndGradient pointValueAndGradient(const int grid[3]) const;
    float isoValue();

    // Iso-surface extraction.
    static bool isBoundaryFace(const OctNode* node, int face, int blockDepth);
    static bool isBoundaryEdge(const OctNode* node, int edge, int blockDepth);
    int edgeRootCount(const OctNode* node, int edge, int maxDepth) const;
    int findEdgeRoot(const OctNode* node, int edge, int maxDepth, EdgeRoot& out) const;
    int findEdgeRootPair(const EdgeRoot& r, int maxDepth, EdgeRoot& out) const;
    int interiorFaceRootCount(const OctNode* node, int face, int maxDepth) const;

    void extractIsoSurface(float isoValue, CoredMeshData& mesh, int rootFit, int centroid, int keepPolygons);
    void extractIsoSurfaceInBlocks(float isoValue, int blockLevels, CoredMeshData& mesh, int rootFit, int centroid,
                                   int keepPolygons);
    void classifyCorners(float isoValue, int blockDepth);
    void makeLeavesConsistent(float isoValue, int maxDepth, int blockDepth);
    void makeLeavesConsistent(OctNode* leaf, float isoValue, int maxDepth, int blockDepth);
    void splitLeaf(OctNode* leaf, float isoValue, int maxDepth);

    using RootMap = std::unordered_map<long long, int>;
    using NormalCache = std::unordered_map<long long, ValueAndGradient>;
    int placeBoundaryRoots(int blockDepth, float isoValue, RootMap& boundaryRoots, NormalCache& boundaryNormals,
                           CoredMeshData& mesh, int rootFit);
    int placeRoots(OctNode* leaf, int blockDepth, float isoValue, RootMap& boundaryRoots, RootMap* interiorRoots,
                   NormalCache& boundaryNormals, NormalCache* interiorNormals, std::vector<Point3f>* interiorPositions,
                   CoredMeshData& mesh, int rootFit);
    int rootPosition(const EdgeRoot& root, float isoValue, Point3f& position, NormalCache& normals, int rootFit) const;
    void collectIsoEdges(OctNode* leaf, const RootMap& boundaryRoots, const RootMap* interiorRoots, int blockDepth,
                         std::vector<IsoSegment>& segments) const;
    static int linkEdgeLoops(std::vector<IsoSegment> segments, std::vector<std::vector<IsoSegment>>& loops);
    int addLeafPolygons(OctNode* leaf, CoredMeshData& mesh, const RootMap& boundaryRoots, const RootMap* interiorRoots,
                        const std::vector<Point3f>* interiorPositions, int offset, int blockDepth, int centroid,
                        int keepPolygons) const;
    static int addLoopPolygons(CoredMeshData& mesh, const std::vector<CoredVertex>& loop,
                               const std::vector<Point3f>* interiorPositions, int offset, int centroid,
                               int keepPolygons);

    // Grid helpers: centre index of a node along each axis on the lattice of
    // 2^(maxDepth+1) intervals.
    void centreIndex(const OctNode* node, int c[3]) const;

private:
    int leafPolygons(OctNode* leaf, CoredMeshData& sink, const std::vector<Point3f>& inCore,
                     const RootMap& boundaryRoots, const RootMap* interiorRoots,
                     const std::vector<Point3f>* interiorPositions, int offset, int blockDepth, int centroid,
                     int keepPolygons) const;
    static int loopPolygons(CoredMeshData& mesh, const std::vector<Point3f>& inCore,
                            const std::vector<CoredVertex>& loop, const std::vector<Point3f>* interiorPositions,
                            int offset, int centroid, int keepPolygons);
    void addPolygonsOfLeaves(const std::vector<OctNode*>& leaves, CoredMeshData& mesh, const RootMap& boundaryRoots,
                             const RootMap* interiorRoots, const std::vector<Point3f>* interiorPositions, int offset,
                             int blockDepth, int centroid, int keepPolygons) const;
    void cornerValuesOfLeaf(const OctNode* leaf, std::unordered_map<long long, float>* cache, float values[8],
                            ReadOnlyNeighbourCache& neighbours) const;
    void setLeafCase(OctNode* leaf, const float values[8], float isoValue);
    void projectSolution(int depth, const SymmetricSparseMatrix& matrix, const DenseVector& x,
                         const SortedNodeList& list, const std::vector<int>& rowNodes, float r,
                         const OctNode* restrictTo, int blockDepth);
};

} // namespace poisson
} // namespace hv

#endif
