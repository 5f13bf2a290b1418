/*
 * Grows, walks and searches an octree through parent and child pointers. Splitting a node fixes
 * its children's depth and offsets, from which the corner keys are computed, while walks and
 * neighbour searches rely on a child's place in its array of eight. The neighbour cache builds a
 * node's block from its siblings and its parent's block, and the sorted list flattens the tree by
 * depth. Process-wide flags set where children are stored and how payloads start, so they must be
 * set before nodes are created.
 */
#include "octnode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hv
{
namespace poisson
{

bool OctNodeData::indexMode = true;
bool OctNode::pooledChildren = false;
Allocator<OctNode> OctNode::childPool;

OctNodeData::OctNodeData() : index(indexMode ? -1 : 0), centreWeight(0), value(0)
{
    // Outside index mode nothing reads the centre weight before it is set; it
    // is zeroed anyway so that no reader ever sees garbage.
}

OctNode::~OctNode()
{
    // The flag is read now and not stored per node, so it must still have the value it had when
    // the children were made.
    if (!pooledChildren && children)
        delete[] children;
    parent = nullptr;
    children = nullptr;
}

// Ignores the source and drops the child pointer without a delete, because pooled children stay
// with the pool.
OctNode& OctNode::operator=(OctNode&& o) noexcept
{
    (void)o;
    parent = nullptr;
    children = nullptr;
    depth = 0;
    offsets[0] = offsets[1] = offsets[2] = 0;
    data = OctNodeData();
    return *this;
}

void OctNode::setChildGeometry(int c)
{
    OctNode& child = children[c];
    child.parent = this;
    child.children = nullptr;
    child.depth = short(depth + 1);
    for (int a = 0; a < 3; ++a) {
        const int bit = (c >> a) & 1;
        const int o = integerOffset(a);
        // From depth 1, offset 1 and bit 0 this gives 3 + 2 + 0 = 5; integerOffset at depth 2 then
        // recovers (5 + 1) & ~4 = 2. A short holds these values up to depth 14.
        child.offsets[a] = short(((1 << (depth + 1)) - 1) + 2 * o + bit);
    }
    child.data = OctNodeData();
}

int OctNode::initChildren()
{
    try {
        if (pooledChildren) {
            children = childPool.take(8);
        } else {
            delete[] children;
            children = nullptr;
            children = new OctNode[8];
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Failed to initialize children in OctNode::initChildren\n");
        children = nullptr;
        throw;
    }
    for (int c = 0; c < 8; ++c)
        setChildGeometry(c);
    return 1;
}

void OctNode::integerOffsets(int& x, int& y, int& z) const
{
    x = integerOffset(0);
    y = integerOffset(1);
    z = integerOffset(2);
}

void OctNode::centreAndWidth(float centre[3], float& width) const
{
    width = 1.0f / float(1 << depth);
    for (int a = 0; a < 3; ++a)
        centre[a] = (float(integerOffset(a)) + 0.5f) * width;
}

int OctNode::countNodes() const
{
    int n = 0;
    for (const OctNode* node = nextNode(this, nullptr); node; node = nextNode(this, node))
        ++n;
    return n;
}

int OctNode::subtreeDepth() const
{
    int d = 0;
    for (const OctNode* node = nextNode(this, nullptr); node; node = nextNode(this, node))
        d = std::max(d, node->depth - depth);
    return d;
}

// Skips the node's subtree: takes the next sibling, or that of the nearest ancestor that has one.
// Siblings are adjacent, so node + 1 is valid below child 7, and stopping at root keeps a walk
// inside its subtree.
const OctNode* OctNode::nextBranch(const OctNode* root, const OctNode* node)
{
    while (node && node->parent && node != root) {
        const int c = node->childIndex();
        if (c != 7)
            return node + 1;
        node = node->parent;
    }
    return nullptr;
}

const OctNode* OctNode::nextNode(const OctNode* root, const OctNode* current)
{
    if (!current)
        return root;
    if (current->children)
        return current->children;
    return nextBranch(root, current);
}

const OctNode* OctNode::nextLeaf(const OctNode* root, const OctNode* current)
{
    const OctNode* n;
    if (!current) {
        n = root;
    } else if (current->children) {
        // The current leaf was split after it was returned, so the walk goes down into its new
        // children. Loops may therefore split leaves as they go.
        n = current;
    } else {
        if (current == root || !current->parent)
            return nullptr;
        n = nextBranch(root, current);
        if (!n)
            return nullptr;
    }
    while (n->children)
        n = n->children;
    return n;
}

int OctNode::compareByDepthAndOffset(const OctNode* a, const OctNode* b)
{
    if (a->depth != b->depth)
        return a->depth - b->depth;
    // Equal depths let both climbs meet at a common parent together, so the first differing
    // ancestors decide the order, not the nodes' own offsets.
    while (a->parent != b->parent) {
        a = a->parent;
        b = b->parent;
    }
    for (int axis = 0; axis < 3; ++axis)
        if (a->offsets[axis] != b->offsets[axis])
            return a->offsets[axis] - b->offsets[axis];
    return 0;
}

// A side that faces a sibling needs one flipped bit; otherwise the result is the mirrored child of
// the parent's neighbour. Child 1 asked for +x gives child 0 of the parent's +x neighbour. The
// result is null at the cube's boundary and where the tree across the face is coarser.
OctNode* OctNode::findFaceNeighbour(int direction, int side) const
{
    if (!parent)
        return nullptr;
    const int c = childIndex();
    const int bit = (c >> direction) & 1;
    if (bit != side)
        return &parent->children[c ^ (1 << direction)];
    OctNode* n = parent->findFaceNeighbour(direction, side);
    if (!n || !n->children)
        return nullptr;
    return &n->children[c ^ (1 << direction)];
}

OctNode* OctNode::findEdgeNeighbour(int o, int i, int j) const
{
    if (!parent)
        return nullptr;
    // The two cross axes in increasing order.
    const int a1 = o == 0 ? 1 : 0;
    const int a2 = o == 2 ? 1 : 2;
    const int c = childIndex();
    const int b1 = (c >> a1) & 1;
    const int b2 = (c >> a2) & 1;
    const int flipped = c ^ (1 << a1) ^ (1 << a2);
    const OctNode* source;
    if (b1 != i && b2 != j)
        return &parent->children[flipped];
    // An axis leaves the parent only when the child's bit already equals the wanted side. One such
    // axis needs the parent's face neighbour, two need its edge neighbour.
    if (b1 != i)
        source = parent->findFaceNeighbour(a2, j);
    else if (b2 != j)
        source = parent->findFaceNeighbour(a1, i);
    else
        source = parent->findEdgeNeighbour(o, i, j);
    if (!source || !source->children)
        return nullptr;
    return &source->children[flipped];
}

OctNode* OctNode::faceNeighbour(int axis, int side, bool create)
{
    if (!parent)
        return nullptr;
    const int c = childIndex();
    if (((c >> axis) & 1) != side)
        return &parent->children[c ^ (1 << axis)];
    OctNode* n = parent->faceNeighbour(axis, side, create);
    if (!n)
        return nullptr;
    // Without create, a childless n may be a coarser leaf handed down through the recursion. With
    // create, n is already as deep as the parent, so one split reaches this node's depth.
    if (!n->children) {
        if (!create)
            return n;
        n->initChildren();
    }
    return &n->children[c ^ (1 << axis)];
}

// A corner gets the same key from nodes of different depths: with maxDepth 2, the middle of an
// axis is (0 + 1) << 2 = 4 from depth 1 and (2 + 0) << 1 = 4 from depth 2. Indices reach
// 2^(maxDepth + 1), so the 15-bit fields stay apart up to maxDepth 13.
long long OctNode::cornerKey(int corner, int maxDepth, int grid[3]) const
{
    long long key = 0;
    for (int a = 0; a < 3; ++a) {
        const int bit = (corner >> a) & 1;
        const long long g = (long long)(integerOffset(a) + bit) << (maxDepth - depth + 1);
        if (grid)
            grid[a] = int(g);
        key |= g << (15 * a);
    }
    return key;
}

void SortedNodeList::build(OctNode* root, int assignIndices)
{
    nodes.clear();
    depthStart.clear();
    depthCount = root->subtreeDepth() + 1;
    depthStart.assign(depthCount + 1, 0);
    nodes.reserve(root->countNodes());
    // Same order as compareByDepthAndOffset: within a depth, siblings of the
    // first differing ancestors are ordered by x, then y, then z bit, which is
    // the path key below read from the root down.
    std::vector<std::pair<std::pair<int, unsigned long long>, OctNode*>> keyed;
    keyed.reserve(nodes.capacity());
    for (OctNode* n = OctNode::nextNode(root, nullptr); n; n = OctNode::nextNode(root, n)) {
        unsigned long long key = 0;
        int shift = 0;
        for (const OctNode* a = n; a != root && a->parent; a = a->parent) {
            const int c = a->childIndex();
            // Swaps the bit order so that x weighs most: child 1 gives 4, child 4 gives 1. Steps
            // nearer the root land in higher bits, and 64 bits hold 21 levels.
            const unsigned long long k = ((c & 1) << 2) | (c & 2) | ((c >> 2) & 1);
            key |= k << shift;
            shift += 3;
        }
        keyed.push_back({{n->depth, key}, n});
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keyed)
        nodes.push_back(k.second);
    // Counting one slot up lets the running sum produce starts: a root with eight leaves gives 0,
    // 1, 8, then 0, 1, 9.
    for (OctNode* n : nodes)
        ++depthStart[n->depth - root->depth + 1];
    for (int d = 1; d <= depthCount; ++d)
        depthStart[d] += depthStart[d - 1];
    if (assignIndices)
        for (std::size_t i = 0; i < nodes.size(); ++i)
            nodes[i]->data.index = int(i);
}

void NeighbourBlock::clear()
{
    std::memset(neighbours, 0, sizeof(neighbours));
}

void ReadOnlyNeighbourCache::resize(int maxDepth)
{
    blocks.clear();
    if (maxDepth >= 0) {
        blocks.resize(maxDepth + 1);
        for (NeighbourBlock& b : blocks)
            b.clear();
    }
}

NeighbourBlock& ReadOnlyNeighbourCache::lookup(const OctNode* node)
{
    return get(node, false);
}

NeighbourBlock& ReadOnlyNeighbourCache::get(const OctNode* cnode, bool create)
{
    OctNode* node = const_cast<OctNode*>(cnode);
    NeighbourBlock& b = blocks[node->depth];
    // A matching centre returns the block as it was built. Neighbours created since are not in it,
    // so resize the cache before read-only lookups on a tree that has grown.
    if (b.neighbours[1][1][1] == node)
        return b;
    b.clear();
    if (!node->parent) {
        b.neighbours[1][1][1] = node;
        return b;
    }
    const int c = node->childIndex();
    const int x1 = c & 1, y1 = (c >> 1) & 1, z1 = (c >> 2) & 1;
    const int x2 = 1 - x1, y2 = 1 - y1, z2 = 1 - z1;
    OctNode* p = node->parent;
    // For child 5 (bits 1, 0, 1) the siblings start at [0][1][0], which puts the node itself at
    // [1][1][1].
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                b.neighbours[x2 + i][y2 + j][z2 + k] = &p->children[i + 2 * j + 4 * k];
    // The other 19 entries are children of the parent's neighbours, so the parent's block comes
    // first. The recursion writes only to shallower blocks and leaves b intact.
    NeighbourBlock& pb = get(p, create);
    auto source = [&](int i, int j, int k) -> OctNode* {
        OctNode* s = pb.neighbours[i][j][k];
        if (!s)
            return nullptr;
        if (!s->children) {
            if (!create)
                return nullptr;
            s->initChildren();
        }
        return s;
    };
    // These are the sides where the node touches its parent's boundary, 2, 0, 2 for child 5, and
    // they index both blocks alike. The child taken across a side has the mirrored bit: x2, y2 or
    // z2.
    const int i = 2 * x1, j = 2 * y1, k = 2 * z1;
    // Across the three faces.
    if (OctNode* s = source(i, 1, 1))
        for (int jj = 0; jj < 2; ++jj)
            for (int kk = 0; kk < 2; ++kk)
                b.neighbours[i][y2 + jj][z2 + kk] = &s->children[x2 + 2 * jj + 4 * kk];
    if (OctNode* s = source(1, j, 1))
        for (int ii = 0; ii < 2; ++ii)
            for (int kk = 0; kk < 2; ++kk)
                b.neighbours[x2 + ii][j][z2 + kk] = &s->children[ii + 2 * y2 + 4 * kk];
    if (OctNode* s = source(1, 1, k))
        for (int ii = 0; ii < 2; ++ii)
            for (int jj = 0; jj < 2; ++jj)
                b.neighbours[x2 + ii][y2 + jj][k] = &s->children[ii + 2 * jj + 4 * z2];
    // Across the three edges.
    if (OctNode* s = source(i, j, 1))
        for (int kk = 0; kk < 2; ++kk)
            b.neighbours[i][j][z2 + kk] = &s->children[x2 + 2 * y2 + 4 * kk];
    if (OctNode* s = source(i, 1, k))
        for (int jj = 0; jj < 2; ++jj)
            b.neighbours[i][y2 + jj][k] = &s->children[x2 + 2 * jj + 4 * z2];
    if (OctNode* s = source(1, j, k))
        for (int ii = 0; ii < 2; ++ii)
            b.neighbours[x2 + ii][j][k] = &s->children[ii + 2 * y2 + 4 * z2];
    // Across the corner.
    if (OctNode* s = source(i, j, k))
        b.neighbours[i][j][k] = &s->children[x2 + 2 * y2 + 4 * z2];
    return b;
}

} // namespace poisson
} // namespace hv
