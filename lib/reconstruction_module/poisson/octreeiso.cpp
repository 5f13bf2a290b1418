/*
 * Turns the solved function into a polygon mesh by marching cubes on the adaptive octree.
 * classifyCorners stores a case in the leaves and, when working in blocks, splits leaves that face
 * finer, crossed neighbours over a block boundary. Then vertices are placed on crossed edges, and
 * last the segments of a leaf are linked into loops and turned into polygons. The order matters:
 * splitting changes the set of leaves, and polygons find their vertices by edge key. Costly steps
 * run on the task pool, but results are stored in leaf order, so the output does not depend on
 * scheduling.
 */
#include "octree.h"

#include "cubeindex.h"
#include "looptriangulation.h"
#include "marchingcubestables.h"
#include "octreewalks.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_set>

namespace hv
{
namespace poisson
{

namespace
{

// Changing these sizes moves the task borders but not the mesh, because results go to fixed slots
// and are appended in order.
constexpr int kLeavesPerTask = 256;
constexpr int kRootsPerTask = 256;

using CornerCache = std::unordered_map<long long, float>;

bool hasCrossing(const OctNode* n)
{
    return MarchingCubesTables::caseEdges[n->data.index & 255] != 0;
}

std::vector<OctNode*> leavesOf(OctNode* root)
{
    std::vector<OctNode*> leaves;
    for (OctNode* l = OctNode::nextLeaf(root, nullptr); l; l = OctNode::nextLeaf(root, l))
        leaves.push_back(l);
    return leaves;
}

// A root waiting for its position: the key's vertex goes to the in-core points
// or (interior) to the out-of-core points.
struct PendingRoot {
    EdgeRoot root;
    bool interior;
};

} // namespace

// Ancestors only gain bits here, so their indices must be zero beforehand. Call it from one
// thread, as sibling leaves write to the same parent. The inner nodes' cases are needed later by
// findEdgeRoot and findEdgeRootPair.
void Octree::setLeafCase(OctNode* leaf, const float values[8], float iso)
{
    leaf->data.index = MarchingCubesTables::caseIndex(values, iso);
    // The corner a leaf shares with its parent is the one numbered like the
    // leaf; its bit is the parent's too, and so on up a chain of same-numbered
    // children.
    const OctNode* n = leaf;
    while (n->parent) {
        const int c = n->childIndex();
        const int bit = MarchingCubesTables::cornerBit(c);
        if (!(n->data.index & bit))
            break;
        n->parent->data.index |= bit;
        n = n->parent;
        // Child 5 of a child 5 shares its corner 5 with the grandparent too, so the climb goes on;
        // child 5 of a child 2 shares it with the parent alone and stops.
        if (!n->parent || n->childIndex() != c)
            break;
    }
}

void Octree::cornerValuesOfLeaf(const OctNode* leaf, CornerCache* cache, float values[8],
                                ReadOnlyNeighbourCache& neighbours) const
{
    const int D = maxDepth();
    for (int c = 0; c < 8; ++c) {
        int g[3];
        const long long key = leaf->cornerKey(c, D, g);
        if (cache) {
            auto it = cache->find(key);
            if (it != cache->end()) {
                values[c] = it->second;
                continue;
            }
        }
        // The neighbour cache covers supports of up to three cells; wider ones need the full walk
        // from the root.
        values[c] = width <= 3 ? cornerValue(leaf, c, neighbours) : pointValue(g);
        if (cache)
            cache->emplace(key, values[c]);
    }
}

// Reads the value tables without computing them, so they must already be filled, as isoValue does.
void Octree::classifyCorners(float iso, int blockDepth)
{
    const int D = maxDepth();
    SortedNodeList list;
    list.build(&tree, 0);
    // Inner nodes are cleared as well, because setLeafCase adds bits to them and would otherwise
    // mix in leftovers.
    for (OctNode* n : list.nodes)
        n->data.index = 0;
    OctNodeData::indexMode = false;
    util::TaskPool& pool = util::TaskPool::instance();

    // Leaves shallower than the block depth: no cache.
    std::vector<OctNode*> shallow;
    // These leaves are larger than a block and belong to none, so the loop over blocks below does
    // not reach them.
    for (OctNode* l = OctNode::nextLeaf(&tree, nullptr); l; l = OctNode::nextLeaf(&tree, l))
        if (l->depth < blockDepth)
            shallow.push_back(l);
    {
        std::vector<float> values(shallow.size() * 8);
        const int count = int(shallow.size());
        pool.parallelFor((count + kLeavesPerTask - 1) / kLeavesPerTask, [&](int t) {
            ReadOnlyNeighbourCache cache;
            cache.resize(D);
            for (int i = t * kLeavesPerTask; i < std::min(count, (t + 1) * kLeavesPerTask); ++i)
                cornerValuesOfLeaf(shallow[i], nullptr, &values[8 * i], cache);
        });
        // The cases are set after the parallel part, since leaves with a common parent update the
        // same index.
        for (int i = 0; i < count; ++i)
            setLeafCase(shallow[i], &values[8 * i], iso);
    }

    // Each block: a corner's value is the one computed for the first leaf (in
    // leaf order) that asks for it, as with a cache filled in that order. The
    // askers are found first, the values computed in parallel, then the cases
    // set in leaf order.
    if (blockDepth >= 0 && blockDepth < list.depthCount) {
        // Nodes at the block depth are the blocks, each handled with its own corner table, which
        // bounds the table to one block's leaves.
        for (int k = list.depthStart[blockDepth]; k < list.depthStart[blockDepth + 1]; ++k) {
            const std::vector<OctNode*> leaves = leavesOf(list.nodes[k]);
            const int count = int(leaves.size());
            std::unordered_map<long long, int> firstAsker;
            firstAsker.reserve(leaves.size() * 2);
            std::vector<int> slot(leaves.size() * 8);
            std::vector<int> askers;
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < 8; ++c) {
                    // An asker packs leaf and corner as 8 * i + c, so 21 means corner 5 of leaf 2.
                    // If the corner is already known, emplace leaves the first entry alone and the
                    // slot points to that one.
                    auto [it, inserted] = firstAsker.emplace(leaves[i]->cornerKey(c, D), int(askers.size()));
                    if (inserted)
                        askers.push_back(8 * i + c);
                    slot[8 * i + c] = it->second;
                }
            std::vector<float> unique(askers.size());
            const int ucount = int(askers.size());
            pool.parallelFor((ucount + 8 * kLeavesPerTask - 1) / (8 * kLeavesPerTask), [&](int t) {
                ReadOnlyNeighbourCache cache;
                cache.resize(D);
                for (int u = t * 8 * kLeavesPerTask; u < std::min(ucount, (t + 1) * 8 * kLeavesPerTask); ++u) {
                    const OctNode* leaf = leaves[askers[u] / 8];
                    const int c = askers[u] % 8;
                    // The first asker's leaf matters on this path, because cornerValue sums in an
                    // order that depends on the leaf.
                    if (width <= 3) {
                        unique[u] = cornerValue(leaf, c, cache);
                    } else {
                        int g[3];
                        leaf->cornerKey(c, D, g);
                        unique[u] = pointValue(g);
                    }
                }
            });
            for (int i = 0; i < count; ++i) {
                float values[8];
                for (int c = 0; c < 8; ++c)
                    values[c] = unique[slot[8 * i + c]];
                // Leaves of the block that share a corner receive the identical number, so
                // rounding cannot put the corner on different sides of the iso value.
                setLeafCase(leaves[i], values, iso);
            }
        }
    }

