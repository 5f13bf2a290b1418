/*
 * Turns oriented points into an octree with a smoothed normal field. Samples are first mapped into
 * the unit cube, then their weights are spread over the nodes at each depth down to the splat
 * depth, and only then are the normals splatted, scaled by the density those weights give.
 * Splatted normals sit in one shared vector that nodes refer to by index. The refinement steps run
 * on the built tree and split nodes around those that carry a normal or a nonzero value.
 */
#include "octree.h"

#include "octreewalks.h"

#include <cmath>
#include <cstdio>

namespace hv
{
namespace poisson
{

namespace
{

constexpr float kNormalEpsilon = 1e-6f;

float length(const Point3f& n)
{
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Quadratic B-spline footprint of a position on the three neighbours of a
// node along one axis (at -1, 0, +1).
void footprint(double centre, double width, double p, double f[3])
{
    // With p inside the node the three weights are non-negative and sum to 1: at the centre they
    // are 0.125, 0.75, 0.125, and at the upper face 0, 0.5, 0.5. Outside the node the formulas no
    // longer describe the spline.
    double x = (centre - p - width) / width;
    f[0] = 1.125 + 1.5 * x + 0.5 * x * x;
    x = (centre - p) / width;
    f[1] = 0.75 - x * x;
    f[2] = 1.0 - f[1] - f[0];
}

void footprints(const OctNode* node, const Point3f& p, double f[3][3])
{
    float c[3], w;
    node->centreAndWidth(c, w);
    for (int a = 0; a < 3; ++a)
        footprint(c[a], w, p[a], f[a]);
}

bool insideCube(const Point3f& p)
{
    // The negated test also rejects NaN, which arises as 0/0 when all points coincide and the
    // scale is 0.
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= 0.0f && p[a] <= 1.0f))
            return false;
    return true;
}

// Child of node containing p, given node's centre; moves the centre to the child's.
int childContaining(const Point3f& p, float centre[3], float& width)
{
    int c = 0;
    // The width is halved first, so the centre moves by half the child's width: from 0.5 with
    // width 1, a coordinate of 0.7 leads to 0.75 with width 0.5. A point on the dividing plane
    // goes to the lower child.
    width /= 2;
    for (int a = 0; a < 3; ++a) {
        if (p[a] > centre[a]) {
            c |= 1 << a;
            centre[a] += width / 2;
        } else {
            centre[a] -= width / 2;
        }
    }
    return c;
}

} // namespace

Octree::Octree()
{
    // The root may be constructed outside index mode, where its index would be 0 and pass for a
    // valid entry in the normals.
    tree.data.index = -1;
}

Octree::~Octree() = default;

void Octree::centreIndex(const OctNode* node, int c[3]) const
{
    const int D = maxDepth();
    // Centres are counted in units of 2^-(D + 1), which keeps them integral: with D = 3, depth 1
    // and offset 1 this is 3 << 2 = 12 of 16, or 0.75.
    for (int a = 0; a < 3; ++a)
        c[a] = (2 * node->integerOffset(a) + 1) << (D - node->depth);
}

void Octree::addSampleWeight(OctNode* node, const Point3f& position, float weight)
{
    // Filling the cache creates missing neighbours, so the weight is lost only where the footprint
    // leaves the cube.
    NeighbourBlock& b = neighbourCache.fill(node);
    double f[3][3];
    footprints(node, position, f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (OctNode* n = b.neighbours[i][j][k])
                    n->data.centreWeight += float(weight * f[0][i] * f[1][j] * f[2][k]);
}

float Octree::inverseDensity(OctNode* node, const Point3f& position)
{
    NeighbourBlock& b = neighbourCache.fill(node);
    double f[3][3];
    footprints(node, position, f);
    // Reads the weights back with the same footprint that addSampleWeight used to spread them.
    double density = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (const OctNode* n = b.neighbours[i][j][k])
                    density += n->data.centreWeight * f[0][i] * f[1][j] * f[2][k];
    return float(1.0 / density);
}

void Octree::NonLinearSplatOrientedPoint(OctNode* node, const Point3f& position, const Point3f& normal)
{
    NeighbourBlock& b = neighbourCache.fill(node);
    double f[3][3];
    footprints(node, position, f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                OctNode* n = b.neighbours[i][j][k];
                if (!n)
                    continue;
                // Nodes get a slot in the normals on their first splat, so a negative index means
                // that nothing was splatted there.
                if (n->data.index < 0) {
                    n->data.index = int(normals->size());
                    normals->push_back(Point3f());
                }
                const float w = float(f[0][i] * f[1][j] * f[2][k]);
                // The reference is taken after push_back, which may move the vector's storage.
                Point3f& target = (*normals)[n->data.index];
                for (int a = 0; a < 3; ++a)
                    target[a] += normal[a] * w;
            }
}

float Octree::estimateSampleDepth(OctNode* node, const Point3f& position, float samplesPerNode, double& depth,
                                  double& weight)
{
    double density = 1.0 / inverseDensity(node, position);
    const double target = samplesPerNode + 1;
    if (density >= target) {
        // Samples on a surface thin out about fourfold per level, hence base 4: a density of 32
        // against a target of 8 puts the sample one level deeper.
        depth = node->depth + std::log(density / target) / std::log(4.0);
    } else {
        double previous = density;
        OctNode* n = node;
        while (n->parent) {
            n = n->parent;
            previous = density;
            density = 1.0 / inverseDensity(n, position);
            if (density >= target)
                break;
        }
        // Interpolates with the growth measured between the last two levels: target 8, child 4 and
        // parent 16 give log 2 / log 4 = 0.5 above the parent's depth. If even the root is too
        // sparse, the depth turns negative and the caller clamps it.
        depth = n->depth + std::log(density / target) / std::log(density / previous);
    }
    weight = std::pow(4.0, -depth);
    return float(weight);
}

void Octree::NonLinearSplatOrientedPoint(const Point3f& position, const Point3f& normal, int splatDepth,
                                         float samplesPerNode, int minDepth, int maxDepthAllowed)
{
    OctNode* node = &tree;
    float centre[3] = {0.5f, 0.5f, 0.5f};
    float w = 1;
    while (node->depth < splatDepth) {
        // The weighting pass has already created this path, and the density estimate needs its
        // weights; without it the sample is dropped.
        if (!node->children) {
            std::printf("Octree<Degree>::NonLinearSplatOrientedPoint error\n");
            return;
        }
        node = &node->children[childContaining(position, centre, w)];
    }
    double depth, alpha;
    estimateSampleDepth(node, position, samplesPerNode, depth, alpha);
    depth = std::min<double>(std::max<double>(depth, minDepth), maxDepthAllowed);
    int top = int(std::ceil(depth));
    // Depth 5.3 gives top 6 and fraction 0.3, so 30% of the normal goes to depth 6 and 70% to the
    // parent at depth 5. At the minimum depth the fraction is forced to 1, so nothing is splatted
    // above it.
    double fraction = 1 - (top - depth);
    if (top <= minDepth) {
        top = minDepth;
        fraction = 1;
    } else if (top > maxDepthAllowed) {
        top = maxDepthAllowed;
        fraction = 1;
    }
    while (node->depth > top)
        node = node->parent;
    if (node->depth < top) {
        node->centreAndWidth(centre, w);
        while (node->depth < top) {
            if (!node->children)
                node->initChildren();
            node = &node->children[childContaining(position, centre, w)];
        }
    }
    // Dividing by the node's volume balances the levels, since a node one level up covers eight
    // times the space. alpha still comes from the depth before clamping.
    const double width = 1.0 / (1 << top);
    Point3f n;
    for (int a = 0; a < 3; ++a)
        n[a] = float(normal[a] * alpha / (width * width * width) * fraction);
    NonLinearSplatOrientedPoint(node, position, n);
    if (std::fabs(1 - fraction) > 1e-6 && node->parent) {
        const double pw = 2 * width;
        for (int a = 0; a < 3; ++a)
            n[a] = float(normal[a] * alpha / (pw * pw * pw) * (1 - fraction));
        NonLinearSplatOrientedPoint(node->parent, position, n);
    }
}

int Octree::buildFromSamples(const std::vector<Point3f>& points, const std::vector<Point3f>& pointNormals,
                             int maxDepthIn, int splatDepth, float samplesPerNode, float boundingScale, Point3f& centre,
                             float& scale, int adaptiveSampleDepth, int normalsAsConfidence)
{
    splatDepth = std::max(splatDepth, 0);
    // New nodes must start with index -1 for the splatting to recognise them. The cache has blocks
    // only down to maxDepthIn, so splatDepth must not exceed it. The tree is expected to be fresh,
    // because weights are added to what the nodes hold.
    OctNodeData::indexMode = true;
    neighbourCache.resize(maxDepthIn);

    Point3f lo, hi;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            if (i == 0 || points[i][a] < lo[a])
                lo[a] = points[i][a];
            if (i == 0 || points[i][a] > hi[a])
                hi[a] = points[i][a];
        }
    scale = 0;
    for (int a = 0; a < 3; ++a) {
        scale = std::max(scale, hi[a] - lo[a]);
        centre[a] = (hi[a] + lo[a]) / 2;
    }
    scale *= boundingScale;
    // centre leaves as the cube's minimum corner, so p * scale + centre maps back. With the widest
    // axis running from 2 to 4 and boundingScale 1.25, scale is 2.5, centre 1.75, and the ends map
    // to 0.1 and 0.9.
    for (int a = 0; a < 3; ++a)
        centre[a] -= scale / 2;

    std::vector<Point3f> positions(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int a = 0; a < 3; ++a)
            positions[i][a] = (points[i][a] - centre[a]) / scale;

    if (splatDepth >= 1 && !points.empty()) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point3f& p = positions[i];
            if (!insideCube(p))
                continue;
            const float weight = normalsAsConfidence ? length(pointNormals[i]) : 1.0f;
            OctNode* node = &tree;
            float c[3] = {0.5f, 0.5f, 0.5f};
            float w = 1;
            // Weights are added at each depth on the way down, because estimateSampleDepth also
            // reads the density of ancestors.
            while (node->depth < splatDepth) {
                addSampleWeight(node, p, weight);
                if (!node->children)
                    node->initChildren();
                node = &node->children[childContaining(p, c, w)];
            }
            addSampleWeight(node, p, weight);
        }
    }

    normals = std::make_unique<std::vector<Point3f>>();
    int used = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point3f& p = positions[i];
        if (!insideCube(p))
            continue;
        Point3f n = pointNormals[i];
        const float l = length(n);
        // Tested before the division by l below; such samples are left out of the returned count
        // as well.
        if (std::isnan(l) || l < kNormalEpsilon)
            continue;
        const float normalScale = float(1 << (maxDepthIn + 1));
        for (int a = 0; a < 3; ++a) {
            if (!normalsAsConfidence)
                n[a] /= l;
            n[a] *= normalScale;
        }
        ++used;
        if (adaptiveSampleDepth && samplesPerNode > 0 && splatDepth != 0) {
            NonLinearSplatOrientedPoint(p, n, splatDepth, samplesPerNode, 1, maxDepthIn);
            continue;
        }
        OctNode* node = &tree;
        float c[3] = {0.5f, 0.5f, 0.5f};
        float w = 1;
        while (node->depth < splatDepth && node->children)
            node = &node->children[childContaining(p, c, w)];
        // Scaling by the inverse density keeps crowded regions from outweighing sparse ones. With
        // splatDepth 0 no weights exist, so alpha stays 1.
        float alpha = 1;
        if (splatDepth > 0)
            alpha = inverseDensity(node, p);
        for (int a = 0; a < 3; ++a)
            n[a] *= alpha;
        while (node->depth < maxDepthIn) {
            if (!node->children)
                node->initChildren();
            node = &node->children[childContaining(p, c, w)];
        }
        NonLinearSplatOrientedPoint(node, p, n);
    }
    return used;
}

