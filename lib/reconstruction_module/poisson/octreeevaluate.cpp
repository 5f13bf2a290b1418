/*
 * Evaluates the solved implicit function at lattice points and finds where the iso-surface crosses
 * cell edges. Values are sums of B-spline products read from tables in fData, so those must be
 * filled before centreValue, cornerValue or pointValue runs; isoValue fills them itself before it
 * averages the function. The edge queries read the marching cubes cases stored in the nodes, so
 * they are meaningful once the corners are classified. Where cells of different size share an
 * edge, the queries follow the subdivided side, which gives neighbouring cells a common root.
 */
#include "octree.h"

#include "cubeindex.h"
#include "marchingcubestables.h"
#include "octreewalks.h"

#include "common_libs/util/taskpool.h"

#include <cmath>
#include <limits>

namespace hv
{
namespace poisson
{

namespace
{

constexpr int kNodesPerTask = 1024;

// Sum of v_x v_y v_z value over the neighbour blocks of depths 0..d.
float blockSum(const ReadOnlyNeighbourCache& cache, int depth, const float* samples, const std::size_t row[3])
{
    float value = 0;
    // The cache must have just looked up the evaluated node: block d then holds the neighbourhood
    // of its ancestor at depth d. One cell to either side is enough for supports up to three cells
    // wide, hence the width <= 3 tests before this path is chosen.
    for (int d = 0; d <= depth; ++d) {
        const NeighbourBlock& b = cache.blocks[d];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    if (const OctNode* n = b.neighbours[i][j][k])
                        value += samples[row[0] + n->offsets[0]] * samples[row[1] + n->offsets[1]] *
                                 samples[row[2] + n->offsets[2]] * n->data.value;
    }
    return value;
}

float term(const OctNode* n, const float* samples, const std::size_t row[3])
{
    return samples[row[0] + n->offsets[0]] * samples[row[1] + n->offsets[1]] * samples[row[2] + n->offsets[2]] *
           n->data.value;
}

} // namespace

float Octree::centreValue(const OctNode* node)
{
    return centreValue(node, readOnlyCache);
}

// Nodes down to this depth come from the neighbour blocks, deeper ones from a walk down the
// children. A degree-2 spline is zero from one and a half cells off its centre, so among the finer
// nodes those touching the point are enough.
float Octree::centreValue(const OctNode* node, ReadOnlyNeighbourCache& cache) const
{
    const int D = maxDepth();
    cache.lookup(node);
    int g[3];
    centreIndex(node, g);
    const std::size_t row[3] = {std::size_t(g[0]) * fData.functionCount, std::size_t(g[1]) * fData.functionCount,
                                std::size_t(g[2]) * fData.functionCount};
    const float* samples = fData.valueSamples.data();
    float value = blockSum(cache, node->depth, samples, row);
    (void)D;
    if (node->children)
        for (int c = 0; c < 8; ++c) {
            const OctNode* n = &node->children[c];
            while (true) {
                value += term(n, samples, row);
                if (!n->children)
                    break;
                // Child c meets the centre at its own corner 7 - c, and further down the child of
                // that number keeps touching it. For c = 2 the walk takes child 2, then its child
                // 5, then child 5 again until a leaf.
                n = &n->children[7 - c];
            }
        }
    return value;
}

float Octree::cornerValue(const OctNode* node, int corner)
{
    return cornerValue(node, corner, readOnlyCache);
}

// Two leaves asking for the same corner may add the terms in different orders and differ in the
// last bits, so classifyCorners takes one answer per corner within a block.
float Octree::cornerValue(const OctNode* node, int corner, ReadOnlyNeighbourCache& cache) const
{
    const int D = maxDepth();
    NeighbourBlock& own = cache.lookup(node);
    int g[3];
    node->cornerKey(corner, D, g);
    const std::size_t row[3] = {std::size_t(g[0]) * fData.functionCount, std::size_t(g[1]) * fData.functionCount,
                                std::size_t(g[2]) * fData.functionCount};
    const float* samples = fData.valueSamples.data();
    float value = blockSum(cache, node->depth, samples, row);
    int cx, cy, cz;
    CubeIndex::factorCorner(corner, cx, cy, cz);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                const OctNode* n = own.neighbours[cx + i][cy + j][cz + k];
                if (!n || !n->children)
                    continue;
                // Each of the eight cells around the corner is entered by the child facing it. For
                // corner 0, i = j = k = 0 picks the diagonal neighbour at [0][0][0] and its child
                // 7, while i = j = k = 1 picks the node itself and its child 0.
                const int c = 7 - (i + 2 * j + 4 * k);
                n = &n->children[c];
                while (true) {
                    value += term(n, samples, row);
                    if (!n->children)
                        break;
                    n = &n->children[c];
                }
            }
    return value;
}

// Walks from the root instead of using a neighbour cache, so the result depends on the lattice
// point alone and not on the leaf that asks.
float Octree::pointValue(const int grid[3]) const
{
    PointValueAccumulator acc;
    acc.valueSamples = fData.valueSamples.data();
    for (int a = 0; a < 3; ++a)
        acc.rowStart[a] = std::size_t(grid[a]) * fData.functionCount;
    visitNodesNearPoint(maxDepth(), grid, const_cast<OctNode*>(&tree), width, acc, 1);
    return acc.value;
}

// Reads the derivative table too, so the tables must have been computed with D_VALUE_FLAG; those
// left by isoValue lack it.
ValueAndGradient Octree::pointValueAndGradient(const int grid[3]) const
{
    PointValueNormalAccumulator acc;
    acc.valueSamples = fData.valueSamples.data();
    acc.derivativeSamples = fData.derivativeSamples.data();
    for (int a = 0; a < 3; ++a)
        acc.rowStart[a] = std::size_t(grid[a]) * fData.functionCount;
    visitNodesNearPoint(maxDepth(), grid, const_cast<OctNode*>(&tree), width, acc, 1);
    ValueAndGradient r;
    r.value = acc.value;
    for (int a = 0; a < 3; ++a)
        r.gradient[a] = acc.gradient[a];
    return r;
}

// Averages the function over the centres of nodes with sample weight, inner nodes included. If
// there are none the result is NaN, and comparisons against that are false.
float Octree::isoValue()
{
    const int D = maxDepth();
    readOnlyCache.resize(D);
    fData.computeSampleTables(FunctionData<2, float>::VALUE_FLAG, 0, 0);
    std::vector<const OctNode*> weighted;
    for (const OctNode* n = OctNode::nextNode(&tree, nullptr); n; n = OctNode::nextNode(&tree, n))
        if (n->data.centreWeight > 1e-6f)
            weighted.push_back(n);
    // Values in parallel (one neighbour cache per task), summed in tree order.
    std::vector<float> values(weighted.size());
    const int count = int(weighted.size());
    // Rounds up so that a partial chunk gets a task: 2049 nodes give 3 chunks, the last with one
    // node.
    const int chunks = (count + kNodesPerTask - 1) / kNodesPerTask;
    util::TaskPool::instance().parallelFor(chunks, [&](int c) {
        ReadOnlyNeighbourCache cache;
        cache.resize(D);
        const int i0 = c * kNodesPerTask, i1 = std::min(count, i0 + kNodesPerTask);
        for (int i = i0; i < i1; ++i) {
            if (width <= 3) {
                values[i] = centreValue(weighted[i], cache);
            } else {
                int g[3];
                centreIndex(weighted[i], g);
                values[i] = pointValue(g);
            }
        }
    });
    double sum = 0, weight = 0;
    for (int i = 0; i < count; ++i) {
        sum += double(values[i]) * weighted[i]->data.centreWeight;
        weight += weighted[i]->data.centreWeight;
    }
    if (weight == 0)
        return std::numeric_limits<float>::quiet_NaN();
    return float(sum / weight);
}

bool Octree::isBoundaryFace(const OctNode* node, int face, int blockDepth)
{
    if (blockDepth < 0)
        return false;
    if (node->depth <= blockDepth)
        return true;
    int axis, side;
    CubeIndex::factorFace(face, axis, side);
    const int o = node->integerOffset(axis);
    // The face lies on a block plane when its coordinate is a multiple of 2^(depth - blockDepth);
    // both sides are doubled here. At depth 4 with blockDepth 2, offset 3 and side 1 give 8 % 8 ==
    // 0, a boundary, while side 0 leaves 6.
    const int modulus = 1 << (node->depth - blockDepth + 1);
    return (2 * (o + side)) % modulus == 0;
}

bool Octree::isBoundaryEdge(const OctNode* node, int edge, int blockDepth)
{
    if (blockDepth < 0)
        return false;
    if (node->depth <= blockDepth)
        return true;
    int o, i, j, a1, a2;
    CubeIndex::factorEdge(edge, o, i, j);
    CubeIndex::crossAxes(o, a1, a2);
    const int modulus = 1 << (node->depth - blockDepth);
    // One of the two crossing coordinates on a block plane is enough, since the whole edge then
    // lies in that plane.
    return (node->integerOffset(a1) + i) % modulus == 0 || (node->integerOffset(a2) + j) % modulus == 0;
}

namespace
{

// The node that carries edge e at the finest level next to node: node itself,
// or a same-depth neighbour across a face or the edge that has children.
const OctNode* finestAlongEdge(const OctNode* node, int e, int maxDepth, int& ePrime)
{
    ePrime = e;
    if (node->depth >= maxDepth)
        return node;
    int f1, f2;
    CubeIndex::facesOfEdge(e, f1, f2);
    if (const OctNode* n = node->findFaceNeighbour(f1); n && n->children) {
        ePrime = CubeIndex::reflectEdgeAcrossFace(e, f1);
        return n;
    }
    if (const OctNode* n = node->findFaceNeighbour(f2); n && n->children) {
        ePrime = CubeIndex::reflectEdgeAcrossFace(e, f2);
        return n;
    }
    if (const OctNode* n = node->findEdgeNeighbour(e); n && n->children) {
        ePrime = CubeIndex::reflectEdgeAcrossEdge(e);
        return n;
    }
    return node;
}

long long edgeKey(const OctNode* leaf, int e, int maxDepth)
{
    int o, i, j, a1, a2;
    CubeIndex::factorEdge(e, o, i, j);
    CubeIndex::crossAxes(o, a1, a2);
    // Corner positions are scaled to the finest lattice so that neighbours agree. With maxDepth 3
    // at depth 2, offset 1 with i = 1 and offset 2 with i = 0 both give 2 << 2 = 8.
    const long long g1 = (long long)(leaf->integerOffset(a1) + i) << (maxDepth - leaf->depth + 1);
    const long long g2 = (long long)(leaf->integerOffset(a2) + j) << (maxDepth - leaf->depth + 1);
    // The two positions get 20 bits each, which holds up to maxDepth 18. The last field is the
    // function index along the edge, which keeps successive edges on one line apart.
    return (long long)o | (g1 << 5) | (g2 << 25) | ((long long)leaf->offsets[o] << 45);
}

} // namespace

int Octree::edgeRootCount(const OctNode* node, int e, int maxDepthIn) const
{
    int ePrime;
    const OctNode* finest = finestAlongEdge(node, e, maxDepthIn, ePrime);
    if (finest->children) {
        int c1, c2;
        CubeIndex::edgeCorners(ePrime, c1, c2);
        // The children at the edge's two ends carry its halves under the same edge number, and
        // each half looks for finer neighbours again.
        return edgeRootCount(&finest->children[c1], ePrime, maxDepthIn) +
               edgeRootCount(&finest->children[c2], ePrime, maxDepthIn);
    }
    return MarchingCubesTables::edgeHasRoot(finest->data.index, ePrime) ? 1 : 0;
}

int Octree::findEdgeRoot(const OctNode* node, int e, int maxDepthIn, EdgeRoot& out) const
{
    // The node's own case decides first: equal signs at both ends mean no root here, even if finer
    // cells hold two that edgeRootCount would report.
    if (!(MarchingCubesTables::caseEdges[node->data.index & 255] & (1 << e)))
        return 0;
    int ePrime;
    const OctNode* finest = finestAlongEdge(node, e, maxDepthIn, ePrime);
    if (finest->children) {
        int c1, c2;
        CubeIndex::edgeCorners(ePrime, c1, c2);
        if (findEdgeRoot(&finest->children[c1], ePrime, maxDepthIn, out))
            return 1;
        if (findEdgeRoot(&finest->children[c2], ePrime, maxDepthIn, out))
            return 1;
        return 0;
    }
    out.node = const_cast<OctNode*>(finest);
    out.edge = ePrime;
    out.key = edgeKey(finest, ePrime, maxDepthIn);
    return 1;
}

// Climbs while the root's edge is part of the parent's edge. The first parent edge without a
// crossing has equal signs at its ends, so the roots on it come in pairs and the partner is sought
// on the other half. Returns 0 if the edge runs inside a parent or the top is reached.
int Octree::findEdgeRootPair(const EdgeRoot& r, int maxDepthIn, EdgeRoot& out) const
{
    int c1, c2;
    CubeIndex::edgeCorners(r.edge, c1, c2);
    const OctNode* n = r.node;
    while (n->parent) {
        const int c = n->childIndex();
        if (c != c1 && c != c2)
            return 0;
        const OctNode* p = n->parent;
        if (!MarchingCubesTables::edgeHasRoot(p->data.index, r.edge))
            return findEdgeRoot(&p->children[c == c1 ? c2 : c1], r.edge, maxDepthIn, out);
        n = p;
    }
    return 0;
}

// Counts roots on the edges that subdivide the face, not on its outline. Two diagonally opposite
// children own two of the four inner edges each, so none is counted twice; the recursion adds the
// finer crosses. A nonzero count means a single undivided leaf on the other side cannot match this
// face.
int Octree::interiorFaceRootCount(const OctNode* node, int f, int maxDepthIn) const
{
    if (!node->children)
        return 0;
    int k[4];
    CubeIndex::faceCorners(f, k[0], k[1], k[2], k[3]);
    int axis, side;
    CubeIndex::factorFace(f, axis, side);
    using CubeIndex::edgeIndex;
    const OctNode* c0 = &node->children[k[0]];
    const OctNode* c3 = &node->children[k[3]];
    int count = 0;
    if (axis == 0) {
        count += edgeRootCount(c0, edgeIndex(1, side, 1), maxDepthIn) +
                 edgeRootCount(c0, edgeIndex(2, side, 1), maxDepthIn) +
                 edgeRootCount(c3, edgeIndex(1, side, 0), maxDepthIn) +
                 edgeRootCount(c3, edgeIndex(2, side, 0), maxDepthIn);
    } else if (axis == 1) {
        count += edgeRootCount(c0, edgeIndex(0, side, 1), maxDepthIn) +
                 edgeRootCount(c0, edgeIndex(2, 1, side), maxDepthIn) +
                 edgeRootCount(c3, edgeIndex(0, side, 0), maxDepthIn) +
                 edgeRootCount(c3, edgeIndex(2, 0, side), maxDepthIn);
    } else {
        count += edgeRootCount(c0, edgeIndex(0, 1, side), maxDepthIn) +
                 edgeRootCount(c0, edgeIndex(1, 1, side), maxDepthIn) +
                 edgeRootCount(c3, edgeIndex(0, 0, side), maxDepthIn) +
                 edgeRootCount(c3, edgeIndex(1, 0, side), maxDepthIn);
    }
    for (int q = 0; q < 4; ++q)
        if (node->children[k[q]].children)
            count += interiorFaceRootCount(&node->children[k[q]], f, maxDepthIn);
    return count;
}

} // namespace poisson
} // namespace hv