    // With blockDepth 0 the whole tree is one block: its boundary faces lie on the cube's surface,
    // where there is no neighbour to agree with.
    if (blockDepth != 0)
        makeLeavesConsistent(iso, D, blockDepth);
}

void Octree::makeLeavesConsistent(float iso, int maxDepthIn, int blockDepth)
{
    for (OctNode* l = OctNode::nextLeaf(&tree, nullptr); l; l = OctNode::nextLeaf(&tree, l))
        makeLeavesConsistent(l, iso, maxDepthIn, blockDepth);
}

// Splits a leaf if a finer neighbour across a block boundary has roots inside the shared face.
// collectIsoEdges uses the leaf's own case on such faces, so without the split the two sides would
// draw different lines.
void Octree::makeLeavesConsistent(OctNode* leaf, float iso, int maxDepthIn, int blockDepth)
{
    if (leaf->children)
        std::printf("Bad Pre-Validate\n");
    bool split = false;
    for (int f = 0; f < 6 && !split; ++f) {
        // A face number holds the axis in f / 2 and the side in f % 2, so f ^ 1 is the same plane
        // seen from the neighbour: face 3 meets the neighbour's face 2.
        OctNode* n = leaf->faceNeighbour(f / 2, f % 2, false);
        if (n && n->children && isBoundaryFace(leaf, f, blockDepth) && interiorFaceRootCount(n, f ^ 1, maxDepthIn))
            split = true;
    }
    if (!split)
        return;
    splitLeaf(leaf, iso, maxDepthIn);
    for (int f = 0; f < 6; ++f) {
        if (!isBoundaryFace(leaf, f, blockDepth) || !interiorFaceRootCount(leaf, f, maxDepthIn))
            continue;
        OctNode* n = leaf->faceNeighbour(f / 2, f % 2, false);
        // The new children may have put roots inside this face, so a neighbour that is still a
        // leaf now has the same problem. It is looked up again after each call because that call
        // may have split it.
        while (n && !n->children) {
            makeLeavesConsistent(n, iso, maxDepthIn, blockDepth);
            n = leaf->faceNeighbour(f / 2, f % 2, false);
        }
    }
}

// Gives the eight children their cases without touching the leaf's own, which stays in use as the
// case of an inner node. Corners taken over from the leaf keep their classification; the new
// points are evaluated here.
void Octree::splitLeaf(OctNode* leaf, float iso, int maxDepthIn)
{
    const int bits = leaf->data.index;
    leaf->initChildren();
    int childBits[8];
    // Child c shares corner c with the leaf, so that one bit can be copied and is not evaluated
    // again.
    for (int c = 0; c < 8; ++c)
        childBits[c] = bits & MarchingCubesTables::cornerBit(c);
    // The 19 new lattice points: per axis 0, 1 or 2 half-edges from the minimum
    // corner; the points with at least one coordinate 1 are new.
    int lo[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = leaf->integerOffset(a) << (maxDepthIn - leaf->depth + 1);
    // Half the leaf's width in lattice steps. With maxDepth 5, a leaf at depth 3 and offset 2
    // starts at 16 and is 8 wide, so its points along the axis are 16, 20 and 24.
    const int half = 1 << (maxDepthIn - leaf->depth);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z) {
                const int ones = (x == 1) + (y == 1) + (z == 1);
                if (!ones)
                    continue;
                float value;
                if (ones == 3 && width <= 3) {
                    // This overload uses the tree's member cache, which must already be sized to
                    // the tree's depth, as isoValue does.
                    value = centreValue(leaf);
                } else {
                    const int g[3] = {lo[0] + x * half, lo[1] + y * half, lo[2] + z * half};
                    value = pointValue(g);
                }
                // A set bit means strictly below the iso value; a value equal to it leaves the bit
                // clear.
                if (!(value < iso))
                    continue;
                // Children touching the point and the point's corner in each.
                for (int c = 0; c < 8; ++c) {
                    const int cx = c & 1, cy = (c >> 1) & 1, cz = (c >> 2) & 1;
                    // The point as a corner of child c, per axis. x = 1 is corner 1 of the lower
                    // child and corner 0 of the upper; x = 0 gives -1 for the upper child, which
                    // does not touch it. An edge midpoint thus reaches two children, a face centre
                    // four and the cell centre eight.
                    const int px = x - cx, py = y - cy, pz = z - cz;
                    if (px < 0 || px > 1 || py < 0 || py > 1 || pz < 0 || pz > 1)
                        continue;
                    childBits[c] |= MarchingCubesTables::cornerBit(CubeIndex::cornerIndex(px, py, pz));
                }
            }
    for (int c = 0; c < 8; ++c)
        leaf->children[c].data.index = childBits[c];
}

// The position depends on the root's finest edge and not on the leaf that asked, so neighbours
// meet in the same vertex. The normal cache is written to, so parallel callers need one each.
int Octree::rootPosition(const EdgeRoot& root, float iso, Point3f& position, NormalCache& normalCache,
                         int rootFit) const
{
    const OctNode* R = root.node;
    if (!MarchingCubesTables::edgeHasRoot(R->data.index, root.edge))
        return 0;
    const int D = maxDepth();
    int c[2];
    CubeIndex::edgeCorners(root.edge, c[0], c[1]);
    ValueAndGradient end[2];
    for (int k = 0; k < 2; ++k) {
        int g[3];
        const long long key = R->cornerKey(c[k], D, g);
        // Edges that meet at a corner share its value and gradient, and the walk behind them is
        // costly enough to keep the result.
        auto it = normalCache.find(key);
        if (it == normalCache.end())
            it = normalCache.emplace(key, pointValueAndGradient(g)).first;
        end[k] = it->second;
    }
    float centre[3], w;
    R->centreAndWidth(centre, w);
    float minimum[3];
    for (int a = 0; a < 3; ++a)
        minimum[a] = float(R->integerOffset(a)) * w;
    int o, i1, i2, a1, a2;
    CubeIndex::factorEdge(root.edge, o, i1, i2);
    CubeIndex::crossAxes(o, a1, a2);
    position[a1] = minimum[a1] + w * float(i1);
    position[a2] = minimum[a2] + w * float(i2);

    const float x0 = end[0].value, x1 = end[1].value;
    // Multiplying by the cell width turns the gradient into a slope per unit of t, where t runs
    // from 0 to 1 along the edge.
    float d0 = end[0].gradient[o] * w, d1 = end[1].gradient[o] * w;
    // Scales both slopes so that their mean equals the rise x1 - x0. The cubic through these
    // values and slopes then loses its cubic term, and a quadratic is left to solve.
    const float s = (x1 - x0) / ((d0 + d1) / 2);
    d0 *= s;
    d1 *= s;
    double roots[2][2];
    // For values -1 and 3, slopes 1 and 3 and iso 0, s is 2 and the slopes become 2 and 6. The
    // equation 2t^2 + 2t - 1 = 0 gives t = 0.366, where a straight line would give 0.25.
    const int n = solveQuadratic(3 * (x1 - x0) - d1 - 2 * d0, d0, x0 - iso, roots, 1e-6);
    double sum = 0;
    int inside = 0;
    for (int k = 0; k < n; ++k) {
        // roots[k][1] is the imaginary part; a complex root is no crossing.
        if (std::fabs(roots[k][1]) > 1e-6)
            continue;
        if (roots[k][0] >= 0 && roots[k][0] <= 1) {
            sum += roots[k][0];
            ++inside;
        }
    }
    float t;
    // If two roots lie on the edge their mean is used, as an edge carries a single vertex. Without
    // a usable root, or with rootFit off, the crossing is interpolated linearly.
    if (inside && rootFit)
        t = float(sum / inside);
    else
        t = (x0 - iso) / (x0 - x1);
    position[o] = minimum[o] + w * t;
    return 1;
}

namespace
{

// Orders the new roots of a set of leaves as the serial placement would,
// computes their positions on the pool and appends them in that order.
struct RootPlacer {
    const Octree* tree;
    float iso;
    int rootFit;
    std::vector<PendingRoot> pending;

