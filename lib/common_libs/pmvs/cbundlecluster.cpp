// Forming, splitting and growing the clusters of the view clustering.
#include "cbundle.h"

#include "denseerror.h"
#include "graclus.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <sstream>
#include <tuple>

namespace CMVS
{

// Expects rowStart to hold one entry more than there are vertices. An empty rowStart yields a
// vertex count of -1, which partitionGraphLevels rejects before it reads the last entry.
float partitionGraph(const std::vector<int>& rowStart, const std::vector<int>& adjacency,
                     const std::vector<int>& edgeWeights, int partCount, int cutType, std::vector<int>& part,
                     std::mt19937& random)
{
    PartitionInput graph;
    graph.vertexCount = static_cast<int>(rowStart.size()) - 1;
    graph.rowStart = &rowStart;
    graph.adjacency = &adjacency;
    graph.edgeWeights = &edgeWeights;
    return partitionGraphLevels(graph, partCount, cutType, 1, part, random);
}

float partitionGraphLevels(const PartitionInput& graph, int partCount, int cutType, int weightFlag,
                           std::vector<int>& part, std::mt19937& random)
{
    const int n = graph.vertexCount;
    if (n < 0 || partCount < 1 || static_cast<int>(graph.adjacency->size()) != graph.rowStart->back() ||
        graph.edgeWeights->size() != graph.adjacency->size())
        throw PMVS3::DenseError("Graph partitioning: malformed graph");
    // Finds the whole part of the base-2 logarithm: 2 parts give 1, 5 parts give 2. One part gives
    // 0, which is why the next expression avoids dividing by it. For 1000 vertices and 2 parts the
    // value passed on is max(1000 / 40, 40) = 40.
    int log2Parts = 0;
    while ((2 << log2Parts) <= partCount)
        ++log2Parts;
    const int levels = std::max(log2Parts > 0 ? n / (40 * log2Parts) : n, 20 * partCount);
    part.assign(n, 0);
    if (n == 0)
        return 0.0f;
    int edgeCut = 0;
    Graclus::MLKKM_PartitionGraph(n, graph.rowStart->data(), graph.adjacency->data(), nullptr,
                                  graph.edgeWeights->data(), weightFlag, 0, partCount, 0, nullptr, &edgeCut,
                                  part.data(), levels, random);
    // The cut value on the graph as the partitioner saw it (symmetrised).
    const Graclus::Graph symmetric =
        Graclus::symmetrize(n, graph.rowStart->data(), graph.adjacency->data(), nullptr, graph.edgeWeights->data());
    return cutType == 0 ? Graclus::ComputeNCut(symmetric, part.data(), partCount)
                        : Graclus::ComputeRatioAssociation(symmetric, part.data(), partCount);
}

// Starts from the images that survived removal, in ascending order. Up to maxClusterSize images
// stay together as one cluster, which is empty if no image is left; a larger set is split. All
// clusters must stay sorted, since growth searches and intersects them by binary search and
// set_intersection.
void Cbundle::makeInitialClusters()
{
    std::vector<int> images;
    for (int i = 0; i < cameraCount; ++i)
        if (!removedImages[i])
            images.push_back(i);
    clusters.clear();
    if (static_cast<int>(images.size()) > maxClusterSize)
        splitCluster(images, clusters);
    else
        clusters.push_back(images);
}

// Halves the list again and again until each piece holds at most five sixths of maxClusterSize,
// and appends the pieces to out without clearing it. For a maximum of 16 the limit is 13.33, so
// pieces have 13 images or fewer and growClusters has room to add some. A set of 40 cut into 28
// and 12 finishes the 12 and queues the 28.
void Cbundle::splitCluster(const std::vector<int>& images, std::vector<std::vector<int>>& out)
{
    const float limit = maxClusterSize * 0.8333333f;
    auto final = [limit](const std::vector<int>& list) { return static_cast<float>(list.size()) <= limit; };
    std::deque<std::vector<int>> queue{images};
    while (!queue.empty()) {
        std::vector<int> cand = std::move(queue.front());
        queue.pop_front();
        if (final(cand)) {
            out.push_back(std::move(cand));
            continue;
        }
        const int n = static_cast<int>(cand.size());
        std::vector<int> rowStart, adjacency, edgeWeights;
        buildClusterGraph(cand, rowStart, adjacency, edgeWeights);
        std::vector<int> part;
        partitionGraph(rowStart, adjacency, edgeWeights, 2, 0, part, random);
        std::vector<int> first, second;
        // Distributing the images in list order keeps both halves ascending.
        for (int i = 0; i < n; ++i)
            (part[i] == 0 ? first : second).push_back(cand[i]);
        if (first.empty() || second.empty()) {
            // No cut found: halve the list in its order so that no image is
            // lost from the clustering.
            first.assign(cand.begin(), cand.begin() + n / 2);
            second.assign(cand.begin() + n / 2, cand.end());
        }
        if (final(first))
            out.push_back(std::move(first));
        else
            queue.push_back(std::move(first));
        if (final(second))
            out.push_back(std::move(second));
        else
            queue.push_back(std::move(second));
    }
}

// Writes the links among the given images in compressed-row form: the edges of vertex y occupy
// positions rowStart[y] up to rowStart[y + 1]. Vertices are positions in cand, so the caller has
// to map them back to image indices.
void Cbundle::buildClusterGraph(const std::vector<int>& cand, std::vector<int>& rowStart, std::vector<int>& adjacency,
                                std::vector<int>& edgeWeights) const
{
    const int n = static_cast<int>(cand.size());
    rowStart.clear();
    adjacency.clear();
    edgeWeights.clear();
    for (int y = 0; y < n; ++y) {
        rowStart.push_back(static_cast<int>(adjacency.size()));
        const std::vector<int>& neighbours = imageNeighbours[cand[y]];
        for (int x = 0; x < n; ++x) {
            if (x == y)
                continue;
            // The neighbour list is ordered by link strength, so only a linear search works; the
            // position found also selects the matching link weight.
            const auto it = std::find(neighbours.begin(), neighbours.end(), cand[x]);
            if (it == neighbours.end())
                continue;
            // A weak link keeps its edge with weight 0: the two images still
            // share points.
            const float weight = linkWeights[cand[y]][it - neighbours.begin()] * 10.0f + 0.5f;
            adjacency.push_back(x);
            // A link weight of 1.23 becomes 12.8 and is stored as 12, one of 600 is capped at
            // 5000, and a negative value becomes 0.
            edgeWeights.push_back(weight >= 5000.0f ? 5000 : weight > 0.0f ? static_cast<int>(std::floor(weight)) : 0);
        }
    }
    // The closing entry marks the end of the last row and also equals the number of edges, which
    // partitionGraphLevels checks.
    rowStart.push_back(static_cast<int>(adjacency.size()));
}

// Adds images to clusters until no further addition is proposed or a cluster grows beyond
// maxClusterSize, in which case run splits it and calls again. Everything starts over on each call
// because splitting changes the clusters that points were assigned to.
void Cbundle::growClusters()
{
    coverageNeeded.assign(cameraCount, 0);
    // An image asks for coverageRatio of its points, rounded down: 15 points at 0.7 give 10.
    // Removed images stay at 0 and so never ask for growth.
    for (int i = 0; i < cameraCount; ++i)
        if (!removedImages[i])
            coverageNeeded[i] = static_cast<int>(std::floor(imagePoints[i].size() * coverageRatio));
    for (std::size_t p = 0; p < pointStates.size(); ++p)
        if (pointStates[p].satisfied != 0) {
            pointStates[p].satisfied = 2;
            assignPointCluster(static_cast<int>(p));
        }
    while (proposeImages() > 0) {
        const bool tooLarge = std::any_of(clusters.begin(), clusters.end(), [this](const std::vector<int>& c) {
            return static_cast<int>(c.size()) > maxClusterSize;
        });
        if (tooLarge)
            break;
        // Only waiting points are scored again. Clusters only gain images inside this loop, so
        // satisfied points keep their assignment.
        reassignWaitingPoints();
    }
}

// Gives the point to the cluster whose shared images score highest, the first one winning a tie.
// If that score reaches the threshold, the point becomes satisfied and counts towards the coverage
// of every image that sees it. Callers pass only points in state 2, so none is counted twice
// within one growth run.
void Cbundle::assignPointCluster(int point)
{
    PointState& state = pointStates[point];
    state.score = -1.0f;
    state.cluster = -1;
    const std::vector<int>& images = pointImages[point];
    std::vector<int> common, scratch;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        common.clear();
        std::set_intersection(clusters[c].begin(), clusters[c].end(), images.begin(), images.end(),
                              std::back_inserter(common));
        const float s = computePointScore(pointCoords[point], common, scratch);
        if (s > state.score) {
            state.score = s;
            state.cluster = static_cast<int>(c);
        }
    }
    // With fewer than two shared images a score is -1 and never beats the starting value. The
    // point then goes to the first cluster that holds one of its images, with score 0, so that
    // proposeImages has a cluster to extend. Finding none means an image of the point belongs to
    // no cluster, which is treated as an internal error.
    if (state.cluster < 0) {
        for (int image : images) {
            for (std::size_t c = 0; c < clusters.size() && state.cluster < 0; ++c)
                if (std::binary_search(clusters[c].begin(), clusters[c].end(), image)) {
                    state.cluster = static_cast<int>(c);
                    state.score = 0.0f;
                }
            if (state.cluster >= 0)
                break;
        }
        if (state.cluster < 0) {
            std::ostringstream message;
            message << "Impossible in setscoresclustersthread\n"
                    << images.size() << "\n"
                    << static_cast<int>(state.satisfied);
            throw PMVS3::DenseError(message.str());
        }
    }
    if (state.score >= state.threshold) {
        state.satisfied = 1;
        for (int image : images)
            --coverageNeeded[image];
    }
}

