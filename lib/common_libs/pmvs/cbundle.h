#pragma once

#include "cphotosets.h"
#include "hvpmvs_export.h"
#include "vectors.h"

#include <map>
#include <memory>
#include <random>
#include <vector>

class Calibration_Info;

namespace CMVS
{

class ZOrderIndex;
// Holds the boost::disjoint_sets_with_storage of the merge step.
struct PointSets;

// Per sparse point clustering state.
struct HVPMVS_EXPORT PointState {
    int cluster = -1;
    float score = -2.0f;
    float threshold = -1.0f;
    // 0: out of play (lost by an image removal), 1: satisfied, 2: waiting.
    unsigned char satisfied = 1;
    std::vector<std::pair<int, float>> candidates;
    std::vector<int> bestImages;
};

// What a clustering run left out, for the run's report.
struct HVPMVS_EXPORT ClusteringSummary {
    int images = 0;
    // Removed as redundant: the loaded points they see stay covered without
    // them.
    int imagesRemoved = 0;
    // Of those, the images that see no loaded point at all: nothing of them
    // could be matched, whatever the others see.
    int imagesWithoutPoints = 0;
    int pointsGiven = 0;
    // Seen by fewer than two cameras, or without a position.
    int pointsIgnored = 0;
    // Loaded points that no close point joined; they take no part in
    // growing the clusters.
    int pointsAlone = 0;
};

// View clustering: splits the calibrated images into overlapping clusters of
// at most maxClusterSize images, working only on the sparse points (where
// they are, which cameras see them) and the cameras' geometry. No pixel is
// decoded: the photo set reads image headers for the sizes.
//
// Steps: load the points seen by two or more cameras, score them, link the
// images, remove images that add nothing (every image keeps coverageRatio of
// its loaded points at their good score, and no loaded point is left with
// fewer than minKeptViews views), merge points closer than their pixel
// footprint, split the rest by graph partitioning and grow the clusters until
// the points are covered, splitting again whatever grew too large. Every
// image that is not removed ends in at least one cluster; summary() says what
// was left out.
//
// Frame: world coordinates of the calibration; pixel sizes in world units.
// Threading: everything runs in the caller's thread; threadCount is kept and
// unused. Randomness comes from the object's own generator with a fixed seed,
// so equal input gives equal clusters.
// Bad input: a null calibration, a pnumThreshold other than 0, a camera
// index outside the calibration in a visibility list, or an internal
// inconsistency throws PMVS3::DenseError; points seen once are ignored.
class HVPMVS_EXPORT Cbundle
{
public:
    Cbundle();
    virtual ~Cbundle();
    Cbundle(const Cbundle&) = delete;
    Cbundle& operator=(const Cbundle&) = delete;

    void run(const Calibration_Info* calibration, const std::vector<std::vector<double>>& points,
             const std::vector<std::vector<int>>& visibility, int maxClusterSize, int scoreImageCount, float scoreRatio,
             float coverageRatio, int pnumThreshold, int threadCount);
    const ClusteringSummary& summary() const { return summary_; }

    void prepare(const Calibration_Info* calibration, const std::vector<std::vector<double>>& points,
                 const std::vector<std::vector<int>>& visibility, int maxClusterSize, int scoreImageCount,
                 float scoreRatio, float coverageRatio, int pnumThreshold, int threadCount);
    void loadPoints(const Calibration_Info* calibration, const std::vector<std::vector<double>>& points,
                    const std::vector<std::vector<int>>& visibility);
    void setImageLevels();
    void setImageNeighbours();
    void prepareClustering();

    // Scores and links.
    static float angleWeight(const PMVS3::Vec4f& ray0, const PMVS3::Vec4f& ray1);
    static void normalizeRay(PMVS3::Vec4f& ray);
    float computePointScore(const PMVS3::Vec4f& coordinate, const std::vector<int>& images,
                            std::vector<int>& bestImages) const;
    void setPointThresholds();
    float computeLinkWeight(int imageA, int imageB) const;
    void keepStrongestNeighbours();