    // Appends every pending root; returns the number of vertices added.
    int flush(Octree::RootMap& boundaryRoots, Octree::RootMap* interiorRoots, std::vector<Point3f>* interiorPositions,
              CoredMeshData& mesh)
    {
        const int count = int(pending.size());
        std::vector<Point3f> positions(count);
        // Tasks write neighbouring flags at the same time. In a vector<bool> those would share a
        // byte and race, so chars are used.
        std::vector<char> ok(count, 0);
        util::TaskPool::instance().parallelFor((count + kRootsPerTask - 1) / kRootsPerTask, [&](int t) {
            // One cache per task avoids locking; a corner met by two tasks is simply evaluated
            // twice with the same result.
            Octree::NormalCache cache;
            for (int i = t * kRootsPerTask; i < std::min(count, (t + 1) * kRootsPerTask); ++i)
                ok[i] = char(tree->rootPosition(pending[i].root, iso, positions[i], cache, rootFit));
        });
        int added = 0;
        for (int i = 0; i < count; ++i) {
            if (!ok[i])
                continue;
            if (pending[i].interior) {
                // The point and its copy in interiorPositions are appended together, so a vertex
                // index minus the block's offset finds the position again.
                const int index = mesh.appendOutOfCorePoint(positions[i]);
                (*interiorRoots)[pending[i].root.key] = index;
                interiorPositions->push_back(positions[i]);
            } else {
                boundaryRoots[pending[i].root.key] = int(mesh.inCorePoints.size());
                mesh.inCorePoints.push_back(positions[i]);
            }
            ++added;
        }
        pending.clear();
        return added;
    }
};

// Queues the roots of one leaf that are new to their map, in the order in
// which the serial placement would add them.
struct SeenRoots {
    std::unordered_set<long long> boundary;
    std::unordered_set<long long> interior;
};

void queueLeafRoots(const Octree& tree, OctNode* leaf, int blockDepth, const Octree::RootMap& boundaryRoots,
                    const Octree::RootMap* interiorRoots, SeenRoots& seen, std::vector<PendingRoot>& pending)
{
    if (!hasCrossing(leaf))
        return;
    const int D = tree.maxDepth();
    for (int e = 0; e < 12; ++e) {
        EdgeRoot r;
        if (!tree.findEdgeRoot(leaf, e, D, r))
            continue;
        // Without an interior map every root counts as boundary. Otherwise edges on block planes
        // go to the shared map, which outlives the block, because the neighbouring block needs the
        // same vertex.
        const bool interior = interiorRoots && (blockDepth < 0 || !Octree::isBoundaryEdge(leaf, e, blockDepth));
        const Octree::RootMap& map = interior ? *interiorRoots : boundaryRoots;
        if (map.count(r.key))
            continue;
        // The maps are not filled until flush, so repeats within the batch have to be caught here;
        // the test above covers vertices placed earlier.
        if (!(interior ? seen.interior : seen.boundary).insert(r.key).second)
            continue;
        pending.push_back({r, interior});
    }
}

} // namespace

// Places the roots of one leaf at once, where queueLeafRoots and flush do it in two steps. The map
// is updated immediately and so also serves as the duplicate test. If interiorRoots is given,
// interiorNormals and interiorPositions must be too.
int Octree::placeRoots(OctNode* leaf, int blockDepth, float iso, RootMap& boundaryRoots, RootMap* interiorRoots,
                       NormalCache& boundaryNormals, NormalCache* interiorNormals,
                       std::vector<Point3f>* interiorPositions, CoredMeshData& mesh, int rootFit)
{
    if (!hasCrossing(leaf))
        return 0;
    const int D = maxDepth();
    int added = 0;
    for (int e = 0; e < 12; ++e) {
        EdgeRoot r;
        if (!findEdgeRoot(leaf, e, D, r))
            continue;
        Point3f p;
        if (interiorRoots && (blockDepth < 0 || !isBoundaryEdge(leaf, e, blockDepth))) {
            if (interiorRoots->count(r.key))
                continue;
            if (!rootPosition(r, iso, p, *interiorNormals, rootFit))
                continue;
            (*interiorRoots)[r.key] = mesh.appendOutOfCorePoint(p);
            interiorPositions->push_back(p);
        } else {
            if (boundaryRoots.count(r.key))
                continue;
            if (!rootPosition(r, iso, p, boundaryNormals, rootFit))
                continue;
            boundaryRoots[r.key] = int(mesh.inCorePoints.size());
            mesh.inCorePoints.push_back(p);
        }
        ++added;
    }
    return added;
}

int Octree::placeBoundaryRoots(int blockDepth, float iso, RootMap& boundaryRoots, NormalCache& boundaryNormals,
                               CoredMeshData& mesh, int rootFit)
{
    (void)boundaryNormals;
    const int D = maxDepth();
    RootPlacer placer{this, iso, rootFit, {}};
    std::unordered_set<long long> seen;
    int hits = 0;
    OctNode* n = OctNode::nextLeaf(&tree, nullptr);
    while (n) {
        if (hasCrossing(n)) {
            hits = 0;
            for (int e = 0; e < 12; ++e) {
                if (!isBoundaryEdge(n, e, blockDepth))
                    continue;
                ++hits;
                EdgeRoot r;
                // Leaves around a shared edge report the same key, so the first one queues it and
                // the others drop out.
                if (findEdgeRoot(n, e, D, r) && !boundaryRoots.count(r.key) && seen.insert(r.key).second)
                    placer.pending.push_back({r, false});
            }
        }
        n = hits ? OctNode::nextLeaf(&tree, n) : OctNode::nextBranch(&tree, n);
    }
    // Nothing was queued as interior, so the null interior map and positions are not touched.
    return placer.flush(boundaryRoots, nullptr, nullptr, mesh);
}

// Gathers the iso-curve pieces on the six faces of a leaf as directed segments between root keys.
// Together they should form closed loops, which the balance of starts and ends at each root checks
// and repairs.
void Octree::collectIsoEdges(OctNode* leaf, const RootMap& boundaryRoots, const RootMap* interiorRoots, int blockDepth,
                             std::vector<IsoSegment>& segments) const
{
    (void)boundaryRoots;
    (void)interiorRoots;
    const int D = maxDepth();
    // For each root, the number of segments starting there minus those ending there; zero means
    // the curve passes through.
    std::unordered_map<long long, std::pair<EdgeRoot, int>> balance;
    auto addSegments = [&](const OctNode* node, int face, bool reversed) {
        int triangles[15];
        const int nt = MarchingCubesTables::collectTriangles(node->data.index & 255, triangles);
        for (int t = 0; t < nt; ++t)
            for (int k = 0; k < 3; ++k) {
                const int e1 = triangles[3 * t + k], e2 = triangles[3 * t + (k + 1) % 3];
                // Triangle sides running through the cell's inside have no common face here and
                // are dropped, so what remains is the outline on this face.
                if (CubeIndex::faceSharedByEdges(e1, e2) != face)
                    continue;
                EdgeRoot r1, r2;
                if (!findEdgeRoot(node, e1, D, r1) || !findEdgeRoot(node, e2, D, r2)) {
                    std::fprintf(stderr, "Bad Edge 1: %d %d\n", int(r1.key), int(r2.key));
                    continue;
                }
                balance.emplace(r1.key, std::make_pair(r1, 0));
                balance.emplace(r2.key, std::make_pair(r2, 0));
                // A neighbour's triangles are oriented for its own side of the face, so its
                // segments are turned round to continue this leaf's outline.
                if (!reversed) {
                    segments.push_back({r1.key, r2.key});
                    balance[r1.key].second += 1;
                    balance[r2.key].second -= 1;
                } else {
                    segments.push_back({r2.key, r1.key});
                    balance[r1.key].second -= 1;
                    balance[r2.key].second += 1;
                }
            }
    };
    struct FaceEdgeCollector {
        int face;
        const std::function<void(const OctNode*, int, bool)>* add;
        void visit(const OctNode* node) const
        {
            if (node->children) {
                int k[4];
                CubeIndex::faceCorners(face, k[0], k[1], k[2], k[3]);
                for (int q = 0; q < 4; ++q)
                    visit(&node->children[k[q]]);
            } else if (hasCrossing(node)) {
                (*add)(node, face, true);
            }
        }
    };
    const std::function<void(const OctNode*, int, bool)> add = addSegments;
    for (int f = 0; f < 6; ++f) {
        const OctNode* n = leaf->faceNeighbour(f / 2, f % 2, false);
        // A finer neighbour's pieces replace the leaf's own, so both sides follow the same line.
        // On a block boundary the leaf's own case is used.
        if (n && n->children && !isBoundaryFace(leaf, f, blockDepth)) {
            FaceEdgeCollector collector{f ^ 1, &add};
            collector.visit(n);
        } else {
            add(leaf, f, false);
        }
    }
    // Close the chains where a coarse edge meets finer ones: a root left
    // unbalanced is joined to the root at the other end of its coarse edge.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (int end = 0; end < 2; ++end) {
            const long long key = end == 0 ? segments[i].from : segments[i].to;
            auto it = balance.find(key);
            if (it == balance.end()) {
                std::printf("Could not find vertex: %lld\n", key);
                continue;
            }
            if (it->second.second == 0)
                continue;
            EdgeRoot partner;
            if (!findEdgeRootPair(it->second.first, D, partner)) {
                std::printf("Vertex pair not in list\n");
                continue;
            }
            auto pit = balance.find(partner.key);
            if (pit == balance.end()) {
                std::printf("Vertex pair not in list\n");
                continue;
            }
            if (end == 0) {
                // A root with just an outgoing segment has balance +1 and its partner -1. The
                // segment from partner to root brings both to zero; the other branch is the mirror
                // case.
                segments.push_back({partner.key, key});
                pit->second.second += 1;
                it->second.second -= 1;
            } else {
                segments.push_back({key, partner.key});
                it->second.second += 1;
                pit->second.second -= 1;
            }
        }
    }
}