void Cbundle::reassignWaitingPoints()
{
    for (std::size_t p = 0; p < pointStates.size(); ++p)
        if (pointStates[p].satisfied == 2)
            assignPointCluster(static_cast<int>(p));
}

int Cbundle::proposeImages()
{
    std::vector<std::map<int, float>> gains(clusters.size());
    std::vector<int> common, trial, scratch;
    for (std::size_t p = 0; p < pointStates.size(); ++p) {
        PointState& state = pointStates[p];
        if (state.satisfied != 2)
            continue;
        const std::vector<int>& images = pointImages[p];
        // Once all images of a point have enough satisfied points, the point stops asking for
        // additions, even though it stays below its own threshold.
        if (std::none_of(images.begin(), images.end(), [this](int i) { return coverageNeeded[i] > 0; }))
            continue;
        state.candidates.clear();
        const std::vector<int>& cluster = clusters[state.cluster];
        common.clear();
        std::set_intersection(cluster.begin(), cluster.end(), images.begin(), images.end(), std::back_inserter(common));
        for (int w : images) {
            if (std::binary_search(common.begin(), common.end(), w))
                continue;
            trial = common;
            trial.push_back(w);
            const float s = computePointScore(pointCoords[p], trial, scratch);
            if (s > state.score)
                state.candidates.emplace_back(w, (s - state.score) / state.threshold);
        }
        for (const auto& [image, gain] : state.candidates)
            gains[state.cluster][image] += gain;
    }
    return acceptImages(gains);
}

