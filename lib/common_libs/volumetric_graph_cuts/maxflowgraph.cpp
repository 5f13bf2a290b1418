/*
 * Computes a maximum flow, and with it a minimum cut, by growing a source tree and a sink tree
 * until they touch, pushing flow along the joining path and repairing the trees. Nodes and arcs
 * live in vectors and refer to each other by index, so growth of the storage leaves links valid.
 * In maxflow, growFrom finds a joining arc, augment saturates the path and creates orphans, and
 * adoptOrphans must settle them before the next growth step. Trees and residual capacities survive
 * the call, which lets a later one reuse them and lets segment_of read the cut.
 */
#include "maxflowgraph.h"

#include <algorithm>
#include <climits>
#include <new>

namespace
{
constexpr int kInfiniteDistance = INT_MAX;
}

MaxFlowGraph::MaxFlowGraph(int expectedNodes, int expectedEdges, ErrorFunction error) : error_(std::move(error))
{
    try {
        nodes_.reserve(static_cast<std::size_t>(std::max(16, expectedNodes)));
        // Each edge takes two arcs, one per direction. The floor of 16 makes zero or negative
        // estimates harmless.
        arcs_.reserve(2 * static_cast<std::size_t>(std::max(16, expectedEdges)));
    } catch (const std::bad_alloc&) {
        fail("Not enough memory!");
    } catch (const std::length_error&) {
        fail("Not enough memory!");
    }
}

// Does not return: the callback is told first, then the exception is thrown, so callers may treat
// the code after a failed check as unreachable. The text pointer is valid only during the
// callback.
void MaxFlowGraph::fail(const std::string& message) const
{
    if (error_)
        error_(message.c_str());
    throw MaxFlowGraphError(message);
}

void MaxFlowGraph::checkNode(int i, const char* operation) const
{
    if (i < 0 || i >= nodeCount())
        fail(std::string(operation) + ": node index out of range");
}

// Growth by half the current capacity keeps adding nodes and arcs amortised
// constant time; the vectors would otherwise double.
void MaxFlowGraph::reserveNodes(std::size_t wanted)
{
    if (wanted <= nodes_.capacity())
        return;
    const std::size_t old = nodes_.capacity();
    // A capacity of 16 grows to 24, while a request for 100 nodes is met exactly.
    const std::size_t grown = std::max(old + old / 2, wanted);
    try {
        nodes_.reserve(grown);
    } catch (const std::exception&) {
        fail("Not enough memory!");
    }
}

void MaxFlowGraph::reserveArcs(std::size_t wanted)
{
    if (wanted <= arcs_.capacity())
        return;
    const std::size_t old = arcs_.capacity();
    std::size_t grown = old + old / 2;
    // Arcs are added in pairs, so an even capacity leaves no unusable slot: 50 gives 75, rounded
    // up to 76.
    if (grown % 2 == 1)
        ++grown;
    grown = std::max(grown, wanted);
    try {
        arcs_.reserve(grown);
    } catch (const std::exception&) {
        fail("Not enough memory!");
    }
}

// Returns the index of the first new node; the others follow it. With 5 nodes present, adding 3
// returns 5 and creates 5, 6 and 7.
int MaxFlowGraph::add_nodes(int count)
{
    if (count <= 0)
        fail("add_nodes: the count must be positive");
    if (static_cast<long long>(nodes_.size()) + count > INT_MAX / 2)
        fail("Not enough memory!");
    const int first = nodeCount();
    // Reserving first means an allocation failure is reported before any node has been added.
    reserveNodes(nodes_.size() + static_cast<std::size_t>(count));
    Node fresh{};
    // Index 0 is a real node or arc, so the zeroed links must be set to kNone explicitly.
    fresh.first = kNone;
    fresh.parent = kNone;
    fresh.next = kNone;
    nodes_.insert(nodes_.end(), static_cast<std::size_t>(count), fresh);
    return first;
}