// Takes the segments by value because it uses them up. Order in the list does not matter, and a
// chain that fails to close is still returned as a loop.
int Octree::linkEdgeLoops(std::vector<IsoSegment> segments, std::vector<std::vector<IsoSegment>>& loops)
{
    int count = 0;
    while (!segments.empty()) {
        const IsoSegment e = segments.front();
        segments.front() = segments.back();
        segments.pop_back();
        long long front = e.to, back = e.from;
        std::vector<IsoSegment> frontChain, backChain;
        for (int i = int(segments.size()) - 1; i >= 0; --i) {
            const IsoSegment s = segments[i];
            bool used = true;
            if (s.from == front || s.to == front) {
                // Segments are matched at either end and turned if needed, so from and to keep
                // running the same way along the chain.
                const IsoSegment o = s.from == front ? s : IsoSegment{s.to, s.from};
                frontChain.push_back(o);
                front = o.to;
            } else if (s.from == back || s.to == back) {
                const IsoSegment o = s.to == back ? s : IsoSegment{s.to, s.from};
                backChain.push_back(o);
                back = o.from;
            } else {
                used = false;
            }
            if (used) {
                segments[i] = segments.back();
                segments.pop_back();
                // The chain has a new end, so segments passed over before may fit now and the scan
                // starts again from the back.
                i = int(segments.size());
            }
        }
        // The back chain was collected moving away from e, so it is reversed to put the loop in
        // running order. From 1-2, 2-3 and 3-1 the result is 1-2, 2-3, 3-1 with an empty back
        // chain.
        std::vector<IsoSegment> loop(backChain.rbegin(), backChain.rend());
        loop.push_back(e);
        loop.insert(loop.end(), frontChain.begin(), frontChain.end());
        loops.push_back(std::move(loop));
        ++count;
    }
    return count;
}

