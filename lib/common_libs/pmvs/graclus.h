#pragma once

#include "hvpmvs_export.h"

#include <memory>
#include <random>
#include <vector>

namespace Graclus
{

// Multilevel weighted kernel k-means graph partitioning: the graph is
// coarsened by a normalised-cut heavy-edge matching, the coarsest graph is
// split by METIS 5's recursive bisection, and every level on the way back is
// refined by weighted kernel k-means, which minimises the normalised cut.
//
// Graphs are compressed rows, 0-based. Input graphs may be asymmetric: the
// entry symmetrises them first (an edge present in one direction exists in
// both, with the larger of the two weights). All randomness comes from the
// caller's generator, so equal input and generator state give equal parts.
//
// Threading: no shared state; one call per thread. Bad input (offsets out of
// range, neighbours outside the graph, k < 1) throws PMVS3::DenseError; so
// does a failed allocation, with the work array's label.

// One level of the hierarchy.
struct HVPMVS_EXPORT Graph {
    int nvtxs = 0;
    std::vector<int> xadj{0};
    std::vector<int> adjncy;
    std::vector<int> vwgt;   // empty: no vertex weights
    std::vector<int> adjwgt; // empty: no edge weights
    std::vector<int> adjwgtsum;
    std::vector<int> where;
    std::vector<int> match;
    std::vector<int> cmap;
    std::unique_ptr<Graph> coarser;
    Graph* finer = nullptr;

    int nedges() const { return static_cast<int>(adjncy.size()); }
    int edgeWeight(int e) const { return adjwgt.empty() ? 1 : adjwgt[e]; }
    int vertexWeight(int v) const { return vwgt.empty() ? 1 : vwgt[v]; }
    void computeDegrees();
};

struct HVPMVS_EXPORT Control {
    int coarsenTo = 20;
    int matchType = 10;
    int initType = 1;
    int refineType = 3;
    int maxVertexWeight = 0;
    std::mt19937* random = nullptr;
};

// Entry. vwgt may be null; adjwgt is read when wgtflag is 1 or 3. part gets
// n entries in [0, k). Returns through edgecut the cut of the input graph.
HVPMVS_EXPORT void MLKKM_PartitionGraph(int n, const int* xadj, const int* adjncy, const int* vwgt, const int* adjwgt,
                                        int wgtflag, int numflag, int k, int chainLength, const int* options,
                                        int* edgecut, int* part, int coarsenTo, std::mt19937& random);

HVPMVS_EXPORT int MLKKMPartitioning(Control& control, Graph& graph, int k, int chainLength, std::vector<int>& part,
                                    const std::vector<float>& targetWeights);
HVPMVS_EXPORT void RefineKWay(Control& control, Graph& graph, Graph& coarsest, int k,
                              const std::vector<float>& targetWeights, int chainLength);
HVPMVS_EXPORT void pingpong(Control& control, Graph& graph, int k, int chainLength,
                            const std::vector<float>& targetWeights, int topLevel);
// Kernel weights: the weighted degrees.
HVPMVS_EXPORT std::vector<int> kernelWeights(const Graph& graph);
HVPMVS_EXPORT void Weighted_kernel_k_means(Control& control, Graph& graph, int k, const std::vector<int>& w);
HVPMVS_EXPORT int Local_search(Control& control, Graph& graph, int k, int chainLength, const std::vector<int>& w,
                               const std::vector<float>& targetWeights);
HVPMVS_EXPORT void remove_empty_clusters_by_search(Control& control, Graph& graph, int k, const std::vector<int>& w,
                                                   const std::vector<float>& targetWeights);
HVPMVS_EXPORT void remove_empty_clusters_by_moves(Graph& graph, int k, const std::vector<int>& w);
HVPMVS_EXPORT void move_point_to_empty_cluster(Graph& graph, int k, const std::vector<int>& w, int emptyPart,
                                               std::vector<double>& W, const std::vector<double>& S,
                                               const std::vector<double>& selfWeight,
                                               std::vector<std::vector<double>>& links);
HVPMVS_EXPORT void Match_NCutHeavyEdge(Control& control, Graph& graph);
HVPMVS_EXPORT void Match_Random(Control& control, Graph& graph);
// Builds graph.coarser from graph.match / graph.cmap.
HVPMVS_EXPORT void createCoarseGraph(Graph& graph, int coarseCount);
HVPMVS_EXPORT float ComputeNCut(const Graph& graph, const int* where, int k);
HVPMVS_EXPORT float ComputeRatioAssociation(const Graph& graph, const int* where, int k);
// The kernel k-means objective: sum over parts with W > 0 of S / W.
HVPMVS_EXPORT double kernelObjective(const Graph& graph, const std::vector<int>& where, int k,
                                     const std::vector<int>& w);

// Symmetrised copy of a compressed-row graph (weights: the larger direction;
// a missing weight list counts as unit weights and stays missing).
HVPMVS_EXPORT Graph symmetrize(int n, const int* xadj, const int* adjncy, const int* vwgt, const int* adjwgt);

// Splits the graph into k parts by breadth-first growth from a peripheral
// vertex to half the vertex weight, recursively; every part is non-empty when
// n >= k. Used when METIS leaves a part empty.
HVPMVS_EXPORT void greedyPartition(const Graph& graph, int k, std::vector<int>& where);

} // namespace Graclus