void MaxFlowGraph::connect_nodes(int i, int j, float capacity, float reverseCapacity)
{
    checkNode(i, "connect_nodes");
    checkNode(j, "connect_nodes");
    // A self-loop would also break the arc list: both arcs would link to the same old head, and
    // the first would be lost when the second became the head.
    if (i == j)
        fail("connect_nodes: an arc needs two different nodes");
    // Negated so that NaN is refused along with negative values.
    if (!(capacity >= 0.0f) || !(reverseCapacity >= 0.0f))
        fail("connect_nodes: capacities must not be negative");
    if (arcs_.size() + 2 > static_cast<std::size_t>(INT_MAX))
        fail("Not enough memory!");
    if (arcs_.size() + 2 > arcs_.capacity())
        reserveArcs(arcs_.size() + 2);
    const int a = arcCount();
    const int b = a + 1;
    // Both arcs go to the front of their tail node's list and name each other as sister. With 4
    // arcs present the pair is 4 (i to j) and 5 (j to i).
    arcs_.push_back(Arc{j, nodes_[i].first, b, capacity});
    arcs_.push_back(Arc{i, nodes_[j].first, a, reverseCapacity});
    nodes_[i].first = a;
    nodes_[j].first = b;
}

// Calls accumulate. Only the difference of the two capacities is kept, as the common part can flow
// straight through the node. With a residual of 3, adding source 2 and sink 4 gives 5 against 4:
// the flow rises by 4 and the residual becomes 1.
void MaxFlowGraph::add_terminal_capacities(int i, float sourceCapacity, float sinkCapacity)
{
    checkNode(i, "add_terminal_capacities");
    const float d = nodes_[i].trCap;
    if (d > 0.0f)
        sourceCapacity += d;
    else
        sinkCapacity -= d;
    flow_ += std::min(sourceCapacity, sinkCapacity);
    nodes_[i].trCap = sourceCapacity - sinkCapacity;
}

// Meaningful after maxflow. A node in neither tree can be reached from neither terminal through
// residual arcs, so it may go to either side and the caller chooses.
MaxFlowGraph::termtype MaxFlowGraph::segment_of(int i, termtype defaultSegment) const
{
    checkNode(i, "segment_of");
    const Node& n = nodes_[i];
    if (n.parent == kNone)
        return defaultSegment;
    return n.isSink ? SINK : SOURCE;
}

// Residual capacities stay as they are. With the call counter back at 0, the next maxflow must
// build its trees afresh.
void MaxFlowGraph::reset_flow()
{
    flow_ = 0.0f;
    maxflowIteration_ = 0;
}

// Active queues: nodes are appended to queue 1 and taken from queue 0; a
// node's next link pointing at itself marks the last of its queue, so a node
// is active exactly when its link is set.
void MaxFlowGraph::setActive(int i)
{
    Node& n = nodes_[i];
    if (n.next != kNone)
        return;
    // Queueing 4 and then 7 on an empty queue gives 4 -> 7 -> 7. The self-link matters: without it
    // the last node would look inactive and could be queued twice.
    if (queueLast_[1] != kNone)
        nodes_[queueLast_[1]].next = i;
    else
        queueFirst_[1] = i;
    queueLast_[1] = i;
    n.next = i;
}

int MaxFlowGraph::nextActive()
{
    while (true) {
        int i = queueFirst_[0];
        // When queue 0 runs dry, the whole of queue 1 takes its place, so nodes activated during
        // one pass wait for the next and the trees grow roughly layer by layer.
        if (i == kNone) {
            queueFirst_[0] = i = queueFirst_[1];
            queueLast_[0] = queueLast_[1];
            queueFirst_[1] = queueLast_[1] = kNone;
            if (i == kNone)
                return kNone;
        }
        Node& n = nodes_[i];
        if (n.next == i)
            queueFirst_[0] = queueLast_[0] = kNone;
        else
            queueFirst_[0] = n.next;
        n.next = kNone;
        // A node may have been freed while it waited; it has no tree to grow and is dropped.
        if (n.parent != kNone)
            return i;
    }
}

// Does nothing when the caller asked for no list; the flag keeps a node from being entered twice.
void MaxFlowGraph::addToChangedList(int i)
{
    if (changedList_ == nullptr || nodes_[i].inChangedList)
        return;
    changedList_->push_back(i);
    nodes_[i].inChangedList = true;
}

// Used by augment, which walks towards the root, so within each tree the orphan nearest the root
// is handled first.
void MaxFlowGraph::setOrphanFront(int i)
{
    nodes_[i].parent = kOrphan;
    orphans_.push_front(i);
}