int Octree::addLeafPolygons(OctNode* leaf, CoredMeshData& mesh, const RootMap& boundaryRoots,
                            const RootMap* interiorRoots, const std::vector<Point3f>* interiorPositions, int offset,
                            int blockDepth, int centroid, int keepPolygons) const
{
    return leafPolygons(leaf, mesh, mesh.inCorePoints, boundaryRoots, interiorRoots, interiorPositions, offset,
                        blockDepth, centroid, keepPolygons);
}

// The points are passed apart from the sink because a task's private sink has none: its polygons
// carry indices into the main mesh.
int Octree::leafPolygons(OctNode* leaf, CoredMeshData& sink, const std::vector<Point3f>& inCore,
                         const RootMap& boundaryRoots, const RootMap* interiorRoots,
                         const std::vector<Point3f>* interiorPositions, int offset, int blockDepth, int centroid,
                         int keepPolygons) const
{
    std::vector<IsoSegment> segments;
    collectIsoEdges(leaf, boundaryRoots, interiorRoots, blockDepth, segments);
    std::vector<std::vector<IsoSegment>> loops;
    linkEdgeLoops(std::move(segments), loops);
    int polygons = 0;
    for (const std::vector<IsoSegment>& loop : loops) {
        std::vector<CoredVertex> vertices;
        vertices.reserve(loop.size());
        for (const IsoSegment& s : loop) {
            // The start of each segment is enough, as its end is the start of the next one in a
            // closed loop.
            auto it = boundaryRoots.find(s.from);
            if (it != boundaryRoots.end()) {
                vertices.push_back({it->second, true});
                continue;
            }
            if (interiorRoots) {
                auto jt = interiorRoots->find(s.from);
                if (jt != interiorRoots->end()) {
                    vertices.push_back({jt->second, false});
                    continue;
                }
            }
            std::printf("Bad Point Index\n");
        }
        polygons += loopPolygons(sink, inCore, vertices, interiorPositions, offset, centroid, keepPolygons);
    }
    return polygons;
}