void Octree::refineAround(OctNode* node, int targetDepth)
{
    const int D = maxDepth();
    int cs[3];
    centreIndex(node, cs);
    // In the units of centreIndex a node's edge is 2^(D + 1 - depth), so rs is width times the
    // edge of the node, measured from its centre.
    const long long rs = (2LL * width * (1LL << (D + 1 - node->depth))) / 2;
    struct Walker {
        Octree* tree;
        int D;
        int cs[3];
        long long rs;
        int target;
        void visit(OctNode* n)
        {
            if (n->depth > target)
                return;
            int c[3];
            tree->centreIndex(n, c);
            const long long rn = (1LL << (D + 1 - n->depth)) / 2;
            // Goes on only if the cubes overlap on all three axes; touching does not count. With D
            // = 3, centres 12 and 6, rn 4 and rs 4, the distance 6 is below 8 and this axis
            // overlaps.
            for (int a = 0; a < 3; ++a)
                if (std::llabs((long long)c[a] - cs[a]) >= rs + rn)
                    return;
            if (n->depth < target) {
                if (!n->children)
                    n->initChildren();
                for (int k = 0; k < 8; ++k)
                    visit(&n->children[k]);
            }
        }
    } walker{this, D, {cs[0], cs[1], cs[2]}, rs, targetDepth};
    walker.visit(&tree);
}

