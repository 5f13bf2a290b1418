#ifndef HV_POISSON_OCTREEWALKS_H
#define HV_POISSON_OCTREEWALKS_H

#include "octnode.h"
#include "octree.h"
#include "sparsematrix.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace hv
{
namespace poisson
{

// Overlap walks over the tree. Positions are integers on the lattice of
// 2^(D+1) intervals, D the tree's maximal depth: a node of depth m and integer
// offset o has centre (2o + 1) 2^(D-m); a support of width w around it extends
// w 2^(D-m) to either side. Overlap tests are strict. Children are visited in
// child-index order, a child before its own children (depth-first pre-order).
// The walks keep no state and only read the tree.
namespace walk
{

inline void nodeCentre(int D, const OctNode* n, long long c[3])
{
    for (int a = 0; a < 3; ++a)
        c[a] = (2LL * n->integerOffset(a) + 1) << (D - n->depth);
}

// The children of a node centred at c (they sit step away from it on every
// axis) whose centres lie strictly within reach of q on all three axes, as a
// mask over child indices. The test is separable: two positions per axis.
template <class T> int childrenWithin(const long long c[3], long long step, const T q[3], long long reach)
{
    int sides[3];
    for (int a = 0; a < 3; ++a)
        sides[a] = (std::llabs(c[a] - step - q[a]) < reach ? 1 : 0) | (std::llabs(c[a] + step - q[a]) < reach ? 2 : 0);
    int mask = 0;
    for (int ch = 0; ch < 8; ++ch)
        if (((sides[0] >> (ch & 1)) & (sides[1] >> ((ch >> 1) & 1)) & (sides[2] >> ((ch >> 2) & 1))) & 1)
            mask |= 1 << ch;
    return mask;
}

// Centre of child ch of a node centred at c.
inline void childCentre(int ch, const long long c[3], long long step, long long cc[3])
{
    for (int a = 0; a < 3; ++a)
        cc[a] = c[a] + (((ch >> a) & 1) ? step : -step);
}

template <class F, bool Terminating>
void nearNodeChildren(int D, const long long cQ[3], long long eQ, OctNode* node, const long long c[3], int widthR, F& f,
                      const OctNode* Q)
{
    const int m = node->depth;
    if (m >= D)
        return;
    const long long step = 1LL << (D - m - 1);
    const long long reach = eQ + (long long)widthR * step;
    const int mask = childrenWithin(c, step, cQ, reach);
    for (int ch = 0; ch < 8; ++ch) {
        if (!((mask >> ch) & 1))
            continue;
        long long cc[3];
        childCentre(ch, c, step, cc);
        OctNode* child = &node->children[ch];
        const int answer = f(child, Q);
        if (child->children && (!Terminating || answer))
            nearNodeChildren<F, Terminating>(D, cQ, eQ, child, cc, widthR, f, Q);
    }
}

template <class F, bool Terminating>
void nearNode(int D, const OctNode* Q, int widthQ, OctNode* R, int widthR, F& f, int processCurrent)
{
    long long cQ[3], cR[3];
    nodeCentre(D, Q, cQ);
    nodeCentre(D, R, cR);
    const long long eQ = (long long)widthQ << (D - Q->depth);
    const long long reach = eQ + ((long long)widthR << (D - R->depth));
    for (int a = 0; a < 3; ++a)
        if (std::llabs(cQ[a] - cR[a]) >= reach)
            return;
    if (processCurrent)
        f(R, Q);
    if (R->children)
        nearNodeChildren<F, Terminating>(D, cQ, eQ, R, cR, widthR, f, Q);
}

} // namespace walk

// Full walk: F(N, Q) on every node N of R's subtree whose support (widthR)
// strictly overlaps Q's (widthQ).
template <class F>
void visitNodesNearNode(int D, const OctNode* Q, int widthQ, OctNode* R, int widthR, F& f, int processCurrent)
{
    walk::nearNode<F, false>(D, Q, widthQ, R, widthR, f, processCurrent);
}

// Terminating walk: descends into an overlapping child only when F returned
// non-zero for it.
template <class F>
void visitNodesNearNodeTerminating(int D, const OctNode* Q, int widthQ, OctNode* R, int widthR, F& f,
                                   int processCurrent)
{
    walk::nearNode<F, true>(D, Q, widthQ, R, widthR, f, processCurrent);
}

namespace walk
{
template <class F> void nearPointChildren(int D, const int P[3], OctNode* node, const long long c[3], int widthR, F& f)
{
    const int m = node->depth;
    if (m >= D)
        return;
    const long long step = 1LL << (D - m - 1);
    const long long reach = (long long)widthR * step;
    const int mask = childrenWithin(c, step, P, reach);
    for (int ch = 0; ch < 8; ++ch) {
        if (!((mask >> ch) & 1))
            continue;
        long long cc[3];
        childCentre(ch, c, step, cc);
        OctNode* child = &node->children[ch];
        f(child);
        if (child->children)
            nearPointChildren(D, P, child, cc, widthR, f);
    }
}
} // namespace walk

// F(N) on every node N of R's subtree whose support (widthR) strictly contains
// the lattice point P.
template <class F> void visitNodesNearPoint(int D, const int P[3], OctNode* R, int widthR, F& f, int processCurrent)
{
    long long cR[3];
    walk::nodeCentre(D, R, cR);
    const long long reach = (long long)widthR << (D - R->depth);
    for (int a = 0; a < 3; ++a)
        if (std::llabs(P[a] - cR[a]) >= reach)
            return;
    if (processCurrent)
        f(R);
    if (R->children)
        walk::nearPointChildren(D, P, R, cR, widthR, f);
}

namespace walk
{
template <class F>
void nearNodeAtDepthChildren(int D, const long long cQ[3], long long eQ, OctNode* node, const long long c[3],
                             int widthR, int targetDepth, F& f, const OctNode* Q)
{
    const int m = node->depth;
    const long long step = 1LL << (D - m - 1);
    const long long reach = eQ + (long long)widthR * step;
    const int mask = childrenWithin(c, step, cQ, reach);
    for (int ch = 0; ch < 8; ++ch) {
        if (!((mask >> ch) & 1))
            continue;
        long long cc[3];
        childCentre(ch, c, step, cc);
        OctNode* child = &node->children[ch];
        if (m + 1 == targetDepth)
            f(child, Q);
        else if (child->children)
            nearNodeAtDepthChildren(D, cQ, eQ, child, cc, widthR, targetDepth, f, Q);
    }
}
} // namespace walk

// F(N, Q) only on the overlapping nodes of depth targetDepth.
template <class F>
void visitNodesNearNodeAtDepth(int D, const OctNode* Q, int widthQ, OctNode* R, int widthR, int targetDepth, F& f,
                               int processCurrent)
{
    if (targetDepth < R->depth)
        return;
    long long cQ[3], cR[3];
    walk::nodeCentre(D, Q, cQ);
    walk::nodeCentre(D, R, cR);
    const long long eQ = (long long)widthQ << (D - Q->depth);
    const long long reach = eQ + ((long long)widthR << (D - R->depth));
    for (int a = 0; a < 3; ++a)
        if (std::llabs(cQ[a] - cR[a]) >= reach)
            return;
    if (R->depth == targetDepth) {
        if (processCurrent)
            f(R, Q);
        return;
    }
    if (R->children)
        walk::nearNodeAtDepthChildren(D, cQ, eQ, R, cR, widthR, targetDepth, f, Q);
}

// F(N) on the eight children of R, then the same for each child with children.
template <class F> void visitAllDescendants(OctNode* R, F& f)
{
    if (!R->children)
        return;
    for (int c = 0; c < 8; ++c)
        f(&R->children[c]);
    for (int c = 0; c < 8; ++c)
        if (R->children[c].children)
            visitAllDescendants(&R->children[c], f);
}

// ---------------------------------------------------------------------------
// Node functions.

// Positions in the triangular tables of the pairs (index[a], node's function index along a).
inline void pairIndices(const int index[3], const OctNode* node, int scratch[3])
{
    for (int a = 0; a < 3; ++a)
        scratch[a] = int(symmetricIndex(index[a], node->offsets[a]));
}

// Laplacian entry of the row node (function indices index) and node, from the
// product tables; the diagonal is halved. Appended when above 1e-6; a row
// never grows past limit (the matrix's size).
inline void appendLaplacianEntry(const Octree& tree, const int index[3], int scratch[3], const OctNode* node,
                                 const OctNode* q, int column, std::vector<RowEntry>& row, std::size_t limit)
{
    pairIndices(index, node, scratch);
    const std::vector<float>& p = tree.fData.valueProducts;
    const std::vector<float>& s = tree.fData.secondDerivativeProducts;
    float L = p[scratch[0]] * p[scratch[1]] * p[scratch[2]] * (s[scratch[0]] + s[scratch[1]] + s[scratch[2]]);
    if (node == q)
        L /= 2;
    if (std::fabs(L) > 1e-6f) {
        if (row.size() >= limit)
            throw std::length_error("Laplacian row longer than its matrix");
        row.push_back({column, L});
    }
}

// One row of a level's Laplacian: an entry per same-depth node that is at most
// the row node in (x, y, z) order, the diagonal halved.
struct LaplacianRowBuilder {
    const Octree* tree;
    int index[3];
    int scratch[3];
    int depth;
    int columnOffset;
    std::vector<RowEntry>* row;
    std::size_t limit;

    LaplacianRowBuilder(const Octree* t, const OctNode* q, int offset, std::vector<RowEntry>* out, std::size_t cap)
        : tree(t), index{q->offsets[0], q->offsets[1], q->offsets[2]}, scratch{0, 0, 0}, depth(q->depth),
          columnOffset(offset), row(out), limit(cap)
    {
    }

    int operator()(OctNode* node, const OctNode* q)
    {
        const int dd = depth - node->depth;
        if ((index[0] >> dd) < node->offsets[0])
            return 0;
        if (dd != 0)
            return 1;
        if (index[0] == node->offsets[0] &&
            (index[1] < node->offsets[1] || (index[1] == node->offsets[1] && index[2] < node->offsets[2])))
            return 0;
        appendLaplacianEntry(*tree, index, scratch, node, q, node->data.index - columnOffset, *row, limit);
        return 0;
    }
};

// The same row restricted to the nodes near one block of the level.
struct RestrictedLaplacianRowBuilder {
    int blockDepth;
    int blockOffsets[3];
    const Octree* tree;
    float blockRadius;
    int index[3];
    int scratch[3];
    int depth;
    std::vector<RowEntry>* row;
    std::size_t limit;

    int operator()(OctNode* node, const OctNode* q)
    {
        const int dd = depth - node->depth;
        if ((q->integerOffset(0) >> dd) < node->integerOffset(0))
            return 0;
        if (dd != 0)
            return 1;
        const int nx = node->integerOffset(0), ny = node->integerOffset(1), nz = node->integerOffset(2);
        const int qx = q->integerOffset(0), qy = q->integerOffset(1), qz = q->integerOffset(2);
        if (qx == nx && (qy < ny || (qy == ny && qz < nz)))
            return 0;
        const int s = node->depth - blockDepth;
        const float span = float(1 << s);
        const float reach = span * 0.5f + blockRadius;
        for (int a = 0; a < 3; ++a) {
            const float c = float(blockOffsets[a]) * span + span * 0.5f - 0.5f;
            if (!(std::fabs(float(node->integerOffset(a)) - c) < reach))
                return 0;
        }
        appendLaplacianEntry(*tree, index, scratch, node, q, node->data.index, *row, limit);
        return 0;
    }
};

// Adds to the visited node the inner product of a source node's splatted
// vector field with the gradient of the visited node's basis function.
struct DivergenceAccumulator {
    Point3f normal;
    const Octree* tree;
    int index[3];
    int scratch[3];

    float contribution(const OctNode* node)
    {
        float n[3];
        for (int a = 0; a < 3; ++a) {
            const int f = node->offsets[a];
            if (index[a] >= f) {
                scratch[a] = int(symmetricIndex(index[a], f));
                n[a] = normal[a];
            } else {
                scratch[a] = int(symmetricIndex(f, index[a]));
                n[a] = -normal[a];
            }
        }
        const std::vector<float>& p = tree->fData.valueProducts;
        const std::vector<float>& q = tree->fData.derivativeProducts;
        return (n[0] * q[scratch[0]] + n[1] * q[scratch[1]] + n[2] * q[scratch[2]]) * p[scratch[0]] * p[scratch[1]] *
               p[scratch[2]];
    }
    int operator()(OctNode* node, const OctNode*)
    {
        node->data.value += contribution(node);
        return 1;
    }
};

// Removes a solved coefficient's contribution from a finer node's right-hand side.
struct LaplacianProjector {
    double coefficient;
    const Octree* tree;
    int index[3];
    int scratch[3];

    int operator()(OctNode* node, const OctNode* = nullptr)
    {
        pairIndices(index, node, scratch);
        const std::vector<float>& p = tree->fData.valueProducts;
        const std::vector<float>& s = tree->fData.secondDerivativeProducts;
        const float product =
            (s[scratch[0]] + s[scratch[1]] + s[scratch[2]]) * p[scratch[0]] * p[scratch[1]] * p[scratch[2]];
        node->data.value -= float(double(product) * coefficient);
        return 1;
    }
};

struct PointValueAccumulator {
    float value = 0;
    const float* valueSamples;
    std::size_t rowStart[3];

    void operator()(const OctNode* node)
    {
        value += valueSamples[rowStart[0] + node->offsets[0]] * valueSamples[rowStart[1] + node->offsets[1]] *
                 valueSamples[rowStart[2] + node->offsets[2]] * node->data.value;
    }
};

struct PointValueNormalAccumulator {
    float value = 0;
    float gradient[3] = {0, 0, 0};
    const float* valueSamples;
    const float* derivativeSamples;
    std::size_t rowStart[3];

    void operator()(const OctNode* node)
    {
        const float vx = valueSamples[rowStart[0] + node->offsets[0]];
        const float vy = valueSamples[rowStart[1] + node->offsets[1]];
        const float vz = valueSamples[rowStart[2] + node->offsets[2]];
        const float dx = derivativeSamples[rowStart[0] + node->offsets[0]];
        const float dy = derivativeSamples[rowStart[1] + node->offsets[1]];
        const float dz = derivativeSamples[rowStart[2] + node->offsets[2]];
        const float v = node->data.value;
        value += vx * vy * vz * v;
        gradient[0] += dx * vy * vz * v;
        gradient[1] += vx * dy * vz * v;
        gradient[2] += vx * vy * dz * v;
    }
};

struct AdjacencyCounter {
    int count = 0;
    int operator()(OctNode*, const OctNode*)
    {
        ++count;
        return 1;
    }
};

struct AdjacencyCollector {
    std::vector<int>* indices;
    int operator()(OctNode* node, const OctNode*)
    {
        indices->push_back(node->data.index);
        return 1;
    }
};

} // namespace poisson
} // namespace hv

#endif