int Octree::addLoopPolygons(CoredMeshData& mesh, const std::vector<CoredVertex>& loop,
                            const std::vector<Point3f>* interiorPositions, int offset, int centroid, int keepPolygons)
{
    return loopPolygons(mesh, mesh.inCorePoints, loop, interiorPositions, offset, centroid, keepPolygons);
}

int Octree::loopPolygons(CoredMeshData& mesh, const std::vector<Point3f>& inCore, const std::vector<CoredVertex>& loop,
                         const std::vector<Point3f>* interiorPositions, int offset, int centroid, int keepPolygons)
{
    const int n = int(loop.size());
    if (keepPolygons) {
        mesh.appendPolygon(loop);
        return 1;
    }
    // Fewer than three vertices enclose no area, so nothing is added and the count is clamped to
    // 0.
    if (n < 4) {
        if (n == 3)
            mesh.appendPolygon(loop);
        return std::max(n - 2, 0);
    }
    std::vector<Point3f> positions(n);
    // Interior indices count through the whole out-of-core list, while interiorPositions holds the
    // current block, so offset is subtracted.
    for (int k = 0; k < n; ++k)
        positions[k] = loop[k].inCore ? inCore[loop[k].index] : (*interiorPositions)[loop[k].index - offset];
    bool degenerate = false;
    for (int i = 0; i < n && !degenerate; ++i)
        for (int j = i + 2; j < n && !degenerate; ++j) {
            // The first and last vertices are neighbours around the loop, so this pair is skipped
            // like other adjacent ones.
            if (i == 0 && j == n - 1)
                continue;
            for (int a = 0; a < 3; ++a)
                if (positions[i][a] == positions[j][a])
                    degenerate = true;
        }
    if (centroid && degenerate) {
        Point3f c;
        for (const Point3f& p : positions)
            for (int a = 0; a < 3; ++a)
                c[a] += p[a];
        for (int a = 0; a < 3; ++a)
            c[a] /= float(n);
        const int ci = mesh.appendOutOfCorePoint(c);
        // The fan around the centroid has one triangle per side and no diagonal between loop
        // vertices, so it gives n triangles instead of n - 2.
        for (int k = 0; k < n; ++k)
            mesh.appendPolygon({loop[k], loop[(k + 1) % n], CoredVertex{ci, false}});
        return n;
    }
    LoopTriangulation lt;
    lt.points = positions;
    // Starts from a fan around vertex 0: five vertices give (0,1,2), (0,2,3) and (0,3,4). The
    // flips below then improve it.
    for (int i = 1; i + 1 < n; ++i)
        lt.addTriangle(0, i, i + 1);
    bool flipped = true;
    while (flipped) {
        flipped = false;
        for (int e = 0; e < int(lt.edges.size()); ++e)
            if (lt.flipIfSmaller(e)) {
                flipped = true;
                // A flip changes the triangles at the neighbouring edges, so the search starts
                // over; it ends after a full pass without a flip.
                break;
            }
    }
    for (int t = 0; t < int(lt.triangles.size()); ++t) {
        if (!lt.complete(t))
            continue;
        mesh.appendPolygon({loop[lt.vertex(t, 0)], loop[lt.vertex(t, 1)], loop[lt.vertex(t, 2)]});
    }
    return n - 2;
}