void MaxFlowGraph::setOrphanRear(int i)
{
    nodes_[i].parent = kOrphan;
    orphans_.push_back(i);
}

// Drops both trees but keeps the residual capacities. Nodes with a terminal residual become roots
// at distance 1 and start active; the rest are free until a tree reaches them.
void MaxFlowGraph::initialiseFresh()
{
    queueFirst_[0] = queueLast_[0] = queueFirst_[1] = queueLast_[1] = kNone;
    orphans_.clear();
    time_ = 0;
    for (int i = 0; i < nodeCount(); ++i) {
        Node& n = nodes_[i];
        n.next = kNone;
        n.marked = false;
        n.inChangedList = false;
        n.ts = time_;
        if (n.trCap > 0.0f) {
            n.isSink = false;
            n.parent = kTerminal;
            setActive(i);
            n.dist = 1;
        } else if (n.trCap < 0.0f) {
            n.isSink = true;
            n.parent = kTerminal;
            setActive(i);
            n.dist = 1;
        } else {
            n.parent = kNone;
        }
    }
}

// Only nodes marked for re-examination and left on the second queue are
// revisited; every other node keeps its tree from the previous call.
void MaxFlowGraph::initialiseReuse()
{
    // The queue is copied before its links are cleared, because setActive below reuses those same
    // links.
    std::vector<int> queued;
    for (int i = queueFirst_[1]; i != kNone;) {
        const int next = nodes_[i].next;
        queued.push_back(i);
        i = (next == i) ? kNone : next;
    }
    for (int i = queueFirst_[0]; i != kNone;) {
        const int next = nodes_[i].next;
        nodes_[i].next = kNone;
        i = (next == i) ? kNone : next;
    }
    for (int i : queued)
        nodes_[i].next = kNone;
    queueFirst_[0] = queueLast_[0] = queueFirst_[1] = queueLast_[1] = kNone;
    orphans_.clear();
    // Makes every earlier distance stamp stale.
    ++time_;

    for (int i : queued) {
        Node& n = nodes_[i];
        if (!n.marked)
            continue;
        n.marked = false;
        setActive(i);
        // Without a terminal residual the node can no longer be a root, so if it is in a tree it
        // has to look for a parent.
        if (n.trCap == 0.0f) {
            if (n.parent != kNone)
                setOrphanRear(i);
            continue;
        }
        const bool toSink = n.trCap < 0.0f;
        // The node was free or is changing trees. Children hanging on it would end up in the wrong
        // tree and become orphans, and neighbours in the opposite tree with usable capacity become
        // active, as the trees can now meet here.
        if (n.parent == kNone || n.isSink != toSink) {
            n.isSink = toSink;
            for (int a = n.first; a != kNone; a = arcs_[a].next) {
                const int j = arcs_[a].head;
                Node& m = nodes_[j];
                if (m.marked)
                    continue;
                if (m.parent == arcs_[a].sister)
                    setOrphanRear(j);
                const float towardsOther = toSink ? arcs_[arcs_[a].sister].rCap : arcs_[a].rCap;
                if (m.parent != kNone && m.isSink != toSink && towardsOther > 0.0f)
                    setActive(j);
            }
            addToChangedList(i);
        }
        n.parent = kTerminal;
        n.ts = time_;
        n.dist = 1;
    }
    // Growth and augmentation follow parent links up to a terminal, so no orphan may remain when
    // they start.
    adoptOrphans();
}

// Grows the tree of node i by one layer; returns the arc joining the source
// tree to the sink tree (source side tail) when the trees meet, else kNone.
int MaxFlowGraph::growFrom(int i)
{
    Node& n = nodes_[i];
    for (int a = n.first; a != kNone; a = arcs_[a].next) {
        const int s = arcs_[a].sister;
        // Flow runs away from the source but towards the sink, so a sink-tree node needs capacity
        // from the neighbour to itself.
        const float cap = n.isSink ? arcs_[s].rCap : arcs_[a].rCap;
        if (cap <= 0.0f)
            continue;
        const int j = arcs_[a].head;
        Node& m = nodes_[j];
        if (m.parent == kNone) {
            m.isSink = n.isSink;
            m.parent = s;
            m.ts = n.ts;
            m.dist = n.dist + 1;
            setActive(j);
            addToChangedList(j);
        } else if (m.isSink != n.isSink) {
            // Leaves the remaining arcs unexamined; maxflow therefore grows the same node again
            // after the augmentation.
            return n.isSink ? s : a;
        } else if (m.ts <= n.ts && m.dist > n.dist) {
            m.parent = s;
            m.ts = n.ts;
            m.dist = n.dist + 1;
        }
    }
    return kNone;
}