    // Merging.
    void mergeNearbyPoints();
    void findMergeCandidates(int point, std::vector<int>& candidates) const;
    void mergePointsLoop();
    void rebuildMergedPoints();

    // Redundant images.
    void removeRedundantImages();
    void tryRemoveImage(int image);
    void collectActiveImages(int point, int except, std::vector<int>& out) const;
    void dropRemovedImages();

    // Splitting and growing.
    void makeInitialClusters();
    void splitCluster(const std::vector<int>& images, std::vector<std::vector<int>>& out);
    // The graph splitCluster cuts: vertices are positions in images, an edge
    // y -> x follows image y's neighbour list with ten times the link weight
    // (rounded, at most 5000); the two directions may differ.
    void buildClusterGraph(const std::vector<int>& images, std::vector<int>& rowStart, std::vector<int>& adjacency,
                           std::vector<int>& edgeWeights) const;
    void growClusters();
    void assignPointCluster(int point);
    void reassignWaitingPoints();
    int proposeImages();
    int acceptImages(const std::vector<std::map<int, float>>& gains);

    int cameraCount = 0;
    std::vector<PMVS3::Vec4f> pointCoords;
    std::vector<std::vector<int>> pointImages;
    std::vector<std::vector<int>> imagePoints;
    std::vector<int> pointWeights;
    std::vector<std::vector<int>> imageNeighbours;
    std::vector<int> imageLevels;
    std::vector<std::vector<int>> clusters;
    std::vector<unsigned char> mergedFlags;
    std::vector<std::vector<float>> linkWeights;
    std::vector<int> removedImages;
    std::vector<int> removalAllowance;
    std::vector<int> coverageNeeded;
    std::vector<unsigned char> pointStatus;
    std::vector<PointState> pointStates;
    int scoreImageCount = 5;
    std::vector<float> minPointScale;
    float mergeRadiusScale = 1.0f;
    Image::CphotoSetS photos;
    int pyramidLevel = 7;
    int maxClusterSize = 16;
    float scoreRatio = 0.7f;
    float coverageRatio = 0.7f;
    std::unique_ptr<PointSets> pointSets;
    std::unique_ptr<ZOrderIndex> pointIndex;
    int threadCount = 8;
    std::vector<int> jobQueue;
    // Views a loaded point keeps through image removal (all it has when
    // fewer): the dense matcher accepts a patch seen by three images.
    int minKeptViews = 3;
    // The run's own generator: the merge order and the partitioner's draws.
    std::mt19937 random{20240607u};

private:
    ClusteringSummary summary_;
};

// Cut value of a two-way (or k-way) partition of a compressed-row graph by
// the multilevel kernel k-means partitioner. cutType 0: normalised cut,
// otherwise ratio association.
HVPMVS_EXPORT float partitionGraph(const std::vector<int>& rowStart, const std::vector<int>& adjacency,
                                   const std::vector<int>& edgeWeights, int partCount, int cutType,
                                   std::vector<int>& part, std::mt19937& random);

struct PartitionInput {
    int vertexCount = 0;
    const std::vector<int>* rowStart = nullptr;
    const std::vector<int>* adjacency = nullptr;
    const std::vector<int>* edgeWeights = nullptr;
};
HVPMVS_EXPORT float partitionGraphLevels(const PartitionInput& graph, int partCount, int cutType, int weightFlag,
                                         std::vector<int>& part, std::mt19937& random);

} // namespace CMVS

// The dense driver's hand-over to the view clustering: the sparse points,
// who sees them, and the resulting clusters of camera indices. Lives for one
// driver call; runs in the caller's thread; errors of the clustering pass
// through as PMVS3::DenseError.
struct HVPMVS_EXPORT CMVSWrapper {
    const Calibration_Info* calibration = nullptr;
    std::vector<std::vector<double>> points;
    std::vector<std::vector<int>> visibility;
    std::vector<std::vector<int>> clusters;
    CMVS::ClusteringSummary summary;

    void setInput(const std::vector<std::vector<double>>& points, const std::vector<std::vector<int>>& visibility);
    void computeClusters();
    void getClusters(std::vector<std::vector<int>>& out) const;
};