void Octree::addPolygonsOfLeaves(const std::vector<OctNode*>& leaves, CoredMeshData& mesh, const RootMap& boundaryRoots,
                                 const RootMap* interiorRoots, const std::vector<Point3f>* interiorPositions,
                                 int offset, int blockDepth, int centroid, int keepPolygons) const
{
    // A centroid adds a point as it goes: that case keeps to the caller's thread.
    if (centroid) {
        for (OctNode* leaf : leaves)
            addLeafPolygons(leaf, mesh, boundaryRoots, interiorRoots, interiorPositions, offset, blockDepth, centroid,
                            keepPolygons);
        return;
    }
    // Otherwise every leaf's polygons depend only on the placed vertices: they
    // are built in parallel, a run of leaves per task, and appended in leaf order.
    const int count = int(leaves.size());
    const int tasks = (count + kLeavesPerTask - 1) / kLeavesPerTask;
    std::vector<CoredVectorMeshData> parts(tasks);
    util::TaskPool::instance().parallelFor(tasks, [&](int t) {
        // The main mesh is only read during this loop, which is why each task writes to its own
        // part.
        for (int i = t * kLeavesPerTask; i < std::min(count, (t + 1) * kLeavesPerTask); ++i)
            leafPolygons(leaves[i], parts[t], mesh.inCorePoints, boundaryRoots, interiorRoots, interiorPositions,
                         offset, blockDepth, 0, keepPolygons);
    });
    std::vector<CoredVertex> polygon;
    for (CoredVectorMeshData& part : parts) {
        while (part.readPolygon(polygon))
            mesh.appendPolygon(polygon);
        // Frees the part as soon as it is copied, so the polygons are not held twice for longer
        // than needed.
        part = CoredVectorMeshData();
    }
}

