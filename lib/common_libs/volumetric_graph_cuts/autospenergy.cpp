// The colour terms, the graph, the cut and the mask output of the automatic
// multi-view segmenter.
#include "autospobjectsegmenter.h"

#include "colourmodels.h"
#include "gmm.h"
#include "maxflowgraph.h"
#include "multiviewshared.h"
#include "common_libs/SharedData/projectdata.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>

namespace hv
{

namespace
{
// Two adjacent superpixels of equal colour are joined with 50. A fixed superpixel is tied to its
// own side with 450, nine times as much, against 0.01 to the other side.
constexpr float kPairWeight = 50.0f;
constexpr float kFixedCapacity = 450.0f;
constexpr float kOppositeCapacity = 0.01f;
} // namespace

// Refits the colour models to the current states and refreshes costs_, which fillNodeCosts reads.
// Each camera has its own background model, while one object model serves them all. Hence the two
// passes: the first learns the backgrounds and gathers object colours, and only after the last
// camera has contributed can the object costs be computed.
void AutoSpObjectSegmenter::buildSuperPixelLikelyhood()
{
    GMM object(objectModel_);
    std::vector<cv::Point3f> foregroundColors;
    if (backgroundModels_.size() < meanColours_.size())
        backgroundModels_.resize(meanColours_.size());
    for (int i : silhoutteCameras_) {
        const size_t ci = static_cast<size_t>(i);
        GMM background(backgroundModels_[ci]);
        std::vector<cv::Point3f> backgroundColors;
        const std::vector<cv::Point3f>& colours = meanColours_[ci];
        const std::vector<unsigned char>& states = states_[ci];
        for (size_t k = 0; k < colours.size() && k < states.size(); ++k) {
            if (colourmodels::isBackgroundState(states[k]))
                backgroundColors.push_back(colours[k]);
            else if (colourmodels::isObjectState(states[k]))
                foregroundColors.push_back(colours[k]);
        }
        // A camera with no background superpixel left stops the run here, since there is nothing
        // to learn its model from.
        CV_Assert(!backgroundColors.empty());
        colourmodels::learnGMM(background, backgroundColors, random_);
        costs_[ci].resize(colours.size());
        // Entry 0 holds the background cost and entry 1 the object cost; fillNodeCosts and
        // fgbgCostsSp depend on this order.
        for (size_t k = 0; k < colours.size(); ++k)
            costs_[ci][k][0] = colourmodels::cost(background, colours[k], 0.0f);
    }
    CV_Assert(!foregroundColors.empty());
    colourmodels::learnGMM(object, foregroundColors, random_);
    for (int i : silhoutteCameras_) {
        const size_t ci = static_cast<size_t>(i);
        for (size_t k = 0; k < meanColours_[ci].size(); ++k)
            costs_[ci][k][1] = colourmodels::cost(object, meanColours_[ci][k], 0.0f);
    }
}

// The similarity is scaled by beta, from the mean squared colour difference
// of adjacent superpixels, as the graph-cut contrast term is. A Mahalanobis
// distance under the covariance of all colours makes a difference large
// wherever the colours spread little, however small it is: on a textured
// background neighbouring superpixels come apart, the background inside the
// box's outline loses its tie to the fixed background outside, and a ring of
// it stays object.
float AutoSpObjectSegmenter::colorConsistency(int a, int b, int i, int j) const
{
    const cv::Point3f& ca = meanColours_[static_cast<size_t>(a)][static_cast<size_t>(i)];
    const cv::Point3f& cb = meanColours_[static_cast<size_t>(b)][static_cast<size_t>(j)];
    const cv::Point3f d = ca - cb;
    // Equal colours give 1, and the value falls towards 0 as they differ: with beta_ 0.01 and a
    // difference of 10 in one channel the exponent is -1 and the result about 0.37. A beta_ of 0
    // makes every pair count as equal.
    return static_cast<float>(std::exp(-static_cast<double>(beta_) * d.dot(d)));
}

// Sets beta_ to the inverse of twice the mean squared colour difference, so a mean of 50 gives
// 0.01. It must run before collectSuperPixelConnections and buildGraph, which both weigh pairs
// through colorConsistency.
void AutoSpObjectSegmenter::computeBeta()
{
    float sum = 0.0f;
    long long count = 0;
    for (int c : silhoutteCameras_) {
        const size_t cc = static_cast<size_t>(c);
        for (size_t k = 0; k < neighbours_[cc].size(); ++k)
            for (int j : neighbours_[cc][k]) {
                const cv::Point3f d = meanColours_[cc][k] - meanColours_[cc][static_cast<size_t>(j)];
                sum += d.dot(d);
                ++count;
            }
    }
    // Without pairs there is nothing to scale; 0 keeps the value a number.
    beta_ = count > 0 && sum > 0.0f ? 1.0f / ((sum / static_cast<float>(count)) * 2.0f) : 0.0f;
    std::cout << " value of beta is : " << beta_ << std::endl;
}

// Replaces any earlier graph with a new one. nodeCount_ and edgeCount_ come from
// collectSuperPixelConnections, which must have run before.
void AutoSpObjectSegmenter::allocateGraph()
{
    graph_ = std::make_unique<MaxFlowGraph>(nodeCount_, edgeCount_);
    graphBuilt_ = true;
}

void AutoSpObjectSegmenter::destroyGraph()
{
    if (!graphBuilt_)
        return;
    graph_.reset();
    graphBuilt_ = false;
}

// Turns adjacency within an image and links between images into one edge list, graphEdges_, and
// connects the graph from it. The list outlives the graph: fillNodeCosts rebuilds each round's
// graph from it, so the correspondences can be emptied at the end.
void AutoSpObjectSegmenter::buildGraph()
{
    graph_->add_nodes(std::max(1, nodeCount_));
    graphEdges_.clear();
    for (int a : silhoutteCameras_) {
        const size_t ca = static_cast<size_t>(a);
        float maxIn = 0.0f, maxBetween = 0.0f, minIn = kPairWeight, minBetween = kPairWeight;
        int connected = 0;
        for (int l = 0; l < superPixelCount(a); ++l) {
            const size_t cl = static_cast<size_t>(l);
            for (int c : neighbours_[ca][cl]) {
                const float w = kPairWeight * colorConsistency(a, a, l, c);
                graphEdges_.push_back({node(a, l), node(a, c), w});
                maxIn = std::max(maxIn, w);
                minIn = std::min(minIn, w);
            }
            if (correspondenceIndices_[ca][cl].empty())
                continue;
            ++connected;
            const std::vector<int>& cameras = neighbourCameras_[ca];
            for (size_t m = 0; m < cameras.size() && m < correspondenceIndices_[ca][cl].size(); ++m)
                for (size_t e = 0; e < correspondenceIndices_[ca][cl][m].size(); ++e) {
                    // A correspondence weight of 0.6 becomes a capacity of 30, on the same scale
                    // as the edges within an image.
                    const float w = kPairWeight * correspondenceWeights_[ca][cl][m][e];
                    graphEdges_.push_back({node(a, l), node(cameras[m], correspondenceIndices_[ca][cl][m][e]), w});
                    maxBetween = std::max(maxBetween, w);
                    minBetween = std::min(minBetween, w);
                }
        }
        std::cout << "max , min edge costs : " << a << " " << maxIn << " " << maxBetween << " " << minIn << " "
                  << minBetween << std::endl
                  << " num connected superpixels : " << connected << std::endl;
    }
    // Equal capacities in both directions make separating two superpixels cost the same whichever
    // side each one ends on.
    for (const GraphEdge& e : graphEdges_)
        graph_->connect_nodes(e.i, e.j, e.w, e.w);
    correspondenceIndices_.assign(correspondenceIndices_.size(), {});
    correspondenceWeights_.assign(correspondenceWeights_.size(), {});
}

// Ties together superpixels of different images on which the same point of the visibility list
// falls. The capacity of 500 is above the 450 of a fixed superpixel. It has to run after
// buildGraph, which clears graphEdges_; once in that list, the ties also reach the graphs that
// fillNodeCosts builds.
void AutoSpObjectSegmenter::buildHardEdges()
{
    const std::vector<std::vector<int>> visibility = calibration_->get_visibility_list();
    // slots[p][e] is the superpixel under observation e of point p, or -1 where none was found.
    // Filling the table camera by camera means that only one label image is held here at a time.
    std::vector<std::vector<int>> slots(visibility.size());
    for (size_t p = 0; p < visibility.size(); ++p)
        slots[p].assign(visibility[p].size(), -1);
    for (int b : silhoutteCameras_) {
        cv::Mat labels;
        readSuperPixelLabels(getSuperPixelLabelPath(b), labels);
        const float s = scaleOf(b);
        for (size_t p = 0; p < visibility.size(); ++p)
            for (size_t e = 0; e < visibility[p].size(); ++e) {
                if (visibility[p][e] != b)
                    continue;
                const cv::Point2f q = calibration_->get_image_point(static_cast<int>(p), static_cast<int>(e));
                slots[p][e] = labelAt(labels, b, static_cast<int>(s * q.y), static_cast<int>(s * q.x));
            }
    }
    // m stays below l, so each pair of observations is joined once: three usable observations in
    // three cameras give three edges.
    for (size_t p = 0; p < visibility.size(); ++p)
        for (size_t l = 0; l < visibility[p].size(); ++l)
            for (size_t m = 0; m < l; ++m) {
                if (slots[p][l] < 0 || slots[p][m] < 0 || visibility[p][l] == visibility[p][m])
                    continue;
                const GraphEdge e{node(visibility[p][l], slots[p][l]), node(visibility[p][m], slots[p][m]), 500.0f};
                graphEdges_.push_back(e);
                graph_->connect_nodes(e.i, e.j, e.w, e.w);
            }
}

// position is an index into silhoutteCameras_, not a camera number. A negative superpixel gets an
// object cost of 1 and so leans to background, while an unknown position or superpixel leaves both
// costs at 0.
void AutoSpObjectSegmenter::fgbgCostsSp(int position, int superPixel, float& backgroundCost, float& objectCost) const
{
    backgroundCost = objectCost = 0.0f;
    if (superPixel < 0) {
        objectCost = 1.0f;
        return;
    }
    if (position < 0 || position >= static_cast<int>(silhoutteCameras_.size()))
        return;
    const int c = silhoutteCameras_[static_cast<size_t>(position)];
    if (superPixel >= static_cast<int>(costs_[static_cast<size_t>(c)].size()))
        return;
    const cv::Vec2f& cost = costs_[static_cast<size_t>(c)][static_cast<size_t>(superPixel)];
    backgroundCost = cost[0];
    objectCost = cost[1];
}

// Every round cuts the energy of its own colour models: a fresh graph holds
// the full arc capacities and exactly this round's terminal capacities.
void AutoSpObjectSegmenter::fillNodeCosts()
{
    allocateGraph();
    graph_->add_nodes(std::max(1, nodeCount_));
    for (const GraphEdge& e : graphEdges_)
        graph_->connect_nodes(e.i, e.j, e.w, e.w);
    graph_->reset_flow();
    for (int a : silhoutteCameras_) {
        const size_t ca = static_cast<size_t>(a);
        for (int k = 0; k < superPixelCount(a); ++k) {
            const unsigned char s = states_[ca][static_cast<size_t>(k)];
            const cv::Vec2f& cost = costs_[ca][static_cast<size_t>(k)];
            // A superpixel that ends on the sink side is background and has its source arc cut, so
            // that arc carries the background cost. With costs of 8 for background and 2 for
            // object, calling it object cuts the sink arc and pays 2.
            float source = cost[0], sink = cost[1];
            // State 4 is fixed object and state 3 fixed background; their colour costs give way to
            // the fixed capacities.
            if (s == 4) {
                source = kFixedCapacity;
                sink = kOppositeCapacity;
            } else if (s == 3) {
                source = kOppositeCapacity;
                sink = kFixedCapacity;
            }
            graph_->add_terminal_capacities(node(a, k), source, sink);
        }
    }
}

// Cuts the graph and writes the result back into the states, 0 for background and 1 for object.
// States 3 and 4 survive whichever side the cut gives them, whereas objectCount_ goes by the side
// alone and so includes fixed superpixels found on the object side.
void AutoSpObjectSegmenter::computeMaxflow()
{
    const float flow = graph_->maxflow();
    std::cout << " max flow : " << flow << std::endl;
    objectCount_ = 0;
    for (int a : silhoutteCameras_) {
        std::vector<unsigned char>& states = states_[static_cast<size_t>(a)];
        for (int k = 0; k < superPixelCount(a); ++k) {
            unsigned char& s = states[static_cast<size_t>(k)];
            const bool background = graph_->segment_of(node(a, k), MaxFlowGraph::SOURCE) == MaxFlowGraph::SINK;
            if (background) {
                if (s != 3 && s != 4)
                    s = 0;
            } else {
                if (s != 3 && s != 4)
                    s = 1;
                ++objectCount_;
            }
        }
    }
}

// Takes back object superpixels that another view contradicts: the epipolar line of the centre is
// tested in the other silhouette cameras, and the first failure turns state 1 into 0. Fixed
// superpixels, states 3 and 4, are left alone.
void AutoSpObjectSegmenter::updateSilhouttes()
{
    int count = 0;
    for (size_t i = 0; i < silhoutteCameras_.size(); ++i) {
        const int a = silhoutteCameras_[i];
        std::vector<unsigned char>& states = states_[static_cast<size_t>(a)];
        const float inverse = inverseScaleOf(a);
        for (int j = 0; j < superPixelCount(a); ++j) {
            if (states[static_cast<size_t>(j)] != 1)
                continue;
            // Epipolar lines live in full-image pixels.
            const cv::Point2f centre = superPixelCentres_[static_cast<size_t>(a)][static_cast<size_t>(j)] * inverse;
            for (size_t k = 0; k < silhoutteCameras_.size(); ++k) {
                if (k == i)
                    continue;
                const int d = silhoutteCameras_[k];
                const cv::Vec3f line = calibration_->get_epiline(a, d, centre);
                if (!calibration_->isLineSilhoutteConsistent(d, line)) {
                    states[static_cast<size_t>(j)] = 0;
                    ++count;
                    break;
                }
            }
        }
    }
    std::cout << "update silhoutte " << count << std::endl;
}

// Builds the camera's mask from its current states and the label image read from disk. Without
// calibration, locks or a valid camera number nothing is written.
void AutoSpObjectSegmenter::updateGlobalSilhoutte(int camera)
{
    if (calibration_ == nullptr || locks_ == nullptr || camera < 0 || camera >= cameraCount())
        return;
    cv::Mat labels;
    readSuperPixelLabels(getSuperPixelLabelPath(camera), labels);
    multiview::writeSuperpixelMask(*calibration_, *locks_, camera, scaleOf(camera), labels,
                                   states_[static_cast<size_t>(camera)], {});
}

void AutoSpObjectSegmenter::updateGlobalSilhouttes()
{
    for (int c : silhoutteCameras_)
        updateGlobalSilhoutte(c);
}

// Hands the carved points to the project data with three colour values of 255 each, so two points
// carry six values. Without project data nothing is carved.
void AutoSpObjectSegmenter::computeDensePoints()
{
    if (calibration_ == nullptr || projectData_ == nullptr)
        return;
    std::vector<cv::Point3f> points;
    calibration_->carve_space(points, 1.0f);
    std::vector<int> colours(points.size() * 3, 255);
    projectData_->setCarvedDensePoints(points, colours);
}

} // namespace hv
