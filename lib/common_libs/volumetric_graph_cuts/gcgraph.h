#ifndef HV_GCGRAPH_H
#define HV_GCGRAPH_H

#include "hvsegmentation_export.h"

#include <vector>

namespace hv
{

// An s-t graph with a minimum-cut solver: Boykov-Kolmogorov augmenting paths
// (a source tree and a sink tree grown from the vertices with terminal
// capacity, augmentation along the joining path, adoption of orphans).
//
// Terminal weights: addTermWeights(i, source, sink); a vertex keeps only the
// difference (positive: residual from the source, negative: to the sink) and
// the common part goes straight into the flow. Edges come in pairs, edge e and
// its reverse e ^ 1; the pair 0/1 is reserved so that 0 means "no edge".
//
// After maxFlow, inSourceSegment(i) tells on which side of the minimum cut
// vertex i lies (a vertex reachable from neither terminal counts as source).
//
// Bad input: an index out of range, i == j or a negative edge weight raises an
// OpenCV assertion error (cv::Exception, code -215) and changes nothing.
// Instantiated for double only. Not thread-safe.
template <class TWeight> class HVSEGMENTATION_EXPORT GCGraph
{
public:
    GCGraph();
    GCGraph(int vertexCount, int edgeCount);

    void create(int vertexCount, int edgeCount);
    int addVertex();
    void addEdges(int i, int j, TWeight w, TWeight revw);
    void addTermWeights(int i, TWeight sourceW, TWeight sinkW);
    TWeight maxFlow();
    bool inSourceSegment(int i);

private:
    struct Vtx {
        Vtx* next;  // active queue link; null when not queued
        int parent; // edge towards the root; 0 free, -1 terminal, -2 orphan
        int first;
        int ts;
        int dist;
        TWeight weight;
        unsigned char t; // 0 source tree, 1 sink tree
    };
    struct Edge {
        int dst;
        int next;
        TWeight weight;
    };

    void checkIndex(int i, const char* function) const;

    std::vector<Vtx> vtcs;
    std::vector<Edge> edges;
    TWeight flow;
};

extern template class GCGraph<double>;

} // namespace hv

#endif