void Octree::refineNearSamples(int refineDistance)
{
    if (refineDistance >= 0) {
        // Needs index to refer to the normals still, so it must run before a sorted list assigns
        // its own indices. A refineDistance of 0 refines down to the node's own depth, larger
        // values stop that many levels higher.
        for (OctNode* n = OctNode::nextNode(&tree, nullptr); n; n = OctNode::nextNode(&tree, n))
            if (n->data.index >= 0 && length((*normals)[n->data.index]) > kNormalEpsilon)
                refineAround(n, n->depth - refineDistance);
    } else if (refineDistance == -1234) {
        // nextLeaf goes on into the children just made, so splitting continues until the leaves
        // reach maxDepth(). Other negative distances change nothing.
        for (OctNode* n = OctNode::nextLeaf(&tree, nullptr); n; n = OctNode::nextLeaf(&tree, n))
            if (n->depth < maxDepth())
                n->initChildren();
    }
}

void Octree::refineNearDivergence(int refineDistance)
{
    if (refineDistance < 0)
        return;
    // value must be filled in beforehand. Nodes created during the walk start at 0 and trigger no
    // refinement of their own.
    for (OctNode* n = OctNode::nextNode(&tree, nullptr); n; n = OctNode::nextNode(&tree, n))
        if (std::fabs(n->data.value) > kNormalEpsilon)
            refineAround(n, n->depth - refineDistance);
}

} // namespace poisson
} // namespace hv