// Applies the strongest proposals of a round and returns how many images were added. Gains are
// negated so that sorting puts the largest first, with ties going to the lower cluster and then
// the lower image index.
int Cbundle::acceptImages(const std::vector<std::map<int, float>>& gains)
{
    std::vector<std::tuple<float, float, float>> triples;
    for (std::size_t c = 0; c < gains.size(); ++c)
        for (const auto& [image, gain] : gains[c])
            triples.emplace_back(-gain, static_cast<float>(c), static_cast<float>(image));
    if (triples.empty())
        return 0;
    std::sort(triples.begin(), triples.end());
    // Only gains of at least 90 percent of the best one are accepted: with 10, 9.5 and 8.9 the
    // first two qualify.
    const float limit = -0.9f * std::get<0>(triples.front());
    std::vector<char> used(cameraCount, 0);
    std::vector<int> added(clusters.size(), 0);
    for (const auto& [negativeGain, clusterValue, imageValue] : triples) {
        if (-negativeGain < limit)
            break;
        const int c = static_cast<int>(clusterValue), w = static_cast<int>(imageValue);
        if (used[w])
            continue;
        clusters[c].push_back(w);
        ++added[c];
        // The added image and its neighbours are blocked for the rest of the round. Their gains
        // were computed without this addition, so they are judged again in the next round on
        // updated scores.
        used[w] = 1;
        for (int neighbour : imageNeighbours[w])
            used[neighbour] = 1;
    }
    // New images were appended at the end; sorting restores the order that the binary searches and
    // intersections in the next step need.
    for (std::vector<int>& cluster : clusters)
        std::sort(cluster.begin(), cluster.end());
    int total = 0;
    for (int a : added)
        total += a;
    return total;
}

} // namespace CMVS