// Takes an arc with its tail in the source tree and its head in the sink tree. A first walk to
// both roots finds the smallest residual, a second one subtracts it. Terminal residuals 5 and -2
// with arcs 3 and 4 between give a bottleneck of 2, which uses up the sink root.
void MaxFlowGraph::augment(int middleArc)
{
    const int middleSister = arcs_[middleArc].sister;
    float bottleneck = arcs_[middleArc].rCap;
    int i = arcs_[middleSister].head;
    for (int a = nodes_[i].parent; a != kTerminal; a = nodes_[i].parent) {
        // A parent arc points from child to parent. In the source tree flow comes down against it,
        // so the sister's capacity is the limit; in the sink tree it is the arc itself.
        bottleneck = std::min(bottleneck, arcs_[arcs_[a].sister].rCap);
        i = arcs_[a].head;
    }
    bottleneck = std::min(bottleneck, nodes_[i].trCap);
    i = arcs_[middleArc].head;
    for (int a = nodes_[i].parent; a != kTerminal; a = nodes_[i].parent) {
        bottleneck = std::min(bottleneck, arcs_[a].rCap);
        i = arcs_[a].head;
    }
    bottleneck = std::min(bottleneck, -nodes_[i].trCap);

    arcs_[middleSister].rCap += bottleneck;
    arcs_[middleArc].rCap -= bottleneck;
    i = arcs_[middleSister].head;
    for (int a = nodes_[i].parent; a != kTerminal; a = nodes_[i].parent) {
        Arc& down = arcs_[arcs_[a].sister];
        arcs_[a].rCap += bottleneck;
        down.rCap -= bottleneck;
        const int parent = arcs_[a].head;
        // Comparing with exact zero works because the bottleneck is one of these very floats, so
        // the limiting arc or root comes out at exactly 0. A node whose link to its parent is used
        // up becomes an orphan.
        if (down.rCap == 0.0f)
            setOrphanFront(i);
        i = parent;
    }
    nodes_[i].trCap -= bottleneck;
    if (nodes_[i].trCap == 0.0f)
        setOrphanFront(i);
    i = arcs_[middleArc].head;
    for (int a = nodes_[i].parent; a != kTerminal; a = nodes_[i].parent) {
        arcs_[arcs_[a].sister].rCap += bottleneck;
        arcs_[a].rCap -= bottleneck;
        const int parent = arcs_[a].head;
        if (arcs_[a].rCap == 0.0f)
            setOrphanFront(i);
        i = parent;
    }
    nodes_[i].trCap += bottleneck;
    if (nodes_[i].trCap == 0.0f)
        setOrphanFront(i);
    flow_ += bottleneck;
}

// Distance of node j from its terminal, walking up its parents; a chain that
// meets an orphan is invalid (kInfiniteDistance). A node hanging on its
// terminal is stamped now with distance 1.
int MaxFlowGraph::distanceToTerminal(int j) const
{
    // Only reads; stampChain records the result. A node two links from the terminal gives 2 if
    // nothing is stamped, and also if its parent is already stamped with 1, as 1 + 1.
    int d = 0;
    while (true) {
        const Node& m = nodes_[j];
        if (m.ts == time_)
            return d + m.dist;
        const int a = m.parent;
        ++d;
        if (a == kTerminal)
            return d;
        if (a == kOrphan || a == kNone)
            return kInfiniteDistance;
        j = arcs_[a].head;
    }
}

// Call it only with a finite distance from distanceToTerminal, since it follows parents without
// checking for orphans. With d = 3 the node gets 3, its parent 2 and the next 1, ending early at a
// node stamped already, so later searches can stop there.
void MaxFlowGraph::stampChain(int j, int d)
{
    while (nodes_[j].ts != time_) {
        Node& m = nodes_[j];
        m.ts = time_;
        m.dist = d--;
        if (m.parent == kTerminal)
            break;
        j = arcs_[m.parent].head;
    }
}

