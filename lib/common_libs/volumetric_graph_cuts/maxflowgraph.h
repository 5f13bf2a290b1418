#ifndef HV_MAXFLOWGRAPH_H
#define HV_MAXFLOWGRAPH_H

#include "hvsegmentation_export.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by MaxFlowGraph for an allocation failure ("Not enough memory!") and
// for misuse (a bad node index, a negative capacity, a reuse request that
// cannot be honoured). The graph is left as it was before the failing call.
class HVSEGMENTATION_EXPORT MaxFlowGraphError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The s-t minimum-cut solver of the multi-view segmenters: Boykov-Kolmogorov
// augmenting paths with a tree grown from the source and one grown from the
// sink, adoption of orphans, and optional reuse of both trees by a later call.
//
// Nodes are numbered from 0 in the order add_nodes made them. Every arc is
// created with its reverse (connect_nodes); a node's terminal capacity is the
// net of what add_terminal_capacities gave it (the common part of the source
// and sink capacities goes straight into the flow). Capacities and the flow
// are 32-bit floats, in whatever units the caller's energy uses.
//
// After maxflow, segment_of tells on which side of the minimum cut a node
// lies; a node reachable from neither terminal takes the caller's default.
// reset_flow zeroes the flow and the call counter only; a caller that
// refills the graph for a new cut rebuilds or restores capacities itself.
//
// Nodes and arcs live in two vectors linked by index, grown by half their
// capacity at a time, so growing never leaves a stale link.
//
// Bad input and failures throw MaxFlowGraphError (the optional error callback
// hears the message first). Not thread-safe; one graph per thread.
class HVSEGMENTATION_EXPORT MaxFlowGraph
{
public:
    enum termtype { SOURCE = 0, SINK = 1 };
    using ErrorFunction = std::function<void(const char*)>;
    using ChangedList = std::vector<int>;

    MaxFlowGraph(int expectedNodes, int expectedEdges, ErrorFunction error = nullptr);

    // Adds count > 0 nodes without capacity; returns the first new index.
    int add_nodes(int count = 1);
    // Adds arc i->j with capacity and arc j->i with reverseCapacity.
    void connect_nodes(int i, int j, float capacity, float reverseCapacity);
    void add_terminal_capacities(int i, float sourceCapacity, float sinkCapacity);

    // Computes the maximum flow. With reuseTrees the trees of the previous
    // call are kept (not allowed on the first call or after reset_flow);
    // changedList, only with reuseTrees, collects the nodes whose tree
    // membership may have changed.
    float maxflow(bool reuseTrees = false, ChangedList* changedList = nullptr);
    termtype segment_of(int i, termtype defaultSegment = SOURCE) const;
    void reset_flow();

    int nodeCount() const { return static_cast<int>(nodes_.size()); }
    int arcCount() const { return static_cast<int>(arcs_.size()); }
    int nodeCapacity() const { return static_cast<int>(nodes_.capacity()); }
    int arcCapacity() const { return static_cast<int>(arcs_.capacity()); }
    float flow() const { return flow_; }

private:
    static constexpr int kNone = -1;     // no arc / node; a free node's parent
    static constexpr int kTerminal = -2; // parent marker: hangs on its terminal
    static constexpr int kOrphan = -3;   // parent marker: lost its parent

    struct Node {
        int first;  // first arc leaving the node, newest first
        int parent; // arc towards the tree root, or a marker above
        int next;   // next node of the active queue; itself when last
        int ts;     // time at which dist was last known valid
        int dist;   // tree edges to the terminal
        bool isSink;
        bool marked;
        bool inChangedList;
        float trCap; // > 0 residual from the source, < 0 residual to the sink
    };
    struct Arc {
        int head;
        int next;
        int sister;
        float rCap;
    };

    [[noreturn]] void fail(const std::string& message) const;
    void checkNode(int i, const char* operation) const;
    void reserveNodes(std::size_t wanted);
    void reserveArcs(std::size_t wanted);

    void setActive(int i);
    int nextActive();
    void addToChangedList(int i);
    void setOrphanFront(int i);
    void setOrphanRear(int i);

    void initialiseFresh();
    void initialiseReuse();
    int growFrom(int i);
    void augment(int middleArc);
    void adoptOrphans();
    void processOrphan(int i);
    int distanceToTerminal(int j) const;
    void stampChain(int j, int d);

    std::vector<Node> nodes_;
    std::vector<Arc> arcs_;
    ErrorFunction error_;
    float flow_ = 0.0f;
    int maxflowIteration_ = 0;
    ChangedList* changedList_ = nullptr;
    int queueFirst_[2] = {kNone, kNone};
    int queueLast_[2] = {kNone, kNone};
    std::deque<int> orphans_;
    int time_ = 0;
};

#endif
