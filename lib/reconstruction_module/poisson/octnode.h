#ifndef HV_POISSON_OCTNODE_H
#define HV_POISSON_OCTNODE_H

#include "allocator.h"
#include "hvpoisson_export.h"

#include <vector>

namespace hv
{
namespace poisson
{

// Per-node payload. What index means depends on the phase of a run: the
// position of the node's splatted normal while the tree is built, its position
// in the sorted node list while it is solved, its marching-cubes corner bits
// while the surface is extracted.
struct HVPOISSON_EXPORT OctNodeData {
    // Process-wide: in index mode a new node gets index -1 and centre weight 0,
    // otherwise index 0 (no corner bits) and an unset centre weight.
    static bool indexMode;

    int index;
    float centreWeight;
    float value;

    OctNodeData();
};

// Octree node over the unit cube. Children are one contiguous array of eight;
// child c = x + 2y + 4z covers the octant with bits (x, y, z). offsets hold per
// axis the function index of the node's dyadic interval: 2^depth - 1 + o, with
// o the integer offset of the node at its depth.
//
// Process-wide state: with pooledChildren set, children come from childPool and
// are never freed one by one (the pool's next configure releases them). One
// reconstruction at a time uses these (the mesher serialises its runs).
// Not thread-safe for growth; read-only walks may run on several threads.
class HVPOISSON_EXPORT OctNode
{
public:
    static bool pooledChildren;
    static Allocator<OctNode> childPool;

    OctNode* parent = nullptr;
    OctNode* children = nullptr;
    short depth = 0;
    short offsets[3] = {0, 0, 0};
    OctNodeData data;

    OctNode() = default;
    ~OctNode();
    OctNode(const OctNode&) = delete;
    OctNode& operator=(const OctNode&) = delete;
    OctNode& operator=(OctNode&& o) noexcept; // used by the pool's rewind only: resets the node

    // Gives a childless node its eight children (throws std::bad_alloc after a
    // diagnostic line when memory runs out). Returns 1.
    int initChildren();

    int childIndex() const { return parent ? int(this - parent->children) : 0; }
    // Integer offsets of the node at its depth.
    void integerOffsets(int& x, int& y, int& z) const;
    int integerOffset(int axis) const { return (offsets[axis] + 1) & ~(1 << depth); }
    // Cube of the node in the unit cube (minimum corner and edge).
    void centreAndWidth(float centre[3], float& width) const;

    int countNodes() const;
    int subtreeDepth() const;

    static const OctNode* nextBranch(const OctNode* root, const OctNode* node);
    static OctNode* nextBranch(OctNode* root, OctNode* node)
    {
        return const_cast<OctNode*>(nextBranch(static_cast<const OctNode*>(root), node));
    }
    static const OctNode* nextNode(const OctNode* root, const OctNode* current);
    static OctNode* nextNode(OctNode* root, OctNode* current)
    {
        return const_cast<OctNode*>(nextNode(static_cast<const OctNode*>(root), current));
    }
    static const OctNode* nextLeaf(const OctNode* root, const OctNode* current);
    static OctNode* nextLeaf(OctNode* root, OctNode* current)
    {
        return const_cast<OctNode*>(nextLeaf(static_cast<const OctNode*>(root), current));
    }

    static int compareByDepthAndOffset(const OctNode* a, const OctNode* b);

    // Same-depth neighbours across a face or an edge; nothing is created.
    OctNode* findFaceNeighbour(int direction, int side) const;
    OctNode* findFaceNeighbour(int face) const { return findFaceNeighbour(face / 2, face % 2); }
    OctNode* findEdgeNeighbour(int orientation, int i, int j) const;
    OctNode* findEdgeNeighbour(int edge) const { return findEdgeNeighbour(edge / 4, edge % 2, (edge / 2) % 2); }

    // The node across a face: the same-depth one when it exists, else the
    // coarser leaf there (or, with create, that leaf's new children); none at
    // the root cube's boundary.
    OctNode* faceNeighbour(int axis, int side, bool create);

    // Key of a corner on the lattice of 2^(maxDepth+1) intervals:
    // x | y << 15 | z << 30; the three grid indices are returned too.
    long long cornerKey(int corner, int maxDepth, int grid[3] = nullptr) const;

private:
    void setChildGeometry(int c);
};

// Nodes of a tree ordered by depth and, within a depth, by
// OctNode::compareByDepthAndOffset; depth d occupies [depthStart[d], depthStart[d+1]).
class HVPOISSON_EXPORT SortedNodeList
{
public:
    std::vector<OctNode*> nodes;
    std::vector<int> depthStart;
    int depthCount = 0;

    void build(OctNode* root, int assignIndices);
};

// The 3 x 3 x 3 same-depth nodes around one node: [i][j][k] for the offsets
// -1, 0, +1 along x, y, z; [1][1][1] is the node itself; absent ones are null.
struct NeighbourBlock {
    OctNode* neighbours[3][3][3];
    void clear();
};

// One NeighbourBlock per depth, refreshed along the path to the root by
// lookup. ReadOnlyNeighbourCache never creates nodes; NeighbourCache (used
// while the tree grows) gives children to every parent-level neighbour it
// needs, so it always finds every same-depth neighbour inside the root cube.
// A returned block is valid until the next call. Not thread-safe: one cache
// per thread.
class HVPOISSON_EXPORT ReadOnlyNeighbourCache
{
public:
    std::vector<NeighbourBlock> blocks;
    void resize(int maxDepth);
    NeighbourBlock& lookup(const OctNode* node);

protected:
    NeighbourBlock& get(const OctNode* node, bool create);
};

class HVPOISSON_EXPORT NeighbourCache : public ReadOnlyNeighbourCache
{
public:
    NeighbourBlock& fill(OctNode* node) { return get(node, true); }
};

} // namespace poisson
} // namespace hv

#endif
