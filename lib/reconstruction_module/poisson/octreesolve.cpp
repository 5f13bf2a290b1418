/*
 * Solves a Poisson system over an octree, with each node's data.value serving first as right-hand
 * side and later as solution. The divergence step fills it from the normals and must run before
 * the solve. Depths are then solved from coarse to fine, either as one matrix per depth or block
 * by block, and each solved depth is subtracted from the right-hand sides of the nodes below it
 * before they are solved. Meanwhile data.index changes meaning: the divergence step uses it to
 * index the normals, the solver as a position in the sorted node list. Matrix rows come from one
 * static entry pool that is rewound before each matrix, so only one matrix can be in use at a
 * time.
 */
#include "octree.h"

#include "octreewalks.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <cmath>

namespace hv
{
namespace poisson
{

namespace
{

// Serves two purposes: normals no longer than this are not divergence sources, and the same value
// is passed to the linear solver as its accuracy.
constexpr float kEpsilon = 1e-6f;
constexpr int kEntryBlockSize = 4096;
constexpr int kRowsPerTask = 512;

float length(const Point3f& n)
{
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Grows with the cube root of the row count, truncated: 100 rows give 4.64 and so 4 iterations,
// and an empty system gives 0.
int iterationLimit(int rows)
{
    return int(std::pow(double(rows), 1.0 / 3.0));
}

// Climbs from node to the block's depth and compares there, so a block counts as inside itself and
// a node shallower than the block never matches. A null block means no restriction.
bool inside(const OctNode* node, const OctNode* block)
{
    if (!block)
        return true;
    while (node && node->depth > block->depth)
        node = node->parent;
    return node == block;
}

// Gathers rows [0, n) with gather(i, out) on the task pool, a chunk of rows
// per task, then stores them in row order (the entry pool is only touched by
// the calling thread).
template <class Gather> void buildRows(SymmetricSparseMatrix& matrix, int n, const Gather& gather)
{
    // The chunk count rounds up: 1100 rows make 3 chunks, the last holding rows 1024 to 1099, and
    // 0 rows make none. Since gather runs on several threads at once, it must write to nothing but
    // the row it is handed.
    matrix.resize(n);
    const int chunks = (n + kRowsPerTask - 1) / kRowsPerTask;
    std::vector<std::vector<RowEntry>> entries(chunks);
    std::vector<std::vector<int>> sizes(chunks);
    util::TaskPool::instance().parallelFor(chunks, [&](int c) {
        const int r0 = c * kRowsPerTask, r1 = std::min(n, r0 + kRowsPerTask);
        std::vector<RowEntry> row;
        row.reserve(125);
        for (int r = r0; r < r1; ++r) {
            row.clear();
            gather(r, row);
            entries[c].insert(entries[c].end(), row.begin(), row.end());
            sizes[c].push_back(int(row.size()));
        }
    });
    // Each chunk's entries lie end to end, so e advances by the stored sizes to find where the
    // next row begins. A row has to be sized before the copy writes into its storage.
    for (int c = 0; c < chunks; ++c) {
        const RowEntry* e = entries[c].data();
        for (std::size_t k = 0; k < sizes[c].size(); ++k) {
            const int r = c * kRowsPerTask + int(k);
            matrix.setRowSize(r, sizes[c][k]);
            std::copy(e, e + sizes[c][k], matrix.rowEntries[r]);
            e += sizes[c][k];
        }
        // Swapping with an empty temporary gives the chunk's memory back at once, whereas clear()
        // would keep the capacity. The gathered entries and the matrix are thus not both held in
        // full until the end.
        std::vector<RowEntry>().swap(entries[c]);
    }
}

} // namespace

void Octree::computeDivergence()
{
    const int D = maxDepth();
    fData.computeProductTables(FunctionData<2, float>::VALUE_FLAG | FunctionData<2, float>::D_VALUE_FLAG);

    // Gathered per target node: the walk from the root visits the sources that
    // overlap the target in pre-order, which is the order in which a scatter
    // over the sources would add to it, so the sums are the same. Subtrees
    // without a source are not entered; until step 4 below rewrites them, the
    // centre weights (the splatting densities, no longer needed) mark the
    // sources (2) and the other nodes whose subtree holds a source (1).
    std::vector<OctNode*> targets;
    for (OctNode* n = OctNode::nextNode(&tree, nullptr); n; n = OctNode::nextNode(&tree, n))
        targets.push_back(n);
    const std::vector<Point3f>& field = *normals;
    // A negative index means the node has no normal, and testing it first keeps the field from
    // being read out of range.
    auto isSource = [&](const OctNode* n) { return n->data.index >= 0 && length(field[n->data.index]) > kEpsilon; };
    for (OctNode* n : targets)
        n->data.centreWeight = isSource(n) ? 2.0f : 0.0f;
    // Reverse pre-order reaches descendants before their ancestors. The climb can stop at the
    // first ancestor that is already marked, because that ancestor comes up later in this loop and
    // carries the marking on to the root.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
        if ((*it)->data.centreWeight != 0)
            for (OctNode* a = (*it)->parent; a && a->data.centreWeight == 0; a = a->parent)
                a->data.centreWeight = 1;
    const int count = int(targets.size());
    const int chunks = (count + kRowsPerTask - 1) / kRowsPerTask;
    util::TaskPool::instance().parallelFor(chunks, [&](int c) {
        const int t0 = c * kRowsPerTask, t1 = std::min(count, t0 + kRowsPerTask);
        for (int t = t0; t < t1; ++t) {
            OctNode* target = targets[t];
            // Accumulates on top of whatever the node already holds. Each task writes only its own
            // targets' values and merely reads the marks and normals, so no locking is needed.
            float value = target->data.value;
            auto gather = [&](OctNode* source, const OctNode*) {
                if (source->data.centreWeight == 2.0f) {
                    DivergenceAccumulator acc{field[source->data.index],
                                              this,
                                              {source->offsets[0], source->offsets[1], source->offsets[2]},
                                              {0, 0, 0}};
                    value += acc.contribution(target);
                }
                return source->data.centreWeight != 0 ? 1 : 0;
            };
            // An unmarked root means that no node is a source, so the walk is skipped and the
            // value stays as it was.
            if (tree.data.centreWeight != 0)
                visitNodesNearNodeTerminating(D, target, width, &tree, width, gather, 1);
            target->data.value = value;
        }
    });

    // The VALUE tables stay in place for the solver; solveAllDepths adds only the
    // second-derivative tables and releases the whole set when it is done.
    fData.releaseProductTables(FunctionData<2, float>::D_VALUE_FLAG);
    // Replaces the temporary marks with the length of each node's normal, or 0 without one. This
    // has to come before normals is reset, since field refers to the same data; after the reset
    // the method cannot run again without new normals.
    for (OctNode* n : targets)
        n->data.centreWeight = n->data.index < 0 ? 0.0f : length(field[n->data.index]);
    normals.reset();
}

// Returns the iterations summed over all depths. A solverBlockDepth below 1 solves every depth as
// a single system.
int Octree::solveAllDepths(int solverBlockDepth)
{
    fData.computeProductTables(FunctionData<2, float>::D2_VALUE_FLAG);
    SortedNodeList list;
    list.build(&tree, 1);
    SparseMatrix::pooledRows = true;
    SparseMatrix::entryPool.configure(kEntryBlockSize);
    // The root is not solved for: its value is fixed at 0 and the loop starts at depth 1. Depths
    // must go upwards, because each one projects its solution into the right-hand sides of the
    // deeper ones.
    tree.data.value = 0;
    int iterations = 0;
    for (int d = 1; d < list.depthCount; ++d)
        iterations += solverBlockDepth < 1 ? solveDepth(d, list) : solveDepthInBlocks(d, solverBlockDepth, list);
    // The matrices are locals of the per-depth methods and are gone by now, so no row still points
    // into the pool.
    SparseMatrix::entryPool.releaseAll();
    fData.releaseProductTables(FunctionData<2, float>::VALUE_FLAG | FunctionData<2, float>::D_VALUE_FLAG |
                               FunctionData<2, float>::D2_VALUE_FLAG);
    return iterations;
}

void Octree::gatherLaplacianRow(const OctNode* node, int columnOffset, std::vector<RowEntry>& row) const
{
    // Passes the largest size_t where buildDepthMatrix passes its row count, so a single row can
    // be gathered without a matrix size to bound it.
    LaplacianRowBuilder builder(this, node, columnOffset, &row, std::size_t(-1));
    visitNodesNearNodeTerminating(maxDepth(), node, 2 * width - 1, const_cast<OctNode*>(&tree), 1, builder, 1);
}

// Row r belongs to the node at list position start + r. In a full tree depth 2 starts at position
// 9, so the node at position 20 is row 11; start is also the offset handed to the row builder for
// the columns.
int Octree::buildDepthMatrix(SymmetricSparseMatrix& matrix, int depth, const SortedNodeList& list)
{
    const int start = list.depthStart[depth];
    const int n = list.depthStart[depth + 1] - start;
    const int D = maxDepth();
    buildRows(matrix, n, [&](int r, std::vector<RowEntry>& row) {
        const OctNode* node = list.nodes[start + r];
        LaplacianRowBuilder builder(this, node, start, &row, std::size_t(n));
        visitNodesNearNodeTerminating(D, node, 2 * width - 1, const_cast<OctNode*>(&tree), 1, builder, 1);
    });
    return 1;
}

int Octree::buildBlockMatrix(SymmetricSparseMatrix& matrix, int depth, const std::vector<int>& variables, int count,
                             const OctNode* blockNode, float blockRadius, const SortedNodeList& list)
{
    (void)depth;
    // Renumbers the block's nodes from list positions to local rows, so that the row builder finds
    // local columns: with variables {40, 41, 57}, node 57 becomes 2. A node listed twice would
    // keep only its last row. Until the numbers are put back, data.index cannot be used as a list
    // position.
    for (int r = 0; r < count; ++r)
        list.nodes[variables[r]]->data.index = r;
    const int D = maxDepth();
    int blockOffsets[3];
    blockNode->integerOffsets(blockOffsets[0], blockOffsets[1], blockOffsets[2]);
    try {
        buildRows(matrix, count, [&](int r, std::vector<RowEntry>& row) {
            const OctNode* node = list.nodes[variables[r]];
            RestrictedLaplacianRowBuilder builder{blockNode->depth,
                                                  {blockOffsets[0], blockOffsets[1], blockOffsets[2]},
                                                  this,
                                                  blockRadius,
                                                  {node->offsets[0], node->offsets[1], node->offsets[2]},
                                                  {0, 0, 0},
                                                  node->depth,
                                                  &row,
                                                  std::size_t(count)};
            visitNodesNearNodeTerminating(D, node, 2 * width - 1, const_cast<OctNode*>(&tree), 1, builder, 1);
            // Columns later index x and rowNodes, which hold count elements, so an entry outside
            // that range must stop the build here.
            for (const RowEntry& e : row)
                if (e.column < 0 || e.column >= count)
                    throw std::logic_error("block matrix entry outside the block's variables");
        });
    } catch (...) {
        // List positions are restored on failure too, since later blocks and depths look nodes up
        // through data.index.
        for (int r = 0; r < count; ++r)
            list.nodes[variables[r]]->data.index = variables[r];
        throw;
    }
    for (int r = 0; r < count; ++r)
        list.nodes[variables[r]]->data.index = variables[r];
    return 1;
}

// Uses the matrix as a list of neighbouring pairs and ignores the entry values. For an entry (i,
// j), the first pass applies x[j] below node i and the second applies x[i] below node j.
void Octree::projectSolution(int depth, const SymmetricSparseMatrix& matrix, const DenseVector& x,
                             const SortedNodeList& list, const std::vector<int>& rowNodes, float r,
                             const OctNode* restrictTo, int blockDepth)
{
    (void)list;
    (void)blockDepth;
    const int D = maxDepth();
    const float scale = float(1 << depth);
    auto project = [&](OctNode* target, const OctNode* source, double coefficient) {
        LaplacianProjector projector{
            coefficient, this, {source->offsets[0], source->offsets[1], source->offsets[2]}, {0, 0, 0}};
        bool close = true;
        // Offsets are divided by 2^depth to match r, which the callers scale alike. With radius
        // 1.5 the limit is 1.00001 cells, so differences of 0 and 1 are close and 2 is not. A
        // close target's cell lies wholly within the source's radius, so all its descendants can
        // be visited without an overlap test.
        for (int a = 0; a < 3; ++a)
            close = close && std::fabs(float(source->integerOffset(a) - target->integerOffset(a)) / scale) < r;
        if (close)
            visitAllDescendants(target, projector);
        else
            visitNodesNearNode(D, source, width, target, width, projector, 0);
    };
    // First pass: row i's entries change only the subtree of row i's node, so
    // rows run in parallel. Second pass: the changes of an entry fall in the
    // subtree of its column's node; entries are grouped by column, each group
    // kept in row order. Every node therefore receives its subtractions in the
    // order of the plain row-by-row loops.
    util::TaskPool& pool = util::TaskPool::instance();
    const int rows = matrix.rows;
    pool.parallelFor((rows + kRowsPerTask - 1) / kRowsPerTask, [&](int c) {
        for (int i = c * kRowsPerTask; i < std::min(rows, (c + 1) * kRowsPerTask); ++i) {
            OctNode* n1 = list.nodes[rowNodes[i]];
            // A leaf has no deeper nodes whose right-hand side could change.
            if (!n1->children)
                continue;
            for (int k = 0; k < matrix.rowSizes[i]; ++k) {
                const RowEntry& e = matrix.rowEntries[i][k];
                const OctNode* n2 = list.nodes[rowNodes[e.column]];
                if (!inside(n2, restrictTo))
                    continue;
                project(n1, n2, x[e.column]);
            }
        }
    });
    std::vector<std::pair<int, int>> byColumn; // (column, row)
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < matrix.rowSizes[i]; ++k) {
            const int j = matrix.rowEntries[i][k].column;
            // The diagonal was already applied in the first pass; taking it again would subtract
            // the node's own contribution twice.
            if (j == i)
                continue;
            const OctNode* n2 = list.nodes[rowNodes[j]];
            if (n2->children && inside(n2, restrictTo))
                byColumn.push_back({j, i});
        }
    // Pairs were added by ascending row, and only a stable sort keeps that order within a column:
    // (3,0), (5,0), (3,1) becomes (3,0), (3,1), (5,0).
    std::stable_sort(byColumn.begin(), byColumn.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    std::vector<std::size_t> groups;
    for (std::size_t g = 0; g < byColumn.size(); ++g)
        if (g == 0 || byColumn[g].first != byColumn[g - 1].first)
            groups.push_back(g);
    // The closing end mark lets group g span groups[g] to groups[g + 1]. Without any pairs it is
    // the only element, which gives 0 groups and no tasks.
    groups.push_back(byColumn.size());
    const int groupCount = int(groups.size()) - 1;
    pool.parallelFor((groupCount + kRowsPerTask - 1) / kRowsPerTask, [&](int c) {
        for (int g = c * kRowsPerTask; g < std::min(groupCount, (c + 1) * kRowsPerTask); ++g)
            for (std::size_t e = groups[g]; e < groups[g + 1]; ++e) {
                OctNode* n2 = list.nodes[rowNodes[byColumn[e].first]];
                const int i = byColumn[e].second;
                project(n2, list.nodes[rowNodes[i]], x[i]);
            }
    });
}

int Octree::solveDepth(int depth, const SortedNodeList& list)
{
    const int start = list.depthStart[depth];
    const int n = list.depthStart[depth + 1] - start;
    DenseVector b(n), x;
    // By now these values are the divergence less the contributions of the coarser depths already
    // solved.
    for (int i = 0; i < n; ++i)
        b[i] = list.nodes[start + i]->data.value;
    SparseMatrix::entryPool.rewind();
    SymmetricSparseMatrix A;
    buildDepthMatrix(A, depth, list);
    const int iterations = SymmetricSparseMatrix::solve(A, b, iterationLimit(A.rows), x, double(kEpsilon), 1);
    // From here on the nodes of this depth hold their solution instead of their right-hand side.
    for (int i = 0; i < n; ++i)
        list.nodes[start + i]->data.value = float(x[i]);
    // The deepest level has nothing below it to correct.
    if (depth < list.depthCount - 1) {
        std::vector<int> rowNodes(n);
        for (int i = 0; i < n; ++i)
            rowNodes[i] = start + i;
        const float r = (radius + 1e-5f - 0.5f) / float(1 << depth);
        projectSolution(depth, A, x, list, rowNodes, r, nullptr, -1);
    }
    return iterations;
}

int Octree::solveDepthInBlocks(int depth, int blockDepth, const SortedNodeList& list)
{
    // Blocks are rooted blockDepth levels above the nodes being solved. For depth 8 and blockDepth
    // 3 the roots are at depth 5, each with up to 512 unknowns of its own. If that would put them
    // at the tree root or above, the depth is solved whole.
    if (blockDepth >= depth)
        return solveDepth(depth, list);
    const int D = maxDepth();
    const int start = list.depthStart[depth];
    const int n = list.depthStart[depth + 1] - start;
    // Right-hand sides are copied out because data.value now holds the running solution, starting
    // at 0, which successive blocks read and update.
    std::vector<float> rhs(n);
    for (int i = 0; i < n; ++i) {
        rhs[i] = list.nodes[start + i]->data.value;
        list.nodes[start + i]->data.value = 0;
    }
    // Truncates to whole cells, then adds a small margin: radius 1.5 gives 2.49999, then 2, then
    // 2.00001.
    const float R = float(int(2 * radius - 0.5f - 1e-5f)) + 1e-5f;
    const float r = radius + 1e-5f - 0.5f;
    const int a = depth - blockDepth;
    int iterations = 0;
    const int blockStart = list.depthStart[a], blockEnd = list.depthStart[a + 1];
    for (int kb = blockStart; kb < blockEnd; ++kb) {
        OctNode* K = list.nodes[kb];
        std::vector<int> variables;
        for (OctNode* m = OctNode::nextNode(K, nullptr); m; m = OctNode::nextNode(K, m))
            if (m->depth == depth)
                variables.push_back(m->data.index);
        // Besides its own nodes, a block takes in nodes of this depth near it from the other
        // blocks. The same walk runs twice, first to count and then to collect, so the vector is
        // reserved once. K itself is skipped because its nodes are already listed.
        AdjacencyCounter counter;
        for (int ob = blockStart; ob < blockEnd; ++ob)
            if (ob != kb)
                visitNodesNearNodeAtDepth(D, K, 1, list.nodes[ob], 2 * width - 1, depth, counter, 0);
        variables.reserve(variables.size() + counter.count);
        AdjacencyCollector collector{&variables};
        for (int ob = blockStart; ob < blockEnd; ++ob)
            if (ob != kb)
                visitNodesNearNodeAtDepth(D, K, 1, list.nodes[ob], 2 * width - 1, depth, collector, 0);
        const int count = int(variables.size());
        if (!count)
            continue;
        // Starts from the current solution, so nodes already written by an earlier block begin
        // with that result instead of 0.
        DenseVector b(count), x(count);
        for (int v = 0; v < count; ++v) {
            b[v] = rhs[variables[v] - start];
            x[v] = list.nodes[variables[v]]->data.value;
        }
        SparseMatrix::entryPool.rewind();
        SymmetricSparseMatrix A;
        buildBlockMatrix(A, depth, variables, count, K, R, list);
        iterations += SymmetricSparseMatrix::solve(A, b, iterationLimit(A.rows), x, double(kEpsilon), 0);
        for (int v = 0; v < count; ++v) {
            const OctNode* ancestor = list.nodes[variables[v]];
            while (ancestor->depth > a)
                ancestor = ancestor->parent;
            // Keeps results for this block's nodes and for those of later blocks, where they serve
            // as starting values. With K at index 12, nodes under 12 and 13 are written, while
            // those under 11 keep what their own block found.
            if (ancestor->data.index >= K->data.index)
                list.nodes[variables[v]]->data.value = float(x[v]);
        }
        // Has to run inside the loop, as A and x exist only for this block and the next one
        // rewinds the pool that holds A's rows.
        if (depth < list.depthCount - 1)
            projectSolution(depth, A, x, list, variables, r / float(1 << depth), K, blockDepth);
    }
    return iterations;
}

} // namespace poisson
} // namespace hv