// Treats the tree as one block, so every vertex is an in-core point and no interior map is needed.
void Octree::extractIsoSurface(float iso, CoredMeshData& mesh, int rootFit, int centroid, int keepPolygons)
{
    classifyCorners(iso, 0);
    // Comes after the classification, which needs values alone; rootPosition also needs the
    // derivatives.
    fData.computeSampleTables(FunctionData<2, float>::VALUE_FLAG | FunctionData<2, float>::D_VALUE_FLAG, 0,
                              postNormalSmooth);
    RootMap roots;
    const std::vector<OctNode*> leaves = leavesOf(&tree);
    {
        RootPlacer placer{this, iso, rootFit, {}};
        SeenRoots seen;
        for (OctNode* leaf : leaves)
            queueLeafRoots(*this, leaf, 0, roots, nullptr, seen, placer.pending);
        placer.flush(roots, nullptr, nullptr, mesh);
    }
    // Polygons are built from cases and placed vertices, so the tables can go before that step.
    fData.releaseSampleTables();
    addPolygonsOfLeaves(leaves, mesh, roots, nullptr, nullptr, 0, 0, centroid, keepPolygons);
}

// Works block by block, so interior vertices and their map are dropped after each block, while
// those on block planes stay shared. Boundary roots are placed first, so that two blocks meeting
// at a plane find the same indices.
void Octree::extractIsoSurfaceInBlocks(float iso, int blockLevels, CoredMeshData& mesh, int rootFit, int centroid,
                                       int keepPolygons)
{
    const int D = maxDepth();
    // Depth of the block nodes: a tree of depth 8 with blockLevels 3 has its blocks at depth 5.
    // Zero, or more levels than the tree has, gives a single block.
    const int s = blockLevels <= 0 ? 0 : std::max(D - blockLevels, 0);
    classifyCorners(iso, s);
    SortedNodeList list;
    // Built after the classification, which may have split leaves and added nodes.
    list.build(&tree, 0);
    fData.computeSampleTables(FunctionData<2, float>::VALUE_FLAG | FunctionData<2, float>::D_VALUE_FLAG, 0,
                              postNormalSmooth);
    RootMap boundaryRoots;
    NormalCache boundaryNormals;
    placeBoundaryRoots(s, iso, boundaryRoots, boundaryNormals, mesh, rootFit);
    // Index of the first out-of-core point of the coming block, which leafPolygons needs to find
    // interior positions.
    int offset = mesh.outOfCorePointCount();
    if (s < list.depthCount) {
        for (int k = list.depthStart[s]; k < list.depthStart[s + 1]; ++k) {
            RootMap interiorRoots;
            std::vector<Point3f> interiorPositions;
            const std::vector<OctNode*> leaves = leavesOf(list.nodes[k]);
            RootPlacer placer{this, iso, rootFit, {}};
            SeenRoots seen;
            for (OctNode* leaf : leaves)
                queueLeafRoots(*this, leaf, s, boundaryRoots, &interiorRoots, seen, placer.pending);
            placer.flush(boundaryRoots, &interiorRoots, &interiorPositions, mesh);
            addPolygonsOfLeaves(leaves, mesh, boundaryRoots, &interiorRoots, &interiorPositions, offset, s, centroid,
                                keepPolygons);
            // Read again after the polygons rather than after the roots, since centroids also take
            // out-of-core indices.
            offset = mesh.outOfCorePointCount();
        }
    }
    std::vector<OctNode*> shallow;
    for (OctNode* leaf = OctNode::nextLeaf(&tree, nullptr); leaf; leaf = OctNode::nextLeaf(&tree, leaf))
        if (leaf->depth < s)
            shallow.push_back(leaf);
    // Leaves above the block depth take all their vertices from the boundary map. Passing
    // blockDepth 0 lets collectIsoEdges follow finer neighbours, which it would not do across
    // block planes.
    addPolygonsOfLeaves(shallow, mesh, boundaryRoots, nullptr, nullptr, 0, 0, centroid, keepPolygons);
}

} // namespace poisson
} // namespace hv