// Finds the orphan a new parent in its own tree, or frees it. Source-tree
// orphans need an arc with capacity towards them, sink-tree ones away.
void MaxFlowGraph::processOrphan(int i)
{
    Node& n = nodes_[i];
    const bool sink = n.isSink;
    int bestArc = kNone;
    int bestDistance = kInfiniteDistance;
    for (int a0 = n.first; a0 != kNone; a0 = arcs_[a0].next) {
        const float cap = sink ? arcs_[a0].rCap : arcs_[arcs_[a0].sister].rCap;
        if (cap <= 0.0f)
            continue;
        const int j = arcs_[a0].head;
        const Node& m = nodes_[j];
        if (m.isSink != sink || m.parent == kNone)
            continue;
        const int d = distanceToTerminal(j);
        if (d == kInfiniteDistance)
            continue;
        // The shortest chain wins, and the first one found on a tie.
        if (d < bestDistance) {
            bestArc = a0;
            bestDistance = d;
        }
        stampChain(j, d);
    }
    if (bestArc != kNone) {
        n.parent = bestArc;
        n.ts = time_;
        n.dist = bestDistance + 1;
        return;
    }
    addToChangedList(i);
    // No parent was found, so the node leaves its tree. Neighbours that could grow into it again
    // become active, and its children become orphans at the rear of the list.
    n.parent = kNone;
    for (int a0 = n.first; a0 != kNone; a0 = arcs_[a0].next) {
        const int j = arcs_[a0].head;
        Node& m = nodes_[j];
        if (m.isSink != sink || m.parent == kNone)
            continue;
        const float cap = sink ? arcs_[a0].rCap : arcs_[arcs_[a0].sister].rCap;
        if (cap > 0.0f)
            setActive(j);
        if (m.parent != kTerminal && m.parent != kOrphan && arcs_[m.parent].head == i)
            setOrphanRear(j);
    }
}

// Takes the first orphan, sets the rest aside, and settles it together with
// every orphan its adoption creates before moving to the next one.
void MaxFlowGraph::adoptOrphans()
{
    while (!orphans_.empty()) {
        const int first = orphans_.front();
        orphans_.pop_front();
        // Setting the rest aside lets the rear insertions of processOrphan be settled before the
        // older orphans. The list is empty again when the rest is swapped back.
        std::deque<int> rest;
        rest.swap(orphans_);
        processOrphan(first);
        while (!orphans_.empty()) {
            const int i = orphans_.front();
            orphans_.pop_front();
            processOrphan(i);
        }
        orphans_.swap(rest);
    }
}

// Returns the accumulated flow, including what add_terminal_capacities has passed straight
// through. Invalid argument combinations fail before any state is touched.
float MaxFlowGraph::maxflow(bool reuseTrees, ChangedList* changedList)
{
    if (reuseTrees && maxflowIteration_ == 0)
        fail("reuse_trees cannot be used in the first call to maxflow()!");
    if (changedList != nullptr && !reuseTrees)
        fail("changed_list cannot be used without reuse_trees!");
    changedList_ = changedList;
    if (reuseTrees)
        initialiseReuse();
    else
        initialiseFresh();

    int current = kNone;
    while (true) {
        int i = current;
        if (i != kNone) {
            // Removes the self-link set below. If adoption freed the node in the meantime, another
            // one is taken from the queue.
            nodes_[i].next = kNone;
            if (nodes_[i].parent == kNone)
                i = kNone;
        }
        if (i == kNone) {
            i = nextActive();
            // With no active node left, neither tree can grow and no augmenting path exists: the
            // flow is maximal.
            if (i == kNone)
                break;
        }
        const int joinArc = growFrom(i);
        // Starts a new stamp period, so distances recorded before this augmentation are not taken
        // as current during adoption.
        ++time_;
        if (joinArc != kNone) {
            // Keeps i out of the queue while it stays the current node.
            nodes_[i].next = i;
            current = i;
            augment(joinArc);
            adoptOrphans();
        } else {
            current = kNone;
        }
    }
    // Gives back the orphan list's spare memory after a fresh run, but only on every 64th call
    // when trees are reused.
    if (!reuseTrees || maxflowIteration_ % 64 == 0)
        orphans_.shrink_to_fit();
    ++maxflowIteration_;
    changedList_ = nullptr;
    return flow_;
}
